/*
 * Splits the text at its first colon and puts each side that is not empty through one size parser,
 * which refuses what it cannot represent instead of clamping it. An empty side keeps the default
 * of ByteRange, so ":" alone is the whole input.
 */
#include "cli/byte_range.h"

#include <limits>

namespace cli {

namespace {

// "4096", "64K", "1G"; nothing for "", "1.5G", "-1" or a number past int64_t.
std::optional<int64_t> ParseSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  int shift = 0;
  if (digits + 1 == text.size()) {
    switch (text[digits]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        return std::nullopt;
    }
  } else if (digits != text.size()) {
    return std::nullopt;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = text[i] - '0';
    // Tested before the multiplication, because signed overflow would be undefined behaviour.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Shifting the limit down keeps the shift up from overflowing: with G the largest number taken
  // is 8589934591, that is 2^33 - 1.
  if (value > (kMax >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace

std::optional<ByteRange> ParseByteRange(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string start = text.substr(0, colon);
  const std::string end = text.substr(colon + 1);
  ByteRange range;
  if (!start.empty()) {
    const std::optional<int64_t> value = ParseSize(start);
    if (!value) return std::nullopt;
    range.start = *value;
  }
  if (!end.empty()) {
    const std::optional<int64_t> value = ParseSize(end);
    // With START empty range.start is still 0, so ":0" is refused just as "5:5" is.
    if (!value || *value <= range.start) return std::nullopt;
    range.end = *value;
  }
  return range;
}

}  // namespace cli
