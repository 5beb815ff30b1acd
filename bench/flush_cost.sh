#!/usr/bin/env bash
# What flushing a gallery to the disk costs: two builds of prepare_bench, one without the fsync
# calls and one with them, prepare the same folder into a root on the real disk, alternating,
# and the medians are compared.
#   bench/flush_cost.sh WITHOUT WITH [runs] [count] [route]
# WITHOUT and WITH are prepare_bench binaries: WITH from this tree, WITHOUT from the commit
# before "Flush each preview, the manifest and the folders before the final rename".
# runs: per binary, default 3. count: images, default 200. route: "large" (camera-size JPEGs,
# converted; the default) or "small" (copied). The root is made under $TMPDIR (default
# /tmp), which must not be a tmpfs, or the flushes cost nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
without=$1 with=$2 runs=${3:-3} count=${4:-200} route=${5:-large}
bench/corpus.sh 16 >/dev/null

# shellcheck source=bench/disk_work.sh
source bench/disk_work.sh
disk_work flush

# Hard links give distinct names without using more disk; every preview is its own file.
files=(bench/corpus/"$route"/*.jpg)
mkdir -p "$work/shoot"
for ((i = 0; i < count; i++)); do
  ln "${files[i % ${#files[@]}]}" "$work/shoot/$(printf 'IMG_%04d.jpg' "$i")"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
wall_ms() {
  "$1" "$work/shoot" | awk '{for (i = 1; i <= NF; i++) if ($i == "wall") printf "%d\n", $(i + 1) * 1000}'
}

"$without" "$work/shoot" >/dev/null  # warm the page cache with the sources
declare -a t_without t_with
# Every run starts with nothing left to write back from the one before, and the order swaps
# each round, so neither binary pays for the other's writes.
for ((r = 0; r < runs; r++)); do
  if ((r % 2 == 0)); then
    sync; t_without+=("$(wall_ms "$without")")
    sync; t_with+=("$(wall_ms "$with")")
  else
    sync; t_with+=("$(wall_ms "$with")")
    sync; t_without+=("$(wall_ms "$without")")
  fi
  echo "run $((r + 1)): without ${t_without[r]} ms, with ${t_with[r]} ms"
done
m_without=$(median "${t_without[@]}")
m_with=$(median "${t_with[@]}")
# Each pair ran back to back, so its ratio is the least touched by other load on the machine.
declare -a pair_pct
for ((r = 0; r < runs; r++)); do
  pair_pct+=("$(echo "${t_without[r]} ${t_with[r]}" | awk '{printf "%.1f\n", ($2 - $1) * 100 / $1}')")
done
echo "$count $route JPEGs, median of $runs runs: without $m_without ms, with $m_with ms" \
  "($(echo "$m_without $m_with" | awk '{printf "%+.1f %%", ($2 - $1) * 100 / $1}'));" \
  "median of the pairs' differences $(median "${pair_pct[@]}") %"
