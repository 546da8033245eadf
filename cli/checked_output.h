// Output that is checked: every write to standard output, standard error and the report's
// scratch space either lands whole or ends the run with its cause. A reader that went away
// (EPIPE) is told apart from a failure, so that `korvex-cli --json ... | head` ends quietly.
#pragma once

#include <algorithm>
#include <cstdio>
#include <streambuf>
#include <string>
#include <string_view>

namespace cli {

// Thrown when a write fails. Not a std::exception on purpose: the handlers that turn an
// engine failure into an input's error message must let it through to the batch.
struct OutputError {
  std::string target;  // "standard output", "the report a.txt"
  int error_code = 0;  // errno

  bool ReaderGone() const;   // EPIPE: the other end of a pipe was closed
  std::string Text() const;  // "cannot write to standard output: No space left on device"
};

// A stream buffer over a file descriptor that writes in blocks and throws OutputError when
// a write fails. An std::ostream over it should have exceptions(badbit) set, so that the
// error reaches the caller unchanged instead of only setting the stream's state.
class FdOutputBuffer final : public std::streambuf {
 public:
  FdOutputBuffer(int fd, std::string target);
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  void Drain();
  void WriteAll(const char* data, size_t count);

  int fd_;
  std::string target_;
  char buffer_[size_t{64} << 10];
};

// Scratch space on disk for text that is written now and read back later in one piece (an
// array that must follow another in a JSON line, the report until it is published), so
// that memory does not grow with what it holds. The file lies in $TMPDIR (or /tmp) and has
// no name; it goes away with the object or the process.
class Spool {
 public:
  explicit Spool(std::string target);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void Append(std::string_view text);
  bool Empty() const { return size_ == 0; }
  // Hands the text to `sink` in blocks, in order; the spool is then empty again.
  template <typename Sink>
  void Drain(Sink&& sink) {
    Rewind();
    char block[size_t{16} << 10];
    for (size_t left = size_; left > 0;) {
      const size_t n = ReadBlock(block, std::min(left, sizeof block));
      sink(std::string_view(block, n));
      left -= n;
    }
    Clear();
  }

 private:
  void Open();
  void Rewind();
  size_t ReadBlock(char* block, size_t count);
  void Clear();
  [[noreturn]] void Fail(int error_code) const;

  std::string target_;
  std::FILE* file_ = nullptr;
  size_t size_ = 0;
};

}  // namespace cli
