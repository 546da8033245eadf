// Small inputs for the reliability tests: images that the pass finds (SOI, DQT, a body
// without any FF, EOI) in filler without any FF; and a pass run to its end or its failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"

namespace carving::testing {

using Bytes = std::vector<uint8_t>;

// An image of exactly `length` bytes (at least 6): FF D8 FF DB, a body, FF D9. `seed`
// varies the body so that images differ.
inline Bytes MakeImage(size_t length, uint8_t seed = 0) {
  Bytes image = {0xFF, 0xD8, 0xFF, 0xDB};
  while (image.size() + 2 < length) {
    image.push_back(static_cast<uint8_t>((image.size() * 7 + seed) % 0xFE));
  }
  image.push_back(0xFF);
  image.push_back(0xD9);
  return image;
}

struct Span {
  int64_t offset;
  int64_t length;
};

// Filler, then each image followed by more filler. Records where each image lies.
struct Input {
  Bytes bytes;
  std::vector<Span> images;

  Bytes ImageBytes(size_t i) const {
    const Span& s = images.at(i);
    return Bytes(bytes.begin() + s.offset, bytes.begin() + s.offset + s.length);
  }
};

inline Input MakeInput(const std::vector<size_t>& image_lengths, size_t filler = 37) {
  Input input;
  input.bytes.assign(filler, 0x11);
  uint8_t seed = 1;
  for (size_t length : image_lengths) {
    Bytes image = MakeImage(length, seed++);
    input.images.push_back({static_cast<int64_t>(input.bytes.size()),
                            static_cast<int64_t>(image.size())});
    input.bytes.insert(input.bytes.end(), image.begin(), image.end());
    input.bytes.insert(input.bytes.end(), filler, 0x22);
  }
  return input;
}

// What a pass did, whether it ended early or not.
struct Outcome {
  std::string message;  // the failure's message; empty when the pass succeeded
  int written = 0;      // ImageCounter - 1
  std::vector<ImageRecord> images;
};

inline Outcome CarvePass(FileSystem& fs, const std::string& input, const std::string& folder) {
  Outcome outcome;
  NullProgress progress;
  PassOptions options;
  options.output_folder = folder;
  ExtractionPass pass(fs, progress, options);
  try {
    pass.Run(input);
  } catch (const FileError& e) {
    outcome.message = e.what();
  }
  outcome.written = pass.ImagesWritten();
  outcome.images = pass.Images();
  return outcome;
}

}  // namespace carving::testing
