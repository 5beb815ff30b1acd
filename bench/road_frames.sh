#!/usr/bin/env bash
# What one frame of the window costs: the app's loading screen changes nothing, the label, the
# bar, or both at every animation frame for 5 s (bench/road.mjs frames), and the CPU time of the
# app and its web-engine processes (utime + stime from /proc/PID/stat) is divided by the frames
# drawn. Drawn the app's own way and through Qt's OpenGL path (QSG_RHI_BACKEND=opengl).
#
#   bench/road_frames.sh [seconds]      default 5
#
# No session is started, so no network namespace is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=bench/road_lib.sh
source bench/road_lib.sh
seconds=${1:-5}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/road_frames.sh [seconds >= 1]" >&2; exit 2; }
nice -n 10 cmake --build --preset default --target zorv_helper >/dev/null

road_begin

# CPU ticks of the app and all its descendants, ended threads included.
tree_ticks() {
  local pids=("$road_pid") i=0 total=0 pid
  while ((i < ${#pids[@]})); do
    mapfile -t -O "${#pids[@]}" pids < <(pgrep -P "${pids[i]}" || true)
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do
    total=$((total + $(awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

hz=$(getconf CLK_TCK)
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| each frame changes | path | frames | CPU ms | CPU ms per frame |"
echo "|---|---|---:|---:|---:|"
for path in own opengl; do
  if [[ $path == own ]]; then road_start_app; else road_start_app QSG_RHI_BACKEND=opengl; fi
  sleep 2
  for what in nothing label bar label+bar; do
    before=$(tree_ticks)
    count=$(road "$road_port" frames "$what" "$seconds")
    after=$(tree_ticks)
    ms=$(((after - before) * 1000 / hz))
    echo "| $what | $path | $count | $ms | $(awk -v ms="$ms" -v n="$count" 'BEGIN {printf "%.1f", ms / n}') |"
  done
  road_stop_app
done
