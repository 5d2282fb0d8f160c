#include "imaging/formats/file_info.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/status_print.h"

namespace {

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A TIFF whose first directory follows the 8-byte header; extra bytes are appended after it.
Bytes tiff_file(const std::vector<Entry>& entries, bool big_endian = false, Bytes extra = {}) {
  // The directory takes 2 bytes for the count, 12 for each entry and 4 for the next offset, so
  // extra starts at 14 + 12 * n. The buffer is four bytes long when the first put32 runs, so this
  // counts on be16 and le16 to extend it.
  Bytes b;
  auto put16 = [&](size_t at, uint16_t v) {
    if (big_endian)
      be16(b, at, v);
    else
      le16(b, at, v);
  };
  // The halves swap places with the byte order: the low one goes to at + 2 in a big-endian file
  // and to at in a little-endian one.
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at + (big_endian ? 2 : 0), static_cast<uint16_t>(v));
    put16(at + (big_endian ? 0 : 2), static_cast<uint16_t>(v >> 16));
  };
  b = big_endian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  put32(4, 8);
  put16(8, static_cast<uint16_t>(entries.size()));
  size_t at = 10;
  for (const Entry& e : entries) {
    put16(at, e.tag);
    put16(at + 2, e.type);
    put32(at + 4, e.count);
    // A lone SHORT sits in the first two bytes of the value field in either byte order. Written as
    // a 32-bit number, a big-endian 8 would put its zero half there. Other entries store the value
    // as a LONG or an offset.
    if (e.type == 3 && e.count == 1) {
      put16(at + 8, static_cast<uint16_t>(e.value));
      put16(at + 10, 0);
    } else {
      put32(at + 8, e.value);
    }
    at += 12;
  }
  // A next offset of zero ends the chain of directories.
  put32(at, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// An RGB directory of eight entries; BitsPerSample's three values lie right after it, where
// rgb_file puts them.
std::vector<Entry> rgb_entries(uint16_t compression) {
  // With eight entries the extra bytes start at 14 + 96 = 110, and three SHORTs end at 116, where
  // the strip is said to begin. Its length is 33 * 22 * 3 = 2178, but no pixel data is written.
  return {{256, 3, 1, 33}, {257, 3, 1, 22},  {258, 3, 3, 110}, {259, 3, 1, compression},
          {262, 3, 1, 2},  {273, 4, 1, 116}, {277, 3, 1, 3},   {279, 4, 1, 2178}};
}

// The entry list must keep eight entries, or the BitsPerSample offset of 110 no longer points at
// the values appended here.
Bytes rgb_file(const std::vector<Entry>& entries, bool big_endian = false) {
  const Bytes eights = big_endian ? Bytes{0, 8, 0, 8, 0, 8} : Bytes{8, 0, 8, 0, 8, 0};
  return tiff_file(entries, big_endian, eights);
}
Bytes rgb_file(uint16_t compression, bool big_endian = false) {
  return rgb_file(rgb_entries(compression), big_endian);
}

class FileInfoTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string put(const Bytes& bytes, const char* name = "f") {
    write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  FileInfo info;
  Status read(const Bytes& bytes) { return read_file_information(put(bytes), info); }
  FileInfo probed;
  // The kind, which read_file_information gives whatever its status.
  FileKind probe(const Bytes& bytes) {
    static_cast<void>(read_file_information(put(bytes), probed));
    return probed.kind;
  }
};

Bytes jpeg_stream(std::vector<Bytes> segments, uint16_t width, uint16_t height) {
  Bytes b = {0xFF, 0xD8};
  for (const Bytes& s : segments) b.insert(b.end(), s.begin(), s.end());
  // A baseline frame header: length 17, 8 bits a sample, height at byte 5 before width at byte 7,
  // then three components. No scan follows, as the size is known from here.
  Bytes sof = {0xFF, 0xC0, 0, 17, 8, 0, 0, 0, 0, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1};
  be16(sof, 5, height);
  be16(sof, 7, width);
  b.insert(b.end(), sof.begin(), sof.end());
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// The length field counts its own two bytes but not the marker, hence body_size + 2; a body of 65
// gives 67. Bodies above 65533 bytes would not fit the field.
Bytes segment(uint8_t marker, size_t body_size) {
  Bytes s(4 + body_size, 0x11);
  s[0] = 0xFF;
  s[1] = marker;
  be16(s, 2, static_cast<uint16_t>(body_size + 2));
  return s;
}

}  // namespace

TEST_F(FileInfoTest, TgaLimits) {
  EXPECT_EQ(read(tga_file(2, 4000, 1, 24)), st::ok);
  EXPECT_EQ(info.format, format_id::tga);
  EXPECT_EQ(info.width, 4000);
  EXPECT_EQ(info.bits, 24);
  // Past 4000 only a file long enough for its picture: raw, every pixel; run-length encoded,
  // one packet of a header byte and a pixel per 128 pixels.
  const struct {
    uint8_t type;
    uint16_t width, height;
    uint8_t depth;
    size_t data;  // bytes behind the header
    bool recognised;
  } cases[] = {
      {2, 4001, 1, 24, 4001 * 3, true},     {2, 4001, 1, 24, 4001 * 3 - 1, false},
      {3, 65535, 2, 8, 65535 * 2, true},    {2, 3, 65535, 32, 3 * 65535 * 4 - 1, false},
      {10, 8000, 60, 24, 3750 * 4, true},   {10, 8000, 60, 24, 3750 * 4 - 1, false},
      {11, 65535, 100, 8, 51200 * 2, true}, {11, 65535, 100, 8, 51200 * 2 - 1, false},
      {10, 4000, 4000, 24, 10, true},  // the file's length does not count up to 4000
  };
  for (const auto& c : cases) {
    Bytes f = tga_header(c.type, c.width, c.height, c.depth);
    f.resize(18 + c.data);
    EXPECT_EQ(read(f), c.recognised ? st::ok : st::bad_file)
        << int(c.type) << " " << c.width << " x " << c.height << ", " << c.data << " bytes";
    if (c.recognised) {
      EXPECT_EQ(info.width, c.width);
    }
  }
  EXPECT_EQ(read(tga_file(1, 2, 2, 16, 1)), st::bad_file);  // colour-mapped needs 8 bits
  EXPECT_EQ(read(tga_file(1, 2, 2, 8, 1)), st::ok);
  EXPECT_EQ(read(tga_file(9, 2, 2, 8, 0)), st::bad_file);  // colour-mapped needs a map
  Bytes origin = tga_file(2, 2, 2, 24);
  le16(origin, 10, 2001);
  EXPECT_EQ(read(origin), st::bad_file);
  EXPECT_EQ(info.file_size, origin.size());
}

TEST_F(FileInfoTest, BmpHeaders) {
  Bytes windows(54, 0);
  windows[0] = 'B';
  windows[1] = 'M';
  le32(windows, 14, 40);
  le32(windows, 18, 0x10000 + 300);  // low 16 bits are kept
  // A negative height is not turned positive: its low 16 bits are reported, 65336 for -200.
  le32(windows, 22, static_cast<uint32_t>(-200));
  // Zero bits pass with the 40-byte header and are reported as they stand; the 12-byte header
  // below refuses them.
  le16(windows, 28, 0);
  EXPECT_EQ(read(windows), st::ok);
  EXPECT_EQ(info.format, format_id::bmp);
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, static_cast<uint16_t>(-200));
  EXPECT_EQ(info.bits, 0);

  Bytes os2(26, 0);
  os2[0] = 'B';
  os2[1] = 'M';
  // A header size of 12 selects the older layout, with 16-bit width and height at 18 and 20 and
  // the depth at 24.
  le32(os2, 14, 12);
  le16(os2, 18, 5);
  le16(os2, 20, 6);
  for (uint16_t bits : {0, 33}) {
    le16(os2, 24, bits);
    EXPECT_EQ(read(os2), st::bad_file) << bits;
  }
  le16(os2, 24, 8);
  EXPECT_EQ(read(os2), st::ok);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 6);
  EXPECT_EQ(probe(os2), FileKind::bmp);
}

TEST_F(FileInfoTest, PcxVersionsAndEncoding) {
  EXPECT_EQ(read(pcx_file(2, 1, 8, 1, 10, 10)), st::bad_file);
  // Encoding 0 is accepted here, whereas the probe at the end of this test must not call such a
  // file PCX.
  EXPECT_EQ(read(pcx_file(3, 0, 8, 1, 10, 12)), st::ok);
  EXPECT_EQ(info.format, format_id::pcx);
  EXPECT_EQ(info.width, 10);
  EXPECT_EQ(info.height, 12);
  EXPECT_EQ(read(pcx_file(5, 1, 1, 4, 10, 10)), st::ok);
  // The depth is bits times planes, 1 * 4.
  EXPECT_EQ(info.bits, 4);
  EXPECT_EQ(probe(pcx_file(5, 1, 8, 1, 10, 10)), FileKind::pcx);
  EXPECT_NE(probe(pcx_file(5, 0, 8, 1, 10, 10)), FileKind::pcx);
}

TEST_F(FileInfoTest, TiffCompressionDecidesTheIdentifier) {
  EXPECT_EQ(read(rgb_file(5)), st::ok);
  EXPECT_EQ(info.format, format_id::tiff);
  EXPECT_EQ(info.width, 33);
  EXPECT_EQ(info.height, 22);
  EXPECT_EQ(info.bits, 24);
  // The same directory with compression 6 instead of 5 changes the reported format, while 4 is
  // refused outright.
  EXPECT_EQ(read(rgb_file(6)), st::ok);
  EXPECT_EQ(info.format, format_id::jtif);
  EXPECT_EQ(read(rgb_file(4)), st::bad_file);
  EXPECT_EQ(read(rgb_file(32773, true)), st::ok);
  EXPECT_EQ(info.format, format_id::tiff);
  EXPECT_EQ(info.width, 33);
  EXPECT_EQ(info.bits, 24);

  EXPECT_EQ(probe(rgb_file(6)), FileKind::jtif);
  EXPECT_EQ(probe(rgb_file(5)), FileKind::tiff);
  EXPECT_EQ(probed.source_bits, 24);
  EXPECT_EQ(probe(rgb_file(6, true)), FileKind::tiff);  // MM is never JTIF
}

// Each value is read by its type and count: BitsPerSample's three values at their offset
// whatever the offset (in a big-endian file whose array lies above 64 KB, too), sizes as SHORT
// or LONG, 16-bit samples and an extra sample counted in the depth; values it reads that lie
// outside the file refuse it.
TEST_F(FileInfoTest, TiffValuesByTypeAndCount) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian);
    auto entries = rgb_entries(1);
    entries[0] = {256, 4, 1, 70000};
    entries[2] = {258, 3, 4, 0x10010};
    entries[6] = {277, 3, 1, 4};
    Bytes file = tiff_file(entries, big_endian);
    file.resize(0x10010);
    const Bytes sixteen = big_endian ? Bytes{0, 16} : Bytes{16, 0};
    for (int k = 0; k < 4; ++k) file.insert(file.end(), sixteen.begin(), sixteen.end());
    EXPECT_EQ(read(file), st::ok);
    EXPECT_EQ(info.format, format_id::tiff);
    EXPECT_EQ(info.width, static_cast<uint16_t>(70000));
    EXPECT_EQ(info.bits, 64);
    file.resize(0x10016);  // the fourth value is missing
    EXPECT_EQ(read(file), st::bad_file);
  }
  // One 8-bit grey sample, inline.
  auto grey = rgb_entries(1);
  grey[2] = {258, 3, 1, 8};
  grey[6] = {277, 3, 1, 1};
  EXPECT_EQ(read(tiff_file(grey, true)), st::ok);
  EXPECT_EQ(info.bits, 8);
  // A colour map beyond the end of the file is the reader's to refuse (with its short read):
  // file information does not read the map.
  grey.push_back({320, 3, 768, 200});
  EXPECT_EQ(read(tiff_file(grey)), st::ok);
}

TEST_F(FileInfoTest, ProbeFindsCompressionOnlyAmongTheFirst23Entries) {
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < 23; ++i) entries.push_back({static_cast<uint16_t>(1000 + i), 3, 1, 0});
  auto late = entries;
  // Compression is the 24th entry here and goes unseen; erasing the first filler moves it to 23rd
  // place, where it is found.
  late.push_back({259, 3, 1, 6});
  EXPECT_EQ(probe(tiff_file(late)), FileKind::tiff);
  late.erase(late.begin());
  EXPECT_EQ(probe(tiff_file(late)), FileKind::jtif);
}

TEST_F(FileInfoTest, HostileTiffDirectories) {
  // Entry counts far beyond the file, strip tables that point outside it or claim huge counts.
  Bytes huge_count = rgb_file(1);
  le16(huge_count, 8, 0xFFFF);
  EXPECT_EQ(read(huge_count), st::bad_file);
  auto outside = rgb_entries(1);
  outside[5] = {273, 4, 5, 0x7FFFFFF0};
  EXPECT_EQ(read(rgb_file(outside)), st::bad_file);
  // The end of this table, 8 + 4 * 0xFFFFFFFF, would wrap to 4 in 32-bit arithmetic and seem to
  // lie inside the file, so the check must not wrap.
  outside[5] = {273, 4, 0xFFFFFFFF, 8};
  EXPECT_EQ(read(rgb_file(outside)), st::bad_file);
  outside[5] = {279, 3, 2, 0x7FFFFFF0};  // two SHORTs lie in the field: nothing outside
  EXPECT_EQ(read(rgb_file(outside)), st::ok);
  Bytes far_directory = rgb_file(1);
  // The directory offset itself lies near the 32-bit limit, where adding even the entry sizes
  // could wrap.
  le32(far_directory, 4, 0xFFFFFFF0);
  EXPECT_EQ(read(far_directory), st::bad_file);
}

TEST_F(FileInfoTest, GifReportsTheFirstImageBehindItsExtensions) {
  // The screen is 100 x 80, unlike the image's 30 x 20, so the two cannot be confused. In 0x81 the
  // high bit announces a global table and the low bits give 2^(1 + 1) = 4 entries of 3 bytes.
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 100, 0, 80, 0, 0x81, 0, 0};
  gif.resize(13 + 12, 0);  // global table of 4 entries
  // Two sub-blocks, of 3 and 2 bytes, ended by a zero length; the reader must walk the chain to
  // reach the next block.
  gif.insert(gif.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});  // comment extension
  gif.insert(gif.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});                  // graphic control
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 30, 0, 20, 0, 0});
  EXPECT_EQ(read(gif), st::ok);
  EXPECT_EQ(info.format, format_id::gif);
  EXPECT_EQ(info.width, 30);
  EXPECT_EQ(info.height, 20);
  EXPECT_EQ(info.bits, 8);  // each decoded pixel is an index byte, whatever the table's size
  EXPECT_EQ(probe(gif), FileKind::gif);

  Bytes endless = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 1000; ++i) endless.insert(endless.end(), {0x21, 0xFE, 1, 'x', 0});
  EXPECT_EQ(read(endless), st::bad_file);  // the chain runs to the end of the file
}

TEST_F(FileInfoTest, ZuntHeaders) {
  EXPECT_EQ(read(zunt_file(64, 50, 0xC0)), st::ok);
  EXPECT_EQ(info.format, format_id::zunt);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 100);
  EXPECT_EQ(info.bits, 8);
  EXPECT_EQ(read(zunt_file(64, 50, 0x22)), st::ok);
  EXPECT_EQ(info.height, 50);
  EXPECT_EQ(info.bits, 24);

  Bytes z = zunt_file(64, 50, 0x81);
  z[5] = 1;
  EXPECT_EQ(probe(z), FileKind::zunt);
  EXPECT_EQ(probed.zunt_flags, 0x81);
}

TEST_F(FileInfoTest, JfifFrameHeaderBehindSegments) {
  Bytes app0 = segment(0xE0, 14 + 3 * 4);  // JFIF header with a 2 x 2 thumbnail
  EXPECT_EQ(read(jpeg_stream({app0, segment(0xDB, 65)}, 640, 480)), st::ok);
  EXPECT_EQ(info.format, format_id::jfif);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.bits, 24);

  // A camera file: a long EXIF segment first, no APP0.
  EXPECT_EQ(read(jpeg_stream({segment(0xE1, 30000), segment(0xDB, 65)}, 300, 200)), st::ok);
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, 200);
  EXPECT_EQ(probe(jpeg_stream({segment(0xE1, 30000)}, 3, 2)), FileKind::jfif);

  // With 101 segments ahead of the frame header the search gives up, yet the status is still ok
  // and the size is zero. With 99 the header is found. The zero also shows that the 300 x 200 of
  // the earlier read was cleared.
  std::vector<Bytes> many(101, segment(0xFE, 3));
  EXPECT_EQ(read(jpeg_stream(many, 300, 200)), st::ok);
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(info.height, 0);
  many.resize(99);
  EXPECT_EQ(read(jpeg_stream(many, 300, 200)), st::ok);
  EXPECT_EQ(info.width, 300);

  const Bytes stream = jpeg_stream({}, 8, 8);
  // The stream's first marker may start at offset 998 at the latest; at 999 the file is refused.
  Bytes late(999 + stream.size(), 0x20);
  std::copy(stream.begin(), stream.end(), late.begin() + 999);
  EXPECT_EQ(read(late), st::bad_file);
  Bytes in_time(998 + stream.size(), 0x20);
  std::copy(stream.begin(), stream.end(), in_time.begin() + 998);
  EXPECT_EQ(read(in_time), st::ok);
  EXPECT_EQ(info.width, 8);

  // The file ends inside a segment's length field. That is no error either: the status is ok, and
  // the width drops from the previous 8 to 0.
  Bytes truncated = {0xFF, 0xD8, 0xFF, 0xE1, 0x40};
  EXPECT_EQ(read(truncated), st::ok);
  EXPECT_EQ(info.width, 0);
}

TEST_F(FileInfoTest, ProbeSettingsAndTgaKind) {
  Bytes tga = tga_file(10, 5, 7, 32, 0, 0x20);
  tga[6] = 0x44;
  EXPECT_EQ(probe(tga), FileKind::tga);
  EXPECT_EQ(probed.tga_pixel_depth, 32);
  EXPECT_EQ(probed.source_bits, 32);
  EXPECT_EQ(probe(tga_file(2, 0, 7, 24)), FileKind::unknown);  // zero width
  EXPECT_EQ(probe(tga_file(2, 3, 7, 4)), FileKind::unknown);   // below 8 bits
  EXPECT_EQ(probe(tga_file(2, 30000, 1, 24)), FileKind::tga);  // a line of 90,000 bytes
}

TEST_F(FileInfoTest, UnreadableFiles) {
  EXPECT_EQ(read_file_information(dir.file("missing"), info), st::cannot_open);
  EXPECT_EQ(info.kind, FileKind::unknown);
  EXPECT_EQ(read({}), st::short_read);
  EXPECT_EQ(read({'h', 'e', 'l', 'l', 'o'}), st::bad_file);
  EXPECT_EQ(probe({'h', 'e', 'l', 'l', 'o'}), FileKind::unknown);
}
