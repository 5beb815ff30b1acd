#!/usr/bin/env bash
# Start time and memory of the desktop app beside a bare web view showing the same page.
#
#   bench/app_start.sh [runs] [preparations]      defaults: 5 runs, 5 preparations
#
# Each run starts the bare view (zorv_bare_view) and the app (zorv-helper), in alternating order,
# on one Xvfb, each with the DevTools endpoint on 127.0.0.1. Per program:
#   painted ms   first contentful paint (performance.timeOrigin + its startTime, epoch ms) minus
#                the launch time taken just before exec;
#   idle PSS     after 3 s idle, the summed Pss of the program and all its descendants (the web
#                engine's processes), from /proc/PID/smaps_rollup;
# and for the app, repeated preparations of the same 200 JPEGs (2000 x 1333, bench/corpus/app200) through
# the page's bridge, with the PSS 1 s after each. Run 1 also prepares them once more through the
# page's own drop handling and saves a screenshot of the ready screen in build/bench/.
#
# The app starts its session on the real LAN address, so everything runs inside a network
# namespace made here (a veth end named en0 with 192.168.77.2/24), deleted on exit.
# Exits nonzero only when something could not be measured; missed goals are only reported.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ "${1:-}" != --inside ]]; then
  runs=${1:-5}
  preparations=${2:-5}
  [[ "$runs" =~ ^[1-9][0-9]*$ && "$preparations" =~ ^[1-9][0-9]*$ ]] ||
    { echo "usage: bench/app_start.sh [runs >= 1] [preparations >= 1]" >&2; exit 2; }
  [[ $EUID -eq 0 ]] || { echo "bench/app_start.sh needs root for its network namespace" >&2; exit 2; }
  for tool in Xvfb node convert ip zbarimg; do
    command -v "$tool" >/dev/null || { echo "bench/app_start.sh needs $tool" >&2; exit 2; }
  done
  [[ -d tests/page/node_modules/ws ]] || { echo "run npm ci in tests/page first (cdp.mjs uses its ws)" >&2; exit 2; }

  cmake --build --preset default --target zorv_helper zorv_bare_view >/dev/null

  # 200 different JPEGs: crops of the Plasma photographs, scaled to 2000 x 1333, quality 90.
  corpus=bench/corpus/app200
  if [[ $(find "$corpus" -name '*.jpg' 2>/dev/null | wc -l) -ne 200 ]]; then
    echo "making $corpus ..." >&2
    rm -rf "$corpus" && mkdir -p "$corpus"
    photos=(BytheWater ColdRipple ColorfulCups DarkestHour EveningGlow FallenLeaf Grey Kite
            OneStandsOut Path summer_1am)
    for photo in "${photos[@]}"; do
      photo=/usr/share/wallpapers/$photo/contents/images/2560x1600.jpg
      [[ -f $photo ]] || { echo "missing wallpaper: $photo" >&2; exit 1; }
    done
    # shellcheck disable=SC2016 # expanded by sh -c
    crop='convert -quiet "$0" -crop 2400x1600+"$1"+0 +repage -resize 2000x1333! -quality 90 "$2"'
    for i in $(seq 0 199); do
      printf '/usr/share/wallpapers/%s/contents/images/2560x1600.jpg %d %s/%03d.jpg\n' \
        "${photos[i % 11]}" $(((i / 11) * 8)) "$corpus" "$i"
    done | xargs -P 2 -n 3 sh -c "$crop"
  fi

  namespace=zorv-bench-$$
  ip netns add "$namespace"
  inner=
  trap 'if [[ -n $inner ]]; then kill "$inner" 2>/dev/null || true; fi; wait; ip netns del "$namespace"' EXIT
  ip -n "$namespace" link add en0 type veth peer name en0peer
  ip -n "$namespace" addr add 192.168.77.2/24 dev en0
  ip -n "$namespace" link set en0 up
  ip -n "$namespace" link set en0peer up
  ip -n "$namespace" link set lo up
  ip netns exec "$namespace" "$root/bench/app_start.sh" --inside "$runs" "$preparations" "$root/$corpus" &
  inner=$!
  wait "$inner"
  exit $?
fi

# Inside the namespace from here on.
runs=$2
preparations=$3
corpus=$4
bare=$root/build/default/bench/zorv_bare_view
app=$root/build/default/src/app/zorv-helper
cdp() { node "$root/bench/cdp.mjs" "$@"; }
shots=$root/build/bench
mkdir -p "$shots"

work=$(mktemp -d)
xvfb=
program=
cleanup() {
  if [[ -n $program ]]; then kill "$program" 2>/dev/null || true; fi
  if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null || true; fi
  wait || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || { echo "Xvfb gave no display number" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
export QT_QPA_PLATFORM=xcb

# Summed Pss (kB) of a process and all its descendants; each process's share (MB) goes to
# standard error after LABEL.
tree_pss() {  # pid label
  local pids=("$1") i=0 total=0 kb parts=""
  while ((i < ${#pids[@]})); do
    mapfile -t -O "${#pids[@]}" pids < <(pgrep -P "${pids[i]}" || true)
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
    parts+=" $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -o -- '--type=[a-z-]*' || echo main)=$(mb "${kb:-0}")"
  done
  echo "  $2: $(mb "$total") MB:$parts" >&2
  echo "$total"
}
mb() { awk -v kb="$1" 'BEGIN {printf "%.1f", kb / 1024}'; }

port=9300
next_port() {
  port=$((port + 1))
  while ss -Hltn "sport = :$port" | grep -q .; do port=$((port + 1)); done
}

declare -A result
# measure NAME RUN: fills result[NAME,RUN,painted|idle|prepN|prepmsN].
measure() {
  local name=$1 run=$2 binary data painted launch
  [[ $name == app ]] && binary=$app || binary=$bare
  data=$(mktemp -d "$work/data.XXXX")
  next_port
  (
    date +%s%N >"$data/launch"
    exec env XDG_DATA_HOME="$data" QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" "$binary"
  ) >"$work/$name-$run.log" 2>&1 &
  program=$!
  painted=$(cdp "$port" painted) || { cat "$work/$name-$run.log" >&2; return 1; }
  launch=$(cat "$data/launch")
  result[$name,$run,painted]=$(awk -v p="$painted" -v l="$launch" 'BEGIN {printf "%.0f", p - l / 1e6}')
  sleep 3
  result[$name,$run,idle]=$(tree_pss "$program" "$name idle")
  if [[ $name == app ]]; then
    for p in $(seq "$preparations"); do
      result[$name,$run,prepms$p]=$(cdp "$port" prepare "$corpus")
      sleep 1
      result[$name,$run,prep$p]=$(tree_pss "$program" "after preparation $p")
    done
    if [[ $run == 1 ]]; then
      cdp "$port" show-ready "$corpus"
      cdp "$port" screenshot "$shots/app_ready.png"
      if zbarimg --quiet --raw "$shots/app_ready.png" >"$shots/app_ready.txt" 2>/dev/null ||
        convert "$shots/app_ready.png" -filter point -resize 200% png:- |
        zbarimg --quiet --raw - >"$shots/app_ready.txt" 2>/dev/null; then
        echo "ready screen: build/bench/app_ready.png, its QR code reads $(head -c 60 "$shots/app_ready.txt")..." >&2
      else
        echo "ready screen: build/bench/app_ready.png, but zbarimg read no QR code in it" >&2
      fi
    fi
  fi
  kill "$program"
  wait "$program" || true
  program=
  rm -rf "$data"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for run in $(seq "$runs"); do
  if ((run % 2)); then order=(bare app); else order=(app bare); fi
  for name in "${order[@]}"; do
    echo "run $run: $name" >&2
    measure "$name" "$run"
  done
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
values() {  # name key
  for run in $(seq "$runs"); do echo "${result[$1,$run,$2]}"; done
}

header="| run | painted ms bare | app | ratio | idle PSS MB bare | app | ratio |"
rule="|---|---:|---:|---:|---:|---:|---:|"
for p in $(seq "$preparations"); do
  header+=" after prep $p |"
  rule+="---:|"
done
header+=" prep s (median) |"
rule+="---:|"
echo "$header"
echo "$rule"
row() {  # label painted_bare painted_app idle_bare idle_app prep... prep_ms
  local line
  line="| $1 | $2 | $3 | $(ratio "$3" "$2") | $(mb "$4") | $(mb "$5") | $(ratio "$5" "$4") |"
  shift 5
  for value in "${@:1:$preparations}"; do line+=" $(mb "$value") |"; done
  line+=" $(awk -v ms="${!#}" 'BEGIN {printf "%.1f", ms / 1000}') |"
  echo "$line"
}
for run in $(seq "$runs"); do
  preps=()
  for p in $(seq "$preparations"); do preps+=("${result[app,$run,prep$p]}"); done
  prep_ms=$(for p in $(seq "$preparations"); do echo "${result[app,$run,prepms$p]}"; done | median)
  row "$run" "${result[bare,$run,painted]}" "${result[app,$run,painted]}" \
    "${result[bare,$run,idle]}" "${result[app,$run,idle]}" "${preps[@]}" "$prep_ms"
done
preps=()
for p in $(seq "$preparations"); do preps+=("$(values app "prep$p" | median)"); done
prep_ms=$(for run in $(seq "$runs"); do
  for p in $(seq "$preparations"); do echo "${result[app,$run,prepms$p]}"; done
done | median)
row "**median**" "$(values bare painted | median)" "$(values app painted | median)" \
  "$(values bare idle | median)" "$(values app idle | median)" "${preps[@]}" "$prep_ms"

growth=$(awk -v a="${preps[0]}" -v b="${preps[preparations - 1]}" 'BEGIN {printf "%+.1f", (b - a) / 1024}')
run_ratios() {  # key
  for run in $(seq "$runs"); do ratio "${result[app,$run,$1]}" "${result[bare,$run,$1]}"; echo; done | median
}
echo
echo "median of the runs' own ratios: painted $(run_ratios painted), idle PSS $(run_ratios idle)"
echo "PSS growth from preparation 1 to $preparations (medians): $growth MB"
echo "load average (1, 5, 15 min) before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "first start (run 1) painted: bare ${result[bare,1,painted]} ms, app ${result[app,1,painted]} ms"
