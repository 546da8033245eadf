#include "carving/pair_index.h"

#include <algorithm>
#include <iterator>

namespace carving {

int64_t PairIndex::Find(int64_t from) {
  if (from >= input_size_) return input_size_;
  // The stretch that starts at or before `from`, if it reaches it, answers at once.
  auto next = stretches_.upper_bound(from);
  if (next != stretches_.begin()) {
    auto covering = std::prev(next);
    if (from <= covering->second) return covering->second;
  }
  // Scan up to the next known stretch only; beyond it the answer is already known.
  const int64_t scan_limit = next == stretches_.end() ? input_size_ : next->first;
  const int64_t found = code_ == kAnyMarker
                            ? buffer_.FindMarker(from, std::min(scan_limit, input_size_ - 1))
                            : buffer_.FindPair(code_, from, scan_limit, input_size_);
  int64_t hit;
  if (found >= 0) {
    hit = found;
  } else if (next != stretches_.end()) {
    hit = next->second;  // nothing before that stretch: its answer holds from here too
    stretches_.erase(next);
  } else {
    hit = input_size_;
  }
  stretches_.emplace(from, hit);
  return hit;
}

void PairIndex::ForgetBefore(int64_t floor) {
  // Stretches are disjoint and ordered, so their hits are ordered too.
  while (!stretches_.empty() && stretches_.begin()->second < floor) {
    stretches_.erase(stretches_.begin());
  }
}

}  // namespace carving
