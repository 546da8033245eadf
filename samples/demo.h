// The demo input: a few real pictures in different header layouts, planted in filler, so
// that a first run shows the tool at work.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "samples/jpeg_layouts.h"

namespace korvex::samples {

// The recipe each planted picture is laid out for, in the order they lie in the file.
inline constexpr std::array<int, 11> kDemoRecipes = {5, 11, 7, 3, 10, 1, 2, 4, 6, 8, 9};

struct PlantedImage {
  int64_t offset = 0;
  int64_t length = 0;
  int recipe = 0;
};

struct Demo {
  Bytes bytes;
  std::vector<PlantedImage> images;
};

// Always the same bytes.
Demo BuildDemo();

}  // namespace korvex::samples
