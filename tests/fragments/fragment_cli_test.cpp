// What the command line tells of fragment recovery, run in-process on the in-memory file
// system: the report's pieces, a joined picture read back piece by piece in a dry run, the
// search in --explain, and the block size told from where the pictures start.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <sstream>

#include "carving/block_size.h"
#include "carving/number_text.h"
#include "cli/batch.h"
#include "testing/memory_file_system.h"
#include "tests/fragments/disk_builder.h"

namespace carving::testing {
namespace {

struct BatchRun {
  int status = -1;
  std::string out, err;
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  nlohmann::json Json() const { return nlohmann::json::parse(Lines().at(0)); }
};

// Runs "korvex-cli -q ARGS" on `fs`.
BatchRun RunIn(MemoryFileSystem& fs, std::vector<std::string> args) {
  args.insert(args.begin(), {"korvex-cli", "-q"});
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  int status = 0;
  const std::optional<cli::Options> options =
      cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), &status);
  EXPECT_TRUE(options) << "usage error";
  if (!options) return {};
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  BatchRun run;
  run.status = cli::RunBatch(*options, fs, stop, {out, err, nullptr});
  run.out = out.str();
  run.err = err.str();
  return run;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// At 512-byte blocks: a picture in one piece, then one in two pieces with random blocks
// between them.
struct Disk {
  Bytes bytes;
  Bytes whole, joined;
  int64_t whole_at = 0, first = 0, seam = 0, second = 0;
};

Disk TwoPictures() {
  Disk d;
  d.whole = Encode({.seed = 8, .width = 128, .height = 96});
  d.joined = Encode({.seed = 7});
  d.seam = static_cast<int64_t>(d.joined.size()) / 512 / 2 * 512;
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 61));
  d.whole_at = disk.Place(d.whole);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 62));
  d.first = disk.Place(Bytes(d.joined.begin(), d.joined.begin() + d.seam));
  disk.Place(Gap(GapKind::kRandom, 3, 512, 63));
  d.second = disk.Place(Bytes(d.joined.begin() + d.seam, d.joined.end()));
  disk.Place(Gap(GapKind::kRandom, 1, 512, 64));
  d.bytes = disk.bytes();
  return d;
}

TEST(FragmentCliTest, TheReportListsEachPictureSPieces) {
  const Disk d = TwoPictures();
  MemoryFileSystem fs;
  fs.AddFile("disk.img", d.bytes);
  ASSERT_EQ(RunIn(fs, {"--fragments", "--report", "r.txt", "-o", "out", "disk.img"}).status, 0);
  ASSERT_EQ(RunIn(fs, {"-m", "structure", "--report", "s.txt", "-o", "out2", "disk.img"}).status,
            0);
  std::istringstream report(
      std::string(fs.FileBytes("r.txt").begin(), fs.FileBytes("r.txt").end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(report, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(
      lines[0],
      "# file\toffset\tlength\tlayout\twidth\theight\tcomponents\tpartial\tsha256\tfragments");
  EXPECT_TRUE(lines[2].ends_with("\t-")) << lines[2];
  const std::string pieces = std::to_string(d.first) + "+" + std::to_string(d.seam) + "," +
                             std::to_string(d.second) + "+" +
                             std::to_string(static_cast<int64_t>(d.joined.size()) - d.seam);
  EXPECT_TRUE(lines[3].starts_with("out/image2.jpg\t" + std::to_string(d.first) + "\t"))
      << lines[3];
  EXPECT_TRUE(lines[3].ends_with("\t" + pieces)) << lines[3];
  // Without --fragments the structure report keeps its columns.
  const Bytes& plain = fs.FileBytes("s.txt");
  EXPECT_TRUE(std::string(plain.begin(), plain.end())
                  .starts_with("# file\toffset\tlength\tlayout\twidth\theight\tcomponents\tpartial"
                               "\tsha256\n# input"));
}

TEST(FragmentCliTest, ADryRunReadsAJoinedPicturePieceByPiece) {
  const Disk d = TwoPictures();
  MemoryFileSystem fs;
  fs.AddFile("disk.img", d.bytes);
  const BatchRun written = RunIn(fs, {"--fragments", "--json", "-o", "out", "disk.img"});
  const BatchRun dry = RunIn(fs, {"--fragments", "--json", "-n", "--verify", "--gallery", "g.html",
                                  "-o", "o2", "disk.img"});
  ASSERT_EQ(written.status, 0) << written.err;
  ASSERT_EQ(dry.status, 0) << dry.err;
  const auto images = written.Json()["images"], dry_images = dry.Json()["images"];
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(dry_images.size(), 2u);
  EXPECT_EQ(images[1]["fragments"].size(), 2u);
  EXPECT_TRUE(fs.FileBytes("out/image2.jpg") == d.joined);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(dry_images[i]["sha256"], images[i]["sha256"]) << i;
    EXPECT_EQ(dry_images[i]["verify"]["status"], "complete") << i;
  }
  const Bytes& page = fs.FileBytes("g.html");
  const std::string html(page.begin(), page.end());
  EXPECT_FALSE(Contains(html, "partly decoded"));
  EXPECT_FALSE(Contains(html, "no preview"));
  EXPECT_TRUE(Contains(html, "256 \u00d7 256"));
}

// A broken picture whose rest is gone, followed by the tails of a dozen other pictures:
// each runs to an EOI, so each is tried and refused.
Bytes NoRestAmongDecoys(int64_t* first) {
  const Bytes picture = Encode({.seed = 10});
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 71));
  *first = disk.Place(Bytes(picture.begin(), picture.begin() + 3 * 512));
  for (int i = 0; i < 12; ++i) {
    const Bytes other = Encode({.seed = 200 + i, .width = 64, .height = 64});
    disk.Place(Bytes(other.begin() + 512, other.end()));
  }
  return disk.bytes();
}

TEST(FragmentCliTest, ExplainTellsWhatTheSearchTriedAndWhy) {
  {
    SCOPED_TRACE("joined");
    const Disk d = TwoPictures();
    MemoryFileSystem fs;
    fs.AddFile("disk.img", d.bytes);
    const BatchRun run = RunIn(fs, {"--fragments", "--explain", "-o", "out", "disk.img"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string prefix = "fragment search at " + WithThousands(d.first) + ": ";
    EXPECT_TRUE(Contains(run.out, prefix + "joined from " + WithThousands(d.first) + "+" +
                                      WithThousands(d.seam) + " and " + WithThousands(d.second) +
                                      "+"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, prefix + "continuation at " + WithThousands(d.second) +
                                      " after the seam at " + WithThousands(d.first + d.seam) +
                                      ": accepted"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "block size 512, the default: 2 picture starts, too few"))
        << run.out;
  }
  {
    SCOPED_TRACE("no rest");
    int64_t first = 0;
    MemoryFileSystem fs;
    fs.AddFile("disk.img", NoRestAmongDecoys(&first));
    const BatchRun run = RunIn(fs, {"--fragments", "--explain", "-n", "disk.img"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string prefix = "fragment search at " + WithThousands(first) + ": ";
    int tried = 0;
    std::string more;
    for (const std::string& line : run.Lines()) {
      if (!line.starts_with(prefix)) continue;
      if (Contains(line, "continuation at ")) {
        ++tried;
        EXPECT_FALSE(Contains(line, ": accepted")) << line;
      }
      if (Contains(line, " more")) more = line;
    }
    EXPECT_TRUE(Contains(run.out, prefix + "no continuation fits; ")) << run.out;
    EXPECT_EQ(tried, 8) << run.out;
    EXPECT_TRUE(more.starts_with(prefix + "\u2026 and ")) << run.out;
    // The picture itself is still told as a candidate that yielded nothing.
    EXPECT_TRUE(Contains(run.out, "no image from the candidate at " + WithThousands(first)));

    const BatchRun json = RunIn(fs, {"--fragments", "--explain", "--json", "-n", "disk.img"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto line = json.Json();
    ASSERT_EQ(line["rejected"].size(), 1u);
    const auto search = line["rejected"][0]["search"];
    EXPECT_EQ(search["joined"], false);
    EXPECT_EQ(search["tried"].size(), 8u);
    EXPECT_GT(search["more"].get<int>(), 0);
    EXPECT_EQ(search["capped"], false);
    EXPECT_NE(search["tried"][0]["refusal"], nullptr);
    EXPECT_EQ(line["images"].size(), 0u);
  }
}

// A picture cut short whose walk runs on through the second piece of another, joined
// picture, to its EOI: the walk is whole, but the picture does not decode and no join mends
// it. It is refused for what the decoder said, in the words of structure mode, never in the
// recipes' ("no recipe for marker E0").
TEST(FragmentCliTest, ExplainTellsWhyAPictureWalkedWholeWasRefused) {
  const Bytes cut = Encode({.seed = 12});
  const Bytes joined = Encode({.seed = 13});
  const auto seam = static_cast<std::ptrdiff_t>(joined.size() / 512 / 2 * 512);
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 81));
  disk.Place(Bytes(joined.begin(), joined.begin() + seam));
  disk.Place(Gap(GapKind::kRandom, 2, 512, 82));
  const int64_t at = disk.Place(Bytes(cut.begin(), cut.begin() + 3 * 512));
  const int64_t tail = disk.Place(Bytes(joined.begin() + seam, joined.end()));
  disk.Place(Gap(GapKind::kRandom, 1, 512, 83));
  MemoryFileSystem fs;
  fs.AddFile("disk.img", disk.bytes());
  const std::string eoi = WithThousands(tail + static_cast<int64_t>(joined.size()) - seam - 2);

  const BatchRun words = RunIn(fs, {"--fragments", "--explain", "-n", "disk.img"});
  ASSERT_EQ(words.status, 0) << words.err;
  std::string told;
  for (const std::string& line : words.Lines()) {
    if (line.starts_with("no image from the candidate at " + WithThousands(at) + ": ")) told = line;
  }
  // "... (Corrupt JPEG data: premature end of data segment) and no join passed"
  const std::string reason = "the walk reached the EOI at " + eoi +
                             ", but the picture does not decode (Corrupt JPEG data: ";
  EXPECT_TRUE(Contains(told, ": " + reason)) << words.out;
  EXPECT_TRUE(told.ends_with(") and no join passed")) << words.out;

  const BatchRun json = RunIn(fs, {"--fragments", "--explain", "--json", "-n", "disk.img"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto images = json.Json()["images"];
  ASSERT_EQ(images.size(), 1u) << json.out;
  EXPECT_EQ(images[0]["fragments"].size(), 2u) << json.out;
  const auto rejected = json.Json()["rejected"];
  ASSERT_EQ(rejected.size(), 1u) << json.out;
  EXPECT_EQ(rejected[0]["reasons"][0], told.substr(told.find(": ") + 2)) << json.out;
}

TEST(FragmentCliTest, TheBlockSizeIsToldFromWherePicturesStart) {
  struct Case {
    const char* name;
    std::vector<int64_t> starts;
    int64_t block_size;
    bool detected;
  };
  std::vector<int64_t> nine_in_ten_4k, eight_in_ten_4k;
  for (int64_t i = 0; i < 10; ++i) {
    nine_in_ten_4k.push_back(i == 0 ? 1536 : i * 4096);
    eight_in_ten_4k.push_back(i < 2 ? 1024 + i * 8192 : i * 4096);
  }
  const Case cases[] = {
      {"too few starts", {0, 4096, 8192, 12288, 16384, 20480, 24576}, 512, false},
      {"eight at 4096", {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672}, 4096, true},
      {"nine in ten at 4096", nine_in_ten_4k, 4096, true},
      {"eight in ten at 4096, all at 1024", eight_in_ten_4k, 1024, true},
      {"2048", {2048, 6144, 10240, 14336, 18432, 22528, 26624, 30720}, 2048, true},
      {"a thumbnail's worth off", {0, 512, 1024, 1536, 2048, 2560, 3072, 77}, 512, false},
      // Camera photos on 4096-byte clusters, each with its thumbnail at an odd offset inside:
      // the thumbnails have no vote.
      {"a thumbnail in every photo",
       {0, 1234, 4096, 5330, 8192, 9426, 12288, 13522, 16384, 17618, 20480, 21714, 24576, 25810,
        28672, 29906},
       4096,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockSizeChoice choice = ChooseBlockSize(c.starts);
    EXPECT_EQ(choice.block_size, c.block_size);
    EXPECT_EQ(choice.detected, c.detected);
  }

  // Nine small pictures on 4096-byte blocks.
  DiskBuilder disk(4096);
  for (int i = 0; i < 9; ++i) disk.Place(Encode({.seed = 300 + i, .width = 64, .height = 48}));
  MemoryFileSystem fs;
  fs.AddFile("disk.img", disk.bytes());
  const BatchRun json = RunIn(fs, {"--fragments", "--json", "-n", "disk.img"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.Json()["block_size"], 4096);
  EXPECT_EQ(json.Json()["images"].size(), 9u);
  const BatchRun given =
      RunIn(fs, {"--fragments", "--block-size", "512", "--json", "-n", "disk.img"});
  EXPECT_EQ(given.Json()["block_size"], 512);
  const BatchRun words = RunIn(fs, {"--fragments", "--explain", "-n", "disk.img"});
  EXPECT_TRUE(Contains(words.out, "block size 4096, shared by 9 of 9 picture starts\n"))
      << words.out;
  const BatchRun plain = RunIn(fs, {"-m", "structure", "--json", "-n", "disk.img"});
  EXPECT_FALSE(plain.Json().contains("block_size"));
}

}  // namespace
}  // namespace carving::testing
