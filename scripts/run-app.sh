#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
echo "The desktop window is not part of this build yet: the engine (scan, previews, gallery,"
echo "local transfer) is built in build/default and checked by scripts/test.sh."
