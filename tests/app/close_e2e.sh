#!/usr/bin/env bash
# Closing the window while a large gallery is being prepared: the process ends at once with
# status 0, the preparation's staging folder is gone, no gallery and no session remain.
#   close_e2e.sh APP CLOSE_WINDOW [IMAGES] [AT] [HOW]   (run on an X server: with_display.sh)
# The window is closed once AT previews (default 3) are done; HOW is "window" (the default: the
# window manager's close) or "sigterm" (the session ending at logout or shutdown).
# Prints the milliseconds from the close request to the end of the process.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$1 close_window=$2 images=${3:-400} at=${4:-3} how=${5:-window}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
devtools=$((9800 + RANDOM % 150))
prepared="$XDG_DATA_HOME/com.zorvr.helper/prepared"

# Many large photographs, as names (hard links) for the same few files.
mkdir -p "$work/Large" "$work/sources"
sources=()
for source in /usr/share/wallpapers/*/contents/images/5120x2880.jpg; do
  [[ $(stat -c %s "$source") -gt 1000000 ]] || continue
  cp "$source" "$work/sources/${#sources[@]}.jpg"
  sources+=("$work/sources/${#sources[@]}.jpg")
  [[ ${#sources[@]} -lt 6 ]] || break
done
[[ ${#sources[@]} -gt 0 ]] || { echo "no large wallpaper photographs found"; exit 1; }
for i in $(seq "$images"); do ln "${sources[$((i % ${#sources[@]}))]}" "$work/Large/IMG_$i.jpg"; done

QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools" "$app" "$work/Large" &
app_pid=$!; pids+=($app_pid)
node "$here/devtools.mjs" "$devtools" wait-loaded
# Well under way: some previews are written, most are still to come.
for _ in $(seq 6000); do
  label=$(node "$here/devtools.mjs" "$devtools" progress 2>/dev/null || true)
  [[ $label =~ ^([0-9]+)\ / ]] && [[ ${BASH_REMATCH[1]} -ge $at ]] && break
  sleep 0.1
done
echo "closing at $label"
[[ -n $(find "$prepared" -maxdepth 1 -name '.partial-*' 2>/dev/null) ]] ||
  { echo "no preparation under way to close on"; exit 1; }

start=$(date +%s%N)
if [[ $how == sigterm ]]; then kill -TERM $app_pid; else "$close_window" ZORV; fi
status=0
wait $app_pid || status=$?
end=$(date +%s%N)
echo "close request to process end: $(( (end - start) / 1000000 )) ms"
[[ $status -eq 0 ]] || { echo "the app ended with status $status"; exit 1; }
left=$(find "$prepared" -mindepth 1 -maxdepth 1 | wc -l)
[[ $left -eq 0 ]] || { echo "the prepared root still holds:"; ls -la "$prepared"; exit 1; }
echo "closed mid-way: status 0, no staging folder, no gallery"
