#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the default build, then the same
# tests under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, the engine's tests built with clang and libc++, and a short run of every fuzz
# target on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset default
cmake --workflow --preset asan
cmake --workflow --preset tsan
cmake --workflow --preset libcxx
fuzz/run.sh 20
