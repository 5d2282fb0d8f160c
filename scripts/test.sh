#!/usr/bin/env bash
# Builds and runs every test: checks the formatting, then the normal build in build/, the
# AddressSanitizer and UndefinedBehaviorSanitizer build in build-sanitize/, and a clang build in
# build-clang/ (warnings are errors in all of them), the tests of the threaded paths in a clang
# ThreadSanitizer build in build-tsan/ (GCC 12 warns falsely there), then a short run of every
# fuzz target (SQZ4_FUZZ_SECONDS, default 30). Every peer tool the tests use is installed first
# and required: a test whose peer is missing fails here instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-test-tools.sh
export SQZ4_REQUIRE_PEERS=1
jobs=$(nproc)

echo "== formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

for variant in build:OFF:g++ build-sanitize:ON:g++ build-clang:OFF:clang++; do
  IFS=: read -r dir sanitize compiler <<<"$variant"
  echo "== $dir"
  CXX=$compiler cmake -S . -B "$dir" -DSANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done

echo "== build-tsan (the threaded paths)"
CXX=clang++ cmake -S . -B build-tsan -DSANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs"
(cd build-tsan && ctest --output-on-failure -j "$jobs" -R 'WorkerPool|Jobs|EncoderPaths|DecoderPaths|EncoderInstances|Parallel|Threads|Sqz4Tga|Unsqz4|Damage|ForeignScrambleKey|DecompressDriver|CompressionDriver')

echo "== fuzz targets (${SQZ4_FUZZ_SECONDS:-30} s each)"
bash scripts/fuzz.sh "${SQZ4_FUZZ_SECONDS:-30}"
