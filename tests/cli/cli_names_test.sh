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

# However a request is written (escapes, members in another order, white space, CRLF, no final line
# break, a line longer than any read), the answer is the same.
long=$(printf 'x%.0s' $(seq 70000))
out=$(printf '%s\r\n' \
  '{"file": "Band - Song (mix2).wav", "tags": [["title", "T"], ["album", "Б"]]}' \
  '{"tags": [["title", "T"], ["album", "Б"]], "file": "Band - Song (mix2).wav"}' \
  '{"file": "Band - Song \u0028mix2).wav", "tags": [["title", "T"], ["album", "\u0411"]]}' \
  ' { "file" :"Band - Song (mix2).wav" ,"tags":[ ["title","T"] ,["album","Б"]] } ' \
  "{\"file\": \"$long.wav\", \"tags\": null}" | "$cli" names --jsonl; printf '{"file": "%s.wav"}' "$long" | "$cli" names --jsonl)
one='{"parts": {"ext": "wav", "artist": "Band", "title": "Song", "artistMissing": false, "titleMissing": false, "tags": ["mix2"]}, "name": "Band—Song (mix2)"}'
many='{"parts": {"ext": "wav", "artist": "", "title": "'$long'", "artistMissing": true, "titleMissing": false, "tags": []}, "name": "'$long'"}'
check "names --jsonl written any way" "$one"$'\n'"$one"$'\n'"$one"$'\n'"$one"$'\n'"$many"$'\n'"$many" "$out"

# Answers written before a bad line stay; an interactive caller gets each answer before it writes more.
out=$(printf '%s\n' '{"file": "a.wav"}' '{"file": 3}' | "$cli" names --jsonl 2>/dev/null)
check "answers before a bad line" '{"parts": {"ext": "wav", "artist": "", "title": "a", "artistMissing": true, "titleMissing": false, "tags": []}, "name": "a"}' "$out"
coproc names { "$cli" names --jsonl; }
names_pid=$names_PID
answers=""
for f in One Two; do
  printf '{"file": "%s.wav"}\n' "$f" >&"${names[1]}"
  IFS= read -r -t 20 answer <&"${names[0]}" || answer="(no answer within 20 s)"
  answers+="${answer##*\"name\": }"
done
exec {names[1]}>&-
wait "$names_pid"
check "interactive answers" '"One"}"Two"}' "$answers"

"$cli" bogus >/dev/null 2>&1
check "unknown command status" 2 "$?"
exit $fail
