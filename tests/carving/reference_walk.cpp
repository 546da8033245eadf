#include "reference_walk.h"

#include <cstddef>

namespace carving::testing {

namespace {

class Model {
 public:
  explicit Model(const std::vector<uint8_t>& in) : in_(in), size_(static_cast<int64_t>(in.size())) {}

  ReferenceResult Run() {
    ReferenceResult result;
    int64_t start = 0;
    int last_percent = -1;
    while (start < size_) {
      found_ = false;
      if (Is(start, 0xFF) && Is(start + 1, 0xD8) && Is(start + 2, 0xFF) && start + 3 < size_) {
        const uint8_t marker_byte = in_[start + 3];
        if (marker_byte == 0xE0) {
          for (int r = 1; r <= 6 && !found_; ++r) TryApp0(r, start, result);
        } else if (marker_byte == 0xE1) {
          for (int r = 7; r <= 10 && !found_; ++r) TryApp1(r, start, result);
        } else if (marker_byte == 0xDB) {
          End(11, start, start, result);
        }
      }
      if (found_) start = found_end_;
      start += 1;
      const int percent = static_cast<int>((100 * start) / size_);
      if (percent != last_percent) result.gauge.push_back(percent);
      last_percent = percent;
    }
    return result;
  }

 private:
  bool Is(int64_t o, uint8_t v) const { return o >= 0 && o < size_ && in_[o] == v; }
  bool IsMarker(int64_t o, uint8_t c) const { return Is(o, 0xFF) && Is(o + 1, c); }
  // Where a hop over the segment whose marker stands at m lands.
  int64_t Hop(int64_t m) const {
    if (m + 3 >= size_ || m + 2 < 0) return size_;
    return m + 2 + 256 * in_[m + 2] + in_[m + 3];
  }
  int64_t Search(int64_t from, uint8_t c) const {
    for (int64_t q = from; q + 1 < size_; ++q) {
      if (in_[q] == 0xFF && in_[q + 1] == c) return q;
    }
    return -1;
  }
  void End(int recipe, int64_t start, int64_t from, ReferenceResult& result) {
    const int64_t p = Search(from, 0xD9);
    if (p < 0) return;
    result.images.push_back({start, p - start + 2, recipe});
    found_ = true;
    found_end_ = p;
  }

  void TryApp0(int r, int64_t s, ReferenceResult& result) {
    const bool length16 = Is(s + 4, 0x00) && Is(s + 5, 0x10);
    int64_t p;
    switch (r) {
      case 1:
      case 2:
        if (!IsMarker(s + 20, 0xE1)) return;
        p = Hop(s + 20);
        if (!IsMarker(p, 0xED) || !Is(p + 4, 0x50) || !Is(p + 5, 0x68)) return;
        p = Hop(p);
        if (!IsMarker(p, 0xE1)) return;
        p = Hop(p);
        if (r == 1) {
          if (!IsMarker(p, 0xE2)) return;
          p = Hop(p);
          if (!IsMarker(p, 0xEE)) return;
          p = Search(p, 0xDA);
          if (p < 0) return;
          return End(1, s, p, result);
        }
        if (!IsMarker(p, 0xEE)) return;
        p = Hop(p);
        if (!IsMarker(p, 0xDB)) return;
        return End(2, s, p, result);
      case 3:
        if (!length16 || !IsMarker(s + 20, 0xFE)) return;
        p = Hop(s + 20);
        if (!IsMarker(p, 0xDB)) return;
        return End(3, s, p, result);
      case 4:
        if (!length16 || !IsMarker(s + 20, 0xEC)) return;
        p = Hop(s + 20);
        if (!IsMarker(p, 0xE1)) return;
        return End(4, s, Hop(p), result);
      case 5:
        if (!length16 || !IsMarker(s + 20, 0xDB)) return;
        return End(5, s, s + 20, result);
      case 6:
        p = Search(s, 0xDB);
        if (p < 0) return;
        return End(6, s, p, result);
    }
  }

  void TryApp1(int r, int64_t s, ReferenceResult& result) {
    static const std::vector<std::vector<uint8_t>> kChains = {
        {0xDB}, {0xFE, 0xC0, 0xDB}, {0xED, 0xDB}, {0xC0, 0xDB}};
    int64_t p = Hop(s + 2);
    const std::vector<uint8_t>& chain = kChains[r - 7];
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (!IsMarker(p, chain[i])) return;
      if (i + 1 < chain.size()) p = Hop(p);
    }
    End(r, s, p, result);
  }

  const std::vector<uint8_t>& in_;
  int64_t size_;
  bool found_ = false;
  int64_t found_end_ = 0;
};

}  // namespace

ReferenceResult ReferenceWalk(const std::vector<uint8_t>& input) { return Model(input).Run(); }

}  // namespace carving::testing
