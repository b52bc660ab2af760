#!/usr/bin/env bash
# velmora-cli engine, probe and convert, seen from outside, on real ffmpeg and the fake engines.
set -u
cli=$1
fakes=$(cd "$(dirname "$0")/../fakes" && pwd)
. "$(dirname "$0")/../support/cli_support.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME="$tmp/cache"  # discovery records of this test's own
# The engine-missing message ends with the system's own way to install ffmpeg: on Debian and its relatives
# apt (tests/media/install_hint_test.cpp covers the other systems, macOS's Homebrew included).
hint=$(. /etc/os-release 2>/dev/null
       case " ${ID:-} ${ID_LIKE:-} " in
         *" debian "* | *" ubuntu "*) echo "Install it with: sudo apt install ffmpeg" ;;
         *) echo "Install ffmpeg, built with libmp3lame, with your system's package manager" ;;
       esac)
ffmpeg -v error -nostdin -f lavfi -i sine=d=1 -metadata artist=Band -metadata 'title=Song = 1' "$tmp/tone.flac"

# engine
out=$("$cli" engine); status=$?
check "engine found" "{\"ok\": true, \"path\": \"$(command -v ffmpeg)\"}" "$out"
check "engine found status" 0 "$status"
out=$(VELMORA_FFMPEG="$fakes/no_lame" PATH= "$cli" engine); status=$?
check "engine missing" "{\"ok\": false, \"error\": \"ffmpeg with MP3 (LAME) support not found; found without MP3 support: $fakes/no_lame (no libmp3lame). $hint\"}" "$out"
check "engine missing status" 1 "$status"

# probe
out=$("$cli" probe "$tmp/tone.flac")
case $out in
  '{"tags": {"artist": "Band", "title": "Song = 1", '*'"duration": 1.0}') ;;
  *) check "probe real file" '{"tags": {"artist": "Band", "title": "Song = 1", ...}, "duration": 1.0}' "$out" ;;
esac
printf ';FFMETADATA1\nTITLE=T\\=1\nartist=A\n' > "$tmp/meta"
printf 'Input #0\n  Duration: 00:01:02.50, start: 0\n' > "$tmp/err"
: >"$tmp/x.wav"
out=$(VELMORA_FFMPEG="$fakes/scripted" FAKE_STDOUT="$tmp/meta" FAKE_STDERR="$tmp/err" "$cli" probe "$tmp/x.wav")
check "probe fake" '{"tags": {"title": "T=1", "artist": "A"}, "duration": 62.5}' "$out"
err=$("$cli" probe "$tmp/missing.wav" 2>&1); status=$?
check "probe missing file" "velmora-cli probe: [Errno 2] No such file or directory: '$tmp/missing.wav'" "$err"
check "probe missing file status" 1 "$status"
err=$(VELMORA_FFMPEG=/nonexistent PATH= "$cli" probe "$tmp/x.wav" 2>&1 >/dev/null); status=$?
check "probe no engine" "velmora-cli probe: ffmpeg with MP3 (LAME) support not found. $hint" "$err"
check "probe no engine status" 1 "$status"
"$cli" probe >/dev/null 2>&1
check "probe usage status" 2 "$?"

# convert
out=$("$cli" convert "$tmp/tone.flac" "$tmp/MP3/Band—Song.mp3" Band Song); status=$?
check "convert status" 0 "$status"
check "convert last line" "$tmp/MP3/Band—Song.mp3" "$(printf '%s\n' "$out" | tail -n 1)"
check "convert percents" "" "$(printf '%s\n' "$out" | head -n -1 | grep -Ev '^[0-9]{1,2}$')"
check "convert result" "mp3 Band Song" \
  "$(ffprobe -v error -show_entries format=format_name:format_tags=artist,title -of default=nw=1:nk=1 "$tmp/MP3/Band—Song.mp3" | tr '\n' ' ' | sed 's/ $//')"
out=$("$cli" convert "$tmp/tone.flac" "$tmp/MP3/Band—Song.mp3" | tail -n 1)
check "convert never overwrites" "$tmp/MP3/Band—Song (2).mp3" "$out"
printf 'first\nsecond\n' > "$tmp/two"
err=$(VELMORA_FFMPEG="$fakes/scripted" FAKE_STDERR="$tmp/two" FAKE_STATUS=1 FAKE_PART=1 \
      "$cli" convert "$tmp/tone.flac" "$tmp/failed.mp3" 2>&1 >/dev/null); status=$?
check "convert failure" "velmora-cli convert: second" "$err"
check "convert failure status" 1 "$status"
check "convert failure leaves nothing" "" "$(ls "$tmp" | grep failed)"
"$cli" convert "$tmp/tone.flac" >/dev/null 2>&1
check "convert usage status" 2 "$?"

# Warm runs: the engine found, its library build learnt and the probe made without it, so a probe starts no
# engine and a conversion exactly one.
printf '#!/bin/sh\necho "$*" >> "%s"\nexec "%s" "$@"\n' "$tmp/runs" "$(command -v ffmpeg)" > "$tmp/ff"
chmod +x "$tmp/ff"
VELMORA_FFMPEG="$tmp/ff" "$cli" probe "$tmp/tone.flac" >/dev/null
check "cold probe runs" $'-hide_banner -encoders\n-version' "$(cat "$tmp/runs")"
rm "$tmp/runs"
out=$(VELMORA_FFMPEG="$tmp/ff" "$cli" probe "$tmp/tone.flac")
case $out in
  '{"tags": {"artist": "Band", "title": "Song = 1", '*'"duration": 1.0}') ;;
  *) check "warm probe" '{"tags": {"artist": "Band", "title": "Song = 1", ...}, "duration": 1.0}' "$out" ;;
esac
check "warm probe runs no engine" "" "$(cat "$tmp/runs" 2>/dev/null)"
VELMORA_FFMPEG="$tmp/ff" "$cli" convert "$tmp/tone.flac" "$tmp/warm.mp3" >/dev/null
check "warm convert runs one engine" 1 "$(wc -l < "$tmp/runs")"
check "warm convert runs the conversion" 1 "$(grep -c -- "-i $tmp/tone.flac .*libmp3lame" "$tmp/runs")"

# loudness --envelope: a half-scale square from 1 s to 2 s of 3 s in 4 columns (0.75 s each), so the first and
# the last are flat; the same from the cache; asked in more columns than frames, one a frame.
ffmpeg -v error -nostdin -f lavfi -i "aevalsrc=if(between(t\,1\,2)\,0.5*sgn(sin(2*PI*50*t+0.1))\,0):s=8000:d=3" \
  -c:a pcm_f32le "$tmp/burst.wav"
want='"envelope": {"columns": 4, "min": [0.0, -0.504, -0.504, 0.0], "max": [0.0, 0.504, 0.504, 0.0], "hot": [], "fullScale": []}}'
for run in measured cached; do
  out=$("$cli" loudness --envelope 4 "$tmp/burst.wav")
  check "envelope $run" "$want" "${out#*\"truePeak\": *, }"
done
check "no envelope unless asked" "" "$("$cli" loudness "$tmp/burst.wav" | grep -o envelope)"
ffmpeg -v error -nostdin -f lavfi -i "aevalsrc=if(lt(n\,2)\,1\,-0.25):s=8000:d=0.0004" -c:a pcm_f32le "$tmp/three.wav"
out=$("$cli" loudness --envelope 320 "$tmp/three.wav")
check "envelope of three frames" '"envelope": {"columns": 3, "min": [1.0, 1.0, -0.252], "max": [1.0, 1.0, -0.252], "hot": [0, 1], "fullScale": [0, 1]}}' \
  "${out#*\"truePeak\": *, }"
for n in 0 321 x; do
  err=$("$cli" loudness --envelope "$n" "$tmp/burst.wav" 2>&1); status=$?
  check "envelope $n refused" 2 "$status"
  case $n in
    x) check "envelope $n message" "velmora-cli loudness: invalid value 'x' for --envelope (a whole number, 0 or more); see 'velmora-cli loudness --help'" "$err" ;;
    *) check "envelope $n message" "velmora-cli loudness: --envelope takes 1 to 320 columns" "$err" ;;
  esac
done

# Ctrl-C: the engine is stopped at its next progress line, the part file removed, exit status 130.
ffmpeg -v error -nostdin -f lavfi -i sine=d=300 -ac 2 "$tmp/long.flac"
"$cli" convert "$tmp/long.flac" "$tmp/long.mp3" > "$tmp/progress" &
pid=$!
for _ in $(seq 1200); do
  [ -s "$tmp/progress" ] && break
  sleep 0.05
done
kill -INT "$pid"
wait "$pid"
check "interrupted status" 130 "$?"
check "interrupted leaves nothing" "" "$(ls "$tmp" | grep '^long\.mp3')"
check "interrupted reached no end" "" "$(grep -x 99 "$tmp/progress")"
exit $fail
