// The GIF reader on arbitrary files; a picture it loads is written, read back and compared.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "imaging/formats/gif.h"
#include "imaging/store/image_store.h"

namespace {

// Loads lines only for pictures of at most this many pixels, so that an input's runs stay short;
// larger ones are read up to their first image's data.
constexpr uint64_t kLoadLimit = 1u << 20;

uint64_t declared_pixels(const std::string& path) {
  platform::File file = platform::File::open_read(path);
  ByteReader in;
  static_cast<void>(in.start(file, 4096, 4096, false));  // unbuffered reads work as well
  uint8_t head[kGifScreenSize];
  GifScreen screen;
  if (in.read(head, sizeof head) != sizeof head || !parse_gif_screen(head, screen)) return 0;
  std::vector<uint8_t> table(3 * 256);
  if (screen.has_table()) in.read(table.data(), 3 * screen.table_entries());
  GifImage image;
  if (find_gif_image(in, image) != st::ok) return 0;
  return uint64_t{image.width} * image.height;
}

// Where the written pictures go: a directory in memory, removed at the end.
class OutputDirectory {
 public:
  OutputDirectory() {
    char name[] = "/dev/shm/gif_fuzz_XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~OutputDirectory() {
    ::unlink(file().c_str());
    ::rmdir(path_.c_str());
  }
  std::string file() const { return path_ + "/out.gif"; }

 private:
  std::string path_ = "/tmp";
};

std::vector<uint8_t> lines(ImageRecord& r) {
  std::vector<uint8_t> all, line(r.bytes_per_line + 1);
  for (int32_t y = 0; y < r.height; ++y) {
    if (read_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) std::abort();
    all.insert(all.end(), line.begin(), line.begin() + r.width);
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryServices services = MemoryServices::from_environment();
  static const OutputDirectory out_dir;
  const FuzzFile input(data, size);
  const std::string path = input.path();
  const int mode = declared_pixels(path) <= kLoadLimit ? kGifLoadLines : 0;
  ImageRecord r;
  DamageNote damage;
  if (read_gif(path, r, mode, memory_preference::any, 0, 0, services, &damage) != st::ok ||
      mode == 0)
    return 0;
  const std::string out = out_dir.file();
  if (write_gif(out, r, services) != st::ok) std::abort();
  ImageRecord back;
  if (read_gif(out, back, kGifLoadLines, memory_preference::any, 0, 0, services, &damage) !=
          st::ok ||
      back.width != r.width || back.height != r.height ||
      std::memcmp(back.palette, r.palette, sizeof r.palette) != 0 || lines(back) != lines(r))
    std::abort();
  return 0;
}
