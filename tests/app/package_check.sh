#!/usr/bin/env bash
# The Debian package: built by CPack from the build folder under umask 000, it holds the program,
# its desktop entry and icon with fixed permissions, its program is hardened, it depends on
# packages that exist, and the program it installs opens its window.
#   package_check.sh BUILD_DIR      (run on an X server: with_display.sh)
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'kill $app 2>/dev/null; rm -rf "$work"' EXIT
app=
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The most permissive umask a packager can have: the package must not inherit it.
(cd "$build" && umask 000 && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/zorvr-desktop-helper_0.1.1_*.deb)
dpkg-deb -f "$deb" Package Version Section

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/zorv-helper ./usr/share/applications/com.zorvr.helper.desktop \
            ./usr/share/icons/hicolor/scalable/apps/com.zorvr.helper.svg \
            ./usr/share/icons/hicolor/1024x1024/apps/com.zorvr.helper.png; do
  grep -q " $file\$" <<<"$contents" || { echo "missing from the package: $file"; exit 1; }
done

# Every directory drwxr-xr-x; no file (links aside) writable by group or others.
directories=$(awk '$1 ~ /^d/' <<<"$contents" | wc -l)
[[ $directories -gt 5 ]] || fail "only $directories directories listed: $contents"
wrong_dirs=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' <<<"$contents")
[[ -z $wrong_dirs ]] || fail "directories that are not drwxr-xr-x:"$'\n'"$wrong_dirs"
writable=$(awk '$1 !~ /^[dl]/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w")' <<<"$contents")
[[ -z $writable ]] || fail "files writable by group or others:"$'\n'"$writable"
echo "permissions checked on $directories directories and the files in them"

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

dpkg-deb -x "$deb" "$work/root"

# The packaged program is hardened as Debian builds its own: relocations resolved at start
# (BIND_NOW) and the whole GOT inside the segment made read-only after that (GNU_RELRO), stack
# protector calls, and glibc's checked variants of the string and I/O calls (_FORTIFY_SOURCE).
program=$work/root/usr/bin/zorv-helper
readelf -dW "$program" | grep -qw BIND_NOW || fail "no BIND_NOW in the program's dynamic section"
relro=$(readelf -lW "$program" | awk '$1 == "GNU_RELRO" {print $3, $6}')
if [[ -z $relro ]]; then
  fail "the program has no GNU_RELRO segment"
else
  read -r relro_start relro_size <<<"$relro"
  relro_end=$((relro_start + relro_size))
  got_sections=0
  while read -r name address size; do
    got_sections=$((got_sections + 1))
    if ((16#$address < relro_start || 16#$address + 16#$size > relro_end)); then
      fail "$name (0x$address + 0x$size) lies outside GNU_RELRO ($relro_start..$(printf '%#x' $relro_end))"
    fi
  done < <(readelf -SW "$program" | sed -E 's/^ *\[ *[0-9]+\] *//' |
           awk '$1 == ".got" || $1 == ".got.plt" {print $1, $3, $5}')
  [[ $got_sections -gt 0 ]] || fail "the program has no GOT section to check"
fi
imports=$(nm -D --undefined-only "$program")
grep -qE ' __stack_chk_fail(@|$)' <<<"$imports" || fail "the program does not import __stack_chk_fail"
fortified=$(awk '$2 ~ /^__[a-z0-9_]+_chk(@|$)/ {sub(/@.*/, "", $2); print $2}' <<<"$imports" |
            sort -u | tr '\n' ' ')
[[ -n $fortified ]] || fail "the program imports no fortified __*_chk function"
echo "fortified calls the program imports: ${fortified:-none}"

# The desktop entry passes desktop-file-validate and opens folders and JPEGs.
entry=$work/root/usr/share/applications/com.zorvr.helper.desktop
if ! validation=$(desktop-file-validate "$entry" 2>&1) || grep -qiE 'error|warning' <<<"$validation"; then
  fail "desktop-file-validate: $validation"
fi
[[ -z $validation ]] || echo "desktop-file-validate: $validation"
for line in 'Exec=zorv-helper %F' 'MimeType=inode/directory;image/jpeg;' \
             'Categories=Graphics;Photography;'; do
  grep -qxF "$line" "$entry" || fail "the desktop entry has no line '$line'"
done

# The unpacked program starts and shows its window.
XDG_DATA_HOME="$work/data" "$work/root/usr/bin/zorv-helper" &
app=$!
xdotool search --sync --onlyvisible --name '^ZORV$' >/dev/null &
search=$!
for _ in $(seq 300); do kill -0 $search 2>/dev/null || break; sleep 0.1; done
if kill -0 $search 2>/dev/null; then kill $search; echo "the packaged program showed no window"; exit 1; fi
kill -0 $app || { echo "the packaged program ended"; exit 1; }
echo "the packaged program opened its window"

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed"; exit 1; }
