#!/usr/bin/env bash
# Runs the tests of the page's texts.js in node (no browser, no npm packages): its own tests,
# and its answers beside the native side's. ZORV_TEXTS_ANSWERS names the texts_answers program
# of a build (ctest sets it), e.g.
#   ZORV_TEXTS_ANSWERS=build/default/tests/texts_answers tests/texts/run.sh
set -euo pipefail
if [[ -n ${ZORV_TEXTS_ANSWERS:-} ]]; then
  ZORV_TEXTS_ANSWERS=$(realpath "$ZORV_TEXTS_ANSWERS")
  export ZORV_TEXTS_ANSWERS
fi
cd "$(dirname "$0")"
exec node --test "$@" ./*.test.mjs
