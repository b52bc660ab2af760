#!/usr/bin/env bash
# The Debian package, from the build tree as it is: built by CPack twice (with SOURCE_DATE_EPOCH: the same
# bytes), lintian --pedantic without warnings and without hardening tags, the right dependencies, installed
# into a scratch root with dpkg (the expected files, working programs with the version, the icon at every
# size, the desktop entry and the AppStream metainfo valid and naming the same media types, each known to
# the shared MIME database, the version in the man pages and the metainfo), and purged again without a
# trace. Then the bash completion of velmora-cli, as installed.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION HAS_PROBE_HELPER(0|1)
set -u
build=$1 src=$2 version=$3 has_probe=$4
. "$src/tests/support/cli_support.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -f "$src/ui/dist/index.html" ] || { echo "SKIP the page is not built (ui/build)"; exit 0; }

# dpkg wants root for a root of its own; fakeroot stands in for it.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)

# The time stamps inside the package are those of the newest changelog entry, as Debian's own builds do.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$src/packaging/changelog" -S Timestamp)
for out in out again; do
  (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/$out" >"$tmp/cpack.log" 2>&1) ||
    { echo "FAIL cpack"; cat "$tmp/cpack.log"; exit 1; }
done
deb=$(ls "$tmp"/out/*.deb)
check "package file" "velmora-audio-converter_${version}_$(dpkg --print-architecture).deb" "$(basename "$deb")"
cmp -s "$deb" "$tmp/again/$(basename "$deb")" || { echo "FAIL the package built twice differs"; fail=1; }

# Nothing above an info, and no hardening tag among the infos. The infos that stay:
# binary-has-unneeded-section (.comment, the compiler's name) and
# package-contains-documentation-outside-usr-share-doc (ui/index.html is the window's page, not a
# document). No overrides.
lintian --pedantic --display-info --fail-on error,warning,pedantic "$deb" >"$tmp/lintian.log" 2>&1 ||
  { echo "FAIL lintian reports more than infos"; cat "$tmp/lintian.log"; fail=1; }
check "lintian's hardening tags" "" "$(grep -o 'hardening-[a-z-]* .*' "$tmp/lintian.log")"

# Dependencies: computed from the binaries (shlibdeps), plus the engine.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in ffmpeg libgtk-3-0 libwebkit2gtk-4.1-0 libicu72 libc6; do
  case ", $depends," in *", $dep"[\ ,]*) ;; *) echo "FAIL Depends lacks $dep: $depends"; fail=1 ;; esac
done

# What the window's player decodes with: recommended, not required.
recommends=$(dpkg-deb -f "$deb" Recommends)
for rec in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-plugins-bad \
  gstreamer1.0-plugins-ugly; do
  case ", $recommends," in *", $rec,"*) ;; *) echo "FAIL Recommends lacks $rec: $recommends"; fail=1 ;; esac
done

# Installed into a scratch root of dpkg's own.
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
dpkg_root() { "${as_root[@]}" dpkg --root="$root" --log=/dev/null --force-depends --force-not-root "$@"; }
dpkg_root -i "$deb" >"$tmp/dpkg.log" 2>&1 || { echo "FAIL dpkg -i"; cat "$tmp/dpkg.log"; exit 1; }
id=com.velmora.AudioConverter
expected="/usr/bin/velmora-audio-converter
/usr/bin/velmora-cli
/usr/share/applications/$id.desktop
/usr/share/bash-completion/completions/velmora-cli
/usr/share/doc/velmora-audio-converter/changelog.gz
/usr/share/doc/velmora-audio-converter/copyright
/usr/share/icons/hicolor/16x16/apps/$id.png
/usr/share/icons/hicolor/32x32/apps/$id.png
/usr/share/icons/hicolor/48x48/apps/$id.png
/usr/share/icons/hicolor/scalable/apps/$id.svg
/usr/share/icons/hicolor/symbolic/apps/$id-symbolic.svg
/usr/share/man/man1/velmora-audio-converter.1.gz
/usr/share/man/man1/velmora-cli.1.gz
/usr/share/metainfo/$id.metainfo.xml
/usr/share/mime/packages/velmora-audio-converter.xml
/usr/share/velmora-audio-converter/ui/index.html"
# The probe helper, once the build makes one.
[ "$has_probe" = 1 ] && expected=$(printf '%s\n%s' "/usr/libexec/velmora-audio-converter/velmora-probe" "$expected" | sort)
check "installed files" "$expected" "$(cd "$root" && find . -type f ! -path './var/*' | sed 's/^\.//' | sort)"
check "the installed page" "" "$(cmp "$src/ui/dist/index.html" "$root/usr/share/velmora-audio-converter/ui/index.html" 2>&1)"
check "velmora-cli runs" "velmora-cli $version" "$("$root/usr/bin/velmora-cli" --version)"
check "the program runs" "velmora-audio-converter $version" "$("$root/usr/bin/velmora-audio-converter" --version)"
# The program finds its installed page: without a display it gets as far as the display.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" "$root/usr/bin/velmora-audio-converter" 2>&1 >/dev/null)
check "the installed program finds its page" "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set" "$err"
for size in 16 32 48; do
  check "icon ${size}x$size" "PNG image data $size x $size" \
    "$(file -b "$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png" | cut -d, -f1,2 | tr -d ,)"
done
desktop="$root/usr/share/applications/$id.desktop"
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
check "desktop-file-validate" "" "$(desktop-file-validate "$desktop" 2>&1)"
# Pedantic too; the one hint left is about the id's capitals, which the desktop entry, the icons and the
# session's one instance share (com.velmora.AudioConverter), and which stays.
appstreamcli validate --pedantic --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 ||
  { echo "FAIL appstreamcli validate"; cat "$tmp/appstream.log"; fail=1; }
check "appstreamcli validate --pedantic" "P: $id:3: cid-contains-uppercase-letter $id" \
  "$(grep -E '^[EWIP]: ' "$tmp/appstream.log")"
# The same media types in both, each one the shared MIME database knows (with the package's own
# definitions: .caf).
desktop_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
check "media types of the metainfo" "$desktop_types" \
  "$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo" | sort)"
mkdir -p "$tmp/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$root/usr/share/mime/packages/"*.xml "$tmp/mime/packages/"
update-mime-database "$tmp/mime" >/dev/null 2>&1 || { echo "FAIL update-mime-database"; fail=1; }
for type in $desktop_types; do
  grep -qxF "$type" "$tmp/mime/types" || grep -q "^$type " "$tmp/mime/aliases" ||
    { echo "FAIL the shared MIME database does not know $type"; fail=1; }
done
for page in velmora-audio-converter velmora-cli; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  check "man page $page" "" "$warnings"
  check "man page $page's version" "VELMORA Audio Converter $version" \
    "$(zcat "$root/usr/share/man/man1/$page.1.gz" | sed -n '1s/^[^"]*"\([^"]*\)".*/\1/p')"
done
check "metainfo's release" "$version" \
  "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$root/usr/share/metainfo/$id.metainfo.xml")"

# Purged: nothing of the package's is left.
dpkg_root --purge velmora-audio-converter >"$tmp/dpkg.log" 2>&1 || { echo "FAIL dpkg --purge"; cat "$tmp/dpkg.log"; fail=1; }
check "left after purge" "" "$(cd "$root" && find . ! -path . ! -path './var' ! -path './var/*')"

# The bash completion, as installed: what TAB offers after each command line.
dpkg-deb -x "$deb" "$tmp/x"
complete_line() {
  bash --norc -c '
    . /usr/share/bash-completion/bash_completion
    . "$1"
    shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _velmora_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$tmp/x/usr/share/bash-completion/completions/velmora-cli" "$@"
}
check "complete the command" "batch " "$(complete_line velmora-cli ba)"
check "complete the options" "--help --version " "$(complete_line velmora-cli --)"
check "complete the mode" "folder next " "$(complete_line velmora-cli batch --mode '')"
check "complete batch's options" "--accept-suggestions --artist --help --into --items --jobs --jsonl --keep-dates --keep-tags --mode --peak-safe --retag --revision-in-title " \
  "$(complete_line velmora-cli batch x.wav --)"
mkdir -p "$tmp/state/velmora-audio-converter/undo"
touch "$tmp/state/velmora-audio-converter/undo/20250307-141502-123.jsonl"
check "complete undo's options" "--drop --help --list " "$(complete_line velmora-cli undo --)"
check "complete the batch to drop" "20250307-141502-123 " \
  "$(XDG_STATE_HOME="$tmp/state" complete_line velmora-cli undo --drop 2025)"
check "complete watch's options" \
  "--artist --existing --help --into --jobs --keep-tags --mode --retag --revision-in-title --settle --subfolders " \
  "$(complete_line velmora-cli watch --)"
check "complete watch's mode" "folder next " "$(complete_line velmora-cli watch --mode '')"
check "complete a kept batch's id" "20250307-141502-123 " \
  "$(XDG_STATE_HOME="$tmp/state" complete_line velmora-cli undo 2025)"
check "nothing to complete after --artist" " " "$(complete_line velmora-cli batch --artist '')"
check "complete loudness's options" "--envelope --help " "$(complete_line velmora-cli loudness x.wav --)"
check "nothing to complete after --envelope" " " "$(complete_line velmora-cli loudness --envelope '')"
check "nothing to complete after watch --artist" " " "$(complete_line velmora-cli watch --artist '')"
check "complete the files at once" "$(printf "%s\n" 0 $(seq 1 "$(nproc)") | sort | tr "\n" " ")" \
  "$(complete_line velmora-cli batch --jobs '')"
check "complete an option" "--mode " "$(complete_line velmora-cli batch --m)"
check "complete names' options" "--jsonl " "$(complete_line velmora-cli names --j)"
check "complete names' options" "--help --jsonl --keep-dates --suggest " "$(complete_line velmora-cli names --)"
exit $fail
