#!/usr/bin/env bash
# Installs what the project needs: Debian packages (Homebrew formulae on macOS), then the page
# tests' npm packages.
# Idempotent: installs only what is missing, and refreshes the package lists once, only when
# something has to be installed.
#   scripts/install-deps.sh          build and test dependencies
#   scripts/install-deps.sh bench    also the benchmark peers and the photo corpus sources (Linux)
set -euo pipefail
cd "$(dirname "$0")/.."

# The page tests' driver and audit, pinned by the lock file; skipped when already in place.
page_packages() {
  local page=tests/page
  if [[ -f $page/package-lock.json ]] && ! cmp -s $page/package-lock.json $page/node_modules/.package-lock.json; then
    npm ci --prefix $page --no-audit --no-fund --loglevel=error
  fi
}

# macOS: the same libraries and test oracles from Homebrew, under Homebrew's formula names
# (icu4c is keg-only: CMakeLists.txt asks brew where it is). This project's CI does not run it.
# The desktop services' bus tests (dbus, dunst) are Linux-only: on macOS those services are the
# system's own, so no formula stands for them here.
if [[ $(uname -s) == Darwin ]]; then
  command -v brew >/dev/null || { echo "Homebrew is needed to install the libraries: https://brew.sh" >&2; exit 1; }
  # sqlite: macOS ships libsqlite3 and its header in the SDK already; the formula is the same
  # library for a build outside Xcode's SDK.
  formulae=(cmake ninja pkgconf jpeg-turbo libexif icu4c nlohmann-json tl-expected boost qrencode
            sqlite googletest google-benchmark qt librsvg node jpeginfo zbar)
  missing=()
  for formula in "${formulae[@]}"; do
    brew list --formula --versions "$formula" >/dev/null 2>&1 || missing+=("$formula")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    brew install "${missing[@]}"
  fi
  page_packages
  exit 0
fi

build=(cmake ninja-build g++ pkg-config git
       libexpected-dev libicu-dev nlohmann-json3-dev libjpeg62-turbo-dev libexif-dev
       libboost-dev libqrencode-dev libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev
       qt6-base-dev qt6-base-private-dev qt6-webengine-dev qt6-webchannel-dev librsvg2-bin dpkg-dev file
       clang libclang-rt-14-dev libc++-14-dev libc++abi-14-dev googletest)
# clang with libFuzzer's runtime builds the fuzz targets of the test command's smoke run; with
# libc++ and GoogleTest's sources (Debian's libgtest is built for libstdc++) the libcxx preset.
# Oracles nobody here wrote: an independent JPEG decoder and checker, a QR decoder and an SVG
# rasteriser, a real HTTP client, and network namespaces for the end-to-end transfer test; real
# photographs (KDE's wallpapers) for the preview tests and the benchmark corpus. The window and
# the page are tested for real: an X server, a browser, and node for the browser driver; gio
# launches the app through its desktop entry as a file manager does. The desktop services are
# tested on buses of the tests' own (the bus daemon and its tools) with a real notification server;
# an XFS image on a loop device shows the previews' copy-on-write clones, two ext4 images on one
# loop device two disks in one card reader, and FAT and exFAT (the kernel's, or through FUSE)
# images the disks whose times are not trusted. The Debian package is checked by Debian's
# lintian, its software centre entry by appstreamcli, its manual page by man. The firewall's
# check and opening run against the real firewalld and polkitd in network namespaces of the
# tests' own.
test=(libjpeg-turbo-progs jpeginfo zbar-tools curl iproute2 plasma-workspace-wallpapers
      xvfb xauth x11-utils xdotool libx11-dev imagemagick fonts-dejavu-core chromium desktop-file-utils
      libglib2.0-bin dbus-daemon dbus-bin dunst xfsprogs e2fsprogs dosfstools exfatprogs exfat-fuse
      lintian appstream man-db firewalld polkitd util-linux coreutils)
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
# The tests start firewalld themselves, in namespaces of their own: installing the package must
# not turn on a firewall for this machine, which systemd would do at once and at every boot.
if [[ " ${missing[*]} " == *" firewalld "* && -d /run/systemd/system ]]; then
  "${sudo[@]}" systemctl mask firewalld.service
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

page_packages
