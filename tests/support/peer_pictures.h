// Pictures as the peers read them, beyond what pillow.h gives: ImageMagick's reading, Pillow's
// reading of any mode as red, green, blue, Pillow's raw decoder on indices at known places, and
// libtiff's tiff2rgba; what libtiff's tiffinfo and giflib's giftext say about a file.
#pragma once

#include <string>
#include <vector>

#include "tests/support/netpbm.h"

// Tests that use these say REQUIRE_PILLOW(), REQUIRE_IMAGEMAGICK(), REQUIRE_LIBTIFF_TOOLS() or
// REQUIRE_GIFLIB_TOOLS() (tests/support/peers.h).

// What ImageMagick reads from a file (its first picture), as red, green, blue top row first;
// width 0 when it reads nothing. A warning does not count as failure when the picture was
// written. scratch names a file the picture passes through.
Picture magick_rgb(const std::string& path, const std::string& scratch);

// What Pillow reads from a file, converted to red, green, blue whatever its mode; width 0 when
// Pillow cannot read it.
Picture pillow_any_rgb(const std::string& path);

// Pillow's raw decoder on palette indices stored uncompressed, for depths that no peer reads as
// a file: facts are the pixel offset, width, height, bits, stride, 1 for bottom-up rows, the
// palette's offset, entries and bytes per entry (blue, green, red first).
Picture pillow_raw_indices(const std::string& path, const std::vector<int>& facts);

// The picture a sample file is known to hold where the peers do not settle it (a cut, damaged
// or questionable file): tests/data/expected/<name part>.ppm, made once from our reading and
// checked then against two peers' readings of the same picture stored whole. Width 0 when the
// sample has none: its peers are the oracle.
Picture expected_picture(const std::string& sample_path);

// Pillow's reading, else (Pillow cannot read it) ImageMagick's; which names the peer used.
Picture peer_rgb(const std::string& path, const std::string& scratch, std::string* which = nullptr);

// What libtiff's tiff2rgba makes of a TIFF file (through scratch, read back by Pillow), as red,
// green, blue top row first, its alpha dropped (colours as libtiff gives them); width 0 when it
// fails.
Picture libtiff_rgb(const std::string& path, const std::string& scratch);

// What tiffinfo prints on standard error about a file (its errors and warnings), with a line
// "exit N" when it does not end with 0; empty for a file libtiff reads without complaint.
std::string tiffinfo_complaints(const std::string& path);
// The same for giftext of giflib, which walks every block of a GIF file.
std::string giftext_complaints(const std::string& path);

// A source picture as Pillow reads it, for the readers' and the compression program's results:
// of a GIF the first frame alone (its own rectangle), of a TIFF the colours stored with associated
// alpha as stored (not divided by alpha); width 0 when Pillow cannot read it.
Picture pillow_source_rgb(const std::string& path);
