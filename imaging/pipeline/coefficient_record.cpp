/*
 * Serves the decoder's row requests from an image record, through static callbacks that get the
 * object back as their context pointer. allocate fixes how a row is cut into record lines; read
 * and write repeat that cut, and answer no_storage while no store is held.
 */
#include "imaging/pipeline/coefficient_record.h"

#include <algorithm>

#include "imaging/store/image_store.h"

namespace {

constexpr uint32_t kLinePixels = 16384;  // 64 KB lines of 32-bit pixels
// The line count is passed to the record as 16 bits.
constexpr uint32_t kMostLines = 0xFFFF;

}  // namespace

CoefficientRecord::CoefficientRecord(MemoryServices& services) : services_(services) {
  store_.context = this;
  store_.allocate = allocate;
  store_.read = read;
  store_.write = write;
  store_.release = release;
}

CoefficientRecord::~CoefficientRecord() {
  release(this);
}

Status CoefficientRecord::allocate(void* context, uint32_t rows, uint32_t row_bytes) {
  auto* self = static_cast<CoefficientRecord*>(context);
  // A repeated allocation first gives back the store it replaces.
  release(self);
  const uint32_t pixels = std::min(kLinePixels, (row_bytes + 3) / 4);
  if (pixels == 0 || rows == 0) return st::no_memory;
  self->row_bytes_ = row_bytes;
  self->line_bytes_ = pixels * 4;
  // Rounded up: a row of 100,000 bytes has 65,536-byte lines and takes 2 of them.
  self->lines_per_row_ = (row_bytes + self->line_bytes_ - 1) / self->line_bytes_;
  const uint64_t lines = uint64_t{rows} * self->lines_per_row_;
  if (lines > kMostLines) return st::no_memory;  // more lines than a record holds
  init_image_record(self->record_, static_cast<uint16_t>(pixels), static_cast<uint16_t>(lines), 32);
  SQZ_TRY(allocate_image_store(self->record_, memory_preference::extended, self->services_));
  // Set before clearing, so that release still frees the store if the clearing fails.
  self->allocated_ = true;
  return clear_image_store(self->record_);
}

Status CoefficientRecord::read(void* context, uint32_t row, uint8_t* bytes) {
  auto* self = static_cast<CoefficientRecord*>(context);
  if (!self->allocated_) return st::no_storage;
  for (uint32_t i = 0, done = 0; i < self->lines_per_row_; ++i, done += self->line_bytes_) {
    // The last line of a row may be partly used: of 100,000 bytes, 65,536 then 34,464.
    const uint32_t n = std::min(self->line_bytes_, self->row_bytes_ - done);
    const auto line = static_cast<int32_t>(row * self->lines_per_row_ + i);
    SQZ_TRY(read_image_line(self->record_, bytes + done, line, n));
  }
  return st::ok;
}

Status CoefficientRecord::write(void* context, uint32_t row, const uint8_t* bytes) {
  auto* self = static_cast<CoefficientRecord*>(context);
  if (!self->allocated_) return st::no_storage;
  for (uint32_t i = 0, done = 0; i < self->lines_per_row_; ++i, done += self->line_bytes_) {
    const uint32_t n = std::min(self->line_bytes_, self->row_bytes_ - done);
    const auto line = static_cast<int32_t>(row * self->lines_per_row_ + i);
    SQZ_TRY(write_image_line(self->record_, bytes + done, line, n));
  }
  return st::ok;
}

void CoefficientRecord::release(void* context) {
  auto* self = static_cast<CoefficientRecord*>(context);
  // Makes a second release harmless, such as the destructor's after the decoder's own.
  if (!self->allocated_) return;
  free_image_store(self->record_);
  self->allocated_ = false;
}
