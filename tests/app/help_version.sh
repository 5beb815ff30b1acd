#!/usr/bin/env bash
# `zorv-helper --help` and `--version` as a terminal user types them, on a machine without a
# display: each answers on standard output and ends with status 0, and nothing else happens (no
# window system, no instance lock or socket, no data folder). An answer that cannot be written
# ends with status 1 and says so. Other options stay refused.
#   help_version.sh APP VERSION
set -uo pipefail
app=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

mkdir -m 0700 "$work/runtime" "$work/home"
# No display to reach: had the program started its window, Qt would end it with an error.
run() {  # run ARGS...: sets status, out, err
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" \
    timeout 30 "$app" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
untouched() {  # nothing was made in the user's folders
  local made
  made=$(find "$work/runtime" "$work/home" -mindepth 1; find "$work" -maxdepth 1 -name data)
  [[ -z $made ]] || fail "$*: left behind: $made"
}

for arguments in "--help" "--help /some/folder" "--bogus --help --version"; do
  # shellcheck disable=SC2086 # the words are the arguments
  run $arguments
  [[ $status -eq 0 ]] || fail "$arguments: status $status: $err"
  [[ $out == "Usage: zorv-helper [--] [FOLDER|PHOTO]..."* ]] || fail "$arguments: no usage: $out"
  grep -qE '^  --version +' <<<"$out" || fail "$arguments: the help does not list --version: $out"
  [[ -z $err ]] || fail "$arguments: standard error: $err"
  untouched "$arguments"
done

for arguments in "--version" "--version -- --help"; do
  # shellcheck disable=SC2086
  run $arguments
  [[ $status -eq 0 ]] || fail "$arguments: status $status: $err"
  printf 'ZORV Helper %s\n' "$version" | cmp -s - "$work/out" ||
    fail "$arguments: printed '$out', not the line 'ZORV Helper $version'"
  [[ -z $err ]] || fail "$arguments: standard error: $err"
  untouched "$arguments"
done

# A full disk behind standard output: the answer is not taken for given.
for option in --help --version; do
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" \
    timeout 30 "$app" "$option" >/dev/full 2>"$work/err"
  status=$?
  [[ $status -eq 1 ]] || fail "$option into a full disk: status $status"
  grep -qx "ZORV Helper could not write its ${option#--}: No space left on device (os error 28)" \
    "$work/err" || fail "$option into a full disk said: $(cat "$work/err")"
done

# Anything else that looks like an option is still refused, and the program goes on to start
# its window (which here fails for want of a display).
run -h
[[ -z $out ]] || fail "-h printed: $out"
grep -qxF 'ZORV Helper has no option -h. To open a file whose name begins with "-", write -- before it.' \
  <<<"$err" || fail "-h was not refused: $err"
grep -q '^ZORV Helper needs a desktop session: ' <<<"$err" || fail "-h did not go on to the window: $err"
[[ $status -eq 1 ]] || fail "-h without a display ended with status $status, not 1"

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed"; exit 1; }
echo "--help and --version answered without a display and touched nothing; -h refused"
