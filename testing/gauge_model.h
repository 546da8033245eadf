// The gauge as a plain walk would show it: after each position the walk visits, the
// percentage (100 * position) div size, each value reported once when it differs from
// the one before. The engine's GaugeTracker must agree with it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace carving::testing {

class GaugeModel {
 public:
  explicit GaugeModel(int64_t size) : size_(size) {}
  void Visit(int64_t position);
  const std::vector<int>& Values() const { return values_; }

 private:
  int64_t size_;
  std::vector<int> values_;
};

// The percentages of a pass over `size` bytes that wrote the images listed (offset,
// length): positions are visited one by one up to each image's offset, then the walk
// jumps to the image's last byte (the end marker's D9) and goes on from there.
std::vector<int> ExpectedGauge(int64_t size,
                               const std::vector<std::pair<int64_t, int64_t>>& images);

}  // namespace carving::testing
