// What every raster reader does to the record it loads into.
// State: none.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/store/image_record.h"

// True when the record holds storage of its own or reads the source file.
bool holds_store(const ImageRecord& record);

// Sets a record up for a picture of width x height at bits per pixel: a record without storage
// is initialised and takes x and y as its position; one whose storage has another geometry is
// freed and initialised the same way; one whose storage fits keeps it and its position.
void prepare_record(ImageRecord& record, uint16_t width, uint16_t height, uint16_t bits, int16_t x,
                    int16_t y);

// The name part of a path (after the last "/", ":" or blank).
std::string name_part(const std::string& path);
