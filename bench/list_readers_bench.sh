#!/usr/bin/env bash
# velmora-cli list of a 2,000-file mixed folder (WAV, FLAC, MP3, M4A and Ogg, 400 each, tagged) with one
# reader per core (the default) against the same command with one reader (--jobs 1), side by side in one
# run (alternating rounds), warm (the engine's discovery cached, as after any first run). Prints the ratio.
#   bench/list_readers_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
cli=$build/tools/velmora-cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME="$tmp/cache"

. "$(dirname "$0")/mixed_folder.sh"
mixed_folder "$tmp/src"
"$cli" list "$tmp/src" >/dev/null  # warm: the engine found and its build checked once

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
run() {
  local t0; t0=$(now)
  "$cli" list "$@" "$tmp/src" >/dev/null
  calc "$(now) - $t0"
}
total_many=0 total_one=0
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then a=$(run); b=$(run --jobs 1); else b=$(run --jobs 1); a=$(run); fi
  printf 'round %d: one reader per core %.3f s, one reader %.3f s, ratio %.3f\n' "$r" "$a" "$b" "$(calc "$a / $b")"
  total_many=$(calc "$total_many + $a"); total_one=$(calc "$total_one + $b")
done
printf 'list of 2,000 mixed files on %d cores: ratio %.3f (one reader per core / one reader, %d rounds)\n' \
  "$(nproc)" "$(calc "$total_many / $total_one")" "$rounds"
