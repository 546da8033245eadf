// Grey pictures coded by hand, block by block, for faults no encoder makes: a code of none of
// the table's where libjpeg's fast way would read it as the end of a block, a coefficient
// no 8-bit picture has. Every value is quantised by 1; every Huffman code is 5 bits long
// and stands for its own index: DC categories 0 to 11 (to 15 with `wide_tables`), and AC
// symbols 00 (end of block) and 01 to 0A (to 0F), a coefficient of that size at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace carving::testing {

struct HandBlock {
  int dc_size = 0;  // the DC difference's category, and its raw bits
  uint32_t dc_bits = 0;
  int ac_size = 0;  // one AC coefficient, the first, of this size (0: none), and its raw bits
  uint32_t ac_bits = 0;
  // The end of block coded as 17 one bits, a code of none of the table's: libjpeg's fast way
  // reads it as symbol 0, the end of block, without a word; its careful way warns.
  bool bad_end = false;
};

struct HandPicture {
  int width = 256, height = 256;  // multiples of 8
  bool wide_tables = false;       // tables that hold categories beyond an 8-bit picture's
  std::function<HandBlock(int index)> block = [](int) { return HandBlock{}; };
};

// SOI, DQT, SOF0 (one component), DHT, DHT, SOS, the blocks in order, EOI.
std::vector<uint8_t> HandCodedGrey(const HandPicture& picture);

}  // namespace carving::testing
