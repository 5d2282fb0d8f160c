/*
 * Checks the EMS and XMS providers of MemoryServices, the emulated manager and driver beneath
 * them, and the split file write. A provider test allocates a handle, moves lines in and out by
 * line number and line length, and frees the handle at the end. Some then look beneath the
 * provider, at mapped pages or the driver's move counters, to see how the bytes travelled. The
 * emulation tests call manager and driver directly and pin down their status codes.
 */
#include "imaging/store/memory_providers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace ems = platform::ems;
namespace xms = platform::xms;

TEST(EmsProvider, DetectionTellsPresentErrorAndAbsent) {
  EXPECT_EQ(make_services(1024, 0).ems_detect(), EmsDetection::present);
  // No "EMMXXXX0" behind the vector.
  EXPECT_EQ(make_services(0, 0).ems_detect(), EmsDetection::absent);
  // Version 3.0 is too old.
  EXPECT_EQ(make_services(1024, 0, 0x30).ems_detect(), EmsDetection::absent);
  // The version byte holds one digit in each half, so 0x32 is 3.2.
  EXPECT_EQ(make_services(1024, 0, 0x32).ems_detect(), EmsDetection::present);
  // The manager is present but answers with an error, which must not be taken for absence; the
  // status stays available afterwards.
  MemoryServices failing(ems::Manager(1024, 0x40, ems::kInternalError), xms::Driver(0));
  EXPECT_EQ(failing.ems_detect(), EmsDetection::manager_error);
  EXPECT_EQ(failing.ems_last_status(), ems::kInternalError);
}

TEST(EmsProvider, TransfersSpanAsManyPagesAsTheyCover) {
  MemoryServices m = make_services(1024, 0);
  ems::Manager& manager = m.ems_manager();
  uint16_t handle;
  ASSERT_TRUE(m.ems_allocate(4, handle));
  // A 3000-byte line that starts 1000 bytes before the end of page 0.
  std::vector<uint8_t> line(3000);
  std::iota(line.begin(), line.end(), uint8_t{0});
  const uint32_t length = 3000, offset_in_page = ems::kPageSize - 1000;
  // Line 5 of lines of 3000 bytes starts at 15000 = 16384 - 1384; use a byte offset to start
  // the transfer 1000 bytes before the page end.
  uint32_t byte_offset = offset_in_page - 5 * length;
  ASSERT_EQ(m.ems_write(line.data(), handle, byte_offset, 5, length, length), st::ok);
  uint16_t segment;
  ASSERT_EQ(manager.get_page_frame(segment), 0);
  // Arguments are physical page, then logical page. Both halves are looked at through physical
  // page 0, so the second mapping replaces the first.
  ASSERT_EQ(manager.map_page(0, 0, handle), 0);
  EXPECT_EQ(0, std::memcmp(manager.frame_page(segment, 0) + offset_in_page, line.data(), 1000));
  ASSERT_EQ(manager.map_page(0, 1, handle), 0);
  EXPECT_EQ(0, std::memcmp(manager.frame_page(segment, 0), line.data() + 1000, 2000));

  // A line of 40,000 bytes covers three pages.
  std::vector<uint8_t> wide(40000), back(40000);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i * 7 + 3);
  // From offset 0 the pieces are 16,384, 16,384 and 7,232 bytes.
  ASSERT_EQ(m.ems_write(wide.data(), handle, 0, 0, 40000, 40000), st::ok);
  ASSERT_EQ(m.ems_read(back.data(), handle, 0, 0, 40000, 40000), st::ok);
  EXPECT_EQ(back, wide);
  // Past the handle's last page the transfer fails.
  EXPECT_EQ(m.ems_read(back.data(), handle, 0, 2, 40000, 40000), st::failed);
  m.ems_free(handle);
}

TEST(XmsProvider, OddCountsMoveEvenLengthsAndNothingOutsideTheCount) {
  MemoryServices m = make_services(0, 1024);
  uint16_t handle = m.xms_allocate(1);
  ASSERT_NE(handle, 0);
  std::vector<uint8_t> line(304);
  std::iota(line.begin(), line.end(), uint8_t{1});
  ASSERT_EQ(m.xms_write(line.data(), handle, 0, 2, 304, 304), st::ok);

  // Filled with a guard value: byte 301 of the line is 302 mod 256 = 46, so a read running one
  // byte too far would change the 0xEE.
  std::vector<uint8_t> buf(304, 0xEE);
  uint64_t before = m.xms_driver().move_count();
  EXPECT_EQ(m.xms_read(buf.data(), handle, 0, 2, 301, 304), st::ok);
  // XMS moves take even lengths, so an odd count cannot be passed on as it is; the last byte needs
  // handling of its own.
  EXPECT_EQ(m.xms_driver().last_move_length() % 2, 0u);
  EXPECT_GT(m.xms_driver().move_count(), before);
  EXPECT_TRUE(std::equal(line.begin(), line.begin() + 301, buf.begin()));
  EXPECT_EQ(buf[301], 0xEE);

  // An odd write keeps the byte after the count.
  std::vector<uint8_t> patch(3, 0x55);
  EXPECT_EQ(m.xms_write(patch.data(), handle, 0, 2, 3, 304), st::ok);
  ASSERT_EQ(m.xms_read(buf.data(), handle, 0, 2, 304, 304), st::ok);
  EXPECT_EQ(buf[2], 0x55);
  // The third byte shares an even-length move with its neighbour, which must come back with its
  // old value.
  EXPECT_EQ(buf[3], line[3]);
  m.xms_free(handle);
}

TEST(XmsProvider, AbsentDriver) {
  MemoryServices m = make_services(0, 0);
  // 0 is the failure value, never a valid handle.
  EXPECT_EQ(m.xms_allocate(1), 0);
  uint8_t b[4];
  EXPECT_EQ(m.xms_read(b, 1, 0, 0, 4, 4), st::no_xms);
}

TEST(WriteService, WritesLongBuffersWhole) {
  ScratchDir dir;
  std::vector<uint8_t> data(40000);
  std::iota(data.begin(), data.end(), uint8_t{0});
  platform::File f = platform::File::create(dir.file("w"));
  EXPECT_EQ(platform::write_split(f, data.data(), data.size()), st::ok);
  f.close();
  EXPECT_EQ(read_file(dir.file("w")), data);
  platform::File full = platform::File::create("/dev/full");
  // The device opens but takes no data, so the failure must come from the write.
  EXPECT_EQ(platform::write_split(full, data.data(), data.size()), st::short_write);
}

TEST(EmsEmulation, ManagerStatuses) {
  ems::Manager m(64);  // four pages
  uint16_t h1, h2;
  // More than the manager has in total gets a different code from more than is free now: 5 exceeds
  // 4, while 2 exceeds the single page left after 3 are taken.
  EXPECT_EQ(m.allocate_pages(5, h1), ems::kNotEnoughTotalPages);
  EXPECT_EQ(m.allocate_pages(0, h1), ems::kZeroPages);
  ASSERT_EQ(m.allocate_pages(3, h1), ems::kOk);
  EXPECT_EQ(m.allocate_pages(2, h2), ems::kNotEnoughFreePages);
  // Pages count from 0, so a handle with three pages has logical pages 0 to 2.
  EXPECT_EQ(m.map_page(0, 3, h1), ems::kBadLogicalPage);
  EXPECT_EQ(m.map_page(4, 0, h1), ems::kBadPhysicalPage);
  EXPECT_EQ(m.map_page(0, 0, 77), ems::kBadHandle);
  EXPECT_EQ(m.deallocate_pages(h1), ems::kOk);
  EXPECT_EQ(m.free_pages(), 4u);
  uint8_t version;
  EXPECT_EQ(m.get_version(version), ems::kOk);
  EXPECT_EQ(version, 0x40);
}

TEST(XmsEmulation, MoveChecksLengthsHandlesAndBounds) {
  xms::Driver driver(4);
  xms::Driver* d = driver.multiplex_entry();
  ASSERT_NE(d, nullptr);
  uint16_t h;
  uint8_t error = 0;
  EXPECT_EQ(d->allocate(5, h, error), 0);
  EXPECT_EQ(error, xms::kAllMemoryAllocated);
  ASSERT_EQ(d->allocate(4, h, error), 1);
  uint8_t buf[8] = {};
  auto addr = reinterpret_cast<uintptr_t>(buf);
  // The fields are length, source handle and offset, destination handle and offset. With handle 0
  // the offset is an ordinary memory address. An odd length is refused.
  EXPECT_EQ(d->move({3, 0, addr, h, 0}, error), 0);
  EXPECT_EQ(error, xms::kBadLength);
  // 4090 + 8 = 4098 runs past the 4096 bytes of the block; the move from 4088 further down ends
  // exactly at its edge and succeeds.
  EXPECT_EQ(d->move({8, 0, addr, h, 4096 - 6}, error), 0);
  EXPECT_EQ(error, xms::kBadDestinationOffset);
  EXPECT_EQ(d->move({8, 9, 0, 0, addr}, error), 0);
  EXPECT_EQ(error, xms::kBadSourceHandle);
  EXPECT_EQ(d->move({8, 0, addr, h, 4096 - 8}, error), 1);
  EXPECT_EQ(d->free(h, error), 1);
  // The first free gave up the handle, so a second one fails.
  EXPECT_EQ(d->free(h, error), 0);
}
