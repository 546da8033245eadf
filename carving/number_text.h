// Numbers as the program's texts show them, in one place for the engine's explanations and
// the command line's lines alike.
#pragma once

#include <cstdint>
#include <string>

namespace carving {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// 1234567 -> "1,234,567"; -1234 -> "-1,234".
std::string WithThousands(int64_t value);

// Two upper-case hex digits: 0xC4 -> "C4".
std::string HexByte(uint8_t value);

}  // namespace carving
