#include "imaging/codec/container/jfif_reader.h"

#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/codec/container/container.h"
#include "imaging/layout/jpeg_start.h"

namespace {

constexpr uint32_t kNoLimit = 0x0FFFFFFF;

namespace marker {
constexpr uint8_t sof0 = 0xC0, dht = 0xC4, soi = 0xD8, eoi = 0xD9, sos = 0xDA, dqt = 0xDB,
                  dnl = 0xDC, dri = 0xDD, app0 = 0xE0, app15 = 0xEF, com = 0xFE;
}  // namespace marker

class MarkerParser {
 public:
  MarkerParser(InputSource& in, CodecParams& params, TableSlots& slots,
               ComponentTableNumbers& numbers, int& components)
      : in_(in), params_(params), slots_(slots), numbers_(numbers), components_(components) {}

  Status run();

 private:
  Status stream_start();
  // Reads the segment at the current marker; sos is set for the scan header.
  Status read_segment(bool& sos, bool& eoi);
  Status read_length(uint32_t& body);
  Status read_frame();
  Status read_scan();
  Status read_huffman();
  Status read_quant();
  Status read_two_byte_body(uint16_t& value);
  Status skip_body(uint32_t length);
  Status read_application();
  Status pass_thumbnail(uint8_t width, uint8_t height);
  void assign_tables();

  InputSource& in_;
  CodecParams& params_;
  TableSlots& slots_;
  ComponentTableNumbers& numbers_;
  int& components_;
  int table_segments_ = 0;
  bool non_standard_ = false;  // the stream does not begin SOI, then APP0 or DQT
  bool jfif_seen_ = false;
  uint8_t marker_[2] = {};
};

Status MarkerParser::read_length(uint32_t& body) {
  uint8_t b[2];
  if (in_.copy(b, 2) != st::ok) return st::bad_file;
  uint16_t length = get_be16(b);
  if (length < 2) return st::bad_file;
  body = length - 2u;
  return st::ok;
}

Status MarkerParser::read_frame() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  if (L > 17 || L < 6) return st::bad_file;
  uint8_t b[17];
  if (in_.copy(b, L) != st::ok) return st::bad_file;
  params_.height = get_be16(b + 1);
  params_.width = get_be16(b + 3);
  int nf = b[5];
  if ((nf != 1 && nf != 3) || L < 6u + 3u * nf) return st::bad_file;
  for (int k = 0; k < nf; ++k) {
    params_.h_sampling[k] = b[6 + 3 * k + 1] >> 4;
    params_.v_sampling[k] = b[6 + 3 * k + 1] & 15;
    if (b[6 + 3 * k + 2] > 3) return st::bad_file;  // a table number without a slot
    numbers_.quant[k] = b[6 + 3 * k + 2];
  }
  components_ = nf;
  return st::ok;
}

Status MarkerParser::read_scan() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  if (L >= 13) return st::bad_file;
  uint8_t b[13];
  if (in_.copy(b, L) != st::ok) return st::short_segment;
  if (L < 1 || b[0] != components_ || L < 1u + 2u * b[0] + 3u) return st::bad_file;
  for (int k = 0; k < b[0]; ++k) {
    uint8_t t = b[1 + 2 * k + 1];
    if ((t >> 4) > 3 || (t & 15) > 3) return st::bad_file;
    numbers_.dc[k] = t >> 4;
    numbers_.ac[k] = t & 15;
  }
  return st::ok;
}

Status MarkerParser::read_huffman() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  if (L > 416) return st::bad_file;
  int64_t r = L;
  while (r > 0) {
    uint8_t h[17];
    if (r < 17 || in_.copy(h, 17) != st::ok) return st::bad_file;
    r -= 17;
    uint8_t* slot;
    uint8_t* copy_to = nullptr;  // a definition of table 0 defines table 1 as well
    size_t capacity;
    switch (h[0]) {
      case 0x00:
        slot = slots_.dc[0], copy_to = slots_.dc[1], capacity = kDcSymbols;
        break;
      case 0x01:
        slot = slots_.dc[1], capacity = kDcSymbols;
        break;
      case 0x10:
        slot = slots_.ac[0], copy_to = slots_.ac[1], capacity = kAcSymbols;
        break;
      case 0x11:
        slot = slots_.ac[1], capacity = kAcSymbols;
        break;
      default:
        return st::bad_file;
    }
    uint32_t n = 0;
    for (int i = 1; i <= 16; ++i) n += h[i];
    if (n > capacity || n > r) return st::bad_file;  // more symbols than the slot holds
    std::memcpy(slot, h + 1, 16);
    if (copy_to) std::memcpy(copy_to, h + 1, 16);
    if (n) {
      if (in_.copy(slot + 16, n) != st::ok) return st::bad_file;
      if (copy_to) std::memcpy(copy_to + 16, slot + 16, n);
    }
    r -= n;
  }
  ++table_segments_;
  return st::ok;
}

Status MarkerParser::read_quant() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  if (L > 260 || L % 65) return st::bad_file;
  for (uint32_t t = 0; t < L / 65; ++t) {
    uint8_t pq;
    if (in_.copy(&pq, 1) != st::ok) return st::bad_file;
    if ((pq >> 4) != 0 || (pq & 15) > 3) return st::bad_file;
    if (in_.copy(slots_.quant[pq & 15], 64) != st::ok) return st::bad_file;
    // A segment of one table fills slot 1 as well.
    if (L == 65) std::memcpy(slots_.quant[1], slots_.quant[pq & 15], 64);
  }
  ++table_segments_;
  return st::ok;
}

Status MarkerParser::read_two_byte_body(uint16_t& value) {
  uint32_t L;
  SQZ_TRY(read_length(L));
  if (L != 2) return st::bad_file;
  uint8_t b[2];
  if (in_.copy(b, 2) != st::ok) return st::short_segment;
  value = get_be16(b);
  return st::ok;
}

Status MarkerParser::skip_body(uint32_t L) {
  while (L > 0) {
    const uint8_t* data;
    uint32_t n;
    bool end;
    SQZ_TRY(in_.limited_run(L, data, n, end));
    if (n == 0) return st::input_ended;
    L -= n;
  }
  in_.set_limit(kNoLimit);
  return st::ok;
}

Status MarkerParser::read_application() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  const uint8_t* data;
  uint32_t n;
  bool end;
  SQZ_TRY(in_.limited_run(L, data, n, end));
  const bool jfif_body = n >= 5 && std::memcmp(data, "JFIF", 5) == 0;
  if (marker_[1] == marker::app0 && n > 16 && !non_standard_ && !jfif_seen_) {
    if (jfif_body) {
      jfif_seen_ = true;
      if (data[5] != 1 || data[6] > 1) return st::bad_file;  // versions 1.00 and 1.01
      params_.resolution_unit = data[7];
      params_.x_resolution = get_be16(data + 8);
      params_.y_resolution = get_be16(data + 10);
    }
    in_.set_limit(kNoLimit);
    return L > n ? in_.skip(L - n) : st::ok;
  }
  uint8_t thumb_w = n >= 14 ? data[12] : 0, thumb_h = n >= 14 ? data[13] : 0;
  SQZ_TRY(skip_body(L - n));
  in_.set_limit(kNoLimit);
  if (marker_[1] == marker::app0 && jfif_body && thumb_w && thumb_h)
    return pass_thumbnail(thumb_w, thumb_h);
  return st::ok;
}

// A thumbnail stored behind a JFIF APP0 segment of 16 bytes: 3 bytes per pixel, or 1 when a
// marker follows it at once.
Status MarkerParser::pass_thumbnail(uint8_t width, uint8_t height) {
  const uint32_t wh = uint32_t{width} * height;
  SQZ_TRY(in_.skip(wh));
  uint8_t b;
  const int64_t here = in_.position();
  if (in_.copy(&b, 1) != st::ok) return st::input_ended;
  if (b != 0xFF) return in_.skip(2 * wh - 1);
  return in_.position_at(here);
}

void MarkerParser::assign_tables() {
  const uint8_t* dc_positions[4] = {slots_.dc[0], slots_.dc[1], nullptr, nullptr};
  const uint8_t* ac_positions[4] = {slots_.ac[0], slots_.ac[1], nullptr, nullptr};
  for (int k = 0; k < 4; ++k) {
    params_.quant_tables[k] = slots_.quant[numbers_.quant[k] & 3];
    params_.dc_tables[k] = dc_positions[numbers_.dc[k] & 3];
    params_.ac_tables[k] = ac_positions[numbers_.ac[k] & 3];
  }
}

Status MarkerParser::stream_start() {
  uint8_t m[2];
  if (in_.copy(m, 2) != st::ok) return st::bad_file;
  if (m[0] == 0xFF && m[1] == marker::soi) {
    if (in_.copy(marker_, 2) != st::ok) return st::bad_file;
    if (marker_[1] != marker::app0 && marker_[1] != marker::dqt) non_standard_ = true;
  } else if (m[1] == marker::com) {  // a stream that begins with a comment segment
    non_standard_ = true;
    marker_[0] = m[0], marker_[1] = m[1];
  } else {
    return st::bad_file;
  }
  return st::ok;
}

Status MarkerParser::read_segment(bool& sos, bool& eoi) {
  if (marker_[0] != 0xFF) return st::bad_file;  // fill bytes are refused too
  const uint8_t code = marker_[1];
  if (code >= marker::app0 && code <= marker::app15) return read_application();
  switch (code) {
    case marker::sof0:
      return read_frame();
    case marker::dht:
      return read_huffman();
    case marker::soi:
      return st::ok;
    case marker::eoi:
      eoi = true;
      return st::ok;
    case marker::sos:
      sos = true;
      return read_scan();
    case marker::dqt:
      return read_quant();
    case marker::dnl:
      return read_two_byte_body(params_.height);
    case marker::dri:
      return read_two_byte_body(params_.restart_interval);
    case marker::com: {
      uint32_t L;
      SQZ_TRY(read_length(L));
      return skip_body(L);
    }
    default:
      return st::bad_file;
  }
}

Status MarkerParser::run() {
  SQZ_TRY(stream_start());
  Status status;
  for (;;) {
    bool sos = false, eoi = false;
    status = read_segment(sos, eoi);
    if (eoi) return st::ok;  // without table assignment
    if (sos || status != st::ok) break;
    if (in_.copy(marker_, 2) != st::ok) {
      status = st::bad_file;
      break;
    }
  }
  if (table_segments_ >= 2 || status != st::ok) assign_tables();
  return status;
}

}  // namespace

Status parse_markers(InputSource& in, CodecParams& params, TableSlots& slots,
                     ComponentTableNumbers& numbers, int& components) {
  return MarkerParser(in, params, slots, numbers, components).run();
}

namespace {

// The compression program's stamp: its text starts with the magic; a file without the magic is
// a foreign one, whose rows run top row first.
constexpr size_t kJfifHeadRead = 1000;
constexpr size_t kStampMagicSize = 4;

}  // namespace

// The stream starts at the first FF D8 FF of the first 1,000 bytes, or where the read left the
// file when there is none. An APP0 segment with a thumbnail size makes the first read stop at
// the segment's end.
Status read_jfif_start(platform::File& file, FileReader& reader, CodecParams& p, ZuntTables& tables,
                       ContainerFacts& facts) {
  static_cast<void>(tables);
  uint8_t head[kJfifHeadRead] = {};
  const size_t n = file.read(head, sizeof head);
  facts.top_down = head[kStampRowOrderOffset] == kStampTopDownDigit ||
                   std::memcmp(head + kStampTextOffset, kStampBottomUp, kStampMagicSize) != 0;
  int64_t start = static_cast<int64_t>(n);
  if (const int soi = find_jpeg_start(head, n); soi >= 0) {
    const size_t i = static_cast<size_t>(soi);
    start = soi;
    if (i + 19 < n && head[i + 3] == 0xE0 && head[i + 18] && head[i + 19])
      reader.header_only = get_be16(head + i + 4) + 4u;
  }
  reader.stream_start = start;
  p.container = kContainerJfif;
  return st::ok;
}
