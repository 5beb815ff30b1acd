#!/usr/bin/env bash
# The product in one test: the real app, in a network namespace of its own whose en0 holds
# 192.168.77.2, gets a folder of real photographs dropped on its window by another program; the
# QR code is read off the screen, and a real HTTP client fetches the landing page, the manifest
# and every image, which must equal the gallery on disk.
#   road_e2e.sh APP DRAG_SOURCE SCREENSHOT_DIR
# Needs root (network namespaces); exits 77 (skipped) otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[[ "${1:-}" == --inside ]] || exec "$here/../support/in_lan_namespace.sh" "$0" --inside "$@"
shift
app=$1 drag_source=$2 shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Real photographs, one name with a space and one with an accent.
photos="$work/Real photos"
mkdir -p "$photos"
n=0
for source in /usr/share/wallpapers/{Flow,FallenLeaf,Altai,Autumn,Cascade,Canopee}/contents/images/*.jpg; do
  [[ $(stat -c %s "$source") -gt 10000 ]] || continue  # some sizes are links to others
  n=$((n + 1))
  case $n in 1) name="Beach day.jpg" ;; 2) name="Café.jpg" ;; *) name="photo $n.jpg" ;; esac
  cp "$source" "$photos/$name"
  [[ $n -lt 8 ]] || break
done
echo "dropping $n photographs"

display_file="$work/display"
Xvfb -displayfd 3 -screen 0 1000x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$display_file")"
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
devtools=9377

XDG_DATA_HOME="$work/data" QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools" "$app" &
pids+=($!)
node "$here/devtools.mjs" $devtools wait-loaded

"$drag_source" "$photos" &
pids+=($!)
xdotool search --sync --name '^drag source$' >/dev/null
sleep 0.5
# Press in the drag source, move onto the app's window in steps, release.
xdotool mousemove 700 200 mousedown 1
for x in 650 600 550 500 450 400 350 300 250; do xdotool mousemove $x 300; sleep 0.05; done
sleep 0.2
xdotool mouseup 1

qr_box=$(node "$here/devtools.mjs" $devtools wait-ready 180)
echo "ready screen, QR box $qr_box"
geometry=$(node -e 'const b = JSON.parse(process.argv[1]); const s = b.scale;
  console.log(`${Math.round(b.width * s)}x${Math.round(b.height * s)}+${Math.round(b.x * s)}+${Math.round(b.y * s)}`)' "$qr_box")
# The page may say the code is there a frame before a loaded machine paints it on the screen,
# so the screen is read again for a few seconds before the code counts as unreadable.
link=
for attempt in $(seq 20); do
  import -window root "$shots/ready-screen.png"
  # The window sits at the screen's origin (no window manager): page and screen coordinates agree.
  convert "$shots/ready-screen.png" -crop "$geometry" +repage -filter point -resize 200% "$work/qr.png"
  link=$(zbarimg --quiet --raw "$work/qr.png" 2>/dev/null) && break
  sleep 0.5
done
[[ -n $link ]] || { echo "no QR code could be read off the screen (see $shots/ready-screen.png)"; exit 1; }
echo "QR code: $link"
[[ $link == zorvr://import?url=http%3A%2F%2F192.168.77.2%3A* ]] || { echo "unexpected pairing link"; exit 1; }
base=$(node -e 'console.log(new URL(process.argv[1]).searchParams.get("url"))' "$link")

landing=$(curl -sS --fail --max-time 10 "$base")
[[ $landing == *"href=\"$link\""* ]] || { echo "the landing page does not carry the QR code's link"; exit 1; }
curl -sS --fail --max-time 10 -o "$work/manifest.json" "${base}manifest.json"

gallery_id=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).galleryId)' "$work/manifest.json")
gallery="$work/data/com.zorvr.helper/prepared/$gallery_id"
[[ -f $gallery/manifest.json ]] || { echo "no gallery on disk at $gallery"; exit 1; }
node -e '
  const served = JSON.parse(require("fs").readFileSync(process.argv[1]));
  const stored = JSON.parse(require("fs").readFileSync(process.argv[2]));
  if (served.title !== "Real photos" || served.imageCount !== Number(process.argv[3]))
    throw new Error(`served manifest: ${served.title} ${served.imageCount}`);
  for (const image of stored.images) delete image.downloadPath;
  const plain = served.images.map(({downloadPath, ...rest}) => rest);
  if (JSON.stringify(plain) !== JSON.stringify(stored.images.map((i) => Object.fromEntries(Object.entries(i).sort()))))
    throw new Error("served images differ from the stored manifest");
  for (const image of served.images) console.log(`${image.downloadPath}\t${image.filename}`);
' "$work/manifest.json" "$gallery/manifest.json" "$n" > "$work/images.tsv"

count=0
while IFS=$'\t' read -r download filename; do
  curl -sS --fail --max-time 10 -o "$work/downloaded.jpg" "$base$download"
  cmp -s "$work/downloaded.jpg" "$gallery/images/$filename" || { echo "image $filename differs"; exit 1; }
  count=$((count + 1))
done < "$work/images.tsv"
[[ $count -eq $n ]] || { echo "fetched $count of $n images"; exit 1; }
echo "fetched the landing page, the manifest and all $count images: bytes equal the gallery on disk"
