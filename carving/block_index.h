// BlockIndex: what each block of a block-laid-out input can be, for the fragment search.
//
// A disk image stores a file in blocks (clusters): a piece of a picture begins on a block
// boundary. The search asks, for many blocks, whether one can carry on a picture, and
// whether it already belongs to a picture that was written; the answers are kept, so each
// block is read once however many broken pictures ask about it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "carving/input_buffer.h"

namespace carving {

class BlockIndex {
 public:
  // REQUIRES: block_size >= 64.
  BlockIndex(InputBuffer& buffer, int64_t input_size, int64_t block_size);

  int64_t block_size() const { return block_size_; }
  int64_t BlockCount() const { return count_; }

  // Whether the block that begins at `offset` (a multiple of the block size) can hold the
  // middle of a picture: every FF in it is followed by 00, a restart marker, the EOI or a
  // marker that may stand between scans (never an SOI), and it is neither text, nor a run of
  // a few byte values (zeros), nor an ext2/ext3 indirect block (block numbers that count up).
  // Only the bytes before an EOI count, since a picture's last block ends in whatever the disk
  // held before.
  bool CanContinue(int64_t offset);

  // Records that [offset, offset + length) was written as (part of) a picture.
  void MarkWritten(int64_t offset, int64_t length);
  // Whether any byte of the block that begins at `offset` was written as a picture.
  bool Written(int64_t offset) const;

  // Bytes read to classify blocks so far.
  int64_t BytesRead() const { return bytes_read_; }

 private:
  enum : uint8_t { kUnknown = 0, kNo = 1, kYes = 2 };
  uint8_t Classify(int64_t offset);
  // Whether [begin, end) is a list of 32-bit block numbers that count up (an indirect block).
  bool CountsUp(int64_t begin, int64_t end);

 public:
  // Whether the block that begins at `offset` is an ext2/ext3 indirect block (CanContinue
  // says no to it too, and to much else a picture's own blocks never are in the middle).
  bool IsBlockList(int64_t offset) {
    return CountsUp(offset, std::min(size_, offset + block_size_));
  }

 private:
  InputBuffer& buffer_;
  int64_t size_;
  int64_t block_size_;
  int64_t count_;
  // Two bits a block: 32 KiB per GiB of input at 512-byte blocks. Written pictures are
  // kept as sorted, merged extents.
  std::vector<uint8_t> kinds_;
  struct Extent {
    int64_t begin, end;
  };
  std::vector<Extent> written_;
  int64_t bytes_read_ = 0;
};

}  // namespace carving
