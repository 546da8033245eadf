// Evidence images as inputs, end to end: a disk made here is copied into every evidence
// format with the tools that make them (ewfacquire, split, qemu-img, affconvert), and
// korvex-cli must carve each copy to exactly what it carves from the raw disk: the same
// pictures under the same names, at the same offsets of the disk, with the same bytes. A
// segment set that is not whole is an error naming the segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "carving/progress.h"
#include "cli_run.h"
#include "evidence/evidence_file_system.h"
#include "tests/fragments/disk_builder.h"

namespace evidence {
namespace {

namespace fs = std::filesystem;
using carving::testing::Bytes;
using carving::testing::DiskBuilder;
using carving::testing::Encode;
using carving::testing::Gap;
using carving::testing::GapKind;
using cli_test::RunCli;
using cli_test::TempDir;

constexpr int64_t kBlock = 512;
constexpr int64_t kMiB = int64_t{1} << 20;

void FillTo(DiskBuilder& disk, int64_t offset, GapKind kind, uint32_t seed) {
  const int64_t blocks = (offset - static_cast<int64_t>(disk.bytes().size())) / kBlock;
  if (blocks > 0) disk.Place(Gap(kind, blocks, kBlock, seed));
}

// Three MiB at 512-byte blocks: pictures whole, one in two pieces, and pictures across the
// first and second MiB, where the split segments (and about where the EWF ones) end.
Bytes MakeDisk() {
  DiskBuilder disk(kBlock);
  disk.Place(Gap(GapKind::kRandom, 2, kBlock, 1));
  disk.Place(Encode({.seed = 1}));
  disk.Place(Gap(GapKind::kRandom, 1, kBlock, 2));
  const Bytes joined = Encode({.seed = 2, .width = 320});
  const auto seam = static_cast<std::ptrdiff_t>(joined.size() / kBlock / 2 * kBlock);
  disk.Place(Bytes(joined.begin(), joined.begin() + seam));
  disk.Place(Gap(GapKind::kText, 3, kBlock, 3));
  disk.Place(Bytes(joined.begin() + seam, joined.end()));
  FillTo(disk, 600 << 10, GapKind::kRandom, 4);
  FillTo(disk, 700 << 10, GapKind::kZeros, 0);  // inflated from a compressed chunk
  FillTo(disk, kMiB - 8192, GapKind::kRandom, 5);
  disk.Place(Encode({.seed = 3, .quality = 95}));
  FillTo(disk, 2 * kMiB - 4096, GapKind::kRandom, 6);
  disk.Place(Encode({.seed = 4, .progressive = true}));
  FillTo(disk, 3 * kMiB, GapKind::kRandom, 7);
  return disk.bytes();
}

void MustRun(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The disk once, and its copies in every format, for all the tests.
class EvidenceCliTest : public ::testing::Test {
 public:
  static const fs::path& Dir() { return dir_->path(); }

 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const fs::path d = dir_->path();
    cli_test::WriteFile(d / "disk.raw", MakeDisk());
    const std::string raw = (d / "disk.raw").string();
    MustRun("ewfacquire -u -q -c deflate:fast -S 1MiB -t " + (d / "disk").string() + " " + raw);
    MustRun("split -d -a 3 --numeric-suffixes=1 -b 1M " + raw + " " + (d / "split.").string());
    MustRun("qemu-img convert -q -f raw -O vmdk " + raw + " " + (d / "disk.vmdk").string());
    MustRun("qemu-img convert -q -f raw -O vpc -o force_size=on " + raw + " " +
            (d / "disk.vhd").string());
    MustRun("affconvert -o " + (d / "disk.aff").string() + " " + raw);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Copies the segments named `prefix`* into a folder of their own, to break them there.
  static fs::path CopySet(const std::string& prefix, const std::string& folder) {
    const fs::path to = Dir() / folder;
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(Dir())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) fs::copy_file(entry.path(), to / name);
    }
    return to;
  }

  static TempDir* dir_;
};
TempDir* EvidenceCliTest::dir_ = nullptr;

const fs::path& CarveDir() { return EvidenceCliTest::Dir(); }

struct Carved {
  int status = -1;
  nlohmann::json images;
  std::vector<std::pair<std::string, Bytes>> files;
  std::string err;
};

Carved Carve(const std::string& input, const std::vector<std::string>& mode,
             const std::string& out) {
  std::vector<std::string> args = {"-q", "--json", "-o", out};
  args.insert(args.end(), mode.begin(), mode.end());
  args.push_back(input);
  const cli_test::CliResult result = RunCli(args, CarveDir());
  Carved carved;
  carved.status = result.status;
  carved.err = result.err;
  const auto lines = result.OutLines();
  if (!lines.empty()) {
    nlohmann::json line = nlohmann::json::parse(lines.at(0));
    carved.images = line["images"];
    carved.images.push_back(line["size"]);
  }
  const fs::path folder = CarveDir() / out;
  if (fs::exists(folder)) {
    for (const std::string& name : cli_test::FileNames(folder)) {
      carved.files.emplace_back(name, cli_test::ReadFile(folder / name));
    }
  }
  return carved;
}

TEST_F(EvidenceCliTest, EveryCopyCarvesToWhatTheRawDiskCarvesTo) {
  ASSERT_TRUE(fs::exists(Dir() / "disk.E03")) << "the E01 copy should have several segments";
  ASSERT_TRUE(fs::exists(Dir() / "split.003"));
  const std::vector<std::vector<std::string>> modes = {
      {"--mode", "recipes"},
      {"--mode", "structure"},
      {"--fragments", "--block-size", "512"},
  };
  const std::vector<std::string> copies = {"disk.E01", "split.001", "disk.vmdk", "disk.vhd",
                                           "disk.aff"};
  int run = 0;
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.front() + " " + mode.back());
    const Carved raw = Carve("disk.raw", mode, "out" + std::to_string(run++));
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_GE(raw.files.size(), 4u);
    for (const std::string& copy : copies) {
      SCOPED_TRACE(copy);
      const Carved carved = Carve(copy, mode, "out" + std::to_string(run++));
      EXPECT_EQ(carved.status, 0) << carved.err;
      EXPECT_EQ(carved.images, raw.images);  // names, offsets, lengths, hashes, the size
      EXPECT_TRUE(carved.files == raw.files);
    }
  }
}

TEST_F(EvidenceCliTest, TheJoinedPictureIsToldInPiecesAtTheDisksOffsets) {
  const Carved raw = Carve("disk.E01", {"--fragments", "--block-size", "512"}, "joined");
  ASSERT_EQ(raw.status, 0) << raw.err;
  int joined = 0;
  for (const auto& image : raw.images) {
    if (image.is_object() && image.contains("fragments")) ++joined;
  }
  EXPECT_EQ(joined, 1);
}

// A folder carved recursively: each image once, from its first segment.
TEST_F(EvidenceCliTest, AFolderWalkCarvesEachImageFromItsFirstSegment) {
  const fs::path set = CopySet("disk.E", "walked");
  CopySet("split.", "walked");
  const cli_test::CliResult result = RunCli({"--json", "-q", "-n", "-r", (set).string()}, Dir());
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> carved;
  for (const std::string& line : result.OutLines()) {
    carved.push_back(
        fs::path(nlohmann::json::parse(line)["input"].get<std::string>()).filename().string());
  }
  EXPECT_EQ(carved, (std::vector<std::string>{"disk.E01", "split.001"}));
}

// An E01 of a FAT disk: the file system's records are read from the image libtsk opens and
// the pictures from the disk the pass reads, one and the same, so the photo comes back with
// its name as it does from the raw disk.
TEST_F(EvidenceCliTest, TheFileSystemsRecordsOfAnE01AreItsDisks) {
  const fs::path d = Dir() / "fat";
  fs::create_directory(d);
  const std::string disk = (d / "disk.raw").string();
  cli_test::WriteFile(d / "photo.jpg", Encode({.seed = 9, .width = 400, .height = 300}));
  MustRun("truncate -s 3M " + disk + " && mkfs.fat -s 4 -S 512 " + disk + " && mmd -i " + disk +
          " ::DCIM && mcopy -i " + disk + " " + (d / "photo.jpg").string() + " ::DCIM/PIC.JPG");
  MustRun("ewfacquire -u -q -c none -S 1MiB -t " + (d / "disk").string() + " " + disk);
  ASSERT_TRUE(fs::exists(d / "disk.E02"));
  std::vector<nlohmann::json> lines;
  for (const std::string input : {"disk.raw", "disk.E01"}) {
    const cli_test::CliResult result =
        RunCli({"-q", "--json", "--filesystem", "-o", "out-" + input, input}, d);
    ASSERT_EQ(result.status, 0) << result.err;
    lines.push_back(nlohmann::json::parse(result.OutLines().at(0))["images"]);
  }
  ASSERT_EQ(lines[0].size(), 1u) << lines[0];
  EXPECT_EQ(lines[0][0].value("source", ""), "filesystem");
  EXPECT_EQ(lines[0][0].value("path", ""), "/DCIM/PIC.JPG");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_TRUE(cli_test::ReadFile(d / "out-disk.E01" / "image1.jpg") ==
              cli_test::ReadFile(d / "photo.jpg"));
}

TEST_F(EvidenceCliTest, ASetThatIsNotWholeIsAnErrorNamingTheSegment) {
  struct Case {
    std::string prefix, input;
    std::function<void(const fs::path&)> harm;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"disk.E", "disk.E01", [](const fs::path& d) { fs::remove(d / "disk.E02"); },
       "segment disk.E02 is missing"},
      {"disk.E", "disk.E01", [](const fs::path& d) { fs::resize_file(d / "disk.E02", 300000); },
       "segment disk.E02 is damaged or cut short"},
      {"disk.E", "disk.E01",
       [](const fs::path& d) {
         // The last segment lost: the one before it says another follows.
         std::vector<fs::path> segments;
         for (const auto& e : fs::directory_iterator(d)) segments.push_back(e.path());
         std::sort(segments.begin(), segments.end());
         fs::remove(segments.back());
       },
       "is missing"},
      {"disk.E", "disk.E02", [](const fs::path&) {}, "segment 2 of an evidence image"},
      {"split.", "split.001", [](const fs::path& d) { fs::remove(d / "split.002"); },
       "segment split.002 is missing"},
      {"split.", "split.001", [](const fs::path& d) { fs::resize_file(d / "split.002", 4096); },
       "segment split.002 is not as long as split.001"},
  };
  const Carved reference = Carve("disk.raw", {}, "reference");
  ASSERT_FALSE(reference.files.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + ": " + c.told);
    const fs::path set = CopySet(c.prefix, "broken" + std::to_string(n++));
    c.harm(set);
    const std::string input = (set / c.input).string();
    // A raw disk first: its pictures are written, whole, whatever becomes of the next input.
    const cli_test::CliResult result =
        RunCli({"-q", "-o", (set / "out").string(), "disk.raw", input}, Dir());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(input + ": "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.told), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)  // nothing else said
        << result.err;
    std::vector<std::pair<std::string, Bytes>> written;
    for (const std::string& name : cli_test::FileNames(set / "out")) {
      written.emplace_back(name, cli_test::ReadFile(set / "out" / name));
    }
    EXPECT_TRUE(written == reference.files);
  }
}

// A split segment that goes away while the pass reads: the read error ends the pass, told
// as the input's, and the pictures written before it are whole. Read on the caller's thread
// alone, so that the rest of this small disk is not read ahead before the segment goes.
TEST_F(EvidenceCliTest, ASegmentLostMidPassEndsItWithThePicturesBeforeWhole) {
  const fs::path set = CopySet("split.", "lost");
  fs::create_directory(set / "out");
  struct LoseSegment final : carving::PassObserver {
    fs::path segment;
    std::vector<carving::ImageRecord> written;
    void ImageWritten(const carving::ImageRecord& record) override {
      written.push_back(record);
      if (written.size() == 1) fs::remove(segment);
    }
  } observer;
  observer.segment = set / "split.003";
  EvidenceFileSystem evidence(carving::RealFileSystem(), 0);
  carving::NullProgress progress;
  carving::ExtractionPass pass(evidence, progress, {.output_folder = (set / "out").string()},
                               &observer);
  std::string error;
  try {
    pass.Run((set / "split.001").string());
  } catch (const carving::FileError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Stream read error") << "the pass went on without split.003";
  ASSERT_FALSE(observer.written.empty());
  const Bytes disk = cli_test::ReadFile(Dir() / "disk.raw");
  for (const carving::ImageRecord& record : observer.written) {
    if (!record.fragments.empty()) continue;
    const Bytes file = cli_test::ReadFile(set / "out" / record.file);
    EXPECT_TRUE(file ==
                Bytes(disk.begin() + record.offset, disk.begin() + record.offset + record.length))
        << record.file;
  }
}

}  // namespace
}  // namespace evidence
