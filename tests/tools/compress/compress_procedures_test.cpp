// The compression procedures read a source only through the file the front end opened: once it
// is open its name may go (or name another file) without changing what is written.
#include "tools/compress/compress_procedures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "imaging/formats/file_info.h"
#include "tests/support/files.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

struct Case {
  const char* sample;  // under the samples folder
  CompressionProcedure* procedure;
  int16_t save_palette;  // 1: /ZP
};

// Converts source to target with the name of source removed once it is open.
Status convert_without_name(const std::string& source, const std::string& target, const Case& c) {
  SourceFile file;
  SQZ_TRY(file.open(source));
  std::filesystem::remove(source);
  DamageNote damage;
  return c.procedure(file, target, OutputFormat::zunt, 0, c.save_palette, services(), damage,
                     std::nullopt);
}

Status convert(const std::string& source, const std::string& target, const Case& c) {
  SourceFile file;
  SQZ_TRY(file.open(source));
  DamageNote damage;
  return c.procedure(file, target, OutputFormat::zunt, 0, c.save_palette, services(), damage,
                     std::nullopt);
}

}  // namespace

TEST(CompressProcedures, ReadTheSourceThroughTheFileOpenedOnce) {
  const Case cases[] = {
      {"tga/200x32_p_bl_raw.tga", compress_tga, 0},
      {"tga/200x32_rgb_bl_raw.tga", compress_tga, 1},
      {"pcx/allegro_mysha.pcx", compress_pcx, 0},
      {"bmp/pal8w124.bmp", compress_bmp, 0},
      {"bmp/V5_A8_R8_G8_B8_Rgb.bmp", compress_bmp, 0},
      {"gif/giflib_fire.gif", compress_gif, 0},
      {"tiff/32bpp-None.tiff", compress_tiff, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    ScratchDir dir;
    const std::string sample = std::string(SAMPLES_DIR) + "/" + c.sample;
    std::filesystem::copy_file(sample, dir.file("a"));
    std::filesystem::copy_file(sample, dir.file("b"));
    ASSERT_EQ(convert(dir.file("a"), dir.file("a.out"), c), st::ok);
    ASSERT_EQ(convert_without_name(dir.file("b"), dir.file("b.out"), c), st::ok);
    EXPECT_EQ(read_file(dir.file("b.out")), read_file(dir.file("a.out")));
  }
}
