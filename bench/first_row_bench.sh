#!/usr/bin/env bash
# The first row of a dropped 2,000-file mixed folder on the page, in the real window (see
# bench/window/first_row_bench.cpp): times from the drop reaching the host object to the page's first row,
# its last row and the listing's end, each round a new window. Prints every round, medians and ranges.
#   bench/first_row_bench.sh [build-dir] [rounds]      (after a build in build/ with -DVELMORA_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
ui/build --if-stale >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. bench/mixed_folder.sh
mixed_folder "$tmp/src"
# The helpers' libav notes (on damaged frames) would drown the table: shown only on a failure.
"$build/bench/first_row_bench" "$PWD/ui/dist/index.html" "$tmp/src" "$rounds" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
