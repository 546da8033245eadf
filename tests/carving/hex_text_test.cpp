#include "carving/hex_text.h"

#include <gtest/gtest.h>

namespace carving {
namespace {

TEST(HexTextToInt, ReadsHexTextAsTheSegmentLengthsUseIt) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"00E1", 225},
      {"ffh", 255},
      {"1A2B", 6699},
      {"H", 0},
      {"12G4", 0},
      {"0010", 16},
      {"FFFF", 65535},
      {"10h", 16},
      {"10HH", 0},
      {"a", 10},
      // 17 digits: the top digit passes the 64th bit and is lost.
      {"1FFFFFFFFFFFFFFFF", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HexTextToInt(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace carving
