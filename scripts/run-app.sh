#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop app; folders or photos given here are
# opened in it (handed to the app if it runs already).
#   scripts/run-app.sh [FOLDER|PHOTO...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target zorv_helper
if [[ $(uname -s) == Darwin ]]; then
  # The app bundle, started the way Finder starts it (not run by this project's CI).
  exec open -a "build/default/src/app/ZORV Helper.app" "$@"
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display to open the window on: run this from a desktop session (or under xvfb-run)." >&2
  exit 1
fi
if [[ $(id -u) -eq 0 ]]; then
  # Chromium's sandbox cannot run for root; the app keeps it on for everyone else.
  echo "Running as root: the web engine's sandbox is turned off for this start." >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec build/default/src/app/zorv-helper "$@"
