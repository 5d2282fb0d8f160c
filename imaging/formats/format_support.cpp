/*
 * Opens sources and fills in records for the raster readers, and picks records and commits targets
 * for the writers. A reader calls open_reader_source first and set_up_record once it knows the
 * geometry; storage that already fits survives that step. A writer takes its 8-bit record from
 * eight_bit_record and passes its output code to write_target as a callback.
 */
#include "imaging/formats/format_support.h"

#include <cstring>

#include "imaging/formats/colour_reduce.h"
#include "imaging/platform/target_file.h"
#include "imaging/store/image_store.h"

bool holds_store(const ImageRecord& r) {
  return (r.flags & (image_flag::allocated | image_flag::source_file)) != 0;
}

void prepare_record(ImageRecord& r, uint16_t width, uint16_t height, uint16_t bits, int16_t x,
                    int16_t y) {
  if (holds_store(r)) {
    if (r.width == width && r.height == height && r.bits_per_pixel == bits) return;
    free_image_store(r);
  }
  init_image_record(r, width, height, bits);
  r.x_position = x;
  r.y_position = y;
}

std::string name_part(const std::string& path) {
  // The separator itself is left out: "scans/my cat.gif" gives "cat.gif", and a path ending in a
  // separator gives an empty name.
  size_t cut = path.find_last_of("/: ");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

Status open_reader_source(const std::string& path, ImageRecord& record, platform::File& file,
                          const platform::File* open) {
  check_image_record(record);
  if (path.empty()) return st::no_file_name;
  if (open) {
    file = open->duplicate();
    // The file may have been read already, so the duplicate is rewound; a failed seek counts as
    // not opened.
    return file.is_open() && file.seek(0) == 0 ? st::ok : st::cannot_open;
  }
  file = platform::File::open_read(path);
  return file.is_open() ? st::ok : st::cannot_open;
}

void set_up_record(ImageRecord& r, const RecordSetup& s, const std::string& path) {
  // Comes first, because it may initialise the record again and the facts below have to outlast
  // that.
  prepare_record(r, s.width, s.height, s.bits, s.x, s.y);
  r.source_size = s.source_size;
  if (s.palette) {
    std::memcpy(r.palette, s.palette, sizeof r.palette);
  } else {
    std::memset(r.palette, 0, sizeof r.palette);
  }
  r.palette_count = s.palette_count;
  r.orientation = s.orientation;
  r.colour_order = s.colour_order;
  r.format = s.format;
  r.source_name = name_part(path);
}

Status eight_bit_record(ImageRecord& record, ImageRecord& reduced, ImageRecord*& out,
                        MemoryServices& services) {
  out = &record;
  if (record.bits_per_pixel <= 8) return st::ok;
  SQZ_TRY(reduce_to_256_colours(record, reduced, 256, services));
  out = &reduced;
  return st::ok;
}

Status write_target(const std::string& path, const std::function<Status(platform::File&)>& write) {
  platform::TargetFile target = platform::TargetFile::create(path);
  if (!target.is_open()) return st::cannot_create;
  // A failure returns before commit, so nothing takes the target's name.
  SQZ_TRY(write(target.file()));
  return target.commit() ? st::ok : st::cannot_create;
}
