// libFuzzer entry: a pass over in-memory bytes with one file operation made to fail,
// chosen by the input's first two bytes. Whatever fails, nothing partial may be left.
#include <cstdio>
#include <cstdlib>

#include "fuzz/pass_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = carving::fuzz::CheckFaultedPass(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
