#!/usr/bin/env bash
# The software centres' screenshots of the app (packaging/com.zorvr.helper.metainfo.xml names
# them at https://zorvr.com/helper/screenshots/, where these files are published), taken of the
# real program on an X server of its own, window only:
#   start.png     the start screen
#   progress.png  the loading screen, its bar set to two thirds of the folder in the page
#   code.png      the QR code and the status line under it, after the real road: Select folder,
#                 the folder typed into the picker, Return
#
#   scripts/screenshots.sh [OUT [FOLDER]]   OUT: default build/screenshots; FOLDER: default the
#                                           photographs among Debian's wallpapers
# Needs root (the session starts inside a network namespace made here) and `npm ci` in
# tests/page (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=bench/road_lib.sh
source bench/road_lib.sh

if [[ "${1:-}" != --inside ]]; then
  road_tools scripts/screenshots.sh
  nice -n 10 cmake --build --preset default --target zorv_helper >/dev/null
  out=$(mkdir -p "${1:-build/screenshots}" && cd "${1:-build/screenshots}" && pwd)
  folder=${2:-}
  if [[ -z $folder ]]; then
    folder=build/screenshots-folder
    rm -rf "$folder" && mkdir -p "$folder"
    for name in BytheWater ColdRipple ColorfulCups EveningGlow FallenLeaf Kite Path; do
      cp "/usr/share/wallpapers/$name/contents/images/2560x1600.jpg" "$folder/$name.jpg"
    done
  fi
  road_in_namespace "$root/scripts/screenshots.sh" --inside "$out" "$(cd "$folder" && pwd)"
  exit $?
fi

out=$2 folder=$3
count=$(find "$folder" -maxdepth 1 -iname '*.jp*g' | wc -l)
[[ $count -gt 0 ]] || { echo "no JPEG photos in $folder" >&2; exit 1; }
road_begin
road_start_app
road_capture_window "$out/start.png"
road "$road_port" set-loading $((count * 2 / 3)) "$count"
road_capture_window "$out/progress.png"
road "$road_port" set-start
road_pick "$folder"
road_watch_start 300
xdotool key Return
road_watch_end
road_read_qr "$road_state" "$work/screen.png" || { echo "no QR code on the screen" >&2; exit 1; }
road_capture_window "$out/code.png"
road_stop_app
for screen in start progress code; do
  echo "$out/$screen.png: $(identify -format '%w x %h' "$out/$screen.png")"
done
