#!/usr/bin/env bash
# Builds and runs every test: the normal build in build/, then the AddressSanitizer and
# UndefinedBehaviorSanitizer build in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-test-tools.sh
jobs=$(nproc)
for variant in build:OFF build-sanitize:ON; do
  dir=${variant%%:*}
  sanitize=${variant##*:}
  cmake -S . -B "$dir" -DSANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done
