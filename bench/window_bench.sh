#!/usr/bin/env bash
# The window's start-up time and memory against a minimal GTK + WebKitGTK window, side by side.
#   bench/window_bench.sh [RUNS]      (after a build in build/ with -DVELMORA_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
page=ui/dist/index.html
[ -f "$page" ] || page=bench/window/page.html
exec build/bench/window_bench build/bench/bench_our_window build/bench/bench_minimal_window "$PWD/$page" "${1:-10}"
