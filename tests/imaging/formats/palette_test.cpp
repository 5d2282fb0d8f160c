/*
 * Checks the palette conversions against small tables written out by hand. File tables are read
 * into 768-byte palettes of red, green, blue triples and put back in the same layout, so an error
 * in either direction shows. The other cases cover slots beyond 255 and the 16-bit colour maps of
 * TIFF, which keep all reds, then all greens, then all blues.
 */
#include "imaging/formats/palette.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

TEST(Palette, EachLayoutReadsAndPutsItsChannels) {
  struct Case {
    const char* what;
    PaletteLayout layout;
    Bytes table;  // two entries of red 1, 4; green 2, 5; blue 3, 6
  } cases[] = {
      {"BMP", kBgr0Palette, {3, 2, 1, 0, 6, 5, 4, 0}},
      {"OS/2", kBgrPalette, {3, 2, 1, 6, 5, 4}},
      {"PCX", kRgbPalette, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t palette[768] = {};
    // Reading starts at slot 1, so slots 0 and 3 must stay zero around the two entries.
    read_palette(c.table.data(), 2, c.layout, palette, 1);
    EXPECT_EQ(Bytes(palette, palette + 12), (Bytes{0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0}));
    Bytes out(c.table.size(), 0xEE);
    EXPECT_EQ(put_palette(palette + 3, 2, c.layout, out.data()), c.table.size());
    EXPECT_EQ(out, c.table);
  }
}

TEST(Palette, SlotsPast255ArePassedOver) {
  Bytes table(3 * 10, 9);
  uint8_t palette[768 + 3] = {};
  palette[768] = 0x77;  // just past the palette
  // Ten entries from slot 250 fill slots 250 to 255; the last four have no slot.
  read_palette(table.data(), 10, kRgbPalette, palette, 250);
  EXPECT_EQ(palette[3 * 255 + 2], 9);
  EXPECT_EQ(palette[768], 0x77);
  Bytes out(4 * 256 + 4, 0xEE);
  EXPECT_EQ(put_palette(palette, 300, kBgr0Palette, out.data()), 1024u);
  EXPECT_EQ(out[1024], 0xEE);
}

TEST(Palette, TiffColourMapsHoldEachByteTimes256AndReadBack) {
  uint8_t palette[768];
  // Since 7 is odd, the wrapped products give each channel all 256 byte values.
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i * 7 + 1);
  uint16_t map[768];
  palette_to_tiff_colour_map(palette, map);
  EXPECT_EQ(map[0], palette[0] * 256);         // red of slot 0
  EXPECT_EQ(map[256 + 5], palette[16] * 256);  // green of slot 5
  EXPECT_EQ(map[512 + 255], palette[767] * 256);
  Bytes le(2 * 768);
  for (int i = 0; i < 768; ++i) le[2 * i] = uint8_t(map[i]), le[2 * i + 1] = uint8_t(map[i] >> 8);
  uint8_t back[768];
  EXPECT_EQ(tiff_colour_map_to_palette(le.data(), 256, false, back), 256);
  EXPECT_EQ(Bytes(back, back + 768), Bytes(palette, palette + 768));
}
