// Where a JFIF frame's whole-picture coefficients are kept while its scans are decoded (a
// progressive frame, or a sequential one in several scans): rows of bytes of one size, each the
// quantised coefficients of one MCU row, read and written whole by number. The decompression
// driver hands the decoder one that keeps them in the image store (spilling like any record);
// without one the decoder keeps them in memory of its own, up to a bound.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"

struct CoefficientStore {
  void* context = nullptr;
  // Room for rows of row_bytes each, all zero.
  Status (*allocate)(void* context, uint32_t rows, uint32_t row_bytes) = nullptr;
  Status (*read)(void* context, uint32_t row, uint8_t* bytes) = nullptr;
  Status (*write)(void* context, uint32_t row, const uint8_t* bytes) = nullptr;
  void (*release)(void* context) = nullptr;
};
