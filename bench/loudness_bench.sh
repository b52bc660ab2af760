#!/usr/bin/env bash
# velmora-cli loudness against ffmpeg's own ebur128 filter with true peaks (-af ebur128=peak=true -f null -)
# on the same file, side by side in one run (alternating rounds): a generated 4-minute stereo WAV and the
# same as FLAC (music-like: pink noise under a sine), and a 4-minute limited master of white noise as 24-bit
# WAV (the true peak's worst case: every block near the peak, none passed over). The loudness cache is
# emptied before every round, so each round measures; the engine's discovery stays cached, as after any
# first run. Prints the ratios.
#   bench/loudness_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
cli=$build/tools/velmora-cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME="$tmp/cache"

ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "anoisesrc=d=240:c=pink:r=44100:a=0.2" \
  -f lavfi -i "sine=f=220:d=240:sample_rate=44100" -filter_complex "amix=inputs=2,aformat=channel_layouts=stereo" \
  -c:a pcm_s16le "$tmp/four.wav"
ffmpeg -hide_banner -nostdin -loglevel error -i "$tmp/four.wav" "$tmp/four.flac"
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi \
  -i "anoisesrc=d=240:c=white:r=44100:a=1,volume=12dB,alimiter=limit=0.891:level=false,aformat=channel_layouts=stereo" \
  -c:a pcm_s24le "$tmp/bright.wav"
"$cli" engine >/dev/null

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
ours() {
  rm -f "$XDG_CACHE_HOME/velmora-audio-converter/loudness.json"
  local t0; t0=$(now)
  "$cli" loudness "$1" >/dev/null
  calc "$(now) - $t0"
}
direct() {
  local t0; t0=$(now)
  ffmpeg -hide_banner -nostdin -nostats -loglevel error -i "$1" -af ebur128=peak=true -f null - >/dev/null 2>&1
  calc "$(now) - $t0"
}

for f in four.wav four.flac bright.wav; do
  total_ours=0 total_direct=0
  for r in $(seq "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then a=$(ours "$tmp/$f"); b=$(direct "$tmp/$f"); else b=$(direct "$tmp/$f"); a=$(ours "$tmp/$f"); fi
    printf '%s round %d: velmora-cli loudness %.3f s, ffmpeg ebur128 %.3f s, ratio %.3f\n' "$f" "$r" "$a" "$b" "$(calc "$a / $b")"
    total_ours=$(calc "$total_ours + $a"); total_direct=$(calc "$total_direct + $b")
  done
  printf '%s (4 min stereo): ratio %.3f (velmora-cli loudness / ffmpeg -af ebur128=peak=true, %d rounds)\n' \
    "$f" "$(calc "$total_ours / $total_direct")" "$rounds"
done
