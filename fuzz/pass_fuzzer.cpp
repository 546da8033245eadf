// libFuzzer entry: one input is the bytes of one file to carve. The pass runs on an
// in-memory file system, so a run touches no disk; every promise of a pass is checked
// and a broken one stops the fuzzer with what broke. The same bytes are then read in
// small chunks and checked against a plain reading.
#include <cstdio>
#include <cstdlib>

#include "fuzz/pass_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = carving::fuzz::CheckPassInvariants(data, size);
  if (broken.empty()) broken = carving::fuzz::CheckInputReading(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
