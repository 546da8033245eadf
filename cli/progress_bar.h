// The terminal's progress bar, on stderr: percentage, throughput and time left, worked out
// from the percentages the pass reports, the time since it began and the input's size.
// It redraws one line in place and is wiped before anything else is printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "carving/progress.h"

namespace cli {

// The bar's line for a terminal `width` columns wide, never wider:
//   "[1/3] disk.img [########............]  42%  97.3 MB/s  0:12 left"
std::string FormatProgressLine(std::string_view label, int percent, double elapsed_seconds,
                               int64_t input_size, int width);

class TerminalProgress final : public carving::ProgressSink {
 public:
  explicit TerminalProgress(std::FILE* out) : out_(out) {}

  // A new pass starts; its clock starts now.
  void Begin(std::string label, int64_t input_size);
  void Progress(int percent) override;
  // Wipes the bar's line, if one is shown.
  void Clear();

 private:
  int Width() const;

  std::FILE* out_;
  std::string label_;
  int64_t size_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

}  // namespace cli
