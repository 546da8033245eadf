// How progress leaves the engine: the window's gauge and the terminal's bar both
// implement ProgressSink.
#pragma once

#include <cstdint>

namespace carving {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // The walk's percentage, (100 * StartPos) div InputSize, each time it differs from the
  // one reported before; the first value of a pass is always reported. Values never go down.
  virtual void Progress(int percent) = 0;
};

class NullProgress final : public ProgressSink {
 public:
  void Progress(int) override {}
};

// Works out the percentages of a byte-by-byte walk without dividing at every offset.
// The walk visits StartPos = 1, 2, ... after each offset, or jumps over the span of a
// written image; only the values at visited positions are reported.
class GaugeTracker {
 public:
  GaugeTracker(int64_t input_size, ProgressSink& sink);
  // Every position in (last visited, to] is visited.
  void VisitThrough(int64_t to);
  // Only `to` is visited; the positions in between were jumped over.
  void JumpTo(int64_t to);

 private:
  int Percent(int64_t pos) const;
  int64_t FirstPosReaching(int percent) const;
  void Report(int percent);

  int64_t size_;
  ProgressSink& sink_;
  int last_ = -1;
  int64_t next_change_ = 1;  // first position whose percentage exceeds last_
};

}  // namespace carving
