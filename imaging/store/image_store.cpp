/*
 * Keeps the lines of an image in a conventional block, EMS, XMS or a temporary file, or fetches
 * them from the source file, and reads and writes them one at a time. The record's flags choose
 * the path on each call, so they have to agree with what its storage holds. Both kinds of file go
 * through one window in the storage, whose changed bytes reach the temporary file only when the
 * window moves or settle_image_store is called. A record is set up by init_image_record, given
 * storage by allocate_image_store and then used line by line.
 */
#include "imaging/store/image_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/base/allocate.h"
#include "imaging/store/memory_providers.h"

// Only handles need an explicit release; block, file and window free themselves. The services
// object therefore has to outlive each storage that holds an EMS or XMS handle.
ImageStorage::~ImageStorage() {
  if (ems) services->ems_free(handle);
  if (xms) services->xms_free(handle);
}

namespace {

constexpr uint64_t kConventionalLimit = 65536;
constexpr uint16_t kStorageFlags = image_flag::allocated | image_flag::conventional |
                                   image_flag::ems | image_flag::xms | image_flag::temp_file |
                                   image_flag::source_file;

// The order gives the columns of the rule table, and kProviders their number.
enum Provider { kConventional, kEms, kXms, kTempFile, kProviders };
enum Rule : uint8_t { kNone, kEnables, kForbids };

// What each preference bit says about each provider.
struct PreferenceRow {
  uint16_t bit;
  Rule rule[kProviders];
};
// The source-file bit 0x008 has no row, because allocate_image_store deals with it before asking
// for a provider.
constexpr PreferenceRow kPreferences[] = {
    {0x001, {kEnables, kEnables, kEnables, kEnables}},
    {0x002, {kForbids, kEnables, kEnables, kEnables}},
    {0x004, {kForbids, kEnables, kEnables, kEnables}},
    {0x010, {kNone, kForbids, kEnables, kEnables}},
    {0x020, {kForbids, kForbids, kEnables, kNone}},
    {0x040, {kNone, kEnables, kForbids, kEnables}},
    {0x080, {kForbids, kForbids, kForbids, kEnables}},
    {0x100, {kNone, kEnables, kEnables, kForbids}},
};

// One kForbids outweighs every kEnables, whatever the row order, and a provider that no set bit
// enables is refused. With preference 0x011, EMS is enabled by 0x001 but forbidden by 0x010, while
// conventional memory stays allowed; with 0x010 alone conventional memory is not, as its rule
// there is kNone.
bool allowed(uint16_t preference, Provider p) {
  bool enabled = false;
  for (const PreferenceRow& row : kPreferences) {
    if (!(preference & row.bit)) continue;
    if (row.rule[p] == kForbids) return false;
    if (row.rule[p] == kEnables) enabled = true;
  }
  return enabled;
}

// A fill of 0 makes the window contain no offset, so the next access has to load it. Pending
// changes are dropped, not written.
void reset_window(ImageStorage& s) {
  s.window_start = 0;
  s.window_fill = 0;
  s.last_transfer = 0;
  s.window_dirty = false;
}

bool allocate_window(ImageStorage& s) {
  s.window = try_make_unique<uint8_t[]>(kWindowSize);
  if (!s.window) return false;
  s.window_size = kWindowSize;
  reset_window(s);
  return true;
}

// Line addressing: steps the current line offset for neighbouring lines, recomputes it for a
// jump; cuts the count to the bytes per line.
Status address_line(ImageRecord& r, int32_t line, uint32_t& count, uint32_t line_length,
                    bool reading) {
  // Tested first, so that a refused line leaves the current line and its offset as they were.
  if (line < 0 || line >= r.height) return st::line_out_of_range;
  if (line == r.current_line + 1) {
    r.current_line_offset += line_length;
    r.current_line = line;
  } else if (line == r.current_line - 1) {
    r.current_line_offset -= line_length;
    r.current_line = line;
  } else {
    // Multiplied in 64 bits, since a tall image of wide lines can pass 4 GB. The same line asked
    // for again also comes here.
    r.current_line_offset = uint64_t{line_length} * static_cast<uint32_t>(line);
    r.current_line = line;
  }
  if (reading) r.current_line = std::clamp<int32_t>(r.current_line, 0, r.height - 1);
  count = std::min(count, r.bytes_per_line);
  return st::ok;
}

// Writes a dirty temporary-file window back to its place in the file.
Status write_back(ImageStorage& s) {
  if (!s.window_dirty) return st::ok;
  s.window_dirty = false;
  if (s.file.seek(static_cast<int64_t>(s.window_start)) != static_cast<int64_t>(s.window_start))
    return st::seek_failed;
  // Only the filled part is written, so a window at the end of the data does not lengthen the
  // file.
  return s.file.write(s.window.get(), s.window_fill) == s.window_fill ? st::ok : st::short_write;
}

// Loads the window at its start; seek_failed when the temporary file cannot be positioned.
Status load_window(ImageRecord& r, ImageStorage& s) {
  if (r.flags & image_flag::source_file) {
    int32_t got =
        r.fetch(r.fetch_handle, s.window_start, s.window.get(), s.window_size, r.fetch_block.get());
    // A failed fetch counts as no bytes and an oversized answer is cut to the window. The status
    // stays ok, so the caller learns of the end or a failure only from the fill.
    s.window_fill = got < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(got), s.window_size);
    return st::ok;
  }
  if (s.file.seek(static_cast<int64_t>(s.window_start)) != static_cast<int64_t>(s.window_start))
    return st::seek_failed;
  // Fewer bytes than a full window are normal near the end of the file.
  s.window_fill = static_cast<uint32_t>(s.file.read(s.window.get(), s.window_size));
  return st::ok;
}

// Reads count bytes at offset o through the window; continues into following windows until the
// count is delivered or the data ends. moved gets the bytes delivered.
Status window_read(ImageRecord& r, uint8_t* buf, uint64_t o, uint32_t count, uint32_t line_length,
                   uint32_t& moved) {
  ImageStorage& s = *r.storage;
  bool temp = (r.flags & image_flag::temp_file) != 0;
  // The window holds the offsets from window_start up to, but not including, window_start +
  // window_fill; an empty one never matches.
  if (!(s.window_start <= o && o < s.window_start + s.window_fill)) {
    if (temp) SQZ_TRY(write_back(s));
    int64_t start = static_cast<int64_t>(o);
    // When source lines are read backwards, the window is placed to end with the wanted line, so
    // that the lines before it are loaded too. With 1000-byte lines and o at 99000 it starts at
    // 67232, and the line at 98000 then needs no fetch.
    if (!temp && o < s.window_start) start = static_cast<int64_t>(o + line_length) - s.window_size;
    // Never later than o: a line longer than the window would otherwise put the start behind its
    // first byte.
    s.window_start = start <= 0 ? 0 : std::min(static_cast<uint64_t>(start), o);
    SQZ_TRY(load_window(r, s));
  }
  uint32_t done = 0;
  for (;;) {
    uint64_t d = o + done - s.window_start;
    // An offset at or past the fill means the data has ended; n is then 0 and the loop stops.
    uint32_t n = d < s.window_fill
                     ? std::min<uint32_t>(count - done, s.window_fill - static_cast<uint32_t>(d))
                     : 0;
    std::memcpy(buf + done, s.window.get() + d, n);
    done += n;
    if (done == count || n == 0) break;
    if (temp) SQZ_TRY(write_back(s));
    // The next window begins right after the last byte held. For 1000 bytes at 32000 in a window
    // filled from 0 to 32767, the first round copies 768 and the second 232.
    s.window_start += s.window_fill;
    SQZ_TRY(load_window(r, s));
    if (s.window_fill == 0) break;
  }
  s.last_transfer = done;
  moved = done;
  return st::ok;
}

// Writes count bytes at offset o through the temporary file's window.
Status window_write(ImageRecord& r, const uint8_t* buf, uint64_t o, uint32_t count) {
  ImageStorage& s = *r.storage;
  if (!(s.window_start <= o && o < s.window_start + s.window_fill)) {
    SQZ_TRY(write_back(s));
    int64_t start = static_cast<int64_t>(o);
    // For lines written from the bottom up, the window ends with this line, so that the following
    // ones fall into it.
    if (o < s.window_start) start = static_cast<int64_t>(o + count) - s.window_size;
    s.window_start = start <= 0 ? 0 : std::min(static_cast<uint64_t>(start), o);
    // Loaded even though it is about to be changed, because write_back later writes the whole
    // filled part, including neighbouring bytes that this call does not touch.
    SQZ_TRY(load_window(r, s));
  }
  uint32_t done = 0;
  for (;;) {
    uint32_t d = static_cast<uint32_t>(o + done - s.window_start);
    // Limited by the window's size and not its fill, since a write may go beyond what was loaded.
    uint32_t n = std::min(count - done, s.window_size - d);
    std::memcpy(s.window.get() + d, buf + done, n);
    s.window_fill = std::max(s.window_fill, d + n);  // writes past the file's end extend it
    s.window_dirty = true;
    done += n;
    if (done == count) break;
    SQZ_TRY(write_back(s));
    // Reached only when the copy ran to the window's end, so window_fill equals window_size here
    // and the next round starts at d = 0.
    s.window_start += s.window_fill;
    SQZ_TRY(load_window(r, s));
  }
  s.last_transfer = done;
  return st::ok;
}

bool file_positioned(platform::File& f, uint64_t o) {
  return f.seek(static_cast<int64_t>(o)) == static_cast<int64_t>(o);
}

}  // namespace

// Rounds up to whole bytes and then to a multiple of 4: 10 pixels of 24 bits take 30 bytes and
// give 32. An unknown depth gives 0, and so does a width of 0.
uint32_t rounded_line_bytes(uint16_t w, uint16_t bits) {
  uint32_t n;
  switch (bits) {
    case 1:
      n = (uint32_t{w} + 7) / 8;
      break;
    case 2:
      n = (uint32_t{w} + 3) / 4;
      break;
    case 4:
      n = (uint32_t{w} + 1) / 2;
      break;
    case 8:
      n = w;
      break;
    case 16:
      n = 2u * w;
      break;
    case 24:
      n = 3u * w;
      break;
    case 32:
      n = 4u * w;
      break;
    default:
      return 0;
  }
  return (n + 3) & ~3u;
}

void init_image_record(ImageRecord& r, uint16_t width, uint16_t height, uint16_t bits) {
  uint32_t line = rounded_line_bytes(width, bits);
  // A width of 0 also gives a line of 0 bytes, so the depth is tested too; only an unknown depth
  // becomes 32.
  if (line == 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
      bits != 32)
    bits = 32;
  r.bytes_per_line = line;
  r.image_size = uint64_t{line} * height;
  r.width = width;
  r.height = height;
  r.bits_per_pixel = bits;
  // All storage flags go, but the storage pointer stays. free_image_store goes by the flags and
  // does nothing afterwards, so an old store is to be freed before this call.
  r.flags &= 0x1000 | 0x4000 | 0x8000;
  // 1 bit gives 2 entries and 8 bits give 256; from 16 bits on there is no palette.
  r.palette_count = bits < 16 ? static_cast<uint16_t>(1u << bits) : 0;
  r.current_line_offset = 0;
  r.current_line = 0;
  r.x_position = 0;
  r.y_position = 0;
  r.orientation = orientation_code::top_down;
}

// Reports nothing itself: a record that fails loses its storage flags, so that later line reads
// and writes return no_storage. The storage object stays attached.
void check_image_record(ImageRecord& r) {
  uint16_t f = r.format;
  using namespace format_id;
  bool format_ok = f == pcx || f == gif || f == tiff || f == tga || f == zunt || f == bmp ||
                   f == jfif || f == jtif || f == bmp_variant;
  uint16_t b = r.bits_per_pixel;
  bool bits_ok = b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
  bool geometry_ok = bits_ok && r.bytes_per_line == rounded_line_bytes(r.width, b) &&
                     r.image_size == uint64_t{r.bytes_per_line} * r.height;
  if (!format_ok || !geometry_ok) r.flags &= static_cast<uint16_t>(~kStorageFlags);
}

// Providers are tried in a fixed order, and one that fails just passes the request to the next;
// no_memory comes only after the last. The allocated flag is set only on success.
Status allocate_image_store(ImageRecord& r, uint16_t preference, MemoryServices& services) {
  if (preference & memory_preference::source_file) {
    // Set before the format check, so that free_image_store still closes the reader's handle after
    // a failure here.
    r.flags |= image_flag::source_file | image_flag::in_place;
    r.storage.reset();
    uint16_t f = r.format;
    // Formats whose readers fetch lines from the file.
    if (f != format_id::pcx && f != format_id::gif && f != format_id::tiff && f != format_id::tga &&
        f != format_id::bmp)
      return st::bad_source_storage;
    r.current_line_offset = 0;
    r.current_line = 0;
    auto s = std::make_shared<ImageStorage>();
    if (!allocate_window(*s)) return st::no_memory;
    r.storage = std::move(s);
    return st::ok;
  }

  const uint64_t size = r.image_size;
  // Strictly below the limit: an image of 65536 bytes already goes to the next provider.
  if (allowed(preference, kConventional) && size < kConventionalLimit) {
    auto s = std::make_shared<ImageStorage>();
    s->block = try_make_unique<uint8_t[]>(static_cast<size_t>(size));
    if (s->block) {
      r.storage = std::move(s);
      r.flags |= image_flag::in_place | image_flag::conventional | image_flag::allocated;
      return st::ok;
    }
  }
  if (allowed(preference, kEms)) {
    // Whole 16384-byte pages for the image and 1024 bytes more: 31744 bytes fit 2 pages, 31745
    // need 3.
    uint64_t pages = (size + 1024 + 16383) / 16384;
    uint16_t handle;
    if (pages <= 0xFFFF && services.ems_allocate(static_cast<uint32_t>(pages), handle)) {
      auto s = std::make_shared<ImageStorage>();
      s->services = &services;
      s->handle = handle;
      s->ems = true;
      r.storage = std::move(s);
      r.flags |= image_flag::ems | image_flag::allocated;
      return st::ok;
    }
  }
  if (allowed(preference, kXms)) {
    // Rounded up to whole kilobytes, so 70000 bytes ask for 69. Handle 0 stands for failure.
    uint64_t kb = (size + 1023) / 1024;
    uint16_t handle = kb <= std::numeric_limits<uint32_t>::max()
                          ? services.xms_allocate(static_cast<uint32_t>(kb))
                          : 0;
    if (handle != 0) {
      auto s = std::make_shared<ImageStorage>();
      s->services = &services;
      s->handle = handle;
      s->xms = true;
      r.storage = std::move(s);
      r.flags |= image_flag::xms | image_flag::allocated;
      return st::ok;
    }
  }
  if (allowed(preference, kTempFile)) {
    auto s = std::make_shared<ImageStorage>();
    s->file = services.create_temp_file(s->temp_path);
    if (s->file.is_open()) {
      // Storage and temp_file flag are set ahead of success because clear_image_store finds the
      // file through them; both are taken back below if it fails.
      r.storage = s;
      r.flags |= image_flag::temp_file;
      // The file is filled with zeros to the image size now, so that a full disk shows at once.
      if (allocate_window(*s) && clear_image_store(r) == st::ok) {
        r.flags |= image_flag::allocated;
        return st::ok;
      }
      r.storage.reset();
      r.flags &= static_cast<uint16_t>(~image_flag::temp_file);
    }
  }
  return st::no_memory;
}

void free_image_store(ImageRecord& r) {
  if (r.flags & image_flag::source_file) {
    r.storage.reset();
    // The close function still gets the fetch block, so the block is released only after this
    // call.
    if (r.fetch_handle >= 0 && r.fetch_close) r.fetch_close(r.fetch_handle, r.fetch_block.get());
    r.fetch_handle = -1;
    r.fetch_block.reset();
    r.flags &= static_cast<uint16_t>(~image_flag::source_file);
    return;
  }
  if (!(r.flags & image_flag::allocated)) return;
  // Gives up this record's share only; copies of the record keep the storage alive.
  r.storage.reset();
  r.flags &= static_cast<uint16_t>(~(image_flag::allocated | image_flag::conventional |
                                     image_flag::ems | image_flag::xms | image_flag::temp_file));
}

Status read_image_line(ImageRecord& r, uint8_t* buf, int32_t line, uint32_t count,
                       uint32_t* moved) {
  bool source = (r.flags & image_flag::source_file) != 0;
  // Lines in the source file may have another length than bytes_per_line, and offsets have to be
  // counted in the file's own.
  uint32_t length = source ? r.fetch_line_size : r.bytes_per_line;
  uint32_t c = count;
  SQZ_TRY(address_line(r, line, c, length, true));
  uint32_t ignored = 0;
  uint32_t& done = moved ? *moved : ignored;
  // Preset for the paths that do not count; window_read replaces it with the bytes delivered. It
  // says something only together with the returned status.
  done = c;
  uint64_t o = r.current_line_offset;
  ImageStorage* s = r.storage.get();
  if (source) {
    if (!s || !s->window || !r.fetch) return st::no_storage;
    SQZ_TRY(window_read(r, buf, o, c, length, done));
    // A line of the file holds length bytes; the file ended before the line did when fewer came.
    return done >= std::min(c, length) ? st::ok : st::short_read;
  }
  if (!s || !(r.flags & image_flag::allocated)) return st::no_storage;
  if (r.flags & image_flag::conventional) {
    std::memcpy(buf, s->block.get() + o, c);
    return st::ok;
  }
  // EMS and XMS are addressed by line number and line length, not by the offset worked out above.
  if (r.flags & image_flag::ems)
    return s->services->ems_read(buf, s->handle, 0, static_cast<uint32_t>(line), c, length);
  if (r.flags & image_flag::xms)
    return s->services->xms_read(buf, s->handle, 0, static_cast<uint32_t>(line), c, length);
  if (r.flags & image_flag::temp_file) {
    if (s->window) return window_read(r, buf, o, c, length, done);
    if (!file_positioned(s->file, o)) return st::seek_failed;
    return s->file.read(buf, c) == c ? st::ok : st::short_read;
  }
  return st::no_storage;
}

// EMS and XMS are left out, as their lines are reached only through the services; a source file
// needs a reader that supplied fetch_at.
bool reads_lines_at(const ImageRecord& r) {
  const ImageStorage* s = r.storage.get();
  if (!s) return false;
  if (r.flags & image_flag::source_file) return r.fetch_at != nullptr && r.fetch_block != nullptr;
  if (!(r.flags & image_flag::allocated)) return false;
  return (r.flags & (image_flag::conventional | image_flag::temp_file)) != 0;
}

uint32_t stored_line_bytes(const ImageRecord& r) {
  return (r.flags & image_flag::source_file) ? r.fetch_line_size : r.bytes_per_line;
}

Status read_image_lines_at(const ImageRecord& r, int32_t first, uint32_t n,
                           const platform::File::Piece* pieces, int count) {
  if (!reads_lines_at(r)) return st::no_storage;
  // Added in 64 bits so that a large n cannot wrap past the check.
  if (first < 0 || int64_t{first} + n > r.height) return st::line_out_of_range;
  const uint64_t length = stored_line_bytes(r);
  const uint64_t at = length * static_cast<uint32_t>(first);
  const size_t want = static_cast<size_t>(length * n);
  const ImageStorage& s = *r.storage;
  size_t got = 0;
  if (r.flags & image_flag::source_file) {
    got = r.fetch_at(r.fetch_block.get(), at, pieces, count);
  } else if (r.flags & image_flag::conventional) {
    // Pieces may hold more than the lines: for 300 wanted bytes and two pieces of 200, the second
    // gets 100.
    for (int i = 0; i < count && got < want; ++i) {
      const size_t k = std::min(pieces[i].n, want - got);
      std::memcpy(pieces[i].buf, s.block.get() + at + got, k);
      got += k;
    }
  } else {
    // Reads the file itself and not the window, so settle_image_store has to come first when lines
    // were written.
    got = s.file.read_at(pieces, count, static_cast<int64_t>(at));
  }
  // Pieces too small for all the lines also end in short_read.
  return got >= want ? st::ok : st::short_read;
}

// The window stays loaded and usable; for other kinds of storage there is nothing to do.
Status settle_image_store(ImageRecord& r) {
  if (!(r.flags & image_flag::temp_file) || !r.storage) return st::ok;
  return write_back(*r.storage);
}

Status write_image_line(ImageRecord& r, const uint8_t* buf, int32_t line, uint32_t count) {
  uint32_t c = count;
  SQZ_TRY(address_line(r, line, c, r.bytes_per_line, false));
  uint64_t o = r.current_line_offset;
  ImageStorage* s = r.storage.get();
  // Source-file storage is read-only, so writing to it is refused like a missing store.
  if (!s || !(r.flags & image_flag::allocated) || (r.flags & image_flag::source_file))
    return st::no_storage;
  if (r.flags & image_flag::conventional) {
    std::memcpy(s->block.get() + o, buf, c);
    return st::ok;
  }
  if (r.flags & image_flag::ems)
    return s->services->ems_write(buf, s->handle, 0, static_cast<uint32_t>(line), c,
                                  r.bytes_per_line);
  if (r.flags & image_flag::xms)
    return s->services->xms_write(buf, s->handle, 0, static_cast<uint32_t>(line), c,
                                  r.bytes_per_line);
  if (r.flags & image_flag::temp_file) {
    if (s->window) return window_write(r, buf, o, c);
    if (!file_positioned(s->file, o)) return st::seek_failed;
    return s->file.write(buf, c) == c ? st::ok : st::short_write;
  }
  return st::no_storage;
}

Status clear_image_store(ImageRecord& r) {
  ImageStorage* s = r.storage.get();
  if (s && (r.flags & image_flag::conventional)) {
    std::memset(s->block.get(), 0, static_cast<size_t>(r.image_size));
    return st::ok;
  }
  if (s && (r.flags & (image_flag::ems | image_flag::xms))) {
    // One zero line serves for all, going through write_image_line, which leaves the last line as
    // the current one.
    std::unique_ptr<uint8_t[]> zeros = try_make_unique<uint8_t[]>(r.bytes_per_line);
    if (!zeros) return st::no_memory;
    for (int32_t line = 0; line < r.height; ++line)
      SQZ_TRY(write_image_line(r, zeros.get(), line, r.bytes_per_line));
    return st::ok;
  }
  // Tests temp_file and not allocated, because allocate_image_store calls this before it sets the
  // latter.
  if (r.flags & image_flag::temp_file) {
    if (!s || !s->file.is_open()) return st::no_file_handle;
    if (!s->window) return st::no_window;
    std::memset(s->window.get(), 0, s->window_size);
    // Reserved rather than written: a hostile header's size costs no time before the picture's
    // data shows whether it holds one.
    if (!s->file.reserve_zeros(r.image_size)) return st::short_write;
    if (!file_positioned(s->file, 0)) return st::seek_failed;
    // Forgets unwritten changes too, which would otherwise land on the cleared file later.
    reset_window(*s);
    r.current_line_offset = 0;
    r.current_line = 0;
    return st::ok;
  }
  return st::not_clearable;
}

// Only a conventional block has an address to give; other storage and places outside the image
// yield null. Depths below 8 bits give the byte that holds the pixel: at 1 bit, x = 10 lies in
// byte 1 of its line. The address holds until the block is freed.
uint8_t* pixel_address(ImageRecord& r, int32_t line, uint32_t x) {
  if (!(r.flags & image_flag::conventional) || !r.storage || line < 0 || line >= r.height ||
      x >= r.width)
    return nullptr;
  uint64_t at =
      uint64_t{r.bytes_per_line} * static_cast<uint32_t>(line) + uint64_t{x} * r.bits_per_pixel / 8;
  return r.storage->block.get() + at;
}

// Both records then share one storage and its window, so a line written through one is seen by the
// other, while each keeps its own current line. Storage that the target alone held is released.
void copy_image_record(ImageRecord& target, const ImageRecord& source) {
  target = source;
}
