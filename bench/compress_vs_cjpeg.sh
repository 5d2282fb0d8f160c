#!/usr/bin/env bash
# Whole process against whole process: sqz4 /JFIF and cjpeg -targa on the same 24-bit TGA of
# 12 megapixels, at the same quantisation tables (Q 5), 4:4:4 and the integer DCT. Prints wall
# time and peak memory of both. Needs a Release build in build-bench/ (cmake -DSQZ4_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert ../shared/samples/jpeg/tahoe-gps.jpg -resize '4000x3000!' -type TrueColor "$work/big.tga"
python3 - "$work/q.txt" <<'PY'
import sys
K1 = [16,11,10,16,24,40,51,61,12,12,14,19,26,58,60,55,14,13,16,24,40,57,69,56,14,17,22,29,51,87,
      80,62,18,22,37,56,68,109,103,77,24,35,55,64,81,104,113,92,49,64,78,87,103,121,120,101,72,92,
      95,98,112,100,103,99]
K2 = [17,18,24,47] + [99]*4 + [18,21,26,66] + [99]*4 + [24,26,56] + [99]*5 + [47,66] + [99]*6 + [99]*32
with open(sys.argv[1], "w") as f:
    for t in (K1, K2):
        f.write(" ".join(str(max(2, min(255, 5 * v // 50))) for v in t) + "\n")
PY
measure() {
  /usr/bin/time -f "%e %M" "$@" 2> "$work/time.txt" > /dev/null || true  # sqz4 ends with 18
  tail -n 1 "$work/time.txt"
}
read -r ours_s ours_kb < <(measure build-bench/bin/sqz4 "$work/big.tga" "$work/ours.jpg" /JFIF)
read -r theirs_s theirs_kb < <(measure cjpeg -targa -qtables "$work/q.txt" -qslots 0,1,1 \
  -sample 1x1,1x1,1x1 -dct int -outfile "$work/theirs.jpg" "$work/big.tga")
printf 'sqz4  /JFIF      %6.2f s  %7d KB peak  %d bytes\n' "$ours_s" "$ours_kb" "$(stat -c %s "$work/ours.jpg")"
printf 'cjpeg -targa     %6.2f s  %7d KB peak  %d bytes\n' "$theirs_s" "$theirs_kb" "$(stat -c %s "$work/theirs.jpg")"
python3 -c "print('time ratio sqz4/cjpeg: %.2f   memory ratio: %.2f' % ($ours_s/$theirs_s, $ours_kb/$theirs_kb))"
