#!/usr/bin/env bash
# Writes a prepared gallery for the serving benchmarks into DIR (created): `count` images (default
# 1) that are hard links to one real 1000-pixel preview of about 200 KB, "images/preview.jpg"
# first, and their manifest. Prints the first image's id.
#   bench/preview_gallery.sh DIR [count]
set -euo pipefail
dir=$1 count=${2:-1}

source_photo=$(readlink -f /usr/share/wallpapers/Autumn/contents/images/2560x1600.jpg)
mkdir -p "$dir/images"
convert "$source_photo" -resize 1000x1000 -quality 90 "$dir/images/preview.jpg"
read -r width height < <(identify -format '%w %h\n' "$dir/images/preview.jpg")
first_id=$(cat /proc/sys/kernel/random/uuid)
{
  printf '{"version":1,"galleryId":"%s","title":"Benchmark","imageCount":%d,"images":[' \
    "$(cat /proc/sys/kernel/random/uuid)" "$count"
  for ((i = 0; i < count; i++)); do
    name=preview.jpg id=$first_id
    if ((i > 0)); then
      name=preview-$i.jpg id=$(cat /proc/sys/kernel/random/uuid)
      ln "$dir/images/preview.jpg" "$dir/images/$name"
      printf ','
    fi
    printf '{"id":"%s","originalFilename":"%s","filename":"%s","orderIndex":%d,' \
      "$id" "$name" "$name" "$i"
    printf '"width":%d,"height":%d,"decision":"undecided"}' "$width" "$height"
  done
  printf ']}'
} > "$dir/manifest.json"
echo "$first_id"
