#!/usr/bin/env bash
# Runs a command on its own X server (Xvfb), as the window tests need one. The web engine runs
# as root in CI: its sandbox is turned off here, for the tests only, and it has no GPU.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: with_display.sh COMMAND [ARGS...]" >&2; exit 2; }

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [[ -s $display_file ]] && break
  kill -0 $xvfb 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s $display_file ]] || { echo "Xvfb gave no display number" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$display_file")"
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
export QT_QPA_PLATFORM=xcb
"$@"
