#include "testing/recipe_layouts.h"

#include <array>

#include "carving/markers.h"

namespace carving::testing {

namespace {

// A DQT after SOF0 is legal: tables need only be there by the scan that uses them.
constexpr uint8_t kLayout1[] = {kApp0, kApp1, kApp13, kApp1, kApp2, kApp14, kDqt, kSof0};
constexpr uint8_t kLayout2[] = {kApp0, kApp1, kApp13, kApp1, kApp14, kDqt, kSof0};
constexpr uint8_t kLayout3[] = {kApp0, kCom, kDqt, kSof0};
constexpr uint8_t kLayout4[] = {kApp0, kApp12, kApp1, kDqt, kSof0};
constexpr uint8_t kLayout5[] = {kApp0, kDqt, kSof0};
constexpr uint8_t kLayout6[] = {kApp0, kApp2, kDqt, kSof0};  // APP0, then what no chain expects
constexpr uint8_t kLayout7[] = {kApp1, kDqt, kSof0};
constexpr uint8_t kLayout8[] = {kApp1, kCom, kSof0, kDqt};
constexpr uint8_t kLayout9[] = {kApp1, kApp13, kDqt, kSof0};
constexpr uint8_t kLayout10[] = {kApp1, kSof0, kDqt};
constexpr uint8_t kLayout11[] = {kDqt, kSof0};

constexpr std::array<std::span<const uint8_t>, kRecipeCount> kLayouts = {
    kLayout1, kLayout2, kLayout3, kLayout4,  kLayout5,  kLayout6,
    kLayout7, kLayout8, kLayout9, kLayout10, kLayout11,
};

// A synthetic segment for a code of the table; the second APP1 of a layout differs from
// the first, as an XMP block follows an Exif one.
Bytes SyntheticSegment(uint8_t code, int occurrence) {
  switch (code) {
    case kApp0:
      return App0Jfif();
    case kApp1:
      return SegmentWithLength(kApp1, occurrence == 0 ? 20 : 10);
    case kApp13:
      return App13Photoshop();
    case kCom:
      return SegmentWithLength(kCom, 9, 'c');
    case kDqt:
      return Dqt();
    case kSof0:
      return Sof0();
    default:
      return SegmentWithLength(code, 14);
  }
}

}  // namespace

std::span<const uint8_t> LayoutOf(int recipe) {
  if (recipe < 1 || recipe > kRecipeCount) return {};
  return kLayouts[static_cast<size_t>(recipe - 1)];
}

std::string LayoutName(int recipe) {
  const std::span<const uint8_t> layout = LayoutOf(recipe);
  if (layout.empty()) return "?";
  std::string name(MarkerName(kSoi));
  for (uint8_t code : layout) {
    name += ' ';
    name += MarkerName(code);
    if (code == kDqt) break;
  }
  return name;
}

Bytes StreamForRecipe(int recipe) {
  const std::span<const uint8_t> layout = LayoutOf(recipe);
  if (layout.empty()) return {};
  Bytes out = Soi();
  int app1_seen = 0;
  for (uint8_t code : layout) {
    const Bytes segment = SyntheticSegment(code, code == kApp1 ? app1_seen++ : 0);
    out.insert(out.end(), segment.begin(), segment.end());
  }
  return Concat({out, Sos(), ScanData(), Eoi()});
}

}  // namespace carving::testing
