#!/usr/bin/env bash
# velmora-cli names, seen from outside.
set -u
cli=$1
. "$(dirname "$0")/../support/cli_support.sh"

check "names arguments" $'Artist—Title (mix2).mp3\nUntitled track (demo1).mp3\nSong.mp3' \
  "$("$cli" names 'Artist - Title (mix2).wav' /music/DEMO1.wav $'Song.wav')"

out=$(printf '%s\n' \
  '{"file": "Title.wav", "tags": [["Artist", "First"], ["ARTIST", "Second"]]}' \
  '' \
  '{"file": ".wav", "tags": null}' \
  '{"file": "X\udcff - Y.wav"}' | "$cli" names --jsonl)
check "names --jsonl" \
'{"parts": {"ext": "wav", "artist": "Second", "title": "Title", "artistMissing": false, "titleMissing": false, "tags": []}, "name": "Second—Title"}
{"parts": {"ext": "wav", "artist": "", "title": "Untitled track", "artistMissing": true, "titleMissing": true, "tags": []}, "name": "Untitled track"}
{"parts": {"ext": "wav", "artist": "X\udcff", "title": "Y", "artistMissing": false, "titleMissing": false, "tags": []}, "name": "X\udcff—Y"}' "$out"

err=$(printf '%s\n' '{"file": "a.wav"}' '{"file": 3}' '{"file": "b.wav"}' | "$cli" names --jsonl 2>&1 >/dev/null)
status=$?
check "bad line status" 2 "$status"
check "bad line message" 'velmora-cli names: line 2: "file" must be a string' "$err"

err=$(printf '{"file": "a.wav"\n' | "$cli" names --jsonl 2>&1 >/dev/null)
check "bad json status" 2 "$?"
check "bad json message" 'velmora-cli names: line 1: expected '"','"' or '"'}'"' at column 17' "$err"

"$cli" bogus >/dev/null 2>&1
check "unknown command status" 2 "$?"
exit $fail
