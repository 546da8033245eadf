#include "carving/hex_text.h"

namespace carving {

int64_t HexTextToInt(std::string_view text) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (!text.empty() && upper(text.back()) == 'H') text.remove_suffix(1);
  uint64_t value = 0;  // unsigned, so that passing the top bit wraps instead of overflowing
  for (char raw : text) {
    const char c = upper(raw);
    value *= 16;
    if (c >= '0' && c <= '9') {
      value += static_cast<uint64_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value += static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return 0;
    }
  }
  return static_cast<int64_t>(value);
}

}  // namespace carving
