#include "imaging/formats/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/lzw_streams.h"
#include "tests/support/status_print.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const LzwFlavour& flavour, const Bytes& pixels, size_t chunk = 254,
             std::vector<size_t>* chunks = nullptr) {
  VectorSink sink;
  LzwEncoder encoder(flavour, sink, chunk);
  EXPECT_EQ(encoder.start(), st::ok);
  // In pieces of varying size: the encoder keeps its string across calls.
  for (size_t at = 0, step = 1; at < pixels.size(); at += step, step = step * 3 % 1000 + 1)
    EXPECT_EQ(encoder.encode(pixels.data() + at, std::min(step, pixels.size() - at)), st::ok);
  EXPECT_EQ(encoder.finish(), st::ok);
  if (chunks) *chunks = sink.chunks;
  return sink.data;
}

struct Decoded {
  Bytes pixels;
  Status status = st::ok;
  bool ended = false;  // at the end code
  size_t used = 0;     // input bytes consumed in all
};

// Decodes with the input fed in_step bytes and the output taken out_step bytes at a time, until
// the decoder stops or wants more than the input holds.
Decoded decode(const LzwFlavour& flavour, const Bytes& data, size_t wanted, size_t in_step,
               size_t out_step) {
  LzwDecoder decoder;
  Decoded d;
  d.status = decoder.start(flavour);
  d.pixels.resize(wanted);
  size_t at = 0, made = 0;
  while (d.status == st::ok && !decoder.ended() && made < wanted) {
    size_t in_n = std::min(in_step, data.size() - at);
    size_t used, produced;
    d.status = decoder.decode(data.data() + at, in_n, used, d.pixels.data() + made,
                              std::min(out_step, wanted - made), produced);
    at += used;
    made += produced;
    if (used == 0 && produced == 0) break;  // the input is used up
  }
  d.pixels.resize(made);
  d.ended = decoder.ended();
  d.used = at;
  return d;
}

Bytes random_pixels(size_t n, unsigned values, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng() % values);
  return b;
}

// Pictures with runs, repeats and noise: short strings, long ones and tables that fill up.
std::vector<Bytes> pictures(int root_bits) {
  const unsigned values = 1u << root_bits;
  std::vector<Bytes> out;
  out.push_back({});
  out.push_back({static_cast<uint8_t>(values - 1)});
  out.push_back(Bytes(100000, 0));  // one long run: strings up to hundreds of values
  out.push_back(random_pixels(200000, values, 7));
  Bytes mixed;
  for (int k = 0; k < 300; ++k) {
    Bytes noise = random_pixels(200 + k, values, k);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 50 + k, static_cast<uint8_t>(k % values));
  }
  out.push_back(mixed);
  return out;
}

// Packs codes of the given widths in the flavour's bit order.
Bytes pack(const std::vector<std::pair<uint32_t, int>>& codes, LzwBitOrder order) {
  Bytes out;
  uint64_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    if (order == LzwBitOrder::lsb_first) {
      acc |= uint64_t{code} << bits;
      bits += width;
      for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(static_cast<uint8_t>(acc));
    } else {
      acc = (acc << width) | code;
      bits += width;
      for (; bits >= 8; bits -= 8) out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
    }
  }
  if (bits > 0)
    out.push_back(static_cast<uint8_t>(order == LzwBitOrder::lsb_first ? acc : acc << (8 - bits)));
  return out;
}

// A code stream read the way GIF89a and TIFF 6.0 describe it: each code's width, and where the
// clear codes stand.
struct CodeWalk {
  std::vector<uint32_t> codes;
  std::vector<int> widths;
};

CodeWalk walk_codes(const Bytes& data, const LzwFlavour& f) {
  CodeWalk w;
  const uint32_t clear = 1u << f.root_bits;
  int width = f.root_bits + 1;
  uint32_t next = clear + 2;
  bool first = true;
  uint64_t acc = 0;
  int bits = 0;
  size_t at = 0;
  for (;;) {
    while (bits < width && at < data.size()) {
      if (f.order == LzwBitOrder::lsb_first) {
        acc |= uint64_t{data[at++]} << bits;
      } else {
        acc = (acc << 8) | data[at++];
      }
      bits += 8;
    }
    if (bits < width) return w;
    uint32_t code;
    if (f.order == LzwBitOrder::lsb_first) {
      code = acc & ((1u << width) - 1);
      acc >>= width;
    } else {
      code = (acc >> (bits - width)) & ((1u << width) - 1);
    }
    bits -= width;
    w.codes.push_back(code);
    w.widths.push_back(width);
    if (code == clear) {
      width = f.root_bits + 1;
      next = clear + 2;
      first = true;
      continue;
    }
    if (code == clear + 1) return w;
    if (!first && next < 4096) ++next;
    first = false;
    if (next + (f.early_change ? 1 : 0) >= (1u << width) && width < 12) ++width;
  }
}

const LzwFlavour kFlavours[] = {gif_lzw(2), gif_lzw(3), gif_lzw(5),
                                gif_lzw(8), kTiffLzw,   kOldTiffLzw};

std::string name(const LzwFlavour& f) {
  return std::string(f.order == LzwBitOrder::lsb_first ? "lsb" : "msb") +
         (f.early_change ? " early " : " ") + std::to_string(f.root_bits);
}

}  // namespace

TEST(Lzw, RoundTripsAtBothBitOrders) {
  for (const LzwFlavour& f : kFlavours) {
    for (const Bytes& pixels : pictures(f.root_bits)) {
      SCOPED_TRACE(name(f) + ", " + std::to_string(pixels.size()) + " values");
      const Bytes data = encode(f, pixels);
      Decoded whole = decode(f, data, pixels.size() + 1, data.size(), pixels.size() + 1);
      EXPECT_EQ(whole.status, st::ok);
      EXPECT_TRUE(whole.ended);
      EXPECT_EQ(whole.pixels, pixels);
      // Input a byte at a time and output in odd pieces: codes and strings cross the calls.
      Decoded pieces = decode(f, data, pixels.size(), 1, 7);
      EXPECT_EQ(pieces.pixels, pixels);
    }
  }
}

// Writers that send no clear code once the table is full (TIFF strips of some scanner and camera
// programs, GIF encoders that defer the clear), or send it some codes later: the codes stay at
// 12 bits and the table as it is, for every root size and both TIFF flavours.
TEST(Lzw, FullTablesWithoutAClearCodeGoOn) {
  std::vector<LzwFlavour> flavours = {kTiffLzw, kOldTiffLzw};
  for (int root = 2; root <= 8; ++root) flavours.push_back(gif_lzw(root));
  for (const LzwFlavour& f : flavours) {
    const std::vector<Bytes> all = pictures(f.root_bits);
    for (const Bytes& pixels : {all[3], all[4]}) {  // the noisy ones, which fill the table
      for (size_t late : {size_t{1}, size_t{2}, size_t{900}, SIZE_MAX}) {
        SCOPED_TRACE(name(f) + ", " + std::to_string(pixels.size()) + " values, clear " +
                     std::to_string(late) + " codes late");
        const Bytes data = lzw_stream_clearing_late(f, pixels.data(), pixels.size(), late);
        const CodeWalk w = walk_codes(data, f);
        const auto clears = std::count(w.codes.begin(), w.codes.end(), 1u << f.root_bits);
        if (late == SIZE_MAX) {
          EXPECT_EQ(clears, 1);
          EXPECT_GT(w.codes.size(), 4096u + 1000u);  // many codes after the table filled
        } else {
          EXPECT_GT(clears, 1);
        }
        Decoded whole = decode(f, data, pixels.size() + 1, data.size(), pixels.size() + 1);
        EXPECT_EQ(whole.status, st::ok);
        EXPECT_TRUE(whole.ended);
        EXPECT_EQ(whole.pixels, pixels);
        Decoded pieces = decode(f, data, pixels.size(), 3, 11);
        EXPECT_EQ(pieces.pixels, pixels);
      }
    }
  }
}

TEST(Lzw, StringsLongerThanTheOutputRoomAreDeliveredInPieces) {
  const Bytes pixels(60000, 3);
  const Bytes data = encode(kTiffLzw, pixels);
  for (size_t room : {1, 2, 255, 4095}) {
    Decoded d = decode(kTiffLzw, data, pixels.size(), 5, room);
    EXPECT_EQ(d.pixels, pixels) << room;
  }
}

// For each code that makes values: the values made up to and including it, and the input bytes
// its last bit lies in.
struct CodeEnd {
  size_t made;
  size_t bytes;
};

std::vector<CodeEnd> code_ends(const Bytes& data, const LzwFlavour& f) {
  const CodeWalk w = walk_codes(data, f);
  const uint32_t clear = 1u << f.root_bits;
  std::vector<size_t> length(4096, 1);
  std::vector<CodeEnd> ends;
  uint32_t next = clear + 2;
  int64_t previous = -1;
  size_t made = 0, bit = 0;
  for (size_t i = 0; i < w.codes.size(); ++i) {
    const uint32_t code = w.codes[i];
    bit += static_cast<size_t>(w.widths[i]);
    if (code == clear) {
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == clear + 1) break;
    if (previous >= 0 && next < 4096) length[next++] = length[static_cast<size_t>(previous)] + 1;
    made += code < clear ? 1 : length[code];
    ends.push_back({made, (bit + 7) / 8});
    previous = code;
  }
  return ends;
}

// Every output room from 1 up, with the input whole: strings are cut at every place and the
// entry being made (KwKwK) comes first in a call. At each return the input consumed is what the
// codes read so far took, no byte more, and at the end code it stops before what follows.
TEST(Lzw, EveryOutputRoomGivesTheSameValuesAndConsumedCounts) {
  for (const LzwFlavour& f : {kTiffLzw, kOldTiffLzw, gif_lzw(8), gif_lzw(2)}) {
    const std::vector<Bytes> all = pictures(f.root_bits);
    Bytes mixed(all[4].begin(), all[4].begin() + 30000);
    for (const Bytes& pixels : {Bytes(5000, 1), mixed}) {
      const Bytes stream = encode(f, pixels);
      const std::vector<CodeEnd> ends = code_ends(stream, f);
      Bytes data = stream;
      data.insert(data.end(), 16, 0xa5);  // bytes after the end code
      for (size_t room = 1; room <= 70; room += room < 40 ? 1 : 29) {
        SCOPED_TRACE(name(f) + ", " + std::to_string(pixels.size()) + " values, room " +
                     std::to_string(room));
        LzwDecoder decoder;
        ASSERT_EQ(decoder.start(f), st::ok);
        Bytes out(pixels.size() + room);
        size_t at = 0, made = 0;
        while (!decoder.ended()) {
          size_t used, produced;
          ASSERT_EQ(decoder.decode(data.data() + at, data.size() - at, used, out.data() + made,
                                   room, produced),
                    st::ok);
          at += used;
          made += produced;
          if (decoder.ended()) break;
          ASSERT_EQ(produced, room);
          const auto c = std::lower_bound(ends.begin(), ends.end(), made,
                                          [](const CodeEnd& e, size_t m) { return e.made < m; });
          ASSERT_NE(c, ends.end());
          ASSERT_EQ(at, c->bytes) << "after " << made << " values";
        }
        EXPECT_EQ(at, stream.size());
        out.resize(made);
        EXPECT_EQ(out, pixels);
      }
    }
  }
}

TEST(Lzw, EncoderCodesFollowTheFormats) {
  for (const LzwFlavour& f : {gif_lzw(8), kTiffLzw, gif_lzw(2)}) {
    SCOPED_TRACE(name(f));
    const uint32_t clear = 1u << f.root_bits;
    const Bytes pixels = random_pixels(300000, clear, 3);
    const CodeWalk w = walk_codes(encode(f, pixels), f);
    ASSERT_GT(w.codes.size(), 2u);
    EXPECT_EQ(w.codes.front(), clear);  // the stream starts with a clear code
    EXPECT_EQ(w.codes.back(), clear + 1);
    // The table is cleared only once it is full: 4096 codes (TIFF: 4094) given out, the clear
    // code at 12 bits, the next code at the shortest width.
    size_t clears = 0;
    for (size_t i = 1; i < w.codes.size(); ++i) {
      if (w.codes[i] != clear) continue;
      ++clears;
      EXPECT_EQ(w.widths[i], 12);
      ASSERT_LT(i + 1, w.widths.size());
      EXPECT_EQ(w.widths[i + 1], f.root_bits + 1);
    }
    EXPECT_GT(clears, 10u);
    const uint32_t strings = (f.early_change ? 4094 : 4096) - (clear + 2);
    size_t first_clear = std::find(w.codes.begin() + 1, w.codes.end(), clear) - w.codes.begin();
    EXPECT_EQ(first_clear, 1 + strings + 1u);  // the clear code, the codes that made the strings
                                               // and the one that found the table full
  }
}

TEST(Lzw, GifEncoderPacksSubBlocksOf254Bytes) {
  std::vector<size_t> chunks;
  const Bytes pixels = random_pixels(50000, 256, 11);
  const Bytes data = encode(gif_lzw(8), pixels, 254, &chunks);
  ASSERT_GT(chunks.size(), 2u);
  for (size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(chunks[i], 254u) << i;
  EXPECT_GE(chunks.back(), 1u);
  EXPECT_LE(chunks.back(), 254u);
  // The first code is the clear code 256 in 9 bits, least significant bit first.
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1] & 1, 1);
}

TEST(Lzw, CorruptStreamsStopWithAStatus) {
  using Codes = std::vector<std::pair<uint32_t, int>>;
  struct Case {
    const char* what;
    LzwFlavour flavour;
    Codes codes;
    Status status;  // ok: the stream stopped at the end code
    Bytes pixels;   // decoded before the stop
  };
  Codes tiff_full = {{256, 9}, {7, 9}};
  // Every code adds a string; TIFF widths grow one code early, so the 3837th string after the
  // first code leaves the next free code at 4095, where the widths have reached 12 bits.
  {
    uint32_t next = 258;
    int width = 9;
    for (int k = 0; k < 3837; ++k) {
      tiff_full.push_back({7, width});
      ++next;
      if (next + 1 >= (1u << width) && width < 12) ++width;
    }
  }
  Codes tiff_then_clear = tiff_full, tiff_then_code = tiff_full;
  tiff_then_clear.insert(tiff_then_clear.end(), {{256, 12}, {9, 9}, {257, 9}});
  tiff_then_code.insert(tiff_then_code.end(), {{7, 12}, {300, 12}, {257, 12}});
  Bytes sevens(3838, 7), sevens_nine = sevens, sevens_more = sevens;
  sevens_nine.push_back(9);
  // Code 7 once more, which makes string 4095, the last; then code 300 (7, 7), which finds the
  // table full and makes none.
  sevens_more.insert(sevens_more.end(), 3, 7);
  // A GIF table that is full without a clear code: codes stay at 12 bits and add nothing.
  Codes gif_full = {{4, 3}, {1, 3}};
  {
    uint32_t next = 6;
    int width = 3;
    for (int k = 0; k < 5000; ++k) {
      gif_full.push_back({1, width});
      if (next < 4096) ++next;
      if (next >= (1u << width) && width < 12) ++width;
    }
  }
  gif_full.push_back({5, 12});
  const Case cases[] = {
      {"a code above the next free code", gif_lzw(2), {{4, 3}, {1, 3}, {7, 3}}, st::bad_file, {1}},
      {"the next free code before any string", gif_lzw(2), {{4, 3}, {6, 3}}, st::bad_file, {}},
      {"a code beyond the table right after a clear",
       kTiffLzw,
       {{256, 9}, {300, 9}},
       st::bad_file,
       {}},
      {"the end code", gif_lzw(2), {{4, 3}, {2, 3}, {2, 3}, {5, 3}, {1, 3}}, st::ok, {2, 2}},
      {"the entry being made (KwKwK)", gif_lzw(2), {{1, 3}, {6, 3}, {5, 3}}, st::ok, {1, 1, 1}},
      {"a full TIFF table without a clear", kTiffLzw, tiff_then_code, st::ok, sevens_more},
      {"a TIFF stream cleared in time", kTiffLzw, tiff_then_clear, st::ok, sevens_nine},
      {"a full GIF table without a clear", gif_lzw(2), gif_full, st::ok, Bytes(5001, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = pack(c.codes, c.flavour.order);
    Decoded d = decode(c.flavour, data, 100000, data.size(), 100000);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.ended, c.status == st::ok);
    EXPECT_EQ(d.pixels, c.pixels);
    // Once stopped, the decoder gives the same status and nothing more.
    LzwDecoder again;
    ASSERT_EQ(again.start(c.flavour), st::ok);
    Bytes out(100000);
    size_t used, made;
    ASSERT_EQ(again.decode(data.data(), data.size(), used, out.data(), out.size(), made), c.status);
    EXPECT_EQ(again.decode(data.data(), data.size(), used, out.data(), out.size(), made), c.status);
    EXPECT_EQ(again.ended(), c.status == st::ok);
    EXPECT_EQ(made, 0u);
  }
}

TEST(Lzw, DataThatEndsEarlyGivesWhatItHolds) {
  const Bytes pixels = random_pixels(20000, 256, 5);
  Bytes data = encode(kTiffLzw, pixels);
  data.resize(data.size() / 2);
  LzwDecoder decoder;
  ASSERT_EQ(decoder.start(kTiffLzw), st::ok);
  Bytes out(pixels.size());
  size_t used, made;
  EXPECT_EQ(decoder.decode(data.data(), data.size(), used, out.data(), out.size(), made), st::ok);
  EXPECT_EQ(used, data.size());
  EXPECT_GT(made, 1000u);
  EXPECT_LT(made, pixels.size());
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + made, pixels.begin()));
}

// The encoder codes roots of 2 to 8 bits; the decoder takes up to 11, the largest whose codes
// fit 12 bits.
TEST(Lzw, RootSizesOutsideTheirRangesAreRefused) {
  for (int root : {0, 1, 9, 11, 12}) {
    VectorSink sink;
    LzwEncoder encoder(gif_lzw(root), sink, 254);
    EXPECT_EQ(encoder.start(), st::bad_file) << root;
    LzwDecoder decoder;
    EXPECT_EQ(decoder.start(gif_lzw(root)), root <= 11 && root >= 2 ? st::ok : st::bad_file)
        << root;
  }
}

// GIF streams of a minimum code size of 9 to 11, as some encoders write them: their byte values
// decode, with and without a clear code once the table is full; a root beyond a byte is corrupt
// data.
TEST(Lzw, WideRootsDecodeTheirByteValues) {
  const Bytes pixels = random_pixels(30000, 256, 9);
  for (int root = 9; root <= 11; ++root) {
    for (size_t late : {size_t{3}, SIZE_MAX}) {
      SCOPED_TRACE(std::to_string(root) + " bits, clear " + std::to_string(late) + " codes late");
      const LzwFlavour f = gif_lzw(root);
      const Bytes data = lzw_stream_clearing_late(f, pixels.data(), pixels.size(), late);
      EXPECT_EQ(walk_codes(data, f).widths[0], root + 1);
      Decoded d = decode(f, data, pixels.size() + 1, 5, 777);
      EXPECT_EQ(d.status, st::ok);
      EXPECT_TRUE(d.ended);
      EXPECT_EQ(d.pixels, pixels);
    }
    const uint32_t clear = 1u << root;
    Decoded wide =
        decode(gif_lzw(root),
               pack({{clear, root + 1}, {3, root + 1}, {256, root + 1}}, LzwBitOrder::lsb_first),
               10, 100, 10);
    EXPECT_EQ(wide.status, st::bad_file);
    EXPECT_EQ(wide.pixels, Bytes{3});
  }
}

TEST(Lzw, OutputBoundHoldsForTheMostCompressibleData) {
  for (int root : {2, 8}) {
    for (size_t n : {1, 10, 1000, 100000, 3000000}) {
      const Bytes data = encode(gif_lzw(root), Bytes(n, 0));
      EXPECT_GE(lzw_output_bound(data.size(), root), n) << root << " " << n;
    }
  }
  EXPECT_LT(lzw_output_bound(44, 2), 10000u);  // a 44-byte file cannot hold a large picture
  // Codes of 12 bits give 4,096 pixels at most: 100 KB no more than 273 million.
  EXPECT_LT(lzw_output_bound(100000, 2), 30000u * 30000u / 3);
}

TEST(Lzw, SinkFailureIsReturnedByEveryLaterCall) {
  class FailingSink final : public LzwChunkSink {
   public:
    Status put(const uint8_t*, size_t) override { return st::short_write; }
  } sink;
  LzwEncoder encoder(gif_lzw(8), sink, 254);
  ASSERT_EQ(encoder.start(), st::ok);  // the clear code fits in the first chunk
  const Bytes pixels = random_pixels(5000, 256, 1);
  EXPECT_EQ(encoder.encode(pixels.data(), pixels.size()), st::short_write);
  EXPECT_EQ(encoder.encode(pixels.data(), 1), st::short_write);
  EXPECT_EQ(encoder.finish(), st::short_write);
}
