#!/usr/bin/env bash
# How long the app takes to end once its window is closed in the middle of a large preparation:
# the real program on its own Xvfb, a folder of IMAGES camera-size photographs handed to it on the
# command line, the close request sent as a window manager sends it once a few previews are
# written; the time runs from that request to the end of the process. Prints each run and the
# median. AT: how many previews are done when the window is closed.
#   bench/close_to_exit.sh [RUNS] [IMAGES] [AT]        (defaults 5, 4000 and 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5} images=${2:-4000} at=${3:-3}
scripts/install-deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target zorv_helper close_window >/dev/null

times=()
for run in $(seq "$runs"); do
  out=$(tests/app/with_display.sh tests/app/close_e2e.sh build/default/src/app/zorv-helper \
        build/default/tests/close_window "$images" "$at")
  ms=$(sed -n 's/^close request to process end: \([0-9]*\) ms$/\1/p' <<<"$out")
  at=$(sed -n 's/^closing at //p' <<<"$out")
  echo "run $run: closed at $at, ended after $ms ms"
  times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}')
echo "close to exit with $images images under way: median $median ms over $runs runs (target 1000)"
