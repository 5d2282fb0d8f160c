#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing: the compilers (GCC, and clang
# with its fuzzer runtime), clang-format, CMake, GoogleTest, pkg-config, groff and man (the
# install test builds against the installed library and formats the manual pages), and the peer
# tools that tests use as oracles (Pillow, ImageMagick, libjpeg's cjpeg/djpeg, libtiff's tools,
# giflib's tools).
set -euo pipefail

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v clang++ >/dev/null || missing+=(clang)
command -v clang-format >/dev/null || missing+=(clang-format)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  missing+=(libclang-rt-dev)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v pkg-config >/dev/null || missing+=(pkgconf)
command -v groff >/dev/null || missing+=(groff-base)
command -v man >/dev/null || missing+=(man-db)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
[ -e /usr/bin/convert ] || missing+=(imagemagick)
command -v djpeg >/dev/null || missing+=(libjpeg-turbo-progs)
command -v tiffinfo >/dev/null || missing+=(libtiff-tools)
command -v giftext >/dev/null || missing+=(giflib-tools)
[ -e /usr/include/jpeglib.h ] || missing+=(libjpeg62-turbo-dev)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing test tools (install them, or run as root): ${missing[*]}" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
