#!/usr/bin/env bash
# The player in the real window (see bench/window/player_bench.cpp): first sound from the key for a WAV,
# a FLAC and an MP3 already listed, and the A/B switch
# between a source and its MP3. Under an Xvfb of its own, with no sound server (GStreamer's null sink).
#   bench/player_bench.sh [build-dir] [rounds]      (after a build in build/ with -DVELMORA_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-10}
ui/build --if-stale >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in "mix1.wav" "mix2.flac" "mix3.mp3"; do
  ffmpeg -hide_banner -nostdin -v error -f lavfi -i "sine=frequency=440:duration=30" -ac 2 -ar 44100 "$tmp/Band - Take $f"
done
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_CONFIG_HOME="$tmp/config"
export PULSE_SERVER="unix:$tmp/no-sound-server" GSETTINGS_BACKEND=memory
mkdir -p "$HOME"
xvfb-run -a "$build/bench/player_bench" "$PWD/ui/dist/index.html" "$tmp" "$rounds" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
