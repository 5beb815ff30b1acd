#!/usr/bin/env bash
# The Debian package: built by CPack from the build folder, it holds the program, its desktop
# entry and icon, depends on packages that exist, and the program it installs opens its window.
#   package_check.sh BUILD_DIR      (run on an X server: with_display.sh)
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'kill $app 2>/dev/null; rm -rf "$work"' EXIT
app=

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/zorvr-desktop-helper_0.1.1_*.deb)
dpkg-deb -f "$deb" Package Version Section

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/zorv-helper ./usr/share/applications/com.zorvr.helper.desktop \
            ./usr/share/icons/hicolor/scalable/apps/com.zorvr.helper.svg \
            ./usr/share/icons/hicolor/1024x1024/apps/com.zorvr.helper.png; do
  grep -q " $file\$" <<<"$contents" || { echo "missing from the package: $file"; exit 1; }
done

# Every dependency names a real package; the ones the program cannot start without are there.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6webenginewidgets6 libqt6webenginecore6-bin libqt6webchannel6 libjpeg62-turbo \
              libexif12 libqrencode4 libicu72; do
  grep -q "\b$needed\b" <<<"$depends" || { echo "the package does not depend on $needed"; exit 1; }
done
tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/' | while read -r package; do
  apt-cache show "$package" >/dev/null 2>&1 || dpkg-query -W "$package" >/dev/null 2>&1 ||
    { echo "no such package: $package"; exit 1; }
done

# The unpacked program starts and shows its window.
dpkg-deb -x "$deb" "$work/root"
XDG_DATA_HOME="$work/data" "$work/root/usr/bin/zorv-helper" &
app=$!
xdotool search --sync --onlyvisible --name '^ZORV$' >/dev/null &
search=$!
for _ in $(seq 300); do kill -0 $search 2>/dev/null || break; sleep 0.1; done
if kill -0 $search 2>/dev/null; then kill $search; echo "the packaged program showed no window"; exit 1; fi
kill -0 $app || { echo "the packaged program ended"; exit 1; }
echo "the packaged program opened its window"
