// The colour output of JFIF frames outside the kernels' sampling patterns, and of frames whose
// three components are red, green and blue: any factors from 1 to 4 per component (each a whole
// fraction of the largest), each component's samples replicated over the pixels they cover (as
// libjpeg does without fancy upsampling), then Y Cb Cr converted to red, green and blue, or the
// components taken as they are; four components (CMYK, YCCK through Y Cb Cr first) as Pillow and
// ImageMagick convert them: red = cyan x black / 255 and so on, of the values as an inverted
// (Adobe) file stores them; YCCK's Y Cb Cr become red, green and blue, whose complements are the
// stored cyan, magenta and yellow.
//
// In: the sample blocks of a run of MCUs as the inverse transform leaves them (each MCU the
// blocks of component 0, h x v of them row by row, then those of the next components; each
// block's sample (r, c) at 8 c + r). Out: the pixels in the rows given, in the output layout of
// the kernels. State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/geometry.h"
#include "imaging/codec/decode/idct.h"

// The conversion of a frame of components components with the block's factors: the pixel layout
// of the block's pixel model and bits, the MCU size, each component's blocks. bad_sampling for a
// factor outside 1 to 4, a factor that does not divide the largest, or more than 10 blocks.
Status setup_general_conversion(const CodecParams& c, int components, Conversion& out);

// Fills the general layout of c (its components, factors and colour space) from the frame.
void set_general_output(const CodecParams& p, int components, FrameColour colour, ColourOutput& c);

// The kernels' convert for the general layout: mcus MCUs side by side, columns x row_count pixels.
void convert_general(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
                     int columns, int row_count);
