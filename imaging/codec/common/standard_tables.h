// Constant tables of the JPEG standard (ITU-T T.81): the zig-zag order, the example quantisation
// tables of Annex K (natural order) and the typical Huffman tables (16 counts, then symbols).
// State: constant.
#pragma once

#include <cstdint>

// Zig-zag position -> natural index (constant data the vector kernels build their shuffles from).
inline constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
extern const uint8_t kLuminanceQuant[64];       // Table K.1
extern const uint8_t kChrominanceQuant[64];     // Table K.2
extern const uint8_t kDcLuminance[16 + 12];     // Table K.3
extern const uint8_t kDcChrominance[16 + 12];   // Table K.4
extern const uint8_t kAcLuminance[16 + 162];    // Table K.5
extern const uint8_t kAcChrominance[16 + 162];  // Table K.6

// The DCT's row and column factors a[k]: 1/sqrt(2) for k = 0, cos(k pi / 16) otherwise, as the
// quantisation multipliers of both engines fold them in.
inline constexpr double kDctFactor[8] = {0.70710679, 0.98078528, 0.92387953, 0.83146961,
                                         0.70710679, 0.55557023, 0.38268343, 0.19509032};
