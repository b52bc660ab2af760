#!/usr/bin/env bash
# velmora-cli names --suggest and batch --accept-suggestions, seen from outside, on real files.
set -u
cli=$1
. "$(dirname "$0")/../support/cli_support.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_STATE_HOME="$tmp/state" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
tone() { ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "sine=duration=0.2" "${@:2}" "$1"; }
# Each line's base name and what it suggests: the name, or "none".
suggested() {
  python3 -c '
import json, sys
for line in sys.stdin:
    v = json.loads(line)
    s = v["suggestion"]
    print(v["file"], "->", s["name"] if s else "none")'
}

# A listing as JSON lines: the rows are each other's evidence; every answer comes after the last line.
out=$(printf '%s\n' \
  '{"file": "GH_master_16bit_44k.wav", "folder": "/m/LP", "tags": [["title", "Glass Harbour"]]}' \
  '{"file": "Nightjar - Paper Moon.wav", "folder": "/m/LP"}' \
  '{"file": "Nightjar - Lanterns.wav", "folder": "/m/LP", "tags": null}' \
  '{"file": "old demo 2009.wav"}' | "$cli" names --suggest --jsonl)
check "names --suggest --jsonl status" 0 $?
check "names --suggest --jsonl, one line" \
  '{"file": "GH_master_16bit_44k.wav", "name": "GH master 16bit 44k", "parts": {"ext": "wav", "artist": "", "title": "GH master 16bit 44k", "artistMissing": true, "titleMissing": false, "tags": []}, "suggestion": {"parts": {"ext": "wav", "artist": "Nightjar", "title": "Glass Harbour", "artistMissing": false, "titleMissing": false, "tags": ["master1"]}, "name": "Nightjar—Glass Harbour (master1)", "reasons": [{"code": "titleTag", "text": "the title tag"}, {"code": "folderArtist", "text": "2 files of this folder by Nightjar"}, {"code": "revision", "text": "master with no number: the first"}]}}' \
  "$(head -1 <<<"$out")"
check "names --suggest --jsonl, every line" \
'GH_master_16bit_44k.wav -> Nightjar—Glass Harbour (master1)
Nightjar - Paper Moon.wav -> none
Nightjar - Lanterns.wav -> none
old demo 2009.wav -> old (demo1)' "$(suggested <<<"$out")"
check "names --suggest --keep-dates" 'old demo 2009.wav -> old 2009 (demo1)' \
  "$(echo '{"file": "old demo 2009.wav"}' | "$cli" names --suggest --keep-dates --jsonl | suggested)"

err=$(printf '%s\n' '{"file": "a.wav"}' '{"file": "b.wav", "folder": 3}' | "$cli" names --suggest --jsonl 2>&1 >/dev/null)
check "names --suggest bad line status" 2 $?
check "names --suggest bad line message" 'velmora-cli names: line 2: "folder" must be a string' "$err"
check "names --suggest bad line: nothing answered" "" \
  "$(printf '%s\n' '{"file": "a.wav"}' '{"file": 3}' | "$cli" names --suggest --jsonl 2>/dev/null)"

# Files and folders, probed for their tags as a listing is.
mkdir -p "$tmp/Nightjar LP/Bounces"
tone "$tmp/Nightjar LP/GH_master_16bit_44k.wav" -metadata title="Glass Harbour"
tone "$tmp/Nightjar LP/Nightjar - Glass Harbour (mix4).wav"
tone "$tmp/Nightjar LP/Paper Moon MIX.wav"
tone "$tmp/Nightjar LP/paper moon demo 2.flac" -metadata title="Paper Moon" -metadata artist="Nightjar"
tone "$tmp/Nightjar LP/Nightjar - Paper Moon mix2.wav"
tone "$tmp/Nightjar LP/Bounces/Lanterns.wav"
out=$("$cli" names --suggest "$tmp/Nightjar LP")
check "names --suggest status" 0 $?
check "names --suggest on a folder" \
"GH_master_16bit_44k.wav -> Nightjar—Glass Harbour (master1)
Nightjar - Glass Harbour (mix4).wav -> none
Nightjar - Paper Moon mix2.wav -> none
Paper Moon MIX.wav -> Nightjar—Paper Moon (mix3)
paper moon demo 2.flac -> Nightjar—Paper Moon (demo2)
Lanterns.wav -> Nightjar—Lanterns" "$(suggested <<<"$out")"
check "names --suggest gives each path" "$tmp/Nightjar LP/Bounces/Lanterns.wav" \
  "$(tail -1 <<<"$out" | python3 -c 'import json, sys; print(json.load(sys.stdin)["path"])')"
"$cli" names --suggest "$tmp/gone.wav" >/dev/null 2>&1
check "names --suggest with a missing path" 1 $?

# The batch names each file as accepted; a file's own name (from --jsonl) stays.
cp -r "$tmp/Nightjar LP" "$tmp/b"
"$cli" batch --accept-suggestions "$tmp/b" >/dev/null
check "batch --accept-suggestions status" 0 $?
check "batch --accept-suggestions results" \
"Nightjar—Glass Harbour (master1).mp3
Nightjar—Glass Harbour (mix4).mp3
Nightjar—Paper Moon (demo2).mp3
Nightjar—Paper Moon (mix2).mp3
Nightjar—Paper Moon (mix3).mp3" "$(cd "$tmp/b" && ls -- *.mp3)"
check "batch --accept-suggestions in a subfolder" "Nightjar—Lanterns.mp3" "$(cd "$tmp/b/Bounces" && ls -- *.mp3)"

rm -rf "$tmp/c" && cp -r "$tmp/Nightjar LP" "$tmp/c"
printf '%s\n' "{\"path\": \"$tmp/c/Paper Moon MIX.wav\", \"title\": \"Moon Paper\"}" \
  "{\"path\": \"$tmp/c/GH_master_16bit_44k.wav\"}" "{\"path\": \"$tmp/c/gone.wav\"}" |
  "$cli" batch --accept-suggestions --jsonl >"$tmp/calls"
check "batch --accept-suggestions --jsonl status" 1 $?
# Only the items are each other's evidence: no file among them names the artist.
check "batch --accept-suggestions --jsonl results" \
"Glass Harbour (master1).mp3
Moon Paper.mp3" "$(cd "$tmp/c" && ls -- *.mp3)"
check "a missing item is the batch's own failure" 1 "$(grep -c '"fileError", "args": \[3, "File not found' "$tmp/calls")"

# Without --accept-suggestions the rules' names are kept.
rm -rf "$tmp/d" && cp -r "$tmp/Nightjar LP" "$tmp/d" && rm -rf "$tmp/d/Bounces"
"$cli" batch "$tmp/d" >/dev/null
check "batch without suggestions" \
"GH master 16bit 44k.mp3
Nightjar—Glass Harbour (mix4).mp3
Nightjar—Paper Moon (mix2).mp3
Nightjar—paper moon (demo2).mp3
Paper Moon MIX.mp3" "$(cd "$tmp/d" && ls -- *.mp3)"
exit $fail
