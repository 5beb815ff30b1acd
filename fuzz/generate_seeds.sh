#!/bin/sh
# (Re)makes the seed corpora in fuzz/corpus/: JPEGs with cjpeg/jpegtran (libjpeg-turbo-progs) and
# a small CMYK writer on libjpeg; manifests, UUIDs, UTF-8 and HTTP request heads from Python.
# The seeds are committed; run this only to change them (hand-added regression inputs stay:
# restore them with git if a corpus folder is rewritten).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O1 -o "$work/cmyk_jpeg" "$here/seeds/cmyk_jpeg.c" -ljpeg
python3 "$here/seeds/make_seeds.py" "$here/corpus" "$work/cmyk_jpeg"
du -sh "$here/corpus"
