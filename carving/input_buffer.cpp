#include "carving/input_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "carving/byte_scan.h"
#include "carving/file_error.h"
#include "carving/markers.h"
#include "carving/texts.h"

namespace carving {

InputBuffer::InputBuffer(FileSystem& fs, FileHandle handle, int64_t length, size_t chunk_size,
                         int slots, bool read_ahead)
    : fs_(fs),
      handle_(handle),
      length_(length),
      chunk_size_(chunk_size),
      slot_bytes_(static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(chunk_size), std::max<int64_t>(length, 1)))) {
  // A small input needs one chunk of its own size, not a full one.
  const int64_t chunks_in_input =
      (length + static_cast<int64_t>(chunk_size) - 1) / static_cast<int64_t>(chunk_size);
  const int count =
      static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(slots, chunks_in_input)));
  AddSlots(static_cast<size_t>(count));
  if (const int depth = ReadAheadDepth();
      read_ahead && depth > 0 && chunks_in_input > 1 && fs.ConcurrentReads()) {
    try {
      read_ahead_ = std::make_unique<ReadAhead>(fs, handle, length, chunk_size, slot_bytes_, depth);
    } catch (const std::exception&) {
      // No thread or no memory for its chunks: the walk reads them itself.
    }
  }
}

void InputBuffer::AddSlots(size_t count) {
  try {
    while (slots_.size() < count) {
      Slot slot;
      slot.data.reset(new uint8_t[slot_bytes_]);
      slots_.push_back(std::move(slot));
    }
  } catch (const std::bad_alloc&) {
    throw FileError(std::string(texts::kOutOfMemory));
  }
}

void InputBuffer::KeepInMemory(int64_t bytes) {
  const auto chunk = static_cast<int64_t>(chunk_size_);
  const int64_t chunks_in_input = (length_ + chunk - 1) / chunk;
  // One more than the stretch spans, for the chunk where the walk itself stands.
  // Slots are looked through one by one on every chunk read, so their number stays small;
  // chunks too small for that many to hold the stretch only cost more reads.
  const int64_t wanted = std::min(
      {chunks_in_input, int64_t{kMaxSlots}, (std::max<int64_t>(bytes, 0) + chunk - 1) / chunk + 1});
  if (wanted > static_cast<int64_t>(slots_.size())) AddSlots(static_cast<size_t>(wanted));
}

void InputBuffer::CopyOut(int64_t from, int64_t count, uint8_t* out) {
  while (count > 0) {
    if (from < last_begin_ || from >= last_end_) Fetch(from / static_cast<int64_t>(chunk_size_));
    const int64_t n = std::min(count, last_end_ - from);
    std::memcpy(out, last_data_ + (from - last_begin_), static_cast<size_t>(n));
    out += n;
    from += n;
    count -= n;
  }
}

void InputBuffer::Fetch(int64_t chunk) {
  Slot* victim = &slots_[0];
  for (Slot& slot : slots_) {
    if (slot.chunk == chunk) {
      victim = &slot;
      break;
    }
    if (slot.last_use < victim->last_use) victim = &slot;
  }
  if (victim->chunk != chunk) {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw StopRequest{};
    const int64_t begin = chunk * static_cast<int64_t>(chunk_size_);
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk_size_), length_ - begin));
    const ReadAhead::Result ahead =
        read_ahead_ ? read_ahead_->Take(chunk, &victim->data) : ReadAhead::Result::kNotAhead;
    bool whole = ahead == ReadAhead::Result::kRead;
    if (ahead == ReadAhead::Result::kNotAhead) {
      size_t got = 0;
      whole = fs_.ReadAt(handle_, begin, victim->data.get(), want, &got) == 0 && got == want;
    }
    if (!whole) {
      // The file can no longer be read as far as it was long when it was loaded.
      victim->chunk = -1;
      last_chunk_ = -1;
      last_begin_ = last_end_ = 0;
      throw FileError(std::string(ReadFailure(begin + static_cast<int64_t>(want))));
    }
    victim->chunk = chunk;
  }
  victim->last_use = ++clock_;
  last_chunk_ = chunk;
  last_begin_ = chunk * static_cast<int64_t>(chunk_size_);
  last_end_ = std::min(length_, last_begin_ + static_cast<int64_t>(chunk_size_));
  last_data_ = victim->data.get();
}

std::string_view InputBuffer::ReadFailure(int64_t chunk_end) {
  // Until a first chunk was read, the input was never read as far as its length: the
  // load's failure. After, a file now shorter than the chunk shrank while it was carved, as
  // the copy of an image says when it comes up short.
  if (clock_ == 0) return texts::kStreamReadError;
  int64_t now = 0;
  if (fs_.Size(handle_, &now) == 0 && now < chunk_end) return texts::kReadBeyondEnd;
  return texts::kStreamReadError;
}

template <class InChunk, class First, class Second>
int64_t InputBuffer::ScanChunks(int64_t from, int64_t limit, InChunk in_chunk, First first,
                                Second second) {
  limit = std::min(limit, length_ - 1);
  const int64_t chunk_bytes = static_cast<int64_t>(chunk_size_);
  while (from < limit) {
    const int64_t chunk = from / chunk_bytes;
    if (chunk != last_chunk_) Fetch(chunk);
    const int64_t chunk_begin = chunk * chunk_bytes;
    const int64_t chunk_end = std::min(length_, chunk_begin + chunk_bytes);
    const uint8_t* base = last_data_ - chunk_begin;  // base[q] is the byte at offset q
    // Pairs that lie wholly in this chunk, then the one that straddles its end.
    const int64_t stop = std::min(limit, chunk_end - 1);
    if (from < stop) {
      const int64_t q = in_chunk(base, from, stop);
      if (q < stop) return q;
    }
    if (stop == limit) break;
    if (first(base[stop]) && second(*ByteAt(stop + 1))) return stop;
    from = chunk_end;
  }
  return -1;
}

int64_t InputBuffer::FindBytePair(uint8_t first, uint8_t second, int64_t from, int64_t limit) {
  return ScanChunks(
      from, limit,
      [&](const uint8_t* base, int64_t begin, int64_t stop) {
        const size_t n = static_cast<size_t>(stop + 1 - begin);
        return begin + static_cast<int64_t>(ScanForPair(base + begin, n, first, second));
      },
      [&](uint8_t b) { return b == first; }, [&](uint8_t b) { return b == second; });
}

int64_t InputBuffer::FindPair(uint8_t code, int64_t from, int64_t limit, int64_t bound) {
  bound = std::min(bound, length_);
  limit = std::min(limit, bound - 1);  // the pair's second byte must lie before the bound
  return FindBytePair(kMarkerPrefix, code, from, limit);
}

int64_t InputBuffer::FindSoiCandidate(int64_t from, int64_t limit) {
  limit = std::min(limit, length_ - 2);
  while (from < limit) {
    const int64_t q = FindBytePair(kMarkerPrefix, kSoi, from, limit);
    if (q < 0) return -1;
    if (ByteAt(q + 2) == kMarkerPrefix) return q;
    from = q + 1;
  }
  return -1;
}

namespace {

// Whether FF `code` is a marker that ends entropy-coded data.
bool EndsEntropyData(uint8_t code) {
  return code != 0x00 && code != 0xFF && (code < 0xD0 || code > 0xD7);
}

}  // namespace

int64_t InputBuffer::FindFF(int64_t from, int64_t limit) {
  return ScanChunks(
      from, limit,
      [](const uint8_t* base, int64_t begin, int64_t stop) {
        const void* ff = std::memchr(base + begin, 0xFF, static_cast<size_t>(stop - begin));
        return ff == nullptr ? stop : static_cast<const uint8_t*>(ff) - base;
      },
      [](uint8_t b) { return b == 0xFF; }, [](uint8_t) { return true; });
}

int64_t InputBuffer::FindMarker(int64_t from, int64_t limit) {
  return ScanChunks(
      from, limit,
      [](const uint8_t* base, int64_t begin, int64_t stop) {
        const size_t n = static_cast<size_t>(stop + 1 - begin);
        return begin + static_cast<int64_t>(ScanForMarker(base + begin, n));
      },
      [](uint8_t b) { return b == 0xFF; }, EndsEntropyData);
}

}  // namespace carving
