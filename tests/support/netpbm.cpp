/*
 * Moves pictures between memory and binary PGM or PPM files, measures how far two pictures differ,
 * and runs djpeg as a reference decoder. djpeg_decode ties these together: the program writes a
 * scratch file, which the reader here loads into the result.
 */
#include "tests/support/netpbm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/run.h"

bool read_netpbm(const std::string& path, Picture& p) {
  std::vector<uint8_t> bytes = read_file(path);
  // Only the first 64 bytes are parsed as the header. A field that cannot be read leaves maxval at
  // something other than 255, and the file is refused.
  std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  if ((magic != "P6" && magic != "P5") || maxval != 255) return false;
  p.channels = magic == "P6" ? 3 : 1;
  // Exactly one whitespace byte follows maxval. For a header of P6, 2 2 and 255 on three lines,
  // parsing stops at 10 and the 12 pixel bytes start at 11.
  size_t start = static_cast<size_t>(in.tellg()) + 1;
  size_t n = size_t(p.width) * p.height * p.channels;
  if (bytes.size() < start + n) return false;
  p.pixels.assign(bytes.begin() + start, bytes.begin() + start + n);
  return true;
}

void write_netpbm(const std::string& path, const Picture& p) {
  std::ofstream out(path, std::ios::binary);
  out << (p.channels == 3 ? "P6" : "P5") << "\n" << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(p.pixels.data()),
            static_cast<std::streamsize>(p.pixels.size()));
}

double psnr(const Picture& a, const Picture& b) {
  // A result of -1 marks pictures that cannot be compared. Only the sample counts are checked, not
  // width and height.
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return -1;
  double se = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    double d = double(a.pixels[i]) - b.pixels[i];
    se += d * d;
  }
  // Equal pictures would divide by zero below, so they get a fixed 99.
  if (se == 0) return 99;
  // The mean squared error is se over the sample count: if every sample is off by 1, the result is
  // about 48.13 dB.
  return 10 * std::log10(255.0 * 255.0 * a.pixels.size() / se);
}

int largest_difference(const Picture& a, const Picture& b) {
  // 256 is out of reach for 8-bit samples, so a size mismatch fails any limit a test may set.
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return most;
}

Djpeg djpeg_decode(const std::string& jpeg, const std::string& scratch_pnm, bool rgb) {
  Djpeg d;
  std::vector<std::string> args = {"-nosmooth", "-dct", "int"};
  if (rgb) args.push_back("-rgb");
  args.insert(args.end(), {"-outfile", scratch_pnm, jpeg});
  RunResult r = run_program("/usr/bin/djpeg", args);
  d.messages = r.output;
  // The scratch file is read only after an exit status of 0; messages is kept in either case.
  d.ok = r.exit_status == 0 && read_netpbm(scratch_pnm, d.picture);
  // A picture that still has one channel gets each grey value three times, so it can be compared
  // with a colour picture.
  if (d.ok && rgb && d.picture.channels == 1) {
    Picture expanded = d.picture;
    expanded.channels = 3;
    expanded.pixels.clear();
    for (uint8_t v : d.picture.pixels) expanded.pixels.insert(expanded.pixels.end(), {v, v, v});
    d.picture = expanded;
  }
  return d;
}

Picture flipped(const Picture& p) {
  // Rows are read from p and written to the copy, so no row is overwritten before it is used. With
  // three rows, row 0 comes from row 2.
  Picture f = p;
  size_t row = size_t(p.width) * p.channels;
  for (int y = 0; y < p.height; ++y)
    std::memcpy(&f.pixels[size_t(y) * row], &p.pixels[size_t(p.height - 1 - y) * row], row);
  return f;
}
