#include "imaging/codec/encode/tiff_writer.h"

// The JTIF container is not written yet.
Status write_tiff_headers(const CodecParams&, OutputWindow&) {
  return st::bad_file;
}
Status write_tiff_trailer(const CodecParams&, OutputWindow&) {
  return st::bad_file;
}
