// PPM and PGM pictures (what djpeg writes and cjpeg reads), and picture comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
  int width = 0, height = 0, channels = 0;  // 1 grey, 3 red, green, blue
  std::vector<uint8_t> pixels;              // top row first
};

bool read_netpbm(const std::string& path, Picture& picture);
void write_netpbm(const std::string& path, const Picture& picture);
// The picture upside down.
Picture flipped(const Picture& picture);
// PSNR in dB over all samples (99 when equal); the pictures must have the same size.
double psnr(const Picture& a, const Picture& b);
// The largest difference of one sample between two pictures, 256 when their sizes differ.
int largest_difference(const Picture& a, const Picture& b);

// What libjpeg's djpeg decodes from a JPEG file (-nosmooth -dct int), grey expanded to red,
// green, blue when rgb is set; messages holds what djpeg printed (its warnings).
struct Djpeg {
  Picture picture;
  std::string messages;
  bool ok = false;
};
Djpeg djpeg_decode(const std::string& jpeg, const std::string& scratch_pnm, bool rgb = true);
