#include "reference_walk.h"

#include <cstddef>

#include "carving/markers.h"
#include "testing/gauge_model.h"

namespace carving::testing {

namespace {

class Model {
 public:
  explicit Model(const std::vector<uint8_t>& in)
      : in_(in), size_(static_cast<int64_t>(in.size())) {}

  ReferenceResult Run() {
    ReferenceResult result;
    int64_t start = 0;
    GaugeModel gauge(size_);
    while (start < size_) {
      found_ = false;
      if (Is(start, kMarkerPrefix) && Is(start + 1, kSoi) && Is(start + 2, kMarkerPrefix) &&
          start + 3 < size_) {
        const uint8_t marker_byte = At(start + 3);
        if (marker_byte == kApp0) {
          for (int r = 1; r <= 6 && !found_; ++r) TryApp0(r, start, result);
        } else if (marker_byte == kApp1) {
          for (int r = 7; r <= 10 && !found_; ++r) TryApp1(r, start, result);
        } else if (marker_byte == kDqt) {
          End(11, start, start, result);
        }
      }
      if (found_) start = found_end_;
      start += 1;
      gauge.Visit(start);
    }
    result.gauge = gauge.Values();
    return result;
  }

 private:
  uint8_t At(int64_t o) const { return in_[static_cast<size_t>(o)]; }
  bool Is(int64_t o, uint8_t v) const { return o >= 0 && o < size_ && At(o) == v; }
  bool IsMarker(int64_t o, uint8_t c) const { return Is(o, kMarkerPrefix) && Is(o + 1, c); }
  // Where a hop over the segment whose marker stands at m lands.
  int64_t Hop(int64_t m) const {
    if (m + 3 >= size_ || m + 2 < 0) return size_;
    return m + 2 + 256 * At(m + 2) + At(m + 3);
  }
  int64_t Search(int64_t from, uint8_t c) const {
    for (int64_t q = from; q + 1 < size_; ++q) {
      if (At(q) == kMarkerPrefix && At(q + 1) == c) return q;
    }
    return -1;
  }
  void End(int recipe, int64_t start, int64_t from, ReferenceResult& result) {
    const int64_t p = Search(from, kEoi);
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
        if (!IsMarker(s + 20, kApp1)) return;
        p = Hop(s + 20);
        if (!IsMarker(p, kApp13) || !Is(p + 4, 0x50) || !Is(p + 5, 0x68)) return;
        p = Hop(p);
        if (!IsMarker(p, kApp1)) return;
        p = Hop(p);
        if (r == 1) {
          if (!IsMarker(p, kApp2)) return;
          p = Hop(p);
          if (!IsMarker(p, kApp14)) return;
          p = Search(p, kSos);
          if (p < 0) return;
          return End(1, s, p, result);
        }
        if (!IsMarker(p, kApp14)) return;
        p = Hop(p);
        if (!IsMarker(p, kDqt)) return;
        return End(2, s, p, result);
      case 3:
        if (!length16 || !IsMarker(s + 20, kCom)) return;
        p = Hop(s + 20);
        if (!IsMarker(p, kDqt)) return;
        return End(3, s, p, result);
      case 4:
        if (!length16 || !IsMarker(s + 20, kApp12)) return;
        p = Hop(s + 20);
        if (!IsMarker(p, kApp1)) return;
        return End(4, s, Hop(p), result);
      case 5:
        if (!length16 || !IsMarker(s + 20, kDqt)) return;
        return End(5, s, s + 20, result);
      case 6:
        p = Search(s, kDqt);
        if (p < 0) return;
        return End(6, s, p, result);
    }
  }

  void TryApp1(int r, int64_t s, ReferenceResult& result) {
    static const std::vector<std::vector<uint8_t>> kChains = {
        {kDqt}, {kCom, kSof0, kDqt}, {kApp13, kDqt}, {kSof0, kDqt}};
    int64_t p = Hop(s + 2);
    const std::vector<uint8_t>& chain = kChains[static_cast<size_t>(r - 7)];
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
