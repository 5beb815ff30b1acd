#!/usr/bin/env bash
# The product in one test, as a user runs it: the real app, started by an unprivileged user with
# the web engine's sandbox on, in a network namespace of its own whose en0 holds 192.168.77.2,
# gets a folder of real photographs dropped on its window by another program; the QR code is
# read off the screen, and a real HTTP client fetches the landing page, the manifest and every
# image, which must equal the gallery in that user's data folder. The namespace, the X server,
# the drag source and the client are the test's own and run as root.
#   road_e2e.sh APP DRAG_SOURCE SCREENSHOT_DIR
# Needs root (network namespaces); exits 77 (skipped) otherwise. Where the machine refuses
# unprivileged user namespaces (inside a chroot), the sandbox cannot run: the app then runs as
# root with it off, and the test says so in one line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[[ "${1:-}" == --inside ]] ||
  exec "$here/../support/in_lan_namespace.sh" "$here/with_display.sh" "$0" --inside "$@"
shift
app=$1 drag_source=$2 shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
chmod 755 "$work"  # the app's user reads the photographs in it
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# Real photographs, one name with a space and one with an accent.
photos="$work/Real photos"
mkdir -p "$photos"
n=0
shopt -s nullglob  # not every wallpaper package has every one of these
for source in /usr/share/wallpapers/{Flow,FallenLeaf,Altai,Autumn,Cascade,Canopee}/contents/images/*.jpg; do
  [[ $(stat -c %s "$source") -gt 10000 ]] || continue  # some sizes are links to others
  n=$((n + 1))
  case $n in 1) name="Beach day.jpg" ;; 2) name="Café.jpg" ;; *) name="photo $n.jpg" ;; esac
  cp "$source" "$photos/$name"
  [[ $n -lt 8 ]] || break
done
shopt -u nullglob
[[ $n -ge 2 ]] || { echo "too few wallpapers to drop (found $n)"; exit 1; }
echo "dropping $n photographs"

devtools=9377  # DISPLAY: the X server with_display.sh started

# The app's user: nobody, with a home and data folder of its own and a clean environment. The
# sandbox puts each renderer in user, pid and network namespaces of its own: without them, root.
user=65534
as_user=(setpriv --reuid=$user --regid=$user --clear-groups)
home="$work/home"
mkdir -p "$home/data" "$home/runtime"
chmod 700 "$home" "$home/runtime"
app_env=(env -i PATH="$PATH" LANG=C.UTF-8 DISPLAY="$DISPLAY" HOME="$home"
         XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
         QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$devtools")
if "${as_user[@]}" unshare --user --pid --net --fork true 2>/dev/null; then
  sandbox=on
  chown -R $user:$user "$home"
  "${as_user[@]}" "${app_env[@]}" "$app" &
else
  sandbox=off
  echo "the app runs as root with the engine's sandbox off: this machine refuses unprivileged user namespaces (a chroot?), which the sandbox needs"
  "${app_env[@]}" QTWEBENGINE_DISABLE_SANDBOX=1 "$app" &
fi
app_pid=$!
pids+=($app_pid)
node "$here/devtools.mjs" $devtools wait-loaded

# The processes below the app: its web engine's zygotes and the renderers they fork (a renderer
# keeps the zygote's command line; it is the one that runs the compositor's thread).
descendants() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue  # gone since the listing
    fields=(${line##*) })  # after the command's name, which may hold spaces: state, parent, ...
    echo "${stat//[^0-9]/} ${fields[1]}"
  done | awk -v root="$1" '{ parent[$1] = $2 } END {
    for (pid in parent) for (p = parent[pid]; p > 1; p = parent[p]) if (p == root) { print pid; break } }'
}
if [[ $sandbox == on ]]; then
  [[ $(awk '/^Uid:/ {print $2}' /proc/$app_pid/status) == "$user" ]] || { echo "the app does not run as uid $user"; exit 1; }
  renderers=0
  for pid in $(descendants $app_pid); do
    grep -qx Compositor /proc/$pid/task/*/comm 2>/dev/null || continue
    renderers=$((renderers + 1))
    seccomp=$(awk '/^Seccomp:/ {print $2}' /proc/$pid/status)
    [[ $seccomp == 2 ]] || { echo "the page's renderer (pid $pid) runs without seccomp filtering (Seccomp: $seccomp)"; exit 1; }
    for ns in user pid; do
      [[ $(readlink /proc/$pid/ns/$ns) != "$(readlink /proc/$app_pid/ns/$ns)" ]] ||
        { echo "the page's renderer (pid $pid) shares the app's $ns namespace"; exit 1; }
    done
  done
  [[ $renderers -gt 0 ]] || { echo "no renderer found below the app (pid $app_pid)"; exit 1; }
  echo "the app runs as uid $user; its renderer runs with seccomp filtering, in user and pid namespaces of its own"
fi

DRAG_SOURCE_READY_FILE="$work/source-ready" "$drag_source" "$photos" &
pids+=($!)
for _ in $(seq 300); do [[ -e $work/source-ready ]] && break; sleep 0.1; done
[[ -e $work/source-ready ]] || { echo "the drag source's window never showed"; exit 1; }
node "$here/road_drop.mjs" $devtools "$photos"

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
  # zbarimg misses some codes enlarged and reads them as painted, and others the other way round.
  for size in 200% 100%; do
    convert "$shots/ready-screen.png" -crop "$geometry" +repage -filter point -resize $size "$work/qr.png"
    link=$(zbarimg --quiet --raw "$work/qr.png" 2>/dev/null) && break 2
  done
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
gallery="$home/data/com.zorvr.helper/prepared/$gallery_id"
[[ -f $gallery/manifest.json ]] || { echo "no gallery on disk at $gallery"; exit 1; }
if [[ $sandbox == on && $(stat -c %u "$gallery/manifest.json") != "$user" ]]; then
  echo "the gallery was not written by uid $user"; exit 1
fi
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

# What the photographer reads under the code now: the phone (curl here) has every photo.
sent="All $n photos sent to your iPhone. You can close this window."
node "$here/devtools.mjs" $devtools status "$sent" >/dev/null ||
  { echo "the status line never said: $sent"; exit 1; }
echo "the window says: $sent"
