// Numbers as the command line's human texts show them.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// 1234567 -> "1,234,567".
std::string WithThousands(int64_t value);

// Two upper-case hex digits: 0xC4 -> "C4".
std::string HexByte(uint8_t value);

// A duration for people: "0.42 s", "12 s", "3 min 07 s", "1 h 02 min".
std::string Duration(double seconds);

// A byte rate: "812 KB/s", "97.3 MB/s", "1.2 GB/s" (decimal units).
std::string Rate(double bytes_per_second);

}  // namespace cli
