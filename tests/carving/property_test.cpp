// On many random inputs built to hit every recipe, the engine writes exactly the images of
// the plain byte-by-byte model, with the same bytes, and shows the same percentages.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "reference_walk.h"
#include "testing/pass_harness.h"
#include "testing/recipe_layouts.h"
#include "testing/scan_paths.h"

namespace carving::testing {
namespace {

// Filler rich in the bytes that matter: FF, the markers, and lengths.
Bytes Filler(std::mt19937& rng, size_t n) {
  static const uint8_t kHot[] = {0xFF, 0xFF, 0xD8, 0xD9, 0xDA, 0xDB, 0xE0, 0xE1,
                                 0xE2, 0xEC, 0xED, 0xEE, 0xFE, 0xC0, 0x00, 0x10};
  Bytes b(n);
  for (uint8_t& x : b) {
    const auto r = rng() % 100;
    x = r < 55 ? static_cast<uint8_t>(rng()) : kHot[rng() % sizeof kHot];
  }
  return b;
}

// A planted stream: correct, or broken in one place, cut short, or without its end marker.
Bytes Planted(std::mt19937& rng) {
  Bytes s = StreamForRecipe(1 + static_cast<int>(rng() % 11));
  switch (rng() % 6) {
    case 0:
      s[rng() % s.size()] = static_cast<uint8_t>(rng());
      break;
    case 1:
      s[4 + rng() % (s.size() - 4)] = 0xFF;
      break;
    case 2:
      s.resize(rng() % s.size());
      break;
    case 3:
      s.resize(s.size() - 2);
      break;
    default:
      break;
  }
  return s;
}

Bytes RandomInput(std::mt19937& rng) {
  Bytes in;
  const int pieces = static_cast<int>(rng() % 6);
  for (int i = 0; i < pieces; ++i) {
    const Bytes f = Filler(rng, rng() % 64);
    in.insert(in.end(), f.begin(), f.end());
    const Bytes s = Planted(rng);
    in.insert(in.end(), s.begin(), s.end());
  }
  const Bytes f = Filler(rng, rng() % 300);
  in.insert(in.end(), f.begin(), f.end());
  return in;
}

class Property : public OnEveryScanPath {};
KORVEX_ON_EVERY_SCAN_PATH(Property);

TEST_P(Property, EngineAgreesWithThePlainModel) {
  // The default reading and walk, then chunk boundaries and walk windows close together,
  // so that every chunk and window edge falls on candidates, images and their ends.
  struct Reading {
    size_t chunk;
    int64_t window;
  } readings[] = {{0, 0}, {5, 0}, {64, 0}, {0, 1}, {0, 2}, {0, 7}, {5, 13}};
  std::mt19937 rng(20261215);
  std::map<int, int> fired;
  for (int round = 0; round < 4000; ++round) {
    const Bytes in = RandomInput(rng);
    const ReferenceResult expected = ReferenceWalk(in);
    for (const auto [chunk, window] : readings) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", window " + std::to_string(window));
      MemoryFileSystem fs;
      fs.AddFile("in.bin", in);
      fs.AddFolder("out");
      RecordingProgress progress;
      ExtractionPass pass(
          fs, progress, {.output_folder = "out", .read_chunk_size = chunk, .walk_window = window});
      pass.Run("in.bin");
      ASSERT_EQ(pass.Images().size(), expected.images.size()) << "round " << round;
      for (size_t i = 0; i < expected.images.size(); ++i) {
        const ImageRecord& got = pass.Images()[i];
        const ReferenceImage& want = expected.images[i];
        ASSERT_EQ(got.offset, want.offset) << "round " << round << " image " << i;
        ASSERT_EQ(got.length, want.length) << "round " << round << " image " << i;
        ASSERT_EQ(got.recipe, want.recipe) << "round " << round << " image " << i;
        const Bytes span(in.begin() + want.offset, in.begin() + want.offset + want.length);
        ASSERT_EQ(fs.FileBytes("out/" + got.file), span);
        if (chunk == 0 && window == 0) ++fired[want.recipe];
      }
      ASSERT_EQ(progress.values, expected.gauge) << "round " << round;
    }
  }
  for (int recipe = 1; recipe <= 11; ++recipe) {
    EXPECT_GT(fired[recipe], 0) << "no generated input made recipe " << recipe << " fire";
  }
}

// Inputs full of candidates that never end: each search must be answered from what earlier
// searches found, or this takes hours instead of moments.
TEST_P(Property, ManyCandidatesWithoutAnEndStayAgreeable) {
  Bytes in;
  for (int i = 0; i < 20000; ++i) {
    const Bytes c = (i % 3 == 0)   ? Bytes{0xFF, 0xD8, 0xFF, 0xDB}
                    : (i % 3 == 1) ? Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xDB}
                                   : Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0xFF, 0xDB};
    in.insert(in.end(), c.begin(), c.end());
  }
  PassRun run = RunPass(in);
  EXPECT_TRUE(run.images.empty());
  EXPECT_EQ(run.gauge.back(), 100);
}

}  // namespace
}  // namespace carving::testing
