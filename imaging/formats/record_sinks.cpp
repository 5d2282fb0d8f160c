#include "imaging/formats/record_sinks.h"

#include <cstring>

#include "imaging/formats/file_info.h"
#include "imaging/store/image_store.h"

namespace {

constexpr char kRowsPastTheLastLine[] = "rows past the last line of the picture are dropped";

}  // namespace

RecordSinkBase::~RecordSinkBase() {
  if (created_ && !finished_) free_image_store(record_);
}

Status RecordSinkBase::create(const PictureFacts& facts, uint16_t bits) {
  // Checked before the cast to 16 bits below, which would turn 65,537 lines into 1.
  if (facts.height > 0xFFFF) return st::bad_file;  // more lines than a record holds
  width_ = facts.width;
  pixel_bytes_ = facts.pixel_bytes;
  check_image_record(record_);
  init_image_record(record_, facts.width, static_cast<uint16_t>(facts.height), bits);
  record_.format = format_id::tga;
  SQZ_TRY(allocate_image_store(record_, memory_preference::extended, services_));
  // Set only after the allocation succeeds, so the destructor does not free a store that was not
  // obtained.
  created_ = true;
  next_line_ = static_cast<int32_t>(facts.height) - 1;
  return st::ok;
}

Status RecordSinkBase::store(const uint8_t* line, uint32_t count) {
  // Extra rows count as success, so a caller that delivers too many is not stopped.
  if (next_line_ < 0) {
    if (damage_) damage_->note(kRowsPastTheLastLine);
    return st::ok;
  }
  return write_image_line(record_, line, next_line_--, count);
}

Status RecordSinkBase::finish() {
  finished_ = true;
  return st::ok;
}

Status RecordColourCodeSink::start(const PictureFacts& facts) {
  if (facts.pixel_bytes != 3 && facts.pixel_bytes != 4) return st::failed;
  SQZ_TRY(create(facts, 16));
  record_.flags |= image_flag::colour_codes;
  codes_.assign(2 * size_t{width_} + 4, 0);
  return st::ok;
}

Status RecordColourCodeSink::write_rows(const uint8_t* rows, uint32_t n) {
  const size_t row = size_t{width_} * pixel_bytes_;
  for (uint32_t k = 0; k < n; ++k, rows += row) {
    colour_codes_of_row(rows, width_, pixel_bytes_, codes_.data());
    SQZ_TRY(store(codes_.data(), 2 * width_));
  }
  return st::ok;
}

Status RecordIndexSink::start(const PictureFacts& facts) {
  if (!facts.palette) return st::failed;  // a picture without palette has no indices
  SQZ_TRY(create(facts, 8));
  std::memcpy(record_.palette, facts.palette, sizeof record_.palette);
  record_.palette_count = 256;
  grey_ = facts.grey;
  indices_.assign(size_t{width_} + 4, 0);
  // Grey pictures need no colour search: the first byte of a pixel serves directly as its index.
  if (!grey_) matcher_.build(facts.palette, 256);
  return st::ok;
}

Status RecordIndexSink::write_rows(const uint8_t* rows, uint32_t n) {
  const size_t row = size_t{width_} * pixel_bytes_;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* px = rows + k * row;
    if (grey_) {
      for (uint32_t x = 0; x < width_; ++x) indices_[x] = px[x * pixel_bytes_];
    } else {
      matcher_.map_row(px, width_, static_cast<uint16_t>(8 * pixel_bytes_), indices_.data(), 256,
                       1);
    }
    SQZ_TRY(store(indices_.data(), width_));
  }
  return st::ok;
}
