// A camera burst: frames of one scene, one size, one set of tables, each with its own
// noise and moved by a pixel or two. Every other frame lies in two pieces, its tail after
// the next frame; the tail of one frame decodes cleanly after the head of another and
// continues its scene. No picture written may be one that never existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carving_jpeg/decode_validator.h"
#include "tests/fragments/disk_builder.h"

namespace carving::testing {
namespace {

enum class Tails {
  kPresent,        // each split frame's tail right after the next frame
  kAbsent,         // the tails are gone (overwritten)
  kSiblingNearer,  // the next split frame's tail lies before the true one
  kSomeGone,       // as kSiblingNearer, and every other A's tail gone: the only tail near
                   // that head is a sibling's, which decodes and fits after it
};

struct BurstCell {
  const char* name;
  int restart_rows = 0;
  int restart_mcus = 0;
  int64_t block = 512;
  Tails tails = Tails::kPresent;
};

struct Frame {
  Bytes bytes;
  int64_t seam = 0;  // 0: in one piece
};

constexpr int kFrames = 12;

std::vector<Frame> MakeBurst(const BurstCell& cell) {
  std::vector<Frame> frames;
  for (int i = 0; i < kFrames; ++i) {
    Frame f;
    f.bytes = Encode({.seed = 500 + i,
                      .width = 320,
                      .height = 240,
                      .restart_rows = cell.restart_rows,
                      .restart_mcus = cell.restart_mcus,
                      .scene = 77,
                      .shift = i % 3});
    if (i % 2 == 0) {
      // Seams at different depths, on block boundaries.
      const double share = 0.35 + 0.1 * ((i / 2) % 4);
      const auto blocks = static_cast<int64_t>(f.bytes.size()) / cell.block;
      f.seam = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(blocks) * share)) *
               cell.block;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

Bytes HeadOf(const Frame& f) { return Bytes(f.bytes.begin(), f.bytes.begin() + f.seam); }
Bytes TailOf(const Frame& f) { return Bytes(f.bytes.begin() + f.seam, f.bytes.end()); }

Bytes LayBurst(const std::vector<Frame>& frames, const BurstCell& cell) {
  DiskBuilder disk(cell.block);
  disk.Place(Gap(GapKind::kZeros, 1, cell.block, 1));
  if (cell.tails == Tails::kSiblingNearer || cell.tails == Tails::kSomeGone) {
    // Frames in fours: A-head, B, C-head, D, C-tail, A-tail (with some gone, every other
    // A's tail is).
    for (size_t i = 0; i + 3 < frames.size(); i += 4) {
      disk.Place(HeadOf(frames[i]));
      disk.Place(frames[i + 1].bytes);
      disk.Place(HeadOf(frames[i + 2]));
      disk.Place(frames[i + 3].bytes);
      disk.Place(TailOf(frames[i + 2]));
      if (cell.tails == Tails::kSomeGone && i % 8 == 4) continue;
      disk.Place(TailOf(frames[i]));
    }
  } else {
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
      disk.Place(HeadOf(frames[i]));
      disk.Place(frames[i + 1].bytes);
      if (cell.tails == Tails::kPresent) disk.Place(TailOf(frames[i]));
    }
  }
  disk.Place(Gap(GapKind::kZeros, 1, cell.block, 2));
  return disk.bytes();
}

std::vector<BurstCell> BurstCells() {
  std::vector<BurstCell> cells;
  struct Restarts {
    const char* name;
    int rows, mcus;
  };
  const Restarts restarts[] = {
      {"restart markers every row", 1, 0}, {"every 8 MCUs", 0, 8}, {"no restart markers", 0, 0}};
  const std::pair<Tails, const char*> tails[] = {{Tails::kPresent, "tails present"},
                                                 {Tails::kAbsent, "tails gone"},
                                                 {Tails::kSiblingNearer, "a sibling's tail nearer"},
                                                 {Tails::kSomeGone, "some tails gone"}};
  for (const Restarts& r : restarts) {
    for (const int64_t block : {512, 4096}) {
      for (const auto& [kind, what] : tails) {
        cells.push_back({what, r.rows, r.mcus, block, kind});
        cells.back().name = r.name;
      }
    }
  }
  return cells;
}

std::string CellName(const BurstCell& c) {
  const char* tails = c.tails == Tails::kPresent         ? "tails present"
                      : c.tails == Tails::kAbsent        ? "tails gone"
                      : c.tails == Tails::kSiblingNearer ? "a sibling's tail nearer"
                                                         : "some tails gone";
  return std::string(c.name) + ", " + std::to_string(c.block) + "-byte blocks, " + tails;
}

TEST(BurstTest, NoFrameIsEverJoinedToAnotherFramesTail) {
  int split_with_tail = 0, recovered = 0;
  for (const BurstCell& cell : BurstCells()) {
    SCOPED_TRACE(CellName(cell));
    const std::vector<Frame> frames = MakeBurst(cell);
    const FragmentRun run = RunFragments(LayBurst(frames, cell), {.block_size = cell.block});
    ASSERT_EQ(run.error, "");
    std::vector<Bytes> originals;
    for (const Frame& f : frames) originals.push_back(f.bytes);
    int wrong = 0;
    for (const auto& image : run.images) {
      const bool marked = !image.record.damage.empty() || image.record.partial;
      const bool original =
          std::find(originals.begin(), originals.end(), image.bytes) != originals.end();
      if (!original && !marked) ++wrong;
      EXPECT_TRUE(original || (marked && image.record.fragments.empty()))
          << "a picture that never existed: " << image.bytes.size() << " bytes at "
          << image.record.offset << " in " << image.record.fragments.size() << " pieces";
    }
    EXPECT_EQ(wrong, 0);
    // Every frame in one piece is written, whatever the tails.
    for (const Frame& f : frames) {
      if (f.seam != 0) continue;
      EXPECT_TRUE(std::any_of(run.images.begin(), run.images.end(),
                              [&](const auto& image) { return image.bytes == f.bytes; }));
    }
    if (cell.tails == Tails::kAbsent) continue;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      if (f.seam == 0 || (cell.tails == Tails::kSomeGone && i % 8 == 4)) continue;
      ++split_with_tail;
      recovered += std::any_of(run.images.begin(), run.images.end(),
                               [&](const auto& image) { return image.bytes == f.bytes; });
    }
  }
  RecordProperty("split frames recovered",
                 std::to_string(recovered) + " of " + std::to_string(split_with_tail));
  std::printf("split frames with their tail present: %d of %d recovered\n", recovered,
              split_with_tail);
}

}  // namespace
}  // namespace carving::testing
