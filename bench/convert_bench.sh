#!/usr/bin/env bash
# velmora-cli convert of a generated 180-second stereo WAV (the engine's discovery already kept in the cache
# folder, as on every run after the first) against the same ffmpeg command run bare (progress to a pipe, as
# the program asks for it), side by side in one run (alternating rounds). Prints the wall-time ratio.
#   bench/convert_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
cli=$build/tools/velmora-cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=180" -ac 2 "$tmp/song.wav"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
ours() {
  rm -f "$tmp/ours.mp3"
  local t0; t0=$(now)
  "$cli" convert "$tmp/song.wav" "$tmp/ours.mp3" Band Song >/dev/null
  calc "$(now) - $t0"
}
direct() {
  rm -f "$tmp/direct.mp3"
  local t0; t0=$(now)
  ffmpeg -hide_banner -nostdin -y -v error -i "$tmp/song.wav" -vn -map 0:a:0 -map_metadata -1 -c:a libmp3lame \
    -b:a 320k -id3v2_version 3 -metadata artist=Band -metadata title=Song -f mp3 -progress pipe:1 -nostats \
    "$tmp/direct.mp3" | cat >/dev/null
  calc "$(now) - $t0"
}

ours >/dev/null # warm: the engine's discovery kept, the file in the page cache
total_ours=0 total_direct=0 ratios=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then a=$(ours); b=$(direct); else b=$(direct); a=$(ours); fi
  ratio=$(calc "$a / $b")
  ratios+=("$ratio")
  printf 'round %d (load %s): velmora-cli convert %.2f s, ffmpeg %.2f s, ratio %.3f\n' \
    "$r" "$(cut -d' ' -f1 /proc/loadavg)" "$a" "$b" "$ratio"
  total_ours=$(calc "$total_ours + $a"); total_direct=$(calc "$total_direct + $b")
done
cmp -s <(stat -c %s "$tmp/ours.mp3") <(stat -c %s "$tmp/direct.mp3") || echo "note: the two MP3s differ in size" >&2
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
printf 'convert of a 180 s WAV: ratio %.3f over the totals, median of the rounds %.3f (velmora-cli convert / ffmpeg, %d rounds)\n' \
  "$(calc "$total_ours / $total_direct")" "$median" "$rounds"
