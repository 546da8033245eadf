// The input as the walk reads it, in small chunks, against a plain byte-by-byte reading.
// The fuzzer runs it on every input it makes; the reliability tests replay the seed
// corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace carving::testing {

// Reads the input in small chunks so that every chunk boundary of a small input is
// crossed: ByteAt, the searches for FF D8 FF and for marker pairs, and the remembering
// pair searches each give what a plain byte-by-byte reading of `data` gives. The chunk
// size (1 to 16 bytes) and the number of chunks kept (1 to 3) come from the first two
// bytes. Returns an empty text when all agree, else the first disagreement.
std::string CheckInputReading(const uint8_t* data, size_t size);

}  // namespace carving::testing
