#include "carving/number_text.h"

namespace carving {

std::string WithThousands(int64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  const size_t first = (!digits.empty() && digits[0] == '-') ? 1 : 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string HexByte(uint8_t value) { return {kHexDigits[value >> 4], kHexDigits[value & 15]}; }

}  // namespace carving
