// The compression driver on image records: rows it refuses, grey sources, and two compressions
// at once on threads of their own giving the bytes of one at a time.
#include "imaging/pipeline/compress_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "imaging/base/byte_order.h"
#include "imaging/formats/record_rows.h"
#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/jpeg_wrap.h"
#include "tests/support/netpbm.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"
#include "tools/compress/compress_procedures.h"

namespace {

// Every call reuses d.jpg and d.pnm in the given directory, so the Djpeg has to be checked before
// the next call overwrites them.
Djpeg djpeg(const ScratchDir& dir, const std::vector<uint8_t>& jpeg) {
  write_file(dir.file("d.jpg"), jpeg);
  return djpeg_decode(dir.file("d.jpg"), dir.file("d.pnm"));
}

}  // namespace

namespace {

// A picture in an image record, as the readers leave their sources: grey, as the TIFF reader
// leaves grey files, or 24-bit colour.
void load_record(ImageRecord& r, uint16_t w, uint16_t h, bool grey) {
  r = ImageRecord{};
  r.format = 3;
  init_image_record(r, w, h, grey ? 8 : 24);
  if (grey) r.flags |= image_flag::grey;
  r.colour_order = 1;
  // ASSERT_EQ returns from the enclosing function without a value, which is why this helper
  // returns void and hands the record back through its reference.
  ASSERT_EQ(allocate_image_store(r, memory_preference::extended, services()), st::ok);
  std::vector<uint8_t> line(r.bytes_per_line);
  for (int32_t y = 0; y < h; ++y) {
    // The wave stays between 28 and 228, so the cast to a byte never wraps, and its slow change
    // leaves little for lossy coding to lose. The line is as long as the record's stride, so bytes
    // past the last pixel are filled too.
    for (uint32_t i = 0; i < line.size(); ++i)
      line[i] = uint8_t(128 + 100 * std::sin(i / 7.0) * std::cos(y / 9.0));
    EXPECT_EQ(write_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  }
}

// Exactly one of the two container flags is set: jtif gets tiff_container, any other format
// plain_container. For zunt, for example, zunt and plain_container are true and tiff_container is
// false.
CompressionSettings settings_for(OutputFormat format, int16_t quality = 5) {
  CompressionSettings cs;
  cs.output_format = format;
  cs.zunt = format == OutputFormat::zunt;
  cs.tiff_container = format == OutputFormat::jtif;
  cs.plain_container = format != OutputFormat::jtif;
  cs.quality.quality = quality;
  return cs;
}

}  // namespace

// Each refusal has its own status, so a caller can tell a bad picture size, a target that cannot
// be created and a source that cannot be opened apart.
TEST(CompressionDriver, RefusesEmptySourcesAndMissingFiles) {
  ScratchDir dir;
  const CompressionSettings cs = settings_for(OutputFormat::zunt);
  uint8_t palette[768] = {};
  ImageRecord empty, small;
  init_image_record(empty, 0, 10, 24);
  // Neither record gets an image store. The small one is still enough here, because the call is
  // expected to fail on creating its target, whose directory does not exist.
  init_image_record(small, 10, 10, 24);
  RecordRows empty_rows(empty), small_rows(small);
  EXPECT_EQ(compress_image(empty_rows, dir.file("x.cmp"), palette, cs), st::bad_source_geometry);
  EXPECT_EQ(compress_image(small_rows, dir.file("no/dir/x.cmp"), palette, cs),
            st::target_create_failed);
  TgaFileRows missing(dir.file("missing.tga"));
  EXPECT_EQ(compress_image(missing, dir.file("y.cmp"), palette, cs), st::source_open_failed);
  // A source that fails to open must not leave an empty target behind.
  EXPECT_FALSE(file_exists(dir.file("y.cmp")));
}

TEST(CompressionDriver, GreySources) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  uint8_t palette[768] = {};
  for (OutputFormat format : {OutputFormat::zunt, OutputFormat::jfif, OutputFormat::jtif}) {
    SCOPED_TRACE(static_cast<int>(format));
    ImageRecord record;
    load_record(record, 40, 30, true);
    RecordRows rows(record, true);
    std::string target = dir.file("grey.out");
    ASSERT_EQ(compress_image(rows, target, palette, settings_for(format)), st::ok);
    Bytes f = read_file(target);
    std::vector<uint8_t> jpeg;
    // Each branch checks bytes particular to its format and then brings the file into JFIF form,
    // so that one decoder can judge all three.
    if (format == OutputFormat::zunt) {
      EXPECT_EQ(f[6], 0x60);
      EXPECT_EQ(f[20], 8);
      EXPECT_EQ(f[21], 0x20);
      jpeg = zunt_as_jfif(f);
    } else if (format == OutputFormat::jfif) {
      jpeg = f;
      EXPECT_EQ(f[51], '1');
    } else {
      EXPECT_EQ(get_le16(&f[8]), 24);  // three consistent Y, Cb, Cr components
      jpeg = jtif_as_jfif(f);
    }
    Djpeg d = djpeg(dir, jpeg);
    ASSERT_TRUE(d.ok) << d.messages;
    Picture want;
    // The expected picture has three channels, with each grey sample repeated in all of them, to
    // match a decoded picture of three components.
    want.width = 40, want.height = 30, want.channels = 3;
    std::vector<uint8_t> line(record.bytes_per_line);
    for (int32_t y = 0; y < 30; ++y) {  // line 0 is the top line (orientation 2)
      EXPECT_EQ(read_image_line(record, line.data(), y, record.bytes_per_line), st::ok);
      for (int x = 0; x < 40; ++x)
        want.pixels.insert(want.pixels.end(), {line[x], line[x], line[x]});
    }
    // JPEG coding is lossy, so the pictures are compared by their signal-to-noise ratio and not
    // byte for byte.
    EXPECT_GT(psnr(d.picture, want), 38.0);
  }
}

// Each compression owns its source, buffers and encoder: two files at once in two threads give
// what each gives alone.
TEST(CompressionDriver, TwoFilesInParallelThreadsGiveTheSerialOutputs) {
  ScratchDir dir;
  Bytes big = tga_file(2, 300, 200, 24);
  // Filling starts behind the 18-byte TGA header. Bytes 18, 19 and 20 become 6, 46 and 86, so the
  // three channels of a pixel differ; sums above 255 wrap, which does no harm in a test pattern.
  for (size_t i = 18; i < big.size(); ++i) big[i] = uint8_t((i / 3) % 251 + i % 3 * 40);
  Bytes top_down = tga_file(2, 130, 129, 16, 0, 0x20);
  for (size_t i = 18; i < top_down.size(); ++i) top_down[i] = uint8_t(i * 13 / 7);
  write_file(dir.file("big.tga"), big);
  write_file(dir.file("top.tga"), top_down);
  struct Job {
    const char* source;
    OutputFormat format;
    int16_t quality;
  } jobs[] = {{"big.tga", OutputFormat::zunt, -9},  // half height
              {"top.tga", OutputFormat::zunt_jfif_411, 40},
              {"big.tga", OutputFormat::jtif, 5}};
  // Settings, row source and palette are locals of each call, and only the scratch directory is
  // shared, through the captured reference. Anything mutable captured here would be shared by both
  // threads.
  auto compress = [&](const Job& job, const std::string& target) {
    CompressionSettings cs;
    Status s = prepare_compression(job.format, job.quality, 0, cs);
    if (s != st::ok) return s;
    TgaFileRows rows(dir.file(job.source));
    uint8_t palette[768] = {};
    return compress_image(rows, target, palette, cs);
  };
  Bytes serial[3];
  // The reference outputs are made one at a time. All three use the same target name, so each is
  // read back before the next job replaces it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(compress(jobs[i], dir.file("serial.out")), st::ok);
    serial[i] = read_file(dir.file("serial.out"));
  }
  for (int round = 0; round < 3; ++round) {
    // The rounds pair jobs 0 and 1, 1 and 2, then 2 and 0, so each pair runs together once. In the
    // last round both threads read big.tga at the same time.
    const int a = round, b = (round + 1) % 3;
    Status sa = st::failed, sb = st::failed;
    std::thread ta([&] { sa = compress(jobs[a], dir.file("a.out")); });
    std::thread tb([&] { sb = compress(jobs[b], dir.file("b.out")); });
    // Both threads are joined before any assertion: the statuses are complete only then, and an
    // ASSERT returning past a joinable std::thread would end the program.
    ta.join();
    tb.join();
    ASSERT_EQ(sa, st::ok);
    ASSERT_EQ(sb, st::ok);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files.
    EXPECT_TRUE(read_file(dir.file("a.out")) == serial[a]) << a;
    EXPECT_TRUE(read_file(dir.file("b.out")) == serial[b]) << b;
  }
}
