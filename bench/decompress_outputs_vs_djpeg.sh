#!/usr/bin/env bash
# Whole process against whole process for the BMP, TIFF and GIF outputs: unsqz4 /BMP24 against
# djpeg -bmp and unsqz4 /GIF against djpeg -gif (256 colours each) on the same 12-megapixel JFIF
# file of cjpeg's (4:2:2, rows top row first), and the streaming outputs /BMP24, /PM24 and /TIF24
# of it and of a ZUNT file of sqz4's (rows bottom row first), beside /TGA24 of both (the TGA
# stream writes rows as they come). Prints the median wall time and peak memory of RUNS runs
# (default 3) of each, and the ratios. Needs a Release build in
# build-bench/ (cmake -DSQZ4_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert ../shared/samples/jpeg/tahoe-gps.jpg -resize '4000x3000!' -type TrueColor "$work/big.tga"
convert "$work/big.tga" ppm:- | cjpeg -sample 2x1 -quality 85 -dct int -outfile "$work/top_down.jpg"
build-bench/bin/sqz4 "$work/big.tga" "$work/bottom_up.cmp" /Z >/dev/null || true  # ends with 18

# measure COMMAND...: the median seconds and peak kilobytes of RUNS runs, as "s kb".
measure() {
  : >"$work/times.txt"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" "$@" 2>"$work/time.txt" >/dev/null || true  # unsqz4 ends with 18
    tail -n 1 "$work/time.txt" >>"$work/times.txt"
  done
  python3 - "$work/times.txt" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print(statistics.median(float(r[0]) for r in rows), int(statistics.median(int(r[1]) for r in rows)))
PY
}

declare -A s kb
row() {  # row NAME COMMAND...
  local name=$1
  shift
  read -r "s[$name]" "kb[$name]" < <(measure "$@")
  printf '%-30s %6.2f s  %7d KB peak\n' "$name" "${s[$name]}" "${kb[$name]}"
}
u=build-bench/bin/unsqz4
row "unsqz4 /BMP24 (top-down)" $u "$work/top_down.jpg" "$work/o.bmp" /BMP24
row "djpeg -bmp" djpeg -bmp -nosmooth -dct int -outfile "$work/d.bmp" "$work/top_down.jpg"
row "unsqz4 /GIF (top-down)" $u "$work/top_down.jpg" "$work/o.gif" /GIF
row "djpeg -gif" djpeg -gif -nosmooth -dct int -outfile "$work/d.gif" "$work/top_down.jpg"
row "unsqz4 /PM24 (top-down)" $u "$work/top_down.jpg" "$work/o.bmp" /PM24
row "unsqz4 /TIF24 (top-down)" $u "$work/top_down.jpg" "$work/o.tif" /TIF24
row "unsqz4 /BMP24 (bottom-up)" $u "$work/bottom_up.cmp" "$work/o.bmp" /BMP24
row "unsqz4 /TIF24 (bottom-up)" $u "$work/bottom_up.cmp" "$work/o.tif" /TIF24
row "unsqz4 /TGA24 (top-down)" $u "$work/top_down.jpg" "$work/o.tga" /TGA24
row "unsqz4 /TGA24 (bottom-up)" $u "$work/bottom_up.cmp" "$work/o.tga" /TGA24
python3 - "${s[unsqz4 /BMP24 (top-down)]}" "${s[djpeg -bmp]}" "${kb[unsqz4 /BMP24 (top-down)]}" \
  "${kb[djpeg -bmp]}" "${s[unsqz4 /GIF (top-down)]}" "${s[djpeg -gif]}" \
  "${kb[unsqz4 /GIF (top-down)]}" "${kb[djpeg -gif]}" <<'PY'
import sys
a = [float(v) for v in sys.argv[1:]]
print("/BMP24 against djpeg -bmp: time ratio %.2f   memory ratio %.2f" % (a[0] / a[1], a[2] / a[3]))
print("/GIF against djpeg -gif:   time ratio %.2f   memory ratio %.2f" % (a[4] / a[5], a[6] / a[7]))
PY
