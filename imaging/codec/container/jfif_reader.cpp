#include "imaging/codec/container/jfif_reader.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/codec/container/container.h"
#include "imaging/layout/jpeg_start.h"

namespace {

constexpr uint32_t kNoLimit = 0x0FFFFFFF;

namespace marker {
constexpr uint8_t sof0 = 0xC0, sof1 = 0xC1, sof2 = 0xC2, dht = 0xC4, soi = 0xD8, eoi = 0xD9,
                  sos = 0xDA, dqt = 0xDB, dnl = 0xDC, dri = 0xDD, app0 = 0xE0, app15 = 0xEF,
                  com = 0xFE;
}  // namespace marker

class MarkerParser {
 public:
  MarkerParser(InputSource& in, CodecParams& params, TableSlots& slots,
               ComponentTableNumbers& numbers, int& components, JpegFrame& frame)
      : in_(in),
        params_(params),
        slots_(slots),
        numbers_(numbers),
        components_(components),
        frame_(frame) {}

  Status run();
  // From the end of a scan's data to the next scan header, or to EOI (eoi set).
  Status resume(bool& eoi);

 private:
  Status stream_start();
  // Copies the next marker, passing over fill bytes (0xFF) before its code and other bytes
  // before the marker.
  Status next_marker();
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
  void note_application(const uint8_t* data, uint32_t n);
  Status pass_thumbnail(uint8_t width, uint8_t height);
  void assign_tables();

  InputSource& in_;
  CodecParams& params_;
  TableSlots& slots_;
  ComponentTableNumbers& numbers_;
  int& components_;
  JpegFrame& frame_;
  int table_segments_ = 0;
  // The tables this stream has defined: a definition of table 0 fills table 1 as well only while
  // the stream has not defined table 1 itself.
  bool dc_defined_[4] = {}, ac_defined_[4] = {}, quant_defined_[4] = {};
  bool non_standard_ = false;  // the stream does not begin SOI, then APP0 or DQT
  bool jfif_seen_ = false;
  uint8_t marker_[2] = {};
};

Status MarkerParser::read_length(uint32_t& body) {
  uint8_t b[2];
  SQZ_TRY(in_.copy(b, 2));
  uint16_t length = get_be16(b);
  if (length < 2) return st::bad_file;
  body = length - 2u;
  return st::ok;
}

Status MarkerParser::read_frame() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  if (L > 18 || L < 6) return st::bad_file;
  uint8_t b[18];
  SQZ_TRY(in_.copy(b, L));
  frame_.precision = b[0];
  if (b[0] != 8) return st::bad_file;  // 12-bit samples are not decoded
  params_.height = get_be16(b + 1);
  params_.width = get_be16(b + 3);
  int nf = b[5];
  if ((nf != 1 && nf != 3 && nf != 4) || L < 6u + 3u * nf) return st::bad_file;
  for (int k = 0; k < nf; ++k) {
    frame_.ids[k] = b[6 + 3 * k];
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
  const int ns = L < 1 ? 0 : b[0];
  if (ns < 1 || ns > components_ || L < 1u + 2u * ns + 3u) return st::bad_file;
  ScanHeader& scan = frame_.scan;
  scan = ScanHeader{};
  scan.count = ns;
  scan.ss = b[1 + 2 * ns], scan.se = b[2 + 2 * ns];
  scan.ah = b[3 + 2 * ns] >> 4, scan.al = b[3 + 2 * ns] & 15;
  for (int k = 0; k < ns; ++k) {
    uint8_t t = b[1 + 2 * k + 1];
    if ((t >> 4) > 3 || (t & 15) > 3) return st::bad_file;
    // A scan of every component takes them in frame order; one of fewer names them.
    int index = k;
    if (ns != components_) {
      index = -1;
      for (int f = 0; f < components_ && index < 0; ++f)
        if (frame_.ids[f] == b[1 + 2 * k]) index = f;
      for (int j = 0; j < k && index >= 0; ++j)
        if (scan.component[j] == index) index = -1;
      if (index < 0) return st::bad_file;
    }
    scan.component[k] = static_cast<uint8_t>(index);
    numbers_.dc[index] = t >> 4;
    numbers_.ac[index] = t & 15;
  }
  return st::ok;
}

Status MarkerParser::read_huffman() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  int64_t r = L;  // any number of tables, each read in its turn
  while (r > 0) {
    uint8_t h[17];
    if (r < 17) return st::bad_file;
    SQZ_TRY(in_.copy(h, 17));
    r -= 17;
    const int cls = h[0] >> 4, number = h[0] & 15;
    if (cls > 1 || number > 3) return st::bad_file;
    const bool dc = cls == 0;
    uint8_t* slot = dc ? slots_.dc[number] : slots_.ac[number];
    bool* defined = dc ? dc_defined_ : ac_defined_;
    uint8_t* copy_to = nullptr;  // a definition of table 0 defines table 1 as well
    if (number == 0 && !defined[1]) copy_to = dc ? slots_.dc[1] : slots_.ac[1];
    const uint32_t capacity = dc ? kDcSymbols : kAcSymbols;
    uint32_t n = 0;
    for (int i = 1; i <= 16; ++i) n += h[i];
    if (n > capacity) return dc ? st::bad_dc_table : st::bad_ac_table;
    if (n > r) return st::bad_file;
    std::memcpy(slot, h + 1, 16);
    if (copy_to) std::memcpy(copy_to, h + 1, 16);
    if (n) {
      SQZ_TRY(in_.copy(slot + 16, n));
      if (copy_to) std::memcpy(copy_to + 16, slot + 16, n);
    }
    defined[number] = true;
    r -= n;
  }
  ++table_segments_;
  return st::ok;
}

// Tables of 8-bit or of 16-bit values (those above 255 kept whole beside the slot).
Status MarkerParser::read_quant() {
  uint32_t L;
  SQZ_TRY(read_length(L));
  int tables = 0, last = 0;
  for (uint32_t r = L; r > 0;) {
    uint8_t pq;
    SQZ_TRY(in_.copy(&pq, 1));
    const uint32_t bytes = (pq >> 4) == 0 ? 64 : 128;
    if ((pq >> 4) > 1 || (pq & 15) > 3 || r < 1 + bytes) return st::bad_file;
    uint8_t raw[128];
    SQZ_TRY(in_.copy(raw, bytes));
    const int t = pq & 15;
    slots_.wide[t] = false;
    for (int i = 0; i < 64; ++i) {
      const uint16_t value = bytes == 128 ? get_be16(raw + 2 * i) : raw[i];
      slots_.wide_quant[t][i] = value;
      slots_.wide[t] |= value > 255;
      slots_.quant[t][i] = static_cast<uint8_t>(std::min<uint16_t>(value, 255));
    }
    quant_defined_[pq & 15] = true;
    last = pq & 15;
    ++tables;
    r -= 1 + bytes;
  }
  // A segment of one table fills slot 1 as well, while the stream has not defined table 1.
  if (tables == 1 && last != 1 && !quant_defined_[1]) {
    std::memcpy(slots_.quant[1], slots_.quant[last], 64);
    std::memcpy(slots_.wide_quant[1], slots_.wide_quant[last], sizeof slots_.wide_quant[1]);
    slots_.wide[1] = slots_.wide[last];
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
  note_application(data, n);
  if (marker_[1] == marker::app0 && n > 16 && !non_standard_ && !jfif_seen_) {
    if (jfif_body) {
      jfif_seen_ = true;
      if (data[5] != 1 || data[6] > 2) return st::bad_file;  // versions 1.00 to 1.02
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

// The segments that tell the colour space of three components: a JFIF header, and an Adobe
// segment with its transform (byte 11).
void MarkerParser::note_application(const uint8_t* data, uint32_t n) {
  if (marker_[1] == marker::app0 && n >= 14 && std::memcmp(data, "JFIF", 5) == 0)
    frame_.jfif_marker = true;
  if (marker_[1] == marker::app0 + 14 && n >= 12 && std::memcmp(data, "Adobe", 5) == 0) {
    frame_.adobe_marker = true;
    frame_.adobe_transform = data[11];
  }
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
  for (int k = 0; k < 4; ++k) {
    params_.quant_tables[k] = slots_.quant[numbers_.quant[k] & 3];
    params_.dc_tables[k] = slots_.dc[numbers_.dc[k] & 3];
    params_.ac_tables[k] = slots_.ac[numbers_.ac[k] & 3];
  }
}

// Bytes that are no marker ahead of one (an 0xFF 0x00 among them) are passed over and noted, as
// libjpeg passes over them with a warning.
Status MarkerParser::next_marker() {
  uint8_t c;
  for (;;) {
    SQZ_TRY(in_.copy(&c, 1));
    while (c != 0xFF) {
      frame_.extraneous_bytes = true;
      SQZ_TRY(in_.copy(&c, 1));
    }
    do SQZ_TRY(in_.copy(&c, 1));
    while (c == 0xFF);
    if (c != 0) break;
    frame_.extraneous_bytes = true;
  }
  marker_[0] = 0xFF, marker_[1] = c;
  return st::ok;
}

Status MarkerParser::stream_start() {
  uint8_t m[2];
  SQZ_TRY(in_.copy(m, 2));
  if (m[0] == 0xFF && m[1] == marker::soi) {
    SQZ_TRY(next_marker());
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
  if (marker_[0] != 0xFF) return st::bad_file;
  const uint8_t code = marker_[1];
  if (code >= marker::app0 && code <= marker::app15) return read_application();
  switch (code) {
    case marker::sof0:
    case marker::sof1:  // extended sequential: read as baseline when its samples are 8-bit
      return read_frame();
    case marker::sof2:
      frame_.progressive = true;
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
  // Tables 2 and 3 are used only as a stream defines them.
  for (int t = 2; t < 4; ++t) std::memset(slots_.dc[t], 0, 16), std::memset(slots_.ac[t], 0, 16);
  SQZ_TRY(stream_start());
  Status status;
  for (;;) {
    bool sos = false, eoi = false;
    status = read_segment(sos, eoi);
    if (eoi) return st::ok;  // without table assignment
    if (sos || status != st::ok) break;
    status = next_marker();
    if (status != st::ok) break;
  }
  if (table_segments_ >= 2 || status != st::ok) assign_tables();
  return status;
}

Status MarkerParser::resume(bool& eoi) {
  eoi = false;
  // Between scans a definition of table 0 is only that: table 1 is the stream's own already.
  dc_defined_[1] = ac_defined_[1] = quant_defined_[1] = true;
  SQZ_TRY(next_marker());
  Status status;
  for (;;) {
    const uint8_t code = marker_[1];
    bool sos = false;
    if (code >= marker::sof0 && code <= 0xCF && code != marker::dht && code != 0xC8 && code != 0xCC)
      return st::bad_file;                                                    // a second frame
    status = code >= 0xD0 && code <= 0xD7 ? st::ok : read_segment(sos, eoi);  // restarts passed
    if (eoi) return st::ok;
    if (sos || status != st::ok) break;
    status = next_marker();
    if (status != st::ok) break;
  }
  assign_tables();
  return status;
}

}  // namespace

Status parse_next_scan(InputSource& in, CodecParams& params, TableSlots& slots,
                       ComponentTableNumbers& numbers, int components, JpegFrame& frame,
                       bool& eoi) {
  int count = components;
  return MarkerParser(in, params, slots, numbers, count, frame).resume(eoi);
}

Status parse_markers(InputSource& in, CodecParams& params, TableSlots& slots,
                     ComponentTableNumbers& numbers, int& components, JpegFrame& frame) {
  frame = JpegFrame{};
  return MarkerParser(in, params, slots, numbers, components, frame).run();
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
