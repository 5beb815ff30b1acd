#!/usr/bin/env bash
# One app per user, started the ways a photographer starts it: a second start hands its folder to
# the running app (which comes to the front and prepares it) and ends at once; a start with
# nothing to open only brings the window to the front; a start through the desktop entry (as a
# file manager's "Open With" does) hands over the same way; after the running app was killed, the
# next start takes its place.
#   instance_e2e.sh APP DRAG_SOURCE DESKTOP_ENTRY      (run on an X server: with_display.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$1 other_window=$2 entry=$3
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
devtools=$((9400 + RANDOM % 400))
prepared="$XDG_DATA_HOME/com.zorvr.helper/prepared"

folder() {  # folder NAME COUNT: real photographs
  local dir="$work/$1" n=0
  mkdir -p "$dir"
  for source in /usr/share/wallpapers/{Flow,FallenLeaf,Cascade,Canopee}/contents/images/*.jpg; do
    [[ $(stat -c %s "$source") -gt 10000 ]] || continue
    n=$((n + 1)); cp "$source" "$dir/photo $n.jpg"
    [[ $n -lt $2 ]] || break
  done
  echo "$dir"
}
galleries() { find "$prepared" -mindepth 1 -maxdepth 1 -not -name '.*' 2>/dev/null | wc -l; }
code=
ready_count() {  # waits until the page shows a new QR code; the root then holds N galleries
  local state
  state=$(node "$here/devtools.mjs" "$devtools" wait-ready 120 "$code")
  code=$(node -e 'console.log(JSON.parse(process.argv[1]).source)' "$state")
  [[ $(galleries) -eq $1 ]] || { echo "expected $1 galleries, found $(galleries)"; exit 1; }
}
on_top() {  # the app's window is the top-most window of the screen (xwininfo lists top first)
  xwininfo -root -children | grep -m1 -E '^ +0x[0-9a-f]+ "' | grep -q '"ZORV"'
}
not_on_top() { ! on_top; }
eventually() {  # eventually COMMAND...: true once the command is, within 10 s
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  return 1
}
cover() {  # puts another program's window over the app's
  xdotool search --sync --name '^drag source$' windowmove 60 60 windowraise >/dev/null
  eventually not_on_top || { echo "the other window did not cover the app"; exit 1; }
}
second_start() {  # second_start ARGS...: must hand over and end 0 at once
  local start end status=0
  start=$(date +%s%N)
  "$app" "$@" || status=$?
  end=$(date +%s%N)
  [[ $status -eq 0 ]] || { echo "the second start ended with $status"; exit 1; }
  echo "second start ($*) handed over and ended in $(( (end - start) / 1000000 )) ms"
}
apps_running() {  # programs of this test (its own runtime folder), not their engine processes
  local count=0 pid
  for pid in $(pgrep -x zorv-helper); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" &&
      count=$((count + 1))
  done
  echo $count
}

QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools" "$app" &
first=$!; pids+=($first)
node "$here/devtools.mjs" "$devtools" wait-loaded
"$other_window" "$work" &
pids+=($!)

# A second start with a folder: the running app prepares it and comes to the front.
cover
second_start "$(folder Wedding 3)"
ready_count 1
eventually on_top || { echo "the app did not come to the front"; exit 1; }
[[ $(xdotool getwindowfocus getwindowname) == ZORV ]] || { echo "the app has no focus"; exit 1; }
[[ $(apps_running) -eq 1 ]] || { echo "more than one app runs"; exit 1; }

# A start with nothing to open: the window comes to the front, nothing is prepared.
cover
second_start
eventually on_top || { echo "a start without paths did not bring the app to the front"; exit 1; }
[[ $(galleries) -eq 1 ]]

# Through the desktop entry, as a file manager's "Open With" starts it (file: URLs or paths).
mkdir -p "$work/bin" && ln -s "$app" "$work/bin/zorv-helper"
PATH="$work/bin:$PATH" gio launch "$entry" "$(folder "Open with" 2)"
ready_count 2
[[ $(apps_running) -eq 1 ]] || { echo "the desktop entry started a second app"; exit 1; }

# Killed: its socket stays behind; the next start replaces it and runs the window itself.
kill -9 $first
wait $first 2>/dev/null || true
[[ -S $XDG_RUNTIME_DIR/com.zorvr.helper.socket ]] || { echo "expected the killed app's socket"; exit 1; }
devtools=$((devtools + 1)) code=
QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools" "$app" "$(folder After 2)" &
pids+=($!)
ready_count 3
[[ $(apps_running) -eq 1 ]] || { echo "expected one app after the restart"; exit 1; }
echo "one app per user: hand-over, front, desktop entry and a stale socket replaced"
