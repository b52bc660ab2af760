#!/usr/bin/env bash
# velmora-cli batch against a shell loop running the same ffmpeg conversions directly, side by side in one
# run (alternating rounds), on 20 generated 30-second WAVs. Prints the wall-time ratio.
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
  "$cli" batch --mode folder "$tmp/ours" >/dev/null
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

total_ours=0 total_direct=0
for r in $(seq "$rounds"); do
  a=$(ours); b=$(direct)
  printf 'round %d: velmora-cli batch %.2f s, direct ffmpeg loop %.2f s, ratio %.3f\n' "$r" "$a" "$b" "$(calc "$a / $b")"
  total_ours=$(calc "$total_ours + $a"); total_direct=$(calc "$total_direct + $b")
done
printf 'batch of 20 x 30 s WAV: ratio %.3f (velmora-cli batch / direct ffmpeg loop, %d rounds)\n' \
  "$(calc "$total_ours / $total_direct")" "$rounds"
