// The quick judge says what libjpeg's own strict decode says, word for word and byte for
// byte, wherever it speaks: on encoder-made pictures (progressive and sequential), damaged
// ones and joins with other pictures' data.
#include "carving_jpeg/quick_judge.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "carving_jpeg/careful_source.h"
#include "carving_jpeg/decode_validator.h"
#include "cli/jpeg_check.h"
#include "testing/hand_coded_jpeg.h"
#include "tests/fragments/disk_builder.h"

namespace carving::testing {
namespace {

using Kind = QuickJudgement::Kind;

QuickJudgement Quick(const Bytes& picture) {
  return JudgeQuickly(picture, static_cast<uint64_t>(kMaxPixelsPerByte) * picture.size());
}

std::vector<Encoding> Progressive() {
  return {
      {.seed = 1, .progressive = true},
      {.seed = 2, .width = 97, .height = 61, .quality = 60, .progressive = true},
      {.seed = 3,
       .width = 200,
       .height = 120,
       .quality = 95,
       .progressive = true,
       .restart_rows = 1},
      {.seed = 4,
       .width = 133,
       .height = 150,
       .progressive = true,
       .restart_rows = 3,
       .grey = true},
      {.seed = 5,
       .width = 160,
       .height = 90,
       .quality = 75,
       .progressive = true,
       .full_chroma = true},
  };
}

// Sequential ones, of one scan, as the fragment bench makes them.
std::vector<Encoding> Sequential() {
  std::vector<Encoding> encodings = Progressive();
  for (Encoding& e : encodings) {
    e.progressive = false;
    e.seed += 20;
  }
  return encodings;
}

TEST(QuickJudge, EncodedPicturesAreCleanAndOthersAreLeftToLibjpeg) {
  for (const Encoding& e : Progressive()) {
    EXPECT_EQ(Quick(Encode(e)).kind, Kind::kClean) << "seed " << e.seed;
    EXPECT_TRUE(Quick(Encode(e)).layered);
  }
  for (const Encoding& e : Sequential()) {
    EXPECT_EQ(Quick(Encode(e)).kind, Kind::kClean) << "seed " << e.seed;
    EXPECT_FALSE(Quick(Encode(e)).layered);
  }
  Bytes trailing = Encode(Progressive()[0]);
  trailing.push_back(0);
  EXPECT_EQ(Quick(trailing).kind, Kind::kUnsure);
  EXPECT_EQ(Quick(Bytes{0xFF, 0xD8, 0xFF, 0xD9}).kind, Kind::kUnsure);
}

// Damage of the kinds a disk gives a carver: a byte changed, a piece cut short, the data
// from a block on replaced by another picture's (as a wrong join would be). Wherever the
// quick judge is sure, libjpeg agrees: the same verdict, message, position and bytes left
// over, judged alone and as a join at the damage.
TEST(QuickJudge, SaysWhatLibjpegSaysWhereverItIsSure) {
  std::vector<Bytes> pictures;
  for (const Encoding& e : Progressive()) pictures.push_back(Encode(e));
  for (Encoding e : Progressive()) {
    e.seed += 10;
    e.inverted = true;
    pictures.push_back(Encode(e));
  }
  for (const Encoding& e : Sequential()) pictures.push_back(Encode(e));
  for (Encoding e : Sequential()) {
    e.seed += 10;
    e.width += 300;  // pictures long enough for libjpeg's fast way
    e.height += 200;
    pictures.push_back(Encode(e));
  }
  DecodeValidator libjpeg(false);
  std::mt19937 rng(7);
  int sure[3] = {};
  for (int round = 0; round < 6000; ++round) {
    const Bytes& original = pictures[rng() % pictures.size()];
    Bytes damaged = original;
    int64_t at = 0;
    switch (rng() % 5) {
      case 0: {  // a byte changed
        at = static_cast<int64_t>(rng() % damaged.size());
        damaged[static_cast<size_t>(at)] = static_cast<uint8_t>(rng());
        break;
      }
      case 1: {  // a bit flipped in the scans' data
        at = static_cast<int64_t>(damaged.size() / 3 + rng() % (damaged.size() / 2));
        damaged[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      }
      case 2: {  // cut short, then the EOI
        at = static_cast<int64_t>(damaged.size() / 4 + rng() % (damaged.size() * 3 / 4));
        damaged.resize(static_cast<size_t>(at));
        damaged.insert(damaged.end(), {0xFF, 0xD9});
        break;
      }
      case 3: {  // cut short, with no marker after: libjpeg's source runs dry
        at = static_cast<int64_t>(damaged.size() / 4 + rng() % (damaged.size() * 3 / 4));
        damaged.resize(static_cast<size_t>(at));
        break;
      }
      default: {  // from a block on, another picture's blocks to its EOI
        const Bytes& other = pictures[rng() % pictures.size()];
        const int64_t block = rng() % 2 == 0 ? 64 : 512;
        at = static_cast<int64_t>(rng() % damaged.size()) / block * block;
        const int64_t from = static_cast<int64_t>(rng() % other.size()) / block * block;
        damaged.resize(static_cast<size_t>(at));
        damaged.insert(damaged.end(), other.begin() + from, other.end());
        break;
      }
    }
    const QuickJudgement quick = Quick(damaged);
    ++sure[static_cast<int>(quick.kind)];
    if (quick.kind == Kind::kUnsure) continue;
    for (const int64_t seam : {int64_t{-1}, at}) {
      if (seam == 0) continue;
      const JoinValidator::Judgement slow = libjpeg.Judge(damaged, seam);
      const auto where = ::testing::Message() << "round " << round << ", seam " << seam;
      EXPECT_EQ(slow.decoded, quick.kind == Kind::kClean) << where;
      EXPECT_EQ(slow.problem, quick.problem) << where;
      if (!slow.decoded) {
        // A sequential picture alone that fails is decoded again for where its rows jump.
        if (seam >= 0 || quick.layered) {
          EXPECT_EQ(slow.stopped_at, quick.stopped_at) << where << ": " << slow.problem;
        }
        EXPECT_EQ(slow.left_over, quick.left_over) << where;
      }
    }
  }
  // Both verdicts were reached, and most often it was sure.
  EXPECT_GT(sure[static_cast<int>(Kind::kClean)], 0);
  EXPECT_GT(sure[static_cast<int>(Kind::kFault)], 0);
}

// The joins of one first piece, judged one after another as a search judges them (the
// first piece decoded once, each join taken up from where it ran out): the same answers as
// each join judged from its start.
TEST(QuickJudge, JoinsTakenUpFromTheirFirstPieceAreJudgedAsFromTheStart) {
  std::vector<Bytes> pictures;
  for (const Encoding& e : Progressive()) pictures.push_back(Encode(e));
  for (const Encoding& e : Sequential()) pictures.push_back(Encode(e));
  std::mt19937 rng(11);
  QuickJoinJudge judge;
  int resumed_clean = 0;
  for (int round = 0; round < 300; ++round) {
    const Bytes& first = pictures[rng() % pictures.size()];
    const int64_t block = rng() % 2 == 0 ? 64 : 512;
    const int64_t seam =
        std::max<int64_t>(block, static_cast<int64_t>(rng() % first.size()) / block * block);
    // Continuations: the true one among other pictures' blocks and the true one shifted.
    for (int c = 0; c < 6; ++c) {
      Bytes joined(first.begin(), first.begin() + seam);
      const Bytes& other = c == 0 ? first : pictures[rng() % pictures.size()];
      const int64_t from =
          c == 0 ? seam : static_cast<int64_t>(rng() % other.size()) / block * block;
      joined.insert(joined.end(), other.begin() + from, other.end());
      const uint64_t max_pixels = static_cast<uint64_t>(kMaxPixelsPerByte) * joined.size();
      const QuickJudgement fresh = JudgeQuickly(joined, max_pixels);
      const QuickJudgement resumed = judge.Judge(joined, seam, max_pixels);
      const auto where = ::testing::Message() << "round " << round << ", continuation " << c;
      EXPECT_EQ(resumed.kind, fresh.kind) << where;
      EXPECT_EQ(resumed.problem, fresh.problem) << where;
      EXPECT_EQ(resumed.stopped_at, fresh.stopped_at) << where;
      EXPECT_EQ(resumed.left_over, fresh.left_over) << where;
      if (c == 0 && resumed.kind == Kind::kClean) ++resumed_clean;
    }
  }
  EXPECT_GT(resumed_clean, 0);
}

// libjpeg's rows of a picture at an eighth of its size, luma alone, and per row the bytes it
// had read when the row came out (the judge's own decoding settings and source).
struct LibjpegRows {
  std::vector<uint8_t> pixels;
  std::vector<size_t> consumed;
};

LibjpegRows DecodeEighth(const Bytes& picture) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  UseCarefulSource(&cinfo, picture.data(), picture.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.do_fancy_upsampling = FALSE;
  if (cinfo.jpeg_color_space == JCS_YCbCr) cinfo.out_color_space = JCS_GRAYSCALE;
  cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&cinfo);
  LibjpegRows rows;
  std::vector<uint8_t> row(cinfo.output_width);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW at = row.data();
    jpeg_read_scanlines(&cinfo, &at, 1);
    rows.pixels.insert(rows.pixels.end(), row.begin(), row.end());
    rows.consumed.push_back(CarefulSourcePosition(&cinfo));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rows;
}

std::vector<Encoding> LargeSequential() {
  return {
      {.seed = 31, .width = 400, .height = 400},
      {.seed = 32, .width = 333, .height = 421, .quality = 60, .restart_rows = 2},
      {.seed = 33, .width = 250, .height = 500, .grey = true},
      {.seed = 34, .width = 410, .height = 390, .quality = 95, .full_chroma = true},
      {.seed = 35, .width = 390, .height = 403, .quality = 75, .restart_rows = 1, .grey = true},
  };
}

// A sequential join that decodes is judged at its seam from rows the quick judge makes
// itself, at an eighth of the size: they are libjpeg's, pixel for pixel and with the same
// bytes read, and every judgement of a join (the seam jump included) is the one libjpeg's
// own decode gives.
TEST(QuickJudge, RowsOfSequentialJoinsAreLibjpegs) {
  std::vector<Bytes> pictures;
  for (const Encoding& e : LargeSequential()) pictures.push_back(Encode(e));
  for (const Bytes& picture : pictures) {
    QuickJoinJudge judge;
    const int64_t seam = static_cast<int64_t>(picture.size() / 2) / 512 * 512;
    const QuickJudgement quick =
        judge.Judge(picture, seam, static_cast<uint64_t>(kMaxPixelsPerByte) * picture.size());
    ASSERT_EQ(quick.kind, Kind::kClean);
    const LibjpegRows slow = DecodeEighth(picture);
    EXPECT_TRUE(quick.pixels == slow.pixels);
    EXPECT_TRUE(quick.consumed == slow.consumed);
  }
  DecodeValidator quick_first, libjpeg(false);
  std::mt19937 rng(5);
  int judged = 0;
  for (int round = 0; round < 400; ++round) {
    const Bytes& first = pictures[rng() % pictures.size()];
    const int64_t block = 512;
    const int64_t seam =
        std::max<int64_t>(block, static_cast<int64_t>(rng() % first.size()) / block * block);
    Bytes joined(first.begin(), first.begin() + seam);
    const Bytes& other = rng() % 3 == 0 ? first : pictures[rng() % pictures.size()];
    const int64_t from = &other == &first && rng() % 2 == 0
                             ? seam
                             : static_cast<int64_t>(rng() % other.size()) / block * block;
    joined.insert(joined.end(), other.begin() + from, other.end());
    const JoinValidator::Judgement a = quick_first.Judge(joined, seam);
    const JoinValidator::Judgement b = libjpeg.Judge(joined, seam);
    const auto where = ::testing::Message() << "round " << round;
    EXPECT_EQ(a.decoded, b.decoded) << where;
    EXPECT_EQ(a.problem, b.problem) << where;
    EXPECT_EQ(a.stopped_at, b.stopped_at) << where;
    EXPECT_EQ(a.left_over, b.left_over) << where;
    EXPECT_EQ(a.seam_jump, b.seam_jump) << where;
    if (a.decoded) ++judged;
  }
  EXPECT_GT(judged, 0);
}

// A picture cut at a block boundary and read on through another picture's blocks (as a walk
// runs on through them): its decoding turns into noise where it was cut, within a block. The
// guess may be missing (a picture too small to have rows enough before the cut, a cut the
// noise does not show at at once), most often not for a large picture, and never wrong.
TEST(QuickJudge, TellsWhereAPictureReadOnIntoOtherDataTurnsIntoNoise) {
  const int64_t block = 512;
  uint32_t seed = 60;
  int large_cuts = 0, large_found = 0;
  for (const bool large : {true, false}) {
    for (const Encoding& e : large ? LargeSequential() : Sequential()) {
      const Bytes picture = Encode(e);
      for (const double share : {0.3, 0.6}) {
        const int64_t cut =
            static_cast<int64_t>(static_cast<double>(picture.size()) * share) / block * block;
        Bytes read_on(picture.begin(), picture.begin() + cut);
        const Bytes other = Gap(GapKind::kOtherPicture, 8, block, ++seed);
        read_on.insert(read_on.end(), other.begin(), other.end());
        read_on.insert(read_on.end(), {0xFF, 0xD9});
        const int64_t noise =
            WhereNoiseBegins(read_on, static_cast<uint64_t>(kMaxPixelsPerByte) * read_on.size());
        const auto where = ::testing::Message() << "seed " << e.seed << ", cut at " << cut;
        if (large) {
          ++large_cuts;
          if (noise >= 0) ++large_found;
        }
        if (noise >= 0) {
          EXPECT_LT(std::abs(noise - cut), block) << where;
        }
      }
    }
  }
  EXPECT_GE(large_found * 4, large_cuts * 3);
}

}  // namespace
}  // namespace carving::testing

namespace carving::testing {
namespace {

// libjpeg's warnings decoding `picture` from its memory source (whole, at full size).
int WarningsFromMemorySource(const Bytes& picture) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  errors.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, picture.data(), static_cast<unsigned long>(picture.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> row(cinfo.output_width * static_cast<size_t>(cinfo.output_components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW at = row.data();
    jpeg_read_scanlines(&cinfo, &at, 1);
  }
  jpeg_finish_decompress(&cinfo);
  const auto warnings = static_cast<int>(errors.num_warnings);
  jpeg_destroy_decompress(&cinfo);
  return warnings;
}

// What --verify says of `picture`.
std::string Verified(const Bytes& picture) {
  const std::string path = ::testing::TempDir() + "/verified.jpg";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()),
             static_cast<std::streamsize>(picture.size()));
  return cli::Describe(
      cli::CheckJpeg({&RealFileSystem(), path, kNoFile, 0, static_cast<int64_t>(picture.size())}));
}

// Faults libjpeg's memory source decodes without a word, and a reader through a small
// buffer (or, for the values out of range, none at all) would not: every judge fails them,
// in libjpeg's words, and the same pictures without the fault pass every judge.
TEST(StrictJudgement, FaultsLibjpegsFastWayPassesFailEveryJudge) {
  struct Case {
    const char* name;
    HandPicture picture;
    const char* problem;  // "" for none
    bool quick_sure;
  };
  const auto at = [](int index, HandBlock fault) {
    return [index, fault](int i) { return i == index ? fault : HandBlock{}; };
  };
  // 1,024 blocks of 10 bits: the 100th is over 1,000 bytes before the end, where a memory
  // source takes libjpeg's fast way.
  const Case cases[] = {
      {"clean", {}, "", true},
      {"a code of none of the table's",
       {.block = at(100, {.bad_end = true})},
       "Corrupt JPEG data: bad Huffman code",
       true},
      {"tables that reach out of range, values within it",
       {.wide_tables = true, .block = at(100, {.dc_size = 11, .dc_bits = 1024})},
       "",
       false},
      {"a DC difference of category 12",
       {.wide_tables = true, .block = at(100, {.dc_size = 12, .dc_bits = 2048})},
       "DCT coefficient out of range",
       false},
      {"an AC coefficient of size 11",
       {.wide_tables = true, .block = at(100, {.ac_size = 11, .ac_bits = 1024})},
       "DCT coefficient out of range",
       false},
  };
  for (const Case& c : cases) {
    const Bytes picture = HandCodedGrey(c.picture);
    EXPECT_EQ(WarningsFromMemorySource(picture), 0) << c.name;
    const QuickJudgement quick = Quick(picture);
    if (c.quick_sure) {
      EXPECT_EQ(quick.kind, *c.problem == 0 ? Kind::kClean : Kind::kFault) << c.name;
      EXPECT_EQ(quick.problem, c.problem) << c.name;
    } else {
      EXPECT_EQ(quick.kind, Kind::kUnsure) << c.name;
    }
    for (const bool quick_checks : {true, false}) {
      DecodeValidator judge(quick_checks);
      for (const int64_t seam : {int64_t{-1}, int64_t{512}}) {
        const JoinValidator::Judgement judged = judge.Judge(picture, seam);
        EXPECT_EQ(judged.decoded, *c.problem == 0) << c.name << ", seam " << seam;
        EXPECT_EQ(judged.problem, c.problem) << c.name << ", seam " << seam;
        EXPECT_FALSE(judged.undecidable) << c.name;
        if (c.quick_sure && !judged.decoded && seam > 0) {
          EXPECT_EQ(judged.stopped_at, quick.stopped_at) << c.name;
        }
      }
    }
    EXPECT_EQ(Verified(picture), *c.problem == 0 ? std::string("complete")
                                                 : "corrupt (" + std::string(c.problem) + ")")
        << c.name;
  }
}

// Pictures the judge cannot decide are told apart from pictures that do not decode: one whose
// coefficients libjpeg cannot hold within the budget, unless the quick judge follows it (at a
// word a block), and one of a process libjpeg-turbo does not decode (lossless).
TEST(StrictJudgement, PicturesBeyondTheDecodersAreUndecidedNotUndecoded) {
  Bytes lossless = HandCodedGrey({});
  lossless[static_cast<size_t>(MarkerOffsets(lossless, 0xC0)[0]) + 1] = 0xC3;
  struct Case {
    const char* name;
    Bytes picture;
    bool quick_checks;
    bool decoded, undecidable;
    const char* problem;
  };
  const Case cases[] = {
      {"grey, 6000x6000, quick judge", FlatProgressive(6000, false), true, true, false, ""},
      {"grey, 6000x6000, libjpeg", FlatProgressive(6000, false), false, false, true,
       "too large to judge: needs 69 MiB, more than the 64 MiB budget"},
      {"CMYK, 4096x4096", FlatProgressive(4096, true), true, false, true,
       "too large to judge: needs 128 MiB, more than the 64 MiB budget"},
      {"lossless", lossless, true, false, true, "Unsupported JPEG process: SOF type 0xc3"},
  };
  for (const Case& c : cases) {
    DecodeValidator judge(c.quick_checks);
    const JoinValidator::Judgement judged = judge.Judge(c.picture, -1);
    EXPECT_EQ(judged.decoded, c.decoded) << c.name;
    EXPECT_EQ(judged.undecidable, c.undecidable) << c.name;
    EXPECT_EQ(judged.problem, c.problem) << c.name;
  }
}

// A table's symbol made one of a category beyond an 8-bit picture's: the quick judge and
// libjpeg's guard agree on every progressive picture so damaged (a sequential one is left to
// libjpeg), and some of them fail for a value out of range.
TEST(StrictJudgement, TheQuickJudgeAndLibjpegsGuardAgreeOnValuesOutOfRange) {
  std::vector<Bytes> pictures;
  for (const Encoding& e : Progressive()) pictures.push_back(Encode(e));
  DecodeValidator libjpeg(false);
  std::mt19937 rng(17);
  int out_of_range = 0;
  for (int round = 0; round < 600; ++round) {
    Bytes damaged = pictures[rng() % pictures.size()];
    const std::vector<int64_t> tables = MarkerOffsets(damaged, 0xC4);
    const auto dht = static_cast<size_t>(tables[rng() % tables.size()]);
    // The segment's first table: its class, its counts, a symbol among its values.
    const bool dc = damaged[dht + 4] >> 4 == 0;
    int count = 0;
    for (size_t l = 1; l <= 16; ++l) count += damaged[dht + 4 + l];
    uint8_t& symbol = damaged[dht + 21 + rng() % static_cast<uint32_t>(count)];
    symbol = dc ? static_cast<uint8_t>(12 + rng() % 4)
                : static_cast<uint8_t>((symbol & 0xF0) | (11 + rng() % 5));
    const QuickJudgement quick = Quick(damaged);
    if (quick.kind == Kind::kUnsure) continue;
    const JoinValidator::Judgement slow = libjpeg.Judge(damaged, -1);
    const auto where = ::testing::Message() << "round " << round;
    EXPECT_EQ(slow.decoded, quick.kind == Kind::kClean) << where;
    EXPECT_EQ(slow.problem, quick.problem) << where;
    if (!slow.decoded) {
      EXPECT_EQ(slow.stopped_at, quick.stopped_at) << where;
    }
    if (quick.problem == "DCT coefficient out of range") ++out_of_range;
  }
  EXPECT_GT(out_of_range, 0);
}

}  // namespace
}  // namespace carving::testing
