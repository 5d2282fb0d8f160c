// The decoder's whole-picture coefficients kept in the image store: each row of coefficients as
// lines of an image record of 32-bit pixels (as many lines a row as its bytes take, 64 KB a line
// at most), allocated as any record is (EMS, then XMS, then a temporary file), so that the
// memory a progressive decode needs stays within the store's budget.
//
// In: the decoder's requests through store(). Out: the rows as written. State: the record and
// its layout, from the decoder's allocation to its release (or the object's end).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/codec/decode/coefficient_store.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

class CoefficientRecord {
 public:
  explicit CoefficientRecord(MemoryServices& services);
  ~CoefficientRecord();
  CoefficientRecord(const CoefficientRecord&) = delete;
  CoefficientRecord& operator=(const CoefficientRecord&) = delete;

  const CoefficientStore* store() const { return &store_; }

 private:
  static Status allocate(void* context, uint32_t rows, uint32_t row_bytes);
  static Status read(void* context, uint32_t row, uint8_t* bytes);
  static Status write(void* context, uint32_t row, const uint8_t* bytes);
  static void release(void* context);

  MemoryServices& services_;
  ImageRecord record_;
  bool allocated_ = false;
  uint32_t row_bytes_ = 0, line_bytes_ = 0, lines_per_row_ = 0;
  CoefficientStore store_;
};
