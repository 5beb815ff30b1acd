#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: installs only what is missing,
# and refreshes the package lists once, only when something has to be installed.
#   scripts/install-deps.sh          build and test dependencies
#   scripts/install-deps.sh bench    also the benchmark peers and the photo corpus sources
set -euo pipefail

build=(cmake ninja-build g++ pkg-config git
       libexpected-dev libicu-dev nlohmann-json3-dev libjpeg62-turbo-dev libexif-dev
       libboost-dev libqrencode-dev libgtest-dev libgmock-dev libbenchmark-dev)
# Oracles nobody here wrote: an independent JPEG decoder and checker, a QR decoder and an SVG
# rasteriser, a real HTTP client, and network namespaces for the end-to-end transfer test; real
# photographs (KDE's wallpapers) for the preview tests and the benchmark corpus.
test=(libjpeg-turbo-progs jpeginfo zbar-tools librsvg2-bin curl iproute2 plasma-workspace-wallpapers)
bench=(libvips-tools imagemagick wrk nginx-light time)

wanted=("${build[@]}" "${test[@]}")
[[ "${1:-}" == bench ]] && wanted+=("${bench[@]}")

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
