// Inputs for the tests that compare the vector kernels with the scalar code: the instruction-set
// levels to force, real pictures in every pixel layout, and blocks of extreme and random values.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/codec/common/engine_options.h"

// The levels above scalar that this processor runs, lowest first.
std::vector<SimdLevel> vector_levels();

// A picture as blue, green, red bytes, top row first.
struct BgrPicture {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
};

// The repository's rose.tga.
std::vector<BgrPicture> repository_pictures();
// The uncompressed true-colour TGA files of the samples folder and a few of its photographs as
// djpeg decodes them (tests check REQUIRE_SAMPLES and REQUIRE_LIBJPEG first).
std::vector<BgrPicture> sample_pictures();
// Both; complete is false when the samples folder or djpeg is missing (the test then says so
// with REQUIRE_SAMPLES and REQUIRE_LIBJPEG after the pictures it has).
std::vector<BgrPicture> real_pictures(bool& complete);

// The picture in a pixel layout of bytes_per_pixel bytes: 1 grey (the green byte), 2 5-5-5
// words (top bits of each byte), 3 as it is, 4 with a fourth byte; the bits the encoder ignores
// (bit 15, the fourth byte) are pseudo-random.
std::vector<uint8_t> repack(const BgrPicture& picture, int bytes_per_pixel, uint32_t seed);

// 64-sample blocks of extreme values: all 32767, all -32768, checkerboards of both, single peaks
// at each position, alternating rows and columns.
std::vector<int16_t> extreme_blocks();
// count blocks of samples drawn uniformly from -limit..limit (limit up to 32768, which takes in
// -32768).
std::vector<int16_t> random_blocks(int count, int limit, std::mt19937& rng);
