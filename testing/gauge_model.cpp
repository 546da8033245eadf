#include "testing/gauge_model.h"

namespace carving::testing {

void GaugeModel::Visit(int64_t position) {
  const int percent = static_cast<int>((100 * position) / size_);
  if (values_.empty() || values_.back() != percent) values_.push_back(percent);
}

std::vector<int> ExpectedGauge(int64_t size,
                               const std::vector<std::pair<int64_t, int64_t>>& images) {
  if (size <= 0) return {};
  GaugeModel gauge(size);
  int64_t pos = 0;
  for (const auto& [offset, length] : images) {
    for (int64_t p = pos + 1; p <= offset; ++p) gauge.Visit(p);
    pos = offset + length - 1;
    gauge.Visit(pos);
  }
  for (int64_t p = pos + 1; p <= size; ++p) gauge.Visit(p);
  return gauge.Values();
}

}  // namespace carving::testing
