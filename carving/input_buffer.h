// InputBuffer: the input file as bytes, read in chunks on demand through the file seam
// instead of being copied whole into memory, so that inputs of any size are carved with a
// small, fixed amount of memory. A few chunks are kept; the walk, the recipes' hops and the
// searches each move forward, so each chunk is read a small number of times. Chunks are
// small enough to stay in the processor's cache between the read and the scan.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "carving/file_system.h"
#include "carving/read_ahead.h"

namespace carving {

// Thrown from a read when a stop was asked for (see SetStopFlag): a long search ends at
// once instead of at the end of the input.
struct StopRequest {};

class InputBuffer {
 public:
  static constexpr size_t kDefaultChunkSize = size_t{256} << 10;
  static constexpr int kDefaultSlots = 16;
  static constexpr int kMaxSlots = 64;  // what KeepInMemory may grow to

  // Throws FileError("Out of memory while expanding memory stream") when the chunks
  // cannot be allocated. `read_ahead`: whether the next chunks may be read on a thread of
  // their own (when ReadAheadDepth() and the file system allow it).
  InputBuffer(FileSystem& fs, FileHandle handle, int64_t length,
              size_t chunk_size = kDefaultChunkSize, int slots = kDefaultSlots,
              bool read_ahead = true);

  int64_t length() const { return length_; }

  // From now on, every chunk read first looks at `stop` and throws StopRequest when it is
  // set. Null: never.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // The byte at `offset`, or nothing at or past the end. Throws FileError when the file
  // can no longer be read as far as its length: "Read beyond end of file" when it became
  // shorter after a first chunk was read (it shrank during the pass), "Stream read error"
  // for a read error, or for a file already too short for the first chunk read (the load).
  std::optional<uint8_t> ByteAt(int64_t offset) {
    // The chunk read last answers most calls without a division.
    if (offset >= last_begin_ && offset < last_end_) return last_data_[offset - last_begin_];
    if (offset < 0 || offset >= length_) return std::nullopt;
    Fetch(offset / static_cast<int64_t>(chunk_size_));
    return last_data_[offset - last_begin_];
  }

  // From now on keeps at least `bytes` of the input in memory (never more than the whole
  // input), so that a walk that goes back and forth over a stretch that long reads each of
  // its chunks once, not once per pass over it. Throws FileError like the constructor.
  void KeepInMemory(int64_t bytes);

  // Copies the bytes [from, from + count) to `out`, chunk by chunk. REQUIRES: the span
  // lies inside the input.
  void CopyOut(int64_t from, int64_t count, uint8_t* out);

  // First q in [from, limit) with the bytes FF `code` at q and q + 1, where q + 1 < bound
  // and q + 1 < length(); -1 when there is none.
  int64_t FindPair(uint8_t code, int64_t from, int64_t limit, int64_t bound);

  // First q in [from, limit) with FF D8 FF at q, q + 1, q + 2, all before length();
  // -1 when there is none.
  int64_t FindSoiCandidate(int64_t from, int64_t limit);

  // First q in [from, limit) with FF at q and q + 1 < length(); -1 when there is none.
  int64_t FindFF(int64_t from, int64_t limit);

  // First q in [from, limit) where a marker that ends entropy-coded data begins: FF at q
  // and, at q + 1 < length(), a code that is none of 00 (stuffing), D0-D7 (restart) and FF
  // (fill; the marker is then the last FF of the run). -1 when there is none.
  int64_t FindMarker(int64_t from, int64_t limit);

 private:
  struct Slot {
    int64_t chunk = -1;
    uint64_t last_use = 0;
    std::unique_ptr<uint8_t[]> data;  // left uninitialised: every byte is read before use
  };
  void AddSlots(size_t count);  // up to `count` slots in all
  void Fetch(int64_t chunk);
  // The message for a chunk ending at `chunk_end` that could not be read whole.
  std::string_view ReadFailure(int64_t chunk_end);
  // First q in [from, limit) with `first` at q and `second` at q + 1, q + 1 < length();
  // -1 if none. Pairs that straddle two chunks are found too.
  int64_t FindBytePair(uint8_t first, uint8_t second, int64_t from, int64_t limit);
  // The chunk-by-chunk loop of the searches for two-byte patterns in [from, limit):
  // in_chunk(base, from, stop) finds the first one that begins in [from, stop) (stop when
  // none), with base[q] the byte at q; first and second test a pattern that straddles two
  // chunks. -1 when there is none.
  template <class InChunk, class First, class Second>
  int64_t ScanChunks(int64_t from, int64_t limit, InChunk in_chunk, First first, Second second);

  FileSystem& fs_;
  const std::atomic<bool>* stop_ = nullptr;
  FileHandle handle_;
  int64_t length_;
  size_t chunk_size_;
  size_t slot_bytes_;  // what each slot holds: a chunk, or the whole of a smaller input
  std::vector<Slot> slots_;
  uint64_t clock_ = 0;
  int64_t last_chunk_ = -1;
  int64_t last_begin_ = 0, last_end_ = 0;  // the offsets that last chunk holds
  const uint8_t* last_data_ = nullptr;
  // The next chunks, read on a thread of their own when ReadAheadDepth() asks for it;
  // destroyed first, before anything it reads into.
  std::unique_ptr<ReadAhead> read_ahead_;
};

}  // namespace carving
