#include "testing/builders.h"

#include <algorithm>

#include "carving/markers.h"

namespace carving::testing {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

void Put(Bytes& in, size_t at, const Bytes& bytes) {
  if (in.size() < at + bytes.size()) in.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), in.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes MarkerPair(uint8_t code) { return {kMarkerPrefix, code}; }

Bytes Segment(uint8_t code, const Bytes& content) {
  const size_t length = content.size() + 2;
  Bytes s = {kMarkerPrefix, code, static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length & 0xFF)};
  s.insert(s.end(), content.begin(), content.end());
  return s;
}

Bytes SegmentWithLength(uint8_t code, int length, uint8_t fill) {
  Bytes s = {kMarkerPrefix, code, static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length & 0xFF)};
  for (int i = 2; i < length; ++i) s.push_back(fill);
  return s;
}

Bytes Soi() { return {kMarkerPrefix, kSoi}; }
Bytes Eoi() { return {kMarkerPrefix, kEoi}; }
Bytes App0Jfif() { return Segment(kApp0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}); }
Bytes Dqt() { return SegmentWithLength(kDqt, 67, 0x05); }
Bytes Sof0() { return SegmentWithLength(kSof0, 17, 0x08); }
Bytes Sos() { return SegmentWithLength(kSos, 12, 0x03); }

Bytes ScanData(size_t n) {
  Bytes d;
  for (size_t i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(0x20 + i % 64));
  return d;
}

Bytes App13Photoshop(int length) {
  Bytes content = {0x50, 0x68};
  while (static_cast<int>(content.size()) < length - 2) content.push_back(0x33);
  return Segment(kApp13, content);
}

Bytes MakeImage(size_t length, uint8_t seed) {
  Bytes image = {kMarkerPrefix, kSoi, kMarkerPrefix, kDqt};
  while (image.size() + 2 < length) {
    image.push_back(static_cast<uint8_t>((image.size() * 7 + seed) % 0xFE));
  }
  image.push_back(kMarkerPrefix);
  image.push_back(kEoi);
  return image;
}

Bytes PlantedInput::ImageBytes(size_t i) const {
  const Span& s = images.at(i);
  return Bytes(bytes.begin() + s.offset, bytes.begin() + s.offset + s.length);
}

PlantedInput MakeInput(const std::vector<size_t>& image_lengths, size_t filler) {
  PlantedInput input;
  input.bytes.assign(filler, 0x11);
  uint8_t seed = 1;
  for (size_t length : image_lengths) {
    Bytes image = MakeImage(length, seed++);
    input.images.push_back(
        {static_cast<int64_t>(input.bytes.size()), static_cast<int64_t>(image.size())});
    input.bytes.insert(input.bytes.end(), image.begin(), image.end());
    input.bytes.insert(input.bytes.end(), filler, 0x22);
  }
  return input;
}

}  // namespace carving::testing
