// The promises of slices (PassOptions::range_start) and of passes that go on where another
// stopped (PassOptions::continuation), checked on a pass over in-memory bytes in recipes and
// structure modes. The fuzzer runs them on every input it makes; the reliability tests
// replay the seed corpus through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace carving::testing {

// Carves `data` once, then:
//   - cut in two, in the middle of the first picture, at the start of the second and at a
//     place the bytes choose: the two slices' images, one after the other, are the one
//     run's, each slice numbering from 1, each gauge rising to 100;
//   - gone on with after the first picture, from where its record says the walk resumes,
//     and from a place between pictures that the pass told of (behind a rejected
//     candidate, at the end of a stretch without any), with the next number: the rest of
//     the one run's images, under the same numbers and names.
// Returns an empty text when all hold, else what broke.
std::string CheckSliceInvariants(const uint8_t* data, size_t size);

}  // namespace carving::testing
