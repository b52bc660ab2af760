#!/usr/bin/env bash
# A batch that only renames (200 generated tagged MP3s, velmora-cli batch, its undo journal on the same
# disk) against a shell loop of `mv` doing the same renames, side by side in one run (alternating rounds).
# Prints the wall-time ratio, and, where the tests' preloaded call logger is built, the flushes one batch
# makes (fsync of the journal and of the folder). With OTHER_CLI set (another build's velmora-cli, an
# older one say), that one runs in the same rounds too.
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
  local program=${1:-$cli}
  rm -rf "$tmp/ours" && cp -r "$tmp/src" "$tmp/ours"
  local t0; t0=$(now)
  XDG_STATE_HOME="$tmp/state" "$program" batch "$tmp/ours" >/dev/null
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
total_ours=0 total_direct=0 total_other=0
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then a=$(ours); b=$(direct); else b=$(direct); a=$(ours); fi
  other=""
  if [ -n "${OTHER_CLI:-}" ]; then
    o=$(ours "$OTHER_CLI")
    total_other=$(calc "$total_other + $o")
    other=$(printf ', other build %.3f s, ratio %.3f' "$o" "$(calc "$o / $b")")
  fi
  printf 'round %d (load %s): velmora-cli batch %.3f s, mv loop %.3f s, ratio %.3f%s\n' \
    "$r" "$(cut -d' ' -f1 /proc/loadavg)" "$a" "$b" "$(calc "$a / $b")" "$other"
  total_ours=$(calc "$total_ours + $a"); total_direct=$(calc "$total_direct + $b")
done
# Same names both ways, or the comparison means nothing.
diff <(cd "$tmp/ours" && ls) <(cd "$tmp/direct" && ls) >/dev/null || { echo "the names differ" >&2; exit 1; }
printf 'rename-only batch of 200 MP3s: ratio %.3f (velmora-cli batch / mv loop, %d rounds)\n' \
  "$(calc "$total_ours / $total_direct")" "$rounds"
[ -z "${OTHER_CLI:-}" ] || printf 'the other build: ratio %.3f\n' "$(calc "$total_other / $total_direct")"

logger=$build/tests/libvelmora_syscall_log.so
if [ -f "$logger" ]; then
  rm -rf "$tmp/ours" "$tmp/state" && cp -r "$tmp/src" "$tmp/ours"
  XDG_STATE_HOME="$tmp/state" LD_PRELOAD=$logger VELMORA_SYSCALL_LOG=$tmp/calls "$cli" batch "$tmp/ours" >/dev/null
  printf 'flushes of one batch: %d of its journal, %d of the folder\n' \
    "$(awk -F'\t' -v d="$tmp/state/" '$2 == "fsync" && index($3, d) == 1 && $3 ~ /[.]jsonl$/' "$tmp/calls" | wc -l)" \
    "$(awk -F'\t' -v d="$tmp/ours" '$2 == "fsync" && $3 == d' "$tmp/calls" | wc -l)"
fi
