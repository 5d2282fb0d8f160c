/*
 * Builds paths below SAMPLES_DIR and filters a folder's listing by the directory names within each
 * path.
 */
#include "tests/support/samples.h"

#include "tests/support/files.h"

std::string sample_path(const std::string& folder, const std::string& name) {
  return std::string(SAMPLES_DIR) + "/" + folder + "/" + name;
}

std::vector<std::string> good_samples(const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/" + folder))
    if (f.find("/bad/") == std::string::npos && f.find("/unsupported/") == std::string::npos)
      files.push_back(f);
  // The filter above has dropped this file along with its folder, so it is put back by name, at
  // the end of the list.
  if (folder == "tiff") files.push_back(sample_path("tiff", "unsupported/rgb-3c-16b.tiff"));
  return files;
}

// These are bare file names, without the folder that sample_path puts in front.
const std::set<std::string> kJpegTiffSamples = {
    "smallliz.tif",
    "ojpeg_chewey_subsamp21_multi_strip.tiff",
    "pillow_old-style-jpeg-compression.tif",
    "quad-jpeg.tif",
    "pillow_hopper_jpg.tif",
    "pillow_pil168.tif",
    "pillow_tiff_strip_ycbcr_jpeg_2x2_sampling.tif",
};
