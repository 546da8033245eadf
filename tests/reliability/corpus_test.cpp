// The fuzzer's seed corpus, replayed through the promises the fuzzer checks, so that the
// ordinary build (and the sanitizer build) keeps them without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "carving/extraction_pass.h"
#include "testing/faulted_pass.h"
#include "testing/gauge_model.h"
#include "testing/input_reading.h"
#include "testing/memory_file_system.h"
#include "testing/pass_invariants.h"
#include "testing/slice_invariants.h"

namespace carving::testing {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> Seeds() {
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::directory_iterator(KORVEX_FUZZ_CORPUS))
    seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

TEST(SeedCorpus, EverySeedKeepsEveryPromise) {
  const std::vector<fs::path> seeds = Seeds();
  ASSERT_FALSE(seeds.empty());
  for (const fs::path& seed : seeds) {
    const std::vector<uint8_t> bytes = ReadAll(seed);
    EXPECT_EQ(CheckPassInvariants(bytes.data(), bytes.size()), "") << seed.filename();
    EXPECT_EQ(CheckInputReading(bytes.data(), bytes.size()), "") << seed.filename();
    EXPECT_EQ(CheckSliceInvariants(bytes.data(), bytes.size()), "") << seed.filename();
  }
}

// Every seed with a fault at each of the first calls of each file operation, in each
// manner: what the fault fuzzer explores at random, here in full for the seeds.
TEST(SeedCorpus, EverySeedUnderEveryFaultLeavesNothingPartial) {
  for (const fs::path& seed : Seeds()) {
    std::vector<uint8_t> bytes = ReadAll(seed);
    bytes.insert(bytes.begin(), 2, 0);
    for (int choice = 0; choice < kFaultedOperations * 3; ++choice) {  // operation, call 1 to 3
      for (int manner = 0; manner < 3 * 7; ++manner) {  // error, short, half; the error code
        bytes[0] = static_cast<uint8_t>(choice);
        bytes[1] = static_cast<uint8_t>(manner);
        ASSERT_EQ(CheckFaultedPass(bytes.data(), bytes.size()), "")
            << seed.filename() << " fault " << choice << "/" << manner;
      }
    }
  }
}

// The seeds named recipeNN reach recipe NN, so the fuzzer starts from every recipe.
TEST(SeedCorpus, RecipeSeedsReachTheirRecipe) {
  int found = 0;
  for (const fs::path& seed : Seeds()) {
    const std::string name = seed.filename().string();
    if (name.rfind("recipe", 0) != 0) continue;
    const int recipe = std::stoi(name.substr(6));
    MemoryFileSystem memory;
    memory.AddFile("seed", ReadAll(seed));
    NullProgress progress;
    ExtractionPass pass(memory, progress, PassOptions{});
    pass.Run("seed");
    ASSERT_EQ(pass.Images().size(), 1u) << name;
    EXPECT_EQ(pass.Images()[0].recipe, recipe) << name;
    ++found;
  }
  EXPECT_EQ(found, 11);
}

TEST(ExpectedGauge, FollowsTheWalkAndItsJumps) {
  // Three bytes: 33, 66 and 100 after the offsets 0, 1 and 2.
  EXPECT_EQ(ExpectedGauge(3, {}), (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(ExpectedGauge(0, {}), std::vector<int>{});
  // 40 bytes with an image at 10..21: 2 after offset 0, then up to 25 at offset 10, then
  // the jump to 21 shows 52.
  const std::vector<int> gauge = ExpectedGauge(40, {{10, 12}});
  EXPECT_EQ(gauge.front(), 2);
  EXPECT_EQ(gauge.back(), 100);
  const auto at25 = std::find(gauge.begin(), gauge.end(), 25);
  ASSERT_NE(at25, gauge.end());
  EXPECT_EQ(*(at25 + 1), 52);
}

}  // namespace
}  // namespace carving::testing
