// ZUNT files of other writers, whose scramble constant is not ours: sqz4's files re-scrambled to
// every constant decode to the pixels of the originals, in every layout the flags give and for a
// megapixel picture; damaged files of our own constant keep the outcome and the warning they had,
// on one thread and on several; the decoder's first band stops at its first damage when asked.
#include "imaging/codec/decode/scramble_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "imaging/codec/common/band_memory.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/container/zunt.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/record_rows.h"
#include "imaging/pipeline/compress_driver.h"
#include "imaging/pipeline/decompress_driver.h"
#include "imaging/store/image_record.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"
#include "tests/support/decode_memory.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/status_print.h"

namespace {

// A smooth 24-bit TGA of w x h.
void write_source(const std::string& path, uint16_t w, uint16_t h) {
  Bytes tga = tga_file(2, w, h, 24);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        tga[18 + (size_t{y} * w + x) * 3 + c] =
            uint8_t(128 + 100 * std::sin(x / 17.0 + 2 * c) * std::cos(y / 13.0 - c));
  write_file(path, tga);
}

// A ZUNT file as a writer of constant key writes it: our coded data unscrambled with our constant
// and scrambled with key; the header and palette stay.
Bytes rescrambled(const Bytes& ours, uint8_t key) {
  Bytes b = ours;
  const size_t data = b[5] == 1 ? 24 + 768 : 24;
  for (size_t i = data; i < b.size(); ++i) b[i] = zunt_scramble(zunt_unscramble(b[i]), key);
  return b;
}

// The TGA stream the driver writes for a ZUNT file; its status and damage note beside.
struct Decoded {
  Status status = st::failed;
  Bytes tga;
  bool damaged = false;
  const char* damage = nullptr;
};
Decoded decode_zunt(const ScratchDir& dir, const Bytes& file) {
  write_file(dir.file("in.cmp"), file);
  DecodeSettings s;
  s.container = FileKind::zunt;
  DamageNote damage;
  s.damage = &damage;
  DecodeResults results;
  ImageRecord record;
  MemoryServices services = MemoryServices::from_environment();
  Decoded d;
  d.status = decompress_file(dir.file("in.cmp"), dir.file("out.tga"), s, results, record, services);
  if (d.status == st::ok) d.tga = read_file(dir.file("out.tga"));
  d.damaged = damage.any();
  d.damage = damage.what();
  return d;
}

// A ZUNT file of our constant with a marker (0xFF and a byte that is no stuffing) put into its
// coded data at offset at from the data's start: damage that the first MCU row it falls in shows.
Bytes with_marker(const Bytes& ours, size_t at) {
  Bytes b = ours;
  const size_t i = (b[5] == 1 ? 24 + 768 : 24) + at;
  b[i] = zunt_scramble(0xFF), b[i + 1] = zunt_scramble(0x12);
  return b;
}

Bytes sqz4_zunt(const ScratchDir& dir, uint16_t w, uint16_t h, const char* option) {
  write_source(dir.file("src.tga"), w, h);
  EXPECT_EQ(run_program(SQZ4_PATH, {dir.file("src.tga"), dir.file("z.cmp"), option}).exit_status,
            18);
  return read_file(dir.file("z.cmp"));
}

// A grey ZUNT file, as the compression driver writes one for a grey source (a TIFF file's, say).
Bytes grey_zunt(const ScratchDir& dir, uint16_t w, uint16_t h) {
  MemoryServices services = MemoryServices::from_environment();
  ImageRecord r;
  r.format = format_id::tiff;
  init_image_record(r, w, h, 8);
  r.flags |= image_flag::grey;
  EXPECT_EQ(allocate_image_store(r, memory_preference::extended, services), st::ok);
  std::vector<uint8_t> line(r.bytes_per_line);
  for (int32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) line[x] = uint8_t(128 + 100 * std::sin(x / 7.0 + y / 9.0));
    EXPECT_EQ(write_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  }
  RecordRows rows(r);
  CompressionSettings cs;
  uint8_t palette[768] = {};
  EXPECT_EQ(compress_image(rows, dir.file("grey.cmp"), palette, cs), st::ok);
  free_image_store(r);
  return read_file(dir.file("grey.cmp"));
}

}  // namespace

TEST(ForeignScrambleKey, EveryConstantInEveryLayoutDecodesToTheOriginalsPixels) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* option;  // of sqz4; none for the grey file
    uint8_t flags;       // the layout bits the file must have
  } cases[] = {
      {"palette", "/ZP", 0x20}, {"grey", nullptr, 0x60}, {"1x1", "/PQ1", 0x20},
      {"2x1", "/PQ2", 0x00},    {"2x2", "/QS", 0x10},    {"half height", "/MC", 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes ours = c.option ? sqz4_zunt(dir, 168, 136, c.option) : grey_zunt(dir, 168, 136);
    ASSERT_EQ(ours[6] & 0xF0, c.flags);
    ASSERT_EQ(ours[5] == 1, std::string(c.name) == "palette");
    const Decoded want = decode_zunt(dir, ours);
    ASSERT_EQ(want.status, st::ok);
    EXPECT_FALSE(want.damaged);
    for (int key = 0; key < 256; ++key) {
      const Decoded got = decode_zunt(dir, rescrambled(ours, static_cast<uint8_t>(key)));
      ASSERT_EQ(got.status, st::ok) << key;
      ASSERT_EQ(got.tga, want.tga) << key;
      EXPECT_FALSE(got.damaged) << key;
    }
  }
}

TEST(ForeignScrambleKey, EveryConstantOfAMegapixelPicture) {
  ScratchDir dir;
  const Bytes ours = sqz4_zunt(dir, 1000, 1000, "/PQ2");
  ASSERT_GT(ours.size(), 65535u);  // its first bytes settle the constant
  const Decoded want = decode_zunt(dir, ours);
  ASSERT_EQ(want.status, st::ok);
  for (int key = 0; key < 256; ++key) {
    const Decoded got = decode_zunt(dir, rescrambled(ours, static_cast<uint8_t>(key)));
    ASSERT_EQ(got.status, st::ok) << key;
    ASSERT_EQ(got.tga == want.tga, true) << key;
  }
}

// Damaged files of our own constant: what the decoder alone makes of them (no other constant is
// ever tried there) is what the driver writes, with the same warning, on one thread and on the
// default threads. The smaller picture is one band; the larger one, with the memory the driver
// gets held low, several, so that some damage falls in the first band and some later. The
// decoder alone gets the driver's budget and input buffer: MCUs passed over at a marker keep
// what the band rows held, which the band plan decides.
TEST(ForeignScrambleKey, DamagedFilesOfOurConstantKeepTheirOutcome) {
  ScratchDir dir;
  const ScopedEnv free_kb("SQZ4_FREE_KB", "64");
  const uint32_t memory = probe_free_memory(511 * 1024, 20481, 16384);
  const uint32_t input = std::min<uint32_t>(memory / 4, 0xFFE0);
  struct Picture {
    uint16_t w, h;
  };
  for (const char* threads : {"1", static_cast<const char*>(nullptr)}) {
    const ScopedEnv env("SQZ4_THREADS", threads);
    for (const char* option : {"/PQ1", "/PQ2", "/QS"})
      for (const Picture size : {Picture{120, 96}, Picture{320, 240}}) {
        SCOPED_TRACE(std::string(option) + ", " + std::to_string(size.w) + " x " +
                     std::to_string(size.h) + ", threads " + (threads ? threads : "default"));
        const Bytes ours = sqz4_zunt(dir, size.w, size.h, option);
        write_file(dir.file("before.cmp"), ours);
        ASSERT_EQ(
            decode_in_memory(dir.file("before.cmp"), kContainerBare, memory - input, input).bands >
                1,
            size.h > 96);
        std::vector<Bytes> damaged;
        for (size_t n = 30; n < ours.size(); n += ours.size() / 13)
          damaged.emplace_back(ours.begin(), ours.begin() + long(n));
        for (size_t at = 40; at + 8 < ours.size(); at += ours.size() / 11) {
          Bytes b = ours;
          for (size_t i = at; i < at + 8; ++i) b[i] = uint8_t(b[i] * 7 + 3);
          damaged.push_back(b);
        }
        damaged.push_back(with_marker(ours, 20));
        for (const Bytes& b : damaged) {
          write_file(dir.file("before.cmp"), b);
          const DecodeOutcome before =
              decode_in_memory(dir.file("before.cmp"), kContainerBare, memory - input, input);
          const Decoded now = decode_zunt(dir, b);
          ASSERT_EQ(now.status, before.status) << b.size();
          if (now.status != st::ok) continue;
          // Some damage decodes cleanly: no note then, in either.
          EXPECT_EQ(std::string(now.damage ? now.damage : ""), before.damage ? before.damage : "")
              << b.size();
          // The TGA stream's rows (blue, green, red) against the decoder's (red, green, blue).
          ASSERT_EQ(now.tga.size(), 18 + before.picture.pixels.size());
          for (size_t i = 0; i < before.picture.pixels.size(); i += 3)
            ASSERT_TRUE(now.tga[18 + i] == before.picture.pixels[i + 2] &&
                        now.tga[18 + i + 1] == before.picture.pixels[i + 1] &&
                        now.tga[18 + i + 2] == before.picture.pixels[i])
                << b.size() << " pixel " << i / 3;
        }
      }
  }
}

// Asked to, the decoder ends a first band that meets damage at the MCU row that met it, on one
// thread and on several (where the entropy decoder runs ahead): the rest of the band is left as
// it was. Damage after the first band, and clean files, decode as they do without asking. Little
// memory makes bands of a few MCU rows.
TEST(ForeignScrambleKey, TheDecodersFirstBandStopsAtItsFirstDamage) {
  ScratchDir dir;
  const Bytes ours = sqz4_zunt(dir, 320, 240, "/PQ2");
  struct Case {
    const char* name;
    Bytes file;
    bool stops;
  } cases[] = {
      {"clean", ours, false},
      {"a marker in the first MCU row", with_marker(ours, 20), true},
      {"a marker in the last band", with_marker(ours, ours.size() - 200), false},
  };
  const size_t row = 320 * 3;
  for (const Case& c : cases)
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      write_file(dir.file("in.cmp"), c.file);
      EngineOptions engine = engine_options_from_environment();
      engine.threads = threads;
      const auto decode = [&](bool stop_at_damage) {
        return decode_raw_rows(dir.file("in.cmp"), kContainerBare, 3, engine, 48 * 1024, 4096, 0,
                               stop_at_damage);
      };
      const RawDecode plain = decode(false), asked = decode(true);
      ASSERT_EQ(plain.status, st::ok);
      ASSERT_GT(plain.bands, 2);
      EXPECT_FALSE(plain.stopped);
      EXPECT_EQ(asked.stopped, c.stops);
      EXPECT_EQ(plain.damage != nullptr, c.name != std::string("clean"));
      if (!c.stops) {
        EXPECT_EQ(asked.status, st::ok);
        EXPECT_EQ(asked.bands, plain.bands);
        EXPECT_TRUE(asked.rows == plain.rows);
        EXPECT_EQ(asked.damage, plain.damage);
        continue;
      }
      EXPECT_NE(asked.status, st::ok);
      EXPECT_EQ(asked.bands, 0);
      EXPECT_STREQ(asked.damage, plain.damage);
      // The band it stopped in: its first MCU row as without asking, its last row as it was.
      const size_t band = asked.rows.size();
      ASSERT_GT(band, 16 * row);
      ASSERT_LT(band, plain.rows.size());
      EXPECT_TRUE(std::equal(asked.rows.begin(), asked.rows.begin() + 8 * row, plain.rows.begin()));
      EXPECT_FALSE(std::equal(asked.rows.end() - row, asked.rows.end(),
                              plain.rows.begin() + static_cast<long>(band - row)));
    }
}

// With threads the entropy decoder reads the file ahead of the bands, and the search for another
// constant reads the data's first bytes from the same file: a damaged file of our own constant,
// whose first band sets off the search, comes out on threads as on one thread, run after run.
// Little memory makes small input reads, many of them while the search runs. (A search made while
// the entropy thread still reads shows here only now and then: hence the many runs.)
TEST(ForeignScrambleKey, ADamagedFileOfOurConstantDecodesOnThreadsAsOnOne) {
  ScratchDir dir;
  const ScopedEnv free_kb("SQZ4_FREE_KB", "64");
  Bytes tga = tga_file(2, 800, 600, 24);  // grain: about a megabyte of coded data
  for (size_t i = 18; i < tga.size(); ++i) tga[i] = uint8_t((i * 7919 + i / 2400 * 104729) % 251);
  write_file(dir.file("src.tga"), tga);
  ASSERT_EQ(run_program(SQZ4_PATH, {dir.file("src.tga"), dir.file("z.cmp"), "/PQ1"}).exit_status,
            18);
  const Bytes file = with_marker(read_file(dir.file("z.cmp")), 30);
  Decoded want;
  {
    const ScopedEnv threads("SQZ4_THREADS", "1");
    want = decode_zunt(dir, file);
  }
  ASSERT_EQ(want.status, st::ok);
  ASSERT_STREQ(want.damage, "a marker interrupts the coded data");
  const ScopedEnv threads("SQZ4_THREADS", "4");
  for (int run = 0; run < 48; ++run) {
    const Decoded got = decode_zunt(dir, file);
    ASSERT_EQ(got.status, st::ok) << run;
    ASSERT_STREQ(got.damage, want.damage) << run;
    ASSERT_TRUE(got.tga == want.tga) << run;
  }
}

TEST(ForeignScrambleKey, TheTrialDecodeWantsAllOfASmallFilesPicture) {
  ScratchDir dir;
  const Bytes ours = sqz4_zunt(dir, 120, 96, "/PQ2");
  const uint8_t* data = ours.data() + 24;
  const size_t n = ours.size() - 24;
  ZuntCoding coding;
  coding.width = 120, coding.height = 96, coding.h0 = 2, coding.v0 = 1;
  coding.luma_dc_step = coding.chroma_dc_step = 2;
  EXPECT_FALSE(decodes_cleanly(data, n - 40, true, coding, kZuntScramble));  // cut short
  EXPECT_TRUE(decodes_cleanly(data, n - 40, false, coding, kZuntScramble));  // a longer file's
  coding.height = 112;  // a picture the data does not hold
  EXPECT_FALSE(decodes_cleanly(data, n, true, coding, kZuntScramble));
  coding.height = 96;
  for (int key = 0; key < 256; ++key)
    EXPECT_EQ(decodes_cleanly(data, n, true, coding, static_cast<uint8_t>(key)),
              key == kZuntScramble)
        << key;
  EXPECT_EQ(find_scramble_key(data, n, true, coding, 0), kZuntScramble);
  EXPECT_EQ(find_scramble_key(data, n, true, coding, kZuntScramble), -1);
}
