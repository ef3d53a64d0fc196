#pragma once
// Fixed tables of baseline JPEG: the zigzag scan order and the example
// quantisation tables of ITU-T T.81 Annex K, and their scaling by quality.

#include <array>
#include <cstdint>

namespace iw {

// kJpegNaturalOrder[k] is the row-major index (row * 8 + column) of the k-th
// coefficient in zigzag order.
inline constexpr std::array<uint8_t, 64> kJpegNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// T.81 Table K.1 (luminance) and Table K.2 (chrominance), row-major.
inline constexpr std::array<uint16_t, 64> kAnnexKLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr std::array<uint16_t, 64> kAnnexKChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A quantisation table in row-major order, every entry 1 to 255.
using QuantTable = std::array<uint8_t, 64>;

// Scales `base` by the percentage `scale` (jpeg_quality_scale): each entry is
// clamp((t * scale + 50) div 100, 1, 255), kept row-major.
QuantTable scale_quant_table(const std::array<uint16_t, 64>& base, uint32_t scale);

}  // namespace iw
