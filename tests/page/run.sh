#!/usr/bin/env bash
# Runs the page's browser tests (Debian's chromium, driven by playwright-core).
# Needs `npm ci --prefix tests/page` first (scripts/install-deps.sh does it).
# Screenshots go to $ZORV_PAGE_SCREENSHOTS, by default build/page-screenshots.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ! -d node_modules/playwright-core ]]; then
  echo "tests/page: run 'npm ci --prefix tests/page' first" >&2
  exit 2
fi
exec node --test --test-concurrency=1 "$@" ./*.test.mjs
