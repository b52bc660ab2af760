#!/usr/bin/env bash
# velmora-cli list against a shell loop of the engine's own probe command on the same files, side by side
# in one run (alternating rounds), on 200 generated tagged files (50 each of FLAC, WAV, MP3 and Ogg).
# Prints the wall-time ratio. The first listing of a fresh cache folder (engine discovery and the check of
# its libav build included) is shown apart; the rounds after it are what every later run costs.
#   bench/list_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
cli=$build/tools/velmora-cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME="$tmp/cache"

mkdir -p "$tmp/src"
for ext in flac wav mp3 ogg; do
  for i in $(seq -w 1 50); do
    ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "sine=frequency=$((200 + 10#$i * 20)):duration=2" \
      -metadata "artist=Band $i" -metadata "title=Song $i ($ext)" -metadata album=Demos \
      "$tmp/src/$i - track.$ext"
  done
done

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
ours() {
  local t0; t0=$(now)
  "$cli" list "$tmp/src" >/dev/null
  calc "$(now) - $t0"
}
direct() {
  local t0; t0=$(now)
  for f in "$tmp/src"/*; do
    case $f in
      *.ogg) ffmpeg -hide_banner -nostdin -i "$f" -map_metadata 0:s:a:0 -f ffmetadata - >/dev/null 2>&1 ;;
      *) ffmpeg -hide_banner -nostdin -i "$f" -f ffmetadata - >/dev/null 2>&1 ;;
    esac
  done
  calc "$(now) - $t0"
}

printf 'first listing with a fresh cache: %.2f s\n' "$(ours)"
total_ours=0 total_direct=0
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then a=$(ours); b=$(direct); else b=$(direct); a=$(ours); fi
  printf 'round %d: velmora-cli list %.3f s, engine probe loop %.2f s, ratio %.4f\n' "$r" "$a" "$b" "$(calc "$a / $b")"
  total_ours=$(calc "$total_ours + $a"); total_direct=$(calc "$total_direct + $b")
done
printf 'list of 200 tagged files: ratio %.4f (velmora-cli list / engine probe loop, %d rounds)\n' \
  "$(calc "$total_ours / $total_direct")" "$rounds"
