#include "carving/input_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "carving/file_error.h"
#include "carving/texts.h"

namespace carving {

InputBuffer::InputBuffer(FileSystem& fs, FileHandle handle, int64_t length, size_t chunk_size,
                         int slots)
    : fs_(fs), handle_(handle), length_(length), chunk_size_(chunk_size) {
  // A small input needs one chunk of its own size, not a full one.
  const int64_t chunks_in_input =
      (length + static_cast<int64_t>(chunk_size) - 1) / static_cast<int64_t>(chunk_size);
  const int count = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(slots, chunks_in_input)));
  const size_t slot_bytes = static_cast<size_t>(std::min<int64_t>(chunk_size, std::max<int64_t>(length, 1)));
  try {
    slots_.resize(static_cast<size_t>(count));
    for (Slot& slot : slots_) slot.data.resize(slot_bytes);
  } catch (const std::bad_alloc&) {
    throw FileError(std::string(texts::kOutOfMemory));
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
    const int64_t begin = chunk * static_cast<int64_t>(chunk_size_);
    const size_t want = static_cast<size_t>(std::min<int64_t>(chunk_size_, length_ - begin));
    size_t got = 0;
    const int err = fs_.ReadAt(handle_, begin, victim->data.data(), want, &got);
    if (err != 0 || got != want) {
      // The file can no longer be read as far as it was long when it was loaded.
      victim->chunk = -1;
      last_chunk_ = -1;
      throw FileError(std::string(texts::kStreamReadError));
    }
    victim->chunk = chunk;
  }
  victim->last_use = ++clock_;
  last_chunk_ = chunk;
  last_data_ = victim->data.data();
}

int64_t InputBuffer::FindFF(int64_t from, int64_t limit) {
  limit = std::min(limit, length_);
  const int64_t chunk_bytes = static_cast<int64_t>(chunk_size_);
  while (from < limit) {
    const int64_t chunk = from / chunk_bytes;
    if (chunk != last_chunk_) Fetch(chunk);
    const int64_t chunk_begin = chunk * chunk_bytes;
    const int64_t stop = std::min(limit, chunk_begin + chunk_bytes);
    const uint8_t* base = last_data_ - chunk_begin;  // base[q] is the byte at offset q
    const void* hit = std::memchr(base + from, 0xFF, static_cast<size_t>(stop - from));
    if (hit != nullptr) return static_cast<const uint8_t*>(hit) - base;
    from = stop;
  }
  return -1;
}

int64_t InputBuffer::FindPair(uint8_t code, int64_t from, int64_t limit, int64_t bound) {
  bound = std::min(bound, length_);
  limit = std::min(limit, bound - 1);  // the pair's second byte must lie before the bound
  while (from < limit) {
    const int64_t q = FindFF(from, limit);
    if (q < 0) return -1;
    if (ByteAt(q + 1) == code) return q;
    from = q + 1;
  }
  return -1;
}

int64_t InputBuffer::FindSoiCandidate(int64_t from, int64_t limit) {
  limit = std::min(limit, length_ - 2);
  while (from < limit) {
    const int64_t q = FindFF(from, limit);
    if (q < 0) return -1;
    if (ByteAt(q + 1) == 0xD8 && ByteAt(q + 2) == 0xFF) return q;
    from = q + 1;
  }
  return -1;
}

}  // namespace carving
