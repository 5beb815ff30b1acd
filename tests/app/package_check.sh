#!/usr/bin/env bash
# The Debian package: built by CPack from the build folder under umask 000, it holds the program,
# its desktop entry, icon, software centre entry, manual page, copyright and changelog with fixed
# permissions; lintian finds no error or warning in it and appstreamcli none in its software
# centre entry; the package, its changelog, the entry, the manual page and the program name the
# same version; its program is hardened, answers --help and --version without a display, depends
# on packages that exist, and opens its window.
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
            ./usr/share/icons/hicolor/1024x1024/apps/com.zorvr.helper.png \
            ./usr/share/metainfo/com.zorvr.helper.metainfo.xml \
            ./usr/share/man/man1/zorv-helper.1.gz \
            ./usr/share/doc/zorvr-desktop-helper/copyright \
            ./usr/share/doc/zorvr-desktop-helper/changelog.gz; do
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
# dpkg knows the installed ones at once; apt is asked only about the others (seconds a call).
mapfile -t packages < <(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/')
known=$(dpkg-query -W -f='${Package}\n' "${packages[@]}" 2>/dev/null || true)
for package in "${packages[@]}"; do
  grep -qxF "$package" <<<"$known" || apt-cache show "$package" >/dev/null 2>&1 ||
    { echo "no such package: $package"; exit 1; }
done

# Debian's own checker: no error and no warning (its notes at level "info" are printed only).
lintian_tags=$(lintian --fail-on none --tag-display-limit 0 --display-info "$deb" \
               2> >(grep -v 'root privileges' >&2)) || fail "lintian could not check the package"
[[ -z $lintian_tags ]] || echo "lintian:"$'\n'"$lintian_tags"
faults=$(grep -E '^[EW]: ' <<<"$lintian_tags" || true)
[[ -z $faults ]] || fail "lintian found faults in the package:"$'\n'"$faults"

dpkg-deb -x "$deb" "$work/root"

# The software centre entry with the desktop entry it names, as installed. The one note allowed:
# this appstreamcli (0.16) does not know <developer> of AppStream 1.0, which the entry carries
# beside <developer_name>.
appstream_status=0
appstream=$(appstreamcli validate-tree --no-net --pedantic "$work/root" 2>&1) || appstream_status=$?
echo "appstreamcli:"$'\n'"$appstream"
faults=$(grep -E '^ *[EWI]: ' <<<"$appstream" |
         grep -vE '^ *I: com\.zorvr\.helper:[0-9]+: unknown-tag developer$' || true)
[[ -z $faults ]] || fail "appstreamcli found faults in the software centre entry:"$'\n'"$faults"
[[ -n $faults || $appstream_status -eq 0 ]] || fail "appstreamcli ended with status $appstream_status"
metainfo=$work/root/usr/share/metainfo/com.zorvr.helper.metainfo.xml
grep -qF '<launchable type="desktop-id">com.zorvr.helper.desktop</launchable>' "$metainfo" ||
  fail "the software centre entry does not launch com.zorvr.helper.desktop"

# The manual page reads without a warning from man, and documents every option of --help.
program=$work/root/usr/bin/zorv-helper
manual=$work/root/usr/share/man/man1/zorv-helper.1.gz
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
[[ -z $man_warnings ]] || fail "man warns about the manual page: $man_warnings"
manual_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$manual" 2>/dev/null)
help=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" --help) || fail "the packaged program's --help failed"
options=$(grep -oE '^  --[a-z-]+' <<<"$help" | tr -d ' ')
[[ -n $options ]] || fail "--help lists no option: $help"
for option in $options; do
  sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$manual_text" | grep -qE "^ {7}$option( |$)" ||
    fail "the manual page's OPTIONS do not describe $option"
done
for section in SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS'; do
  grep -qx "$section" <<<"$manual_text" || fail "the manual page has no section $section"
done

# One version everywhere: the package's, the changelog's newest entry, the software centre's
# newest release (of the same day as that entry), the manual page's, and the program's own.
version=$(dpkg-deb -f "$deb" Version)
changelog=$(gzip -dc "$work/root/usr/share/doc/zorvr-desktop-helper/changelog.gz")
changelog_version=$(sed -nE '1s/^zorvr-desktop-helper \(([^)]+)\).*/\1/p' <<<"$changelog")
changelog_day=$(date -u -d "$(sed -nE '0,/^ -- /s/^ -- .*>  (.*)$/\1/p' <<<"$changelog")" +%F)
release=$(grep -m1 -oE '<release version="[^"]+" date="[^"]+"' "$metainfo")
manual_version=$(sed -nE 's/^\.TH .* "ZORV Helper ([^"]+)" .*/\1/p' <(gzip -dc "$manual"))
program_version=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" --version)
[[ $changelog_version == "$version" ]] || fail "the changelog's newest entry is $changelog_version, the package $version"
[[ $release == "<release version=\"$version\" date=\"$changelog_day\"" ]] ||
  fail "the software centre's newest release is '$release', not $version of $changelog_day"
[[ $manual_version == "$version" ]] || fail "the manual page is of version '$manual_version', the package $version"
[[ $program_version == "ZORV Helper $version" ]] || fail "the packaged program says '$program_version'"
echo "version $version everywhere, released $changelog_day"

# The packaged program is hardened as Debian builds its own: relocations resolved at start
# (BIND_NOW) and the whole GOT inside the segment made read-only after that (GNU_RELRO), stack
# protector calls, and glibc's checked variants of the string and I/O calls (_FORTIFY_SOURCE).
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
