// The decoder on the system's own files, and on truncated, corrupted and damaged files. The edge
// cases of the marker parser and the JTIF directory reader are in decoder_headers_test.cpp.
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

namespace {

Picture as_rgb(const EncodeJob& job) {
  Picture p;
  p.width = job.width, p.height = job.height, p.channels = 3;
  for (size_t i = 0; i < job.pixels.size(); i += 3)
    p.pixels.insert(p.pixels.end(), {job.pixels[i + 2], job.pixels[i + 1], job.pixels[i]});
  return p;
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
