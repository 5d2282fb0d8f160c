// The decoder on streams with the edge cases of the marker parser (JFIF segments) and of the JTIF
// directory reader.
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
#include "tests/support/jpeg_wrap.h"
#include "tests/support/netpbm.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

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
