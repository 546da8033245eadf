// A deliberately plain model of the walk: every offset one by one, every recipe written
// out by hand, every search byte by byte from its start, the gauge divided at every
// offset. Slow and obvious on purpose; the engine must agree with it exactly.
#pragma once

#include <cstdint>
#include <vector>

namespace carving::testing {

struct ReferenceImage {
  int64_t offset;
  int64_t length;
  int recipe;
};

struct ReferenceResult {
  std::vector<ReferenceImage> images;
  std::vector<int> gauge;  // distinct percentages in the order shown
};

ReferenceResult ReferenceWalk(const std::vector<uint8_t>& input);

}  // namespace carving::testing
