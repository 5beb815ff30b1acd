#!/usr/bin/env bash
# Runs a command on its own X server (Xvfb), as the window tests need one. The web engine runs
# as root in CI: its sandbox is turned off here, for the tests only, and it has no GPU.
# The display number is drawn from a high range and checked free: `Xvfb -displayfd` leaves no
# lock file, so servers started side by side (in separate network namespaces, say) could all
# take :0 and replace each other's socket file.
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: with_display.sh COMMAND [ARGS...]" >&2; exit 2; }

xvfb=
trap '[[ -n $xvfb ]] && { kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; }; true' EXIT
for n in $(shuf -i 400-899 -n 40); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    kill -0 $xvfb 2>/dev/null || break
    xdpyinfo -display ":$n" >/dev/null 2>&1 && break
    sleep 0.1
  done
  if xdpyinfo -display ":$n" >/dev/null 2>&1; then
    export DISPLAY=":$n"
    break
  fi
  kill $xvfb 2>/dev/null || true
  wait $xvfb 2>/dev/null || true
  xvfb=
done
[[ -n $xvfb ]] || { echo "Xvfb did not start" >&2; exit 1; }

export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
export QT_QPA_PLATFORM=xcb
"$@"
