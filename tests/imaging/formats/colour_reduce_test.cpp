/*
 * Checks the reduction of true-colour pictures to 256 colours and the steps it is made of. A pixel
 * becomes a 15-bit code that interleaves the top five bits of its channels; the codes are counted,
 * a palette is chosen from the counts in code order, and pixels are matched to entries by code.
 * Tests build a record with colour_record, reduce it and read the result with indices_of, or run
 * one step by hand to compare with the whole. The VGA palette, computed without reducing the
 * record, is tested last.
 */
#include "imaging/formats/colour_reduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A 24-bit record (blue, green, red bytes) holding the given pixels, one line per row.
ImageRecord colour_record(uint16_t w, uint16_t h, const std::vector<Rgb>& pixels) {
  ImageRecord r;
  r.format = 4;
  init_image_record(r, w, h, 24);
  r.colour_order = 1;
  EXPECT_EQ(allocate_image_store(r, memory_preference::extended, services()), st::ok);
  std::vector<uint8_t> line(r.bytes_per_line);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb& p = pixels[y * w + x];
      line[3 * x] = p.b, line[3 * x + 1] = p.g, line[3 * x + 2] = p.r;
    }
    EXPECT_EQ(write_image_line(r, line.data(), static_cast<int32_t>(y), r.bytes_per_line), st::ok);
  }
  return r;
}

// Joins the rows of an 8-bit record without their padding, so element y * width + x lines up with
// the pixels given to colour_record.
std::vector<uint8_t> indices_of(ImageRecord& r) {
  std::vector<uint8_t> all, line(r.bytes_per_line);
  for (int32_t y = 0; y < r.height; ++y) {
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    all.insert(all.end(), line.begin(), line.begin() + r.width);
  }
  return all;
}

uint16_t code_of(const uint8_t* rgb) {
  return colour_code(rgb[0], rgb[1], rgb[2]);
}

}  // namespace

TEST(ColourCode, InterleavesTheTopFiveBits) {
  // Bits 0 to 4 of green's top five land on bits 1, 4, 7, 10 and 13 of the code, so 3 gives 2 + 16
  // = 18; red sits one bit higher, blue one lower.
  const uint16_t green[] = {0, 2, 16, 18, 128, 130, 144, 146, 1024};
  for (uint8_t v = 0; v < 9; ++v) {
    EXPECT_EQ(colour_code(0, uint8_t(v << 3), 0), green[v]);
    EXPECT_EQ(colour_code(uint8_t(v << 3), 0, 0), green[v] << 1);
    EXPECT_EQ(colour_code(0, 0, uint8_t(v << 3)), green[v] >> 1);
  }
  EXPECT_EQ(colour_code(255, 255, 255), 0x7FFF);
  EXPECT_EQ(colour_code(7, 7, 7), 0);  // the low three bits do not count
  // A code decodes to a colour inside its own cell, so coding that colour again must give the code
  // back.
  for (uint32_t c = 0; c < kColourCodes; ++c) {
    uint8_t rgb[3];
    decode_colour_code(uint16_t(c), rgb);
    ASSERT_EQ(code_of(rgb), c);
    ASSERT_EQ(rgb[0] & 7, 0);
  }
}

TEST(ColourReduction, TenColoursAreKeptAndFilledBetween) {
  const Rgb colours[10] = {{250, 10, 10}, {10, 250, 10},   {10, 10, 250},  {128, 128, 128},
                           {0, 0, 0},     {255, 255, 255}, {200, 100, 50}, {50, 100, 200},
                           {90, 0, 180},  {33, 66, 99}};
  std::vector<Rgb> pixels;
  for (int i = 0; i < 1000; ++i) pixels.push_back(colours[i % 10]);
  ImageRecord src = colour_record(100, 10, pixels);
  ImageRecord dst;
  ASSERT_EQ(reduce_to_256_colours(src, dst, 256, services()), st::ok);
  EXPECT_EQ(dst.bits_per_pixel, 8);
  EXPECT_EQ(dst.palette_count, 256);
  EXPECT_EQ(dst.colour_order, 0);
  EXPECT_TRUE(dst.flags & image_flag::reduced);

  std::vector<uint16_t> histogram(kColourCodes);
  std::vector<uint8_t> line(src.bytes_per_line);
  for (int32_t y = 0; y < 10; ++y) {
    EXPECT_EQ(read_image_line(src, line.data(), y, src.bytes_per_line), st::ok);
    count_colours(line.data(), 100, 24, histogram.data(), 1);
  }
  uint8_t palette[768];
  // The palette is chosen a second time from a histogram counted here, to learn how many entries
  // were really chosen, as dst.palette_count says 256.
  int count = choose_palette(1000, histogram.data(), kColourCodes, palette, 256);
  ASSERT_LE(count, 256);
  EXPECT_EQ(0, std::memcmp(palette, dst.palette, 3 * count));
  // The ten colours, as their five-bit cells, in curve order among the entries.
  std::vector<uint16_t> wanted;
  for (const Rgb& c : colours) wanted.push_back(colour_code(c.r, c.g, c.b));
  std::sort(wanted.begin(), wanted.end());
  size_t found = 0;
  // Goes through the palette once and moves on to the next wanted code only after a match, so all
  // ten are found only if they stand in rising code order.
  for (int i = 0; i < count && found < wanted.size(); ++i) {
    uint8_t cell[3];
    decode_colour_code(wanted[found], cell);
    if (std::memcmp(palette + 3 * i, cell, 3) == 0) ++found;
  }
  EXPECT_EQ(found, wanted.size());
  // Room left over is accepted only when neighbours differ by at most 1 over the three channels
  // together, so that nothing fits between them.
  if (count < 256) {
    for (int j = 0; j + 1 < count; ++j) {
      const uint8_t* a = palette + 3 * j;
      EXPECT_LT(std::abs(a[0] - a[3]) + std::abs(a[1] - a[4]) + std::abs(a[2] - a[5]), 2);
    }
  }
  // Each pixel gets an entry of its own five-bit cell.
  std::vector<uint8_t> idx = indices_of(dst);
  // Cells are compared, not exact colours, as the low three bits are lost: 250 and 248 share the
  // five-bit value 31.
  for (size_t i = 0; i < idx.size(); ++i)
    ASSERT_EQ(code_of(dst.palette + 3 * idx[i]),
              colour_code(pixels[i].r, pixels[i].g, pixels[i].b));
}

TEST(ColourReduction, OneColourGivesOneEntry) {
  ImageRecord src = colour_record(20, 20, std::vector<Rgb>(400, Rgb{77, 140, 201}));
  ImageRecord dst;
  ASSERT_EQ(reduce_to_256_colours(src, dst, 256, services()), st::ok);
  // 77, 140 and 201 lose their low three bits: 72, 136 and 200.
  EXPECT_EQ(dst.palette[0], 72);
  EXPECT_EQ(dst.palette[1], 136);
  EXPECT_EQ(dst.palette[2], 200);
  for (int i = 3; i < 768; ++i) ASSERT_EQ(dst.palette[i], 0);
  for (uint8_t v : indices_of(dst)) ASSERT_EQ(v, 0);
}

TEST(ColourReduction, SaturatedCountersStillReduce) {
  std::vector<Rgb> pixels(400 * 200, Rgb{10, 20, 30});
  for (int i = 0; i < 40; ++i) pixels[i * 97] = Rgb{240, 230, 220};
  ImageRecord src = colour_record(400, 200, pixels);
  std::vector<uint16_t> histogram(kColourCodes);
  std::vector<uint8_t> line(src.bytes_per_line);
  for (int32_t y = 0; y < 200; ++y) {
    EXPECT_EQ(read_image_line(src, line.data(), y, src.bytes_per_line), st::ok);
    count_colours(line.data(), 400, 24, histogram.data(), 1);
  }
  // The common colour has 79960 pixels; the counter stops at 65535, where wrapping would leave
  // 14424.
  EXPECT_EQ(histogram[colour_code(10, 20, 30)], 65535);
  ImageRecord dst;
  ASSERT_EQ(reduce_to_256_colours(src, dst, 256, services()), st::ok);
  std::vector<uint8_t> idx = indices_of(dst);
  // Pixel 0 is one of the 40 rare ones and pixel 1 a common one; both must still get an entry of
  // their own cell.
  EXPECT_EQ(code_of(dst.palette + 3 * idx[0]), colour_code(240, 230, 220));
  EXPECT_EQ(code_of(dst.palette + 3 * idx[1]), colour_code(10, 20, 30));
}

// A record of colour codes made from the blue, green, red rows of 3 or 4 bytes a pixel reduces
// to the palette and indices of the 24-bit record of the same pixels: many colours of uneven
// counts, one of them past the counters' 65535.
TEST(ColourReduction, ARecordOfColourCodesReducesAsItsPixels) {
  const uint16_t w = 400, h = 200;
  std::vector<Rgb> pixels(size_t(w) * h, Rgb{31, 97, 160});
  uint32_t seed = 1;
  // Steps of 1, 2 and 4 in turn visit 0, 1, 3, 7, 8, 10, 14, so three pixels in seven are replaced
  // and the rest keep the first colour.
  for (size_t i = 0; i < pixels.size(); i += 1 + i % 7) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t v = seed >> 8;
    // The masks make the spread uneven: green loses two bits and blue has bit 6 set.
    pixels[i] = Rgb{uint8_t(v), uint8_t(v >> 8 & 0xF3), uint8_t((v >> 16) | 0x40)};
  }
  ImageRecord src = colour_record(w, h, pixels);
  for (int pixel_bytes : {3, 4}) {
    SCOPED_TRACE(pixel_bytes);
    ImageRecord codes;
    codes.format = 4;
    init_image_record(codes, w, h, 16);
    codes.flags |= image_flag::colour_codes;
    ASSERT_EQ(allocate_image_store(codes, memory_preference::extended, services()), st::ok);
    // With 4-byte pixels the fourth byte stays 0xEE and must not change the code.
    std::vector<uint8_t> in(src.bytes_per_line), row(size_t(w) * pixel_bytes + 1, 0xEE),
        line(codes.bytes_per_line);
    for (int32_t y = 0; y < h; ++y) {
      ASSERT_EQ(read_image_line(src, in.data(), y, src.bytes_per_line), st::ok);
      for (uint32_t x = 0; x < w; ++x) std::memcpy(&row[x * pixel_bytes], &in[3 * x], 3);
      colour_codes_of_row(row.data(), w, pixel_bytes, line.data());
      ASSERT_EQ(write_image_line(codes, line.data(), y, codes.bytes_per_line), st::ok);
    }
    // Both start zeroed because compute_vga_palette leaves the slots beyond its count alone, and
    // all 768 bytes are compared.
    uint8_t vga_of_pixels[768] = {}, vga_of_codes[768] = {};
    ASSERT_EQ(compute_vga_palette(src, vga_of_pixels), st::ok);
    ASSERT_EQ(compute_vga_palette(codes, vga_of_codes), st::ok);
    EXPECT_EQ(0, std::memcmp(vga_of_pixels, vga_of_codes, 768));
    ImageRecord of_pixels, of_codes;
    ASSERT_EQ(reduce_to_256_colours(src, of_pixels, 256, services()), st::ok);
    ASSERT_EQ(reduce_to_256_colours(codes, of_codes, 256, services()), st::ok);
    EXPECT_EQ(0, std::memcmp(of_pixels.palette, of_codes.palette, 768));
    EXPECT_EQ(indices_of(of_pixels), indices_of(of_codes));
    EXPECT_FALSE(of_codes.flags & image_flag::colour_codes);
    free_image_store(codes);
    free_image_store(of_pixels);
    free_image_store(of_codes);
  }
  free_image_store(src);
}

TEST(ColourReduction, MatchesByCurvePositionNotDistance) {
  // Entries at codes 0x0000 and 0x4000; a pixel at code 0x3FFF is one step from the second on
  // the curve but nearer the first by XOR.
  uint8_t palette[6];
  decode_colour_code(0x0000, palette);
  decode_colour_code(0x4000, palette + 3);
  PaletteMatcher matcher;
  matcher.build(palette, 2);
  uint8_t pixel[3];
  decode_colour_code(0x3FFF, pixel);
  uint8_t bgr[3] = {pixel[2], pixel[1], pixel[0]}, out = 9;
  matcher.map_row(bgr, 1, 24, &out, 2, 1);
  // By XOR 0x3FFF is 0x3FFF from the first entry and 0x7FFF from the second, so entry 0 wins,
  // though as a colour {120, 248, 248} lies closer to {128, 0, 0} than to black.
  EXPECT_EQ(out, 0);
}

TEST(ColourReduction, PhotographPsnr) {
  REQUIRE_SAMPLES();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  std::string tga = dir.file("photo.tga");
  RunResult r = run_program("/usr/bin/convert", {std::string(SAMPLES_DIR) + "/jpeg/testorig.jpg",
                                                 "-type", "TrueColor", tga});
  ASSERT_EQ(r.exit_status, 0) << r.output;
  ImageRecord src;
  ASSERT_EQ(read_tga(tga, src, kLoadLines, memory_preference::extended, 0, 0, services()), st::ok);
  ImageRecord dst;
  ASSERT_EQ(reduce_to_256_colours(src, dst, 256, services()), st::ok);
  std::vector<uint8_t> a(src.bytes_per_line), b(dst.bytes_per_line);
  double se = 0;
  for (int32_t y = 0; y < src.height; ++y) {
    EXPECT_EQ(read_image_line(src, a.data(), y, src.bytes_per_line), st::ok);
    EXPECT_EQ(read_image_line(dst, b.data(), y, dst.bytes_per_line), st::ok);
    for (uint32_t x = 0; x < src.width; ++x)
      for (int c = 0; c < 3; ++c) {
        // Lines are blue first and the palette red first, so c = 0 pairs byte 2 of the pixel with
        // the entry's red.
        double d = double(a[3 * x + 2 - c]) - dst.palette[3 * b[x] + c];
        se += d * d;
      }
  }
  double mse = se / (3.0 * src.width * src.height);
  double psnr = 10 * std::log10(255.0 * 255.0 / mse);
  std::printf("reduced %dx%d photograph: PSNR %.2f dB\n", src.width, src.height, psnr);
  RecordProperty("psnr", std::to_string(psnr));
  // 25 dB is a mean square error of about 206, or some 14 levels a channel.
  EXPECT_GT(psnr, 25.0);
}

TEST(VgaPalette, EightBitRecordsArePermutedByTheSortedCodes) {
  ImageRecord r;
  // No storage is allocated: for an 8-bit record the palette alone is enough.
  init_image_record(r, 4, 4, 8);
  for (int i = 0; i < 256; ++i) decode_colour_code(uint16_t(i * 128), r.palette + 3 * i);
  uint8_t out[768];
  ASSERT_EQ(compute_vga_palette(r, out), st::ok);
  EXPECT_EQ(0, std::memcmp(out, r.palette, 768));  // already in curve order
  // Slot i now holds code (255 - i) * 128, so sorting moves it to slot 255 - i; slot 0, with code
  // 32640, goes to 255.
  for (int i = 0; i < 256; ++i) decode_colour_code(uint16_t((255 - i) * 128), r.palette + 3 * i);
  ASSERT_EQ(compute_vga_palette(r, out), st::ok);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(0, std::memcmp(out + 3 * (255 - i), r.palette + 3 * i, 3));
}

TEST(VgaPalette, TrueColourRecordsKeepTheCallersSlotsBeyondTheCount) {
  ImageRecord r = colour_record(8, 8, std::vector<Rgb>(64, Rgb{100, 150, 200}));
  uint8_t out[768];
  // The filler shows which slots were written: one colour gives one entry, so bytes 3 to 767 must
  // keep it.
  std::memset(out, 0xAB, sizeof out);
  ASSERT_EQ(compute_vga_palette(r, out), st::ok);
  EXPECT_EQ(out[0], 96);
  EXPECT_EQ(out[1], 144);
  EXPECT_EQ(out[2], 200);
  for (int i = 3; i < 768; ++i) ASSERT_EQ(out[i], 0xAB);
}
