#!/usr/bin/env bash
# The real program started where it cannot show a window: it must say so in its own words and
# end with a failure status, not hang or crash silently.
set -uo pipefail
program=$1
stderr=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 60 "$program" 2>&1 >/dev/null)
status=$?
if [[ $status -eq 0 || $status -eq 124 ]]; then
  echo "expected a failure status, got $status"; exit 1
fi
if ! grep -q '^error running ZORV Helper: ' <<<"$stderr"; then
  echo "standard error does not start with the fatal message:"; echo "$stderr"; exit 1
fi
echo "failed as expected (status $status): $(grep -m1 '^error running' <<<"$stderr")"
