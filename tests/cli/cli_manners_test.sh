#!/usr/bin/env bash
# Both programs' command-line manners as a table: arguments → standard output, standard error, exit status.
# The window program answers help, version and wrong options without a display, before its page or log.
#   cli_manners_test.sh VELMORA_CLI WINDOW_PROGRAM VERSION
set -u
cli=$1 window=$2 version=$3
. "$(dirname "$0")/../support/cli_support.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
# Every folder the programs use lies in this test's own home: none of the caller's XDG_* folders counts.
for name in $(compgen -e | grep '^XDG_'); do unset "$name"; done

# row STATUS STDOUT STDERR PROGRAM ARGS...: STDOUT and STDERR are patterns (bash globs) for the whole text.
row() {
  local status=$1 out_pattern=$2 err_pattern=$3
  shift 3
  local name out err rc
  name="$(basename "$1") ${*:2}"
  out=$(cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" "$@" 2>"$tmp/err" </dev/null)
  rc=$?
  err=$(cat "$tmp/err")
  check "$name: status" "$status" "$rc"
  # shellcheck disable=SC2053
  [[ $out == $out_pattern ]] || { printf 'FAIL %s: stdout\n  expected: %s\n  actual:   %q\n' "$name" "$out_pattern" "$out"; fail=1; }
  [[ $err == $err_pattern ]] || { printf 'FAIL %s: stderr\n  expected: %s\n  actual:   %q\n' "$name" "$err_pattern" "$err"; fail=1; }
}

see() { printf "; see '%s --help'" "$1"; }
enoent='\[Errno 2\] No such file or directory'  # as a pattern

#   status stdout                                  stderr
row 0 "velmora-cli $version"                       ""   "$cli" --version
row 0 "usage: velmora-cli COMMAND*"                ""   "$cli" --help
row 0 "usage: velmora-cli COMMAND*"                ""   "$cli" -h
row 2 ""                                           "usage: velmora-cli COMMAND*" "$cli"
row 2 "" "velmora-cli: unknown option '--frob'$(see velmora-cli)"        "$cli" --frob
row 2 "" "velmora-cli: unknown command 'frob'$(see velmora-cli)"         "$cli" frob
row 2 "" "velmora-cli: a command must come first$(see velmora-cli)"      "$cli" --
# Each command's own help, also after operands, never taken for a file name.
for command in names list batch watch undo engine probe convert; do
  row 0 "usage: velmora-cli $command*-h, --help*"  ""   "$cli" "$command" --help
done
row 0 "usage: velmora-cli names*"                  ""   "$cli" names a.wav -h
row 0 "usage: velmora-cli batch*--mode folder*--mode next*--jobs N*--items*" "" "$cli" batch x.wav --help
row 0 "usage: velmora-cli batch *--artist TEXT*PATH...*--artist TEXT*" "" "$cli" batch --artist X --help
row 0 "usage: velmora-cli watch *--artist TEXT*DIR*--artist TEXT*" "" "$cli" watch --artist X --help
# Nothing to undo before the first batch.
row 1 "" "velmora-cli undo: No batch to undo"          "$cli" undo
row 0 ""                                           ""   "$cli" undo --list
# Wrong options and values: status 2 and one line, before anything runs.
row 2 "" "velmora-cli batch: invalid value 'bogus' for --mode (choose folder or next)$(see 'velmora-cli batch')" \
  "$cli" batch --mode bogus x.wav
row 2 "" "velmora-cli batch: invalid value 'FOLDER' for --mode (choose folder or next)$(see 'velmora-cli batch')" \
  "$cli" batch --mode=FOLDER x.wav
row 2 "" "velmora-cli batch: option '--mode' needs a value (folder or next)$(see 'velmora-cli batch')" \
  "$cli" batch x.wav --mode
row 2 "" "velmora-cli batch: unknown option '--dry-run'$(see 'velmora-cli batch')" "$cli" batch --dry-run x.wav
row 2 "" "velmora-cli batch: --keep-dates goes with --accept-suggestions" "$cli" batch --keep-dates x.wav
row 2 "" "velmora-cli names: --keep-dates goes with --suggest"             "$cli" names --keep-dates a.wav
row 2 "" "velmora-cli names: --jsonl reads the listing from standard input and takes no PATH" \
  "$cli" names --suggest --jsonl a.wav
row 2 "" "usage: velmora-cli names --suggest*"                              "$cli" names --suggest
row 0 "usage: velmora-cli names*--suggest*--keep-dates*"                 ""   "$cli" names --help
row 2 "" "velmora-cli batch: option '--items' takes no value$(see 'velmora-cli batch')" "$cli" batch --items=1 x.wav
for jobs in two -1 1.5 "" " 2" 0x2; do
  row 2 "" "velmora-cli batch: invalid value '$jobs' for --jobs (a whole number, 0 or more)$(see 'velmora-cli batch')" \
    "$cli" batch --jobs "$jobs" x.wav
done
row 2 "" "velmora-cli batch: option '--jobs' needs a value (N)$(see 'velmora-cli batch')" "$cli" batch x.wav --jobs
row 2 "" "velmora-cli batch: option '--into' needs a value (DIR)$(see 'velmora-cli batch')" "$cli" batch x.wav --into
row 2 "" "velmora-cli batch: --mode and --into choose the same thing, give one$(see 'velmora-cli batch')" \
  "$cli" batch --mode next --into "$tmp" x.wav
# Any whole number of files at once runs: 0 is every core, and more than there are is as many as there are.
for jobs in 0 1 3 007 99999999999999999999; do
  row 1 '{"call": "fileError", "args": \[1, "File not found"\]}'$'\n''{"call": "allDone", "args": \[{"count": 1, *' "" \
    "$cli" batch --jobs="$jobs" --items "$tmp/gone.wav"
done
row 2 "" "velmora-cli names: unknown option '-x'$(see 'velmora-cli names')"  "$cli" names -x a.wav
row 2 "" "velmora-cli list: unknown option '--frob'$(see 'velmora-cli list')" "$cli" list --frob .
row 2 "" "velmora-cli engine: unknown option '--path'$(see 'velmora-cli engine')" "$cli" engine --path
row 2 "" "velmora-cli names: --jsonl reads the names from standard input and takes no FILE" "$cli" names --jsonl a.wav
row 2 "" "velmora-cli batch: --jsonl reads the items from standard input and takes no PATH" "$cli" batch --jsonl a.wav
row 2 "" "usage: velmora-cli watch*DIR"                 "$cli" watch
row 2 "" "usage: velmora-cli watch*DIR"                 "$cli" watch a b
row 2 "" "velmora-cli watch: --mode and --into choose the same thing, give one$(see 'velmora-cli watch')" \
  "$cli" watch --mode next --into "$tmp" "$tmp"
row 2 "" "velmora-cli watch: invalid value 'soon' for --settle (a whole number, 0 or more)$(see 'velmora-cli watch')" \
  "$cli" watch --settle soon "$tmp"
row 2 "" "velmora-cli watch: option '--artist' needs a value (TEXT)$(see 'velmora-cli watch')" \
  "$cli" watch "$tmp" --artist
row 2 "" "usage: velmora-cli watch*DIR"                 "$cli" watch --artist "$tmp"
row 2 "" "usage: velmora-cli undo \\[ID\\] | velmora-cli undo --list | velmora-cli undo --drop ID" "$cli" undo 1 2
row 2 "" "usage: velmora-cli undo \\[ID\\] | velmora-cli undo --list | velmora-cli undo --drop ID" "$cli" undo --list 1
row 2 "" "usage: velmora-cli undo \\[ID\\] | velmora-cli undo --list | velmora-cli undo --drop ID" "$cli" undo --list --drop 1
row 2 "" "velmora-cli undo: unknown option '--all'$(see 'velmora-cli undo')" "$cli" undo --all
row 2 "" "usage: velmora-cli batch*"                   "$cli" batch --mode folder
row 2 "" "velmora-cli batch: option '--artist' needs a value (TEXT)$(see 'velmora-cli batch')" \
  "$cli" batch x.wav --artist
row 2 "" "usage: velmora-cli batch *--artist TEXT*PATH...*--jsonl*" "$cli" batch --artist "The Band"
# Any text is an artist, empty too (then none); it takes the next argument, whatever it looks like (here
# --items, so that the missing path is not an item but a path that must exist).
row 1 '{"call": "fileError", "args": \[1, "File not found"\]}*"failed": 1,*' "" \
  "$cli" batch --items --artist= "$tmp/gone.wav"
row 1 "" "velmora-cli batch: $enoent: '$tmp/gone.wav'" \
  "$cli" batch --artist --items "$tmp/gone.wav"
# A result is a file of its own: a destination that names a folder, or what is not a regular file, is
# refused before anything runs.
mkdir -p "$tmp/out"
row 2 "" "velmora-cli convert: out/ names a folder, not a file"    "$cli" convert a.wav out/
row 2 "" "velmora-cli convert: out names a folder, not a file"     "$cli" convert a.wav out
row 2 "" "velmora-cli convert: . names a folder, not a file"       "$cli" convert a.wav .
row 2 "" "velmora-cli convert: /dev/null is not a regular file"    "$cli" convert a.wav /dev/null
# "--" ends the options: what follows is an operand, whatever it looks like.
row 0 "x—y.mp3"                                    ""   "$cli" names -- "-x - y.wav"
row 0 "help.mp3"                                   ""   "$cli" names -- --help
row 0 "Band—Song.mp3"$'\n'"Untitled track.mp3"     ""   "$cli" names "Band - Song.wav" -
row 0 '{"ok": *}'                                  ""   "$cli" engine --
row 1 "" "velmora-cli list: $enoent: '--frob'" "$cli" list -- --frob

# A path named that does not exist (a dangling link neither): one line and status 1, before anything runs
# (no engine is looked for, nothing is converted). With --items each path is an item of the batch, as given.
mkdir -p "$tmp/in" && : >"$tmp/in/a.wav" && ln -s "$tmp/nowhere" "$tmp/dangling"
for command in probe list batch; do
  row 1 "" "velmora-cli $command: $enoent: '$tmp/nothere.wav'" \
    "$cli" "$command" "$tmp/nothere.wav"
  row 1 "" "velmora-cli $command: $enoent: '$tmp/dangling'" "$cli" "$command" "$tmp/dangling"
done
row 1 "" "velmora-cli batch: $enoent: 'nothere.wav'" \
  "$cli" batch --mode folder "$tmp/in" nothere.wav
row 1 "" "velmora-cli list: $enoent: \"it's gone.wav\"" "$cli" list "$tmp/in" "it's gone.wav"
check "nothing converted before the missing path was seen" "$tmp/in/a.wav" "$(find "$tmp/in" -mindepth 1)"
# A folder that cannot be watched: one line and status 1, nothing watched.
row 1 "" "velmora-cli watch: $enoent: '$tmp/nothere'" "$cli" watch "$tmp/nothere"
row 1 "" "velmora-cli watch: \\[Errno 20\\] Not a directory: '$tmp/in/a.wav'" "$cli" watch "$tmp/in/a.wav"

# The window program: help and version without a display, page or log; wrong options exit 2.
row 0 "usage: velmora-audio-converter*FILE...*--version*" "" "$window" --help
row 0 "usage: velmora-audio-converter*"            ""   "$window" -h somefile.wav
row 0 "velmora-audio-converter $version"           ""   "$window" --version
row 2 "" "velmora-audio-converter: unknown option '--frob'$(see velmora-audio-converter)" "$window" --frob
row 2 "" "velmora-audio-converter: unknown option '-n'$(see velmora-audio-converter)"      "$window" a.wav -n
row 2 "" "velmora-audio-converter: option '--version' takes no value$(see velmora-audio-converter)" "$window" --version=2
# Nothing but the engine discovery's record and the batches' undo journals (kept across runs on purpose):
# no log.
check "no log written" ".cache/velmora-audio-converter/engine.json" \
  "$(cd "$tmp/home" && find . -type f -not -path './.local/state/velmora-audio-converter/undo/*' | sed 's|^\./||')"
exit $fail
