#include "imaging/platform/file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/status_print.h"

// Reading at an offset into many buffers (more than one call takes, some empty) fills each in
// turn and leaves the position alone; at the end of the file the count says how far it got.
TEST(FileReadAt, FillsTheBuffersInTurnAndStopsAtTheEnd) {
  ScratchDir dir;
  std::vector<uint8_t> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  write_file(dir.file("f.bin"), bytes);
  platform::File f = platform::File::open_read(dir.file("f.bin"));
  ASSERT_TRUE(f.is_open());
  ASSERT_EQ(f.seek(10), 10);
  // 150 buffers of 0 or 800 bytes, from offset 333 on: more than fit in the file.
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<platform::File::Piece> pieces;
  for (int i = 0; i < 150; ++i) buffers.emplace_back(static_cast<size_t>(i % 8 == 0 ? 0 : 800));
  for (auto& b : buffers) pieces.push_back({b.data(), b.size()});
  size_t asked = 0;
  for (const auto& b : buffers) asked += b.size();
  ASSERT_GT(333 + asked, bytes.size());
  const size_t got = f.read_at(pieces.data(), static_cast<int>(pieces.size()), 333);
  EXPECT_EQ(got, bytes.size() - 333);
  size_t at = 333;
  for (const auto& b : buffers)
    for (size_t k = 0; k < b.size() && at < bytes.size(); ++k, ++at)
      ASSERT_EQ(b[k], bytes[at]) << at;
  EXPECT_EQ(f.tell(), 10);  // the position stays
  // Within the file: all of it.
  uint8_t small[5000];
  platform::File::Piece one{small, sizeof small};
  EXPECT_EQ(f.read_at(&one, 1, 90000), sizeof small);
  EXPECT_EQ(small[0], bytes[90000]);
  EXPECT_EQ(small[4999], bytes[94999]);
  EXPECT_EQ(f.read_at(&one, 1, 200000), 0u);  // past the end
}
