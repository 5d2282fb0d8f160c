// The decompression driver's routes: the streaming writer's route (24-bit BMP and TIFF targets)
// with a row sink that records what it is handed, failed writes, the half-height doubling on it,
// and the TGA stream on a full disk.
#include "imaging/pipeline/decompress_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/base/damage_note.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/row_io.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/status_print.h"

namespace {

// A streaming writer stand-in: keeps the rows; its write fails from the fail_at-th call on.
class RecordingSink final : public RowSink {
 public:
  Status start(const PictureFacts& f) override {
    facts = f;
    ++starts;
    return st::ok;
  }
  Status write_rows(const uint8_t* r, uint32_t n) override {
    if (++writes >= fail_at) return st::short_write;
    rows.insert(rows.end(), r, r + size_t{n} * facts.width * facts.pixel_bytes);
    row_count += n;
    return st::ok;
  }
  Status finish() override {
    ++finishes;
    return st::ok;
  }

  PictureFacts facts;
  std::vector<uint8_t> rows;
  uint32_t row_count = 0;
  int starts = 0, writes = 0, finishes = 0;
  int fail_at = 1 << 30;
};

// A smooth 24-bit TGA, rows top first, made into a file by sqz4 with the given options.
std::string sqz4_file(const ScratchDir& dir, const std::string& name, uint16_t w, uint16_t h,
                      const std::vector<std::string>& options) {
  Bytes tga = tga_file(2, w, h, 24, 0, 0x20);
  for (size_t i = 18; i < tga.size(); ++i)
    tga[i] = uint8_t(128 + 90 * std::sin(double(i % (3 * w)) / 37.0) * std::cos(i / (9.0 * w)));
  write_file(dir.file("src.tga"), tga);
  std::vector<std::string> args = {dir.file("src.tga"), dir.file(name)};
  args.insert(args.end(), options.begin(), options.end());
  EXPECT_EQ(run_program(SQZ4_PATH, args).exit_status, 18);
  return dir.file(name);
}

DecodeSettings true_colour_settings(FileKind container) {
  DecodeSettings s;
  s.container = container;
  s.store_in_record = true;
  s.true_colour_writer = true;
  return s;
}

// The rows of the TGA stream the driver writes for the same file, header skipped.
std::vector<uint8_t> tga_stream_rows(const ScratchDir& dir, const std::string& source,
                                     FileKind container) {
  DecodeSettings s;
  s.container = container;
  DecodeResults results;
  ImageRecord record;
  MemoryServices services = MemoryServices::from_environment();
  EXPECT_EQ(decompress_file(source, dir.file("stream.tga"), s, results, record, services), st::ok);
  Bytes t = read_file(dir.file("stream.tga"));
  return Bytes(t.begin() + 18, t.end());
}

}  // namespace

TEST(DecompressDriverStreamRoute, RowsOfA24BitTargetGoToTheWriterAsTheTgaStreamGetsThem) {
  ScratchDir dir;
  MemoryServices services = MemoryServices::from_environment();
  struct Case {
    std::vector<std::string> options;
    FileKind kind;
    uint32_t height;  // output rows
  } cases[] = {
      {{"/ZP", "/PQ2"}, FileKind::zunt, 70},  // its palette is ignored for a 24-bit target
      {{"/JFIF"}, FileKind::jfif, 70},
      {{"/JTIF"}, FileKind::jtif, 70},
      {{"/MC"}, FileKind::zunt, 140},  // half height: 70 rows coded, 140 written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    const uint16_t h = static_cast<uint16_t>(c.height);
    const std::string file = sqz4_file(dir, "in.bin", 130, h, c.options);
    RecordingSink sink;
    DecodeResults results;
    ImageRecord record;
    ASSERT_EQ(decompress_file(file, dir.file("out.tif"), true_colour_settings(c.kind), results,
                              record, services, &sink),
              st::ok);
    EXPECT_FALSE(results.palette_in_use);
    EXPECT_EQ(sink.starts, 1);
    EXPECT_EQ(sink.finishes, 1);
    EXPECT_EQ(sink.facts.width, 130);
    EXPECT_EQ(sink.facts.height, c.height);
    EXPECT_EQ(sink.facts.pixel_bytes, 3);
    EXPECT_EQ(sink.row_count, c.height);
    EXPECT_FALSE(file_exists(dir.file("out.tif")));  // the writer makes its own file
    EXPECT_EQ(sink.rows, tga_stream_rows(dir, file, c.kind));
  }
}

TEST(DecompressDriverStreamRoute, TheStreamingBmpWriterGetsThePictureTheTgaStreamGets) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  MemoryServices services = MemoryServices::from_environment();
  for (const char* option : {"/JFIF", "/MC", "/ZP"}) {
    SCOPED_TRACE(option);
    const FileKind kind = std::string(option) == "/JFIF" ? FileKind::jfif : FileKind::zunt;
    const std::string file = sqz4_file(dir, "in.bin", 150, 130, {option});
    DecodeSettings s;
    s.container = kind;
    s.store_in_record = true;
    s.true_colour_writer = true;
    BmpStreamWriter writer(dir.file("out.bmp"), BmpForm::windows);
    DecodeResults results;
    ImageRecord record;
    ASSERT_EQ(decompress_file(file, dir.file("out.bmp"), s, results, record, services, &writer),
              st::ok);
    DecodeSettings stream;
    stream.container = kind;
    ASSERT_EQ(decompress_file(file, dir.file("out.tga"), stream, results, record, services),
              st::ok);
    const Picture bmp = pillow_rgb(dir.file("out.bmp")), tga = pillow_rgb(dir.file("out.tga"));
    ASSERT_EQ(bmp.height, tga.height);
    EXPECT_EQ(bmp.pixels, tga.pixels);
  }
}

TEST(DecompressDriverStreamRoute, AFailedWriteFailsTheCall) {
  ScratchDir dir;
  MemoryServices services = MemoryServices::from_environment();
  for (const char* option : {"/JFIF", "/MC"}) {
    SCOPED_TRACE(option);
    // Tall enough for several bands: the band rows of one band go out in one write.
    const std::string file = sqz4_file(dir, "in.bin", 200, 2000, {option});
    const FileKind kind = std::string(option) == "/MC" ? FileKind::zunt : FileKind::jfif;
    RecordingSink whole;
    DecodeResults results;
    ImageRecord record;
    ASSERT_EQ(decompress_file(file, dir.file("out.tif"), true_colour_settings(kind), results,
                              record, services, &whole),
              st::ok);
    ASSERT_GE(whole.writes, 2);
    for (int fail_at : {1, whole.writes}) {  // the first write and the last
      RecordingSink sink;
      sink.fail_at = fail_at;
      EXPECT_EQ(decompress_file(file, dir.file("out.tif"), true_colour_settings(kind), results,
                                record, services, &sink),
                st::short_write)
          << fail_at;
      EXPECT_EQ(sink.writes, fail_at);  // nothing is written after the failure
      EXPECT_EQ(sink.finishes, 0);
    }
  }
  // A 24-bit target without its writer.
  const std::string file = sqz4_file(dir, "in.jpg", 40, 30, {"/JFIF"});
  DecodeResults results;
  ImageRecord record;
  EXPECT_EQ(decompress_file(file, dir.file("out.bmp"), true_colour_settings(FileKind::jfif),
                            results, record, services),
            st::no_callback);
}

// With threads a band is written while the next is converted into other rows. In a JFIF file
// with a marker inside its coded data the rest of that MCU row is passed over and its pixels
// stay as the rows held them: threads give the rows, the failure and the damage of one thread,
// whichever write fails (the one before the damaged band's too), and when none does.
TEST(DecompressDriverStreamRoute, ThreadsGiveTheRowsFailuresAndDamageOfOneThread) {
  ScratchDir dir;
  const ScopedEnv free_kb("SQZ4_FREE_KB", "40");
  MemoryServices services = MemoryServices::from_environment();
  Bytes jpeg = read_file(sqz4_file(dir, "in.jpg", 200, 600, {"/JFIF"}));
  size_t sos = 0;
  for (size_t i = 2; i + 1 < jpeg.size() && !sos; ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  const size_t data = sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
  const size_t at = data + (jpeg.size() - data) * 3 / 5;
  jpeg[at] = 0xFF, jpeg[at + 1] = 0xD5;
  write_file(dir.file("damaged.jpg"), jpeg);

  struct Outcome {
    Status status = st::ok;
    std::vector<uint8_t> rows;
    int writes = 0;
    std::string damage;
  };
  auto decode = [&](const char* threads, const std::string& file, int fail_at) {
    const ScopedEnv env("SQZ4_THREADS", threads);
    RecordingSink sink;
    sink.fail_at = fail_at;
    DamageNote note;
    DecodeSettings s = true_colour_settings(FileKind::jfif);
    s.damage = &note;
    DecodeResults results;
    ImageRecord record;
    Outcome o;
    o.status = decompress_file(file, dir.file("out.tif"), s, results, record, services, &sink);
    o.rows = sink.rows, o.writes = sink.writes;
    o.damage = note.any() ? note.what() : "";
    return o;
  };
  const Outcome whole = decode("1", dir.file("damaged.jpg"), 1 << 30);
  ASSERT_EQ(whole.status, st::ok);
  EXPECT_EQ(whole.damage, "a marker interrupts the coded data");
  ASSERT_GE(whole.writes, 6);
  EXPECT_NE(whole.rows, decode("1", dir.file("in.jpg"), 1 << 30).rows);
  for (int fail_at = 1; fail_at <= whole.writes + 1; ++fail_at) {
    SCOPED_TRACE(fail_at);
    const Outcome one = decode("1", dir.file("damaged.jpg"), fail_at);
    const Outcome four = decode("4", dir.file("damaged.jpg"), fail_at);
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(four.writes, one.writes);
    EXPECT_EQ(four.damage, one.damage);
    EXPECT_TRUE(four.rows == one.rows);
  }
}

TEST(DecompressDriverTgaStream, ATargetThatTakesNoBytesGivesShortWrite) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  ScratchDir dir;
  MemoryServices services = MemoryServices::from_environment();
  const std::string file = sqz4_file(dir, "in.jpg", 64, 48, {"/JFIF"});
  DecodeSettings s;
  s.container = FileKind::jfif;
  DecodeResults results;
  ImageRecord record;
  EXPECT_EQ(decompress_file(file, "/dev/full", s, results, record, services), st::short_write);
}
