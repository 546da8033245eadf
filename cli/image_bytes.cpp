#include "cli/image_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cli {

SpanReader::SpanReader(const ImageSpan& span)
    : pos_(span.offset), end_(span.offset + span.length) {
  fd_ = ::open(span.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) error_ = std::strerror(errno);
}

SpanReader::~SpanReader() {
  if (fd_ >= 0) ::close(fd_);
}

size_t SpanReader::Read(void* buffer, size_t count) {
  if (!ok() || pos_ >= end_) return 0;
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), end_ - pos_));
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(pos_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = std::strerror(errno);
      return 0;
    }
    if (n == 0) {
      error_ = "the file is shorter than the image";
      return 0;
    }
    pos_ += n;
    return static_cast<size_t>(n);
  }
}

}  // namespace cli
