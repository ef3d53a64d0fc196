#include "core/encode/jpeg_tables.h"

#include <algorithm>

namespace iw {

QuantTable scale_quant_table(const std::array<uint16_t, 64>& base, uint32_t scale) {
  QuantTable table{};
  for (size_t i = 0; i < 64; ++i) {
    // base <= 65535 and scale <= 5000, so the product fits 64 bits easily.
    const uint64_t v = (uint64_t{base[i]} * scale + 50) / 100;
    table[i] = static_cast<uint8_t>(std::clamp<uint64_t>(v, 1, 255));
  }
  return table;
}

}  // namespace iw
