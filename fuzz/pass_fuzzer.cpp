// libFuzzer entry: one input is the bytes of one file to carve. The pass runs on an
// in-memory file system, so a run touches no disk; every promise of a pass is checked
// and a broken one stops the fuzzer with what broke. The same bytes are then read in
// small chunks and checked against a plain reading, carved in structure mode with that
// mode's promises, and carved in slices and in passes that go on where another stopped.
#include <cstdio>
#include <cstdlib>

#include "testing/input_reading.h"
#include "testing/pass_invariants.h"
#include "testing/slice_invariants.h"
#include "testing/structure_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = carving::testing::CheckPassInvariants(data, size);
  if (broken.empty()) broken = carving::testing::CheckInputReading(data, size);
  if (broken.empty()) broken = carving::testing::CheckStructureInvariants(data, size);
  if (broken.empty()) broken = carving::testing::CheckSliceInvariants(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
