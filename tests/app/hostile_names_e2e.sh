#!/usr/bin/env bash
# `zorv-helper *` in a folder whose file names someone else chose: names that read as the web
# engine's or Qt's options (a Chromium switch that runs a command; a platform plug-in that does
# not exist) must stay file names. The engine's own variable is unset, as on a user's machine,
# so the engine would take its switches from the command line if the program passed them on.
#   hostile_names_e2e.sh APP      (run on an X server: with_display.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$1
work=$(mktemp -d)
pids=()
trap 'kill -9 "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
unset QTWEBENGINE_CHROMIUM_FLAGS
export LC_ALL=C  # the shell lists the names in byte order: the options come first
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# start_in FOLDER NAMES...: starts the app with `*` in a folder of those names, waits for its
# window's page, and ends it again.
start_in() {
  local folder=$work/$1 devtools=$((10000 + RANDOM % 400)) pid
  shift
  mkdir "$folder"
  (cd "$folder" && touch -- "$@")
  (cd "$folder" && exec env QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools" "$app" *) \
    2>"$folder.stderr" &
  pid=$!; pids+=($pid)
  node "$here/devtools.mjs" "$devtools" wait-loaded || { cat "$folder.stderr"; exit 1; }
  for name in "$@"; do
    [[ $name == -* ]] || continue
    grep -qF "ZORV Helper has no option $name. To open a file whose name begins with \"-\", write -- before it." \
      "$folder.stderr" || { echo "no line on standard error for $name:"; cat "$folder.stderr"; exit 1; }
  done
  kill $pid && wait $pid || true
}

# A renderer started through the prefix would write PWNED before it runs (and the page would
# never load).
start_in Delivery --webEngineArgs '-renderer-cmd-prefix=sh -c id>PWNED'
[[ ! -e $work/Delivery/PWNED ]] || { echo "a file name ran a command"; exit 1; }
# Qt would look for the plug-in "nowhere" and end the program before its window.
start_in Shared -platform nowhere

# After --, a folder named --help is a folder like any other: it is prepared, no help is printed.
named=$work/Named
mkdir -p "$named/--help"
convert -size 64x48 xc:gray "$named/--help/photo.jpg"
(cd "$named" && exec env XDG_DATA_HOME="$work/named-data" "$app" -- --help) \
  >"$named.stdout" 2>"$named.stderr" &
pid=$!; pids+=($pid)
manifest=
for _ in $(seq 600); do
  manifest=$(find "$work/named-data/com.zorvr.helper/prepared" -mindepth 2 -maxdepth 2 \
             -name manifest.json 2>/dev/null || true)
  [[ -z $manifest ]] && kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
[[ -n $manifest ]] || { echo "no gallery of the folder --help:"; cat "$named.stdout" "$named.stderr"; exit 1; }
grep -qF '"title": "--help"' "$manifest" || { echo "the gallery is not the folder --help:"; cat "$manifest"; exit 1; }
[[ ! -s $named.stdout ]] || { echo "-- --help printed:"; cat "$named.stdout"; exit 1; }
kill $pid && wait $pid || true
echo "file names stayed file names: no command ran, no plug-in was looked for, the window opened;"
echo "after --, the folder --help was prepared"
