#!/usr/bin/env bash
# An experiment, not a test: repeats real drags of one folder from another program onto the
# real app on its own X server, and counts what the page was given of each drag.
#   drag_repeat.sh APP DRAG_SOURCE COUNT [fresh]
# With "fresh", every drag is the first one of a newly started app, as in the road test. The
# gesture's knobs (DRAG_STEPS, DRAG_STEP_PAUSE, DRAG_PAUSE) and the output are described in
# drag_repeat.mjs, the drag source's (DRAG_SOURCE_START_DELAY_MS, DRAG_SOURCE_ANSWER_DELAY_MS)
# in drag_source.cpp. What it showed here (Qt 6.4, Xvfb): no drop without paths in about a
# thousand drags of the road test's gesture and its variants; a drop arrives without paths only
# when the source answers the request for its data later than the X platform's 5 s limit
# (DRAG_SOURCE_ANSWER_DELAY_MS=6000 DRAG_PAUSE=14); a source that answers 1 s late turns every
# quick drop into a leave, since the app reads the paths at "enter" before it accepts the drag.
# Runs as root in a network namespace of its own, so the DevTools port is private to it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[[ "${1:-}" == --inside ]] || exec "$here/../support/in_lan_namespace.sh" "$0" --inside "$@"
shift
app=$1 drag_source=$2 count=$3 fresh=${4:-}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# A folder without photographs: each drop ends quickly in the page's error dialog, which does
# not stop the page from hearing the next drags.
mkdir -p "$work/Dropped folder"
echo "not a photograph" >"$work/Dropped folder/notes.txt"

display_file="$work/display"
Xvfb -displayfd 3 -screen 0 1000x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$display_file")"
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
devtools=9377

run_app() {
  XDG_DATA_HOME="$work/data" QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools" "$app" 2>>"$work/app.log" &
  app_pid=$!
  pids+=($app_pid)
}
if [[ $fresh == fresh ]]; then
  for i in $(seq "$count"); do
    devtools=$((9400 + i))  # a port of its own, whatever the last app left behind
    run_app
    node "$here/drag_repeat.mjs" $devtools 1 "$drag_source" "$work/Dropped folder" 2>&1 |
      sed "s/^drag 1:/start $i:/" || echo "start $i: the experiment failed"
    kill $app_pid; wait $app_pid 2>/dev/null || true
  done
else
  run_app
  node "$here/drag_repeat.mjs" $devtools "$count" "$drag_source" "$work/Dropped folder"
fi
