#!/usr/bin/env bash
# velmora-cli batch, one file at a time and two at once (--jobs 2), against a shell loop running the same
# ffmpeg conversions directly one after another, side by side in one run (alternating in every round), on
# 20 generated 30-second WAVs. Prints the wall-time ratios and the machine's load around each round.
#   bench/batch_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
cli=$build/tools/velmora-cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/src"
for i in $(seq -w 1 20); do
  ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "sine=frequency=$((200 + 10#$i * 20)):duration=30" \
    -ac 2 "$tmp/src/Band - Song $i (mix$i).wav"
done

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
ours() {
  rm -rf "$tmp/ours" && cp -r "$tmp/src" "$tmp/ours"
  local t0; t0=$(now)
  "$cli" batch --jobs "$1" --mode folder "$tmp/ours" >/dev/null
  calc "$(now) - $t0"
}
direct() {
  rm -rf "$tmp/direct" && cp -r "$tmp/src" "$tmp/direct"
  local t0; t0=$(now)
  mkdir -p "$tmp/direct/MP3"
  for f in "$tmp/direct"/*.wav; do
    ffmpeg -hide_banner -nostdin -y -v error -i "$f" -vn -map 0:a:0 -map_metadata -1 -c:a libmp3lame -b:a 320k \
      -id3v2_version 3 -metadata artist=Band -metadata "title=Song" -f mp3 -progress pipe:1 -nostats \
      "$tmp/direct/MP3/$(basename "$f" .wav).mp3.part" >/dev/null
    mv "$tmp/direct/MP3/$(basename "$f" .wav).mp3.part" "$tmp/direct/MP3/$(basename "$f" .wav).mp3"
  done
  calc "$(now) - $t0"
}

load() { cut -d' ' -f1 /proc/loadavg; }

total_one=0 total_two=0 total_direct=0
for r in $(seq "$rounds"); do
  before=$(load)
  a=$(ours 1); b=$(ours 2); c=$(direct)
  printf 'round %d (load %s before, %s after): batch %.2f s, batch --jobs 2 %.2f s, direct ffmpeg loop %.2f s;' \
    "$r" "$before" "$(load)" "$a" "$b" "$c"
  printf ' ratios %.3f and %.3f\n' "$(calc "$a / $c")" "$(calc "$b / $c")"
  total_one=$(calc "$total_one + $a"); total_two=$(calc "$total_two + $b"); total_direct=$(calc "$total_direct + $c")
done
printf 'batch of 20 x 30 s WAV: ratio %.3f (velmora-cli batch / direct ffmpeg loop, %d rounds)\n' \
  "$(calc "$total_one / $total_direct")" "$rounds"
printf 'two at once: ratio %.3f (velmora-cli batch --jobs 2 / the same direct loop, one file after another)\n' \
  "$(calc "$total_two / $total_direct")"
