#!/usr/bin/env bash
# The two folders of bench/road_speed.sh, in bench/corpus/ (git-ignored), made once:
#   exports500/     500 different JPEGs as a photographer's editor exports them for ZORV (the
#                   recommended export: long edge 2048 px, quality 65, 4:2:0, sRGB profile
#                   embedded, the source's EXIF kept): crops of the 11 photographs among
#                   Debian's plasma-workspace-wallpapers, one in five upright, every other one
#                   mirrored. About 2 minutes on two cores.
#   originals200/   200 camera-size originals (6000 x 4000): hard links to bench/corpus/large,
#                   which bench/corpus.sh makes (48 files unless it was asked for more).
#
#   bench/road_corpus.sh           prints the two folders' paths
# A folder that already holds its count is kept as it is; delete it to make it again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=bench/corpus
wallpapers=/usr/share/wallpapers
photos=(BytheWater ColdRipple ColorfulCups DarkestHour EveningGlow FallenLeaf Grey Kite
        OneStandsOut Path summer_1am)
photo_path() { echo "$wallpapers/$1/contents/images/2560x1600.jpg"; }

count_jpegs() { find "$1" -maxdepth 1 -name '*.jpg' 2>/dev/null | wc -l; }

exports=$out/exports500
if [[ $(count_jpegs "$exports") -ne 500 ]]; then
  for p in "${photos[@]}"; do
    [[ -f $(photo_path "$p") ]] || { echo "missing wallpaper: $(photo_path "$p")" >&2; exit 1; }
  done
  echo "making $exports (500 exports, 2048 px long edge, quality 65) ..." >&2
  rm -rf "$exports" && mkdir -p "$exports/.work"
  # "sRGB IEC61966-2.1", the profile an editor embeds in an sRGB export; Kite carries it.
  convert "$(photo_path Kite)" "$exports/.work/srgb.icc"
  jobs=()
  for i in $(seq 0 499); do
    photo=${photos[i % 11]}
    variant=$((i / 11))
    if ((i % 5 == 4)); then
      # Upright: a 2:3 crop of the landscape photograph, 1100 to 1600 px high.
      h=$((1100 + (variant * 97) % 501)); w=$((h * 2 / 3))
    else
      w=$((1800 + (variant * 131) % 761)); h=$((w * 2 / 3))
      ((h <= 1600)) || { h=1600; w=2400; }
    fi
    x=$(((variant * 389) % (2561 - w)))
    y=$(((variant * 211) % (1601 - h)))
    flop=$((variant % 2))
    jobs+=("$(photo_path "$photo") ${w}x${h}+$x+$y $flop $exports/IMG_$(printf '%04d' $((i + 1))).jpg")
  done
  # shellcheck disable=SC2016 # expanded by sh -c
  make='f=; [ "$2" = 1 ] && f=-flop
        convert -quiet "$0" -crop "$1" +repage $f -resize 2048x2048 -type TrueColor \
          -profile "$4" -quality 65 -sampling-factor 2x2 "$3.part" && mv "$3.part" "$3"'
  printf '%s\n' "${jobs[@]}" | sed "s|\$| $exports/.work/srgb.icc|" |
    xargs -P "$(nproc)" -L 1 sh -c "$make"
  rm -rf "$exports/.work"
  [[ $(count_jpegs "$exports") -eq 500 ]] || { echo "making $exports failed" >&2; exit 1; }
fi

originals=$out/originals200
if [[ $(count_jpegs "$originals") -ne 200 ]]; then
  [[ $(count_jpegs "$out/large") -ge 1 ]] || bench/corpus.sh >&2
  mapfile -t large < <(find "$out/large" -maxdepth 1 -name '*.jpg' | sort)
  echo "making $originals (200 hard links to the ${#large[@]} files of $out/large) ..." >&2
  rm -rf "$originals" && mkdir -p "$originals"
  for i in $(seq 0 199); do
    ln "${large[i % ${#large[@]}]}" "$originals/DSC_$(printf '%04d' $((i + 1))).jpg"
  done
fi

echo "$root/$exports"
echo "$root/$originals"
