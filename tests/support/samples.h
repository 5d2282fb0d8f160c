// The shared sample files (SAMPLES_DIR): their paths, the files a format's folder holds as
// source pictures, and the ones of those that no reader here loads.
#pragma once

#include <set>
#include <string>
#include <vector>

// The path of a sample file: SAMPLES_DIR/folder/name.
std::string sample_path(const std::string& folder, const std::string& name);

// The source pictures of a format's folder: every file but those in bad/ and unsupported/, and
// for "tiff" also the 16-bit RGB TIFF of unsupported/, whose samples load as 8 bits.
std::vector<std::string> good_samples(const std::string& folder);

// The JPEG-compressed TIFF files among the good ones, which the TIFF reader (and sqz4) refuse.
extern const std::set<std::string> kJpegTiffSamples;
