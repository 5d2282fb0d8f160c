// The decoder on the system's own files, on streams with the edge cases of the marker parser and
// the JTIF directory reader, and on truncated and corrupted files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/zunt.h"
#include "imaging/codec/decode/decoder.h"
#include "imaging/codec/decode/idct.h"
#include "imaging/codec/decode/input_source.h"
#include "tests/support/decode_memory.h"
#include "tests/support/encode_memory.h"
#include "tests/support/files.h"
#include "tests/support/netpbm.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

EncodeJob smooth_job(uint16_t w, uint16_t h) {
  EncodeJob job;
  job.width = w, job.height = h;
  job.pixels.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        job.pixels[(size_t(y) * w + x) * 3 + c] =
            uint8_t(128 + 90 * std::sin(x / 13.0 + c) * std::cos(y / 11.0 - c));
  return job;
}

Picture as_rgb(const EncodeJob& job) {
  Picture p;
  p.width = job.width, p.height = job.height, p.channels = 3;
  for (size_t i = 0; i < job.pixels.size(); i += 3)
    p.pixels.insert(p.pixels.end(), {job.pixels[i + 2], job.pixels[i + 1], job.pixels[i]});
  return p;
}

std::string save(const ScratchDir& dir, const std::vector<uint8_t>& bytes,
                 const std::string& name) {
  write_file(dir.file(name), bytes);
  return dir.file(name);
}

// The offset of the first segment with this marker ahead of the coded data, or 0.
size_t find_segment(const std::vector<uint8_t>& b, uint8_t marker) {
  size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    if (b[at + 1] == marker) return at;
    if (b[at + 1] == 0xDA) break;
    at += 2 + get_be16(&b[at + 2]);
  }
  return 0;
}

}  // namespace

TEST(DecoderStreams, OwnFilesDecodeToTheEncodersPictureWithAnyBudget) {
  ScratchDir dir;
  struct Case {
    Container container;
    int16_t h0, v0;
    uint16_t restart;
  } cases[] = {{kContainerJfif, 1, 1, 0}, {kContainerJfif, 2, 1, 3}, {kContainerJfif, 2, 2, 0},
               {kContainerTiff, 1, 1, 0}, {kContainerTiff, 2, 1, 0}, {kContainerTiff, 2, 2, 7}};
  for (const Case& c : cases) {
    EncodeJob job = smooth_job(131, 75);
    job.container = c.container, job.h0 = c.h0, job.v0 = c.v0, job.restart_interval = c.restart;
    EncodeResult r = encode_in_memory(job);
    ASSERT_EQ(r.status, st::ok);
    std::string f = save(dir, r.file, "own");
    DecodeOutcome big = decode_in_memory(f, c.container);
    ASSERT_EQ(big.status, st::ok) << c.container << " " << c.h0 << "x" << c.v0;
    double q = psnr(big.picture, as_rgb(job));
    std::printf("container %d sampling %dx%d: PSNR %.2f dB\n", c.container, c.h0, c.v0, q);
    EXPECT_GT(q, c.h0 == 1 ? 38.0 : 33.0);
    for (uint32_t budget : {131u * 3 * 16, 131u * 3 * 40, 131u * 3 * 17}) {
      DecodeOutcome small = decode_in_memory(f, c.container, budget, 600);
      ASSERT_EQ(small.status, st::ok) << budget;
      EXPECT_GT(small.bands, 1);
      EXPECT_EQ(small.picture.pixels, big.picture.pixels) << budget;
    }
  }
}

TEST(DecoderStreams, TiledJtifFilesDecodeTileByTile) {
  ScratchDir dir;
  struct Case {
    int16_t h0, v0;
    uint16_t tile_width, tile_height;
  } cases[] = {{2, 1, 48, 32}, {1, 1, 64, 24}, {2, 2, 32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tile_width) + "x" + std::to_string(c.tile_height));
    EncodeJob job = smooth_job(131, 75);
    job.container = kContainerTiff, job.h0 = c.h0, job.v0 = c.v0;
    job.tile_width = c.tile_width, job.tile_height = c.tile_height;
    EncodeResult r = encode_in_memory(job);
    ASSERT_EQ(r.status, st::ok);
    uint32_t tiles = 0;  // the TileByteCounts count
    for (int i = 0; i < get_le16(&r.file[8]); ++i)
      if (get_le16(&r.file[10 + 12 * i]) == 325) tiles = get_le32(&r.file[10 + 12 * i + 4]);
    const uint32_t across = (131 + c.tile_width - 1) / c.tile_width;
    ASSERT_EQ(tiles, across * ((75 + c.tile_height - 1) / c.tile_height));
    const std::string f = save(dir, r.file, "tiled.tif");
    DecodeOutcome o = decode_in_memory(f, kContainerTiff);
    ASSERT_EQ(o.status, st::ok);
    EXPECT_GT(psnr(o.picture, as_rgb(job)), c.h0 == 1 ? 38.0 : 33.0);
    DecodeOutcome small = decode_in_memory(f, kContainerTiff, 131u * 3 * 40, 600);
    ASSERT_EQ(small.status, st::ok);
    EXPECT_EQ(small.picture.pixels, o.picture.pixels);
    // Cut short anywhere: a status, or the whole picture.
    for (size_t n = 0; n < r.file.size(); n += 97) {
      std::vector<uint8_t> cut(r.file.begin(), r.file.begin() + long(n));
      DecodeOutcome t = decode_in_memory(save(dir, cut, "cut.tif"), kContainerTiff);
      if (t.status == st::ok) {
        EXPECT_EQ(t.picture.pixels.size(), o.picture.pixels.size()) << n;
      }
    }
  }
}

TEST(DecoderStreams, ZuntFilesOfSqz4) {
  ScratchDir dir;
  EncodeJob job = smooth_job(160, 130);
  std::vector<uint8_t> tga(18 + job.pixels.size(), 0);
  tga[2] = 2, tga[12] = 160, tga[14] = 130, tga[16] = 24, tga[17] = 0x20;  // top-down rows
  std::copy(job.pixels.begin(), job.pixels.end(), tga.begin() + 18);
  write_file(dir.file("src.tga"), tga);
  for (const char* option : {"/PQ1", "/PQ2", "/QS", "/SQS", "/7"}) {
    ASSERT_EQ(run_program(SQZ4_PATH, {dir.file("src.tga"), dir.file("z.cmp"), option}).exit_status,
              18);
    DecodeOutcome o = decode_in_memory(dir.file("z.cmp"), 0);
    ASSERT_EQ(o.status, st::ok) << option;
    double q = psnr(o.picture, as_rgb(job));
    std::printf("ZUNT %-5s PSNR %.2f dB\n", option, q);
    EXPECT_GT(q, 30.0) << option;
  }
}

TEST(DecoderStreams, MarkerParserEdgeCases) {
  ScratchDir dir;
  EncodeJob job = smooth_job(40, 24);
  job.h0 = 1;
  std::vector<uint8_t> good = encode_in_memory(job).file;
  ASSERT_EQ(decode_in_memory(save(dir, good, "good.jpg"), 1).status, st::ok);
  auto status_of = [&](const std::vector<uint8_t>& b) {
    return decode_in_memory(save(dir, b, "e.jpg"), 1).status;
  };

  const std::vector<uint8_t> good_pixels = decode_in_memory(dir.file("good.jpg"), 1).picture.pixels;
  auto pixels_of = [&](const std::vector<uint8_t>& b) {
    DecodeOutcome o = decode_in_memory(save(dir, b, "e.jpg"), 1);
    EXPECT_EQ(o.status, st::ok);
    return o.picture.pixels;
  };
  // Read as the standard says, to the same picture: fill bytes ahead of markers (after SOI and
  // ahead of DQT), an extended sequential frame of 8-bit samples, Huffman tables numbered 2 and
  // 3, a quantisation table of 16-bit values.
  std::vector<uint8_t> fill = good;
  fill.insert(fill.begin() + long(find_segment(good, 0xDB)), {0xFF, 0xFF});
  fill.insert(fill.begin() + 2, 0xFF);
  EXPECT_EQ(pixels_of(fill), good_pixels);
  // Bytes that are no marker (an 0xFF 0x00 among them) ahead of a marker: passed over, as libjpeg
  // does, with the warning.
  std::vector<uint8_t> junk = good;
  junk.insert(junk.begin() + long(find_segment(good, 0xDB)), {0x12, 0xFF, 0x00, 0x34});
  EXPECT_EQ(pixels_of(junk), good_pixels);
  EXPECT_STREQ(decode_in_memory(save(dir, junk, "j.jpg"), 1).damage,
               "bytes that are no marker stand between the segments");
  std::vector<uint8_t> sof1 = good;
  sof1[find_segment(good, 0xC0) + 1] = 0xC1;
  EXPECT_EQ(pixels_of(sof1), good_pixels);
  std::vector<uint8_t> renumbered = good;  // table 0 of each class as table 2, 1 as 3
  for (size_t at = find_segment(good, 0xC4) + 4, end = at + get_be16(&good[at - 2]) - 2;
       at < end;) {
    int n = 0;
    for (int i = 1; i <= 16; ++i) n += good[at + size_t(i)];
    renumbered[at] = uint8_t(good[at] + 2);
    at += 17 + size_t(n);
  }
  const size_t scan = find_segment(good, 0xDA);
  for (int k = 0; k < 3; ++k) renumbered[scan + 6 + 2 * size_t(k)] += 0x22;
  EXPECT_EQ(pixels_of(renumbered), good_pixels);
  std::vector<uint8_t> dqt16 = good;  // each table of the segments as 16-bit values
  for (size_t at = find_segment(dqt16, 0xDB); at != 0; at = 0) {
    const size_t length = get_be16(&dqt16[at + 2]);
    std::vector<uint8_t> seg = {0xFF, 0xDB, 0, 0};
    for (size_t t = at + 4; t < at + 2 + length; t += 65) {
      seg.push_back(uint8_t(0x10 | (dqt16[t] & 15)));
      for (int i = 1; i <= 64; ++i) seg.insert(seg.end(), {0, dqt16[t + size_t(i)]});
    }
    put_be16(&seg[2], uint16_t(seg.size() - 2));
    dqt16.erase(dqt16.begin() + long(at), dqt16.begin() + long(at + 2 + length));
    dqt16.insert(dqt16.begin() + long(at), seg.begin(), seg.end());
  }
  EXPECT_EQ(pixels_of(dqt16), good_pixels);
  std::vector<uint8_t> big_q = dqt16;  // a DC quantiser of 256 + the old one: a darker picture
  big_q[find_segment(big_q, 0xDB) + 5] = 1;
  EXPECT_EQ(status_of(big_q), st::ok);
  std::vector<uint8_t> zero_q = dqt16;  // a quantiser of 0
  zero_q[find_segment(zero_q, 0xDB) + 6] = 0;
  EXPECT_EQ(status_of(zero_q), st::bad_quant_table);
  std::vector<uint8_t> progressive = good;
  progressive[find_segment(good, 0xC0) + 1] = 0xC2;
  EXPECT_EQ(status_of(progressive), st::bad_file);
  std::vector<uint8_t> twelve_bit = good;  // 12-bit samples are not decoded
  twelve_bit[find_segment(good, 0xC0) + 4] = 12;
  EXPECT_EQ(status_of(twelve_bit), st::bad_file);
  // The first DHT segment's table of this class and number: where its counts begin, and its
  // symbol count.
  auto table_at = [&](const std::vector<uint8_t>& b, uint8_t tc, int& symbols) -> size_t {
    const size_t seg = find_segment(b, 0xC4);
    for (size_t at = seg + 4; at < seg + 2 + get_be16(&b[seg + 2]);) {
      symbols = 0;
      for (int i = 1; i <= 16; ++i) symbols += b[at + size_t(i)];
      if (b[at] == tc) return at + 1;
      at += 17 + size_t(symbols);
    }
    return 0;
  };
  // One symbol more than the class has: a code of 16 bits (room is left for it).
  auto one_more = [&](uint8_t tc) {
    std::vector<uint8_t> b = good;
    int n = 0;
    const size_t at = table_at(b, tc, n);
    b[at + 15] = uint8_t(b[at + 15] + 1);
    b.insert(b.begin() + long(at + 16 + size_t(n)), 0x00);
    const size_t seg = find_segment(b, 0xC4);
    put_be16(&b[seg + 2], uint16_t(get_be16(&b[seg + 2]) + 1));
    return b;
  };
  EXPECT_EQ(status_of(one_more(0x00)), st::bad_dc_table);  // 13 DC symbols
  EXPECT_EQ(status_of(one_more(0x10)), st::bad_ac_table);  // 163 AC symbols
  // Over-full counts: three codes of one bit (the same symbols, other lengths).
  for (uint8_t tc : {uint8_t{0x00}, uint8_t{0x11}}) {
    std::vector<uint8_t> b = good;
    int n = 0;
    const size_t at = table_at(b, tc, n);
    int moved = 3 - b[at];
    b[at] = 3;
    for (size_t i = 1; i < 16 && moved > 0; ++i) {
      const int take = std::min<int>(moved, b[at + i]);
      b[at + i] = uint8_t(b[at + i] - take), moved -= take;
    }
    EXPECT_EQ(status_of(b), tc == 0 ? st::bad_dc_table : st::bad_ac_table) << int(tc);
  }
  // Headers that end early: the input's status.
  for (uint8_t m : {uint8_t{0xDB}, uint8_t{0xC4}, uint8_t{0xC0}}) {
    const size_t at = find_segment(good, m);
    for (size_t cut : {at + 1, at + 3, at + 9}) {
      std::vector<uint8_t> b(good.begin(), good.begin() + long(cut));
      EXPECT_EQ(status_of(b), st::input_ended) << int(m) << " cut at " << cut;
    }
  }
  std::vector<uint8_t> dht4 = good;  // a table number without a slot
  dht4[find_segment(good, 0xC4) + 4] = 0x04;
  EXPECT_EQ(status_of(dht4), st::bad_file);
  std::vector<uint8_t> rst = good;  // a restart marker ahead of SOS
  size_t sos = find_segment(good, 0xDA);
  rst.insert(rst.begin() + long(sos), {0xFF, 0xD0});
  EXPECT_EQ(status_of(rst), st::bad_file);
  std::vector<uint8_t> sof_q4 = good;  // a quantisation table number without a slot
  sof_q4[find_segment(good, 0xC0) + 12] = 4;
  EXPECT_EQ(status_of(sof_q4), st::bad_file);
  std::vector<uint8_t> dri3 = good;  // a DRI body of 3 bytes
  dri3.insert(dri3.begin() + long(sos), {0xFF, 0xDD, 0, 5, 0, 1, 0});
  EXPECT_EQ(status_of(dri3), st::bad_file);

  // A JFIF header of 30 bytes (a 2 x 2 thumbnail inside): 1.03 is refused, 1.01 and 1.02 read.
  std::vector<uint8_t> app0 = {0xFF, 0xE0, 0, 30, 'J', 'F', 'I', 'F', 0,
                               1,    2,    1, 0,  72,  0,   72,  2,   2};
  app0.resize(4 + 28, 0x40);
  std::vector<uint8_t> v102 = good;
  v102.erase(v102.begin() + 2, v102.begin() + 20);
  v102.insert(v102.begin() + 2, app0.begin(), app0.end());
  EXPECT_EQ(status_of(v102), st::ok);
  std::vector<uint8_t> v101 = v102;
  v101[12] = 1;
  EXPECT_EQ(status_of(v101), st::ok);
  std::vector<uint8_t> v103 = v102;
  v103[12] = 3;
  EXPECT_EQ(status_of(v103), st::bad_file);

  // A stream that starts with an EXIF segment of 40 KB.
  std::vector<uint8_t> exif = {0xFF, 0xD8, 0xFF, 0xE1, 0x9C, 0x40, 'E', 'x', 'i', 'f', 0, 0};
  exif.resize(4 + 0x9C40, 0x11);
  exif.insert(exif.end(), good.begin() + 20, good.end());
  Picture a = decode_in_memory(save(dir, exif, "x.jpg"), 1).picture;
  EXPECT_EQ(a.pixels, decode_in_memory(dir.file("good.jpg"), 1).picture.pixels);

  // Only one DQT segment and no DHT: no table assignment, component 2 lacks its DC table.
  std::vector<uint8_t> no_dht = good;
  size_t dht = find_segment(good, 0xC4);
  no_dht.erase(no_dht.begin() + long(dht),
               no_dht.begin() + long(dht + 2 + get_be16(&good[dht + 2])));
  EXPECT_EQ(status_of(no_dht), st::bad_dc_table);
}

TEST(DecoderStreams, JtifDirectoryEdgeCases) {
  ScratchDir dir;
  EncodeJob job = smooth_job(40, 24);
  job.container = kContainerTiff;
  std::vector<uint8_t> good = encode_in_memory(job).file;
  ASSERT_EQ(decode_in_memory(save(dir, good, "good.tif"), 2).status, st::ok);
  auto entry = [&](std::vector<uint8_t>& b, uint16_t tag) -> uint8_t* {
    for (int i = 0; i < get_le16(&b[8]); ++i)
      if (get_le16(&b[10 + 12 * i]) == tag) return &b[10 + 12 * i];
    return nullptr;
  };
  auto status_of = [&](const std::vector<uint8_t>& b) {
    return decode_in_memory(save(dir, b, "e.tif"), 2).status;
  };

  std::vector<uint8_t> b = good;
  put_le16(entry(b, 296), 297);  // no ResolutionUnit: the later rows never match
  EXPECT_EQ(status_of(b), st::bad_file);
  b = good;
  put_le16(entry(b, 322) + 2, 4);  // TileWidth as LONG
  EXPECT_EQ(status_of(b), st::bad_file);
  b = good;
  put_le16(entry(b, 530) + 8, 3);  // YCbCrSubSampling 3, 1
  EXPECT_EQ(status_of(b), st::bad_file);
  b = good;
  std::memcpy(b.data(), "MM", 2);
  EXPECT_EQ(status_of(b), st::bad_file);
  b = good;
  put_le16(entry(b, 274) + 8, 3);  // Orientation 3 after the JPEG tags: top-down
  DecodeOutcome top = decode_in_memory(save(dir, b, "t.tif"), 2);
  EXPECT_EQ(top.status, st::ok);
  EXPECT_TRUE(top.top_down);
  EXPECT_FALSE(decode_in_memory(dir.file("good.tif"), 2).top_down);
  b = good;  // three distinct DC tables: component 2's table differs from component 1's
  uint32_t dc2 = get_le32(&b[get_le32(entry(b, 520) + 8) + 8]);
  std::swap(b[dc2 + 16], b[dc2 + 17]);
  EXPECT_EQ(status_of(b), st::bad_file);
  b = good;
  put_le32(entry(b, 325) + 4, 2);  // tile arrays that disagree
  EXPECT_EQ(status_of(b), st::bad_file);
  // Tile arrays of another count than the grid of the image and tile size, however long.
  for (uint32_t count : {2u, 0x20000000u, 0x40000001u, 0xFFFFFFFFu}) {
    b = good;
    put_le32(entry(b, 324) + 4, count);
    put_le32(entry(b, 325) + 4, count);
    EXPECT_EQ(status_of(b), st::bad_file) << count;
  }
  // Arrays of the grid's count that reach past the end of the file: 65,535 x 65,535 pixels in
  // tiles of 8 x 8 make 67 million tiles, whose arrays no file of this length holds.
  b = good;
  put_le32(entry(b, 256) + 8, 0xFFFF);
  put_le32(entry(b, 257) + 8, 0xFFFF);
  put_le16(entry(b, 322) + 8, 8);
  put_le16(entry(b, 323) + 8, 8);
  put_le16(entry(b, 530) + 8, 1);  // 1 x 1 sampling: MCUs of 8 x 8
  put_le32(entry(b, 324) + 4, 8192u * 8192u);
  put_le32(entry(b, 325) + 4, 8192u * 8192u);
  EXPECT_EQ(status_of(b), st::input_ended);
}

// Where the coded data of a JFIF or JTIF file of ours begins: after the scan header, or at the
// first tile.
size_t coded_data_start(const std::vector<uint8_t>& file, Container container) {
  if (container == kContainerTiff) {
    for (size_t i = 8; i + 12 <= file.size(); i += 12)
      if (get_le16(file.data() + 10 + (i - 8)) == 324)  // TileOffsets
        return get_le32(file.data() + get_le32(file.data() + 10 + (i - 8) + 8));
    return file.size();
  }
  for (size_t i = 0; i + 3 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) return i + 2 + get_be16(file.data() + i + 2);
  return file.size();
}

TEST(DecoderStreams, TruncatedAndCorruptedFilesGiveAStatus) {
  ScratchDir dir;
  for (Container container : {kContainerJfif, kContainerTiff}) {
    EncodeJob job = smooth_job(50, 34);
    job.container = container;
    job.restart_interval = container == kContainerJfif ? 2 : 0;
    std::vector<uint8_t> good = encode_in_memory(job).file;
    const size_t data = coded_data_start(good, container);
    ASSERT_LT(data, good.size());
    const size_t full = size_t{50} * 34 * 3;
    // Truncated at every length up to the coded data and then in larger steps: headers cut
    // short are refused; data cut short gives the whole picture, its rest blank.
    for (size_t n = 0; n < good.size(); n += n < 1300 ? 1 : 37) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
      DecodeOutcome o = decode_in_memory(save(dir, cut, "cut"), container);
      if (n < data) {
        EXPECT_NE(o.status, st::ok) << container << " cut at " << n;
      } else if (o.status == st::ok) {
        EXPECT_EQ(o.picture.pixels.size(), full) << container << " cut at " << n;
      }
    }
    // Every byte in turn flipped: a status, or a picture of the declared size.
    for (size_t i = 0; i < good.size(); i += (i < 1300 ? 1 : 7)) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= 0xFF;
      DecodeOutcome o = decode_in_memory(save(dir, bad, "flip"), container);
      if (o.status == st::ok) {
        EXPECT_EQ(o.picture.pixels.size(),
                  static_cast<size_t>(o.picture.width) * o.picture.height * 3)
            << container << " flip " << i;
      }
    }
  }
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/jpeg/bad")) {
    DecodeOutcome o = decode_in_memory(f, 1);
    if (o.status == st::ok) {
      EXPECT_EQ(o.picture.pixels.size(),
                static_cast<size_t>(o.picture.width) * o.picture.height * 3)
          << f;
    }
  }
}

// Huffman codes of the standard tables written as a ZUNT file's coded data: bits most
// significant first, 0xFF stuffed, the last byte filled with zeros, every byte scrambled.
class ZuntBits {
 public:
  void put(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bits_.push_back((code >> i) & 1);
  }
  void put_symbol(const uint8_t* table, uint8_t symbol) {
    HuffmanCodes codes;
    huffman_codes(table, codes);
    put(codes.code[symbol], codes.length[symbol]);
  }
  std::vector<uint8_t> scrambled() const {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; ++k)
        b = uint8_t(b << 1 | (i + k < bits_.size() ? bits_[i + k] : 0));
      out.push_back(zunt_scramble(b));
      if (b == 0xFF) out.push_back(zunt_scramble(0));
    }
    return out;
  }

 private:
  std::vector<int> bits_;
};

TEST(DecoderStreams, DamageIsNotedWhereTheDataIsPaddedOrBounded) {
  ScratchDir dir;
  // Good files of every container: no note.
  for (Container container : {kContainerJfif, kContainerTiff}) {
    EncodeJob job = smooth_job(90, 70);
    job.container = container;
    job.restart_interval = container == kContainerJfif ? 3 : 0;
    job.tile_width = job.tile_height = container == kContainerTiff ? 32 : 0xFFFF;
    const std::vector<uint8_t> good = encode_in_memory(job).file;
    DecodeOutcome o = decode_in_memory(save(dir, good, "good"), container);
    ASSERT_EQ(o.status, st::ok);
    EXPECT_EQ(o.damage, nullptr) << container;
    // Cut in the coded data: the picture, and the note.
    const size_t data = coded_data_start(good, container);
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(data + (good.size() - data) / 3));
    if (container == kContainerTiff) cut.resize(data + 40);  // in the first tile
    o = decode_in_memory(save(dir, cut, "cut"), container);
    if (container == kContainerJfif) {
      ASSERT_EQ(o.status, st::ok);
      EXPECT_STREQ(o.damage, damage_text::data_ends_early);
    } else {
      EXPECT_NE(o.status, st::ok);  // the next tile is not there
      EXPECT_STREQ(o.damage, damage_text::data_ends_early);
    }
  }
  // A tile whose byte count ends before its data does.
  {
    EncodeJob job = smooth_job(64, 32);
    job.container = kContainerTiff;
    job.tile_width = job.tile_height = 32;
    std::vector<uint8_t> b = encode_in_memory(job).file;
    for (int i = 0; i < get_le16(&b[8]); ++i)
      if (get_le16(&b[10 + 12 * i]) == 325) {
        uint8_t* counts = &b[get_le32(&b[10 + 12 * i + 8])];
        put_le32(counts, get_le32(counts) / 2);
      }
    DecodeOutcome o = decode_in_memory(save(dir, b, "short_tile"), kContainerTiff);
    EXPECT_EQ(o.status, st::ok);
    EXPECT_STREQ(o.damage, damage_text::tile_ends_early);
  }
  // A marker inside data without a restart interval: the rest of its MCU row is passed over.
  {
    EncodeJob job = smooth_job(90, 70);
    std::vector<uint8_t> b = encode_in_memory(job).file;
    size_t at = coded_data_start(b, kContainerJfif) + 200;
    while (b[at - 1] == 0xFF || b[at] == 0xFF || b[at + 1] == 0xFF) ++at;
    b[at] = 0xFF, b[at + 1] = 0xD3;
    DecodeOutcome o = decode_in_memory(save(dir, b, "marker"), kContainerJfif);
    EXPECT_EQ(o.status, st::ok);
    EXPECT_STREQ(o.damage, damage_text::marker_in_data);
  }
  // A ZUNT file with bytes behind its picture's data: six grey blocks of 6 bits, in 5 bytes.
  {
    std::vector<uint8_t> z = {'Z', 'U', 'N', 'T', 0, 0, 0x60};
    z.resize(24, 0);
    put_le16(&z[16], 48), put_le16(&z[18], 8), z[20] = 8, put_le16(&z[22], 50);
    ZuntBits bits;
    for (int k = 0; k < 6; ++k) bits.put_symbol(kDcLuminance, 0), bits.put_symbol(kAcLuminance, 0);
    const std::vector<uint8_t> data = bits.scrambled();
    ASSERT_EQ(data.size(), 5u);
    z.insert(z.end(), data.begin(), data.end());
    DecodeOutcome o = decode_in_memory(save(dir, z, "exact.cmp"), kContainerBare);
    EXPECT_EQ(o.status, st::ok);
    EXPECT_EQ(o.damage, nullptr);
    z.resize(z.size() + 20, zunt_scramble(0x55));
    o = decode_in_memory(save(dir, z, "longer.cmp"), kContainerBare);
    EXPECT_EQ(o.status, st::ok);
    EXPECT_STREQ(o.damage, damage_text::data_past_picture);
  }
  // A grey ZUNT block whose runs of 15 zeros put its fourth coefficient past position 63.
  {
    ZuntBits bits;
    bits.put_symbol(kDcLuminance, 0);
    for (int k = 0; k < 4; ++k) bits.put_symbol(kAcLuminance, 0xF1), bits.put(1, 1);
    bits.put_symbol(kAcLuminance, 0x00);
    std::vector<uint8_t> z = {'Z', 'U', 'N', 'T', 0, 0, 0x60};
    z.resize(24, 0);
    put_le16(&z[16], 8), put_le16(&z[18], 8), z[20] = 8, put_le16(&z[22], 50);
    const std::vector<uint8_t> data = bits.scrambled();
    z.insert(z.end(), data.begin(), data.end());
    z.resize(z.size() + 4, zunt_scramble(0));  // the scan's first run needs 4 bytes
    DecodeOutcome o = decode_in_memory(save(dir, z, "run.cmp"), kContainerBare);
    EXPECT_EQ(o.status, st::ok);
    EXPECT_STREQ(o.damage, damage_text::run_past_block);
  }
}

TEST(ColourOutputUnits, SamplesAndPixels) {
  // A DC of 32 after dequantisation (quantiser 8, coefficient 4) gives samples of 1024.
  uint8_t q[64];
  std::memset(q, 8, 64);
  DequantTable t;
  build_dequant_table(q, t);
  int16_t block[64] = {4};
  dequantise_and_transform(block, t);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 1024);
  ColourOutput grey_in_colour;
  grey_in_colour.variant = OutputVariant::one_by_one;
  grey_in_colour.mcu_width = grey_in_colour.mcu_height = 8;
  grey_in_colour.luma_blocks = 1;
  int16_t blocks[3 * 64] = {};
  std::copy(block, block + 64, blocks);
  uint8_t out[8 * 3];
  uint8_t* rows[1] = {out};
  convert_mcu_out(grey_in_colour, blocks, rows, 8, 1);
  EXPECT_EQ(out[0], 132);
  EXPECT_EQ(out[1], 132);
  EXPECT_EQ(out[2], 132);
  // Saturation.
  int16_t big[64] = {128};  // 4 x 1024 above 4095
  dequantise_and_transform(big, t);
  EXPECT_EQ(big[0], 0x7FFF);
  int16_t low[64] = {-129};
  dequantise_and_transform(low, t);
  EXPECT_EQ(low[0], -32768);
  std::fill(blocks, blocks + 64, int16_t(-32768));
  convert_mcu_out(grey_in_colour, blocks, rows, 8, 1);
  EXPECT_EQ(out[0], 0);
  std::fill(blocks, blocks + 64, int16_t(0));
  convert_mcu_out(grey_in_colour, blocks, rows, 8, 1);
  EXPECT_EQ(out[0], 128);
  // Table rows.
  EXPECT_EQ(cb_table()[1].first, 120);
  EXPECT_EQ(cb_table()[511].first, 29007);
  EXPECT_EQ(cb_table()[512].second, 5695);
  EXPECT_EQ(cr_table()[511].second, 22989);
  EXPECT_EQ(cr_table()[1023].first, 22);
  EXPECT_EQ(cr_table()[125].second, 5671);
  // Quantiser 1 and 255.
  std::memset(q, 1, 64);
  build_dequant_table(q, t);
  EXPECT_EQ(t.shift[0], 4);
  EXPECT_EQ(t.multiplier[0], int(0.5 + 16384 * 0.70710679065997 * 0.70710679065997));
  std::memset(q, 255, 64);
  build_dequant_table(q, t);
  EXPECT_EQ(t.shift[9], 11);
}

TEST(InputSourceUnits, PositioningAndEndMarker) {
  ScratchDir dir;
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  data[4998] = 0xFF, data[4999] = 0xD9;
  write_file(dir.file("s"), data);
  platform::File file = platform::File::open_read(dir.file("s"));
  FileReader reader;
  reader.file = &file;
  reader.buffer.reset(new uint8_t[1000]);
  reader.buffer_size = 1000;
  InputSource in;
  in.reset(file_reader_callback, &reader);
  uint8_t two[2];
  ASSERT_EQ(in.copy(two, 2, 998), st::ok);  // bytes 998, 999 of the first delivery
  EXPECT_EQ(two[0], data[998]);
  uint8_t pair[2];
  ASSERT_EQ(in.copy(pair, 2, 999), st::ok);  // the last byte of a delivery and the next one's first
  EXPECT_EQ(pair[0], data[999]);
  EXPECT_EQ(pair[1], data[1000]);
  ASSERT_EQ(in.position_at(2000 + 511), st::ok);  // a short gap is read on
  uint8_t b;
  ASSERT_EQ(in.copy(&b, 1), st::ok);
  EXPECT_EQ(b, data[2511]);
  ASSERT_EQ(in.copy(&b, 1, 4000), st::ok);
  EXPECT_EQ(b, data[4000]);
  // The delivery that reaches the end drops FF D9.
  uint8_t rest[997];
  ASSERT_EQ(in.copy(rest, 997), st::ok);
  EXPECT_EQ(in.copy(&b, 1), st::input_ended);
}
