#include "cli/image_bytes.h"

#include <algorithm>

#include "carving/file_error.h"

namespace cli {

SpanReader::SpanReader(const ImageSpan& span)
    : fs_(span.fs != nullptr ? *span.fs : carving::RealFileSystem()),
      pos_(span.offset),
      end_(span.offset + span.length),
      pieces_(span.pieces) {
  if (!pieces_.empty()) {
    pos_ = pieces_[0].offset;
    end_ = pieces_[0].offset + pieces_[0].length;
    next_piece_ = 1;
  }
  if (span.handle != carving::kNoFile) {
    handle_ = span.handle;
    return;
  }
  carving::FileHandle handle = carving::kNoFile;
  if (int err = fs_.OpenRead(span.path, &handle)) {
    error_ = carving::FileErrorMessage(err);
    return;
  }
  handle_ = handle;
  owned_ = true;
}

SpanReader::~SpanReader() {
  if (owned_) fs_.Close(handle_);
}

size_t SpanReader::Read(void* buffer, size_t count) {
  while (pos_ >= end_ && next_piece_ < pieces_.size()) {
    pos_ = pieces_[next_piece_].offset;
    end_ = pos_ + pieces_[next_piece_].length;
    ++next_piece_;
  }
  if (!ok() || pos_ >= end_) return 0;
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), end_ - pos_));
  size_t got = 0;
  if (int err = fs_.ReadAt(handle_, pos_, buffer, count, &got)) {
    error_ = carving::FileErrorMessage(err);
    return 0;
  }
  if (got == 0) {
    error_ = "the file is shorter than the image";
    return 0;
  }
  pos_ += static_cast<int64_t>(got);
  return got;
}

}  // namespace cli
