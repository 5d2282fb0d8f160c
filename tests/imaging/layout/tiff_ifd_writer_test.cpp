#include "imaging/layout/tiff_ifd_writer.h"

#include <gtest/gtest.h>

#include "imaging/base/byte_order.h"

namespace {

struct Entry {
  uint16_t tag, type;
  uint32_t count, field;
};

std::vector<Entry> entries_of(const std::vector<uint8_t>& d) {
  std::vector<Entry> out;
  for (uint16_t k = 0; k < get_le16(d.data()); ++k) {
    const uint8_t* e = d.data() + 2 + 12 * k;
    out.push_back({get_le16(e), get_le16(e + 2), get_le32(e + 4), get_le32(e + 8)});
  }
  return out;
}

}  // namespace

TEST(TiffIfdWriter, EntriesInAscendingTagOrderWithValuesInlineOrAfterTheDirectory) {
  TiffIfdWriter ifd;
  ifd.add(tiff_tag::x_resolution, tiff_type::rational, {150, 1});
  ifd.add(tiff_tag::bits_per_sample, tiff_type::short16, {8, 8, 8});  // 6 bytes: out of line
  ifd.add(tiff_tag::strip_offsets, tiff_type::long32, {0, 0});
  ifd.add_one(tiff_tag::image_width, tiff_type::short16, 0x1234);
  ifd.add(tiff_tag::ycbcr_subsampling, tiff_type::short16, {2, 1});  // two SHORTs fit
  ifd.add_one(tiff_tag::new_subfile_type, tiff_type::long32, 0x01020304);
  EXPECT_FALSE(ifd.set(tiff_tag::strip_offsets, {1, 2, 3}));  // another count
  EXPECT_FALSE(ifd.set(tiff_tag::compression, {1}));          // never added
  ASSERT_TRUE(ifd.set(tiff_tag::strip_offsets, {500, 600}));

  const uint32_t at = 8;
  const std::vector<uint8_t> d = ifd.put(at);
  // 2 + 6 x 12 + 4 = 78 bytes of directory; then 8 + 6 + 8 bytes of values.
  ASSERT_EQ(d.size(), 78u + 8 + 6 + 8);
  EXPECT_EQ(ifd.size(), d.size());
  EXPECT_EQ(get_le32(&d[74]), 0u);  // no next directory
  const std::vector<Entry> e = entries_of(d);
  ASSERT_EQ(e.size(), 6u);
  const uint16_t tags[] = {254, 256, 258, 273, 282, 530};
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].tag, tags[i]) << i;
  EXPECT_EQ(e[0].field, 0x01020304u);
  EXPECT_EQ(e[1].type, tiff_type::short16);
  EXPECT_EQ(d[2 + 12 + 8], 0x34);  // a single SHORT in the first two bytes of the field
  EXPECT_EQ(d[2 + 12 + 9], 0x12);
  EXPECT_EQ(e[1].field, 0x1234u);
  EXPECT_EQ(e[5].count, 2u);
  EXPECT_EQ(e[5].field, 2u | 1u << 16);
  // The value area in the order of adding: resolution, bits, strip offsets, at even offsets.
  EXPECT_EQ(e[4].count, 1u);
  EXPECT_EQ(e[4].field, at + 78);
  EXPECT_EQ(get_le32(&d[78]), 150u);
  EXPECT_EQ(get_le32(&d[82]), 1u);
  EXPECT_EQ(e[2].count, 3u);
  EXPECT_EQ(e[2].field, at + 86);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get_le16(&d[86 + 2 * i]), 8);
  EXPECT_EQ(e[3].field, at + 92);
  EXPECT_EQ(get_le32(&d[92]), 500u);
  EXPECT_EQ(get_le32(&d[96]), 600u);
}

// Values of the area that no entry points to take their place in the order of adding, even when
// they would fit into an entry, and add no entry.
TEST(TiffIfdWriter, UnlistedValuesTakeTheirPlaceInTheValueArea) {
  TiffIfdWriter ifd;
  ifd.add(tiff_tag::x_resolution, tiff_type::rational, {150, 1});
  ifd.add_one(tiff_tag::bits_per_sample, tiff_type::short16, 8);
  ifd.add_unlisted(tiff_type::short16, {8, 8, 8});
  ifd.add(tiff_tag::strip_offsets, tiff_type::long32, {0, 0});
  ASSERT_TRUE(ifd.set(tiff_tag::strip_offsets, {700, 800}));
  const std::vector<uint8_t> d = ifd.put(8);
  // 2 + 3 x 12 + 4 = 42 bytes of directory; then 8 + 6 + 8 bytes of values.
  ASSERT_EQ(d.size(), 42u + 8 + 6 + 8);
  EXPECT_EQ(ifd.size(), d.size());
  const std::vector<Entry> e = entries_of(d);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].tag, 258);
  EXPECT_EQ(e[0].field, 8u);
  EXPECT_EQ(e[1].field, 8u + 56);  // strip offsets behind the resolution and the three values
  EXPECT_EQ(e[2].field, 8u + 42);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get_le16(&d[50 + 2 * i]), 8);
  EXPECT_EQ(get_le32(&d[56]), 700u);
}
