#!/usr/bin/env bash
# Builds and runs every test: checks the formatting, then the normal build in build/, the
# AddressSanitizer and UndefinedBehaviorSanitizer build in build-sanitize/, and a clang build in
# build-clang/ (warnings are errors in all of them), the tests of the threaded paths in a clang
# ThreadSanitizer build in build-tsan/ (GCC 12 warns falsely there), then a short run of every
# fuzz target (SQZ4_FUZZ_SECONDS, default 30), side by side on the processors there are. Every
# peer tool the tests use is installed first and required: a test whose peer is missing fails here
# instead of skipping. Each phase's time is printed as it ends, and at the end the reason each
# skipped test gave (tests that need the shared sample files in ../shared skip without them).
# Needs no git: it runs in a copy of the sources as well as in a clone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-test-tools.sh
export SQZ4_REQUIRE_PEERS=1
jobs=$(nproc)
phase_start=$SECONDS
phase_done() {
  echo "-- $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

phase_done "installing the test tools"

echo "== formatting"
# The sources themselves, found without git: this may be a copy that is not a clone.
find bench fuzz imaging tests tools -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
phase_done formatting

for variant in build:OFF:g++ build-sanitize:ON:g++ build-clang:OFF:clang++; do
  IFS=: read -r dir sanitize compiler <<<"$variant"
  echo "== $dir"
  CXX=$compiler cmake -S . -B "$dir" -DSANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
  phase_done "$dir"
done

echo "== build-tsan (the threaded paths)"
CXX=clang++ cmake -S . -B build-tsan -DSANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs"
(cd build-tsan && ctest --output-on-failure -j "$jobs" -R 'WorkerPool|Jobs|EncoderPaths|DecoderPaths|EncoderInstances|Parallel|Threads|Sqz4Tga|Unsqz4|Damage|ForeignScrambleKey|DecompressDriver|CompressionDriver')
phase_done build-tsan

echo "== fuzz targets (${SQZ4_FUZZ_SECONDS:-30} s each)"
bash scripts/fuzz.sh "${SQZ4_FUZZ_SECONDS:-30}"
phase_done fuzz

echo "== skipped tests"
for dir in build build-sanitize build-clang build-tsan; do
  (cd "$dir" && cmake -DTITLE="Skipped in $dir, by reason:" -P "$root/tests/skip_reasons.cmake")
done
echo "== all passed in $SECONDS s"
