// The walk: candidates, the resume after an image, the gauge, the result text.
#include "carving/extraction_pass.h"

#include <gtest/gtest.h>

#include <numeric>

#include "carving/texts.h"
#include "testing/gauge_model.h"
#include "testing/pass_harness.h"
#include "testing/recipe_layouts.h"

namespace carving::testing {
namespace {

// 40 bytes: FF D8 FF DB at 10, table bytes, FF D9 at 20, FF D8 FF C4 at 22.
Bytes WorkedExample() {
  Bytes in(40, 0x00);
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x01,
                      0x02, 0x03, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xC4};
  std::copy(head.begin(), head.end(), in.begin() + 10);
  return in;
}

TEST(ExtractionPass, WorkedExampleWritesOneImageAndJumpsTheGauge) {
  MemoryFileSystem fs;
  const Bytes in = WorkedExample();
  PassRun run = RunPass(fs, in);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.images, (std::vector<Found>{{10, 12, 11}}));
  EXPECT_EQ(fs.FileBytes("out/image1.jpg"), Bytes(in.begin() + 10, in.begin() + 22));
  EXPECT_EQ(run.result_text, "Extracted 1 jpegs total");
  // Visited after each offset: 1..10, then the jump to 21, then 22..40.
  GaugeModel gauge(40);
  for (int64_t s = 1; s <= 10; ++s) gauge.Visit(s);
  for (int64_t s = 21; s <= 40; ++s) gauge.Visit(s);
  EXPECT_EQ(run.gauge, gauge.Values());
  EXPECT_EQ(run.gauge.front(), 2);
  EXPECT_EQ(run.gauge[10], 52);
  EXPECT_EQ(run.gauge.back(), 100);
}

TEST(ExtractionPass, GaugeShowsEachDistinctPercentageOnce) {
  struct Case {
    size_t size;
    std::vector<int> expected;
  } cases[] = {
      {0, {}},  // the walk does not run: the gauge stays where set-up left it
      {1, {100}},
      {3, {33, 66, 100}},
      {7, {14, 28, 42, 57, 71, 85, 100}},
  };
  for (const Case& c : cases) {
    PassRun run = RunPass(Zeros(c.size));
    EXPECT_EQ(run.gauge, c.expected) << c.size;
    EXPECT_EQ(run.result_text, "Extracted 0 jpegs total");
  }
  // Large inputs show every value from 0 to 100 once, in order.
  PassRun big = RunPass(Zeros(1000));
  std::vector<int> all(101);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(big.gauge, all);
}

TEST(ExtractionPass, CandidatesThatGetNoRecipe) {
  const Bytes cases[] = {
      {0x00, 0xFF, 0xD8, 0xFF},                    // no fourth byte
      {0xFF, 0xD8, 0xFF, 0xFF, 0xDB, 0xFF, 0xD9},  // fill byte before the first marker
      {0xFF, 0xD8, 0xFF, 0xC0, 0xFF, 0xDB, 0xFF, 0xD9},
      {0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0xDB, 0xFF, 0xD9},
      {0xFF, 0xD8, 0xFF, 0xE2, 0xFF, 0xDB, 0xFF, 0xD9},
      {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xDB, 0xFF, 0xD9},
      {0xFF, 0xD8, 0xFF, 0xDB},              // no FF D9 anywhere
      {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0xFF},  // an FF as the last byte ends nothing
      {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD8},
  };
  for (const Bytes& in : cases) {
    PassRun run = RunPass(in);
    EXPECT_TRUE(run.images.empty()) << ::testing::PrintToString(in);
    EXPECT_EQ(run.gauge.back(), 100);
  }
}

TEST(ExtractionPass, Recipe11Streams) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Found> expected;
  } cases[] = {
      {"shortest image", {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9}, {{0, 6, 11}}},
      {"FF D9 inside the table data ends it",
       {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0xFF, 0xD9, 0x07, 0xFF, 0xD9},
       {{0, 8, 11}}},
      {"two streams back to back",
       {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xDB, 0x01, 0xFF, 0xD9},
       {{0, 6, 11}, {6, 7, 11}}},
      {"FF FF D9: only the second FF begins the pair",
       {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xFF, 0xD9},
       {{0, 7, 11}}},
      {"a stream inside a written one is not written again",
       {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0xFF, 0xD9},
       {{0, 11, 11}}},
      {"a stream inside a candidate that yielded nothing is met on its own",
       {0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0xFF, 0xD9},
       {{4, 7, 11}}},
  };
  for (const Case& c : cases) {
    PassRun run = RunPass(c.input);
    EXPECT_EQ(run.images, c.expected) << c.name;
    EXPECT_EQ(run.error, "") << c.name;
  }
}

TEST(ExtractionPass, ResumesAtTheEndMarkersD9) {
  // The end marker's FF is at p = 4: the gauge next shows (100 * 5) div 200, then the walk
  // tests offset 5 (the D9) and shows (100 * 6) div 200.
  const Bytes in = Concat({{0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9}, Zeros(194)});
  PassRun run = RunPass(in);
  ASSERT_EQ(run.images.size(), 1u);
  ASSERT_GE(run.gauge.size(), 2u);
  EXPECT_EQ(run.gauge[0], 2);
  EXPECT_EQ(run.gauge[1], 3);
}

TEST(ExtractionPass, SecondPassInTheSameFolderKeepsTheFirstPassesImages) {
  MemoryFileSystem fs;
  const Bytes one = {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9};
  const Bytes in = Concat({one, Zeros(3), one});
  RunPass(fs, in);
  PassRun second = RunPass(fs, in);
  ASSERT_EQ(second.records.size(), 2u);
  EXPECT_EQ(second.records[0].file, "image-rename-pls-1.jpg");
  EXPECT_EQ(second.records[1].file, "image-rename-pls-2.jpg");
  PassRun third = RunPass(fs, in);
  EXPECT_EQ(third.records[0].file, "image-rename-pls-1-2.jpg");
  EXPECT_EQ(fs.FileBytes("out/image1.jpg"), one);
  EXPECT_EQ(fs.FileBytes("out/image-rename-pls-1.jpg"), one);
  EXPECT_EQ(third.result_text, texts::ResultText(2));
}

TEST(ExtractionPass, StopRequestEndsTheWalkBetweenImages) {
  MemoryFileSystem fs;
  fs.AddFile("in.bin", StreamForRecipe(11));
  fs.AddFolder("out");
  std::atomic<bool> stop{true};
  NullProgress progress;
  ExtractionPass pass(fs, progress, {.output_folder = "out", .stop_requested = &stop});
  pass.Run("in.bin");
  EXPECT_TRUE(pass.Stopped());
  EXPECT_EQ(pass.ImagesWritten(), 0);
}

// Stops requested while the pass runs: from the observer once an image is written, and
// from the gauge deep inside a stretch without candidates.
TEST(ExtractionPass, StopRequestedWhileThePassRuns) {
  class StopAfterAnImage final : public PassObserver {
   public:
    explicit StopAfterAnImage(std::atomic<bool>& stop) : stop_(stop) {}
    void ImageWritten(const ImageRecord&) override { stop_ = true; }

   private:
    std::atomic<bool>& stop_;
  };
  const Bytes one = StreamForRecipe(11);
  const Bytes in = Concat({Zeros(3), one, Zeros(4), one});
  MemoryFileSystem fs;
  fs.AddFile("in.bin", in);
  fs.AddFolder("out");
  std::atomic<bool> stop{false};
  StopAfterAnImage observer(stop);
  const PassRun run =
      CarvePass(fs, "in.bin", {.output_folder = "out", .stop_requested = &stop}, &observer);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.images, (std::vector<Found>{{3, static_cast<int64_t>(one.size()), 11}}));
  // The walk stops where it would resume: on the first image's D9.
  EXPECT_EQ(run.stop_offset, 3 + static_cast<int64_t>(one.size()) - 1);
  EXPECT_EQ(fs.Paths(), (std::vector<std::string>{"in.bin", "out/image1.jpg"}));
}

TEST(ExtractionPass, StopRequestInALongStretchIsSeenAtTheNextWindowEnd) {
  class StopAtPercent final : public ProgressSink {
   public:
    StopAtPercent(std::atomic<bool>& stop, int percent) : stop_(stop), percent_(percent) {}
    void Progress(int percent) override {
      if (percent >= percent_) stop_ = true;
    }

   private:
    std::atomic<bool>& stop_;
    int percent_;
  };
  const Bytes image = StreamForRecipe(11);
  MemoryFileSystem fs;
  fs.AddFile("in.bin", Concat({Zeros(1000 - image.size()), image}));
  fs.AddFolder("out");
  std::atomic<bool> stop{false};
  StopAtPercent progress(stop, 25);
  ExtractionPass pass(fs, progress,
                      {.output_folder = "out", .stop_requested = &stop, .walk_window = 100});
  pass.Run("in.bin");
  EXPECT_TRUE(pass.Stopped());
  EXPECT_EQ(pass.ImagesWritten(), 0);
  // The gauge reaches 25 % inside the window 200..300; the walk ends that window first.
  EXPECT_EQ(pass.StopOffset(), 300);
}

TEST(ExtractionPass, DryRunChoosesNamesAndWritesNothing) {
  MemoryFileSystem fs;
  fs.AddFile("in.bin", Concat({StreamForRecipe(11), StreamForRecipe(7)}));
  fs.AddFolder("out");
  fs.AddFile("out/image1.jpg", {1});
  NullProgress progress;
  ExtractionPass pass(fs, progress, {.output_folder = "out", .dry_run = true});
  pass.Run("in.bin");
  ASSERT_EQ(pass.ImagesWritten(), 2);
  EXPECT_EQ(pass.Images()[0].file, "image-rename-pls-1.jpg");
  EXPECT_EQ(pass.Images()[1].file, "image2.jpg");
  EXPECT_EQ(fs.Paths(), (std::vector<std::string>{"in.bin", "out/image1.jpg"}));
}

}  // namespace
}  // namespace carving::testing
