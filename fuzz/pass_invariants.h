// The promises that every pass must keep, whatever its input, checked on one pass over
// in-memory bytes. The fuzzer runs them on every input it makes; the reliability tests
// replay the seed corpus through them in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace carving::fuzz {

// The percentages a pass must report for an input of `size` bytes in which the images
// listed (offset, length) were written: the distinct values of (100 * StartPos) div size
// over the positions the walk visits, the jump after each image included.
std::vector<int> ExpectedGauge(int64_t size,
                               const std::vector<std::pair<int64_t, int64_t>>& images);

// Runs a pass over `data` on a MemoryFileSystem into an empty output folder, then a
// second pass over the same input into the same folder, and checks:
//   - no pass fails, and every file it opened is closed;
//   - every image starts FF D8 FF, ends FF D9, lies inside the input and holds exactly
//     the input's bytes there; images come in order and never overlap; the numbers run
//     1, 2, 3 without gaps; the recipe belongs to the group of the candidate's fourth byte;
//   - the folder holds exactly the images written: no temporary file is left;
//   - the gauge reports exactly the expected percentages, never goes down, and ends at
//     100 on a non-empty input;
//   - the second pass writes the same images under the fallback names and leaves the
//     first pass's files and the input as they were.
// Returns an empty text when all hold, else what broke.
std::string CheckPassInvariants(const uint8_t* data, size_t size);

// The first two bytes choose a file operation, the k-th call of it to fail and how; the
// rest is the input. Runs one pass with that fault and checks that, whether the pass
// failed or not, every image it reports written is whole under its name, the count equals
// the images written, no temporary file is left, and every file it opened is closed.
std::string CheckFaultedPass(const uint8_t* data, size_t size);

// The input as the walk reads it, in small chunks so that every chunk boundary of a
// small input is crossed: ByteAt, the searches for FF D8 FF and for marker pairs, and the
// remembering pair searches each give what a plain byte-by-byte reading of `data` gives.
// The chunk size (1 to 16 bytes) and the number of chunks kept (1 to 3) come from the
// first two bytes. Returns an empty text when all agree, else the first disagreement.
std::string CheckInputReading(const uint8_t* data, size_t size);

}  // namespace carving::fuzz
