#!/usr/bin/env bash
# The whole road in the real app beside the engine alone, on the same folders:
#
#   bench/road_speed.sh [runs] [exports|originals|FOLDER ...]
#       runs: default 3; folders: default both of bench/road_corpus.sh (500 exports of 2048 px,
#       200 camera-size originals)
#
# Road: the real app (build/default/src/app/zorv-helper) on an Xvfb of its own, started afresh
# with a new data folder for each run. "Select folder" is clicked with xdotool, the folder's path
# typed into Qt's folder picker and Return pressed; the time is taken (`date +%s%N`) just before
# the Return is sent. The end is stamped inside the page (bench/road.mjs): the second animation
# frame after the QR code's image has decoded on the ready screen, on the page's clock
# (performance.timeOrigin + performance.now(), the same epoch clock). Then the QR code is read off
# the X screen with zbarimg, and the gallery on disk must hold every image. The page-side waiter
# (node) is started and its stopwatch armed before the Return: node's own start would otherwise
# take CPU from the road that the engine alone never has to share.
# Engine: build/default/bench/prepare_bench FOLDER, one process, its own wall time of
# prepare_selection; its gallery goes to the same file system (TMPDIR) as the app's.
# App and engine runs alternate (which goes first alternates too); medians of the runs.
# During each road the CPU time of every thread of the app and of its web-engine processes is
# read from /proc/PID/task/*/stat (utime + stime) before the Return and after the end; the
# "(ended)" line of a process is what its threads that ended meanwhile used (in the app: the
# preparation's conversion workers).
#
# Everything runs inside a network namespace made here (bench/road_lib.sh). Needs root.
# ZORV_ROAD_APP_ENV="NAME=value ..." adds variables to the app's environment only (for example
# QSG_RHI_BACKEND=opengl, which keeps Qt's OpenGL path, to measure that path in the same run).
# ZORV_ROAD_AGAIN=1: the folder was prepared before. Each road's app gets, before the Return,
# a gallery of the folder and its record of earlier previews in its own data folder (made by
# prepare_bench, as the app makes them), and the engine prepares the folder once untimed and
# then again with the same record: both take every preview from the earlier gallery.
# Exits nonzero only when something could not be measured; the goal is only reported.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=bench/road_lib.sh
source bench/road_lib.sh

if [[ "${1:-}" != --inside ]]; then
  runs=${1:-3}
  [[ "$runs" =~ ^[1-9][0-9]*$ ]] ||
    { echo "usage: bench/road_speed.sh [runs >= 1] [exports|originals|FOLDER ...]" >&2; exit 2; }
  shift || true
  road_tools bench/road_speed.sh
  nice -n 10 cmake --build --preset default --target zorv_helper prepare_bench >/dev/null
  mapfile -t made < <(bench/road_corpus.sh)
  [[ $# -gt 0 ]] || set -- exports originals
  folders=()
  for name in "$@"; do
    case $name in
      exports) folders+=("${made[0]}") ;;
      originals) folders+=("${made[1]}") ;;
      *) [[ -d $name ]] || { echo "no such folder: $name" >&2; exit 2; }
         folders+=("$(cd "$name" && pwd)") ;;
    esac
  done
  road_in_namespace "$root/bench/road_speed.sh" --inside "$runs" "${folders[@]}"
  exit $?
fi

# Inside the namespace from here on.
runs=$2
folders=("${@:3}")
engine=$root/build/default/bench/prepare_bench
shots=$root/build/bench
mkdir -p "$shots"
started=$(date +%s)

road_begin
read -r -a app_env <<<"${ZORV_ROAD_APP_ENV:-}"

# One line per thread of a process and its descendants: process kind, pid/tid, thread name,
# CPU ticks (utime + stime); then one line per process with tid "all" and the ticks of all its
# threads, ended ones included. Kinds: app, the engine's zygotes, and renderer (what a zygote
# forked: it keeps the zygote's command line).
thread_ticks() {  # pid
  local pids=("$1") i=0 pid child kind
  declare -A kinds=([$1]=app)
  while ((i < ${#pids[@]})); do
    for child in $(pgrep -P "${pids[i]}" || true); do
      pids+=("$child")
      if [[ ${kinds[${pids[i]}]} == app ]]; then
        kind=$(tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep -o -- '--type=[a-z-]*' | cut -c8- || true)
        kinds[$child]=${kind:-child}
      else
        kinds[$child]=renderer
      fi
    done
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do
    kind=${kinds[$pid]}
    {
      for stat in "/proc/$pid/task/"*/stat; do cat "$stat" 2>/dev/null && echo; done
      echo "all $(cat "/proc/$pid/stat" 2>/dev/null)"
    } | awk -v kind="$kind" -v pid="$pid" '
      NF {
        all = ($1 == "all"); line = all ? substr($0, 5) : $0
        lp = index(line, "("); rp = 0
        for (i = length(line); i > lp; i--) if (substr(line, i, 1) == ")") { rp = i; break }
        if (!lp || !rp) next
        tid = all ? "all" : substr(line, 1, lp - 2)
        comm = substr(line, lp + 1, rp - lp - 1)
        split(substr(line, rp + 2), f, " ")
        print kind "\t" pid "/" tid "\t" comm "\t" f[12] + f[13]
      }'
  done
}

# CPU seconds per thread group between two thread_ticks snapshots, largest first: names with
# their numbers folded (llvmpipe-0, llvmpipe-1 -> llvmpipe-*).
cpu_groups() {  # before after
  awk -F'\t' -v hz="$(getconf CLK_TCK)" '
    NR == FNR { before[$2] = $4; next }
    {
      used = ($4 - before[$2]) / hz
      if ($2 ~ /\/all$/) { proc = $2; sub(/\/all$/, "", proc); total[proc] += used; kind[proc] = $1; next }
      proc = $2; sub(/\/.*$/, "", proc); live[proc] += used
      name = $3; gsub(/[0-9]+/, "*", name)
      group[$1 ": " name] += used
    }
    END {
      for (p in total) group[kind[p] ": (ended)"] += total[p] - live[p]
      for (g in group) if (group[g] >= 0.005) printf "%.2f\t%s\n", group[g], g
    }' "$1" "$2" | sort -rn
}

declare -A result
declare -A group_sum

# One road through the app: fills result[FOLDER,RUN,road|phase_*|llvmpipe|llvmthreads|appcpu|renders].
app_run() {  # folder run
  local folder=$1 run=$2 t0 state images key
  road_start_app "${app_env[@]}"
  if [[ -n ${ZORV_ROAD_AGAIN:-} ]]; then
    mkdir -p "$road_data/com.zorvr.helper"
    "$engine" "$folder" --root "$road_data/com.zorvr.helper/prepared" \
      --record "$road_data/com.zorvr.helper/previews.sqlite3" >/dev/null
  fi
  sleep 1  # the start's own work is not part of the road
  road_pick "$folder"
  road_watch_start 600 || { cat "$work/app.log" >&2; return 1; }
  sleep 1
  thread_ticks "$road_pid" >"$work/before"
  t0=$(date +%s%N)
  xdotool key Return
  road_watch_end || { cat "$work/app.log" >&2; return 1; }
  state=$road_state
  thread_ticks "$road_pid" >"$work/after"
  echo "  (outer clock: end seen $(( ($(date +%s%N) - t0) / 1000000 )) ms after the Return)" >&2

  # Again: the earlier gallery is there too, and shares its files with the app's.
  images=$(find "$road_data"/com.zorvr.helper/prepared/*/images -type f 2>/dev/null | wc -l)
  [[ $images -eq $(( $(find "$folder" -maxdepth 1 -name '*.jpg' | wc -l) * (${ZORV_ROAD_AGAIN:+1} + 1) )) ]] ||
    { echo "the app's galleries hold $images images" >&2; cat "$work/app.log" >&2; return 1; }
  [[ -z ${ZORV_ROAD_AGAIN:-} ]] ||
    echo "  previews shared by the two galleries: $(find "$road_data"/com.zorvr.helper/prepared/*/images -type f -links +1 | wc -l) of $images" >&2
  road_read_qr "$state" "$shots/road_ready.png" ||
    { echo "no pairing QR code could be read off the screen ($shots/road_ready.png)" >&2; return 1; }

  key="$folder,$run"
  # shellcheck disable=SC2016 # JavaScript, not shell
  while IFS=$'\t' read -r name value; do result[$key,$name]=$value; done < <(
    node -e '
      const s = JSON.parse(process.argv[1]); const t0 = Number(process.argv[2]) / 1e6; const m = s.marks;
      const steps = [["loading", t0, m.loading], ["progress", m.loading, m.progress],
                     ["complete", m.progress, m.complete], ["ready", m.complete, m.ready],
                     ["qr", m.ready, m["qr-loaded"]], ["painted", m["qr-loaded"], m.painted]];
      console.log(`road\t${(m.painted - t0).toFixed(0)}`);
      for (const [name, from, to] of steps) console.log(`phase_${name}\t${(to - from).toFixed(0)}`);
      console.log(`renders\t${s.labelRenders}`);
      console.log(`skew\t${s.skew.toFixed(1)}`);' "$state" "$t0")
  cpu_groups "$work/before" "$work/after" >"$work/groups"
  result[$key,llvmpipe]=$(awk -F'\t' '$2 ~ /llvmpipe/ {s += $1} END {printf "%.2f", s}' "$work/groups")
  result[$key,llvmthreads]=$(awk -F'\t' '$3 ~ /^llvmpipe/' "$work/after" | wc -l)
  result[$key,appcpu]=$(awk -F'\t' '{s += $1} END {printf "%.2f", s}' "$work/groups")
  while IFS=$'\t' read -r seconds name; do
    group_sum[$folder,$name]=$(awk -v a="${group_sum[$folder,$name]:-0}" -v b="$seconds" 'BEGIN {print a + b}')
  done <"$work/groups"
  {
    echo "  road ${result[$key,road]} ms (the page's clock is ${result[$key,skew]} ms behind the wall clock); CPU of the app's threads during it (s):"
    head -n 12 "$work/groups" | sed 's/^/    /'
  } >&2
  road_stop_app
  sleep 1
}

# The engine alone on the same folder, in one process: fills result[FOLDER,RUN,engine|enginecpu].
engine_run() {  # folder run
  local folder=$1 run=$2 output t0 again=()
  if [[ -n ${ZORV_ROAD_AGAIN:-} ]]; then
    again=(--root "$work/engine$run/prepared" --record "$work/engine$run/previews.sqlite3")
    mkdir -p "$work/engine$run"
    "$engine" "$folder" "${again[@]}" >/dev/null
  fi
  t0=$(date +%s%N)
  output=$(TMPDIR=$work /usr/bin/time -f 'cpu %U %S' -o "$work/time" "$engine" "$folder" "${again[@]}")
  echo "  (outer clock: $(( ($(date +%s%N) - t0) / 1000000 )) ms)" >&2
  result[$folder,$run,engine]=$(awk '{for (i = 1; i < NF; i++) if ($i == "wall") printf "%.0f", $(i + 1) * 1000}' <<<"$output")
  result[$folder,$run,enginecpu]=$(awk '/^cpu/ {printf "%.2f", $2 + $3}' "$work/time")
  echo "  engine ${result[$folder,$run,engine]} ms ($output)" >&2
  sleep 1
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
values() {  # folder key
  for run in $(seq "$runs"); do echo "${result[$1,$run,$2]}"; done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for folder in "${folders[@]}"; do
  # The same page cache for both: every file read once before the first run.
  cat "$folder"/*.jpg >/dev/null
  for run in $(seq "$runs"); do
    if ((run % 2)); then order=(app engine); else order=(engine app); fi
    for side in "${order[@]}"; do
      echo "$(basename "$folder") run $run: $side" >&2
      "${side}_run" "$folder" "$run"
    done
  done
done

echo "machine: $(nproc) processors; load average (1, 5, 15 min) before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
[[ ${#app_env[@]} -eq 0 ]] || echo "app environment: ${app_env[*]}"
for folder in "${folders[@]}"; do
  images=$(find "$folder" -maxdepth 1 -name '*.jpg' | wc -l)
  echo
  echo "### $(basename "$folder"): $images images"
  echo
  echo "| run | road ms | engine ms | road / engine | llvmpipe CPU s | app CPU s | engine CPU s | label renders |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for run in $(seq "$runs"); do
    k="$folder,$run"
    echo "| $run | ${result[$k,road]} | ${result[$k,engine]} | $(ratio "${result[$k,road]}" "${result[$k,engine]}") | ${result[$k,llvmpipe]} | ${result[$k,appcpu]} | ${result[$k,enginecpu]} | ${result[$k,renders]} |"
  done
  road_median=$(values "$folder" road | median)
  engine_median=$(values "$folder" engine | median)
  echo "| **median** | $road_median | $engine_median | **$(ratio "$road_median" "$engine_median")** | $(values "$folder" llvmpipe | median) | $(values "$folder" appcpu | median) | $(values "$folder" enginecpu | median) | $(values "$folder" renders | median) |"
  echo
  echo "median of the runs' own ratios: $(for run in $(seq "$runs"); do ratio "${result[$folder,$run,road]}" "${result[$folder,$run,engine]}"; echo; done | median);" \
    "llvmpipe threads in the app: $(values "$folder" llvmthreads | median)"
  echo "where the road's time goes (medians, ms): Return -> loading screen $(values "$folder" phase_loading | median);" \
    "-> first count $(values "$folder" phase_progress | median); -> $images / $images $(values "$folder" phase_complete | median);" \
    "-> ready screen $(values "$folder" phase_ready | median); -> QR decoded $(values "$folder" phase_qr | median);" \
    "-> painted $(values "$folder" phase_painted | median)"
  echo
  echo "CPU of the app's threads during the road (mean of the runs, s):"
  for name_key in "${!group_sum[@]}"; do
    [[ ${name_key%%,*} == "$folder" ]] || continue
    awk -v s="${group_sum[$name_key]}" -v n="$runs" -v g="${name_key#*,}" 'BEGIN {printf "%.2f\t%s\n", s / n, g}'
  done | sort -rn | head -n 14 | sed 's/^/    /'
done
echo
echo "full run: $(($(date +%s) - started)) s"
