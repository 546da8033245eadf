// The header layout each recipe recognises, said once: the segments, by marker code,
// that come between SOI and the rest of the stream (the Huffman tables, SOS, the scan and
// EOI). The synthetic streams of the tests and the real pictures of the samples are both
// laid out from this table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "testing/builders.h"

namespace carving::testing {

inline constexpr int kRecipeCount = 11;

// The segments of recipe 1..11's layout, in order; empty for any other number.
std::span<const uint8_t> LayoutOf(int recipe);

// The layout up to its first DQT, by marker names: "SOI APP0 COM DQT"; "?" when there is
// no such recipe.
std::string LayoutName(int recipe);

// A complete synthetic stream in recipe 1..11's layout, whose segments hold no FF: SOI,
// the layout, SOS, scan data, EOI. Empty for any other number.
Bytes StreamForRecipe(int recipe);

}  // namespace carving::testing
