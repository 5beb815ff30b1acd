#!/usr/bin/env bash
# The window as the X screen shows it, drawn the app's own way and through Qt's OpenGL path
# (QSG_RHI_BACKEND=opengl, which the app leaves to Qt), screen by screen, and how far apart they
# are:
#
#   bench/road_screens.sh [FOLDER]      FOLDER: default the first 20 of bench/corpus/exports500
#
# For each path: the start screen; the loading screen at 250 / 500 (set in the page's DOM, so
# both show the same); the ready screen after the real road (Select folder, the path typed into
# the picker, Return). Writes build/bench/screens/{own,opengl}-{start,loading,ready}.png and
# diff-*.png (compare's highlight), and prints the count of differing pixels per screen; on the
# ready screen the QR box is left out of the count (each session has its own token).
# Needs root (the road starts a session, inside a network namespace made here).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=bench/road_lib.sh
source bench/road_lib.sh

if [[ "${1:-}" != --inside ]]; then
  road_tools bench/road_screens.sh
  nice -n 10 cmake --build --preset default --target zorv_helper >/dev/null
  folder=${1:-}
  if [[ -z $folder ]]; then
    mapfile -t made < <(bench/road_corpus.sh)
    folder=build/bench/screens-folder
    rm -rf "$folder" && mkdir -p "$folder"
    # awk reads to the end: `head` leaving early would kill sort with SIGPIPE under pipefail.
    find "${made[0]}" -maxdepth 1 -name '*.jpg' | sort | awk 'NR <= 20' | xargs -I{} ln {} "$folder/"
  fi
  road_in_namespace "$root/bench/road_screens.sh" --inside "$(cd "$folder" && pwd)"
  exit $?
fi

folder=$2
out=$root/build/bench/screens
mkdir -p "$out"
road_begin

declare -A qr_box
for path in own opengl; do
  if [[ $path == own ]]; then road_start_app; else road_start_app QSG_RHI_BACKEND=opengl; fi
  sleep 1
  road_capture_window "$out/$path-start.png"
  road "$road_port" set-loading 250 500
  road_capture_window "$out/$path-loading.png"
  road "$road_port" set-start
  road_pick "$folder"
  road_watch_start 300
  xdotool key Return
  road_watch_end
  state=$road_state
  road_read_qr "$state" "$work/screen.png" || { echo "$path: no QR code on the screen" >&2; exit 1; }
  sleep 0.5
  road_capture_window "$out/$path-ready.png"
  qr_box[$path]=$(node -p 'const q = JSON.parse(process.argv[1]).qr;
    [q.x, q.y, q.x + q.width, q.y + q.height].map(Math.round).join(",")' "$state")
  road_stop_app
done

[[ ${qr_box[own]} == "${qr_box[opengl]}" ]] || echo "the QR box moved: ${qr_box[own]} / ${qr_box[opengl]}"
for screen in start loading ready; do
  a=$out/own-$screen.png b=$out/opengl-$screen.png
  if [[ $screen == ready ]]; then
    for f in own opengl; do
      convert "$out/$f-ready.png" -fill black -draw "rectangle ${qr_box[own]}" "$work/$f-masked.png"
    done
    a=$work/own-masked.png b=$work/opengl-masked.png
  fi
  pixels=$(compare -metric AE "$a" "$b" "$out/diff-$screen.png" 2>&1 || true)
  echo "$screen: $pixels pixels differ of $(identify -format '%w x %h' "$a")"
done
echo "screenshots in $out"
