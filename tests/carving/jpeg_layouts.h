// Builders of JPEG header layouts, one per recipe, for fixtures and generated inputs.
// A segment is its marker, a two-byte length that counts itself and the content, and the
// content; content bytes are filled so that they hold no FF.
#pragma once

#include <cstdint>
#include <vector>

namespace carving::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Marker(uint8_t code) { return {0xFF, code}; }

// A segment whose length field is `length` (content of length - 2 bytes, at least 0).
inline Bytes SegmentWithLength(uint8_t code, int length, uint8_t fill = 0x11) {
  Bytes s = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  for (int i = 2; i < length; ++i) s.push_back(fill);
  return s;
}

// A segment with the given content.
inline Bytes Segment(uint8_t code, const Bytes& content) {
  const int length = static_cast<int>(content.size()) + 2;
  Bytes s = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  s.insert(s.end(), content.begin(), content.end());
  return s;
}

inline Bytes Soi() { return {0xFF, 0xD8}; }
inline Bytes Eoi() { return {0xFF, 0xD9}; }
inline Bytes App0Jfif() {  // length 16, as a JFIF header without a thumbnail
  return Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}
inline Bytes Dqt() { return SegmentWithLength(0xDB, 67, 0x05); }
inline Bytes Sof0() { return SegmentWithLength(0xC0, 17, 0x08); }
inline Bytes Sos() { return SegmentWithLength(0xDA, 12, 0x03); }
inline Bytes ScanData(size_t n = 40) {
  Bytes d;
  for (size_t i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(0x20 + i % 64));
  return d;
}
inline Bytes App13Photoshop(int length = 30) {
  Bytes content = {0x50, 0x68};  // "Ph", as a Photoshop resource block begins
  while (static_cast<int>(content.size()) < length - 2) content.push_back(0x33);
  return Segment(0xED, content);
}

// A complete stream laid out as each recipe expects it.
inline Bytes StreamForRecipe(int recipe) {
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes tail = cat({Dqt(), Sof0(), Sos(), ScanData(), Eoi()});
  switch (recipe) {
    case 1:
      return cat({Soi(), App0Jfif(), SegmentWithLength(0xE1, 20), App13Photoshop(),
                  SegmentWithLength(0xE1, 10), SegmentWithLength(0xE2, 14),
                  SegmentWithLength(0xEE, 14), tail});
    case 2:
      return cat({Soi(), App0Jfif(), SegmentWithLength(0xE1, 20), App13Photoshop(),
                  SegmentWithLength(0xE1, 10), SegmentWithLength(0xEE, 14), tail});
    case 3:
      return cat({Soi(), App0Jfif(), SegmentWithLength(0xFE, 9, 'c'), tail});
    case 4:
      return cat({Soi(), App0Jfif(), SegmentWithLength(0xEC, 17), SegmentWithLength(0xE1, 30),
                  tail});
    case 5:
      return cat({Soi(), App0Jfif(), tail});
    case 6:  // APP0 followed by something no chain expects
      return cat({Soi(), App0Jfif(), SegmentWithLength(0xE2, 12), tail});
    case 7:
      return cat({Soi(), SegmentWithLength(0xE1, 32), tail});
    case 8:
      return cat({Soi(), SegmentWithLength(0xE1, 32), SegmentWithLength(0xFE, 8, 'c'), Sof0(),
                  Dqt(), Sos(), ScanData(), Eoi()});
    case 9:
      return cat({Soi(), SegmentWithLength(0xE1, 32), SegmentWithLength(0xED, 20), tail});
    case 10:
      return cat({Soi(), SegmentWithLength(0xE1, 32), Sof0(), Dqt(), Sos(), ScanData(), Eoi()});
    case 11:
      return cat({Soi(), tail});
    default:
      return {};
  }
}

}  // namespace carving::testing
