/*
 * Checks the steps that turn a stored TIFF strip into picture lines, one at a time and without a
 * TIFF file: layout check, strip decoding, undoing of the predictor, conversion of a row to a
 * record line, and palettes. Most tests walk a table of small inputs whose results can be worked
 * out by hand, and name the failing case through its what text. The strips are made in memory, so
 * expected bytes are compared exactly. The last test feeds the piecewise decoder the same kinds of
 * coded data in different piece sizes and expects the same rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "imaging/base/byte_order.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/run_length.h"
#include "imaging/formats/tiff_strips.h"
#include "tests/support/files.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/pillow_tiff.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

// A strip that ends early is still st::ok, with the shortfall told by produced and the damage
// note; a code that cannot exist gives st::bad_file, yet the bytes decoded before it count.
// Callers therefore need all three results, not the status alone.
TEST(TiffStrips, DamagedStripsGiveWhatTheyHoldAndANote) {
  TiffStripFormat f;
  f.width = 40;
  Bytes rows(40 * 10);
  // The values climb by 7 and wrap at 251, so neighbouring bytes differ and a byte put in the
  // wrong place shows up in the comparison with rows.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 % 251);
  struct Case {
    const char* what;
    uint16_t compression;
    Bytes data;
    Status status;
    size_t produced;  // SIZE_MAX: some, not all
    const char* note;
  };
  Bytes lzw = lzw_strip(kTiffLzw, rows);
  Bytes lzw_cut(lzw.begin(), lzw.begin() + lzw.size() / 2);
  // The clear code, the root 0, then 400, far above the next free code (9 bits each).
  const Bytes lzw_bad = {0x80, 0x00, 0x32, 0x00};
  // 130 bytes are three rows of 40 and 10 bytes of a fourth: produced counts bytes, so the part of
  // a row is kept too.
  Bytes raw_cut(rows.begin(), rows.begin() + 130);
  Bytes packbits;
  // Two literal packets, header 99 for 100 bytes each, end cleanly at 200 of the 400 bytes. The
  // early end is thus seen from the room left over, not from a broken packet.
  for (size_t at = 0; at < 200; at += 100) {
    packbits.push_back(99);
    packbits.insert(packbits.end(), rows.begin() + at, rows.begin() + at + 100);
  }
  const Case cases[] = {
      {"LZW cut short", 5, lzw_cut, st::ok, SIZE_MAX, "TIFF strip data ends early"},
      {"LZW corrupt", 5, lzw_bad, st::bad_file, 1, "TIFF strip data is corrupt"},
      {"uncompressed cut short", 1, raw_cut, st::ok, 130, "TIFF strip data ends early"},
      {"PackBits cut short", 32773, packbits, st::ok, 200, "TIFF strip data ends early"},
      {"no data", 5, {}, st::ok, 0, "TIFF strip data ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.compression = c.compression;
    // The fill shows afterwards which bytes the decoder wrote.
    Bytes out(rows.size(), 0xEE);
    // Starts at a value no case expects, so that the case without data has to set it to 0.
    size_t produced = 99;
    DamageNote damage;
    EXPECT_EQ(decode_tiff_strip(f, c.data.data(), c.data.size(), out.data(), out.size(), produced,
                                &damage),
              c.status);
    EXPECT_LT(produced, rows.size());
    if (c.produced != SIZE_MAX) {
      EXPECT_EQ(produced, c.produced);
    } else {
      // Where half an LZW stream stops depends on the encoder, so the test asks just for more than
      // one row of 40 bytes.
      EXPECT_GT(produced, 40u);
    }
    // Holds for the corrupt strip as well: its one decoded byte is the root 0, and rows[0] is 0.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + produced, rows.begin()));
    // The rest of the buffer stays as the caller left it; the decoder does not clear it.
    EXPECT_TRUE(
        std::all_of(out.begin() + produced, out.end(), [](uint8_t v) { return v == 0xEE; }));
    EXPECT_STREQ(damage.what(), c.note);
  }
  // Data beyond the strip's rows is dropped.
  f.compression = 1;
  // Room for two rows of 40, while ten rows of data are offered. The call also goes without a
  // damage note, which is optional.
  Bytes out(80);
  size_t produced;
  EXPECT_EQ(decode_tiff_strip(f, rows.data(), rows.size(), out.data(), out.size(), produced),
            st::ok);
  EXPECT_EQ(produced, 80u);
}

// Header h below 128 copies h + 1 literal bytes, 128 does nothing, and h above 128 repeats the
// next byte 257 - h times: 0xFE gives 3 copies, 0x81 gives 128. When the room ends inside a
// packet, consumed still covers the whole packet: the literal 3, 1, 2, 3, 4 with room for 2 counts
// 5 bytes, and the packet after it is not begun.
TEST(TiffStrips, PackBitsPackets) {
  struct Case {
    const char* what;
    Bytes in;
    size_t room;
    Bytes out;
    size_t consumed;
  } cases[] = {
      {"literal, run, the no-op 128", {2, 1, 2, 3, 128, 0xFE, 9}, 10, {1, 2, 3, 9, 9, 9}, 7},
      {"a run cut by the room", {0x81, 5}, 4, {5, 5, 5, 5}, 2},
      {"a literal cut by the room", {3, 1, 2, 3, 4, 0xFF, 7}, 2, {1, 2}, 5},
      {"a literal cut by the input", {5, 1, 2}, 10, {1, 2}, 3},
      {"a run without its byte", {1, 8, 9, 0xF0}, 10, {8, 9}, 4},
      {"a run of 128", {0x81, 1}, 200, Bytes(128, 1), 2},
  };
  for (const Case& c : cases) {
    Bytes out(c.room);
    size_t consumed;
    const size_t n = unpack_bits(c.in.data(), c.in.size(), consumed, out.data(), out.size());
    // Cutting the buffer to the returned count lets the next check compare length and content
    // together.
    out.resize(n);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(consumed, c.consumed) << c.what;
  }
}

// Sums run per sample, each added to the one of the same channel in the pixel before, modulo 256
// or 65536. So 250, 10, 255 becomes 250, 260 - 256 = 4, 259 - 256 = 3. With 16 bits the sum is
// taken on the whole value in the file's byte order: 0x0001 + 0x0100 gives the bytes 1, 1.
TEST(TiffStrips, PredictorUndoesDifferencesWithWraparound) {
  struct Case {
    const char* what;
    uint16_t samples, bits;
    bool big_endian;
    Bytes in, out;
  } cases[] = {
      {"8 bits, 1 sample", 1, 8, false, {250, 10, 255}, {250, 4, 3}},
      {"8 bits, 3 samples", 3, 8, false, {1, 2, 3, 255, 1, 0}, {1, 2, 3, 0, 3, 3}},
      {"8 bits, 4 samples", 4, 8, false, {9, 9, 9, 9, 1, 2, 3, 4}, {9, 9, 9, 9, 10, 11, 12, 13}},
      {"16 bits little-endian", 1, 16, false, {0xFF, 0xFF, 0x02, 0x00}, {0xFF, 0xFF, 0x01, 0x00}},
      {"16 bits big-endian", 1, 16, true, {0xFF, 0xFF, 0x00, 0x02}, {0xFF, 0xFF, 0x00, 0x01}},
      {"16 bits, 3 samples",
       3,
       16,
       true,
       {0, 1, 0, 2, 0, 3, 1, 0, 1, 0, 1, 0},
       {0, 1, 0, 2, 0, 3, 1, 1, 1, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    TiffStripFormat f;
    f.samples = c.samples;
    f.bits_per_sample = c.bits;
    f.big_endian = c.big_endian;
    // Width follows from the input's size: 12 bytes of 16-bit samples, 3 a pixel, are 12 * 8 / 16
    // / 3 = 2 pixels.
    f.width = static_cast<uint32_t>(c.in.size() * 8 / c.bits / c.samples);
    // The predictor is undone in place, so it works on a copy of the input.
    Bytes row = c.in;
    undo_tiff_predictor(f, row.data());
    EXPECT_EQ(row, c.out) << c.what;
  }
}

// Samples of 16 bits keep their high byte, extra samples are dropped, and 8-bit min-is-white grey
// is inverted as 255 - v: 0xF000 becomes 255 - 240 = 15. Rows of 1 or 4 bits pass through
// unchanged even when min-is-white, because tiff_grey_palette turns the levels round for them
// instead.
TEST(TiffStrips, RowsBecomeRecordLines) {
  struct Case {
    const char* what;
    TiffStripFormat f;
    Bytes row, line;
    uint16_t record_bits;
  };
  auto fmt = [](uint32_t w, uint16_t samples, uint16_t bits, uint16_t photometric, bool be) {
    TiffStripFormat f;
    f.width = w;
    f.samples = samples;
    f.bits_per_sample = bits;
    f.photometric = photometric;
    f.big_endian = be;
    return f;
  };
  const Case cases[] = {
      {"RGB 8", fmt(2, 3, 8, 2, false), {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 24},
      {"RGBA 8 drops alpha",
       fmt(2, 4, 8, 2, false),
       {1, 2, 3, 9, 4, 5, 6, 9},
       {1, 2, 3, 4, 5, 6},
       24},
      {"RGB 16 little-endian", fmt(1, 3, 16, 2, false), {0x11, 1, 0x22, 2, 0x33, 3}, {1, 2, 3}, 24},
      {"RGBA 16 big-endian",
       fmt(1, 4, 16, 2, true),
       {1, 0x11, 2, 0x22, 3, 0x33, 4, 4},
       {1, 2, 3},
       24},
      {"grey 8", fmt(3, 1, 8, 1, false), {0, 7, 255}, {0, 7, 255}, 8},
      {"grey 8 min-is-white", fmt(3, 1, 8, 0, false), {0, 7, 255}, {255, 248, 0}, 8},
      {"grey 16 min-is-white", fmt(2, 1, 16, 0, true), {0, 0xFF, 0xF0, 0}, {255, 15}, 8},
      {"grey with alpha", fmt(2, 2, 8, 1, false), {5, 0, 6, 0}, {5, 6}, 8},
      {"palette with alpha", fmt(2, 2, 8, 3, false), {5, 0, 6, 0}, {5, 6}, 8},
      {"grey 4 stays packed", fmt(3, 1, 4, 0, false), {0x12, 0x30}, {0x12, 0x30}, 4},
      {"palette 1 stays packed", fmt(9, 1, 1, 3, false), {0xA5, 0x80}, {0xA5, 0x80}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_tiff_strip_format(c.f), st::ok) << c.what;
    // Packed rows round up to whole bytes: 3 pixels of 4 bits take 2 bytes, and so do 9 pixels of
    // 1 bit.
    EXPECT_EQ(tiff_row_bytes(c.f), c.row.size()) << c.what;
    EXPECT_EQ(tiff_record_bits(c.f), c.record_bits) << c.what;
    Bytes line(c.line.size(), 0xEE);
    tiff_row_to_record(c.f, c.row.data(), line.data());
    EXPECT_EQ(line, c.line) << c.what;
  }
}

// An unsupported compression has its own status; the other refusals are st::bad_file. Extra
// samples are accepted at 8 and 16 bits, up to 32 samples a pixel in all, but not at 4 bits.
TEST(TiffStrips, LayoutsOutsideTheReaderAreRefused) {
  struct Case {
    const char* what;
    uint16_t samples, bits, photometric, compression, predictor;
    Status status;
  } cases[] = {
      {"CCITT", 1, 1, 0, 2, 1, st::bad_tiff_compression},
      {"JPEG", 3, 8, 2, 7, 1, st::bad_tiff_compression},
      {"Deflate", 1, 8, 1, 8, 1, st::bad_tiff_compression},
      {"old JPEG", 3, 8, 6, 6, 1, st::bad_tiff_compression},
      {"CMYK", 4, 8, 5, 1, 1, st::bad_file},
      {"YCbCr of 16 bits", 3, 16, 6, 5, 1, st::bad_file},
      {"CIELab", 3, 8, 8, 1, 1, st::bad_file},
      {"2 bits", 1, 2, 1, 1, 1, st::bad_file},
      {"12 bits", 1, 12, 1, 1, 1, st::bad_file},
      {"32 bits", 1, 32, 1, 1, 1, st::bad_file},
      {"24 bits a sample", 3, 24, 2, 1, 1, st::bad_file},
      {"16-bit palette", 1, 16, 3, 1, 1, st::bad_file},
      {"RGB of 2 samples", 2, 8, 2, 1, 1, st::bad_file},
      {"RGB with two extra samples", 5, 8, 2, 1, 1, st::ok},
      {"grey with two extra samples", 3, 8, 1, 1, 1, st::ok},
      {"16-bit grey with three extra samples", 4, 16, 1, 5, 2, st::ok},
      {"RGB of 32 samples", 32, 8, 2, 1, 1, st::ok},
      {"RGB of 33 samples", 33, 8, 2, 1, 1, st::bad_file},
      {"4-bit grey with two extra samples", 3, 4, 1, 1, 1, st::bad_file},
      {"4-bit grey with alpha", 2, 4, 1, 1, 1, st::bad_file},
      {"floating-point predictor", 1, 8, 1, 5, 3, st::bad_file},
      {"predictor on 4 bits", 1, 4, 1, 5, 2, st::bad_file},
      {"RGBA 16 LZW predictor", 4, 16, 2, 5, 2, st::ok},
      {"grey 1 PackBits", 1, 1, 0, 32773, 1, st::ok},
  };
  for (const Case& c : cases) {
    TiffStripFormat f;
    f.width = 10;
    f.samples = c.samples;
    f.bits_per_sample = c.bits;
    f.photometric = c.photometric;
    f.compression = c.compression;
    f.predictor = c.predictor;
    EXPECT_EQ(check_tiff_strip_format(f), c.status) << c.what;
  }
}

// Four-bit levels sit mid-step: 16 n + 8 runs from 8 to 248, and min-is-white takes 247 - 16 n,
// from 247 down to 7. The return value is the number of entries filled.
TEST(TiffStrips, PalettesOfGreyPicturesAndColourMaps) {
  uint8_t p[768];
  EXPECT_EQ(tiff_grey_palette(0, 1, p), 2);
  EXPECT_EQ(Bytes(p, p + 6), (Bytes{255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(tiff_grey_palette(1, 1, p), 2);
  EXPECT_EQ(Bytes(p, p + 6), (Bytes{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(tiff_grey_palette(1, 4, p), 16);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[3 * 15], 248);
  EXPECT_EQ(p[3 * 16], 0);
  EXPECT_EQ(tiff_grey_palette(0, 4, p), 16);
  EXPECT_EQ(p[0], 247);
  EXPECT_EQ(p[3 * 15], 7);
  for (uint16_t photometric : {0, 1}) {
    EXPECT_EQ(tiff_grey_palette(photometric, 8, p), 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[3 * i + 1], i);  // min-is-white rows come inverted
  }
  // 300 entries: the first 256 fill the slots; each slot takes the high bytes.
  for (bool big_endian : {false, true}) {
    const uint32_t entries = 300;
    // Three channels of 16-bit values, 6 bytes an entry.
    Bytes map(entries * 6);
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < entries; ++i) {
        // The low byte 0x7F must not reach the palette. For c = 1 and i = 210 the value is 260 %
        // 256 = 4, stored as 0x047F and read back as 4.
        const uint16_t v = static_cast<uint16_t>(((i + c * 50) % 256) << 8 | 0x7F);
        if (big_endian) {
          // The map holds one whole channel after another, so a channel starts entries values
          // after the last, whereas the palette interleaves the three.
          put_be16(&map[2 * (c * entries + i)], v);
        } else {
          put_le16(&map[2 * (c * entries + i)], v);
        }
      }
    EXPECT_EQ(tiff_colour_map_to_palette(map.data(), entries, big_endian, p), 256);
    for (uint32_t i = 0; i < 256; ++i)
      for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(p[3 * i + c], (i + c * 50) % 256);
    EXPECT_EQ(tiff_colour_map_to_palette(map.data(), 2, big_endian, p), 2);
    // The call before left 2 in this byte, so the 0 shows that slots past the map's end are
    // cleared.
    EXPECT_EQ(p[3 * 2], 0);
  }
}

// The decoder that reads a strip from the file takes its data and gives its rows in pieces of
// any size; what it gives is what the whole strip decodes to, also where a PackBits run or an
// LZW string crosses a piece's end or a row's.
TEST(TiffStrips, DataInPiecesDecodesAsTheWholeStrip) {
  Bytes rows(37 * 9);
  // Within each block of 50 bytes the values repeat with period 3, which gives LZW strings of
  // several bytes to build up.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i / 50 * 13 + i % 3);
  Bytes packbits;
  for (size_t at = 0; at < rows.size();) {
    size_t run = 1;
    while (at + run < rows.size() && run < 128 && rows[at + run] == rows[at]) ++run;
    if (run > 1) {
      packbits.insert(packbits.end(), {static_cast<uint8_t>(257 - run), rows[at]});
    } else {
      // Header 0 announces a single literal byte.
      packbits.insert(packbits.end(), {0, rows[at]});
    }
    at += run;
  }
  packbits.push_back(128);  // the no-op header at the end
  // Both LZW codings carry compression 5, so the decoder has to tell them apart by the data
  // itself.
  const struct {
    uint16_t compression;
    Bytes data;
  } codings[] = {{1, rows},
                 {32773, packbits},
                 {5, lzw_strip(kTiffLzw, rows)},
                 {5, lzw_strip(kOldTiffLzw, rows)}};
  for (const auto& c : codings) {
    // Input pieces go from single bytes to 1000, more than any of the codings holds; output pieces
    // go from single bytes over a row of 37, and 100, which ends inside a row, to the whole strip.
    for (size_t in_piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
      for (size_t out_piece : {size_t{1}, size_t{37}, size_t{100}, rows.size()}) {
        SCOPED_TRACE(testing::Message()
                     << c.compression << " in " << in_piece << " out " << out_piece);
        TiffStripFormat f;
        f.width = 37;
        f.compression = c.compression;
        TiffStripDecoder decoder;
        ASSERT_EQ(decoder.start(f), st::ok);
        Bytes out;
        size_t at = 0;
        // The guard ends the loop should the decoder stop making progress with input left; the
        // comparison after the loop then fails.
        for (int guard = 0; out.size() < rows.size() && guard < 100000; ++guard) {
          // The first piece holds the first two bytes, which tell the LZW flavour.
          const size_t in_size =
              std::min(at == 0 ? std::max<size_t>(in_piece, 2) : in_piece, c.data.size() - at);
          Bytes piece(out_piece);
          size_t consumed = 0, produced = 0;
          // Once the input is used up, in_size is 0 and the call goes on fetching output the
          // decoder may still hold. The room asked for never exceeds the rows still due.
          ASSERT_EQ(decoder.decode(c.data.data() + at, in_size, consumed, piece.data(),
                                   std::min(out_piece, rows.size() - out.size()), produced),
                    st::ok);
          // Bytes not consumed are offered again in the next piece.
          at += consumed;
          out.insert(out.end(), piece.begin(), piece.begin() + produced);
          if (consumed == 0 && produced == 0 && at == c.data.size()) break;
        }
        EXPECT_EQ(out, rows);
      }
    }
  }
}
