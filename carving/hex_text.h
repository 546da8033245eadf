// Text-to-number conversion of hexadecimal text, as the segment lengths use it.
#pragma once

#include <cstdint>
#include <string_view>

namespace carving {

// Upper-cases the text, drops one trailing 'H', then reads the hex digits from the left,
// multiplying by 16 in 64 bits (wrapping). Any other character makes the result 0.
// "00E1" -> 225, "ffh" -> 255, "H" -> 0, "12G4" -> 0.
int64_t HexTextToInt(std::string_view text);

}  // namespace carving
