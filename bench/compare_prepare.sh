#!/usr/bin/env bash
# Whole-gallery preparation beside its peers, measured side by side in one run on this machine:
#   - 48 camera-size JPEGs: prepare_bench against two parallel vipsthumbnail processes (the
#     fair use of two cores) and two parallel `djpeg -scale 1/4` loops (the decode floor);
#   - 2,000 small JPEGs (the copy route): images per second;
#   - 200 camera-size JPEGs: peak RSS.
#   bench/compare_prepare.sh [runs]     runs per measurement, default 3; medians are printed
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
scripts/install-deps.sh bench
cmake --preset default >/dev/null
cmake --build --preset default --target prepare_bench >/dev/null
bench/corpus.sh 48 >/dev/null

bin=build/default/bench/prepare_bench
large=bench/corpus/large
small=bench/corpus/small
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=("$large"/*.jpg)
n=${#files[@]}
first=("${files[@]:0:n/2}")
second=("${files[@]:n/2}")

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

ours() {  # folder -> wall milliseconds
  local line
  line=$("$bin" "$1")
  awk '{for (i = 1; i <= NF; i++) if ($i == "wall") printf "%d\n", $(i + 1) * 1000}' <<<"$line"
}
vips_pair() {
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  local start; start=$(now_ms)
  VIPS_CONCURRENCY=1 vipsthumbnail -s 1000 -o "$work/vips/%s.jpg[Q=62]" "${first[@]}" &
  VIPS_CONCURRENCY=1 vipsthumbnail -s 1000 -o "$work/vips/%s.jpg[Q=62]" "${second[@]}" &
  wait
  echo $(($(now_ms) - start))
}
# The same peer started once per image, two at a time: how a per-file script would use it.
vips_per_file() {
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  local start; start=$(now_ms)
  printf '%s\0' "${files[@]}" |
    VIPS_CONCURRENCY=1 xargs -0 -P 2 -n 1 vipsthumbnail -s 1000 -o "$work/vips/%s.jpg[Q=62]"
  echo $(($(now_ms) - start))
}
djpeg_pair() {
  local start; start=$(now_ms)
  (for f in "${first[@]}"; do djpeg -scale 1/4 "$f" >/dev/null; done) &
  (for f in "${second[@]}"; do djpeg -scale 1/4 "$f" >/dev/null; done) &
  wait
  echo $(($(now_ms) - start))
}

declare -a t_ours t_vips t_vips1 t_djpeg
for ((r = 0; r < runs; r++)); do
  t_ours+=("$(ours "$large")")
  t_vips+=("$(vips_pair)")
  t_vips1+=("$(vips_per_file)")
  t_djpeg+=("$(djpeg_pair)")
done
m_ours=$(median "${t_ours[@]}")
m_vips=$(median "${t_vips[@]}")
m_vips1=$(median "${t_vips1[@]}")
m_djpeg=$(median "${t_djpeg[@]}")

# 2,000 small sources: hard links give distinct names without using more disk.
mkdir -p "$work/small2000"
smalls=("$small"/*.jpg)
for ((i = 0; i < 2000; i++)); do
  ln "${smalls[i % ${#smalls[@]}]}" "$work/small2000/$(printf 'IMG_%04d.jpg' "$i")"
done
declare -a s_rate
for ((r = 0; r < runs; r++)); do
  s_rate+=("$("$bin" "$work/small2000" | awk '{for (i = 1; i <= NF; i++) if ($i == "images/s") printf "%d\n", $(i - 1)}')")
done

mkdir -p "$work/large200"
for ((i = 0; i < 200; i++)); do
  ln "${files[i % n]}" "$work/large200/$(printf 'IMG_%04d.jpg' "$i")"
done
rss200=$("$bin" "$work/large200" | awk '{for (i = 1; i <= NF; i++) if ($i == "RSS") print $(i + 1)}')

echo
echo "Preparation of $n camera-size JPEGs, median of $runs runs, $(nproc) cores"
printf '  %-34s %7d ms  %6.1f images/s\n' "prepare_selection" "$m_ours" "$(echo "$n $m_ours" | awk '{print $1 * 1000 / $2}')"
printf '  %-34s %7d ms  %6.1f images/s\n' "vipsthumbnail, 2 processes" "$m_vips" "$(echo "$n $m_vips" | awk '{print $1 * 1000 / $2}')"
printf '  %-34s %7d ms  %6.1f images/s\n' "vipsthumbnail, a process per image" "$m_vips1" "$(echo "$n $m_vips1" | awk '{print $1 * 1000 / $2}')"
printf '  %-34s %7d ms  %6.1f images/s\n' "djpeg -scale 1/4, 2 processes" "$m_djpeg" "$(echo "$n $m_djpeg" | awk '{print $1 * 1000 / $2}')"
echo "  throughput vs vipsthumbnail:  $(echo "$m_vips $m_ours" | awk '{printf "%.2f x (target >= 2.5 x)", $1 / $2}')"
echo "    (vs a process per image:    $(echo "$m_vips1 $m_ours" | awk '{printf "%.2f x)", $1 / $2}')"
echo "  time vs the decode floor:     $(echo "$m_ours $m_djpeg" | awk '{printf "%.2f x (target <= 1.3 x)", $1 / $2}')"
echo "2,000 small JPEGs (copy route): $(median "${s_rate[@]}") images/s (target >= 1500)"
echo "200 camera-size JPEGs: peak RSS $rss200 MB (target <= 150 MB)"
