// Marker codes of the JPEG standard (ITU-T T.81) that the recipes name.
// A marker is the byte FF followed by its code.
#pragma once

#include <cstdint>
#include <string_view>

namespace carving {

inline constexpr uint8_t kMarkerPrefix = 0xFF;

enum Marker : uint8_t {
  kSof0 = 0xC0,
  kDht = 0xC4,
  kSoi = 0xD8,
  kEoi = 0xD9,
  kSos = 0xDA,
  kDqt = 0xDB,
  kApp0 = 0xE0,
  kApp1 = 0xE1,
  kApp2 = 0xE2,
  kApp12 = 0xEC,
  kApp13 = 0xED,
  kApp14 = 0xEE,
  kCom = 0xFE,
};

// "DQT", "APP13", ...; for any other code "marker XX".
std::string_view MarkerName(uint8_t code);

}  // namespace carving
