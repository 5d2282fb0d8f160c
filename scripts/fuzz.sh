#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each of them, first on its kept
# regression inputs (fuzz/regressions/<target>/), then for SECONDS (default 30) on a corpus seeded
# from the shared sample files and the target's dictionary. The targets run side by side, as many
# at once as there are processors this script may run on (SQZ4_FUZZ_JOBS sets another number);
# each one's report is printed in the order of the targets when all are done. A crash, leak,
# timeout above 1 s or out-of-memory fails the run; the input that did it is left in
# build-fuzz/findings/, beside the target's log.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)  # every path handed to a target is absolute: a target may change directory
seconds=${1:-30}
shift || true

CXX=clang++ cmake -S . -B build-fuzz -DSQZ4_FUZZ=ON -DSQZ4_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"

samples=$(realpath -m ../shared/samples)
# The sample folders whose files seed each target.
seeds_for() {
  case "$1" in
    file_info_fuzz) echo "$samples" ;;
    tga_*) echo "$samples/tga" ;;
    decode_* | zunt_* | jfif_* | jtif_*) echo "$samples/jpeg" ;;
    pcx_*) echo "$samples/pcx" ;;
    bmp_*) echo "$samples/bmp" ;;
    gif_* | lzw_*) echo "$samples/gif" ;;
    tiff_*) echo "$samples/tiff" ;;
  esac
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in build-fuzz/fuzz/*_fuzz; do targets+=("$(basename "$t")"); done
fi
findings=$root/build-fuzz/findings
mkdir -p "$findings"
rm -f "$findings"/*.report "$findings"/*.status

# Runs one target; its report goes to findings/<target>.report, its exit status to
# findings/<target>.status.
run_target() {
  local target=$1
  local binary=$root/build-fuzz/fuzz/$target
  local report=$findings/$target.report
  echo "== $target" >"$report"
  if [ -d "fuzz/regressions/$target" ]; then
    if ! "$binary" -runs=0 "$root/fuzz/regressions/$target"/* >/dev/null 2>&1; then
      echo "$target fails on a kept regression input" >>"$report"
      echo 1 >"$findings/$target.status"
      return
    fi
  fi
  local corpus
  corpus=$(mktemp -d)
  local seed_dirs=()
  for d in $(seeds_for "$target"); do
    [ -d "$d" ] && while IFS= read -r -d '' f; do
      cp "$f" "$corpus/$(basename "$f")"
    done < <(find "$d" -type f -size -2M ! -name '*.md' -print0)
  done
  [ -d "fuzz/corpus/$target" ] && seed_dirs+=("$root/fuzz/corpus/$target")
  local dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
  local log=$findings/$target.log
  local status=0
  "$binary" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "${dict[@]}" "$corpus" "${seed_dirs[@]}" \
    >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY)' "$log" \
    >>"$report" || true
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then echo "$target: finding in build-fuzz/findings/" >>"$report"; fi
  echo "$status" >"$findings/$target.status"
}

slots=${SQZ4_FUZZ_JOBS:-$(nproc)}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  cat "$findings/$target.report"
  if [ "$(cat "$findings/$target.status" 2>/dev/null || echo 1)" != 0 ]; then
    echo "$target failed: see build-fuzz/findings/" >&2
    failed=1
  fi
  rm -f "$findings/$target.report" "$findings/$target.status"
done
exit "$failed"
