#include "carving/block_index.h"

#include <algorithm>
#include <bitset>

namespace carving {

namespace {

// Codes that may follow FF inside a picture's later pieces: stuffing, restarts, the EOI,
// and the tables, scan headers and comments that stand between scans.
bool MayFollowFf(uint8_t code) {
  if (code == 0x00) return true;
  if (code >= 0xD0 && code <= 0xD7) return true;  // RSTn
  if (code == 0xD9) return true;                  // EOI
  if (code == 0xD8) return false;                 // an SOI: a picture's beginning
  if (code >= 0xC0 && code <= 0xFE) return true;  // DHT, DQT, DRI, SOS, APPn, COM, ...
  return false;
}

}  // namespace

BlockIndex::BlockIndex(InputBuffer& buffer, int64_t input_size, int64_t block_size)
    : buffer_(buffer),
      size_(input_size),
      block_size_(block_size),
      count_((input_size + block_size - 1) / block_size),
      kinds_(static_cast<size_t>((count_ + 3) / 4), 0) {}

bool BlockIndex::CanContinue(int64_t offset) {
  if (offset < 0 || offset >= size_) return false;
  const int64_t block = offset / block_size_;
  const auto byte = static_cast<size_t>(block / 4);
  const int shift = static_cast<int>(block % 4) * 2;
  uint8_t kind = static_cast<uint8_t>((kinds_[byte] >> shift) & 3);
  if (kind == kUnknown) {
    kind = Classify(block * block_size_);
    kinds_[byte] = static_cast<uint8_t>(kinds_[byte] | (kind << shift));
  }
  return kind == kYes;
}

uint8_t BlockIndex::Classify(int64_t begin) {
  const int64_t end = std::min(size_, begin + block_size_);
  std::bitset<256> seen;
  bool all_text = true;
  for (int64_t q = begin; q < end; ++q) {
    const uint8_t b = *buffer_.ByteAt(q);
    ++bytes_read_;
    if (b == 0xFF && q + 1 < size_) {
      const uint8_t code = *buffer_.ByteAt(q + 1);
      if (!MayFollowFf(code)) return kNo;
      if (code == 0xD9) break;  // what follows the EOI is not the picture's
    }
    seen.set(b);
    all_text = all_text && ((b >= 0x20 && b < 0x7F) || (b >= 0x09 && b <= 0x0D));
  }
  // Compressed data, even of a flat region, is neither text nor a run of a few values
  // (zeros, a fill pattern), nor a file system's list of block numbers. Anything else may be.
  if (all_text || seen.count() <= 8) return kNo;
  return CountsUp(begin, end) ? kNo : kYes;
}

bool BlockIndex::CountsUp(int64_t begin, int64_t end) {
  // An ext2/ext3 indirect block: 32-bit little-endian block numbers, most one more than the
  // one before (a file's blocks lie mostly in order), zeros after the last one used. It holds
  // no FF, so a walk runs through it as entropy-coded data.
  auto number = [&](int64_t q) {
    return uint32_t{*buffer_.ByteAt(q)} | uint32_t{*buffer_.ByteAt(q + 1)} << 8 |
           uint32_t{*buffer_.ByteAt(q + 2)} << 16 | uint32_t{*buffer_.ByteAt(q + 3)} << 24;
  };
  int64_t pairs = 0, steps = 0;
  for (int64_t q = begin + 4; q + 4 <= end; q += 4) {
    const uint32_t before = number(q - 4), here = number(q);
    if (here == 0) break;  // the rest of the list is unused
    ++pairs;
    steps += here == before + 1 ? 1 : 0;
  }
  // Most of a block's numbers, at least a quarter of the block: a short run of counting
  // bytes is something a picture's data can hold.
  return pairs * 4 * 4 >= end - begin && steps * 10 >= pairs * 8;
}

void BlockIndex::MarkWritten(int64_t offset, int64_t length) {
  Extent extent{offset, offset + length};
  auto at = std::lower_bound(written_.begin(), written_.end(), extent,
                             [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  // Extents that meet are merged, so that they stay apart: a stretch claimed before the pass
  // and a picture written across its edge become one.
  if (at != written_.begin() && std::prev(at)->end >= extent.begin) {
    --at;
    extent.begin = at->begin;
    extent.end = std::max(extent.end, at->end);
    at = written_.erase(at);
  }
  while (at != written_.end() && at->begin <= extent.end) {
    extent.end = std::max(extent.end, at->end);
    at = written_.erase(at);
  }
  written_.insert(at, extent);
}

bool BlockIndex::Written(int64_t offset) const {
  const int64_t begin = offset - offset % block_size_;
  const int64_t end = begin + block_size_;
  // The extents do not overlap (MarkWritten merges those that meet): only the last one that
  // begins before the block's end can reach into it.
  auto it = std::lower_bound(written_.begin(), written_.end(), end,
                             [](const Extent& a, int64_t v) { return a.begin < v; });
  return it != written_.begin() && std::prev(it)->end > begin;
}

}  // namespace carving
