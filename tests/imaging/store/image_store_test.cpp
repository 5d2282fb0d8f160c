/*
 * Checks image records and the storage behind them: conventional memory, EMS, XMS, a temporary
 * file, or a window over a source file. A test makes a record, lets allocate_image_store choose a
 * provider from the preference and the MemoryServices it is given, then moves lines with
 * read_image_line and write_image_line. The record's flags tell which provider was chosen, and
 * free_image_store clears them. Tests that may reach the temporary file point TMP at a scratch
 * directory first. Failures are provoked by tiny services, hand-built records and special files.
 */
#include "imaging/store/image_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

constexpr uint16_t kEmsOnly = 0x140;  // EMS allowed; XMS and the temporary file forbidden
constexpr uint16_t kXmsOnly = 0x120;
constexpr uint16_t kTempOnly = 0x080;
// Masking the flags with this and comparing with one kind also fails a record that claims two
// kinds at once.
constexpr uint16_t kStorageKinds =
    image_flag::conventional | image_flag::ems | image_flag::xms | image_flag::temp_file;

// Bytes per line, image size and palette count come from init_image_record; the caller gets a
// record without storage.
ImageRecord make_record(uint16_t w, uint16_t h, uint16_t bits, uint16_t format = 4) {
  ImageRecord r;
  r.format = format;
  init_image_record(r, w, h, bits);
  return r;
}

uint8_t pattern(uint32_t line, uint32_t i) {
  return static_cast<uint8_t>(line * 31 + i * 7 + 1);
}

// Writes every line, then reads them back forward and backward.
void round_trip(ImageRecord& r) {
  std::vector<uint8_t> line(r.bytes_per_line), back(r.bytes_per_line);
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t i = 0; i < line.size(); ++i) line[i] = pattern(y, i);
    ASSERT_EQ(write_image_line(r, line.data(), static_cast<int32_t>(y), r.bytes_per_line), st::ok);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < r.height; ++k) {
      uint32_t y = pass == 0 ? k : r.height - 1 - k;
      uint32_t moved = 0;
      ASSERT_EQ(read_image_line(r, back.data(), static_cast<int32_t>(y), r.bytes_per_line, &moved),
                st::ok);
      ASSERT_EQ(moved, r.bytes_per_line);
      for (uint32_t i = 0; i < back.size(); ++i)
        if (back[i] != pattern(y, i)) FAIL() << "line " << y << " byte " << i;
    }
  }
}

// A scratch directory as TMP for the length of a test.
class TempDirSetting {
 public:
  TempDirSetting() {
    // The old value is copied into old_ before setenv, which may invalidate the pointer getenv
    // returned.
    const char* old = std::getenv("TMP");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TMP", dir_.path().c_str(), 1);
  }
  // An unset TMP is removed again instead of being set to an empty string. This body runs before
  // the member dir_ is destroyed, so TMP is restored first.
  ~TempDirSetting() {
    if (had_)
      ::setenv("TMP", old_.c_str(), 1);
    else
      ::unsetenv("TMP");
  }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST(ImageRecord, InitialisationGeometry) {
  ImageRecord r = make_record(100, 100, 24);
  // 100 pixels of 3 bytes make 300, already a multiple of 4, so no padding is added.
  EXPECT_EQ(r.bytes_per_line, 300u);
  EXPECT_EQ(r.image_size, 30000u);
  EXPECT_EQ(r.orientation, 2);
  // Lines are padded to 4 bytes: 9 bits need 2 bytes and 3 pixels of 4 bits need 2 as well, and
  // both become 4.
  EXPECT_EQ(make_record(9, 1, 1).bytes_per_line, 4u);
  EXPECT_EQ(make_record(3, 1, 4).bytes_per_line, 4u);
  EXPECT_EQ(make_record(5, 1, 8).palette_count, 256);
  ImageRecord odd = make_record(5, 1, 12);
  // A depth of 12 is not kept: the record is set up with 32 bits instead.
  EXPECT_EQ(odd.bits_per_pixel, 32);
  EXPECT_EQ(make_record(65535, 2, 32).bytes_per_line, 262140u);  // no 16-bit wrap
}

TEST(ImageRecord, CheckClearsInconsistentRecords) {
  MemoryServices m = make_services(1024, 0);
  ImageRecord r = make_record(10, 10, 8);
  ASSERT_EQ(allocate_image_store(r, memory_preference::any, m), st::ok);
  check_image_record(r);
  EXPECT_TRUE(r.flags & image_flag::conventional);
  // Each broken record starts as a copy of the good one, so a single field is wrong at a time.
  ImageRecord wrong_format = r;
  wrong_format.format = 7;
  check_image_record(wrong_format);
  EXPECT_EQ(wrong_format.flags & (kStorageKinds | image_flag::allocated), 0);
  ImageRecord wrong_line = r;
  // 10 pixels of 8 bits are padded to 12 bytes, so 16 contradicts the width and depth.
  wrong_line.bytes_per_line = 16;
  check_image_record(wrong_line);
  EXPECT_EQ(wrong_line.flags & (kStorageKinds | image_flag::allocated), 0);
  uint8_t buf[12];
  // With its flags cleared the record counts as having no storage, so a read is refused even
  // though r still has its own.
  EXPECT_EQ(read_image_line(wrong_line, buf, 0, 12), st::no_storage);
}

TEST(ImageStore, ProviderOrderAndSizeLimits) {
  TempDirSetting tmp;
  struct Case {
    // Kilobytes of EMS and XMS to offer; with 0 that provider is absent and the choice moves on to
    // the next one allowed.
    uint32_t ems_kb, xms_kb;
    // At 32 bits, 100 x 100 takes 40,000 bytes, which fits conventional memory but not 16 KB of
    // EMS; 128 x 128 takes 65,536.
    uint16_t w, h, preference;
    uint16_t kind;
  } cases[] = {
      {1024, 1024, 100, 100, memory_preference::any, image_flag::conventional},
      {1024, 1024, 100, 100, memory_preference::extended, image_flag::ems},
      {0, 1024, 100, 100, memory_preference::extended, image_flag::xms},
      {0, 0, 100, 100, memory_preference::extended, image_flag::temp_file},
      {1024, 1024, 128, 128, memory_preference::any, image_flag::ems},     // 65,536 bytes: too big
      {16, 1024, 100, 100, memory_preference::extended, image_flag::xms},  // EMS too small
      {1024, 1024, 100, 100, kTempOnly, image_flag::temp_file},
      {1024, 1024, 100, 100, kXmsOnly, image_flag::xms},
  };
  for (const Case& c : cases) {
    // Fresh services for each row, so no allocation eats into the memory of the next.
    MemoryServices m = make_services(c.ems_kb, c.xms_kb);
    ImageRecord r = make_record(c.w, c.h, 32);
    ASSERT_EQ(allocate_image_store(r, c.preference, m), st::ok);
    EXPECT_EQ(r.flags & kStorageKinds, c.kind) << c.w << " " << c.preference;
    EXPECT_TRUE(r.flags & image_flag::allocated);
    free_image_store(r);
    EXPECT_EQ(r.flags & (kStorageKinds | image_flag::allocated), 0);
  }
  MemoryServices none = make_services(0, 0);
  ImageRecord r = make_record(100, 100, 32);
  EXPECT_EQ(allocate_image_store(r, kEmsOnly, none), st::no_memory);
  // A preference of 0 allows no provider: this fails although the same 40,000 bytes fit
  // conventional memory in the table above.
  EXPECT_EQ(allocate_image_store(r, 0, none), st::no_memory);
}

// Every provider holds a 4000 x 4000 32-bit image and gives back exactly what was written.
TEST(ImageStore, EveryProviderHoldsALargeImage) {
  TempDirSetting tmp;
  struct Case {
    uint16_t preference, kind;
  } cases[] = {
      {kEmsOnly, image_flag::ems}, {kXmsOnly, image_flag::xms}, {kTempOnly, image_flag::temp_file}};
  for (const Case& c : cases) {
    MemoryServices m = make_services(65536, 65536);
    // 4000 x 4000 x 4 = 64,000,000 bytes, just under the 65,536 KB (67,108,864 bytes) that the
    // services offer.
    ImageRecord r = make_record(4000, 4000, 32);
    ASSERT_EQ(allocate_image_store(r, c.preference, m), st::ok);
    ASSERT_EQ(r.flags & kStorageKinds, c.kind);
    round_trip(r);
    free_image_store(r);
  }
}

TEST(ImageStore, WideLinesThroughEveryProvider) {
  TempDirSetting tmp;
  for (uint16_t preference : {kEmsOnly, kXmsOnly, kTempOnly}) {
    MemoryServices m = make_services(65536, 65536);
    ImageRecord r = make_record(12000, 6, 24);  // 36,000-byte lines: longer than a page, a window
    ASSERT_EQ(allocate_image_store(r, preference, m), st::ok);
    round_trip(r);
  }
}

TEST(ImageStore, LineAddressing) {
  MemoryServices m = make_services(1024, 1024);
  // A line takes 10 x 3 = 30 bytes, padded to 32; the valid lines are 0 to 479.
  ImageRecord r = make_record(10, 480, 24);
  ASSERT_EQ(allocate_image_store(r, memory_preference::extended, m), st::ok);
  uint8_t buf[64];
  const uint64_t L = r.bytes_per_line;
  for (int32_t y : {0, 1, 2}) {
    uint32_t moved = 0;
    // Asking for 64 bytes is no error: the count is cut to one line, so the next line is not read
    // along with it.
    ASSERT_EQ(read_image_line(r, buf, y, 64, &moved), st::ok);
    EXPECT_EQ(moved, 32u);  // cut to the bytes per line
    EXPECT_EQ(r.current_line_offset, L * y);
  }
  ASSERT_EQ(read_image_line(r, buf, 1, 32), st::ok);
  // The offset follows the line asked for, whether the step goes back or jumps ahead, and does not
  // build up from earlier reads.
  EXPECT_EQ(r.current_line_offset, L);
  ASSERT_EQ(read_image_line(r, buf, 10, 32), st::ok);
  EXPECT_EQ(r.current_line_offset, L * 10);
  EXPECT_EQ(read_image_line(r, buf, 479, 32), st::ok);
  EXPECT_EQ(read_image_line(r, buf, 480, 32), st::line_out_of_range);
  EXPECT_EQ(write_image_line(r, buf, 480, 32), st::line_out_of_range);
  EXPECT_EQ(read_image_line(r, buf, -1, 32), st::line_out_of_range);
}

TEST(ImageStore, TemporaryFilesLiveOnlyThroughTheirDescriptor) {
  TempDirSetting tmp;
  MemoryServices m = make_services(0, 0);
  ImageRecord r = make_record(640, 480, 24);
  ASSERT_EQ(allocate_image_store(r, memory_preference::extended, m), st::ok);
  ASSERT_TRUE(r.flags & image_flag::temp_file);
  // The name was ZT and a number in TMP, and is gone already: nothing can be left behind.
  const std::string& name = r.storage->temp_path;
  // The 3 added to the length covers the slash and "ZT".
  EXPECT_EQ(name.substr(0, tmp.dir().path().size() + 3), tmp.dir().path() + "/ZT");
  // Less the directory and the slash, the name keeps to the eight characters of a DOS file name.
  EXPECT_LE(name.size() - tmp.dir().path().size() - 1, 8u);
  EXPECT_TRUE(list_files(tmp.dir().path()).empty());
  EXPECT_EQ(r.storage->file.length(), static_cast<int64_t>(r.image_size));  // filled with zeros

  // Bottom line first, as the writers read it.
  std::vector<uint8_t> line(r.bytes_per_line), back(r.bytes_per_line);
  for (int32_t y = 0; y < r.height; ++y) {
    for (uint32_t i = 0; i < line.size(); ++i) line[i] = pattern(y, i);
    ASSERT_EQ(write_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  }
  // y must be signed: the loop ends when it drops to -1, which an unsigned counter would never
  // reach.
  for (int32_t y = r.height - 1; y >= 0; --y) {
    ASSERT_EQ(read_image_line(r, back.data(), y, r.bytes_per_line), st::ok);
    for (uint32_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], pattern(y, i));
  }

  ImageRecord copy;
  copy_image_record(copy, r);
  // Copying a record shares its storage and does not duplicate the image.
  EXPECT_EQ(copy.storage, r.storage);
  // Drops the copy's share before r is freed, so the copy does not keep the storage alive.
  copy.storage.reset();
  free_image_store(r);
  free_image_store(r);  // the second time does nothing
  EXPECT_TRUE(list_files(tmp.dir().path()).empty());
}

TEST(ImageStore, TemporaryFileNamesNeverReuseAnExistingFile) {
  TempDirSetting tmp;
  MemoryServices m = make_services(0, 0);
  ImageRecord first = make_record(10, 10, 24);
  ASSERT_EQ(allocate_image_store(first, kTempOnly, m), st::ok);
  const std::string& name = first.storage->temp_path;
  // Take the number before the free: name is a reference into the storage of first.
  long number = std::stol(name.substr(name.rfind("ZT") + 2));
  free_image_store(first);
  // The next names are taken by files of someone else's: they must stay as they are.
  std::vector<std::string> planted;
  // Names are numbered upward, so the three after the last one used are those tried next.
  for (long n = number + 1; n <= number + 3; ++n) {
    planted.push_back(tmp.dir().file("ZT" + std::to_string(n)));
    write_file(planted.back(), {'k', 'e', 'e', 'p'});
  }
  ImageRecord second = make_record(10, 10, 24);
  ASSERT_EQ(allocate_image_store(second, kTempOnly, m), st::ok);
  // The three taken numbers are skipped: if the first file was ZT7, then ZT8 to ZT10 are planted
  // and this one is ZT11.
  EXPECT_EQ(second.storage->temp_path, tmp.dir().file("ZT" + std::to_string(number + 4)));
  free_image_store(second);
  for (const std::string& p : planted) EXPECT_EQ(read_file(p), (Bytes{'k', 'e', 'e', 'p'}));
  // The three planted files alone remain; neither temporary file has left a name behind.
  EXPECT_EQ(list_files(tmp.dir().path()).size(), 3u);
}

namespace {

// Stands in for the source file and logs each fetch, so a test can tell a read served from the
// window from one that went to the source.
struct FakeSource {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> fetches;  // offsets asked for
};

// Works like a positioned read: 0 at or past the end, fewer bytes than asked when less is left.
// The block argument is the FakeSource set as fetch_block.
int32_t fake_fetch(int, uint64_t offset, uint8_t* window, uint32_t count, void* block) {
  auto* src = static_cast<FakeSource*>(block);
  src->fetches.push_back(offset);
  if (offset >= src->bytes.size()) return 0;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, src->bytes.size() - offset));
  std::memcpy(window, src->bytes.data() + offset, n);
  return static_cast<int32_t>(n);
}

// Counts calls of fake_close. It is shared by the whole process, so a test sets it to 0 right
// before the step it measures.
int closes = 0;
void fake_close(int, void*) {
  ++closes;
}

}  // namespace

TEST(ImageStore, SourceFileWindow) {
  MemoryServices m = make_services(0, 0);
  // 200 lines of 300 bytes, with no padding, so line y starts at 300 * y in the source.
  ImageRecord r = make_record(100, 200, 24, 3);
  auto src = std::make_shared<FakeSource>();
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t i = 0; i < 300; ++i) src->bytes.push_back(pattern(y, i));
  r.fetch_handle = 5;
  r.fetch = fake_fetch;
  r.fetch_close = fake_close;
  r.fetch_block = src;
  r.fetch_line_size = 300;
  ASSERT_EQ(allocate_image_store(r, memory_preference::source_file, m), st::ok);
  EXPECT_TRUE(r.flags & image_flag::source_file);
  EXPECT_TRUE(r.flags & image_flag::in_place);

  uint8_t buf[300];
  ASSERT_EQ(read_image_line(r, buf, 150, 300), st::ok);
  // With no window loaded yet, the first one starts at the wanted line: 150 x 300 = 45,000.
  EXPECT_EQ(r.storage->window_start, 150u * 300);
  ASSERT_EQ(read_image_line(r, buf, 151, 300), st::ok);
  EXPECT_EQ(src->fetches.size(), 1u);  // served from the window
  // A line below the window: the new window ends with that line.
  ASSERT_EQ(read_image_line(r, buf, 120, 300), st::ok);
  EXPECT_EQ(r.storage->window_start, 121u * 300 - kWindowSize);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(buf[i], pattern(120, i));
  // Walking down is served from that window.
  size_t fetches = src->fetches.size();
  for (int32_t y = 119; y >= 20; --y) {
    uint32_t moved = 0;
    ASSERT_EQ(read_image_line(r, buf, y, 300, &moved), st::ok);
    ASSERT_EQ(moved, 300u);
  }
  EXPECT_EQ(src->fetches.size(), fetches);
  // Source-file storage can be read but not written; a write is answered as if there were no
  // storage.
  EXPECT_EQ(write_image_line(r, buf, 3, 300), st::no_storage);

  closes = 0;
  free_image_store(r);
  // Freeing the store calls the record's close callback exactly once.
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(r.flags & image_flag::source_file);
}

TEST(ImageStore, FailureStatuses) {
  MemoryServices m = make_services(0, 1024);
  ImageRecord wrong = make_record(10, 10, 24, 5);
  EXPECT_EQ(allocate_image_store(wrong, memory_preference::source_file, m), st::bad_source_storage);
  uint8_t buf[32] = {};
  EXPECT_EQ(read_image_line(wrong, buf, 0, 32), st::no_storage);  // no window

  ImageRecord none = make_record(10, 10, 24);
  EXPECT_EQ(read_image_line(none, buf, 0, 32), st::no_storage);
  EXPECT_EQ(write_image_line(none, buf, 0, 32), st::no_storage);
  EXPECT_EQ(clear_image_store(none), st::not_clearable);

  // Temporary-file records in trouble: no handle, no window, unseekable, unwritable, short.
  ImageRecord t = make_record(10, 10, 24);
  // Flags and storage are set by hand to reach states that a successful allocation does not leave.
  t.flags |= image_flag::temp_file | image_flag::allocated;
  t.storage = std::make_shared<ImageStorage>();
  // The file is still closed and the window missing; the missing file is what gets reported.
  EXPECT_EQ(clear_image_store(t), st::no_file_handle);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // The read end of a pipe is open but cannot seek, so clearing gets past the file check and stops
  // at the missing window, while a read fails at the seek.
  t.storage->file = platform::File(fds[0]);
  EXPECT_EQ(clear_image_store(t), st::no_window);
  EXPECT_EQ(read_image_line(t, buf, 0, 32), st::seek_failed);
  // /dev/full opens normally and then fails writes for lack of space.
  t.storage->file = platform::File::open_read_write("/dev/full");
  EXPECT_EQ(write_image_line(t, buf, 0, 32), st::short_write);
  ScratchDir dir;
  write_file(dir.file("short"), {1, 2, 3});
  t.storage->file = platform::File::open_read_write(dir.file("short"));
  EXPECT_EQ(read_image_line(t, buf, 0, 32), st::short_read);

  // XMS storage whose services have no driver.
  MemoryServices no_driver = make_services(0, 0);
  ImageRecord x = make_record(10, 10, 24);
  x.flags |= image_flag::xms | image_flag::allocated;
  x.storage = std::make_shared<ImageStorage>();
  // Storage keeps a pointer to its services, so they must outlive the record; no_driver is
  // declared before x and so destroyed after it.
  x.storage->services = &no_driver;
  EXPECT_EQ(read_image_line(x, buf, 0, 32), st::no_xms);
  EXPECT_EQ(write_image_line(x, buf, 0, 32), st::no_xms);
}

TEST(ImageStore, PixelAddressAndClear) {
  MemoryServices m = make_services(1024, 1024);
  ImageRecord r = make_record(10, 4, 24);
  ASSERT_EQ(allocate_image_store(r, memory_preference::any, m), st::ok);
  uint8_t* p = pixel_address(r, 2, 3);
  ASSERT_NE(p, nullptr);
  *p = 9;
  uint8_t line[32];
  ASSERT_EQ(read_image_line(r, line, 2, 32), st::ok);
  EXPECT_EQ(line[9], 9);
  EXPECT_EQ(pixel_address(r, 4, 0), nullptr);
  EXPECT_EQ(clear_image_store(r), st::ok);
  ASSERT_EQ(read_image_line(r, line, 2, 32), st::ok);
  EXPECT_EQ(line[9], 0);

  ImageRecord e = make_record(10, 4, 24);
  ASSERT_EQ(allocate_image_store(e, memory_preference::extended, m), st::ok);
  // Extended storage is not directly addressable: callers must handle null and go through the line
  // functions.
  EXPECT_EQ(pixel_address(e, 0, 0), nullptr);
  std::vector<uint8_t> ones(32, 1);
  ASSERT_EQ(write_image_line(e, ones.data(), 1, 32), st::ok);
  EXPECT_EQ(clear_image_store(e), st::ok);
  ASSERT_EQ(read_image_line(e, line, 1, 32), st::ok);
  EXPECT_EQ(line[0], 0);
}
