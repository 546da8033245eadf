#include "cli/checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cli {

bool OutputError::ReaderGone() const { return error_code == EPIPE; }

std::string OutputError::Text() const {
  return "cannot write to " + target + ": " + std::strerror(error_code);
}

FdOutputBuffer::FdOutputBuffer(int fd, std::string target) : fd_(fd), target_(std::move(target)) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

void FdOutputBuffer::WriteAll(const char* data, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd_, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OutputError{target_, errno};
    }
    if (n == 0) throw OutputError{target_, EIO};
    data += n;
    count -= static_cast<size_t>(n);
  }
}

void FdOutputBuffer::Drain() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  // Emptied first: after a failure the same bytes are not offered again.
  setp(buffer_, buffer_ + sizeof buffer_);
  WriteAll(buffer_, pending);
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
  Drain();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize FdOutputBuffer::xsputn(const char* data, std::streamsize count) {
  const auto n = static_cast<size_t>(count);
  if (n <= static_cast<size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), data, n);
    pbump(static_cast<int>(n));
  } else {
    Drain();
    WriteAll(data, n);
  }
  return count;
}

int FdOutputBuffer::sync() {
  Drain();
  return 0;
}

Spool::Spool(std::string target) : target_(std::move(target)) {}

Spool::~Spool() {
  if (file_ != nullptr) std::fclose(file_);
}

void Spool::Fail(int error_code) const {
  throw OutputError{target_, error_code != 0 ? error_code : EIO};
}

void Spool::Open() {
  if (file_ != nullptr) return;
  // In $TMPDIR, as users expect of scratch space; named only for the moment it takes to
  // remove the name again.
  const char* dir = std::getenv("TMPDIR");
  std::string pattern =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/.korvex-spool-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) Fail(errno);
  ::unlink(pattern.c_str());
  file_ = ::fdopen(fd, "w+");
  if (file_ == nullptr) {
    const int err = errno;
    ::close(fd);
    Fail(err);
  }
  std::setvbuf(file_, nullptr, _IOFBF, size_t{64} << 10);  // fewer, larger writes
}

void Spool::Append(std::string_view text) {
  if (text.empty()) return;
  Open();
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Fail(errno);
  size_ += text.size();
}

void Spool::Rewind() {
  if (file_ == nullptr) return;
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) Fail(errno);
}

size_t Spool::ReadBlock(char* block, size_t count) {
  const size_t n = std::fread(block, 1, count, file_);
  if (n == 0) Fail(std::ferror(file_) ? errno : EIO);
  return n;
}

void Spool::Clear() {
  size_ = 0;
  if (file_ == nullptr) return;
  std::fflush(file_);
  if (::ftruncate(::fileno(file_), 0) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) Fail(errno);
}

}  // namespace cli
