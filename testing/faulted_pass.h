// A pass over in-memory bytes with one file operation made to fail: whatever fails,
// nothing partial may be left. The fault fuzzer runs it on every input it makes; the
// reliability tests replay the seed corpus through it under every fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "carving/extraction_pass.h"

namespace carving::testing {

// How many file operations the first byte chooses from.
inline constexpr int kFaultedOperations = 9;

// The first two bytes choose a file operation, the k-th call of it to fail and how; the
// rest is the input. A fault at ReadAt or Write also reaches the copies, which then take
// the default way, by reads and writes. Runs one pass with that fault and checks that, whether the
// pass failed or not, every image it reports written is whole under its name, the count equals the
// images written, no temporary file is left, and every file it opened is closed. Returns an empty
// text when all hold, else what broke.
// `mode`: the detection mode of the pass (structure mode keeps partial images too).
std::string CheckFaultedPass(const uint8_t* data, size_t size,
                             DetectionMode mode = DetectionMode::kRecipes);

}  // namespace carving::testing
