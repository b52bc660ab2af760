#!/usr/bin/env bash
# The program seen from outside: start-up, closing, install. Each case starts an X server of its own.
#   program_test.sh no-page PROGRAM
#   program_test.sh close FAKE_APP CLOSE_WINDOW PAGE
#   program_test.sh install BUILD_DIR SOURCE_DIR CLOSE_WINDOW
set -u
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    fail=1
  fi
}
tmp=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits (at most a minute: a guard against a hang, not a measure) until the command succeeds.
wait_for() {
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

start_x() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
  xvfb_pid=$!
  wait_for test -s "$tmp/display" || { echo "FAIL Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -1 "$tmp/display")" GSETTINGS_BACKEND=memory HOME="$tmp/home"
  mkdir -p "$HOME"
  unset WAYLAND_DISPLAY
}

# The id of the program's window once it is on screen.
app_window() {
  local id=
  find() { id=$(xdotool search --onlyvisible --name '^VELMORA Audio Converter$' 2>/dev/null | head -1); [ -n "$id" ]; }
  wait_for find && echo "$id"
}

# Closes the window `$1` and waits for the process `$2` to end; its exit status in $status.
close_and_wait() {
  "$close_window" "$1"
  wait_for eval '! kill -0 '"$2"' 2>/dev/null' || { echo "FAIL the program did not end after its window closed"; kill -9 "$2"; }
  wait "$2"
  status=$?
}

case "$1" in
no-page)
  # A copy of the program where no page lies: neither an installed prefix nor a built ui/dist.
  mkdir -p "$tmp/tree/bin" "$tmp/home" "$tmp/home2"
  cp "$2" "$tmp/tree/bin/velmora-audio-converter"
  printf '2026-01-01 00:00:00,000 ERROR an earlier record\n' >"$tmp/home/.velmora_audio_converter.log"
  before=$(cat "$tmp/home/.velmora_audio_converter.log")
  # No display either: nothing graphical may start.
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" "$tmp/tree/bin/velmora-audio-converter" >"$tmp/out" 2>"$tmp/err"
  status=$?
  [ "$status" -ne 0 ] || { echo "FAIL exit status 0 without a page"; fail=1; }
  check "message" "ui/dist/index.html not found. Run: ui/build" "$(cat "$tmp/err")"
  check "nothing on stdout" "" "$(cat "$tmp/out")"
  check "log untouched" "$before" "$(cat "$tmp/home/.velmora_audio_converter.log")"
  env -u DISPLAY HOME="$tmp/home2" "$tmp/tree/bin/velmora-audio-converter" 2>/dev/null
  check "no log created" "" "$(ls -A "$tmp/home2")"
  ;;

close)
  fake_app=$2 close_window=$3 page=$4
  start_x
  mkdir -p "$tmp/markers"
  "$fake_app" "$page" "$tmp/markers" >"$tmp/out" 2>"$tmp/err" &
  app=$!
  wait_for test -e "$tmp/markers/started" || { echo "FAIL the page never called start"; cat "$tmp/err"; exit 1; }
  id=$(app_window) || { echo "FAIL no window titled VELMORA Audio Converter"; exit 1; }
  # The window as the X server knows it.
  geometry=$(xwininfo -id "$id" | sed -n 's/^ *\(Width\|Height\): \([0-9]*\)$/\1 \2/p' | tr '\n' ' ')
  check "size" "Width 680 Height 820 " "$geometry"
  check "minimum size" "program specified minimum size: 520 by 640" \
    "$(xprop -id "$id" WM_NORMAL_HINTS | grep -o 'program specified minimum size: .*')"
  # Closed while start is still running (it never returns): the process ends at once, with status 0,
  # after telling the host to stop.
  close_and_wait "$id" "$app"
  check "exit status" 0 "$status"
  check "host told to stop" "shutdown" "$(cat "$tmp/markers/shutdown" 2>/dev/null)"
  ;;

*)
  echo "unknown case $1"
  exit 2
  ;;
esac
exit $fail
