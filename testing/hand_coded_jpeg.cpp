/*
 * Builds a complete baseline grey JPEG as bytes: fixed headers first, then two Huffman tables,
 * then the blocks, which the picture's callback supplies one by one and BitWriter packs into the
 * scan.
 */
#include "testing/hand_coded_jpeg.h"

namespace carving::testing {

namespace {

// Five bits give 32 codes and a table uses at most 16 of them, from 00000 to 01111, so no valid
// code starts with a one.
constexpr int kCodeBits = 5;

// Bits, most significant first, into bytes with every FF followed by a stuffed 00.
class BitWriter {
 public:
  void Put(uint32_t bits, int count) {
    // Only the low `count` bits are used, and a count of 0 writes nothing, as for a DC difference
    // of category 0.
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>(uint32_t{byte_} << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) Flush();
    }
  }
  // The last byte padded with one bits.
  std::vector<uint8_t> Finish() {
    while (filled_ != 0) Put(1, 1);
    // Moves the bytes out, so a writer serves one scan only.
    return std::move(bytes_);
  }

 private:
  void Flush() {
    bytes_.push_back(byte_);
    // Without the 00 a decoder would take the FF as the start of a marker.
    if (byte_ == 0xFF) bytes_.push_back(0);
    byte_ = 0;
    filled_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

void Append(std::vector<uint8_t>& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
}

// A DHT segment for one table of `symbols` codes of kCodeBits bits, symbol i coded as i.
void Table(std::vector<uint8_t>& out, int class_and_index, int symbols) {
  // The length's high byte is fixed at 0. With 12 symbols the low byte is 2 + 1 + 16 + 12 = 31.
  Append(out, {0xFF, 0xC4, 0, 2 + 1 + 16 + symbols, class_and_index});
  for (int l = 1; l <= 16; ++l) out.push_back(static_cast<uint8_t>(l == kCodeBits ? symbols : 0));
  for (int i = 0; i < symbols; ++i) out.push_back(static_cast<uint8_t>(i));
}

}  // namespace

std::vector<uint8_t> HandCodedGrey(const HandPicture& picture) {
  std::vector<uint8_t> out;
  Append(out, {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0});
  out.insert(out.end(), 64, 1);
  // Height comes before width, two bytes each: 256 is written as 01 00.
  Append(out, {0xFF, 0xC0, 0, 11, 8, picture.height >> 8, picture.height & 0xFF, picture.width >> 8,
               picture.width & 0xFF, 1, 1, 0x11, 0});
  Table(out, 0x00, picture.wide_tables ? 16 : 12);
  Table(out, 0x10, picture.wide_tables ? 16 : 11);
  Append(out, {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
  BitWriter bits;
  // One block covers 8 by 8 pixels, so 256 by 256 gives 32 * 32 = 1024 callbacks, row by row.
  const int blocks = (picture.width / 8) * (picture.height / 8);
  for (int i = 0; i < blocks; ++i) {
    const HandBlock b = picture.block(i);
    bits.Put(static_cast<uint32_t>(b.dc_size), kCodeBits);
    bits.Put(b.dc_bits, b.dc_size);
    if (b.ac_size != 0) {
      // An AC symbol holds a zero run in its high four bits; sizes up to 15 leave that at 0, so
      // the value is the first AC coefficient.
      bits.Put(static_cast<uint32_t>(b.ac_size), kCodeBits);
      bits.Put(b.ac_bits, b.ac_size);
    }
    if (b.bad_end) {
      // JPEG codes are at most 16 bits long, so 17 ones cannot be matched at any length.
      bits.Put(0x1FFFF, 17);
    } else {
      bits.Put(0, kCodeBits);
    }
  }
  const std::vector<uint8_t> data = bits.Finish();
  out.insert(out.end(), data.begin(), data.end());
  Append(out, {0xFF, 0xD9});
  return out;
}

}  // namespace carving::testing
