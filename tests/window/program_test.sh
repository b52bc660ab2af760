#!/usr/bin/env bash
# The program seen from outside: start-up, closing, install. Each case starts an X server of its own.
#   program_test.sh no-page PROGRAM
#   program_test.sh close FAKE_APP CLOSE_WINDOW PAGE
#   program_test.sh remember FAKE_APP CLOSE_WINDOW PAGE
#   program_test.sh install PROGRAM CLOSE_WINDOW BUILD_DIR SOURCE_DIR VERSION
#   program_test.sh drop PROGRAM CLOSE_WINDOW DRAG_SOURCE
#   program_test.sh close-converting PROGRAM CLOSE_WINDOW [window|SIGTERM|SIGINT]
#   program_test.sh close-watching PROGRAM CLOSE_WINDOW
#   program_test.sh services DESKTOP_TOOL               (on a private session bus: dbus-run-session)
#   program_test.sh one-instance PROGRAM CLOSE_WINDOW   (on a private session bus: dbus-run-session)
#   program_test.sh no-bus PROGRAM CLOSE_WINDOW DESKTOP_TOOL
# Only the cases that say so have a session bus; the others run without one, whatever the caller's, so
# that the program never meets another instance of itself (or the user's).
set -u
. "$(dirname "$0")/../support/cli_support.sh"
fakes=$(cd "$(dirname "$0")/../fakes" && pwd)
tmp=$(mktemp -d)
case "$1" in
  services | one-instance) ;;
  *) export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-session-bus" ;;
esac
xvfb_pid= app= source_pid= services_pid=
cleanup() {
  for pid in $app $source_pid $services_pid; do kill "$pid" 2>/dev/null; done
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
  unset WAYLAND_DISPLAY XDG_CONFIG_HOME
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

# A page whose App ignores every report, with `$1` run at load. Without a title: the window keeps the
# program's own.
test_page() {
  printf '<!doctype html><meta charset="utf-8"><script>\n%s\n%s\n</script>' \
    'window.App = {addFiles() {}, progress() {}, fileDone() {}, fileError() {}, allDone() {}};' "$1"
}

# A short sine made by ffmpeg: `$1` seconds into `$2`.
make_audio() {
  mkdir -p "$(dirname "$2")"
  ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$1" "$2"
}

# Starts the program at `$1` with HOME in the scratch folder, the rest of the arguments its own; its pid
# in $app.
start_app() {
  "$@" >"$tmp/out" 2>"$tmp/err" &
  app=$!
}

# The stand-ins for the desktop's notification service and file manager on the session bus (`$@`:
# notifications, failing-notifications, file-manager); every call they get goes to $tmp/calls.
start_services() {
  [ -n "$services_pid" ] && { kill "$services_pid"; wait "$services_pid" 2>/dev/null; }
  exec 5< <(exec "$fakes/desktop_services" "$tmp/calls" "$@")
  services_pid=$!
  local ready=
  read -r -t 60 -u 5 ready
  [ "$ready" = ready ] || { echo "FAIL the desktop's stand-ins did not start"; exit 1; }
}

# The calls recorded so far, one line each: "Notify <summary>|<body>|<app name>|<desktop-entry hint>" or
# "ShowItems <the paths of the URIs, joined by |> <startup id>".
calls() {
  python3 - "$tmp/calls" <<'PY'
import json, os, sys
if os.path.exists(sys.argv[1]):
    for line in open(sys.argv[1], encoding="utf-8"):
        c = json.loads(line)
        if c["call"] == "Notify":
            print("Notify %s|%s|%s|%s" % (c["summary"], c["body"], c["app_name"], c["hints"].get("desktop-entry")))
        else:
            assert all(u.startswith("file:///") for u in c["uris"]), c["uris"]
            print("ShowItems %s %s" % ("|".join(c["paths"]), c["startup_id"] or "-"))
PY
}

# What WebKit keeps after the window closed: instance folders, its proxies' folder.
webkit_leftovers() {
  find "$HOME" \( -name '.flatpak' -o -name 'webkitgtk' -o -name 'webkit-*' -o -name 'bwrapinfo.json' \) -print
}

# Folders for the desktop's application database: only what the test puts there, none of the machine's.
isolate_applications() {
  export XDG_DATA_HOME="$tmp/xdg/data" XDG_CONFIG_HOME="$tmp/xdg/config" XDG_DATA_DIRS="$tmp/xdg/none" \
    XDG_CONFIG_DIRS="$tmp/xdg/none"
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_DATA_DIRS"
}

# A default application for folders, which writes what it is asked to open into $FAKE_OPENED.
install_folder_opener() {
  export FAKE_OPENED="$tmp/opened"
  printf '[Desktop Entry]\nType=Application\nName=Folders\nExec=%s %%U\nMimeType=inode/directory;\n' \
    "$fakes/folder_opener" >"$XDG_DATA_HOME/applications/velmora-test-folders.desktop"
  printf '[Default Applications]\ninode/directory=velmora-test-folders.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
}

# A default application for text files, which writes what it is asked to open into $FAKE_OPENED.
install_text_opener() {
  export FAKE_OPENED="$tmp/opened"
  printf '[Desktop Entry]\nType=Application\nName=Text\nExec=%s %%U\nMimeType=text/plain;\n' \
    "$fakes/folder_opener" >"$XDG_DATA_HOME/applications/velmora-test-text.desktop"
  printf 'text/plain=velmora-test-text.desktop\n' >>"$XDG_CONFIG_HOME/mimeapps.list"
}

# The number of the program's windows on screen.
window_count() {
  xdotool search --onlyvisible --name '^VELMORA Audio Converter$' 2>/dev/null | wc -l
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

remember)
  # The window keeps the size the user left it at, in the settings file, and opens at it next time.
  fake_app=$2 close_window=$3 page=$4
  start_x
  settings="$HOME/.config/velmora-audio-converter/settings.json"
  geometry() { xwininfo -id "$1" | sed -n 's/^ *\(Width\|Height\): \([0-9]*\)$/\1 \2/p' | tr '\n' ' '; }
  run_fake() {
    rm -rf "$tmp/markers" && mkdir -p "$tmp/markers"
    "$fake_app" "$page" "$tmp/markers" >"$tmp/out" 2>"$tmp/err" &
    app=$!
    wait_for test -e "$tmp/markers/started" || { echo "FAIL the page never called start"; cat "$tmp/err"; exit 1; }
    id=$(app_window) || { echo "FAIL no window"; exit 1; }
  }
  run_fake
  check "first size" "Width 680 Height 820 " "$(geometry "$id")"
  xdotool windowsize "$id" 800 700
  wait_for eval '[ "$(geometry "$id")" = "Width 800 Height 700 " ]' || { echo "FAIL not resized"; fail=1; }
  close_and_wait "$id" "$app"
  check "exit status" 0 "$status"
  check "kept" '{"windowWidth": 800, "windowHeight": 700}' "$(cat "$settings" 2>/dev/null)"
  run_fake
  check "reopened at the kept size" "Width 800 Height 700 " "$(geometry "$id")"
  close_and_wait "$id" "$app"
  check "kept again" '{"windowWidth": 800, "windowHeight": 700}' "$(cat "$settings" 2>/dev/null)"
  # A damaged file is no reason not to start: the default size, and the file is replaced on a resize.
  printf '{"windowWidth": 8' >"$settings"
  run_fake
  check "size with a damaged file" "Width 680 Height 820 " "$(geometry "$id")"
  close_and_wait "$id" "$app"
  check "exit status with a damaged file" 0 "$status"
  ;;

install)
  program=$2 close_window=$3 build=$4 src=$5 version=$6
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
  check "velmora-cli installed" "velmora-cli $version" "$("$tmp/prefix/bin/velmora-cli" --version)"
  # The desktop's view of the program, all under its application id.
  id=com.velmora.AudioConverter
  desktop="$tmp/prefix/share/applications/$id.desktop"
  check "desktop entry runs the program with files" "Exec=velmora-audio-converter %F" "$(grep '^Exec=' "$desktop" 2>/dev/null)"
  check "desktop entry's icon" "Icon=$id" "$(grep '^Icon=' "$desktop" 2>/dev/null)"
  check "desktop entry's window class" "StartupWMClass=$id" "$(grep '^StartupWMClass=' "$desktop" 2>/dev/null)"
  desktop-file-validate "$desktop" || { echo "FAIL desktop-file-validate"; fail=1; }
  metainfo="$tmp/prefix/share/metainfo/$id.metainfo.xml"
  appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 || { echo "FAIL appstreamcli validate"; cat "$tmp/appstream.log"; fail=1; }
  check "metainfo's id" "<id>$id</id>" "$(grep -o '<id>.*</id>' "$metainfo" 2>/dev/null)"
  check "metainfo launches the entry" "$id.desktop" "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo" 2>/dev/null)"
  test -s "$tmp/prefix/share/icons/hicolor/scalable/apps/$id.svg" || { echo "FAIL no icon"; fail=1; }
  # "Open With" offers the program for every audio extension it takes: each one's types, as the
  # system's MIME database knows them (audio/ ones; .wave and .caf have no glob there), are in the entry.
  types=";$(sed -n 's/^MimeType=//p' "$desktop")"
  for ext in $(grep -o '"[a-z0-9]*"' "$src/app/naming/audio_ext.h" | tr -d '"'); do
    case $ext in
      wave) known=audio/x-wav ;;
      caf) known=audio/x-caf ;;
      *) known=$(sed -n "s/^[0-9]*:\(audio\/[^:]*\):\*\.$ext\$/\1/p" /usr/share/mime/globs2) ;;
    esac
    [ -n "$known" ] || { echo "FAIL no MIME type known for .$ext"; fail=1; }
    for type in $known; do
      case $types in *";$type;"*) ;; *) echo "FAIL .$ext: $type missing from MimeType"; fail=1 ;; esac
    done
  done
  for page in man1/velmora-audio-converter.1.gz man1/velmora-cli.1.gz; do
    test -s "$tmp/prefix/share/man/$page" || { echo "FAIL no man page $page"; fail=1; }
  done
  test -s "$tmp/prefix/share/bash-completion/completions/velmora-cli" || { echo "FAIL no bash completion"; fail=1; }
  grep -q '^License: Expat' "$tmp/prefix/share/doc/velmora-audio-converter/copyright" 2>/dev/null || { echo "FAIL no licence"; fail=1; }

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
  # The page converts a file of its own as soon as its script runs: the drag starts only once the page
  # is there to take the drop (a window is shown before its page has loaded, long before on a busy machine).
  make_audio 0.2 "$tmp/ready/Ready - Page.wav"
  make_prefix "$program" "$(test_page "let dropped = null, idle = false;
const go = () => { if (idle && dropped) { idle = false; velmora.start(dropped, 'folder'); dropped = null; } };
App.allDone = () => { idle = true; go(); };
App.addFiles = (list) => { dropped = list.map((f, i) => ({id: i, path: f.path})); go(); };
velmora.start([{id: 100, path: \"$tmp/ready/Ready - Page.wav\"}], 'folder');")"
  start_app "$tmp/prefix/bin/velmora-audio-converter"
  id=$(app_window) || { echo "FAIL no window"; cat "$tmp/err"; exit 1; }
  wait_for test -s "$tmp/ready/MP3/Ready—Page.mp3" || { echo "FAIL the page did not load"; cat "$tmp/err"; exit 1; }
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
  # process ends at once with status 0, its engine with it, and the part file is gone. Killed outright
  # (SIGKILL), it can remove nothing, but its engine dies with it.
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
  if [ "$how" = SIGKILL ]; then
    check "exit status" 137 "$status"
    # Killed by the kernel as the program went, the engine stopped writing then: its part file holds far
    # less than the 48 MB of the whole result (an engine left running would write all of it).
    wait_for eval '! pgrep -f -- "$tmp/music" >/dev/null'
    size=$(stat -c %s "$tmp/music/MP3/Band—Long.mp3.part" 2>/dev/null || echo 0)
    [ "$size" -lt 24000000 ] || { echo "FAIL the engine went on writing: $size bytes"; fail=1; }
  else
    check "exit status" 0 "$status"
    check "part files left" "" "$(ls -A "$tmp/music/MP3" 2>/dev/null)"
  fi
  left=$(pgrep -f -- "$tmp/music" || true)
  check "engines left" "" "$left"
  [ -z "$left" ] || kill $left
  ;;

close-watching)
  # Closed with the watch on: the watch stops after the page has gone, and its last calls into the page are
  # no failure: nothing is logged.
  program=$2 close_window=$3
  start_x
  mkdir -p "$tmp/bounces" "$HOME/.config/velmora-audio-converter"
  printf '{"watchFolder": "%s"}' "$tmp/bounces" >"$HOME/.config/velmora-audio-converter/settings.json"
  make_prefix "$program" '<!doctype html><meta charset="utf-8"><script>
window.App = new Proxy({}, { get: () => () => {} });
velmora.watch_start({ mode: "folder" }).then(() => { document.title = "watching"; });
</script>'
  start_app "$tmp/prefix/bin/velmora-audio-converter"
  find_watching() { id=$(xdotool search --onlyvisible --name '^watching$' 2>/dev/null | head -1); [ -n "$id" ]; }
  wait_for find_watching || { echo "FAIL the watch did not begin"; cat "$tmp/err"; exit 1; }
  close_and_wait "$id" "$app"
  check "exit status" 0 "$status"
  check "the log" "" "$(cat "$HOME/.velmora_audio_converter.log" 2>/dev/null)"
  ;;

services)
  # The window's desktop services against stand-ins on a private session bus.
  tool=$2
  export HOME="$tmp/home"
  mkdir -p "$HOME"
  isolate_applications
  log="$HOME/.velmora_audio_converter.log"

  # Notifications: one Notify with our name, the title and the body; nothing logged.
  start_services notifications
  check "notify" "" "$("$tool" notify Done '1 converted to MP3 320, 1 renamed' 2>&1)"
  check "the notification" "Notify Done|1 converted to MP3 320, 1 renamed|VELMORA Audio Converter|com.velmora.AudioConverter" "$(calls)"
  # No notification service on the bus: nothing shown, nothing said, nothing logged.
  start_services file-manager
  : >"$tmp/calls"
  check "notify without a service" "" "$("$tool" notify Done 'Nothing to do' 2>&1)"
  check "no notification" "" "$(calls)"
  check "nothing logged" "" "$(cat "$log" 2>/dev/null)"
  # A service that fails: logged as the failure it is.
  start_services failing-notifications
  "$tool" notify Done 'Nothing to do' 2>/dev/null
  grep -q ' ERROR notification failed$' "$log" || { echo "FAIL a failing notification service is not logged"; cat "$log"; fail=1; }
  rm -f "$log"

  # Reveal: the file manager shows the files themselves, all of a batch's results in one call (their URIs:
  # spaces and other letters escaped).
  mkdir -p "$tmp/music/MP3" "$tmp/music/Live/MP3"
  result="$tmp/music/MP3/Band—Song (mix2) #1.mp3"
  second="$tmp/music/MP3/Band—Other.mp3"
  third="$tmp/music/Live/MP3/Band—Song (live).mp3"
  : >"$result"
  : >"$second"
  : >"$third"
  start_services file-manager
  : >"$tmp/calls"
  check "reveal through the file manager" true "$("$tool" reveal "$result")"
  check "ShowItems" "ShowItems $result -" "$(calls)"
  : >"$tmp/calls"
  check "reveal of several" true "$("$tool" reveal "$result" "$second" "$third")"
  check "ShowItems of several" "ShowItems $result|$second|$third -" "$(calls)"
  # No file manager that offers it: their folders, each once, opened by the default application for folders.
  start_services notifications
  : >"$tmp/calls"
  install_folder_opener
  check "reveal through the folder" true "$("$tool" reveal "$result" "$second" "$third")"
  wait_for eval '[ "$(wc -l <"$FAKE_OPENED" 2>/dev/null)" -ge 2 ]' || { echo "FAIL the folders were not opened"; fail=1; }
  check "each folder opened once" "$tmp/music/Live/MP3
$tmp/music/MP3" "$(sed "s,^file://,," "$FAKE_OPENED" 2>/dev/null | sort)"
  check "no ShowItems" "" "$(calls)"
  # Neither: false, and the page says so.
  rm -f "$XDG_CONFIG_HOME/mimeapps.list" "$XDG_DATA_HOME/applications/velmora-test-folders.desktop" "$FAKE_OPENED"
  check "reveal with nothing to show it" false "$("$tool" reveal "$result" 2>/dev/null)"
  check "nothing logged by reveal" "" "$(cat "$log" 2>/dev/null)"

  # Showing a file (the log): opened by the default application for its type; where there is none, its
  # folder by the one for folders; neither: false. The file manager is not asked.
  shown="$tmp/logs/velmora audio #1.log"
  mkdir -p "$tmp/logs"
  printf '2026-01-01 00:00:00,000 ERROR failed: /music/a.wav\n' >"$shown"
  start_services file-manager
  : >"$tmp/calls"
  install_folder_opener
  install_text_opener
  check "show with a text application" true "$("$tool" show "$shown")"
  wait_for test -s "$FAKE_OPENED" || { echo "FAIL the file was not opened"; fail=1; }
  check "the file opened" "$shown" "$(sed "s,^file://,,; s,%20, ,g; s,%23,#,g" "$FAKE_OPENED" 2>/dev/null)"
  rm -f "$FAKE_OPENED" "$XDG_DATA_HOME/applications/velmora-test-text.desktop"
  sed -i '/^text\/plain=/d' "$XDG_CONFIG_HOME/mimeapps.list"
  check "show without one" true "$("$tool" show "$shown")"
  wait_for test -s "$FAKE_OPENED" || { echo "FAIL the folder was not opened"; fail=1; }
  check "its folder opened" "$tmp/logs" "$(sed "s,^file://,," "$FAKE_OPENED" 2>/dev/null)"
  rm -f "$XDG_CONFIG_HOME/mimeapps.list" "$XDG_DATA_HOME/applications/velmora-test-folders.desktop" "$FAKE_OPENED"
  check "show with nothing to show it" false "$("$tool" show "$shown" 2>/dev/null)"
  check "no ShowItems for the log" "" "$(calls)"
  check "nothing logged by show" "" "$(cat "$log" 2>/dev/null)"
  ;;

one-instance)
  # On a private session bus, with stand-ins for the notification service and the file manager: the
  # files of the first start reach its page; later starts hand theirs to that window and end; each
  # batch ends with one notification, and the page's reveal shows all of its results.
  program=$2 close_window=$3
  start_x
  start_services notifications file-manager
  make_audio 1 "$tmp/music/Band - Song mix2.wav"
  make_audio 1 "$tmp/music/x - y.mp3"
  make_audio 1 "$tmp/music/Other - Tune.flac"
  make_prefix "$program" "$(test_page "
    App.addFiles = (list) => velmora.start(list.map((f, i) => ({id: i + 1, path: f.path})), 'folder');
    App.allDone = () => velmora.reveal();")"
  first="$tmp/music/MP3/Band—Song (mix2).mp3"
  start_app "$tmp/prefix/bin/velmora-audio-converter" "$tmp/music/Band - Song mix2.wav" "$tmp/music/x - y.mp3"
  id=$(app_window) || { echo "FAIL no window"; cat "$tmp/err"; exit 1; }
  wait_for test -s "$first" || { echo "FAIL the first start's files did not reach its page"; cat "$tmp/err"; fail=1; }
  wait_for eval '[ "$(calls | wc -l)" -ge 2 ]' || { echo "FAIL no notification or reveal after the first batch"; fail=1; }
  # The notification (from the batch) and the reveal (from the page, on allDone) are not ordered: sorted.
  check "first batch" "Notify Done|1 converted to MP3 320, 1 renamed|VELMORA Audio Converter|com.velmora.AudioConverter
ShowItems $first|$tmp/music/x—y.mp3 -" "$(calls | sort)"

  # A second start with a file (relative to its own folder): handed over, and it ends at once.
  (cd "$tmp/music" && timeout 60 "$tmp/prefix/bin/velmora-audio-converter" "Other - Tune.flac" >"$tmp/out2" 2>&1)
  check "second start's status" 0 "$?"
  second="$tmp/music/MP3/Other—Tune.mp3"
  wait_for test -s "$second" || { echo "FAIL the second start's file did not reach the first window"; cat "$tmp/out2"; fail=1; }
  # Without files: it only raises the window.
  timeout 60 "$tmp/prefix/bin/velmora-audio-converter" >>"$tmp/out2" 2>&1
  check "third start's status" 0 "$?"
  check "one window" 1 "$(window_count)"
  check "later starts say nothing" "" "$(grep -v 'a11y' "$tmp/out2")"
  wait_for eval '[ "$(calls | wc -l)" -ge 4 ]'
  check "second batch" "Notify Done|1 converted to MP3 320|VELMORA Audio Converter|com.velmora.AudioConverter
ShowItems $second -" "$(calls | tail -n +3 | sort)"

  close_and_wait "$id" "$app"
  check "exit status" 0 "$status"
  check "WebKit's leftovers" "" "$(webkit_leftovers)"
  check "nothing logged" "" "$(cat "$HOME/.velmora_audio_converter.log")"
  ;;

no-bus)
  # No session bus at all: the window still takes its command line's files, the batch still ends
  # (notification and reveal quietly do nothing), nothing is logged, nothing of WebKit's stays.
  program=$2 close_window=$3 tool=$4
  start_x
  make_audio 1 "$tmp/music/Band - Song mix2.wav"
  make_prefix "$program" "$(test_page "
    App.addFiles = (list) => velmora.start(list.map((f, i) => ({id: i + 1, path: f.path})), 'folder');
    App.allDone = () => velmora.reveal();")"
  start_app "$tmp/prefix/bin/velmora-audio-converter" "$tmp/music/Band - Song mix2.wav"
  id=$(app_window) || { echo "FAIL no window"; cat "$tmp/err"; exit 1; }
  wait_for test -s "$tmp/music/MP3/Band—Song (mix2).mp3" || { echo "FAIL not converted"; cat "$tmp/err"; fail=1; }
  close_and_wait "$id" "$app"
  check "exit status" 0 "$status"
  check "nothing logged" "" "$(cat "$HOME/.velmora_audio_converter.log")"
  check "WebKit's leftovers" "" "$(webkit_leftovers)"
  # Besides the log, only the engine discovery's record and the batch's undo journal (both kept across runs
  # on purpose) may be left.
  check "home holds the log, the engine record and the undo journal only" \
    "$(printf '%s\n' .cache .cache/velmora-audio-converter .cache/velmora-audio-converter/engine.json \
      .local .local/state .local/state/velmora-audio-converter .local/state/velmora-audio-converter/undo \
      .local/state/velmora-audio-converter/undo/ID.jsonl .velmora_audio_converter.log)" \
    "$(cd "$HOME" && find . -mindepth 1 | sed 's|^\./||; s|undo/[0-9-]*\.jsonl$|undo/ID.jsonl|' | sort)"
  isolate_applications
  check "notify" "" "$("$tool" notify Done 'Nothing to do' 2>&1)"
  check "reveal" false "$("$tool" reveal "$tmp/music/MP3/Band—Song (mix2).mp3" 2>&1)"
  check "nothing logged by the services" "" "$(cat "$HOME/.velmora_audio_converter.log")"
  ;;

*)
  echo "unknown case $1"
  exit 2
  ;;
esac
exit $fail
