// One TIFF image file directory as a writer builds it, little-endian, on the shared tag table.
//
// In: entries, each a tag, a field type and its values, added in any order. Out: the bytes of
// the directory (the entry count, the entries in ascending tag order as TIFF 6.0 asks, the next
// directory offset 0) followed by its value area, for the place in the file the directory will
// have. Values that fit into an entry's 4-byte value field stay there (a single SHORT in its
// first two bytes); larger ones go to the value area, in the order their entries were added (each
// of SHORTs, LONGs or RATIONALs, so each at an even offset), with any values of the area that no
// entry points to in their place. State: the entries of one directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/layout/tiff_tags.h"

// Puts one 12-byte directory entry: tag, type, count and the value field (the value itself, or the
// offset of the values).
void put_tiff_entry(uint8_t* out, uint16_t tag, uint16_t type, uint32_t count, uint32_t field);

// The 8-byte header of a little-endian TIFF file whose first directory is at offset 8.
inline constexpr uint8_t kTiffLittleEndianHeader[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};

class TiffIfdWriter {
 public:
  // An entry of SHORT or LONG values (each given as 32 bits, cut to 16 for SHORT), or of RATIONAL
  // values given as numerator, denominator pairs. A tag added again replaces its values.
  void add(uint16_t tag, uint16_t type, std::vector<uint32_t> values);
  void add_one(uint16_t tag, uint16_t type, uint32_t value) { add(tag, type, {value}); }
  // Gives an entry added before new values of the same count; false when there is no such entry.
  [[nodiscard]] bool set(uint16_t tag, std::vector<uint32_t> values);
  // Values of the value area that no entry points to, in their place among the others (SHORT or
  // LONG).
  void add_unlisted(uint16_t type, std::vector<uint32_t> values);

  // Bytes of the directory and its value area.
  uint32_t size() const;
  // The directory and its value area for a directory at file offset at (even).
  std::vector<uint8_t> put(uint32_t at) const;

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
    bool listed = true;  // an entry of the directory; else values of the area only
    uint32_t count() const;
    uint32_t bytes() const;  // of the values
  };
  Entry* find(uint16_t tag);
  uint32_t listed() const;  // entries of the directory

  std::vector<Entry> entries_;  // in the order added
};
