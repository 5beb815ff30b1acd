#!/usr/bin/env bash
# Compares our preview conversion with the decode floor and with the peer tool, in one go on the
# same files, and measures the peak memory of one large conversion:
#
#   bench/compare.sh [count] [rounds]      defaults: 48 large images, 3 rounds
#
# Builds the corpus first (bench/corpus.sh, which installs the peers), then the default preset.
# See bench/README.md for what is measured and the figures measured here.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-48}
rounds=${2:-3}

bench/corpus.sh "$count"
cmake --preset default >/dev/null
cmake --build --preset default --target zorv_convert_one zorv_compare_tools convert_bench

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
images=()
for ((i = 0; i < count; i++)); do images+=("bench/corpus/large/$(printf '%03d' "$i").jpg"); done

echo
build/default/bench/zorv_compare_tools --rounds "$rounds" "$out" "${images[@]}"

echo
echo "Peak memory of one conversion (/usr/bin/time -v, ${images[0]}):"
for tool in "build/default/bench/zorv_convert_one ${images[0]} $out/rss.jpg" \
            "djpeg -scale 1/4 -outfile /dev/null ${images[0]}" \
            "vipsthumbnail -s 1000 -o $out/%s.jpg[Q=62] ${images[0]}"; do
  name=$(basename "${tool%% *}")
  VIPS_CONCURRENCY=1 /usr/bin/time -v $tool 2>&1 >/dev/null |
    awk -F: -v name="$name" '/Maximum resident/ {printf "  %-18s %6.1f MB\n", name, $2 / 1024}'
done
