#!/usr/bin/env bash
# A batch that only renames (200 generated tagged MP3s, velmora-cli batch) against a shell loop of `mv`
# doing the same renames, side by side in one run (alternating rounds). Prints the wall-time ratio.
#   bench/rename_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
cli=$build/tools/velmora-cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/src"
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=5" -c:a libmp3lame \
  -b:a 128k "$tmp/one.mp3"
for i in $(seq -w 1 200); do
  # Tags differ per file as in a real folder; the audio may be the same.
  ffmpeg -hide_banner -nostdin -loglevel error -i "$tmp/one.mp3" -c copy -metadata "artist=Band $i" \
    -metadata "title=Song $i" "$tmp/src/Band $i - Song $i (mix$i).mp3"
done

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
ours() {
  rm -rf "$tmp/ours" && cp -r "$tmp/src" "$tmp/ours"
  local t0; t0=$(now)
  "$cli" batch "$tmp/ours" >/dev/null
  calc "$(now) - $t0"
}
direct() {
  rm -rf "$tmp/direct" && cp -r "$tmp/src" "$tmp/direct"
  local t0; t0=$(now)
  for i in $(seq -w 1 200); do
    mv -n "$tmp/direct/Band $i - Song $i (mix$i).mp3" "$tmp/direct/Band $i—Song $i (mix$i).mp3"
  done
  calc "$(now) - $t0"
}

ours >/dev/null # engine discovery kept in the cache folder, as on every run after the first
total_ours=0 total_direct=0
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then a=$(ours); b=$(direct); else b=$(direct); a=$(ours); fi
  printf 'round %d (load %s): velmora-cli batch %.3f s, mv loop %.3f s, ratio %.3f\n' \
    "$r" "$(cut -d' ' -f1 /proc/loadavg)" "$a" "$b" "$(calc "$a / $b")"
  total_ours=$(calc "$total_ours + $a"); total_direct=$(calc "$total_direct + $b")
done
# Same names both ways, or the comparison means nothing.
diff <(cd "$tmp/ours" && ls) <(cd "$tmp/direct" && ls) >/dev/null || { echo "the names differ" >&2; exit 1; }
printf 'rename-only batch of 200 MP3s: ratio %.3f (velmora-cli batch / mv loop, %d rounds)\n' \
  "$(calc "$total_ours / $total_direct")" "$rounds"
