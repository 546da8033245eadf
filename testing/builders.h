// Byte builders for fixtures: plain bytes, JPEG segments, and inputs with small images
// planted at known places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace carving::testing {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Zeros(size_t n);
// Writes `bytes` into `in` at `at`, growing `in` with zeros as far as needed.
void Put(Bytes& in, size_t at, const Bytes& bytes);

// A marker: FF and its code.
Bytes MarkerPair(uint8_t code);

// A segment is its marker, a two-byte length that counts itself and the content, and
// the content. These fill the content so that it holds no FF.
Bytes Segment(uint8_t code, const Bytes& content);
// A segment whose length field is `length` (content of length - 2 bytes, at least 0).
Bytes SegmentWithLength(uint8_t code, int length, uint8_t fill = 0x11);
Bytes Soi();
Bytes Eoi();
Bytes App0Jfif();  // length 16, as a JFIF header without a thumbnail
Bytes Dqt();
Bytes Sof0();
Bytes Sos();
Bytes ScanData(size_t n = 40);
Bytes App13Photoshop(int length = 30);  // content begins "Ph", as a resource block does

// The smallest kind of image the pass finds: FF D8 FF DB, a body without any FF, FF D9,
// `length` bytes in all (at least 6). `seed` varies the body so that images differ.
Bytes MakeImage(size_t length, uint8_t seed = 0);

struct Span {
  int64_t offset;
  int64_t length;
};

// Filler without any FF, then each image followed by more filler; where each image lies.
struct PlantedInput {
  Bytes bytes;
  std::vector<Span> images;

  Bytes ImageBytes(size_t i) const;
};

PlantedInput MakeInput(const std::vector<size_t>& image_lengths, size_t filler = 37);

}  // namespace carving::testing
