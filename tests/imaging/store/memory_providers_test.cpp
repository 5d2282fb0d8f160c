#include "imaging/store/memory_providers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/store_env.h"

namespace ems = platform::ems;
namespace xms = platform::xms;

TEST(EmsProvider, DetectionTellsPresentErrorAndAbsent) {
  {
    MemorySetting m(1024, 0);
    EXPECT_EQ(ems_detect(), 0);
  }
  {
    MemorySetting m(0, 0);  // no "EMMXXXX0" behind the vector
    EXPECT_EQ(ems_detect(), 2);
  }
  {
    MemorySetting m(1024, 0, 0x30);  // version 3.0 is too old
    EXPECT_EQ(ems_detect(), 2);
  }
  {
    MemorySetting m(1024, 0, 0x32);
    EXPECT_EQ(ems_detect(), 0);
  }
  {
    MemorySetting m(0, 0);
    ems::configure(1024, 0x40, ems::kInternalError);
    EXPECT_EQ(ems_detect(), 1);
    EXPECT_EQ(ems_last_status(), ems::kInternalError);
  }
}

TEST(EmsProvider, TransfersSpanAsManyPagesAsTheyCover) {
  MemorySetting m(1024, 0);
  uint16_t handle;
  ASSERT_EQ(ems_allocate(4, handle), 0);
  // A 3000-byte line that starts 1000 bytes before the end of page 0.
  std::vector<uint8_t> line(3000);
  std::iota(line.begin(), line.end(), uint8_t{0});
  const uint32_t length = 3000, offset_in_page = ems::kPageSize - 1000;
  // Line 5 of lines of 3000 bytes starts at 15000 = 16384 - 1384; use a byte offset to start
  // the transfer 1000 bytes before the page end.
  uint32_t byte_offset = offset_in_page - 5 * length;
  ASSERT_EQ(ems_write(line.data(), handle, byte_offset, 5, length, length), 0);
  uint16_t segment;
  ASSERT_EQ(ems::get_page_frame(segment), 0);
  ASSERT_EQ(ems::map_page(0, 0, handle), 0);
  EXPECT_EQ(0, std::memcmp(ems::frame_page(segment, 0) + offset_in_page, line.data(), 1000));
  ASSERT_EQ(ems::map_page(0, 1, handle), 0);
  EXPECT_EQ(0, std::memcmp(ems::frame_page(segment, 0), line.data() + 1000, 2000));

  // A line of 40,000 bytes covers three pages.
  std::vector<uint8_t> wide(40000), back(40000);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(ems_write(wide.data(), handle, 0, 0, 40000, 40000), 0);
  ASSERT_EQ(ems_read(back.data(), handle, 0, 0, 40000, 40000), 0);
  EXPECT_EQ(back, wide);
  // Past the handle's last page the transfer fails.
  EXPECT_NE(ems_read(back.data(), handle, 0, 2, 40000, 40000), 0);
  ems_free(handle);
}

TEST(XmsProvider, OddCountsMoveEvenLengthsAndNothingOutsideTheCount) {
  MemorySetting m(0, 1024);
  uint16_t handle = xms_allocate(1);
  ASSERT_NE(handle, 0);
  std::vector<uint8_t> line(304);
  std::iota(line.begin(), line.end(), uint8_t{1});
  ASSERT_EQ(xms_write(line.data(), handle, 0, 2, 304, 304), 304);

  std::vector<uint8_t> buf(304, 0xEE);
  uint64_t before = xms::move_count();
  EXPECT_EQ(xms_read(buf.data(), handle, 0, 2, 301, 304), 301);
  EXPECT_EQ(xms::last_move_length() % 2, 0u);
  EXPECT_GT(xms::move_count(), before);
  EXPECT_TRUE(std::equal(line.begin(), line.begin() + 301, buf.begin()));
  EXPECT_EQ(buf[301], 0xEE);

  // An odd write keeps the byte after the count.
  std::vector<uint8_t> patch(3, 0x55);
  EXPECT_EQ(xms_write(patch.data(), handle, 0, 2, 3, 304), 3);
  ASSERT_EQ(xms_read(buf.data(), handle, 0, 2, 304, 304), 304);
  EXPECT_EQ(buf[2], 0x55);
  EXPECT_EQ(buf[3], line[3]);
  xms_free(handle);
}

TEST(XmsProvider, AbsentDriver) {
  MemorySetting m(0, 0);
  EXPECT_EQ(xms_allocate(1), 0);
  uint8_t b[4];
  EXPECT_EQ(xms_read(b, 1, 0, 0, 4, 4), -2);
}

TEST(WriteService, WritesLongBuffersWhole) {
  ScratchDir dir;
  std::vector<uint8_t> data(40000);
  std::iota(data.begin(), data.end(), uint8_t{0});
  platform::File f = platform::File::create(dir.file("w"));
  EXPECT_EQ(write_split(f, data.data(), data.size()), 40000u);
  f.close();
  EXPECT_EQ(read_file(dir.file("w")), data);
  platform::File full = platform::File::create("/dev/full");
  EXPECT_EQ(write_split(full, data.data(), data.size()), 0u);
}

TEST(EmsEmulation, ManagerStatuses) {
  MemorySetting m(64, 0);  // four pages
  uint16_t h1, h2;
  EXPECT_EQ(ems::allocate_pages(5, h1), ems::kNotEnoughTotalPages);
  EXPECT_EQ(ems::allocate_pages(0, h1), ems::kZeroPages);
  ASSERT_EQ(ems::allocate_pages(3, h1), ems::kOk);
  EXPECT_EQ(ems::allocate_pages(2, h2), ems::kNotEnoughFreePages);
  EXPECT_EQ(ems::map_page(0, 3, h1), ems::kBadLogicalPage);
  EXPECT_EQ(ems::map_page(4, 0, h1), ems::kBadPhysicalPage);
  EXPECT_EQ(ems::map_page(0, 0, 77), ems::kBadHandle);
  EXPECT_EQ(ems::deallocate_pages(h1), ems::kOk);
  EXPECT_EQ(ems::free_pages(), 4u);
  uint8_t version;
  EXPECT_EQ(ems::get_version(version), ems::kOk);
  EXPECT_EQ(version, 0x40);
}

TEST(XmsEmulation, MoveChecksLengthsHandlesAndBounds) {
  MemorySetting m(0, 4);
  const xms::Driver* d = xms::multiplex_entry();
  ASSERT_NE(d, nullptr);
  uint16_t h;
  uint8_t error = 0;
  EXPECT_EQ(d->allocate(5, h, error), 0);
  EXPECT_EQ(error, xms::kAllMemoryAllocated);
  ASSERT_EQ(d->allocate(4, h, error), 1);
  uint8_t buf[8] = {};
  auto addr = reinterpret_cast<uintptr_t>(buf);
  EXPECT_EQ(d->move({3, 0, addr, h, 0}, error), 0);
  EXPECT_EQ(error, xms::kBadLength);
  EXPECT_EQ(d->move({8, 0, addr, h, 4096 - 6}, error), 0);
  EXPECT_EQ(error, xms::kBadDestinationOffset);
  EXPECT_EQ(d->move({8, 9, 0, 0, addr}, error), 0);
  EXPECT_EQ(error, xms::kBadSourceHandle);
  EXPECT_EQ(d->move({8, 0, addr, h, 4096 - 8}, error), 1);
  EXPECT_EQ(d->free(h, error), 1);
  EXPECT_EQ(d->free(h, error), 0);
}
