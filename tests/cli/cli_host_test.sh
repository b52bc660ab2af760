#!/usr/bin/env bash
# velmora-cli list and batch, seen from outside, with the real ffmpeg.
set -u
cli=$1
. "$(dirname "$0")/../support/cli_support.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_STATE_HOME="$tmp/state" XDG_DATA_HOME="$tmp/data"  # undo journals and trash of this test's own
tone() { ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "sine=duration=$2" "${@:3}" "$1"; }

mkdir -p "$tmp/in/sub"
tone "$tmp/in/Band - Song (mix2).wav" 0.5
tone "$tmp/in/sub/x - y.mp3" 0.5
echo notes > "$tmp/in/notes.txt"

out=$("$cli" list "$tmp/in")
check "list status" 0 $?
case "$out" in
  '[{"name": "Band - Song (mix2).wav", "path": "'"$tmp"'/in/Band - Song (mix2).wav", "size": '*', "parts": {"ext": "wav", "artist": "Band", "title": "Song", "artistMissing": false, "titleMissing": false, "tags": ["mix2"]}, "duration": 0.5, "identity": "'*'"}, {"name": "x - y.mp3", '*) ;;
  *) echo "FAIL list format: $out"; fail=1 ;;
esac

"$cli" list "$tmp/in/notes.txt" "$tmp/in/missing.wav" >/dev/null 2>&1
check "list with a missing path" 1 $?

# Folder mode: the MP3 renamed in place, the WAV converted, a missing item reported.
"$cli" batch --mode folder --items "$tmp/in/sub/x - y.mp3" "$tmp/in/Band - Song (mix2).wav" "$tmp/in/gone.wav" \
  > "$tmp/calls1"
check "batch status with a failure" 1 $?
out=$(grep -v '"args": \[2, [1-9]' "$tmp/calls1")
check "batch calls" '{"call": "progress", "args": [1, 0]}
{"call": "fileDone", "args": [1]}
{"call": "progress", "args": [2, 0]}
{"call": "progress", "args": [2, 0]}
{"call": "fileDone", "args": [2]}
{"call": "fileError", "args": [3, "File not found"]}
{"call": "allDone", "args": [{"count": 3, "converted": 1, "renamed": 1, "failed": 1, "where": "the MP3 folder", "mode": "folder", "folderName": ""}]}' "$out"
[ -f "$tmp/in/sub/x—y.mp3" ] || { echo "FAIL renamed MP3 missing"; fail=1; }
[ -f "$tmp/in/MP3/Band—Song (mix2).mp3" ] || { echo "FAIL converted MP3 missing"; fail=1; }

"$cli" batch "$tmp/in/sub" >/dev/null
check "batch status without failures" 0 $?

# --artist: cleaned, and used only for the files whose name and tags give no artist (name and MP3 tag).
mkdir -p "$tmp/art"
tone "$tmp/art/Song mix2.wav" 0.5
tone "$tmp/art/Own - Tune.wav" 0.5
tone "$tmp/art/Tagged.wav" 0.5 -metadata artist="Tag Band"
tone "$tmp/art/Tagless.mp3" 0.5
"$cli" batch --artist " The/Band " "$tmp/art" >/dev/null
check "batch --artist status" 0 $?
check "batch --artist results" "Own - Tune.wav
Own—Tune.mp3
Song mix2.wav
Tag Band—Tagged.mp3
Tagged.wav
The-Band—Song (mix2).mp3
The-Band—Tagless.mp3" "$(cd "$tmp/art" && LC_ALL=C ls)"
artist_tag() { ffprobe -v error -show_entries format_tags=artist -of default=nw=1:nk=1 "$1"; }
check "typed artist in the tag" "The-Band" "$(artist_tag "$tmp/art/The-Band—Song (mix2).mp3")"
check "own artist in the tag" "Own" "$(artist_tag "$tmp/art/Own—Tune.mp3")"
"$cli" batch --artist " — " "$tmp/art/Song mix2.wav" >/dev/null
check "an artist empty after cleaning is none" "Song (mix2).mp3" "$(cd "$tmp/art" && ls Song*.mp3)"

# watch --artist: the same for every file the watch converts (name and MP3 tag); a file's own artist wins.
mkdir -p "$tmp/watched"
"$cli" watch --settle 50 --artist " The/Band " "$tmp/watched" >"$tmp/calls-watch" &
pid=$!
for _ in $(seq 600); do grep -q '"watching"' "$tmp/calls-watch" && break; sleep 0.1; done
cp "$tmp/art/Song mix2.wav" "$tmp/art/Own - Tune.wav" "$tmp/watched/"
for _ in $(seq 600); do [ "$(grep -c '"watchDone"' "$tmp/calls-watch")" -ge 2 ] && break; sleep 0.1; done
kill -INT $pid
wait $pid
check "watch --artist status" 130 $?
check "watch --artist results" "Own - Tune.wav
Own—Tune.mp3
Song mix2.wav
The-Band—Song (mix2).mp3" "$(cd "$tmp/watched" && LC_ALL=C ls)"
check "watch --artist in the tag" "The-Band" "$(artist_tag "$tmp/watched/The-Band—Song (mix2).mp3")"

# --jsonl: the page's items, each name given by the user in place of the rules' guess (cleaned again), the
# ids as given or numbered by line; then the whole batch taken back, once.
mkdir -p "$tmp/edit"
tone "$tmp/edit/Master v4 (Nightjar).wav" 0.5
tone "$tmp/edit/Paper Moon - MASTER.m4a" 0.5 -metadata artist=Nightjar -metadata title="Paper Moon"
tone "$tmp/edit/stem mix2.mp3" 0.5
before=$(cd "$tmp/edit" && LC_ALL=C ls -R)
printf '%s\n' '{"path": "'"$tmp"'/edit/Master v4 (Nightjar).wav", "artist": "Nightjar", "title": "Master"}' '' \
  '{"path": "'"$tmp"'/edit/Paper Moon - MASTER.m4a", "artist": "Nightjar", "title": "Paper Moon", "labels": ["master1"]}' \
  '{"id": 9, "path": "'"$tmp"'/edit/stem mix2.mp3", "title": "../stem", "labels": []}' |
  "$cli" batch --mode folder --jsonl --artist Lynx > "$tmp/calls3"
check "batch --jsonl status" 0 $?
check "batch --jsonl ids" "1 2 9" "$(grep -o '"fileDone", "args": \[[0-9]*' "$tmp/calls3" | grep -o '[0-9]*$' | xargs)"
check "batch --jsonl results" "Lynx—stem.mp3
MP3/Nightjar—Master (master4).mp3
MP3/Nightjar—Paper Moon (master1).mp3" "$(cd "$tmp/edit" && LC_ALL=C find . -name '*.mp3' | sed 's|^\./||' | sort)"
title_tag() { ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 "$1"; }
check "edited title in the tag" "Paper Moon" "$(title_tag "$tmp/edit/MP3/Nightjar—Paper Moon (master1).mp3")"
check "edited artist in the tag" "Nightjar" "$(artist_tag "$tmp/edit/MP3/Nightjar—Master (master4).mp3")"
printf '{"path": "a.wav"}\n{"path": 3}\n' | "$cli" batch --jsonl >/dev/null 2>"$tmp/err"
check "batch --jsonl: a bad line" '2 velmora-cli batch: line 2: "path" must be a string' "$? $(cat "$tmp/err")"

out=$("$cli" undo --list)
check "undo --list status" 0 $?
case "$(head -1 <<<"$out")" in
  '{"id": "'*'", "kind": "batch", "started": "'*'", "folder": "'"$tmp/edit"'", "files": 3, "renamed": 1, "converted": 2, "ended": true, "running": false, "state": "can be undone", "undone": false, "restored": 0, "trashed": 0, "left": 0, "problem": null}') ;;
  *) echo "FAIL undo --list: $out"; fail=1 ;;
esac
id=$(head -1 <<<"$out" | sed 's/^{"id": "\([0-9-]*\)".*/\1/')
out=$(cd / && "$cli" undo)
check "undo status" 0 $?
check "undo: every file back" "$before" "$(cd "$tmp/edit" && LC_ALL=C ls -R)"
check "undo: what it did" "restored
moved to the trash
moved to the trash
folder removed
$id Undone: 1 restored and 2 moved to the trash." "$(python3 -c '
import json, sys
for line in sys.stdin:
    v = json.loads(line)
    print(v["text"] if "text" in v else v["id"] + " " + v["summary"])' <<<"$out")"
[ -f "$XDG_DATA_HOME/Trash/files/Nightjar—Paper Moon (master1).mp3" ] || { echo "FAIL result not in the trash"; fail=1; }
out=$("$cli" undo "$id")
check "a second undo" "0 This batch was undone already." "$? $(sed 's/.*"summary": "\(.*\)"}$/\1/' <<<"$out")"
"$cli" undo 19990101-000000-000 >/dev/null 2>"$tmp/err"
check "undo of no such batch" "1 velmora-cli undo: No batch 19990101-000000-000" "$? $(cat "$tmp/err")"
check "the undone batch listed" "undone" "$("$cli" undo --list | python3 -c '
import json, sys
print(next(v["state"] for v in map(json.loads, sys.stdin) if v.get("id") == sys.argv[1]))' "$id")"
out=$("$cli" undo --drop "$id")
check "undo --drop" "0 Dropped: this batch can no longer be undone." "$? $(sed 's/.*"summary": "\(.*\)"}$/\1/' <<<"$out")"
"$cli" undo "$id" >/dev/null 2>"$tmp/err"
check "undo of a dropped batch" "1 velmora-cli undo: No batch $id" "$? $(cat "$tmp/err")"

# Two at once, names colliding: numbered in item order, each file's calls in their own order, the summary
# last.
mkdir -p "$tmp/two"
tone "$tmp/two/Band - Song.wav" 2
tone "$tmp/two/Band - Song.flac" 1
tone "$tmp/two/Band - Song_.mp3" 0.5
"$cli" batch --jobs 2 --items "$tmp/two/Band - Song.wav" "$tmp/two/Band - Song.flac" "$tmp/two/Band - Song_.mp3" \
  > "$tmp/calls2"
check "two at once: status" 0 $?
for id in 1 2 3; do
  # After a file's first call, its progress reports (the engine's first 0 included) fold into one line.
  calls=$(grep "\"args\": \[$id[],]" "$tmp/calls2" |
    awk 'NR > 1 && /"progress"/ { $0 = "{\"call\": \"progress\", PERCENT}" } $0 != last; { last = $0 }')
  case $id in 3) want='{"call": "progress", "args": [3, 0]}
{"call": "fileDone", "args": [3]}' ;;
    *) want='{"call": "progress", "args": ['$id', 0]}
{"call": "progress", PERCENT}
{"call": "fileDone", "args": ['$id']}' ;;
  esac
  check "two at once: the calls of file $id" "$want" "$calls"
done
check "two at once: the summary last" '{"call": "allDone", "args": [{"count": 3, "converted": 2, "renamed": 1, "failed": 0, "where": "the original folders", "mode": "next", "folderName": ""}]}' "$(tail -1 "$tmp/calls2")"
length() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" | cut -c1-3; }
check "two at once: the first file's name" 2.0 "$(length "$tmp/two/Band—Song.mp3")"
check "two at once: the second file's name" 1.0 "$(length "$tmp/two/Band—Song (2).mp3")"
check "two at once: the MP3's name" 0.5 "$(length "$tmp/two/Band—Song (3).mp3")"

# Into one folder: songs of one name from several folders meet there, numbered in item order, one at a time
# and two at once alike; an MP3 is still renamed where it lies.
mkdir -p "$tmp/into/a" "$tmp/into/b" "$tmp/out1" "$tmp/out2"
tone "$tmp/into/a/Band - Song.wav" 2
tone "$tmp/into/b/Band - Song.wav" 1
tone "$tmp/into/b/Band - Song.flac" 0.5
for jobs in 1 2; do
  rm -f "$tmp/into/b/"*.mp3
  tone "$tmp/into/b/Band - Old.mp3" 0.5
  "$cli" batch --into "$tmp/out$jobs" --jobs $jobs --items "$tmp/into/a/Band - Song.wav" "$tmp/into/b/Band - Song.wav" \
    "$tmp/into/b/Band - Song.flac" "$tmp/into/b/Band - Old.mp3" >"$tmp/calls-into"
  check "into, $jobs at once: status" 0 $?
  check "into, $jobs at once: the summary" '{"call": "allDone", "args": [{"count": 4, "converted": 3, "renamed": 1, "failed": 0, "where": "out'$jobs'", "mode": "into", "folderName": "out'$jobs'"}]}' \
    "$(tail -1 "$tmp/calls-into")"
  check "into, $jobs at once: numbered in item order" "2.0 1.0 0.5" \
    "$(for n in "" " (2)" " (3)"; do length "$tmp/out$jobs/Band—Song$n.mp3"; done | tr '\n' ' ' | sed 's/ $//')"
  check "into, $jobs at once: the MP3 where it lies" "Band—Old.mp3" "$(cd "$tmp/into/b" && ls *.mp3)"
done
# A folder that cannot take the results: said before anything runs.
"$cli" batch --into "$tmp/nowhere" "$tmp/into/a" >"$tmp/out" 2>"$tmp/err"
check "into a missing folder: status" 1 $?
check "into a missing folder: why" "velmora-cli batch: Cannot put the results into $tmp/nowhere: the folder does not exist" \
  "$(cat "$tmp/err")"
check "into a missing folder: nothing ran" "" "$(cat "$tmp/out")"
"$cli" batch --mode folder --into "$tmp/out1" "$tmp/into/a" >/dev/null 2>&1
check "--mode with --into" 2 $?

# A truncated cover.jpg beside the sources costs their MP3s the cover, not the sound: each row says so before
# its fileDone; the tags stay.
mkdir -p "$tmp/cover"
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc=s=64x64 -frames:v 1 "$tmp/whole.jpg"
head -c 100 "$tmp/whole.jpg" > "$tmp/cover/cover.jpg"
tone "$tmp/cover/Band - One.wav" 0.5 -metadata album=Sessions
tone "$tmp/cover/Band - Two.wav" 0.5 -metadata album=Sessions
"$cli" batch --keep-tags --mode next "$tmp/cover" > "$tmp/calls-cover"
check "damaged cover: status" 0 $?
check "damaged cover: the calls" '{"call": "fileNote", "args": [1, "cover left out: damaged"]}
{"call": "fileDone", "args": [1]}
{"call": "fileNote", "args": [2, "cover left out: damaged"]}
{"call": "fileDone", "args": [2]}' "$(grep -e fileNote -e fileDone "$tmp/calls-cover")"
check "damaged cover: sound and tags, no picture" "audio Sessions" \
  "$(ffprobe -v error -show_entries stream=codec_type:format_tags=album -of default=nw=1:nk=1 "$tmp/cover/Band—One.mp3" | xargs)"

# --retag: the MP3 renamed in place says its name in its tags, with the revision; its sound stays byte for
# byte, and undo brings back the very file at its old name.
mkdir -p "$tmp/retag"
tone "$tmp/retag/nightjar - lanterns demo 2.mp3" 0.3 -id3v2_version 3 -metadata title=bounce -metadata album=LP
cp "$tmp/retag/nightjar - lanterns demo 2.mp3" "$tmp/retag-original.mp3"
"$cli" batch --retag --revision-in-title "$tmp/retag" > "$tmp/calls-retag"
check "retag: status" 0 $?
new="$tmp/retag/nightjar—lanterns (demo2).mp3"
check "retag: the tags" "nightjar lanterns (demo2) LP" \
  "$(ffprobe -v error -show_entries format_tags=album,artist,title -of default=nw=1:nk=1 "$new" | xargs)"
sound() { python3 -c '
import sys
b = open(sys.argv[1], "rb").read()
n = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) if b[:3] == b"ID3" else 0
sys.stdout.buffer.write(b[n:])' "$1" | md5sum; }
check "retag: the sound untouched" "$(sound "$tmp/retag-original.mp3")" "$(sound "$new")"
"$cli" undo >/dev/null
check "retag: undo" "0 nightjar - lanterns demo 2.mp3" "$? $(ls "$tmp/retag")"
cmp -s "$tmp/retag-original.mp3" "$tmp/retag/nightjar - lanterns demo 2.mp3"
check "retag: undo gives back the original bytes" 0 $?
# --peak-safe: a limited master at +0.5 dBTP (by ffmpeg's meter) comes out at or below -1 dBTP and says by
# how much it was lowered; a quiet file comes out byte for byte as without the choice.
true_peak() { ffmpeg -hide_banner -nostats -i "$1" -af ebur128=peak=true -f null - 2>&1 |
  sed -n '/Summary:/,$ s/^ *Peak: *\(-*[0-9.]*\) dBFS/\1/p' | tail -1; }
mkdir -p "$tmp/peak" "$tmp/plain"
ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "anoisesrc=d=2:c=pink:a=1:seed=7,highpass=f=40,\
volume=12dB,alimiter=limit=0.9:level=false,aformat=channel_layouts=stereo" -ar 44100 -c:a pcm_f32le "$tmp/raw.wav"
gain=$(awk -v p="$(true_peak "$tmp/raw.wav")" 'BEGIN { printf "%.2f", 0.5 - p }')
ffmpeg -hide_banner -nostdin -loglevel error -y -i "$tmp/raw.wav" -af "volume=${gain}dB" -c:a pcm_f32le \
  "$tmp/peak/Band - Master.wav"
check "the master is over full scale" 0.5 "$(true_peak "$tmp/peak/Band - Master.wav")"
tone "$tmp/peak/Band - Quiet.wav" 1 -af volume=-20dB
cp "$tmp/peak/Band - Quiet.wav" "$tmp/plain/"
XDG_CACHE_HOME="$tmp/cache" "$cli" batch --peak-safe "$tmp/peak" > "$tmp/calls"
check "batch --peak-safe status" 0 $?
awk -v p="$(true_peak "$tmp/peak/Band—Master.mp3")" 'BEGIN { exit !(p <= -1.0 && p >= -2.5) }'
check "the master's MP3 just below -1 dBTP ($(true_peak "$tmp/peak/Band—Master.mp3"))" 0 $?
grep -q '"fileNote", "args": \[1, "lowered [0-9]\.[0-9] dB for headroom"\]' "$tmp/calls"
check "the master's note" 0 $?
check "the quiet file has no note" 0 "$(grep -c '"fileNote", "args": \[2,' "$tmp/calls")"
"$cli" batch "$tmp/plain" >/dev/null
cmp -s "$tmp/peak/Band—Quiet.mp3" "$tmp/plain/Band—Quiet.mp3"
check "the quiet file converted as without the choice" 0 $?

# Ctrl-C stops the conversion under way: no part file, no summary, status 130.
tone "$tmp/long.wav" 600 -ac 2
"$cli" batch "$tmp/long.wav" > "$tmp/calls" &
pid=$!
for _ in $(seq 200); do grep -q '"args": \[1, [1-9]' "$tmp/calls" && break; sleep 0.1; done
kill -INT $pid
wait $pid
check "interrupted status" 130 $?
grep -q allDone "$tmp/calls" && { echo "FAIL summary after Ctrl-C"; fail=1; }
leftovers=$(ls "$tmp" | grep -c '\.part$')
check "no part file after Ctrl-C" 0 "$leftovers"
[ -e "$tmp/long.mp3" ] && { echo "FAIL destination after Ctrl-C"; fail=1; }
exit $fail
