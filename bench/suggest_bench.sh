#!/usr/bin/env bash
# velmora-cli names --suggest against velmora-cli list on the same 10,000 files (the naming corpus's file
# names, tags included, in 12 x 6 project folders, short generated audio copied), alternating rounds, warm:
# what the suggestions add to the listing they are made from. Prints each round and the ratio of the totals.
#   bench/suggest_bench.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
cli=$(realpath "$build/tools/velmora-cli")
corpus=$(realpath "$(dirname "$0")/../tests/data/naming_corpus.json")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME="$tmp/cache"

python3 - "$corpus" "$tmp/files" <<'PY'
import json, os, subprocess, sys
corpus, root = sys.argv[1], sys.argv[2]
doc = json.load(open(corpus))
made = {}
count = 0
copy = 0
while count < 10000:
    for folder in doc["folders"]:
        d = os.path.join(root, f"{copy}", folder["folder"].lstrip("/"))
        os.makedirs(d, exist_ok=True)
        for f in folder["files"]:
            if count == 10000:
                break
            tags = tuple(map(tuple, f["tags"] or []))
            ext = f["name"].rsplit(".", 1)[1]
            key = (tags, ext)
            if key not in made:
                made[key] = os.path.join(root, f"one{len(made)}.{ext}")
                meta = [a for k, v in tags for a in ("-metadata", f"{k}={v}")]
                subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                                "-i", "sine=duration=0.2", *meta, made[key]], check=True)
            dest = os.path.join(d, f["name"])
            if not os.path.exists(dest):
                os.link(made[key], dest)
            count += 1
    copy += 1
for one in made.values():
    os.remove(one)
PY
files=$(find "$tmp/files" -type f | wc -l)
"$cli" list "$tmp/files" >/dev/null  # warm: the engine found, the helpers' code read

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
total_list=0 total_suggest=0
for ((r = 1; r <= rounds; r++)); do
  a=$(t "$cli" list "$tmp/files")
  b=$(t "$cli" names --suggest "$tmp/files")
  total_list=$(echo "$total_list + $a" | bc)
  total_suggest=$(echo "$total_suggest + $b" | bc)
  printf 'round %d: list %.2f s, names --suggest %.2f s, ratio %.3f\n' "$r" "$a" "$b" "$(echo "$b / $a" | bc -l)"
done
printf '%d files, %d rounds: list %.2f s, names --suggest %.2f s, ratio %.3f (load %s)\n' "$files" "$rounds" \
  "$total_list" "$total_suggest" "$(echo "$total_suggest / $total_list" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
