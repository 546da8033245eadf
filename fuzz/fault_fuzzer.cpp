// libFuzzer entry: a pass over in-memory bytes with one file operation made to fail,
// chosen by the input's first two bytes, in each detection mode. Whatever fails, nothing
// partial may be left.
#include <cstdio>
#include <cstdlib>

#include "testing/faulted_pass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = carving::testing::CheckFaultedPass(data, size);
  if (broken.empty()) {
    broken = carving::testing::CheckFaultedPass(data, size, carving::DetectionMode::kStructure);
  }
  if (!broken.empty()) {
    std::fprintf(stderr, "broken promise: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
