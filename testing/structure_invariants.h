// The promises of a structure-mode pass, whatever its input, checked on passes over
// in-memory bytes (without and with partial images). The pass fuzzer runs them on every
// input it makes; the structure tests replay the seed corpus through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace carving::testing {

// Runs a structure-mode pass over `data`, then one that keeps partial images, each into an
// empty folder, and checks:
//   - no pass fails, every file it opened is closed, no temporary file is left;
//   - every image lies inside the input and holds exactly its bytes, starts FF D8 FF and
//     ends FF D9 (a partial one only with partial images kept); images come in order, never
//     overlap, and are numbered 1, 2, 3;
//   - each image walks cleanly on its own: read as a file of its own, it is complete (or,
//     when partial, truncated at its end), with the same layout and frame;
//   - keeping partial images loses no complete one;
//   - the work stays linear: walk steps and bytes read under 64 per input byte plus 65,536;
//   - each of the first refused candidates is refused for what a walk of its own says;
//   - the gauge never goes down and ends at 100 on a non-empty input.
// Returns an empty text when all hold, else what broke.
std::string CheckStructureInvariants(const uint8_t* data, size_t size);

}  // namespace carving::testing
