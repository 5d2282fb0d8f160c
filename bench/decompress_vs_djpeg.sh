#!/usr/bin/env bash
# Whole process against whole process: unsqz4 /TGA24 and djpeg -targa -nosmooth -dct int on the
# same 12-megapixel JFIF file (4:2:2). Prints wall time and peak memory of both. Needs a Release
# build in build-bench/ (cmake -DSQZ4_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert ../shared/samples/jpeg/tahoe-gps.jpg -resize '4000x3000!' -type TrueColor ppm:- |
  cjpeg -sample 2x1 -quality 85 -dct int -outfile "$work/big.jpg"
measure() {
  /usr/bin/time -f "%e %M" "$@" 2> "$work/time.txt" > /dev/null || true  # unsqz4 ends with 18
  tail -n 1 "$work/time.txt"
}
read -r ours_s ours_kb < <(measure build-bench/bin/unsqz4 "$work/big.jpg" "$work/ours.tga" /TGA24)
read -r theirs_s theirs_kb < <(measure djpeg -targa -nosmooth -dct int -outfile "$work/theirs.tga" "$work/big.jpg")
printf 'unsqz4 /TGA24   %6.2f s  %7d KB peak\n' "$ours_s" "$ours_kb"
printf 'djpeg -targa    %6.2f s  %7d KB peak\n' "$theirs_s" "$theirs_kb"
python3 -c "print('time ratio unsqz4/djpeg: %.2f   memory ratio: %.2f' % ($ours_s/$theirs_s, $ours_kb/$theirs_kb))"
