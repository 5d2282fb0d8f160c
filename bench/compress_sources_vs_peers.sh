#!/usr/bin/env bash
# Whole process against whole process for the BMP and TIFF sources: sqz4 on a 12-megapixel 24-bit
# BMP against cjpeg reading the same BMP, at 4:4:4, 4:2:2 and 2x2 sampling and the tables of
# quality 5 and 50, and sqz4 on an LZW TIFF and an uncompressed TIFF of the same pixels against
# ImageMagick's convert -quality 75, for a photo-like picture and a real photograph scaled to 12
# megapixels, with SQZ4_THREADS=1, 4 and the default; medians of at least 10 runs with their
# spread, and peak memory (bench/vs_libjpeg.py).
#   bench/compress_sources_vs_peers.sh [BIN_DIR (default build-bench/bin)] [RUNS (default 11)]
# Needs a Release build (cmake -DCMAKE_BUILD_TYPE=Release -DSQZ4_BENCH=ON -B build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 bench/vs_libjpeg.py sources "${1:-build-bench/bin}" "${2:-11}"
