// PairIndex: remembers what searches for one kind of marker pair (FF D9, FF DB, FF DA)
// have already proved, so that no byte is scanned twice for the same pair and a pass
// stays linear in time on any input.
//
// It keeps disjoint stretches [from, hit]: no pair begins in [from, hit), and one begins
// at hit (or hit is the end: none at all). A search that starts inside a stretch is
// answered at once; one that starts elsewhere scans only up to the next stretch.
#pragma once

#include <cstdint>
#include <map>
#include <memory_resource>

#include "carving/input_buffer.h"

namespace carving {

class PairIndex {
 public:
  // As a code, the next marker that ends entropy-coded data (InputBuffer::FindMarker):
  // FF 00 is never a marker, so the value is free.
  static constexpr uint8_t kAnyMarker = 0x00;

  PairIndex(InputBuffer& buffer, uint8_t code, int64_t input_size)
      : buffer_(buffer), code_(code), input_size_(input_size) {}

  // First q >= from where an FF code pair (or, for kAnyMarker, such a marker) begins with
  // both bytes before InputSize; InputSize when there is none.
  int64_t Find(int64_t from);

  // Searches never start before `floor` again: forget what lies behind it.
  void ForgetBefore(int64_t floor);

 private:
  InputBuffer& buffer_;
  uint8_t code_;
  int64_t input_size_;
  // Stretches come and go with every candidate; their nodes are recycled, not allocated.
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<int64_t, int64_t> stretches_{&pool_};  // from -> hit
};

}  // namespace carving
