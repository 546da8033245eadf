#include "carving/markers.h"

#include <array>
#include <string>

#include "carving/number_text.h"

namespace carving {

std::string_view MarkerName(uint8_t code) {
  switch (code) {
    case kSof0:
      return "SOF0";
    case kSoi:
      return "SOI";
    case kEoi:
      return "EOI";
    case kSos:
      return "SOS";
    case kDqt:
      return "DQT";
    case kCom:
      return "COM";
    default:
      break;
  }
  if (code >= 0xE0 && code <= 0xEF) {
    static const std::array<std::string, 16> kAppNames = [] {
      std::array<std::string, 16> names;
      for (size_t i = 0; i < 16; ++i) names[i] = "APP" + std::to_string(i);
      return names;
    }();
    return kAppNames[code - 0xE0];
  }
  static const std::array<std::string, 256> kOther = [] {
    std::array<std::string, 256> names;
    for (size_t i = 0; i < 256; ++i) names[i] = "marker " + HexByte(static_cast<uint8_t>(i));
    return names;
  }();
  return kOther[code];
}

}  // namespace carving
