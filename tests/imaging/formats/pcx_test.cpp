#include "imaging/formats/pcx.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/run_length.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_record.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/record_pixels.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

std::vector<std::string> sample_files(const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/" + folder))
    if (f.find("/bad/") == std::string::npos && f.find("/unsupported/") == std::string::npos)
      files.push_back(f);
  return files;
}

size_t mismatches(const Picture& ours, const Picture& theirs) {
  if (ours.pixels.size() != theirs.pixels.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < ours.pixels.size(); i += 3)
    if (std::memcmp(&ours.pixels[i], &theirs.pixels[i], 3) != 0) ++n;
  return n;
}

Status read(const std::string& path, ImageRecord& r, DamageNote* damage = nullptr) {
  return read_pcx(path, r, kLoadLines, memory_preference::extended, 0, 0, services(), damage);
}

// A PCX file of one 8-bit plane: header, the coded bytes, the 256-colour palette (slot i grey).
Bytes pcx8(uint16_t width, uint16_t height, uint16_t bytes_per_line, const Bytes& coded) {
  Bytes b = pcx_file(5, 1, 8, 1, width, height);
  le16(b, 66, bytes_per_line);
  b.insert(b.end(), coded.begin(), coded.end());
  b.push_back(0x0C);
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  return b;
}

}  // namespace

namespace {

Picture inverted(Picture p) {
  for (uint8_t& v : p.pixels) v = static_cast<uint8_t>(255 - v);
  return p;
}

// ImageMagick's reading of a PCX file, with two of its habits undone: it shows 1-bit files with
// their colours swapped (pil184.pcx, whose palette is black then white, shows that against
// Pillow), and it takes the 256-colour palette from right after the coded lines, so a file with
// stray bytes before the palette (ccbug_463951.pcx: 20 zero bytes) is read as a copy without them.
Picture magick_pcx(const std::string& f, const ScratchDir& dir) {
  std::string path = f;
  if (name_part(f) == "ccbug_463951.pcx") {
    Bytes b = read_file(f);
    EXPECT_EQ(Bytes(b.begin() + 21572, b.begin() + 21592), Bytes(20, 0));
    EXPECT_EQ(b[21592], 0x0C);
    b.erase(b.begin() + 21572, b.begin() + 21592);
    path = dir.file("without_stray_bytes.pcx");
    write_file(path, b);
  }
  Picture p = magick_rgb(path, dir.file("magick.ppm"));
  return read_file(f)[3] == 1 && read_file(f)[65] == 1 ? inverted(p) : p;
}

// Pillow 9.4 takes the four bit planes of this file in another order than the PCX layout (plane
// k is bit k of the index) and ImageMagick; ImageMagick's reading is used.
const char kPillowMisreads[] = "p_4_planes.pcx";

}  // namespace

TEST(PcxReader, LoadsWhatPeersRead) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  int compared = 0;
  for (const std::string& f : sample_files("pcx")) {
    SCOPED_TRACE(f);
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(read(f, r, &damage), st::ok);
    EXPECT_FALSE(damage.any());
    Picture theirs = pillow_any_rgb(f);
    const bool pillow = theirs.width > 0 && name_part(f) != kPillowMisreads;
    if (!pillow) theirs = magick_pcx(f, dir);
    SCOPED_TRACE(pillow ? "Pillow" : "ImageMagick");
    ASSERT_EQ(r.width, theirs.width);
    ASSERT_EQ(r.height, theirs.height);
    EXPECT_EQ(mismatches(record_rgb(r), theirs), 0u);
    ++compared;
  }
  EXPECT_GE(compared, 17);
  // The swapped colours of ImageMagick's 1-bit readings, shown on a file both peers read.
  const std::string both = std::string(SAMPLES_DIR) + "/pcx/pil184.pcx";
  EXPECT_EQ(mismatches(magick_pcx(both, dir), pillow_any_rgb(both)), 0u);
}

TEST(PcxReader, RecordFieldsByPlaneLayout) {
  REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    uint16_t bits;
    uint16_t palette_count;
  } cases[] = {
      {"allegro_allegro.pcx", 8, 256}, {"allegro_mask.pcx", 24, 0}, {"dice_rgba.pcx", 24, 0},
      {"16color.pcx", 4, 16},          {"ICONDOC.pcx", 4, 8},       {"indexed4.pcx", 4, 16},
      {"CGA_FSD.pcx", 2, 4},           {"mono.pcx", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string f = std::string(SAMPLES_DIR) + "/pcx/" + c.file;
    ImageRecord r;
    ASSERT_EQ(read(f, r), st::ok);
    EXPECT_EQ(r.bits_per_pixel, c.bits);
    EXPECT_EQ(r.palette_count, c.palette_count);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.orientation, 2);
    EXPECT_EQ(r.source_name, c.file);
    EXPECT_EQ(r.source_size, read_file(f).size());
    // The compression program takes pictures of 8 bits or more only.
    ImageRecord s;
    Status want = c.bits >= 8 ? st::ok : st::too_few_bits;
    EXPECT_EQ(open_pcx_for_compression(f, s, memory_preference::extended, services()), want);
    EXPECT_EQ(s.flags & image_flag::allocated, c.bits >= 8 ? image_flag::allocated : 0);
  }
}

TEST(PcxReader, RunsGoOnAcrossLineEndsAndPadBytesAreDropped) {
  ScratchDir dir;
  // 3 x 2, 4 bytes per line: a run of 5 crosses the end of line 0; the pad bytes are dropped.
  write_file(dir.file("run.pcx"), pcx8(3, 2, 4, {7, 0xC5, 9, 5, 0x33}));
  ImageRecord r;
  ASSERT_EQ(read(dir.file("run.pcx"), r), st::ok);
  EXPECT_EQ(stored_lines(r, 3), (Bytes{7, 9, 9, 9, 9, 5}));
  EXPECT_EQ(r.palette[3 * 200], 200);
}

TEST(PcxReader, DamagedAndHostileFiles) {
  ScratchDir dir;
  auto status_of = [&](const Bytes& bytes, DamageNote* damage = nullptr) {
    write_file(dir.file("h.pcx"), bytes);
    ImageRecord r;
    return read(dir.file("h.pcx"), r, damage);
  };
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  const Bytes good = pcx8(4, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(status_of(good), st::ok);
  struct Case {
    const char* what;
    Bytes file;
    Status want;
  } cases[] = {
      {"short header", Bytes(good.begin(), good.begin() + 100), st::bad_file},
      {"no 0x0A", with(good, 0, 0x0B), st::bad_file},
      {"Xmax below Xmin", with(with(good, 4, 9), 8, 2), st::bad_file},
      {"16 bits per plane", with(good, 3, 16), st::bad_file},
      {"two 8-bit planes", with(good, 65, 2), st::bad_file},
      {"five 1-bit planes", with(with(good, 3, 1), 65, 5), st::bad_file},
      {"no planes", with(good, 65, 0), st::bad_file},
      {"bytes per line below the width", with(good, 66, 3), st::bad_file},
      {"no palette mark", with(good, good.size() - 769, 0x0D), st::short_read},
      {"file shorter than the palette", Bytes(good.begin(), good.begin() + 500), st::short_read},
      // 60,000 lines of 4 bytes cannot come out of 8 coded bytes.
      {"picture beyond the data", with(with(good, 10, 0x5F), 11, 0xEA), st::short_read},
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(c.file), c.want) << c.what;

  // Coded data that ends early: the rest is black and the reader says so.
  DamageNote damage;
  write_file(dir.file("cut.pcx"), pcx8(4, 2, 4, {0xC5, 9}));
  ImageRecord r;
  ASSERT_EQ(read(dir.file("cut.pcx"), r, &damage), st::ok);
  EXPECT_EQ(stored_lines(r, 4), (Bytes{9, 9, 9, 9, 9, 0, 0, 0}));
  EXPECT_TRUE(damage.any());

  EXPECT_EQ(read("", r), st::no_file_name);
  EXPECT_EQ(read(dir.file("missing.pcx"), r), st::cannot_open);

  // The damaged samples and the fuzzers' findings: refused with a status, or loaded into a record
  // of the header's size whose every line can be read.
  std::vector<std::string> damaged = list_files(std::string(SAMPLES_DIR) + "/pcx/bad");
  for (const std::string& f : list_files(std::string(FUZZ_REGRESSIONS_DIR) + "/pcx_fuzz"))
    damaged.push_back(f);
  for (const std::string& f : damaged) {
    ImageRecord b;
    Status s = read(f, b);
    if (s == st::ok) {
      EXPECT_EQ(b.image_size, uint64_t{b.bytes_per_line} * b.height) << f;
      EXPECT_TRUE(every_line_reads(b)) << f;
    }
  }
}

TEST(PcxReader, TwoEqualColoursBecomeAColourAndItsComplement) {
  ScratchDir dir;
  Bytes b = pcx_file(5, 1, 1, 1, 8, 1);
  le16(b, 66, 2);
  for (int c = 0; c < 6; ++c) b[16 + c] = 0;  // both black
  b.insert(b.end(), {0x0F, 0});
  write_file(dir.file("mono.pcx"), b);
  ImageRecord r;
  ASSERT_EQ(read(dir.file("mono.pcx"), r), st::ok);
  EXPECT_EQ(r.palette_count, 2);
  EXPECT_EQ(Bytes(r.palette, r.palette + 6), (Bytes{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(stored_lines(r, 1), (Bytes{0x0F}));
}

TEST(PcxWriter, WritesWhatPeersRead) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  struct Source {
    uint16_t width, bits;
    uint8_t orientation;
  } sources[] = {{101, 8, 2}, {101, 8, 0}, {20, 8, 3}, {19, 4, 0}, {17, 1, 2}, {6, 2, 2}};
  for (const Source& s : sources) {
    SCOPED_TRACE(std::to_string(s.width) + " wide, " + std::to_string(s.bits) + " bits");
    ImageRecord r = memory_record(s.width, 9, s.bits, s.orientation, 1, services());
    const std::string path = dir.file("out.pcx");
    ASSERT_EQ(write_pcx(path, r, services()), st::ok);
    Picture ours = record_rgb(r);
    if (s.orientation & 1) {  // lines are written as they run; the writer does not mirror
      ImageRecord unmirrored = r;
      unmirrored.orientation = 2;
      ours = record_rgb(unmirrored);
    }
    EXPECT_EQ(mismatches(ours, pillow_any_rgb(path)), 0u) << "Pillow";
    EXPECT_EQ(mismatches(ours, magick_rgb(path, dir.file("m.ppm"))), 0u) << "ImageMagick";
  }
}

TEST(PcxWriter, HeaderLinesAndPalette) {
  ScratchDir dir;
  ImageRecord r = memory_record(101, 3, 8, 2, 1, services());
  const std::string path = dir.file("w.pcx");
  ASSERT_EQ(write_pcx(path, r, services()), st::ok);
  Bytes f = read_file(path);
  ASSERT_GT(f.size(), 128u + 769);
  PcxHeader h;
  parse_pcx_header(f.data(), h);
  EXPECT_EQ(h.manufacturer, 0x0A);
  EXPECT_EQ(h.version, 5);
  EXPECT_EQ(h.encoding, 1);
  EXPECT_EQ(h.bits_per_plane, 8);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.x_min, 0);
  EXPECT_EQ(h.x_max, 100);
  EXPECT_EQ(h.y_max, 2);
  EXPECT_EQ(h.bytes_per_line, 102);  // the width rounded up to even
  EXPECT_EQ(h.palette_info, 1);
  EXPECT_EQ(Bytes(h.palette16, h.palette16 + 48), Bytes(48, 0));
  EXPECT_EQ(f[f.size() - 769], 0x0C);
  EXPECT_EQ(Bytes(f.end() - 768, f.end()), Bytes(r.palette, r.palette + 768));
  // Every line decodes to 102 bytes: the pixels, then a pad byte of 0.
  write_file(dir.file("coded"), Bytes(f.begin() + 128, f.end() - 769));
  platform::File coded = platform::File::open_read(dir.file("coded"));
  PcxRunDecoder d;
  d.start(coded, f.size() - 128 - 769);
  Bytes line(r.bytes_per_line);
  for (int32_t y = 0; y < 3; ++y) {
    Bytes decoded(102);
    ASSERT_EQ(d.decode(decoded.data(), 102), 102u);
    ASSERT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + 101),
              Bytes(line.begin(), line.begin() + 101));
    EXPECT_EQ(decoded[101], 0);
  }
  uint8_t more;
  EXPECT_EQ(d.decode(&more, 1), 0u);
}

TEST(PcxWriter, TrueColourRecordsAreReducedAndFailuresReported) {
  ScratchDir dir;
  ImageRecord r = memory_record(30, 20, 24, 0, 1, services());
  ASSERT_EQ(write_pcx(dir.file("t.pcx"), r, services()), st::ok);
  ImageRecord back;
  ASSERT_EQ(read(dir.file("t.pcx"), back), st::ok);
  EXPECT_EQ(back.bits_per_pixel, 8);
  EXPECT_EQ(back.width, 30);
  EXPECT_GT(psnr(record_rgb(back), record_rgb(r)), 20.0);
  EXPECT_EQ(write_pcx(dir.file("no/such/dir/t.pcx"), r, services()), st::cannot_create);
  ImageRecord empty;
  EXPECT_EQ(write_pcx(dir.file("e.pcx"), empty, services()), st::zero_size);
  EXPECT_FALSE(file_exists(dir.file("e.pcx")));
  // A write that fails leaves an existing target as it was.
  const Bytes before = {'k', 'e', 'e', 'p'};
  write_file(dir.file("kept.pcx"), before);
  ImageRecord no_lines;  // a record of a size, without storage: its first line read fails
  init_image_record(no_lines, 4, 4, 8);
  EXPECT_EQ(write_pcx(dir.file("kept.pcx"), no_lines, services()), st::no_storage);
  EXPECT_EQ(read_file(dir.file("kept.pcx")), before);
}
