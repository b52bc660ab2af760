#!/usr/bin/env bash
# The program seen from outside: start-up, closing, install. Each case starts an X server of its own.
#   program_test.sh no-page PROGRAM
#   program_test.sh close FAKE_APP CLOSE_WINDOW PAGE
#   program_test.sh install PROGRAM CLOSE_WINDOW BUILD_DIR SOURCE_DIR
#   program_test.sh drop PROGRAM CLOSE_WINDOW DRAG_SOURCE
#   program_test.sh close-converting PROGRAM CLOSE_WINDOW [window|SIGTERM|SIGINT]
set -u
. "$(dirname "$0")/../support/cli_support.sh"
tmp=$(mktemp -d)
xvfb_pid= app= source_pid=
cleanup() {
  for pid in $app $source_pid; do kill "$pid" 2>/dev/null; done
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

# A prefix of the program's own, as an installation lays it out, with the page `$2` (HTML text). The
# program's copy is $tmp/prefix/bin/velmora-audio-converter.
make_prefix() {
  mkdir -p "$tmp/prefix/bin" "$tmp/prefix/share/velmora-audio-converter/ui"
  cp "$1" "$tmp/prefix/bin/velmora-audio-converter"
  printf '%s\n' "$2" >"$tmp/prefix/share/velmora-audio-converter/ui/index.html"
}

# A page whose App ignores every report, with `$1` run at load.
test_page() {
  printf '<!doctype html><meta charset="utf-8"><title>t</title><script>\n%s\n%s\n</script>' \
    'window.App = {addFiles() {}, progress() {}, fileDone() {}, fileError() {}, allDone() {}};' "$1"
}

# A short sine made by ffmpeg: `$1` seconds into `$2`.
make_audio() {
  mkdir -p "$(dirname "$2")"
  ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$1" "$2"
}

# Starts the program at `$1` with HOME in the scratch folder; its pid in $app.
start_app() {
  "$1" >"$tmp/out" 2>"$tmp/err" &
  app=$!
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

install)
  program=$2 close_window=$3 build=$4 src=$5
  start_x
  shared="$tmp/prefix/share/velmora-audio-converter"
  if [ -f "$src/ui/dist/index.html" ]; then
    cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 || { echo "FAIL install"; cat "$tmp/install.log"; fail=1; }
    cmp -s "$src/ui/dist/index.html" "$shared/ui/index.html" || { echo "FAIL the page is not installed"; fail=1; }
  else
    # Without a built page the installation says how to build it, and stops.
    cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 && { echo "FAIL installed without a page"; fail=1; }
    grep -q 'ui/dist/index.html not found. Run: ui/build' "$tmp/install.log" || { echo "FAIL no message"; cat "$tmp/install.log"; fail=1; }
    mkdir -p "$shared/ui"
  fi
  cmp -s "$program" "$tmp/prefix/bin/velmora-audio-converter" || { echo "FAIL the program is not installed"; fail=1; }
  desktop="$tmp/prefix/share/applications/velmora-audio-converter.desktop"
  check "desktop entry runs the program" "Exec=velmora-audio-converter" "$(grep '^Exec=' "$desktop" 2>/dev/null)"
  check "desktop entry's icon" "Icon=velmora-audio-converter" "$(grep '^Icon=' "$desktop" 2>/dev/null)"
  test -s "$tmp/prefix/share/icons/hicolor/scalable/apps/velmora-audio-converter.svg" || { echo "FAIL no icon"; fail=1; }

  # The installed program, started through a link from elsewhere, loads the installed page: here one that
  # converts a file, so that its effect shows on disk. An ffmpeg placed beside the page is the engine it
  # uses (this one notes that it ran, then hands over to the real one).
  make_audio 1 "$tmp/music/Band - Song mix2.wav"
  printf '#!/bin/sh\necho ran >>"%s"\nexec "%s" "$@"\n' "$tmp/bundled-ffmpeg-ran" "$(command -v ffmpeg)" >"$shared/ffmpeg"
  chmod +x "$shared/ffmpeg"
  unset VELMORA_FFMPEG
  test_page "velmora.start([{id: 1, path: \"$tmp/music/Band - Song mix2.wav\"}], 'folder');" >"$shared/ui/index.html"
  mkdir -p "$tmp/elsewhere"
  ln -s "$tmp/prefix/bin/velmora-audio-converter" "$tmp/elsewhere/velmora"
  start_app "$tmp/elsewhere/velmora"
  id=$(app_window) || { echo "FAIL no window"; cat "$tmp/err"; exit 1; }
  wait_for test -s "$tmp/music/MP3/Band—Song (mix2).mp3" || { echo "FAIL the page's batch did not convert"; fail=1; }
  test -s "$tmp/bundled-ffmpeg-ran" || { echo "FAIL the installation's own ffmpeg was not used"; fail=1; }
  close_and_wait "$id" "$app"
  check "exit status" 0 "$status"
  ;;

drop)
  # Files and a folder dropped on the real program's window reach the page as its listing (App.addFiles);
  # this page converts what it gets, so the listing shows on disk.
  program=$2 close_window=$3 drag_source=$4
  start_x
  make_audio 1 "$tmp/music/Album/Band - Song mix2.wav"
  make_audio 1 "$tmp/music/Album/sub/Other - Tune.flac"
  make_audio 1 "$tmp/music/Caf"$'\xe9'" - Latin.wav"  # a name that is not UTF-8
  echo notes >"$tmp/music/Album/notes.txt"
  make_prefix "$program" "$(test_page "App.addFiles = (list) => velmora.start(list.map((f, i) => ({id: i, path: f.path})), 'folder');")"
  start_app "$tmp/prefix/bin/velmora-audio-converter"
  id=$(app_window) || { echo "FAIL no window"; cat "$tmp/err"; exit 1; }
  exec 4< <("$drag_source" 800 100 "$tmp/music/Album" "$tmp/music/Caf"$'\xe9'" - Latin.wav")
  source_pid=$!
  read -r -u 4 ready
  check "drag source" ready "$ready"
  xdotool mousemove --sync 900 200 mousedown 1
  for xy in "880 210" "840 220" "700 250" "500 300" "300 350" "290 360"; do
    xdotool mousemove --sync $xy sleep 0.1
  done
  xdotool mouseup 1
  expect=("$tmp/music/Album/MP3/Band—Song (mix2).mp3" "$tmp/music/Album/sub/MP3/Other—Tune.mp3"
          "$tmp/music/MP3/Caf"$'\xe9'"—Latin.mp3")
  for f in "${expect[@]}"; do
    wait_for test -s "$f" || { echo "FAIL not converted: $f"; ls -R "$tmp/music"; fail=1; }
  done
  kill "$source_pid" 2>/dev/null
  close_and_wait "$id" "$app"
  check "exit status" 0 "$status"
  ;;

close-converting)
  # Closed during a real conversion (its window closed, or the process asked to stop by a signal): the
  # process ends at once with status 0, its engine with it, and the part file is gone.
  program=$2 close_window=$3 how=${4:-window}
  start_x
  # Twenty minutes of audio: the conversion is still running when the window closes.
  mkdir -p "$tmp/music"
  ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1200" \
    -ac 2 "$tmp/music/Band - Long.flac"
  make_prefix "$program" "$(test_page "velmora.start([{id: 1, path: \"$tmp/music/Band - Long.flac\"}], 'folder');")"
  start_app "$tmp/prefix/bin/velmora-audio-converter"
  id=$(app_window) || { echo "FAIL no window"; cat "$tmp/err"; exit 1; }
  part() { compgen -G "$tmp/music/MP3/*.part" >/dev/null; }
  wait_for part || { echo "FAIL no conversion started"; cat "$tmp/err"; fail=1; }
  if [ "$how" = window ]; then
    close_and_wait "$id" "$app"
  else
    kill -s "${how#SIG}" "$app"
    wait_for eval '! kill -0 '"$app"' 2>/dev/null' || { echo "FAIL the program did not end on $how"; kill -9 "$app"; }
    wait "$app"
    status=$?
  fi
  check "exit status" 0 "$status"
  check "part files left" "" "$(ls -A "$tmp/music/MP3" 2>/dev/null)"
  left=$(pgrep -f -- "$tmp/music" || true)
  check "engines left" "" "$left"
  [ -z "$left" ] || kill $left
  ;;

*)
  echo "unknown case $1"
  exit 2
  ;;
esac
exit $fail
