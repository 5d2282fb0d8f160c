// The version stamp of the JFIF files this system writes: a comment segment right after the APP0
// segment whose text names the writer and, in its last digit, the order of the rows (V1.00 bottom
// row first, V1.01 top row first). The decompressor reads that digit to turn the picture the
// right way up.
// State: constant.
#pragma once

#include <cstddef>

inline constexpr char kStampBottomUp[] = "ZUNT Technologies Inc. V1.00";
inline constexpr char kStampTopDown[] = "ZUNT Technologies Inc. V1.01";
inline constexpr char kStampTopDownDigit = '1';

// SOI (2 bytes), APP0 (18 bytes) and the comment's marker and length (4 bytes) come first.
inline constexpr size_t kStampTextOffset = 24;
// The last digit of the version: the text's last character before its zero byte.
inline constexpr size_t kStampRowOrderOffset = kStampTextOffset + sizeof kStampBottomUp - 2;
static_assert(kStampRowOrderOffset == 51);
