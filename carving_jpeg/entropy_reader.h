// How libjpeg reads a picture's entropy-coded data, for the quick judge: Huffman tables
// derived as libjpeg derives them (the same refusals), its next_marker (the bytes it discards
// before a marker, and where its source stands when it warns of them), and a bit reader
// that refills when libjpeg's careful way refills, so that where libjpeg's source stands,
// and so what it reports, is known at every step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace carving::entropy {

// As libjpeg: a refill when fewer bits than this are left, before a look-up of this many.
constexpr int kLookBits = 8;

// A Huffman table as its DHT segment gives it.
struct TableSpec {
  bool defined = false;
  uint8_t bits[17] = {};
  uint8_t values[256] = {};
};

// A Huffman table derived as libjpeg derives it (the same codes, the same refusals), with a
// look-up of the codes up to kLookBits long.
struct HuffTable {
  int32_t maxcode[18] = {};
  int32_t valoffset[18] = {};
  uint8_t values[256] = {};
  // Per kLookBits-bit prefix: length << 8 | symbol; 0 when the code is longer.
  uint16_t look[1 << kLookBits] = {};

  // False where libjpeg would refuse the table.
  bool Build(const TableSpec& spec, bool dc) {
    uint8_t sizes[257];
    uint32_t codes[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
      const int count = spec.bits[l];
      if (p + count > 256) return false;
      for (int i = 0; i < count; ++i) sizes[p++] = static_cast<uint8_t>(l);
    }
    sizes[p] = 0;
    const int symbols = p;
    uint32_t code = 0;
    int size = sizes[0];
    p = 0;
    while (sizes[p] != 0) {
      while (sizes[p] == size) codes[p++] = code++;
      if (code >= (uint32_t{1} << size)) return false;
      code <<= 1;
      ++size;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
      if (spec.bits[l] != 0) {
        valoffset[l] = p - static_cast<int32_t>(codes[p]);
        p += spec.bits[l];
        maxcode[l] = static_cast<int32_t>(codes[p - 1]);
      } else {
        maxcode[l] = -1;
      }
    }
    valoffset[17] = 0;
    maxcode[17] = 0xFFFFF;
    for (int i = 0; i < symbols; ++i) {
      values[i] = spec.values[i];
      if (dc && values[i] > 15) return false;
    }
    for (int prefix = 0; prefix < (1 << kLookBits); ++prefix) {
      look[prefix] = 0;
      for (int l = 1; l <= kLookBits; ++l) {
        const int32_t value = prefix >> (kLookBits - l);
        if (value <= maxcode[l]) {
          const int index = value + valoffset[l];
          if (index >= 0 && index < symbols) {
            look[prefix] = static_cast<uint16_t>(l << 8 | values[index]);
          }
          break;
        }
      }
    }
    return true;
  }
};

// What libjpeg's next_marker finds from a position: the marker's code, the bytes it
// discards before it (counted its way: a stuffed FF 00 as two, fill bytes FF not at all),
// where its source stands when it warns of them, and the position after the code.
struct MarkerFound {
  uint8_t code = 0;
  int64_t discarded = 0;
  size_t synced = 0;
  size_t after = 0;
};

// False when the data ends first.
inline bool NextMarker(std::span<const uint8_t> data, size_t from, MarkerFound* found) {
  size_t p = from;
  int64_t discarded = 0;
  size_t synced = from;
  uint8_t c = 0;
  for (;;) {
    if (p >= data.size()) return false;
    c = data[p++];
    while (c != 0xFF) {
      ++discarded;
      synced = p;
      if (p >= data.size()) return false;
      c = data[p++];
    }
    do {
      if (p >= data.size()) return false;
      c = data[p++];
    } while (c == 0xFF);
    if (c != 0) break;
    discarded += 2;
    synced = p;
  }
  *found = {c, discarded, synced, p};
  return true;
}

// The entropy-coded data's bits, read as libjpeg reads them, refill for refill, so that
// where its source stands (and so what it reports) is known: FF, any fill bytes FF, then 00
// is a data byte FF; FF followed by anything else is a marker, which the refill takes in
// and stops at.
class BitReader {
 public:
  BitReader() = default;
  BitReader(std::span<const uint8_t> data, size_t pos) : data_(data), pos_(pos) {}
  // The same data, whose bytes up to where this reader stands are the same, in another place.
  void Rebind(std::span<const uint8_t> data) { data_ = data; }

  // False when the bits run into a marker first (libjpeg's premature end).
  [[gnu::always_inline]] bool Get(int n, uint32_t* value) {
    if (count_ < n) {
      Fill();
      if (count_ < n) return false;
    }
    count_ -= n;
    *value = static_cast<uint32_t>(bits_ >> count_) & ((uint32_t{1} << n) - 1);
    return true;
  }

  // n bits taken one at a time (correction bits): a refill only when none is left.
  bool Skip(int n) {
    while (n > 0) {
      if (count_ == 0) {
        Fill();
        if (count_ == 0) return false;
      }
      const int take = std::min(n, count_);
      count_ -= take;
      n -= take;
    }
    return true;
  }

  // The next symbol; -1 when the bits run into a marker first, -2 for a code of none of
  // the table's (libjpeg warns of both).
  [[gnu::always_inline]] int Decode(const HuffTable& table) {
    if (count_ < kLookBits) {
      Fill();
      if (count_ < kLookBits) return DecodeLong(table, 1);
    }
    const auto prefix =
        static_cast<uint32_t>(bits_ >> (count_ - kLookBits)) & ((1u << kLookBits) - 1);
    const uint16_t entry = table.look[prefix];
    if (entry == 0) return DecodeLong(table, kLookBits + 1);
    count_ -= entry >> 8;
    return entry & 0xFF;
  }

  // Where libjpeg's reading stands: past the marker once a refill has met one.
  size_t Fetched() const { return at_marker_ ? marker_after_ : pos_; }
  int BitsLeft() const { return count_; }
  // The marker a refill met, if any; 0 otherwise.
  uint8_t MetMarker() const { return at_marker_ ? marker_code_ : 0; }
  // The data ended with no marker: libjpeg's source would run dry, which this check does
  // not follow.
  bool RanOut() const { return ran_out_; }

  // Goes on after a restart marker that ends at `pos`.
  void Restart(size_t pos) {
    pos_ = pos;
    bits_ = 0;
    count_ = 0;
    at_marker_ = false;
  }

 private:
  // A code longer than the look-up, or one met with fewer bits left than the look-up takes:
  // from `first` bits on, bit by bit.
  [[gnu::noinline]] int DecodeLong(const HuffTable& table, int first) {
    uint32_t start = 0;
    if (!Get(first, &start)) return -1;
    auto code = static_cast<int32_t>(start);
    int l = first;
    while (code > table.maxcode[l]) {
      uint32_t bit = 0;
      if (!Get(1, &bit)) return -1;
      code = code << 1 | static_cast<int32_t>(bit);
      ++l;
    }
    if (l > 16) return -2;
    return table.values[(code + table.valoffset[l]) & 0xFF];
  }

  void Fill() {
    if (at_marker_) return;
    if (pos_ + 8 <= data_.size()) {
      // Whole bytes at once where none of the next eight is FF.
      uint64_t word = 0;
      std::memcpy(&word, &data_[pos_], 8);
      word = __builtin_bswap64(word);
      const uint64_t inverted = ~word;  // an FF byte becomes 00
      constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
      if (((inverted - kOnes) & ~inverted & kHighs) == 0) {
        const int n = (64 - count_) >> 3;
        bits_ = n == 8 ? word : bits_ << (8 * n) | word >> (64 - 8 * n);
        count_ += 8 * n;
        pos_ += static_cast<size_t>(n);
        return;
      }
    }
    while (count_ <= 56) {
      if (pos_ >= data_.size()) {
        ran_out_ = true;
        return;
      }
      const uint8_t byte = data_[pos_];
      size_t next = pos_ + 1;
      if (byte == 0xFF) {
        while (next < data_.size() && data_[next] == 0xFF) ++next;
        if (next >= data_.size()) {
          ran_out_ = true;
          return;
        }
        if (data_[next] != 0) {
          at_marker_ = true;
          marker_code_ = data_[next];
          marker_after_ = next + 1;
          return;
        }
        ++next;  // the stuffed zero
      }
      bits_ = bits_ << 8 | byte;
      count_ += 8;
      pos_ = next;
    }
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
  bool at_marker_ = false;
  uint8_t marker_code_ = 0;
  size_t marker_after_ = 0;
  bool ran_out_ = false;
};

}  // namespace carving::entropy
