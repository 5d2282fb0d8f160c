// What a JFIF stream's headers say of its frame beyond the parameter block: the sample precision,
// the component identifiers and the segments that tell its colour space (a JFIF APP0 header, an
// Adobe APP14 segment and its transform), and the colour space libjpeg takes from them. Plain
// data, filled by the marker parser, one per decode.
#pragma once

#include <cstdint>

// Four components are cyan, magenta, yellow and black, or Y Cb Cr and black (YCCK); an Adobe
// segment's are inverted (255 is no ink), as Adobe writes them.
enum class FrameColour { grey, ycbcr, rgb, cmyk, inverted_cmyk, ycck };

// A scan header: its components (frame positions, in scan order), the spectral selection and the
// successive approximation.
struct ScanHeader {
  int count = 0;
  uint8_t component[4] = {};
  uint8_t ss = 0, se = 63, ah = 0, al = 0;
};

struct JpegFrame {
  bool progressive = false;  // SOF2
  ScanHeader scan;           // the last scan header read
  uint8_t precision = 8;
  uint8_t ids[4] = {};
  bool jfif_marker = false;  // an APP0 segment that begins "JFIF" and a zero byte
  bool adobe_marker = false;
  uint8_t adobe_transform = 0;
  bool extraneous_bytes = false;  // bytes that are no marker between segments, passed over
};

// The colour space of the frame's components: one component is grey; of three, a JFIF header
// means YCbCr, else an Adobe transform of 0 means RGB and any other YCbCr, else the identifiers
// 'R', 'G', 'B' mean RGB and any others YCbCr. Of four, an Adobe transform of 2 means YCCK and any
// other inverted CMYK; without an Adobe segment they are CMYK.
inline FrameColour frame_colour(const JpegFrame& f, int components) {
  if (components == 1) return FrameColour::grey;
  if (components == 4) {
    if (!f.adobe_marker) return FrameColour::cmyk;
    return f.adobe_transform == 2 ? FrameColour::ycck : FrameColour::inverted_cmyk;
  }
  if (f.jfif_marker) return FrameColour::ycbcr;
  if (f.adobe_marker) return f.adobe_transform == 0 ? FrameColour::rgb : FrameColour::ycbcr;
  const bool rgb_ids = f.ids[0] == 'R' && f.ids[1] == 'G' && f.ids[2] == 'B';
  return rgb_ids ? FrameColour::rgb : FrameColour::ycbcr;
}
