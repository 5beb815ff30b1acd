# shellcheck shell=bash disable=SC2034,SC2154 # sourced: its callers set root and work, use the rest
# Shared by bench/road_speed.sh and bench/road_screens.sh (sourced, not run): the real app on an
# Xvfb of its own inside a network namespace, driven as a user drives it.
# The caller sets `root` (the checkout) and `work` (a scratch folder it removes).

road_app=$root/build/default/src/app/zorv-helper
road() { node "$root/bench/road.mjs" "$@"; }

# Runs SCRIPT --inside ARGS... in a network namespace made here, whose only private address is
# 192.168.77.2 on a veth end named en0 (the app starts its session on the LAN address), and
# deletes the namespace afterwards. Needs root.
road_in_namespace() {  # script args...
  local namespace=zorv-road-$$ inner status=0
  ip netns add "$namespace"
  # shellcheck disable=SC2064 # the name is fixed now
  trap "ip netns del $namespace 2>/dev/null || true" EXIT
  trap 'exit 1' TERM INT
  ip -n "$namespace" link add en0 type veth peer name en0peer
  ip -n "$namespace" addr add 192.168.77.2/24 dev en0
  ip -n "$namespace" link set en0 up
  ip -n "$namespace" link set en0peer up
  ip -n "$namespace" link set lo up
  ip netns exec "$namespace" "$@" &
  inner=$!
  # shellcheck disable=SC2064 # the names are fixed now
  trap "kill $inner 2>/dev/null || true; wait; ip netns del $namespace 2>/dev/null || true" EXIT
  wait "$inner" || status=$?
  return "$status"
}

road_tools() {  # name of the calling script
  [[ $EUID -eq 0 ]] || { echo "$1 needs root for its network namespace" >&2; exit 2; }
  for tool in Xvfb xdpyinfo node convert compare import xdotool zbarimg ip; do
    command -v "$tool" >/dev/null || { echo "$1 needs $tool" >&2; exit 2; }
  done
  [[ -d $root/tests/page/node_modules/ws ]] || { echo "run npm ci in tests/page first (road.mjs uses its ws)" >&2; exit 2; }
}

# An Xvfb for the app; sets DISPLAY and the engine's settings for running as root without a GPU.
# The display number is drawn from a high range, away from the low numbers that other programs
# on a shared machine take: `Xvfb -displayfd` makes no lock file here, and servers started in
# separate network namespaces all take :0 and replace each other's socket file.
road_xvfb_pid=
road_display() {
  local n
  for n in $(shuf -i 400-899 -n 40); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    road_xvfb_pid=$!
    for _ in $(seq 100); do
      kill -0 "$road_xvfb_pid" 2>/dev/null || break
      xdpyinfo -display ":$n" >/dev/null 2>&1 && break
      sleep 0.1
    done
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then
      DISPLAY=":$n"
      break
    fi
    kill "$road_xvfb_pid" 2>/dev/null || true
    wait "$road_xvfb_pid" 2>/dev/null || true
    road_xvfb_pid=
  done
  [[ -n $road_xvfb_pid ]] || { echo "no Xvfb could be started" >&2; return 1; }
  export DISPLAY
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
  export QT_QPA_PLATFORM=xcb
  # The app decides its own rendering; nothing from the caller's desktop may decide for it.
  unset QT_QUICK_BACKEND QSG_RHI_BACKEND QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP
}

# A work folder (`work`) and a display for the run; the app, its X server and the folder go on
# any exit.
road_begin() {
  work=$(mktemp -d)
  trap road_end EXIT
  trap 'exit 1' TERM INT
  road_display
}
road_end() {
  if [[ -n $road_pid ]]; then kill "$road_pid" 2>/dev/null || true; fi
  if [[ -n $road_xvfb_pid ]]; then kill "$road_xvfb_pid" 2>/dev/null || true; fi
  wait || true
  rm -rf "$work"
}

# Starts the app with a fresh data folder and the DevTools endpoint on 127.0.0.1, plus any
# NAME=value given, and waits for its painted start screen. Sets road_pid, road_port, road_data,
# the window's place and size (road_x, road_y, road_width, road_height) and the centre of
# "Select folder" on the screen (road_button_x, road_button_y).
road_pid=
road_port=9400
road_start_app() {  # [NAME=value...]
  local button wid X Y WIDTH HEIGHT SCREEN WINDOW
  road_data=$(mktemp -d "$work/app.XXXX")
  road_port=$((road_port + 1))
  while ss -Hltn "sport = :$road_port" | grep -q .; do road_port=$((road_port + 1)); done
  env XDG_DATA_HOME="$road_data" QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$road_port" "$@" \
    "$road_app" >"$work/app.log" 2>&1 &
  road_pid=$!
  button=$(road "$road_port" start) || { cat "$work/app.log" >&2; return 1; }
  wid=$(xdotool search --sync --onlyvisible --name '^ZORV$' | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  # shellcheck disable=SC2153 # set by the eval above
  road_x=$X road_y=$Y road_width=$WIDTH road_height=$HEIGHT
  road_button_x=$((X + $(node -p 'JSON.parse(process.argv[1]).x' "$button")))
  road_button_y=$((Y + $(node -p 'JSON.parse(process.argv[1]).y' "$button")))
}

# Clicks "Select folder" and types FOLDER into the picker, short of the Return.
road_pick() {  # folder
  local dialog
  xdotool mousemove "$road_button_x" "$road_button_y" click 1
  dialog=$(xdotool search --sync --onlyvisible --name '^Select your JPEG folder$' | head -n1)
  xdotool windowfocus --sync "$dialog"
  # A trailing slash: the picker's completer has no sub-folder to offer, so Return goes to it.
  xdotool type --delay 5 "$1/"
}

# The page-side stopwatch (road.mjs watch): road_watch_start returns once it is armed, before the
# Return is sent, so that node's own start (a tenth of a second of CPU or more) is no part of the
# road; road_watch_end waits for what it stamped and sets road_state (its JSON). Both fail when
# the stopwatch could not be armed or gave no stamps (an error on the page, the time limit).
road_watch_fd=
road_watch_pid=
road_state=
road_watch_start() {  # seconds
  local armed=''
  coproc road_watcher { road "$road_port" watch "$1"; }
  # shellcheck disable=SC2154 # set by coproc
  road_watch_pid=$road_watcher_PID
  # A copy of its output that outlives it: bash closes the coprocess's own when it ends.
  exec {road_watch_fd}<&"${road_watcher[0]}"
  read -r armed <&"$road_watch_fd" || true
  [[ $armed == armed ]] && return 0
  road_watch_end || true
  return 1
}
road_watch_end() {
  road_state=''
  read -r road_state <&"$road_watch_fd" || true
  exec {road_watch_fd}<&-
  wait "$road_watch_pid" && [[ -n $road_state ]]
}

road_stop_app() {
  kill "$road_pid" 2>/dev/null || true
  wait "$road_pid" || true
  road_pid=
  rm -rf "$road_data"
}

# The app's window as the X screen shows it, to PNG.
road_capture_window() {  # png
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "${road_width}x${road_height}+${road_x}+${road_y}" +repage "$1"
}

# Reads the pairing QR code off the X screen inside the box that `road.mjs watch` gave (page
# pixels); a loaded machine may paint it a frame late, so the screen is read again for a few
# seconds. zbarimg reads one code at its own size and another only enlarged, so each screen is
# tried at three. Saves the last screen to PNG; fails unless the code is a pairing link for
# 192.168.77.2.
road_read_qr() {  # end_state_json png
  local geometry link='' scale
  # shellcheck disable=SC2016 # JavaScript, not shell
  geometry=$(node -e 'const s = JSON.parse(process.argv[1]).qr; const r = Math.round;
    console.log(`${r(s.width)}x${r(s.height)}+${r(s.x) + Number(process.argv[2])}+${r(s.y) + Number(process.argv[3])}`)' \
    "$1" "$road_x" "$road_y")
  for _ in $(seq 10); do
    import -window root "$2"
    for scale in 100 150 200; do
      link=$(convert "$2" -crop "$geometry" +repage -filter point -resize "$scale%" png:- |
        zbarimg --quiet --raw - 2>/dev/null) && break 2
    done
    sleep 0.3
  done
  [[ $link == zorvr://import?url=http%3A%2F%2F192.168.77.2%3A* ]]
}
