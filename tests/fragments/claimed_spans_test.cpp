// Stretches of the input claimed before the pass (the blocks of pictures written from a
// file system's records): no picture is carved from a start inside one, the fragment
// search takes no continuation from one, and the numbering carries on from those written.
#include <gtest/gtest.h>

#include "carving/extraction_pass.h"
#include "carving_jpeg/decode_validator.h"
#include "testing/memory_file_system.h"
#include "tests/fragments/disk_builder.h"

namespace carving::testing {
namespace {

class NoProgress final : public ProgressSink {
 public:
  void Progress(int) override {}
};

// Holds copies of what a test checks, since the pass and its file system are gone once Carve
// returns. The count is kept beside the records so that the two can be compared.
struct Carved {
  std::vector<ImageRecord> images;
  int written = 0;
};

// Each call builds its own file system, so no output carries over from one run to the next. The
// options come by value, so setting the output folder here leaves the caller's copy as it was for
// reuse.
Carved Carve(const Bytes& disk, PassOptions options) {
  MemoryFileSystem fs;
  fs.AddFile("disk.img", disk);
  fs.AddFolder("out");
  NoProgress progress;
  options.output_folder = "out";
  ExtractionPass pass(fs, progress, options);
  pass.Run("disk.img");
  Carved carved{pass.Images(), pass.ImagesWritten()};
  // A record counts only if the file it names is in the output folder. EXPECT is needed here, as a
  // fatal ASSERT cannot be used in a function that returns a value.
  for (const ImageRecord& r : carved.images) {
    EXPECT_TRUE(fs.HasFile(MemoryFileSystem::Join("out", r.file))) << r.file;
  }
  return carved;
}

// Keeps the order of the records, so comparing the result checks order as well as content.
std::vector<int64_t> Offsets(const Carved& carved) {
  std::vector<int64_t> offsets;
  for (const ImageRecord& r : carved.images) offsets.push_back(r.offset);
  return offsets;
}

TEST(ClaimedSpans, NoPictureIsCarvedFromAStartInsideAClaim) {
  const Bytes a = Encode({.seed = 1, .width = 96, .height = 64});
  const Bytes b = Encode({.seed = 2, .width = 80, .height = 48});
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 2, 512, 1));
  const int64_t pa = disk.Place(a);
  disk.Place(Gap(GapKind::kText, 2, 512, 2));
  const int64_t pb = disk.Place(b);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 3));
  const auto la = static_cast<int64_t>(a.size());
  const auto lb = static_cast<int64_t>(b.size());
  // Claims are offset and length; carved lists the starts that must still yield a picture, in the
  // order reported.
  struct Case {
    const char* name;
    std::vector<Fragment> claimed;
    std::vector<int64_t> carved;
  };
  // The claim of 101 bytes from pa - 100 covers pa itself, the first byte of the SOI, and so
  // blocks that start. With 100 bytes it ends at pa - 1 and blocks nothing.
  const Case cases[] = {
      {"nothing claimed", {}, {pa, pb}},
      {"the first picture claimed", {{pa, la}}, {pb}},
      {"a claim ending just past its SOI", {{pa - 100, 101}}, {pb}},
      {"a claim ending just before its SOI", {{pa - 100, 100}}, {pa, pb}},
      {"a claim inside the picture, not on its SOI", {{pa + 512, 100}}, {pa, pb}},
      {"both, out of order and overlapping", {{pb, lb}, {pa, la}, {pa + 10, 20}}, {}},
      {"empty claims", {{pa, 0}, {pb, 0}}, {pa, pb}},
  };
  for (const DetectionMode mode : {DetectionMode::kRecipes, DetectionMode::kStructure}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == DetectionMode::kRecipes ? ", recipes" : ""));
      // Starting at 4 shows that the number is taken from the options and reaches both the record
      // and the file name.
      const Carved carved =
          Carve(disk.bytes(), {.mode = mode, .claimed = c.claimed, .first_number = 4});
      EXPECT_EQ(Offsets(carved), c.carved);
      EXPECT_EQ(carved.written, static_cast<int>(c.carved.size()));
      // With both pictures claimed the list is empty, and images[0] would be out of range.
      if (!carved.images.empty()) {
        EXPECT_EQ(carved.images[0].number, 4);
        EXPECT_EQ(carved.images[0].file, "image4.jpg");
      }
    }
  }
}

TEST(ClaimedSpans, TheFragmentSearchTakesNoContinuationFromAClaim) {
  const Bytes picture = Encode({.seed = 5, .width = 256, .height = 192});
  // Half the whole blocks, rounded down, so the cut falls on a block boundary: 10,000 bytes give
  // 19 blocks, then 9, then a seam at 4,608.
  const int64_t seam = static_cast<int64_t>(picture.size()) / 512 / 2 * 512;
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 2, 512, 11));
  const int64_t first = disk.Place(Bytes(picture.begin(), picture.begin() + seam));
  disk.Place(Gap(GapKind::kRandom, 3, 512, 12));
  const int64_t second = disk.Place(Bytes(picture.begin() + seam, picture.end()));
  disk.Place(Gap(GapKind::kRandom, 2, 512, 13));
  DecodeValidator judge;
  PassOptions options{.mode = DetectionMode::kStructure,
                      .join_validator = &judge,
                      .fragment_limits = {.block_size = 512}};
  // The run without claims shows that the two pieces do join, so the empty results below can be
  // put down to the claims alone.
  const Carved joined = Carve(disk.bytes(), options);
  ASSERT_EQ(joined.images.size(), 1u);
  ASSERT_EQ(joined.images[0].fragments.size(), 2u);
  EXPECT_EQ(joined.images[0].fragments[1].offset, second);

  // Its second piece claimed: the picture stays broken, and nothing else is taken for it.
  options.claimed = {{second, static_cast<int64_t>(picture.size()) - seam}};
  EXPECT_EQ(Offsets(Carve(disk.bytes(), options)), std::vector<int64_t>{});
  // Its first piece claimed: nothing is carved from it at all, and nothing of it is decoded.
  struct Counting final : JoinValidator {
    // Counts the call and passes it on to the real decoder, so the verdicts stay the same as with
    // judge.
    Judgement Judge(std::span<const uint8_t> picture, int64_t seam) override {
      ++calls;
      return decoder.Judge(picture, seam);
    }
    DecodeValidator decoder;
    int calls = 0;
  } counting;
  options.join_validator = &counting;
  options.claimed = {{first, seam}};
  EXPECT_EQ(Offsets(Carve(disk.bytes(), options)), std::vector<int64_t>{});
  // An empty result alone could also mean that joins were tried and rejected; zero calls rules
  // that out.
  EXPECT_EQ(counting.calls, 0);
}

}  // namespace
}  // namespace carving::testing
