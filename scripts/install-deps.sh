#!/usr/bin/env bash
# Installs what the project needs: Debian packages, then the page tests' npm packages.
# Idempotent: installs only what is missing, and refreshes the package lists once, only when
# something has to be installed.
#   scripts/install-deps.sh          build and test dependencies
#   scripts/install-deps.sh bench    also the benchmark peers and the photo corpus sources
set -euo pipefail
cd "$(dirname "$0")/.."

build=(cmake ninja-build g++ pkg-config git
       libexpected-dev libicu-dev nlohmann-json3-dev libjpeg62-turbo-dev libexif-dev
       libboost-dev libqrencode-dev libgtest-dev libgmock-dev libbenchmark-dev
       qt6-base-dev qt6-webengine-dev qt6-webchannel-dev librsvg2-bin dpkg-dev file
       clang libclang-rt-14-dev)
# clang with libFuzzer's runtime builds the fuzz targets of the test command's smoke run.
# Oracles nobody here wrote: an independent JPEG decoder and checker, a QR decoder and an SVG
# rasteriser, a real HTTP client, and network namespaces for the end-to-end transfer test; real
# photographs (KDE's wallpapers) for the preview tests and the benchmark corpus. The window and
# the page are tested for real: an X server, a browser, and node for the browser driver.
test=(libjpeg-turbo-progs jpeginfo zbar-tools curl iproute2 plasma-workspace-wallpapers
      xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core chromium)
bench=(libvips-tools imagemagick wrk nginx-light time)

wanted=("${build[@]}" "${test[@]}")
[[ "${1:-}" == bench ]] && wanted+=("${bench[@]}")
# node and npm from Debian, unless the machine already has them from elsewhere.
command -v node >/dev/null && command -v npm >/dev/null || wanted+=(nodejs npm)

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page tests' driver and audit, pinned by the lock file; skipped when already in place.
page=tests/page
if [[ -f $page/package-lock.json ]] && ! cmp -s $page/package-lock.json $page/node_modules/.package-lock.json; then
  npm ci --prefix $page --no-audit --no-fund --loglevel=error
fi
