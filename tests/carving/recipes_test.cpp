// The APP0 and APP1 groups: the worked examples, one fixture per recipe, and the breaks
// that hand a candidate on to the next recipe.
#include "carving/recipes.h"

#include <gtest/gtest.h>

#include "carving/extraction_pass.h"
#include "carving/markers.h"
#include "testing/pass_harness.h"
#include "testing/recipe_layouts.h"

namespace carving::testing {
namespace {

TEST(Recipes, WorkedExampleRecipe1) {
  Bytes in(900, 0x00);
  Put(in, 0, {0xFF, 0xD8, 0xFF, 0xE0});
  Put(in, 20, {0xFF, 0xE1, 0x00, 0x10});
  Put(in, 38, {0xFF, 0xED, 0x00, 0x20, 0x50, 0x68});
  Put(in, 72, {0xFF, 0xE1, 0x01, 0x00});
  Put(in, 330, {0xFF, 0xE2, 0x00, 0x0E});
  Put(in, 346, {0xFF, 0xEE});
  Put(in, 610, {0xFF, 0xDA});
  Put(in, 820, {0xFF, 0xD9});
  EXPECT_EQ(RunPass(in).images, (std::vector<Found>{{0, 822, 1}}));
}

TEST(Recipes, WorkedExampleRecipe4) {
  Bytes in(800, 0x00);
  Put(in, 0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10});
  Put(in, 20, {0xFF, 0xEC, 0x00, 0x11});
  Put(in, 39, {0xFF, 0xE1, 0x02, 0x00});
  Put(in, 300, {0xFF, 0xD9});  // inside the APP1 segment: hopped over
  Put(in, 760, {0xFF, 0xD9});
  EXPECT_EQ(RunPass(in).images, (std::vector<Found>{{0, 762, 4}}));
}

TEST(Recipes, WorkedExampleRecipe8) {
  Bytes in(950, 0x00);
  Put(in, 0, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20});
  Put(in, 36, {0xFF, 0xFE, 0x00, 0x08});
  Put(in, 46, {0xFF, 0xC0, 0x00, 0x11});
  Put(in, 65, {0xFF, 0xDB});
  Put(in, 900, {0xFF, 0xD9});
  EXPECT_EQ(RunPass(in).images, (std::vector<Found>{{0, 902, 8}}));
}

TEST(Recipes, EachRecipeHasALayoutThatOnlyItWrites) {
  for (int recipe = 1; recipe <= 11; ++recipe) {
    const Bytes stream = StreamForRecipe(recipe);
    const Bytes in = Concat({Zeros(7), stream, Zeros(5)});
    EXPECT_EQ(RunPass(in).images,
              (std::vector<Found>{{7, static_cast<int64_t>(stream.size()), recipe}}))
        << "recipe " << recipe;
  }
}

TEST(Recipes, GroupsAreSelectedByTheMarkerByteAndListedInOrder) {
  EXPECT_EQ(GroupFor(kApp0), &App0Group());
  EXPECT_EQ(GroupFor(kApp1), &App1Group());
  EXPECT_EQ(GroupFor(kDqt), &DqtGroup());
  for (const int other_code : {0x00, 0xC0, 0xC4, 0xD8, 0xE2, 0xEE, 0xFE, 0xFF}) {
    const auto other = static_cast<uint8_t>(other_code);
    EXPECT_EQ(GroupFor(other), nullptr);
  }
  int expected = 1;
  for (const RecipeGroup* group : AllGroups()) {
    for (const Recipe& recipe : group->recipes) EXPECT_EQ(recipe.number, expected++);
  }
  EXPECT_EQ(expected, 12);
}

// A chain broken somewhere: which recipe, if any, still writes, and from where to where.
struct BreakCase {
  const char* name;
  Bytes input;
  std::vector<Found> expected;
};

Bytes Cat(std::initializer_list<Bytes> parts) { return Concat(parts); }

std::vector<BreakCase> App0Breaks() {
  const Bytes tail = Cat({Dqt(), Sos(), ScanData(8), Eoi()});
  const Bytes app1_thumb =
      Segment(0xE1, Cat({{0x00, 0x00}, Soi(), Dqt(), ScanData(4), Eoi(), {0x00, 0x00}}));
  std::vector<BreakCase> cases;
  {
    // COM whose length lands one byte short of DQT: Recipe 3 fails, Recipe 6 takes the DQT.
    Bytes in = Cat({Soi(), App0Jfif(), SegmentWithLength(0xFE, 7), {0x00}, tail});
    cases.push_back({"COM one byte short: Recipe 6", in, {{0, (int64_t)in.size(), 6}}});
  }
  {
    Bytes in = Cat({Soi(), Segment(0xE0, Bytes(15, 0x01)), SegmentWithLength(0xFE, 9), tail});
    cases.push_back({"APP0 length 17: Recipes 3-5 fail at the length, Recipe 6 writes",
                     in,
                     {{0, (int64_t)in.size(), 6}}});
  }
  {
    // Recipe 1's layout reads only from StartPos+20: the APP0 length is not read.
    Bytes in = StreamForRecipe(1);
    in[5] = 0x77;
    cases.push_back({"Recipe 1 ignores the APP0 length", in, {{0, (int64_t)in.size(), 1}}});
  }
  {
    Bytes in = StreamForRecipe(1);
    in[38 + 4 + 0] = 0x51;  // APP13 content not "Ph" (APP1 of length 20 ends at 42)
    cases.push_back({"APP13 without Ph: Recipes 1 and 2 fail, Recipe 6 writes",
                     in,
                     {{0, (int64_t)in.size(), 6}}});
  }
  {
    // Recipe 1 chain up to APP14 but no FF DA anywhere: Recipe 6 takes over.
    Bytes in = Cat({Soi(), App0Jfif(), SegmentWithLength(0xE1, 20), App13Photoshop(),
                    SegmentWithLength(0xE1, 10), SegmentWithLength(0xE2, 14),
                    SegmentWithLength(0xEE, 14), Dqt(), ScanData(8), Eoi()});
    cases.push_back({"Recipe 1 without SOS: Recipe 6", in, {{0, (int64_t)in.size(), 6}}});
  }
  {
    // An FF DA inside the APP14 segment counts as the SOS, and so does an FF D9 behind it.
    Bytes in = Cat({Soi(), App0Jfif(), SegmentWithLength(0xE1, 20), App13Photoshop(),
                    SegmentWithLength(0xE1, 10), SegmentWithLength(0xE2, 14),
                    Segment(0xEE, {0x01, 0xFF, 0xDA, 0x02, 0xFF, 0xD9, 0x03}), tail});
    const int64_t app14 = 2 + 18 + 22 + 32 + 12 + 16;  // where the APP14 marker stands
    cases.push_back({"SOS found inside APP14", in, {{0, app14 + 4 + 4 + 2, 1}}});
  }
  {
    // Recipe 4 hops over the whole APP1 segment, thumbnail and all.
    Bytes in = Cat({Soi(), App0Jfif(), SegmentWithLength(0xEC, 17), app1_thumb, tail});
    cases.push_back({"Recipe 4 skips the thumbnail's end", in, {{0, (int64_t)in.size(), 4}}});
  }
  {
    // APP1 holding a thumbnail, then DQT: Recipe 6 finds the thumbnail's DQT, and the image
    // ends at the thumbnail's end marker.
    Bytes in = Cat({Soi(), App0Jfif(), app1_thumb, tail});
    const int64_t thumb_eoi = 2 + 18 + 4 + 2 + 2 + 69 + 4;  // offset of the thumbnail's FF D9
    cases.push_back({"Recipe 6 ends at the thumbnail", in, {{0, thumb_eoi + 2, 6}}});
  }
  {
    // Recipe 4: an FF D9 right behind the APP1 segment ends the image at once.
    Bytes in = Cat(
        {Soi(), App0Jfif(), SegmentWithLength(0xEC, 4), SegmentWithLength(0xE1, 4), Eoi(), tail});
    cases.push_back({"Recipe 4 end marker right behind APP1", in, {{0, 2 + 18 + 6 + 6 + 2, 4}}});
  }
  {
    // Fill byte before the marker at StartPos+20: no chain, Recipe 6 decides.
    Bytes in = Cat({Soi(), App0Jfif(), {0xFF}, Dqt(), Eoi()});
    cases.push_back({"fill byte before DQT: Recipe 6", in, {{0, (int64_t)in.size(), 6}}});
  }
  {
    // Recipe 6 has no distance limit: a cut-off stream far before the next one takes all.
    Bytes in = Cat({Soi(), App0Jfif(), Zeros(3000), StreamForRecipe(11)});
    cases.push_back({"Recipe 6 runs to a later stream", in, {{0, (int64_t)in.size(), 6}}});
  }
  {
    // The segment hopped over holds FF DB and FF D9 pairs; they do not count.
    Bytes in = Cat({Soi(), App0Jfif(), Segment(0xFE, {0xFF, 0xDB, 0xFF, 0xD9, 0xFF, 0xDA}), tail});
    cases.push_back({"pairs inside COM are hopped over", in, {{0, (int64_t)in.size(), 3}}});
  }
  {
    // Lengths 0 and 1 land on the length field; the marker test there fails.
    for (int length : {0, 1}) {
      Bytes in = Cat({Soi(), App0Jfif(), {0xFF, 0xFE, 0x00, static_cast<uint8_t>(length)}, tail});
      cases.push_back({"COM length 0/1: Recipe 6", in, {{0, (int64_t)in.size(), 6}}});
    }
  }
  {
    // A length that runs past the end of the input: every chain fails, and so does Recipe 6.
    Bytes in = Cat({Soi(), App0Jfif(), {0xFF, 0xFE, 0xFF, 0xF0}, {0x01, 0x02}});
    cases.push_back({"COM length past the end", in, {}});
  }
  {
    Bytes in = Cat({Soi(), App0Jfif(), Dqt(), ScanData(6)});
    cases.push_back({"no FF D9: nothing", in, {}});
  }
  return cases;
}

std::vector<BreakCase> App1Breaks() {
  const Bytes tail = Cat({Dqt(), Sos(), ScanData(8), Eoi()});
  const Bytes app1 = SegmentWithLength(0xE1, 32);
  std::vector<BreakCase> cases;
  auto none = [&](const char* name, Bytes in) { cases.push_back({name, std::move(in), {}}); };
  none("APP1 then APP2", Cat({Soi(), app1, SegmentWithLength(0xE2, 8), tail}));
  none("APP1 then COM then DQT (no SOF0)", Cat({Soi(), app1, SegmentWithLength(0xFE, 8), tail}));
  none("APP1 then SOF0 then COM then DQT",
       Cat({Soi(), app1, Sof0(), SegmentWithLength(0xFE, 8), tail}));
  none("fill byte before DQT", Cat({Soi(), app1, {0xFF}, tail}));
  none("DQT one byte away", Cat({Soi(), app1, {0x00}, tail}));
  none("APP1 length past the end", Cat({Soi(), {0xFF, 0xE1, 0x40, 0x00}, tail}));
  none("APP1 length 0", Cat({Soi(), {0xFF, 0xE1, 0x00, 0x00}, tail}));
  none("APP1 length 1", Cat({Soi(), {0xFF, 0xE1, 0x00, 0x01}, tail}));
  none("DQT as the last two bytes", Cat({Soi(), app1, MarkerPair(0xDB)}));
  none("length byte missing", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00});
  {
    // An Exif thumbnail's end marker inside APP1 is hopped over.
    Bytes in = Cat({Soi(), Segment(0xE1, Cat({Soi(), Dqt(), Eoi()})), tail});
    cases.push_back({"thumbnail end hopped over", in, {{0, (int64_t)in.size(), 7}}});
  }
  {
    // That thumbnail is never a candidate of its own once the image is written.
    Bytes in = Cat({Soi(), Segment(0xE1, Cat({Soi(), Dqt(), Eoi()})), tail, Zeros(4)});
    cases.push_back({"thumbnail not written again", in, {{0, (int64_t)in.size() - 4, 7}}});
  }
  {
    // When the outer stream is not accepted, the thumbnail inside is met on its own.
    Bytes thumb = Cat({Soi(), Dqt(), Eoi()});
    Bytes in = Cat({Soi(), Segment(0xE1, Cat({{0x00}, thumb})), SegmentWithLength(0xE2, 6), tail});
    cases.push_back({"thumbnail of a rejected stream", in, {{7, (int64_t)thumb.size(), 11}}});
  }
  return cases;
}

TEST(Recipes, App0GroupBreaks) {
  for (const BreakCase& c : App0Breaks()) EXPECT_EQ(RunPass(c.input).images, c.expected) << c.name;
}

TEST(Recipes, App1GroupBreaks) {
  for (const BreakCase& c : App1Breaks()) EXPECT_EQ(RunPass(c.input).images, c.expected) << c.name;
}

TEST(Recipes, EveryStepFailsPastTheEndWithoutAnError) {
  // Each recipe's stream cut after every byte: no error, and any image lies inside the input.
  for (int recipe = 1; recipe <= 11; ++recipe) {
    const Bytes stream = StreamForRecipe(recipe);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      const Bytes in(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
      PassRun run = RunPass(in);
      EXPECT_EQ(run.error, "");
      for (const Found& f : run.images) EXPECT_LE(f.offset + f.length, (int64_t)cut);
    }
  }
}

TEST(Recipes, DescribeFailureNamesTheStepAndWhatWasThere) {
  Bytes in = Cat({Soi(), SegmentWithLength(0xE1, 32), SegmentWithLength(0xE2, 8), Dqt()});
  struct Rejects final : PassObserver {
    void CandidateRejected(const RejectedCandidate& c) override { seen.push_back(c); }
    std::vector<RejectedCandidate> seen;
  } observer;
  MemoryFileSystem fs;
  fs.AddFile("in.bin", in);
  NullProgress progress;
  ExtractionPass pass(fs, progress, {}, &observer);
  pass.Run("in.bin");
  ASSERT_EQ(observer.seen.size(), 1u);
  const RejectedCandidate& c = observer.seen[0];
  EXPECT_STREQ(c.group->name, "APP1 group");
  ASSERT_EQ(c.outcomes.size(), 4u);
  EXPECT_EQ(DescribeFailure(*FindRecipe(7), c.outcomes[0]), "expected DQT at 36, found FF E2");
  EXPECT_EQ(DescribeFailure(*FindRecipe(10), c.outcomes[3]), "expected SOF0 at 36, found FF E2");

  Bytes no_end = Cat({Zeros(1000), Soi(), Dqt()});
  observer.seen.clear();
  fs.AddFile("in.bin", no_end);
  ExtractionPass second(fs, progress, {}, &observer);
  second.Run("in.bin");
  ASSERT_EQ(observer.seen.size(), 1u);
  EXPECT_EQ(DescribeFailure(*FindRecipe(11), observer.seen[0].outcomes[0]), "no FF D9 after 1,000");
}

}  // namespace
}  // namespace carving::testing
