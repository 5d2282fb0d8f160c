/*
 * Checks the BMP files made by write_bmp, which takes a whole record, and by BmpStreamWriter,
 * which takes rows between start() and finish(). Pictures are judged by Pillow and ImageMagick,
 * which must see the pixels of the source; headers, padding and row order are compared with
 * offsets and sizes worked out by hand. Both the Windows form with its 40-byte header and the OS/2
 * form with its 12-byte core header are covered. Failed and unfinished writes must leave an
 * existing target untouched.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "imaging/base/byte_order.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/format_support.h"
#include "imaging/store/image_store.h"
#include "tests/imaging/formats/bmp_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_record.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/record_pixels.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"
#include "tests/support/stream_rows.h"

namespace {

// No mismatch is allowed with either peer, so a file that only one of them reads correctly still
// fails.
void expect_peers_read(const std::string& path, const Picture& want, const ScratchDir& dir) {
  EXPECT_EQ(mismatches(pillow_any_rgb(path), want, kEightBits), 0u) << "Pillow";
  EXPECT_EQ(mismatches(magick_rgb(path, dir.file("m.ppm")), want, kEightBits), 0u) << "ImageMagick";
}

}  // namespace

TEST(BmpWriter, WritesWhatPeersRead) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  // Widths whose rows need padding to a multiple of 4 bytes: 101 pixels of 8 bits take 104, 19 of
  // 4 bits take 12, 17 of 1 bit take 4.
  struct Source {
    uint16_t width, bits;
    uint8_t orientation;
  } sources[] = {{101, 8, 2}, {101, 8, 0}, {19, 4, 0}, {17, 1, 2}, {6, 2, 2}};
  for (BmpForm form : {BmpForm::windows, BmpForm::os2}) {
    for (const Source& s : sources) {
      SCOPED_TRACE(std::to_string(s.width) + " wide, " + std::to_string(s.bits) + " bits, form " +
                   std::to_string(int(form)));
      ImageRecord r = memory_record(s.width, 9, s.bits, s.orientation, 1, services());
      const std::string path = dir.file("out.bmp");
      ASSERT_EQ(write_bmp(path, r, form, services()), st::ok);
      expect_peers_read(path, record_rgb(r), dir);
      // Reading the file back checks our reader on our writer's output; the peers above catch an
      // error the two would share.
      ImageRecord back;
      ASSERT_EQ(read(path, back), st::ok);
      EXPECT_EQ(record_rgb(back).pixels, record_rgb(r).pixels);
    }
    // A true-colour record is reduced to 256 colours first.
    ImageRecord t = memory_record(30, 20, 24, 0, 1, services());
    const std::string path = dir.file("reduced.bmp");
    ASSERT_EQ(write_bmp(path, t, form, services()), st::ok);
    ImageRecord back;
    ASSERT_EQ(read(path, back), st::ok);
    EXPECT_EQ(back.bits_per_pixel, 8);
    // The reduction loses colours, so the source is held to a PSNR bound only, and the peers are
    // compared with the picture read back.
    EXPECT_GT(psnr(record_rgb(back), record_rgb(t)), 20.0);
    expect_peers_read(path, record_rgb(back), dir);
  }
}

TEST(BmpWriter, HeaderFacts) {
  ScratchDir dir;
  {  // /PM8 of 100 x 10: core header, 256 x 3 palette bytes, pixels at 794, rows of 100 bytes
    ImageRecord r = memory_record(100, 10, 8, 2, 1, services());
    ASSERT_EQ(write_bmp(dir.file("pm8.bmp"), r, BmpForm::os2, services()), st::ok);
    Bytes f = read_file(dir.file("pm8.bmp"));
    // 794 is 14 bytes of file header, 12 of core header and 256 x 3 of palette; rows of 100 bytes
    // need no padding.
    EXPECT_EQ(f.size(), 794u + 100 * 10);
    EXPECT_EQ(get_le32(&f[2]), f.size());
    EXPECT_EQ(get_le32(&f[10]), 794u);
    EXPECT_EQ(get_le32(&f[14]), 12u);
    EXPECT_EQ(get_le16(&f[18]), 100);
    EXPECT_EQ(get_le16(&f[20]), 10);
    EXPECT_EQ(get_le16(&f[22]), 1);
    EXPECT_EQ(get_le16(&f[24]), 8);
    EXPECT_EQ(f[26], r.palette[2]);  // blue, green, red of slot 0
    EXPECT_EQ(f[27], r.palette[1]);
    EXPECT_EQ(f[28], r.palette[0]);
    Bytes line(r.bytes_per_line);
    ASSERT_EQ(read_image_line(r, line.data(), 9, r.bytes_per_line), st::ok);  // the bottom line
    EXPECT_EQ(Bytes(f.begin() + 794, f.begin() + 894), Bytes(line.begin(), line.begin() + 100));
  }
  {  // /BMP8 of 101 wide: rows padded to 104 bytes with zeros
    ImageRecord r = memory_record(101, 3, 8, 0, 1, services());
    ASSERT_EQ(write_bmp(dir.file("b8.bmp"), r, BmpForm::windows, services()), st::ok);
    Bytes f = read_file(dir.file("b8.bmp"));
    // 1078 is 14 + 40 + 256 x 4, as the palette of this form has 4 bytes an entry; 101 pixels
    // round up to 104 bytes.
    EXPECT_EQ(f.size(), 1078u + 104 * 3);
    EXPECT_EQ(get_le32(&f[10]), 1078u);
    EXPECT_EQ(get_le32(&f[14]), 40u);
    EXPECT_EQ(get_le32(&f[18]), 101u);
    EXPECT_EQ(get_le32(&f[22]), 3u);
    EXPECT_EQ(get_le16(&f[28]), 8);
    EXPECT_EQ(get_le32(&f[30]), 0u);
    EXPECT_EQ(get_le32(&f[34]), 104u * 3);
    // Zero colours used stands for the full 256 of an 8-bit file.
    EXPECT_EQ(get_le32(&f[46]), 0u);
    for (int y = 0; y < 3; ++y)
      for (int k = 101; k < 104; ++k) EXPECT_EQ(f[1078 + 104 * y + k], 0);
  }
  ImageRecord r = memory_record(4, 4, 8, 0, 1, services());
  EXPECT_EQ(write_bmp(dir.file("no/such/dir/x.bmp"), r, BmpForm::windows, services()),
            st::cannot_create);
  ImageRecord empty;
  EXPECT_EQ(write_bmp(dir.file("e.bmp"), empty, BmpForm::windows, services()), st::zero_size);
}

TEST(BmpStreamWriter, PicturesComeOutTheRightWayUpInEitherArrivalOrder) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  for (BmpForm form : {BmpForm::windows, BmpForm::os2})
    for (int pixel_bytes : {1, 2, 3, 4})
      for (bool top_down : {false, true}) {
        SCOPED_TRACE(std::to_string(pixel_bytes) + " bytes, top down " + std::to_string(top_down));
        PictureFacts facts;
        facts.width = 13;
        facts.height = 11;
        facts.pixel_bytes = pixel_bytes;
        facts.grey = pixel_bytes == 1;
        facts.top_down = top_down;
        Bytes rows = picture_rows(13, 11, pixel_bytes);
        const std::string path = dir.file("s.bmp");
        BmpStreamWriter writer(path, form);
        ASSERT_EQ(stream(writer, facts, rows, 4), st::ok);
        expect_peers_read(path, rows_as_rgb(rows, 13, 11, pixel_bytes), dir);
      }
}

TEST(BmpStreamWriter, FileLayout) {
  ScratchDir dir;
  PictureFacts facts;
  facts.width = 10;
  facts.height = 7;
  Bytes rows = picture_rows(10, 7, 3);
  // Rows of 32 bytes (30 of pixels, 2 of zeros), bottom row first, after a 54-byte header.
  Bytes want(54, 0);
  // The first 54 bytes of want only hold the header's place and are not compared, so the OS/2 part
  // can use the same pixels against a file where they start at 26.
  for (int k = 6; k >= 0; --k) {
    want.insert(want.end(), rows.begin() + k * 30, rows.begin() + (k + 1) * 30);
    want.insert(want.end(), {0, 0});
  }
  // Both arrival orders must give the same bytes in the file, bottom row first.
  for (bool top_down : {false, true}) {
    facts.top_down = top_down;
    BmpStreamWriter writer(dir.file("w.bmp"), BmpForm::windows);
    ASSERT_EQ(stream(writer, facts, rows, top_down ? 3 : 7), st::ok);
    Bytes f = read_file(dir.file("w.bmp"));
    ASSERT_EQ(f.size(), 32u * 7 + 54);
    EXPECT_EQ(get_le32(&f[2]), 32u * 7 + 54);
    EXPECT_EQ(get_le32(&f[10]), 54u);
    EXPECT_EQ(get_le32(&f[14]), 40u);
    EXPECT_EQ(get_le32(&f[18]), 10u);
    EXPECT_EQ(get_le32(&f[22]), 7u);
    EXPECT_EQ(get_le16(&f[26]), 1);
    EXPECT_EQ(get_le16(&f[28]), 24);
    EXPECT_EQ(get_le32(&f[30]), 0u);
    EXPECT_EQ(get_le32(&f[34]), 32u * 7);
    EXPECT_EQ(Bytes(f.begin() + 38, f.begin() + 54), Bytes(16, 0));
    EXPECT_EQ(Bytes(f.begin() + 54, f.end()), Bytes(want.begin() + 54, want.end()));
  }
  {  // the OS/2 form: a 12-byte core header, pixels at 26
    facts.top_down = false;
    BmpStreamWriter writer(dir.file("o.bmp"), BmpForm::os2);
    ASSERT_EQ(stream(writer, facts, rows, 2), st::ok);
    Bytes f = read_file(dir.file("o.bmp"));
    ASSERT_EQ(f.size(), 32u * 7 + 26);
    EXPECT_EQ(get_le32(&f[10]), 26u);
    EXPECT_EQ(get_le32(&f[14]), 12u);
    EXPECT_EQ(get_le16(&f[18]), 10);
    EXPECT_EQ(get_le16(&f[20]), 7);
    EXPECT_EQ(get_le16(&f[24]), 24);
    EXPECT_EQ(Bytes(f.begin() + 26, f.end()), Bytes(want.begin() + 54, want.end()));
  }
}

TEST(BmpWriters, AFailedWriteLeavesAnExistingTargetAsItWas) {
  ScratchDir dir;
  const std::string path = dir.file("kept.bmp");
  const Bytes before = {'k', 'e', 'e', 'p'};
  write_file(path, before);
  ImageRecord no_lines;  // a record of a size, without storage: its first line read fails
  init_image_record(no_lines, 4, 4, 8);
  EXPECT_EQ(write_bmp(path, no_lines, BmpForm::windows, services()), st::no_storage);
  // A writer that opened the target itself for writing would have emptied it before the failure.
  EXPECT_EQ(read_file(path), before);
  PictureFacts facts;
  facts.width = 2;
  facts.height = 2;
  {
    // One of two rows is written and finish() is not called; the block ends the writer's life
    // before the file is looked at, so its destructor is covered too.
    BmpStreamWriter unfinished(path, BmpForm::windows);
    ASSERT_EQ(unfinished.start(facts), st::ok);
    const uint8_t row[6] = {};
    ASSERT_EQ(unfinished.write_rows(row, 1), st::ok);
  }
  EXPECT_EQ(read_file(path), before);
  BmpStreamWriter finished(path, BmpForm::windows);
  const uint8_t rows[12] = {};
  ASSERT_EQ(finished.start(facts), st::ok);
  ASSERT_EQ(finished.write_rows(rows, 2), st::ok);
  ASSERT_EQ(finished.finish(), st::ok);
  // Two pixels take 6 bytes, padded to 8; the new file has replaced the 4 bytes kept until now.
  EXPECT_EQ(read_file(path).size(), 54u + 2 * 8);
  // finish() ends the run begun by start(), so a second call finds nothing started.
  EXPECT_EQ(finished.finish(), st::not_started);
}

TEST(BmpStreamWriter, MissingRowsAreBlackAndExtraRowsRefused) {
  ScratchDir dir;
  PictureFacts facts;
  facts.width = 2;
  facts.height = 3;
  facts.top_down = true;
  BmpStreamWriter writer(dir.file("m.bmp"), BmpForm::windows);
  // Even a call with no rows needs start() first.
  EXPECT_EQ(writer.write_rows(nullptr, 0), st::not_started);
  ASSERT_EQ(writer.start(facts), st::ok);
  const uint8_t top[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(writer.write_rows(top, 1), st::ok);
  ASSERT_EQ(writer.finish(), st::ok);
  Bytes f = read_file(dir.file("m.bmp"));
  ASSERT_EQ(f.size(), 54u + 3 * 8);
  // The one row given is the top one, so it lands last in the file; the two missing rows below it
  // come first as 16 zero bytes.
  EXPECT_EQ(Bytes(f.begin() + 54, f.end()),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}));

  BmpStreamWriter more(dir.file("x.bmp"), BmpForm::windows);
  ASSERT_EQ(more.start(facts), st::ok);
  const uint8_t four[24] = {};
  // All four rows come in one call, one more than the height of 3.
  EXPECT_EQ(more.write_rows(four, 4), st::line_out_of_range);

  BmpStreamWriter nowhere(dir.file("no/such/dir/x.bmp"), BmpForm::windows);
  // The target's folder is tried at start(), so the failure shows before any rows are sent.
  EXPECT_EQ(nowhere.start(facts), st::cannot_create);
  facts.height = 70000;
  BmpStreamWriter tall(dir.file("t.bmp"), BmpForm::os2);
  EXPECT_EQ(tall.start(facts), st::bad_file);  // the core header holds 16-bit sizes
}
