/*
 * Hands the decoder its compressed bytes from one held delivery at a time, fetching the next
 * through the read callback when that runs out, and supplies such a callback for files. Runs,
 * copies and moves share one window: base_ is the stream position of the held delivery, and the
 * cursor and remaining_ mark its unread part. Before a continuing fetch base_ moves on by the old
 * count_, because fetch overwrites it.
 */
#include "imaging/codec/decode/input_source.h"

#include <algorithm>
#include <cstring>

void InputSource::reset(SourceCallback callback, void* context, int64_t length) {
  *this = InputSource{};
  callback_ = callback;
  context_ = context;
  length_ = length;
}

Status InputSource::fetch(int64_t position) {
  // Summed in 64 bits so that a large limit cannot wrap. A limit of 100 with a look-ahead of 2
  // asks for 102 bytes; the look-ahead then returns to 65535 until it is set again.
  uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{limit_} + look_ahead_, 65535));
  look_ahead_ = 65535;
  const uint8_t* data = nullptr;
  bool end = false;
  SQZ_TRY(callback_(context_, position, ask, data, end));
  buffer_ = data;
  // The callback may have lowered ask to what it delivered. A count of 0 marks the end here,
  // whatever the end flag says.
  count_ = data ? ask : 0;
  cursor_ = buffer_;
  remaining_ = count_;
  ended_ = count_ == 0;
  return st::ok;
}

Status InputSource::next_run(const uint8_t*& data, uint32_t& count, bool& end) {
  end = false;
  if (remaining_ == 0) {
    base_ += count_;
    SQZ_TRY(fetch(-1));
    if (count_ == 0) {
      data = nullptr;
      count = 0;
      end = true;
      return st::ok;
    }
  }
  // A limit already used up gives an empty run with end set, until a new limit is set.
  count = std::min(remaining_, limit_);
  data = cursor_;
  cursor_ += count;
  remaining_ -= count;
  limit_ -= count;
  if (limit_ == 0) end = true;
  return st::ok;
}

Status InputSource::limited_run(uint32_t limit, const uint8_t*& data, uint32_t& count, bool& end) {
  uint32_t held = look_ahead_;
  limit_ = limit;
  look_ahead_ = held;
  return next_run(data, count, end);
}

Status InputSource::position_at(int64_t a) {
  look_ahead_ = 65535;
  if (base_ <= a && a < base_ + count_) {
    cursor_ = buffer_ + (a - base_);
    remaining_ = static_cast<uint32_t>(count_ - (a - base_));
    return st::ok;
  }
  // A short step ahead reads on and drops the gap instead of moving the callback. With 1000 bytes
  // held from position 0, position 1100 makes base_ 1000 and puts the cursor 100 bytes into the
  // next delivery.
  if (base_ + count_ <= a && a < base_ + count_ + 512) {
    int64_t gap = a - (base_ + count_);
    base_ += count_;
    SQZ_TRY(fetch(-1));
    if (count_ < gap || count_ == 0) return st::input_ended;
    cursor_ = buffer_ + gap;
    remaining_ = static_cast<uint32_t>(count_ - gap);
    return st::ok;
  }
  base_ = a;
  SQZ_TRY(fetch(a));
  if (count_ == 0) return st::input_ended;
  return st::ok;
}

Status InputSource::copy(uint8_t* out, uint32_t count, int64_t position) {
  if (position != -1) SQZ_TRY(position_at(position));
  while (count > 0) {
    if (remaining_ == 0) {
      base_ += count_;
      SQZ_TRY(fetch(-1));
      if (count_ == 0) return st::input_ended;
    }
    uint32_t n = std::min(count, remaining_);
    std::memcpy(out, cursor_, n);
    out += n;
    cursor_ += n;
    remaining_ -= n;
    count -= n;
  }
  return st::ok;
}

Status InputSource::skip(uint32_t count) {
  return position_at(position() + count);
}

Status file_reader_callback(void* context, int64_t position, uint32_t& count, const uint8_t*& data,
                            bool& end_of_data) {
  auto* r = static_cast<FileReader*>(context);
  end_of_data = false;
  if (position != -1) {
    int64_t at = r->stream_start + position;
    if (r->file->seek(at) != at) return st::short_read;
  }
  uint32_t n = std::min(count, r->buffer_size);
  // The first read takes the header size in place of the caller's count, still bounded by the
  // buffer.
  if (!r->first_read_done && r->header_only != 0) n = std::min(r->header_only, r->buffer_size);
  r->first_read_done = true;
  size_t got = r->file->read(r->buffer.get(), n);
  // The end-of-image marker is dropped from the delivery that reaches the end of the file only,
  // and never from ZUNT data, which has no markers.
  if (!r->unscramble && got >= 2 && r->buffer[got - 2] == 0xFF && r->buffer[got - 1] == 0xD9 &&
      r->file->tell() == r->file->length())
    got -= 2;
  if (r->unscramble)
    for (size_t i = 0; i < got; ++i) r->buffer[i] = zunt_unscramble(r->buffer[i], r->scramble_key);
  data = r->buffer.get();
  count = static_cast<uint32_t>(got);
  return st::ok;
}

int64_t stream_length(const FileReader& reader) {
  return reader.file ? std::max<int64_t>(reader.file->length() - reader.stream_start, 0) : -1;
}

bool read_stream_start(const FileReader& reader, std::vector<uint8_t>& stored, bool& whole) {
  platform::File& file = *reader.file;
  const int64_t here = file.tell(), length = stream_length(reader);
  const size_t n = static_cast<size_t>(std::min<int64_t>(length, 65535));
  stored.resize(n);
  const bool read =
      file.seek(reader.stream_start) == reader.stream_start && file.read(stored.data(), n) == n;
  whole = static_cast<int64_t>(n) == length;
  // The seek back comes before the test of read, so it is done after a failed read too.
  return file.seek(here) == here && read;
}
