// The bytes of one found image, read back for hashing and decoding through the file seam:
// from the written file, or, in a dry run, from the input's span through the handle the
// pass holds (never the input's name again, which may lead elsewhere by now). Read in small
// blocks, so that a huge span costs no memory and a file that shrinks meanwhile ends the
// read, not the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "carving/file_system.h"
#include "carving/fragment_search.h"

namespace cli {

struct ImageSpan {
  carving::FileSystem* fs = nullptr;
  std::string path;                               // opened when `handle` is kNoFile
  carving::FileHandle handle = carving::kNoFile;  // an open file, read and left open
  int64_t offset = 0;
  int64_t length = 0;
  // A picture put together from pieces of the file: the pieces, in the picture's order
  // (`length` is their sum). Empty: the one span at `offset`.
  std::vector<carving::Fragment> pieces = {};
};

class SpanReader {
 public:
  // Opens the file for reading; ok() tells whether that worked, error() why not.
  explicit SpanReader(const ImageSpan& span);
  ~SpanReader();
  SpanReader(const SpanReader&) = delete;
  SpanReader& operator=(const SpanReader&) = delete;

  bool ok() const { return handle_ != carving::kNoFile && error_.empty(); }
  const std::string& error() const { return error_; }

  // Reads up to `count` bytes of the span; 0 at its end or after a failure (see error()).
  size_t Read(void* buffer, size_t count);
  bool AtEnd() const { return pos_ >= end_ && next_piece_ >= pieces_.size(); }

 private:
  carving::FileSystem& fs_;
  carving::FileHandle handle_ = carving::kNoFile;
  bool owned_ = false;
  int64_t pos_ = 0;
  int64_t end_ = 0;
  std::vector<carving::Fragment> pieces_;
  size_t next_piece_ = 0;  // the piece read after [pos_, end_)
  std::string error_;
};

}  // namespace cli
