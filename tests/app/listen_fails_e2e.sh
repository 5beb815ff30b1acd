#!/usr/bin/env bash
# A start that cannot listen for later starts (another user's folder stands where its socket
# goes, and its user cannot clear it) runs its window on its own and lets go of the instance:
# the next start opens a window of its own at once, rather than waiting for an answer that
# never comes and then saying that the app does not answer.
#   listen_fails_e2e.sh APP      (run on an X server: with_display.sh)
# The app runs as the user nobody, so needs root; exits 77 (skipped) otherwise.
set -euo pipefail
app=$1
[[ $(id -u) -eq 0 ]] || { echo "needs root to run the app as another user"; exit 77; }
work=$(mktemp -d)
chmod 755 "$work"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

user=65534
home="$work/home" runtime="$work/home/runtime"
mkdir -p "$home/data" "$runtime"
chown -R $user:$user "$home"
chmod 700 "$home" "$runtime"
# Root's folder, not empty, at the socket's place: nobody may not remove it.
socket="$runtime/com.zorvr.helper.socket"
mkdir "$socket"
touch "$socket/root's file"

as_user=(setpriv --reuid=$user --regid=$user --clear-groups)
app_env=(env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" HOME="$home"
         XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb
         QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu)
on_its_own='; this window runs on its own.'

start() {  # start NAME: the app, its standard error in $work/NAME.err; its pid in $started
  "${as_user[@]}" "${app_env[@]}" "$app" 2>"$work/$1.err" >/dev/null &
  started=$!
  pids+=("$started")
}
said_or_ended() {  # said_or_ended NAME PID: until it says it runs on its own, or ends (60 s)
  for _ in $(seq 600); do
    grep -qF -- "$on_its_own" "$work/$1.err" && return 0
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.1
  done
}
runs_on_its_own() {  # runs_on_its_own NAME PID
  said_or_ended "$1" "$2"
  if ! kill -0 "$2" 2>/dev/null || ! grep -qF -- "$on_its_own" "$work/$1.err"; then
    echo "the $1 start did not open a window of its own; its standard error:"
    sed 's/^/  /' "$work/$1.err"
    exit 1
  fi
  echo "the $1 start: $(grep -F -- "$on_its_own" "$work/$1.err")"
}

start first
runs_on_its_own first "$started"
start next
runs_on_its_own next "$started"
echo "a start that cannot listen lets the next one run its own window"
