// Numbers as the command line's human texts show them.
#pragma once

#include <cstdint>
#include <string>

#include "carving/number_text.h"

namespace cli {

// "1,234,567" and "C4", as the engine writes them too.
using carving::HexByte;
using carving::WithThousands;

// A duration for people: "0.42 s", "12 s", "3 min 07 s", "1 h 02 min".
std::string Duration(double seconds);

// A byte rate: "812 KB/s", "97.3 MB/s", "1.2 GB/s" (decimal units).
std::string Rate(double bytes_per_second);

}  // namespace cli
