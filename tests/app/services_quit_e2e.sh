#!/usr/bin/env bash
# Quitting the real program while it keeps the computer awake gives the inhibition back before
# the process ends, also when the portal has not answered yet: the portal's stand-in holds
# nothing once the program is gone, and an answer it sends afterwards grants nothing.
#   services_quit_e2e.sh APP STAND_IN CLOSE_WINDOW CASE HOW
# (run on an X server and test buses: with_display.sh with_test_buses.sh ...). CASE: "granted"
# (the portal answered at once) or "unanswered" (its answer waits until the program is gone);
# HOW: "window" (the window manager's close) or "sigterm". Either way a preparation is under way.
set -euo pipefail
app=$1 stand_in=$2 close_window=$3 case=$4 how=$5
[[ $case == granted || $case == unanswered ]] || { echo "unknown case $case"; exit 2; }
work=$(mktemp -d)
app_pid=
trap '[[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null; [[ -n ${peer_PID:-} ]] && kill "$peer_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
prepared="$XDG_DATA_HOME/com.zorvr.helper/prepared"

# Many large photographs (names for one file): the preparation outlasts the steps below.
source=$(ls /usr/share/wallpapers/*/contents/images/5120x2880.jpg | head -n 1)
[[ -n $source ]] || { echo "no large wallpaper photograph found"; exit 1; }
mkdir -p "$work/Large"
cp "$source" "$work/source.jpg"
for i in $(seq 100); do ln "$work/source.jpg" "$work/Large/IMG_$i.jpg"; done

options=(--portal)
[[ $case == unanswered ]] && options+=(--answer-when-told=portal)
coproc peer { exec "$stand_in" "${options[@]}"; }
exec {from_peer}<&"${peer[0]}" {to_peer}>&"${peer[1]}"
lines=()
# Reads the stand-in's lines until one starts with $1 (10 s at most); all are kept in `lines`.
wait_line() {
  local deadline=$((SECONDS + 10)) line
  while ((SECONDS < deadline)); do
    IFS= read -r -t $((deadline - SECONDS)) line <&"$from_peer" || break
    lines+=("$line")
    [[ $line == "$1"* ]] && return 0
  done
  echo "the stand-in never said \"$1\"; it said:"; printf '  %s\n' "${lines[@]}"
  return 1
}
wait_line ready

"$app" "$work/Large" &
app_pid=$!
wait_line "portal-inhibit "
[[ $case == granted ]] && wait_line "held 1"
# The preparation is still running (its staging folder is there, no gallery yet).
for _ in $(seq 100); do
  [[ -n $(find "$prepared" -maxdepth 1 -name '.partial-*' 2>/dev/null) ]] && break
  sleep 0.1
done
[[ -n $(find "$prepared" -maxdepth 1 -name '.partial-*' 2>/dev/null) ]] ||
  { echo "no preparation under way to quit on"; exit 1; }

if [[ $how == sigterm ]]; then kill -TERM "$app_pid"; else "$close_window" ZORV; fi
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || { echo "the app ended with status $status"; exit 1; }

# The program is gone: what it sent before it went is all there is.
wait_line "portal-close "
if [[ $case == granted ]]; then
  wait_line "held 0"
else
  echo portal >&"$to_peer"
  wait_line "portal-answered "
  if printf '%s\n' "${lines[@]}" | grep -q '^portal-granted '; then
    echo "the late answer granted an inhibition:"; printf '  %s\n' "${lines[@]}"; exit 1
  fi
fi
echo "quit ($how) with the portal's answer $case: nothing held"
