// What the fuzzers check in structure mode, replayed in the ordinary build: the seed
// corpus and the real pictures (whole, cut and spliced) keep every promise of a
// structure-mode pass, and a failing file operation leaves nothing partial behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/faulted_pass.h"
#include "testing/structure_invariants.h"
#include "tests/structure/structure_harness.h"

namespace carving::testing {
namespace {

namespace fs = std::filesystem;

std::vector<Bytes> Inputs() {
  std::vector<Bytes> inputs;
  for (const auto& entry : fs::directory_iterator(KORVEX_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const Bytes baseline = Fixture("cjpeg-baseline.jpg"), exif = Fixture("exiftool-all.jpg");
  const Bytes mpo = Fixture("pillow-stereo.mpo"), progressive = Fixture("cjpeg-progressive.jpg");
  inputs.push_back(Join({Filler(40), exif, mpo, progressive}));
  inputs.push_back(Join({Bytes(baseline.begin(), baseline.begin() + 900), exif}));
  inputs.push_back(Bytes(progressive.begin(), progressive.begin() + 1000));
  inputs.push_back(
      Join({Bytes(exif.begin(), exif.begin() + 2000), Bytes(mpo.begin() + 700, mpo.end())}));
  return inputs;
}

TEST(StructurePromises, EveryInputKeepsEveryPromise) {
  const std::vector<Bytes> inputs = Inputs();
  ASSERT_GT(inputs.size(), 4u);
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(CheckStructureInvariants(inputs[i].data(), inputs[i].size()), "") << "input " << i;
  }
}

TEST(StructurePromises, EveryFaultLeavesNothingPartial) {
  for (Bytes bytes : Inputs()) {
    bytes.insert(bytes.begin(), 2, 0);
    for (int choice = 0; choice < kFaultedOperations * 3; ++choice) {
      for (int manner = 0; manner < 3 * 7; manner += 4) {
        bytes[0] = static_cast<uint8_t>(choice);
        bytes[1] = static_cast<uint8_t>(manner);
        ASSERT_EQ(CheckFaultedPass(bytes.data(), bytes.size(), DetectionMode::kStructure), "")
            << "fault " << choice << "/" << manner;
      }
    }
  }
}

}  // namespace
}  // namespace carving::testing
