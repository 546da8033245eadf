#include "carving/progress.h"

#include <limits>

namespace carving {

GaugeTracker::GaugeTracker(int64_t input_size, ProgressSink& sink)
    : size_(input_size), sink_(sink) {}

int GaugeTracker::Percent(int64_t pos) const { return static_cast<int>((100 * pos) / size_); }

// Smallest position p with (100 * p) div size >= percent.
int64_t GaugeTracker::FirstPosReaching(int percent) const {
  if (percent > 100) return std::numeric_limits<int64_t>::max();
  return (static_cast<int64_t>(percent) * size_ + 99) / 100;
}

void GaugeTracker::Report(int percent) {
  last_ = percent;
  sink_.Progress(percent);
}

void GaugeTracker::VisitThrough(int64_t to) {
  while (next_change_ <= to) {
    const int percent = Percent(next_change_);
    Report(percent);
    next_change_ = FirstPosReaching(percent + 1);
  }
}

void GaugeTracker::JumpTo(int64_t to) {
  const int percent = Percent(to);
  if (percent != last_) Report(percent);
  next_change_ = FirstPosReaching(percent + 1);
}

}  // namespace carving
