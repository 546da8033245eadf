// The promises that every pass must keep, whatever its input, checked on a pass over
// in-memory bytes. The fuzzer runs them on every input it makes; the reliability tests
// replay the seed corpus through them in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace carving::testing {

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

}  // namespace carving::testing
