/*
 * Decides whether a record's present storage can serve the next picture, and cuts names out of
 * paths.
 */
#include "imaging/formats/reader_record.h"

#include "imaging/store/image_store.h"

bool holds_store(const ImageRecord& r) {
  return (r.flags & (image_flag::allocated | image_flag::source_file)) != 0;
}

void prepare_record(ImageRecord& r, uint16_t width, uint16_t height, uint16_t bits, int16_t x,
                    int16_t y) {
  if (holds_store(r)) {
    if (r.width == width && r.height == height && r.bits_per_pixel == bits) return;
    // The old store goes first, while the record still describes it.
    free_image_store(r);
  }
  init_image_record(r, width, height, bits);
  r.x_position = x;
  r.y_position = y;
}

std::string name_part(const std::string& path) {
  size_t cut = path.find_last_of("/: ");
  // "a/b:c" gives "c"; a path that ends in a separator gives an empty name.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
