#!/usr/bin/env bash
# Builds the benchmark corpus in bench/corpus/ (git-ignored), repeatably:
#   large/NNN.jpg  camera-like 24-megapixel JPEGs: a photograph from Debian's
#                  plasma-workspace-wallpapers upscaled to 6000 x 4000, fine grain, quality 92,
#                  4:2:0; an EXIF block on every file, orientation 6 on every third, an sRGB ICC
#                  profile on every other one.
#   small/NNN.jpg  previews-sized sources (long edge <= 1000), which the converter only copies.
#
#   bench/corpus.sh [count]    count of large images, default 48
#
# Existing files are kept, so a second run is quick; delete bench/corpus/ to start over.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench

count=${1:-48}
[[ "$count" =~ ^[0-9]+$ && "$count" -ge 1 ]] || { echo "usage: bench/corpus.sh [count >= 1]" >&2; exit 2; }

out=bench/corpus
wallpapers=/usr/share/wallpapers
# Photographs only (the package also has drawings and abstract art), one file each.
photos=(BytheWater ColdRipple ColorfulCups DarkestHour EveningGlow FallenLeaf Grey Kite
        OneStandsOut Path summer_1am)
export VIPS_WARNING=0  # the wallpapers' EXIF blocks make libvips chatty

mkdir -p "$out/large" "$out/small" "$out/.work"
work=$(cd "$out/.work" && pwd)
trap 'rm -rf "$work"' EXIT

photo_path() { echo "$wallpapers/$1/contents/images/2560x1600.jpg"; }
for p in "${photos[@]}"; do
  [[ -f "$(photo_path "$p")" ]] || { echo "missing wallpaper: $(photo_path "$p")" >&2; exit 1; }
done

# The sRGB profile that libvips carries, taken from a tiny file it writes.
vips black "$work/black.v" 8 8 --bands 3
vips jpegsave "$work/black.v" "$work/srgb.jpg" --profile srgb
perl -e '
  local $/; open my $f, "<:raw", $ARGV[0] or die; my $d = <$f>;
  my $i = 2;
  while ($i + 4 <= length $d) {
    my ($m, $len) = unpack "x C n", substr($d, $i, 4);
    if ($m == 0xE2 && substr($d, $i + 4, 12) eq "ICC_PROFILE\0") {
      print substr($d, $i + 18, $len - 16); exit 0;
    }
    $i += 2 + $len;
  }
  die "no ICC profile\n";' "$work/srgb.jpg" > "$work/srgb.icc"

# Adds an EXIF block (IFD0 with Orientation only, big-endian) and, when a profile file is given,
# an ICC profile in one APP2 segment, right after the start of image.
add_metadata() {  # file orientation [icc-file]
  perl -e '
    my ($file, $orientation, $icc_file) = @ARGV;
    local $/; open my $f, "<:raw", $file or die; my $d = <$f>; close $f;
    substr($d, 0, 2) eq "\xFF\xD8" or die "$file: not a JPEG\n";
    my $tiff = "MM" . pack("n N n n n N n n N", 42, 8, 1, 0x0112, 3, 1, $orientation, 0, 0);
    my $exif = "Exif\0\0" . $tiff;
    my $segments = "\xFF\xE1" . pack("n", 2 + length $exif) . $exif;
    if (defined $icc_file) {
      open my $p, "<:raw", $icc_file or die; my $icc = <$p>;
      my $body = "ICC_PROFILE\0" . pack("C C", 1, 1) . $icc;
      $segments .= "\xFF\xE2" . pack("n", 2 + length $body) . $body;
    }
    substr($d, 2, 0) = $segments;
    open $f, ">:raw", $file or die; print $f $d; close $f or die;' "$@"
}
export -f add_metadata photo_path
export work wallpapers

# Grain: a few fixed Gaussian fields, shared by the images.
grains=4
for ((g = 0; g < grains; g++)); do
  vips gaussnoise "$work/noise$g.v" 6000 4000 --sigma 5 --mean 0 --seed $((g + 1))
  vips cast "$work/noise$g.v" "$work/grain$g.v" char
  rm "$work/noise$g.v"
done

make_large() {  # index photo crop flip grain orientation icc target
  local i=$1 photo=$2 crop=$3 flip=$4 grain=$5 orientation=$6 icc=$7 target=$8
  local t="$work/large$i"
  vips thumbnail "$(photo_path "$photo")" "$t-a.v" 6000 --height 4000 --size both --crop "$crop"
  if [[ $flip == 1 ]]; then vips flip "$t-a.v" "$t-b.v" horizontal; mv "$t-b.v" "$t-a.v"; fi
  if [[ $(vipsheader -f bands "$t-a.v") == 1 ]]; then  # a black-and-white photograph
    vips colourspace "$t-a.v" "$t-b.v" srgb; mv "$t-b.v" "$t-a.v"
  fi
  vips add "$t-a.v" "$work/grain$grain.v" "$t-s.v"
  vips cast "$t-s.v" "$t-c.v" uchar
  vips jpegsave "$t-c.v" "$t.jpg" --Q 92 --subsample-mode on --strip
  if [[ $icc == 1 ]]; then add_metadata "$t.jpg" "$orientation" "$work/srgb.icc"
  else add_metadata "$t.jpg" "$orientation"; fi
  rm -f "$t-a.v" "$t-s.v" "$t-c.v"
  mv "$t.jpg" "$target"
}
export -f make_large

crops=(centre low high attention entropy)
jobs=()
for ((i = 0; i < count; i++)); do
  name=$(printf '%03d.jpg' "$i")
  [[ -s "$out/large/$name" ]] && continue
  photo=${photos[i % ${#photos[@]}]}
  variant=$((i / ${#photos[@]}))
  crop=${crops[variant % ${#crops[@]}]}
  flip=$((variant % 2))
  orientation=1; ((i % 3 == 0)) && orientation=6
  icc=$((i % 2 == 0 ? 1 : 0))
  jobs+=("$i $photo $crop $flip $((i % grains)) $orientation $icc $out/large/$name")
done
# Files beyond the requested count belong to an earlier, larger corpus.
for f in "$out"/large/*.jpg; do
  [[ -e "$f" ]] || continue
  n=$(basename "$f" .jpg)
  ((10#$n >= count)) && rm -f "$f"
done
if ((${#jobs[@]} > 0)); then
  echo "Making ${#jobs[@]} large images in $out/large ..."
  printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -L 1 bash -c 'make_large "$@"' _
fi

# Small sources: width height orientation icc
small=("1000 667 1 1" "667 1000 1 0" "800 600 6 1" "1000 1000 1 0" "640 427 1 0"
       "960 640 6 0" "1000 750 1 1" "900 600 1 0")
for ((i = 0; i < ${#small[@]}; i++)); do
  name=$(printf '%03d.jpg' "$i")
  [[ -s "$out/small/$name" ]] && continue
  read -r w h orientation icc <<<"${small[i]}"
  photo=${photos[(i * 5 + 3) % ${#photos[@]}]}
  vips thumbnail "$(photo_path "$photo")" "$work/small.jpg[Q=92,strip]" "$w" --height "$h" \
    --size both --crop centre
  if [[ $icc == 1 ]]; then add_metadata "$work/small.jpg" "$orientation" "$work/srgb.icc"
  else add_metadata "$work/small.jpg" "$orientation"; fi
  mv "$work/small.jpg" "$out/small/$name"
done

echo "Corpus: $(ls "$out/large" | wc -l) large and $(ls "$out/small" | wc -l) small images in $out"
