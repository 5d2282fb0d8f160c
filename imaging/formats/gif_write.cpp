/*
 * Writes an image record as a one-image GIF. The record is first brought to at most 8 bits per
 * pixel, then the screen header, palette, image descriptor, LZW data and trailer go out strictly
 * in that order. Pixel rows pass through one encoder, whose chunks return through a sink that
 * frames them as sub-blocks. The first failing step ends the write with its status.
 */
#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/pixels.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_store.h"

namespace {

// Hands the encoder's chunks to the file as sub-blocks.
class SubBlockWriter final : public LzwChunkSink {
 public:
  explicit SubBlockWriter(platform::File& file) : file_(file) {}
  Status put(const uint8_t* bytes, size_t n) override {
    // One count byte plus at most 255 data bytes: the encoder clamps its chunk size to 255, so n
    // fits both the array and the count.
    uint8_t block[256];
    block[0] = static_cast<uint8_t>(n);
    std::memcpy(block + 1, bytes, n);
    return platform::write_split(file_, block, n + 1);
  }

 private:
  platform::File& file_;
};

// The record's pixels, top row first, as 8-bit codes.
Status write_image_data(platform::File& file, ImageRecord& r) {
  SubBlockWriter blocks(file);
  std::unique_ptr<LzwEncoder> encoder =
      try_make_unique<LzwEncoder>(gif_lzw(8), blocks, kGifWriterBlock);
  std::unique_ptr<uint8_t[]> line = try_make_unique<uint8_t[]>(r.bytes_per_line + 4);
  std::unique_ptr<uint8_t[]> indices = try_make_unique<uint8_t[]>(size_t{r.width} + 4);
  if (!encoder || !line || !indices) return st::no_memory;
  SQZ_TRY(encoder->start());
  const bool top_first = lines_top_down(r);
  for (int32_t k = 0; k < r.height; ++k) {
    const int32_t y = top_first ? k : r.height - 1 - k;
    SQZ_TRY(read_image_line(r, line.get(), y, r.bytes_per_line));
    const uint8_t* pixels = line.get();
    // The encoder takes one pixel per byte, so packed rows are spread out first.
    if (r.bits_per_pixel < 8) {
      unpack_indices(line.get(), r.width, r.bits_per_pixel, indices.get());
      pixels = indices.get();
    }
    SQZ_TRY(encoder->encode(pixels, r.width));
  }
  // Strings run on across rows; only here are the last string, the end code and the partly filled
  // chunk sent.
  return encoder->finish();
}

}  // namespace

void put_gif_screen(const GifScreen& s, uint8_t* b) {
  std::memcpy(b, "GIF87a", 6);
  put_le16(b + 6, s.width);
  put_le16(b + 8, s.height);
  b[10] = s.packed;
  b[11] = s.background;
  b[12] = s.aspect;
}

// Fills 9 bytes; the separator before them is the caller's.
void put_gif_image(const GifImage& image, uint8_t* b) {
  put_le16(b, image.left);
  put_le16(b + 2, image.top);
  put_le16(b + 4, image.width);
  put_le16(b + 6, image.height);
  b[8] = image.packed;
}

Status write_gif(platform::File& file, ImageRecord& record, MemoryServices& services) {
  ImageRecord reduced;
  ImageRecord* r = nullptr;
  SQZ_TRY(eight_bit_record(record, reduced, r, services));
  GifScreen screen;
  screen.width = r->width;
  screen.height = r->height;
  // The low 7 announces 256 palette entries at every depth; 8 bits per pixel gives 0xF7, 1 bit
  // gives 0x87.
  screen.packed = static_cast<uint8_t>(0x80 | ((r->bits_per_pixel - 1) << 4) | 7);
  uint8_t head[kGifScreenSize];
  put_gif_screen(screen, head);
  SQZ_TRY(platform::write_split(file, head, sizeof head));
  SQZ_TRY(platform::write_split(file, r->palette, sizeof r->palette));
  GifImage image;
  image.width = r->width;
  image.height = r->height;
  uint8_t descriptor[1 + kGifImageSize + 1] = {kGifImageSeparator};
  put_gif_image(image, descriptor + 1);
  // Must match the root size passed to gif_lzw in write_image_data.
  descriptor[1 + kGifImageSize] = 8;  // the minimum code size
  SQZ_TRY(platform::write_split(file, descriptor, sizeof descriptor));
  SQZ_TRY(write_image_data(file, *r));
  const uint8_t end[2] = {0, kGifTrailer};  // the empty sub-block and the trailer
  return platform::write_split(file, end, sizeof end);
}

Status write_gif(const std::string& path, ImageRecord& record, MemoryServices& services) {
  return write_target(path,
                      [&](platform::File& file) { return write_gif(file, record, services); });
}
