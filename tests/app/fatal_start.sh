#!/usr/bin/env bash
# The real program started where it cannot show a window (over SSH, in a text console, with a
# display that is gone, or a window system that cannot start): one line of its own saying that
# it needs a desktop session, and status 1; no core dump, no message of Qt's.
#   fatal_start.sh APP
set -uo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A place of its own to meet other starts in: a running app elsewhere must not take this start.
mkdir -m 0700 "$work/runtime"

# A display number no X server here answers at.
gone=
for n in $(shuf -i 9000-9999 -n 40); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  gone=":$n"
  break
done
[[ -n $gone ]] || { echo "found no free display number"; exit 1; }

advice='Start it from the desktop, or with xvfb-run on a computer without one.'
failures=0
# what | environment (unset first: env takes its options before any NAME=VALUE) | the line
cases=(
  "no display|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|ZORV Helper needs a desktop session: no display is set (DISPLAY and WAYLAND_DISPLAY are empty). $advice"
  "a display that is gone|-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=$gone|ZORV Helper needs a desktop session: the display \"$gone\" does not answer. $advice"
  "a window system that cannot start|-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=nonesuch|ZORV Helper needs a desktop session: the window system \"nonesuch\" named in QT_QPA_PLATFORM could not be started. $advice"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what environment expected <<<"$row"
  before=$failures
  # shellcheck disable=SC2086  # the environment column is words for env
  stderr=$(env $environment HOME="$work/home" XDG_DATA_HOME="$work/data" \
               XDG_RUNTIME_DIR="$work/runtime" timeout 60 "$app" 2>&1 >/dev/null)
  status=$?
  if [[ $status -ne 1 ]]; then
    echo "$what: expected status 1, got $status"; failures=$((failures + 1))
  fi
  if [[ $stderr != "$expected" ]]; then
    echo "$what: expected standard error to be the one line"
    echo "  $expected"
    echo "but it was:"; sed 's/^/  /' <<<"$stderr"
    failures=$((failures + 1))
  fi
  [[ $failures -eq $before ]] && echo "$what: status 1, $stderr"
done
[[ $failures -eq 0 ]]
