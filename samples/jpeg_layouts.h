// Real, decodable JPEG images in the header layouts that the recipes recognise, for the
// demo input and the benchmark corpora.
//
// A picture is drawn from a seed and encoded with libturbojpeg; the encoder's stream
// (SOI, APP0 JFIF, DQT..., SOF0, DHT..., SOS, scan, EOI) is then taken apart into its
// segments and put together again in the order that one recipe expects. Every layout
// keeps the tables before the scan, so each image still decodes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace korvex::samples {

using Bytes = std::vector<uint8_t>;

struct PictureSpec {
  int width = 64;
  int height = 48;
  int quality = 85;
  uint64_t seed = 1;
  int noise = 0;  // 0..255: amplitude of pixel noise, which makes the stream longer
};

// Draws a picture (gradients, a few shapes, optional noise) and encodes it, 4:2:0.
// Throws std::runtime_error when the encoder fails.
Bytes EncodePicture(const PictureSpec& spec);

// The encoder's stream re-laid for recipe 1..11, in the layout of that recipe
// (testing/recipe_layouts.h). REQUIRES: `jpeg` is a stream from EncodePicture.
Bytes WithLayout(const Bytes& jpeg, int recipe);

// Whether libturbojpeg decodes the stream to a picture of the given size.
bool Decodes(std::span<const uint8_t> jpeg, int* width = nullptr, int* height = nullptr);

// A fast, deterministic generator of filler bytes (splitmix64).
class Filler {
 public:
  explicit Filler(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Random bytes; then every FF D8 FF is broken up, so that the filler itself holds no
  // candidate that could swallow a planted image.
  void Random(uint8_t* out, size_t n);
  // Text-like bytes: letters, digits, spaces and line ends, never FF.
  void Text(uint8_t* out, size_t n);

 private:
  uint64_t state_;
};

// Breaks up every FF D8 FF in the bytes (the last FF becomes 00).
void ScrubCandidates(uint8_t* bytes, size_t n);

}  // namespace korvex::samples
