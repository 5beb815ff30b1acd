#!/usr/bin/env bash
# Preparing again what was prepared before: the engine alone (build/default/bench/prepare_bench,
# one process per preparation, its own wall time of prepare_selection) with a record of earlier
# previews, on the folders of bench/road_corpus.sh.
#
#   bench/reuse_bench.sh [runs]          runs: default 3; medians, and each run's own ratios
#   BEFORE=OLD/prepare_bench bench/reuse_bench.sh [runs]
#                                        also times a build without the record (fresh rows)
#
# Each run works in a new folder under $TMPDIR (default /tmp, which must not be a tmpfs: the
# app's galleries live on a disk), and for each folder:
#   first   prepare_bench FOLDER --root ROOT --record RECORD: a new record, everything converted
#   again   the same command: everything taken from the first gallery
#   disk    du -sk of the first gallery, and of both in one call (du counts a file with several
#           names once): the blocks that the second gallery adds
# For "505" a copy of the 500 exports is prepared, then prepared again, then a folder of the same
# 500 files and 5 new ones (copies of 5 exports); "5 alone" is a fresh preparation of the 5.
# "fresh" alternates prepare_bench on the 500 exports without a record, with a new (empty) record,
# and, with BEFORE, the old build: what a first preparation pays for the record.
# Every timed preparation starts after `sync`, so none pays for another's writes.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/reuse_bench.sh [runs >= 1]" >&2; exit 2; }
before=${BEFORE:-}

nice -n 10 cmake --build --preset default --target prepare_bench >/dev/null
mapfile -t made < <(bench/road_corpus.sh)
exports=${made[0]} originals=${made[1]}
bench=$PWD/build/default/bench/prepare_bench

# shellcheck source=bench/disk_work.sh
source bench/disk_work.sh
disk_work reuse

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", 100 * a / b}'; }

# Runs prepare_bench; sets ms (wall), gallery and shared (previews shared with earlier galleries).
prepare() {
  local out
  sync
  out=$("$@")
  ms=$(awk '{for (i = 1; i <= NF; i++) if ($i == "wall") printf "%d\n", $(i + 1) * 1000}' <<<"$out")
  gallery=$(awk '$1 == "gallery" {print $2}' <<<"$out")
  shared=$(awk '/previews shared/ {print $NF}' <<<"$out")
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A first again kb_first kb_added shared_again
declare -a t500 t505 t5 fresh_none fresh_empty fresh_before
# A new link changes a file's change time, and a source changed in the last 2 s is not trusted.
settle() { sleep 2.1; }

"$bench" "$exports" >/dev/null  # the sources in the page cache
"$bench" "$originals" >/dev/null
for ((r = 0; r < runs; r++)); do
  run=$work/run$r
  mkdir -p "$run"
  for name in exports originals; do
    folder=$exports
    [[ $name == originals ]] && folder=$originals
    mkdir -p "$run/$name"
    args=("$folder" --root "$run/$name/prepared" --record "$run/$name/previews.sqlite3")
    prepare "$bench" "${args[@]}"
    first[$name,$r]=$ms
    g1=$gallery
    prepare "$bench" "${args[@]}"
    again[$name,$r]=$ms
    shared_again[$name,$r]=$shared
    kb_first[$name,$r]=$(du -sk "$g1" | cut -f1)
    kb_added[$name,$r]=$(du -sk "$g1" "$gallery" | tail -1 | cut -f1)
    echo "run $((r + 1)) $name: first ${first[$name,$r]} ms, again ${again[$name,$r]} ms" \
      "($(ratio "${again[$name,$r]}" "${first[$name,$r]}")), ${shared} shared;" \
      "disk: first ${kb_first[$name,$r]} KB, the second adds ${kb_added[$name,$r]} KB"
  done

  # 500 prepared before, 5 new. Copies, not links to the corpus: a link made or removed changes
  # the file's change time, and the next run's sources would be too fresh to be noted.
  mkdir -p "$run/s500" "$run/s505" "$run/s5"
  cp "$exports"/*.jpg "$run/s500/"
  ln "$run/s500/"*.jpg "$run/s505/"
  for i in 1 2 3 4 5; do
    cp "$exports/IMG_000$i.jpg" "$run/s505/IMG_050$i.jpg"
    ln "$run/s505/IMG_050$i.jpg" "$run/s5/"
  done
  settle
  args=(--root "$run/r505/prepared" --record "$run/r505/previews.sqlite3")
  mkdir -p "$run/r505"
  prepare "$bench" "$run/s500" "${args[@]}"
  prepare "$bench" "$run/s500" "${args[@]}"
  t500+=("$ms")
  prepare "$bench" "$run/s505" "${args[@]}"
  t505+=("$ms")
  prepare "$bench" "$run/s5"
  t5+=("$ms")
  echo "run $((r + 1)) 505: ${t505[r]} ms (5 alone ${t5[r]} ms + the 500 again ${t500[r]} ms =" \
    "$((t5[r] + t500[r])) ms)"

  # A first preparation with and without the record.
  prepare "$bench" "$exports"
  fresh_none+=("$ms")
  prepare "$bench" "$exports" --record "$run/empty.sqlite3"
  fresh_empty+=("$ms")
  line="run $((r + 1)) fresh 500: no record ${fresh_none[r]} ms, new record ${fresh_empty[r]} ms"
  if [[ -n $before ]]; then
    prepare "$before" "$exports"
    fresh_before+=("$ms")
    line+=", before ${fresh_before[r]} ms"
  fi
  echo "$line"
  rm -rf "$run"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "medians of $runs runs:"
for name in exports originals; do
  f=() a=() ratios=() kf=() ka=() sh=()
  for ((r = 0; r < runs; r++)); do
    f+=("${first[$name,$r]}") a+=("${again[$name,$r]}")
    ratios+=("$(ratio "${again[$name,$r]}" "${first[$name,$r]}")")
    kf+=("${kb_first[$name,$r]}") ka+=("${kb_added[$name,$r]}") sh+=("${shared_again[$name,$r]}")
  done
  mf=$(median "${f[@]}") ma=$(median "${a[@]}")
  echo "$name: first $mf ms, again $ma ms, again / first $(ratio "$ma" "$mf")" \
    "(runs: ${ratios[*]}), $(median "${sh[@]}") previews shared; disk: first $(median "${kf[@]}") KB, second adds" \
    "$(median "${ka[@]}") KB ($(percent "$(median "${ka[@]}")" "$(median "${kf[@]}")") %)"
done
m505=$(median "${t505[@]}") m5=$(median "${t5[@]}") m500=$(median "${t500[@]}")
echo "505 (500 prepared before): $m505 ms; 5 alone $m5 ms + the 500 again $m500 ms =" \
  "$((m5 + m500)) ms ($(ratio "$m505" "$((m5 + m500))"))"
line="fresh 500 exports: no record $(median "${fresh_none[@]}") ms, new record"
line+=" $(median "${fresh_empty[@]}") ms ($(ratio "$(median "${fresh_empty[@]}")" "$(median "${fresh_none[@]}")"))"
[[ -z $before ]] ||
  line+=", before $(median "${fresh_before[@]}") ms (no record / before $(ratio "$(median "${fresh_none[@]}")" "$(median "${fresh_before[@]}")"))"
echo "$line"
