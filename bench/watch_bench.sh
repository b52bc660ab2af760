#!/usr/bin/env bash
# velmora-cli watch: from a bounce's close (cp of a generated stereo WAV into the watched folder has
# returned) to its MP3 under its name beside it, against the same ffmpeg command run alone on a copy made
# the same way, and against velmora-cli convert of such a copy (the program's conversion alone: part file,
# flushed to disk before it is named), side by side in one run (rounds in turn), with the default settle
# time. Prints each round's overhead (watch minus ffmpeg alone) and their medians, for a 180-second bounce
# (the conversion outlasts the settle time) and a 10-second one (the settle time outlasts the conversion),
# and the same for the bounce made again over itself while its MP3 is there (the new MP3 takes the earlier
# one's name, which goes to the trash first). The folders are made by mktemp: TMPDIR on a tmpfs leaves the
# disk out; the watch's index, journals and trash are kept there too.
#   bench/watch_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
cli=$build/tools/velmora-cli
tmp=$(mktemp -d)
watched=$tmp/watched
mkdir "$watched"
watch_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill -INT "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

XDG_STATE_HOME=$tmp/state XDG_DATA_HOME=$tmp/data "$cli" watch "$watched" >"$tmp/watch.jsonl" 2>"$tmp/watch.err" &
watch_pid=$!
until grep -q '"watching"' "$tmp/watch.jsonl" 2>/dev/null; do sleep 0.01; done

# The watch, timed from the bounce's close to its MP3.
ours() {
  rm -f "$watched/Band - Song.wav" "$watched/Band—Song.mp3"
  cp "$1" "$watched/Band - Song.wav"
  local t0; t0=$(now)
  until [ -e "$watched/Band—Song.mp3" ]; do sleep 0.005; done
  calc "$(now) - $t0"
}
# The bounce made again over itself (its MP3 there), timed from its close to the new MP3 under the name.
again() {
  local before; before=$(stat -c %i "$watched/Band—Song.mp3")
  cp "$1" "$watched/Band - Song.wav"
  local t0; t0=$(now)
  until [ "$(stat -c %i "$watched/Band—Song.mp3" 2>/dev/null)" != "$before" ] && [ -e "$watched/Band—Song.mp3" ]; do
    sleep 0.005
  done
  calc "$(now) - $t0"
}
# A copy made as the bounce is, then `run` on it, timed from the copy's close.
alone() {
  rm -f "$tmp/copy.wav" "$tmp/alone.mp3"
  cp "$1" "$tmp/copy.wav"
  local t0; t0=$(now)
  "${@:2}" >/dev/null
  calc "$(now) - $t0"
}
# The conversion the watch runs, alone: the program's arguments, progress to a pipe.
ffmpeg_alone() {
  ffmpeg -hide_banner -nostdin -y -v error -i "$tmp/copy.wav" -vn -map 0:a:0 -map_metadata -1 -map_chapters -1 \
    -c:a libmp3lame -b:a 320k -id3v2_version 3 -metadata artist=Band -metadata title=Song -f mp3 \
    -progress pipe:1 -nostats "$tmp/alone.mp3" | cat
}
convert_alone() { "$cli" convert "$tmp/copy.wav" "$tmp/alone.mp3" Band Song; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for seconds in 180 10; do
  src=$tmp/bounce-$seconds.wav
  ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=$seconds" -ac 2 "$src"
  ours "$src" >/dev/null # warm: the engine's discovery kept, the file in the page cache
  over_ffmpeg=() over_convert=() over_again=()
  for r in $(seq "$rounds"); do
    case $((r % 3)) in
      1) a=$(ours "$src"); d=$(again "$src"); b=$(alone "$src" ffmpeg_alone); c=$(alone "$src" convert_alone) ;;
      2) b=$(alone "$src" ffmpeg_alone); c=$(alone "$src" convert_alone); a=$(ours "$src"); d=$(again "$src") ;;
      0) c=$(alone "$src" convert_alone); a=$(ours "$src"); d=$(again "$src"); b=$(alone "$src" ffmpeg_alone) ;;
    esac
    over_ffmpeg+=("$(calc "$a - $b")"); over_convert+=("$(calc "$a - $c")"); over_again+=("$(calc "$d - $b")")
    printf '%3d s bounce, round %d (load %s): watch %.3f s, made again %.3f s, ffmpeg alone %.3f s, velmora-cli convert %.3f s\n' \
      "$seconds" "$r" "$(cut -d' ' -f1 /proc/loadavg)" "$a" "$d" "$b" "$c"
  done
  printf '%3d s bounce: median overhead %+.3f s beyond ffmpeg alone, %+.3f s beyond velmora-cli convert; made again %+.3f s beyond ffmpeg alone (%d rounds)\n' \
    "$seconds" "$(median "${over_ffmpeg[@]}")" "$(median "${over_convert[@]}")" "$(median "${over_again[@]}")" "$rounds"
done
