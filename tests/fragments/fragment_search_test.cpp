// Pictures the disk split in two: put back together byte for byte, whatever the seam and
// wherever the second piece lies; never joined with a continuation that is not theirs.
#include "carving/fragment_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "carving/lookahead_judge.h"
#include "carving_jpeg/decode_validator.h"
#include "tests/fragments/disk_builder.h"

namespace carving::testing {
namespace {

struct Split {
  Bytes picture;
  int64_t seam = 0;  // offset in the picture where the second piece begins
};

// A seam at a share of the picture's blocks, or on the `index`-th marker `code`.
Split SplitAt(const Encoding& encoding, int64_t block, double share) {
  Split split{Encode(encoding)};
  const auto blocks = static_cast<int64_t>(split.picture.size()) / block;
  split.seam = static_cast<int64_t>(static_cast<double>(blocks) * share) * block;
  return split;
}

Split SplitOnMarker(const Encoding& encoding, int64_t block, uint8_t code, size_t index) {
  Split split{EncodeWithMarkerAt(encoding, code, index, block)};
  split.seam = MarkerOffsets(split.picture, code).at(index);
  return split;
}

Bytes Head(const Split& s) { return Bytes(s.picture.begin(), s.picture.begin() + s.seam); }
Bytes Tail(const Split& s) { return Bytes(s.picture.begin() + s.seam, s.picture.end()); }

struct Placed {
  Bytes disk;
  int64_t first = 0, second = 0;  // where the pieces lie
};

// Random blocks, the pieces with `gap` between them (the second after or before the
// first), random blocks.
Placed Lay(const Split& split, bool second_before, const Bytes& gap, int64_t block) {
  DiskBuilder disk(block);
  Placed placed;
  disk.Place(Gap(GapKind::kRandom, 2, block, 11));
  if (second_before) {
    placed.second = disk.Place(Tail(split));
    disk.Place(gap);
    placed.first = disk.Place(Head(split));
  } else {
    placed.first = disk.Place(Head(split));
    disk.Place(gap);
    placed.second = disk.Place(Tail(split));
  }
  disk.Place(Gap(GapKind::kRandom, 2, block, 12));
  placed.disk = disk.bytes();
  return placed;
}

struct SeamCase {
  const char* name;
  Encoding encoding;
  double share;  // where the seam goes, when no marker places it
  uint8_t marker = 0;
  size_t marker_index = 0;
  bool second_before = false;
  GapKind gap = GapKind::kRandom;
  int64_t gap_blocks = 3;
  int64_t block = 512;
};

std::vector<SeamCase> SeamCases() {
  const Encoding baseline{};
  const Encoding progressive{.seed = 2, .progressive = true};
  const Encoding restarts{.seed = 3, .restart_rows = 1};
  const Encoding small{.seed = 7, .width = 224, .height = 160};
  const Encoding large{.seed = 4, .width = 640, .height = 480};
  const Encoding large_progressive{.seed = 5, .width = 640, .height = 480, .progressive = true};
  return {
      {"inside the first scan, second piece after", baseline, 0.5},
      {"inside the first scan, second piece before", baseline, 0.5, 0, 0, true},
      {"after a gap of zeros", baseline, 0.4, 0, 0, false, GapKind::kZeros, 5},
      {"after a gap of text", baseline, 0.6, 0, 0, false, GapKind::kText, 2},
      {"after another picture's blocks", baseline, 0.5, 0, 0, false, GapKind::kOtherPicture, 4},
      {"before, behind another picture's blocks", baseline, 0.3, 0, 0, true, GapKind::kOtherPicture,
       6},
      {"inside a later scan of a progressive picture", progressive, 0.7},
      {"between scans of a progressive picture", progressive, 0, 0xDA, 2},
      {"between scans, second piece before", progressive, 0, 0xDA, 4, true},
      // The walk runs on through the other picture's blocks, and a join a block off at the
      // seam decodes cleanly too: only a later scan's detail tells them apart.
      {"inside a later scan, after another picture's blocks", progressive, 0.7, 0, 0, false,
       GapKind::kOtherPicture, 3},
      {"inside a later scan, before, behind another picture's blocks", large_progressive, 0.8, 0, 0,
       true, GapKind::kOtherPicture, 2},
      // A first piece that ends a few rows of MCUs in: the walk runs on through the other
      // picture's blocks, whose rows are noise beside the picture's own.
      {"a short first piece, after another picture's blocks", small, 0.4, 0, 0, false,
       GapKind::kOtherPicture, 7},
      {"inside a restart interval", restarts, 0.5},
      {"inside a restart interval, before, behind zeros", restarts, 0.45, 0, 0, true,
       GapKind::kZeros, 8},
      {"4096-byte blocks, after", large, 0.5, 0, 0, false, GapKind::kRandom, 2, 4096},
      {"4096-byte blocks, progressive, before", large_progressive, 0.6, 0, 0, true, GapKind::kText,
       3, 4096},
  };
}

// Every picture written is one of `originals`, or says that it is not whole: marked
// damaged (a whole walk the decoder refuses) or partial.
void ExpectNothingWrong(const FragmentRun& run, const std::vector<Bytes>& originals) {
  for (const auto& image : run.images) {
    if (!image.record.damage.empty() || image.record.partial) {
      EXPECT_TRUE(image.record.fragments.empty()) << "a join is never marked";
      continue;
    }
    EXPECT_NE(std::find(originals.begin(), originals.end(), image.bytes), originals.end())
        << "a wrong picture of " << image.bytes.size() << " bytes at " << image.record.offset;
  }
}

TEST(FragmentSearchTest, PutsTwoPiecesBackTogetherAtEveryKindOfSeam) {
  for (const SeamCase& c : SeamCases()) {
    SCOPED_TRACE(c.name);
    const Split split = c.marker ? SplitOnMarker(c.encoding, c.block, c.marker, c.marker_index)
                                 : SplitAt(c.encoding, c.block, c.share);
    ASSERT_GT(split.seam, 0);
    ASSERT_EQ(split.seam % c.block, 0);
    const Placed placed =
        Lay(split, c.second_before, Gap(c.gap, c.gap_blocks, c.block, 21), c.block);
    const FragmentRun run = RunFragments(placed.disk, {.block_size = c.block});
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.images.size(), 1u);
    const auto& image = run.images[0];
    EXPECT_TRUE(image.bytes == split.picture) << "the written picture is not the original";
    EXPECT_EQ(image.record.offset, placed.first);
    EXPECT_EQ(image.record.length, static_cast<int64_t>(split.picture.size()));
    EXPECT_FALSE(image.record.partial);
    ASSERT_EQ(image.record.fragments.size(), 2u);
    EXPECT_EQ(image.record.fragments[0].offset, placed.first);
    EXPECT_EQ(image.record.fragments[0].length, split.seam);
    EXPECT_EQ(image.record.fragments[1].offset, placed.second);
    EXPECT_EQ(image.record.fragments[1].length,
              static_cast<int64_t>(split.picture.size()) - split.seam);
    // The layout is the whole picture's, as the walk tells it of the picture in one piece.
    DiskBuilder alone(c.block);
    alone.Place(split.picture);
    const FragmentRun whole = RunFragments(alone.bytes(), {.block_size = c.block});
    ASSERT_EQ(whole.images.size(), 1u);
    EXPECT_EQ(image.record.layout, whole.images[0].record.layout);
    EXPECT_TRUE(image.record.layout.ends_with(" EOI")) << image.record.layout;
  }
}

// The decoder's judge, noting the judgements made on threads other than its maker's, and
// the pictures alone judged more than once. Its maker's own judgements of pictures alone wait
// a little first, so that judging threads, on a loaded machine too, get to some pictures
// before the pass does.
class ThreadNotingValidator final : public JoinValidator {
 public:
  Judgement Judge(std::span<const uint8_t> picture, int64_t seam) override {
    {
      std::lock_guard lock(mutex_);
      if (std::this_thread::get_id() != maker_) ++elsewhere_;
      if (seam < 0 && ++judged_alone_[std::string(picture.begin(), picture.end())] == 2) {
        ++judged_twice_;
      }
    }
    if (std::this_thread::get_id() == maker_ && seam < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return decoder_.Judge(picture, seam);
  }
  double Roughness(std::span<const uint8_t> picture) override {
    return decoder_.Roughness(picture);
  }
  bool JudgesConcurrently() const override { return true; }
  int elsewhere() {
    std::lock_guard lock(mutex_);
    return elsewhere_;
  }
  int judged_twice() {
    std::lock_guard lock(mutex_);
    return judged_twice_;
  }
  int judged_alone() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [bytes, times] : judged_alone_) n += times;
    return n;
  }

 private:
  DecodeValidator decoder_;
  const std::thread::id maker_ = std::this_thread::get_id();
  std::mutex mutex_;
  int elsewhere_ = 0;
  std::map<std::string, int> judged_alone_;
  int judged_twice_ = 0;
};

// A picture with a smaller one inside its header, as cameras store a thumbnail: an APP1
// segment that holds a whole JPEG stream.
Bytes WithThumbnail(const Bytes& picture, const Bytes& thumbnail) {
  const size_t length = 2 + 6 + thumbnail.size();
  const auto high = static_cast<uint8_t>(length >> 8), low = static_cast<uint8_t>(length);
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, high, low, 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), thumbnail.begin(), thumbnail.end());
  out.insert(out.end(), picture.begin() + 2, picture.end());
  return out;
}

struct LookaheadJudgesSet {
  explicit LookaheadJudgesSet(int judges) { SetLookaheadJudges(judges); }
  ~LookaheadJudgesSet() { SetLookaheadJudges(before); }
  int before = LookaheadJudges();
};

TEST(FragmentSearchTest, PicturesJudgedAheadOnOtherThreadsChangeNothing) {
  // Every seam case of 512-byte blocks on one disk, a picture in one piece after each.
  DiskBuilder disk(512);
  int seed = 30;
  for (const SeamCase& c : SeamCases()) {
    if (c.block != 512) continue;
    const Split split = c.marker ? SplitOnMarker(c.encoding, c.block, c.marker, c.marker_index)
                                 : SplitAt(c.encoding, c.block, c.share);
    disk.Place(Lay(split, c.second_before, Gap(c.gap, c.gap_blocks, c.block, 21), c.block).disk);
    disk.Place(Encode({.seed = ++seed, .width = 128 + seed, .progressive = seed % 3 == 0}));
  }
  disk.Place(WithThumbnail(Encode({.seed = 90, .width = 200}),
                           Encode({.seed = 91, .width = 40, .height = 30})));
  ThreadNotingValidator alone, ahead;
  FragmentRun by_itself, judged_ahead;
  {
    const LookaheadJudgesSet none(0);
    by_itself = RunFragments(disk.bytes(), {.block_size = 512}, false, &alone, true);
  }
  {
    const LookaheadJudgesSet two(2);
    judged_ahead = RunFragments(disk.bytes(), {.block_size = 512}, false, &ahead, true);
  }
  EXPECT_EQ(alone.elsewhere(), 0);
  EXPECT_GT(ahead.elsewhere(), 0);
  // A picture the pass asked for before the walk ahead reached it is the pass's alone, and
  // nothing is judged ahead that the pass would not ask for (the thumbnail inside a whole
  // picture).
  EXPECT_EQ(alone.judged_twice(), 0);
  EXPECT_EQ(ahead.judged_twice(), 0);
  EXPECT_EQ(ahead.judged_alone(), alone.judged_alone());
  ASSERT_EQ(by_itself.error, "");
  ASSERT_EQ(judged_ahead.error, "");
  ASSERT_FALSE(by_itself.searches.empty());
  ASSERT_EQ(judged_ahead.images.size(), by_itself.images.size());
  for (size_t i = 0; i < by_itself.images.size(); ++i) {
    const ImageRecord& a = by_itself.images[i].record;
    const ImageRecord& b = judged_ahead.images[i].record;
    SCOPED_TRACE(a.offset);
    EXPECT_EQ(b.offset, a.offset);
    EXPECT_EQ(b.length, a.length);
    EXPECT_EQ(b.file, a.file);
    ASSERT_EQ(b.fragments.size(), a.fragments.size());
    for (size_t f = 0; f < a.fragments.size(); ++f) {
      EXPECT_EQ(b.fragments[f].offset, a.fragments[f].offset);
      EXPECT_EQ(b.fragments[f].length, a.fragments[f].length);
    }
    EXPECT_TRUE(judged_ahead.images[i].bytes == by_itself.images[i].bytes);
  }
  ASSERT_EQ(judged_ahead.searches.size(), by_itself.searches.size());
  for (size_t i = 0; i < by_itself.searches.size(); ++i) {
    const FragmentResult& a = by_itself.searches[i];
    const FragmentResult& b = judged_ahead.searches[i];
    EXPECT_EQ(b.joined, a.joined);
    EXPECT_EQ(b.decodes, a.decodes);
    EXPECT_EQ(b.attempts_total, a.attempts_total);
    EXPECT_EQ(b.bytes_examined, a.bytes_examined);
    EXPECT_EQ(b.problem, a.problem);
  }
}

// A picture with a restart marker every MCU row, split on a restart marker, and the tail
// of its negative from the same marker on: the two decode together cleanly (each restart
// interval stands alone), but the rows below the seam are not the picture's.
struct Decoy {
  Split split;
  Bytes decoy;
};

Decoy MakeDecoy() {
  const Encoding encoding{.seed = 6, .restart_rows = 1};
  Decoy d;
  d.split = SplitOnMarker(encoding, 512, 0xD2, 1);
  Encoding negative = encoding;
  negative.inverted = true;
  const Bytes other = Encode(negative);
  d.decoy.assign(other.begin() + MarkerOffsets(other, 0xD2).at(1), other.end());
  return d;
}

const JoinAttempt* AttemptAt(const FragmentResult& result, int64_t continuation) {
  for (const JoinAttempt& a : result.attempts) {
    if (a.continuation == continuation) return &a;
  }
  return nullptr;
}

TEST(FragmentSearchTest, RefusesADecoyThatDecodesButDoesNotFit) {
  const Decoy d = MakeDecoy();
  for (const bool with_continuation : {true, false}) {
    SCOPED_TRACE(with_continuation ? "the true continuation lies further on" : "only the decoy");
    DiskBuilder disk(512);
    disk.Place(Gap(GapKind::kRandom, 1, 512, 31));
    const int64_t first = disk.Place(Head(d.split));
    // A block of other data, so that the walk breaks at the seam instead of running on
    // into the decoy; then the decoy, the nearest continuation.
    disk.Place(Gap(GapKind::kRandom, 1, 512, 34));
    const int64_t decoy = disk.Place(d.decoy);
    disk.Place(Gap(GapKind::kRandom, 3, 512, 32));
    if (with_continuation) disk.Place(Tail(d.split));
    disk.Place(Gap(GapKind::kRandom, 1, 512, 33));

    const FragmentRun run = RunFragments(disk.bytes(), {});
    ASSERT_EQ(run.searches.size(), 1u);
    const JoinAttempt* tried = AttemptAt(run.searches[0], decoy);
    ASSERT_NE(tried, nullptr);
    EXPECT_EQ(tried->refusal, Refusal::kSeamJump)
        << RefusalText(tried->refusal) << " " << tried->problem;
    if (with_continuation) {
      ASSERT_EQ(run.images.size(), 1u);
      EXPECT_TRUE(run.images[0].bytes == d.split.picture);
      EXPECT_EQ(run.images[0].record.offset, first);
    } else {
      // The walk ran on to the decoy's EOI: it is written as structure mode writes it, but
      // marked damaged, never as a whole picture.
      ExpectNothingWrong(run, {});
    }
  }
}

// The run wrote one image: the picture, joined from its pieces at `first` and `second`.
void ExpectJoined(const FragmentRun& run, const Split& split, int64_t first, int64_t second) {
  ASSERT_EQ(run.images.size(), 1u);
  EXPECT_TRUE(run.images[0].bytes == split.picture);
  ASSERT_EQ(run.images[0].record.fragments.size(), 2u);
  EXPECT_EQ(run.images[0].record.fragments[0].offset, first);
  EXPECT_EQ(run.images[0].record.fragments[1].offset, second);
}

// A second piece before the first, behind thirty blocks of another picture's data in the
// same run: the run's start is tried first, and the decoder's count of bytes left over says
// how much later the piece begins, so the blocks between are passed over, not each decoded.
TEST(FragmentSearchTest, APieceBeforeTheFirstIsFoundBehindAnotherPictureSData) {
  const Split split = SplitAt({.seed = 12}, 512, 0.5);
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 2, 512, 41));
  disk.Place(Gap(GapKind::kOtherPicture, 30, 512, 42));
  const int64_t second = disk.Place(Tail(split));
  disk.Place(Gap(GapKind::kRandom, 3, 512, 43));
  const int64_t first = disk.Place(Head(split));
  disk.Place(Gap(GapKind::kRandom, 2, 512, 44));
  ExpectJoined(RunFragments(disk.bytes(), {.block_size = 512, .max_decodes = 8}), split, first,
               second);
}

// The first piece is followed by another picture's blocks, which the walk and the decoder
// both read on through: the seams are tried from where the decoding turned into noise, not
// from where the walk stopped, so the few decodes allowed find the join.
TEST(FragmentSearchTest, SeamsAreTriedFirstWhereTheDecodingTurnedIntoNoise) {
  const Split split = SplitAt({.seed = 4, .width = 640, .height = 480}, 512, 0.4);
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 2, 512, 51));
  const int64_t first = disk.Place(Head(split));
  disk.Place(Gap(GapKind::kOtherPicture, 10, 512, 52));
  disk.Place(Gap(GapKind::kRandom, 2, 512, 53));
  const int64_t second = disk.Place(Tail(split));
  disk.Place(Gap(GapKind::kRandom, 2, 512, 54));
  ExpectJoined(RunFragments(disk.bytes(), {.block_size = 512, .max_decodes = 4}), split, first,
               second);
}

TEST(FragmentSearchTest, WithoutAContinuationThePictureStaysBroken) {
  const Split split = SplitAt({.seed = 7}, 512, 0.5);
  DiskBuilder disk(512);
  disk.Place(Head(split));
  disk.Place(Gap(GapKind::kRandom, 6, 512, 41));
  disk.Place(Gap(GapKind::kZeros, 6, 512, 41));
  const FragmentRun run = RunFragments(disk.bytes(), {});
  EXPECT_TRUE(run.images.empty());
  ASSERT_EQ(run.searches.size(), 1u);
  EXPECT_FALSE(run.searches[0].joined);

  // Kept as it always was when asked to.
  const FragmentRun kept = RunFragments(disk.bytes(), {}, /*keep_partial=*/true);
  ASSERT_EQ(kept.images.size(), 1u);
  EXPECT_TRUE(kept.images[0].record.partial);
  EXPECT_TRUE(kept.images[0].record.fragments.empty());
}

TEST(FragmentSearchTest, PicturesInOnePieceAreWrittenAsWithoutTheSearch) {
  const Bytes a = Encode({.seed = 8});
  const Bytes b = Encode({.seed = 9, .progressive = true});
  DiskBuilder disk(512);
  disk.Place(a);
  disk.Place(Gap(GapKind::kRandom, 2, 512, 51));
  disk.Place(b);
  const FragmentRun run = RunFragments(disk.bytes(), {});
  ASSERT_EQ(run.images.size(), 2u);
  EXPECT_TRUE(run.images[0].bytes == a);
  EXPECT_TRUE(run.images[1].bytes == b);
  EXPECT_TRUE(run.images[0].record.fragments.empty());
  EXPECT_TRUE(run.searches.empty());
}

// Refuses every join, and keeps count.
class CountingValidator final : public JoinValidator {
 public:
  Judgement Judge(std::span<const uint8_t> picture, int64_t) override {
    ++calls;
    bytes += static_cast<int64_t>(picture.size());
    return {.decoded = false, .problem = "refused"};
  }
  int calls = 0;
  int64_t bytes = 0;
};

TEST(FragmentSearchTest, StaysWithinItsCapsAmongManyCandidates) {
  // A broken picture followed by the tails of forty others: each is picture data that
  // runs to an EOI, so each reaches the decoder.
  DiskBuilder disk(512);
  disk.Place(Head(SplitAt({.seed = 10}, 512, 0.5)));
  for (int i = 0; i < 40; ++i) {
    const Bytes other = Encode({.seed = 100 + i, .width = 64, .height = 64});
    disk.Place(Bytes(other.begin() + 512, other.end()));
  }
  struct CapCase {
    const char* name;
    FragmentLimits limits;
    const char* cap;  // the cap that stops the search, as the result names it
  };
  const CapCase cases[] = {
      {"decodes", {.max_decodes = 5}, "decodes"},
      {"bytes", {.max_bytes = 64 << 10}, "bytes"},
      {"gap", {.max_gap = 3}, nullptr},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountingValidator counter;
    const FragmentRun run = RunFragments(disk.bytes(), c.limits, false, &counter);
    EXPECT_TRUE(run.images.empty());
    ASSERT_EQ(run.searches.size(), 1u);
    const FragmentResult& result = run.searches[0];
    // The picture alone is judged before the walk, once; the search's decodes are its own.
    EXPECT_EQ(run.judged_first, 1);
    EXPECT_EQ(result.decodes + run.judged_first, counter.calls);
    EXPECT_LE(result.decodes, c.limits.max_decodes);
    EXPECT_LE(result.bytes_examined, c.limits.max_bytes);
    EXPECT_GT(counter.calls, 0);
    EXPECT_EQ(result.capped, c.cap != nullptr);
    EXPECT_STREQ(result.cap, c.cap);
    EXPECT_GE(result.attempts_total, static_cast<int64_t>(result.attempts.size()));
    for (const JoinAttempt& a : result.attempts) {
      EXPECT_LE(std::abs(a.continuation - a.seam) / 512, c.limits.max_gap + 1);
    }
  }
}

}  // namespace
}  // namespace carving::testing

namespace carving::testing {
namespace {

// A fuzzer seed without its first byte (the knob): a disk.
Bytes SeedDisk(const char* name) {
  std::ifstream in(std::string(KORVEX_FUZZ_CORPUS) + "/" + name, std::ios::binary);
  const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return seed.empty() ? seed : Bytes(seed.begin() + 1, seed.end());
}

// A 48x40 picture in 128-byte blocks with a block of random bytes in it: the walk runs
// through that block to the EOI, and a wrong join of this small picture decodes without a
// warning. Only the true one may be written, since a seam with too few rows around it to
// judge does not fit; and its true seam lies in its first row of MCUs, with no rows above it
// to compare, so no join is taken at all. (The fragment fuzzer's seed, without its first
// byte.)
TEST(FragmentSearchTest, ASmallPictureIsJoinedOnlyWhereItsSeamCanBeJudged) {
  const Bytes disk = SeedDisk("two_pieces");
  ASSERT_EQ(disk.size(), 1664u);
  Bytes picture(disk.begin(), disk.begin() + 768);
  picture.insert(picture.end(), disk.begin() + 896, disk.begin() + 896 + 725);
  const FragmentRun run = RunFragments(disk, {.block_size = 128, .max_gap = 8});
  ExpectNothingWrong(run, {picture});
  ASSERT_EQ(run.searches.size(), 1u);
  EXPECT_FALSE(run.searches[0].joined);
  const JoinAttempt* true_join = AttemptAt(run.searches[0], 896);
  ASSERT_NE(true_join, nullptr);
  EXPECT_EQ(true_join->refusal, Refusal::kThinEvidence) << RefusalText(true_join->refusal);
}

// A picture whose first piece is its headers and a few hundred bytes of data, followed
// by seven blocks of another picture's data, the gap, and its second piece. Joined eight
// blocks down, at a continuation six blocks into the second piece, libjpeg's fast way
// decodes it without a warning (the rows above that seam are the other picture's data
// decoded as noise, so beside them alone any jump looked ordinary); its careful way meets
// a bad Huffman code there, and so does the judge. Only the true join may be written.
// (A fuzzer seed, without its first byte.)
TEST(FragmentSearchTest, RowsOfAnotherPictureSDataDoNotHideAJumpAtTheSeam) {
  const Bytes disk = SeedDisk("short_first_piece");
  ASSERT_EQ(disk.size(), 11578u);
  Bytes wrong(disk.begin(), disk.begin() + 4096);
  wrong.insert(wrong.end(), disk.begin() + 10752, disk.end());
  DecodeValidator judge;
  const JoinValidator::Judgement judgement = judge.Judge(wrong, 4096);
  EXPECT_FALSE(judgement.decoded);
  EXPECT_EQ(judgement.problem, "Corrupt JPEG data: bad Huffman code");

  Bytes picture(disk.begin(), disk.begin() + 512);
  picture.insert(picture.end(), disk.begin() + 7680, disk.end());
  const FragmentRun run = RunFragments(disk, {.block_size = 512, .max_gap = 8});
  ExpectNothingWrong(run, {picture});
}

// A frame header that declares far more pixels than the picture's bytes could hold is not
// decoded: a few hostile bytes would otherwise stand for billions of pixels to judge.
TEST(FragmentSearchTest, TheJudgeDoesNotDecodeAPictureThatDeclaresTooManyPixels) {
  Bytes picture = Encode({});
  const std::vector<int64_t> frames = MarkerOffsets(picture, 0xC0);
  ASSERT_EQ(frames.size(), 1u);
  const auto height = static_cast<size_t>(frames[0]) + 5;  // after FF C0, length, precision
  for (size_t k = height; k < height + 4; k += 2) {        // 60000 x 60000
    picture[k] = 0xEA;
    picture[k + 1] = 0x60;
  }
  DecodeValidator judge;
  const JoinValidator::Judgement judgement = judge.Judge(picture, -1);
  EXPECT_FALSE(judgement.decoded);
  EXPECT_NE(judgement.problem.find("declares 60000\u00d760000 in"), std::string::npos)
      << judgement.problem;
}

}  // namespace
}  // namespace carving::testing

namespace carving::testing {
namespace {

// A camera photo whose rest is lost leaves its thumbnail behind, whole: it is written, and
// told as that photo's preview, not as a photo recovered. A photo that is whole keeps its
// thumbnail inside.
TEST(FragmentSearchTest, AThumbnailOfAPhotoNotRecoveredIsToldAsSuch) {
  const Bytes thumbnail = Encode({.seed = 91, .width = 40, .height = 30});
  const Bytes photo = WithThumbnail(Encode({.seed = 90, .width = 320, .height = 240}), thumbnail);
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 61));
  const int64_t lost = disk.Place(
      Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() / 2)));
  disk.Place(Gap(GapKind::kRandom, 2, 512, 62));
  const int64_t whole = disk.Place(photo);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 63));
  const FragmentRun run = RunFragments(disk.bytes(), {.block_size = 512});
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.images.size(), 2u);
  EXPECT_TRUE(run.images[0].bytes == thumbnail);
  EXPECT_EQ(run.images[0].record.thumbnail_of, lost);
  EXPECT_TRUE(run.images[1].bytes == photo);
  EXPECT_EQ(run.images[1].record.offset, whole);
  EXPECT_EQ(run.images[1].record.thumbnail_of, -1);
}

}  // namespace
}  // namespace carving::testing

namespace carving::testing {
namespace {

// ext2 and ext3 put a file's 13th block after an indirect block (the numbers of the blocks
// that follow): a picture lies in two pieces with that block between them, and the walk runs
// on through it (it holds no FF). The search steps over it, and takes no second piece that
// holds one.
TEST(FragmentSearchTest, AnIndirectBlockIsSteppedOverAndNeverTakenAsThePictures) {
  constexpr int64_t kBlock = 1024;
  const Bytes picture = Encode({.seed = 40, .width = 480, .height = 400});
  ASSERT_GT(picture.size(), size_t{14 * kBlock});
  Bytes indirect(kBlock, 0);
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t n = 900 + i;
    for (int k = 0; k < 4; ++k) indirect[4 * i + static_cast<uint32_t>(k)] = uint8_t(n >> (8 * k));
  }
  const auto twelve = static_cast<std::ptrdiff_t>(12 * kBlock);
  DiskBuilder disk(kBlock);
  disk.Place(Gap(GapKind::kRandom, 1, kBlock, 71));
  const int64_t first = disk.Place(Bytes(picture.begin(), picture.begin() + twelve));
  disk.Place(indirect);
  const int64_t second = disk.Place(Bytes(picture.begin() + twelve, picture.end()));
  disk.Place(Gap(GapKind::kRandom, 1, kBlock, 72));
  const FragmentRun run = RunFragments(disk.bytes(), {.block_size = kBlock});
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.images.size(), 1u);
  EXPECT_TRUE(run.images[0].bytes == picture);
  ASSERT_EQ(run.images[0].record.fragments.size(), 2u);
  EXPECT_EQ(run.images[0].record.fragments[0].offset, first);
  EXPECT_EQ(run.images[0].record.fragments[1].offset, second);
}

}  // namespace
}  // namespace carving::testing
