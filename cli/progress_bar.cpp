#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/numbers.h"

namespace cli {

namespace {

std::string TimeLeft(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// The end of a long name, which tells files apart better than its start.
std::string Shorten(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  if (max <= 3) return std::string(text.substr(text.size() - max));
  return "..." + std::string(text.substr(text.size() - (max - 3)));
}

}  // namespace

std::string FormatProgressLine(std::string_view label, int percent, double elapsed_seconds,
                               int64_t input_size, int width) {
  percent = std::clamp(percent, 0, 100);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%3d%%", percent);
  std::string tail = numbers;
  if (percent > 0 && elapsed_seconds > 0) {
    const double done = static_cast<double>(input_size) * percent / 100.0;
    tail += "  " + Rate(done / elapsed_seconds);
    if (percent < 100)
      tail += "  " + TimeLeft(elapsed_seconds * (100 - percent) / percent) + " left";
  }
  // Never the last column: writing there makes some terminals wrap.
  const int rest = std::max(width, 20) - 1 - static_cast<int>(tail.size());
  std::string name(label);
  // A long name leaves room for a short bar; a narrow terminal drops the bar first.
  if (static_cast<int>(name.size()) > rest - 14 && rest - 14 >= 12)
    name = Shorten(name, static_cast<size_t>(rest - 14));
  int bar = std::min(30, rest - static_cast<int>(name.size()) - 1 - 3);
  if (bar < 10) bar = 0;
  const int name_room = rest - 1 - (bar > 0 ? bar + 3 : 0);
  std::string line;
  if (name_room > 0 && !name.empty()) line = Shorten(name, static_cast<size_t>(name_room)) + " ";
  if (bar > 0) {
    const int filled = bar * percent / 100;
    line += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(bar - filled), '.') + "] ";
  }
  line += tail;
  if (static_cast<int>(line.size()) > std::max(width, 20) - 1)
    line.resize(static_cast<size_t>(std::max(width, 20) - 1));
  return line;
}

void TerminalProgress::Begin(std::string label, int64_t input_size) {
  label_ = std::move(label);
  size_ = input_size;
  start_ = std::chrono::steady_clock::now();
}

void TerminalProgress::Progress(int percent) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string line = FormatProgressLine(label_, percent, elapsed, size_, Width());
  std::fprintf(out_, "\r%s\033[K", line.c_str());
  std::fflush(out_);
  shown_ = true;
}

void TerminalProgress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

int TerminalProgress::Width() const {
  winsize size{};
  if (::ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace cli
