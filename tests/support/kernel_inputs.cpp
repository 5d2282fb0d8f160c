/*
 * Gathers test data for comparing kernels: real pictures from TGA files and from JPEG files run
 * through djpeg, and synthetic 64-value blocks. Pictures are brought to blue, green, red bytes
 * first, and repack then derives the other pixel layouts from that form. Files that are absent or
 * unsuitable are skipped, so callers may get fewer pictures than are named here.
 */
#include "tests/support/kernel_inputs.h"

#include "tests/support/files.h"
#include "tests/support/netpbm.h"
#include "tests/support/peers.h"

std::vector<SimdLevel> vector_levels() {
  std::vector<SimdLevel> levels;
  // The comparison relies on the enumerators rising with capability.
  for (SimdLevel level : kSimdLevels)
    if (level != SimdLevel::scalar && level <= cpu_simd_level()) levels.push_back(level);
  return levels;
}

namespace {

// An uncompressed true-colour TGA (type 2, 16, 24 or 32 bits) as blue, green, red.
bool read_raw_tga(const std::string& path, BgrPicture& out) {
  if (!file_exists(path)) return false;
  const std::vector<uint8_t> f = read_file(path);
  if (f.size() < 18 || f[2] != 2 || f[1] != 0) return false;
  const int width = f[12] | (f[13] << 8), height = f[14] | (f[15] << 8), depth = f[16];
  const int bytes = depth / 8;
  // Byte 0 is the length of an id field between header and pixels: a length of 26 puts the first
  // pixel at 44.
  const size_t start = 18 + size_t{f[0]};
  // The size test covers the reads in the loop below, so a truncated file is refused before out is
  // touched. Bytes after the pixels are accepted.
  if ((depth != 16 && depth != 24 && depth != 32) || width == 0 || height == 0 ||
      f.size() < start + size_t(width) * height * bytes)
    return false;
  out.name = path.substr(path.find_last_of('/') + 1);
  out.width = width, out.height = height;
  out.bgr.clear();
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    const uint8_t* p = &f[start + i * bytes];
    if (bytes == 2) {
      const unsigned w = p[0] | (p[1] << 8);
      // Five bits are moved to the top of a byte and the low three stay zero, so 31 becomes 248
      // and not 255.
      out.bgr.insert(out.bgr.end(), {uint8_t((w & 31) << 3), uint8_t(((w >> 5) & 31) << 3),
                                     uint8_t(((w >> 10) & 31) << 3)});
    } else {
      out.bgr.insert(out.bgr.end(), {p[0], p[1], p[2]});
    }
  }
  return true;
}

}  // namespace

std::vector<BgrPicture> repository_pictures() {
  std::vector<BgrPicture> pictures;
  BgrPicture p;
  if (read_raw_tga(std::string(REPO_SAMPLES_DIR) + "/rose.tga", p)) pictures.push_back(p);
  return pictures;
}

std::vector<BgrPicture> sample_pictures() {
  std::vector<BgrPicture> pictures;
  BgrPicture p;
  const std::string samples = SAMPLES_DIR;
  for (const char* name : {"utc16.tga", "utc24.tga", "utc32.tga", "round_grill.tga",
                           "kimg_rgb16.tga", "tga_id_field.tga"})
    if (read_raw_tga(samples + "/tga/" + name, p)) pictures.push_back(p);
  // Without the tools the TGA pictures gathered so far are still returned.
  if (!have_libjpeg_tools()) return pictures;
  ScratchDir scratch;
  for (const char* name : {"testorig.jpg", "pillow_hopper.jpg", "tahoe-gps.jpg"}) {
    const std::string path = samples + "/jpeg/" + name;
    if (!file_exists(path)) continue;
    Djpeg d = djpeg_decode(path, scratch.file("picture.ppm"));
    if (!d.ok) continue;
    p.name = name;
    p.width = d.picture.width, p.height = d.picture.height;
    p.bgr.resize(d.picture.pixels.size());
    // djpeg gives red first, so the outer two bytes of each pixel change places.
    for (size_t i = 0; i + 2 < d.picture.pixels.size(); i += 3) {
      p.bgr[i] = d.picture.pixels[i + 2];
      p.bgr[i + 1] = d.picture.pixels[i + 1];
      p.bgr[i + 2] = d.picture.pixels[i];
    }
    pictures.push_back(p);
  }
  return pictures;
}

// The generator is seeded on each call, so the same picture, layout and seed give the same bytes.
std::vector<uint8_t> repack(const BgrPicture& picture, int bytes_per_pixel, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(picture.bgr.size() / 3 * bytes_per_pixel);
  for (size_t i = 0; i + 2 < picture.bgr.size(); i += 3) {
    const uint8_t b = picture.bgr[i], g = picture.bgr[i + 1], r = picture.bgr[i + 2];
    switch (bytes_per_pixel) {
      case 1:
        out.push_back(g);
        break;
      case 2: {
        // Keeps the top five bits of each colour. Blue 255, green 0, red 8 gives 31 + 1024 =
        // 0x041F, stored as 0x1F, 0x04 when the random bit 15 is 0.
        const unsigned w = (b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10) | ((rng() & 1) << 15);
        out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8)});
        break;
      }
      case 3:
        out.insert(out.end(), {b, g, r});
        break;
      default:
        out.insert(out.end(), {b, g, r, uint8_t(rng())});
        break;
    }
  }
  return out;
}

std::vector<int16_t> extreme_blocks() {
  std::vector<int16_t> blocks;
  // Appends one block row by row; sample receives the row and the column, each 0 to 7.
  auto add = [&](auto sample) {
    for (int k = 0; k < 64; ++k) blocks.push_back(static_cast<int16_t>(sample(k / 8, k % 8)));
  };
  for (int v : {32767, -32768, 0, 1, -1}) add([&](int, int) { return v; });
  // Six pairs with four patterns each make 24 blocks: a checkerboard, alternating rows,
  // alternating columns and opposite quadrants. Where hi equals lo the block is flat.
  for (int hi : {32767, -32768})
    for (int lo : {32767, -32768, 0}) {
      add([&](int r, int c) { return (r + c) % 2 ? hi : lo; });
      add([&](int r, int) { return r % 2 ? hi : lo; });
      add([&](int, int c) { return c % 2 ? hi : lo; });
      add([&](int r, int c) { return (r < 4) != (c < 4) ? hi : lo; });
    }
  // One block for each position and sign, 128 in all, with zeros everywhere else.
  for (int k = 0; k < 64; ++k)
    for (int v : {32767, -32768}) add([&](int r, int c) { return 8 * r + c == k ? v : 0; });
  return blocks;
}

std::vector<int16_t> random_blocks(int count, int limit, std::mt19937& rng) {
  // The upper bound is capped because 32768 does not fit in int16_t; a limit of 32768 draws from
  // -32768 to 32767.
  std::uniform_int_distribution<int> sample(-limit, limit < 32768 ? limit : 32767);
  std::vector<int16_t> blocks(size_t(count) * 64);
  for (int16_t& v : blocks) v = static_cast<int16_t>(sample(rng));
  return blocks;
}

std::vector<BgrPicture> real_pictures(bool& complete) {
  std::vector<BgrPicture> pictures = repository_pictures();
  // Set before any sample is read, so it tells whether the folder and the tools are there, not
  // whether each picture could be loaded.
  complete = have_samples() && have_libjpeg_tools();
  if (complete) {
    const std::vector<BgrPicture> more = sample_pictures();
    pictures.insert(pictures.end(), more.begin(), more.end());
  }
  return pictures;
}
