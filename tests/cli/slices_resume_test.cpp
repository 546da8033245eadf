// Slices (--range) and going on after a stop (--resume), run in-process on the in-memory and
// the fault-injecting file systems: the slices of one input carve together what one run
// carves, each picture once; a run stopped by a request, a failed write or a power cut and
// then resumed leaves the same folder as one run that was never stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "carving/extraction_pass.h"
#include "carving/pass_journal.h"
#include "cli/batch.h"
#include "cli/byte_range.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "tests/fragments/disk_builder.h"

namespace carving::testing {
namespace {

struct BatchRun {
  int status = -1;
  std::string out, err;
  std::vector<nlohmann::json> Images() const {
    std::vector<nlohmann::json> images;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json parsed = nlohmann::json::parse(line);
      for (const auto& image : parsed["images"]) images.push_back(image);
    }
    return images;
  }
  std::vector<std::string> Hashes() const {
    std::vector<std::string> hashes;
    for (const auto& image : Images()) hashes.push_back(image["sha256"]);
    return hashes;
  }
};

// Runs "korvex-cli -q ARGS" on `fs`, with `stop` as the Ctrl+C flag.
BatchRun RunCli(FileSystem& fs, std::vector<std::string> args, std::atomic<bool>* stop = nullptr) {
  args.insert(args.begin(), {"korvex-cli", "-q"});
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  int status = 0;
  const std::optional<cli::Options> options =
      cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), &status);
  EXPECT_TRUE(options) << "usage error";
  if (!options) return {};
  std::atomic<bool> no_stop{false};
  std::ostringstream out, err;
  BatchRun run;
  run.status = cli::RunBatch(*options, fs, stop != nullptr ? *stop : no_stop, {out, err, nullptr});
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::vector<std::string> ModeArgs(const std::string& mode) {
  if (mode == "fragments") return {"--fragments", "--block-size", "512"};
  return {"-m", mode};
}

std::vector<std::string> Args(const std::string& mode, std::vector<std::string> more) {
  std::vector<std::string> args = ModeArgs(mode);
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The images in a folder, name to bytes; the journal is not one of them.
std::map<std::string, Bytes> Images(const MemoryFileSystem& fs, const std::string& folder) {
  std::map<std::string, Bytes> images;
  const std::string prefix = folder + "/";
  for (const std::string& path : fs.Paths()) {
    if (path.rfind(prefix, 0) != 0) continue;
    const std::string name = path.substr(prefix.size());
    if (name.rfind(".korvex-journal-", 0) == 0) continue;
    images[name] = fs.FileBytes(path);
  }
  return images;
}

// What a power cut leaves: the files as they are at this moment, in a file system of their
// own, but for the temporary ones (which the next pass sweeps away).
std::unique_ptr<MemoryFileSystem> Snapshot(const MemoryFileSystem& fs) {
  auto copy = std::make_unique<MemoryFileSystem>();
  copy->AddFolder("out");
  for (const std::string& path : fs.Paths()) {
    if (path.size() < 5 || path.compare(path.size() - 5, 5, ".part") != 0) {
      copy->AddFile(path, fs.FileBytes(path));
    }
  }
  return copy;
}

// A disk image at 512-byte blocks: pictures with random blocks between them, one holding a
// thumbnail in its header, and one (with `split`) stored in two pieces; `lead_blocks` of
// random bytes come first.
struct Disk {
  Bytes bytes;
  std::vector<int64_t> starts;  // where each picture in one piece begins
  std::vector<int64_t> sizes;
  int64_t holder = 0;  // the picture with the thumbnail
};

Disk MakeDisk(bool split, int64_t lead_blocks = 2) {
  Disk d;
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, lead_blocks, 512, 1));
  auto place = [&](const Bytes& picture) {
    d.starts.push_back(disk.Place(picture));
    d.sizes.push_back(static_cast<int64_t>(picture.size()));
  };
  for (int i = 0; i < 5; ++i) {
    place(Encode({.seed = 10 + i, .width = 64 + 16 * i, .height = 48}));
    disk.Place(Gap(GapKind::kRandom, 1, 512, static_cast<uint32_t>(20 + i)));
  }
  const Bytes outer = Encode({.seed = 30, .width = 160, .height = 120});
  const Bytes thumbnail = Encode({.seed = 31, .width = 32, .height = 24});
  const size_t length = 2 + 6 + thumbnail.size();
  Bytes holder = {0xFF,
                  0xD8,
                  0xFF,
                  0xE1,
                  static_cast<uint8_t>(length >> 8),
                  static_cast<uint8_t>(length & 0xFF),
                  'E',
                  'x',
                  'i',
                  'f',
                  0,
                  0};
  holder.insert(holder.end(), thumbnail.begin(), thumbnail.end());
  holder.insert(holder.end(), outer.begin() + 2, outer.end());
  place(holder);
  d.holder = d.starts.back();
  disk.Place(Gap(GapKind::kRandom, 1, 512, 40));
  if (split) {
    const Bytes joined = Encode({.seed = 7});
    const auto seam = static_cast<std::ptrdiff_t>(joined.size() / 512 / 2 * 512);
    disk.Place(Bytes(joined.begin(), joined.begin() + seam));
    disk.Place(Gap(GapKind::kRandom, 3, 512, 41));
    disk.Place(Bytes(joined.begin() + seam, joined.end()));
    disk.Place(Gap(GapKind::kRandom, 1, 512, 42));
  }
  place(Encode({.seed = 50, .width = 96, .height = 64}));
  disk.Place(Gap(GapKind::kRandom, 1, 512, 51));
  d.bytes = disk.bytes();
  return d;
}

TEST(ByteRange, ReadsBytesWithSuffixesAndEitherSideLeftOut) {
  struct Case {
    const char* text;
    bool valid;
    int64_t start, end;
  } cases[] = {
      {"0:1G", true, 0, int64_t{1} << 30},
      {"1G:2G", true, int64_t{1} << 30, int64_t{2} << 30},
      {"4096:8k", true, 4096, 8192},
      {":3M", true, 0, 3 << 20},
      {"2T:", true, int64_t{2} << 40, -1},
      {":", true, 0, -1},
      {"5:5", false, 0, 0},
      {"6:5", false, 0, 0},
      {"1.5G:", false, 0, 0},
      {"-1:4", false, 0, 0},
      {"12", false, 0, 0},
      {"1KB:", false, 0, 0},
      {"99999999999999999999:", false, 0, 0},
      {"9000000000T:", false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<cli::ByteRange> range = cli::ParseByteRange(c.text);
    ASSERT_EQ(range.has_value(), c.valid) << c.text;
    if (!range) continue;
    EXPECT_EQ(range->start, c.start) << c.text;
    EXPECT_EQ(range->end, c.end) << c.text;
  }
}

TEST(ByteRange, ARangeThatIsNoneAndResumeWithoutAJournalAreUsageErrors) {
  const std::vector<std::vector<const char*>> refused = {
      {"korvex-cli", "--range", "5:3", "x"},
      {"korvex-cli", "--range", "1.5G:", "x"},
      {"korvex-cli", "--resume", "--dry-run", "x"},
      {"korvex-cli", "--resume", "--per-input-folders", "x"},
  };
  for (const auto& argv : refused) {
    int status = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), &status))
        << argv[1] << " " << argv[2];
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
  }
}

// Slice boundaries inside a picture, exactly on a picture's SOI, and inside the header of
// the picture with a thumbnail, before the thumbnail: a slice that began there without
// looking back would carve the thumbnail as a picture of its own.
//
// Before the pictures come a few random blocks, or more than the look back, so that the
// slices' look back begins in the middle of them.
TEST(Slices, TogetherCarveWhatOneRunCarvesEachPictureOnce) {
  for (const int64_t lead_blocks : {int64_t{2}, (kRangeLeadIn + (int64_t{1} << 19)) / 512})
    for (const std::string mode : {"recipes", "structure"}) {
      SCOPED_TRACE(mode + ", " + std::to_string(lead_blocks) + " blocks first");
      const Disk disk = MakeDisk(false, lead_blocks);
      const std::vector<int64_t> cuts = {disk.starts[1] + 100, disk.starts[3], disk.holder + 8,
                                         disk.starts.back() + disk.sizes.back() - 1};
      MemoryFileSystem fs;
      fs.AddFile("disk.img", disk.bytes);
      const BatchRun whole = RunCli(fs, Args(mode, {"--json", "-o", "whole", "disk.img"}));
      ASSERT_EQ(whole.status, 0) << whole.err;
      std::vector<std::string> expected = whole.Hashes();
      ASSERT_GE(expected.size(), disk.starts.size());
      std::vector<std::string> sliced;
      for (size_t i = 0; i <= cuts.size(); ++i) {
        const std::string range = (i == 0 ? "" : std::to_string(cuts[i - 1])) + ":" +
                                  (i == cuts.size() ? "" : std::to_string(cuts[i]));
        const BatchRun slice = RunCli(fs, Args(mode, {"--json", "--range", range, "-o",
                                                      "slice" + std::to_string(i), "disk.img"}));
        ASSERT_EQ(slice.status, 0) << range << ": " << slice.err;
        const std::vector<nlohmann::json> images = slice.Images();
        for (size_t k = 0; k < images.size(); ++k) {
          EXPECT_EQ(images[k]["number"], k + 1) << range;  // each slice numbers from 1
        }
        const std::vector<std::string> hashes = slice.Hashes();
        sliced.insert(sliced.end(), hashes.begin(), hashes.end());
      }
      std::sort(expected.begin(), expected.end());
      std::sort(sliced.begin(), sliced.end());
      EXPECT_EQ(sliced, expected);
      EXPECT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end());

      // Into one folder, the slices' free names keep every picture.
      size_t count = 0;
      for (size_t i = 0; i <= cuts.size(); ++i) {
        const std::string range = (i == 0 ? "0" : std::to_string(cuts[i - 1])) + ":" +
                                  (i == cuts.size() ? "" : std::to_string(cuts[i]));
        ASSERT_EQ(RunCli(fs, Args(mode, {"--range", range, "-o", "shared", "disk.img"})).status, 0);
      }
      count = Images(fs, "shared").size();
      EXPECT_EQ(count, expected.size());
    }
}

// Slices resumed into one folder: each goes on with a journal of its own.
TEST(Slices, EachKeepsAJournalOfItsOwnInASharedFolder) {
  const Disk disk = MakeDisk(false);
  MemoryFileSystem fs;
  fs.AddFile("disk.img", disk.bytes);
  const BatchRun whole = RunCli(fs, {"--json", "-o", "whole", "disk.img"});
  const std::string cut = std::to_string(disk.starts[3] + 10);
  for (const std::string& range : {":" + cut, cut + ":"}) {
    ASSERT_EQ(RunCli(fs, {"--resume", "--range", range, "-o", "shared", "disk.img"}).status, 0);
  }
  EXPECT_EQ(Images(fs, "shared").size(), whole.Images().size());
  for (const std::string& range : {":" + cut, cut + ":"}) {
    const BatchRun again = RunCli(fs, {"--resume", "--range", range, "-o", "shared", "disk.img"});
    EXPECT_TRUE(Contains(again.out, "Already carved to the end")) << range << ": " << again.err;
  }
}

class Gauge final : public ProgressSink {
 public:
  void Progress(int percent) override { values.push_back(percent); }
  std::vector<int> values;
};

// The gauge goes up to 100 over the slice alone, never down: the look back before the slice
// shows nothing, and a picture begun before it counts as passed over.
TEST(Slices, TheGaugeCoversTheSlice) {
  const Disk disk = MakeDisk(false);
  MemoryFileSystem fs;
  fs.AddFile("disk.img", disk.bytes);
  fs.AddFolder("out");
  Gauge gauge;
  ExtractionPass pass(fs, gauge,
                      {.output_folder = "out",
                       .mode = DetectionMode::kStructure,
                       .range_start = disk.starts[2] + 50,
                       .range_end = disk.holder + 8});
  pass.Run("disk.img");
  // The fourth and fifth pictures, and the one with the thumbnail, finished past the end.
  EXPECT_EQ(pass.ImagesWritten(), 3);
  ASSERT_FALSE(gauge.values.empty());
  EXPECT_EQ(gauge.values.back(), 100);
  EXPECT_TRUE(std::is_sorted(gauge.values.begin(), gauge.values.end()));
}

struct Interruption {
  const char* what;
  Op op;
  Fault::Kind kind;
  int status;  // of the run that was stopped
};

// Stopped after k images by a stop request, or ended by a rename that failed: the run that
// goes on writes the rest with the same numbers, and the folder is one run's.
TEST(Resume, GoesOnWithTheSameNamesNumbersAndBytesAsOneRun) {
  const Interruption interruptions[] = {
      {"a stop request", Op::kPublish, Fault::Kind::kBefore, 130},
      {"a failed rename", Op::kPublish, Fault::Kind::kError, 1},
  };
  for (const std::string mode : {"recipes", "structure", "fragments"}) {
    MemoryFileSystem reference;
    reference.AddFile("disk.img", MakeDisk(mode == "fragments").bytes);
    const BatchRun one = RunCli(reference, Args(mode, {"--json", "-o", "out", "disk.img"}));
    ASSERT_EQ(one.status, 0) << one.err;
    const std::map<std::string, Bytes> expected = Images(reference, "out");
    ASSERT_GE(expected.size(), 7u);
    if (mode == "fragments") {  // a stop after the joined picture goes on behind its first piece
      const auto images = one.Images();
      EXPECT_EQ(
          std::count_if(images.begin(), images.end(),
                        [](const nlohmann::json& image) { return image.contains("fragments"); }),
          1);
    }
    for (const Interruption& how : interruptions) {
      for (int k = 1; k < static_cast<int>(expected.size()); ++k) {
        SCOPED_TRACE(mode + ", " + how.what + " after " + std::to_string(k) + " images");
        MemoryFileSystem memory;
        memory.AddFile("disk.img", reference.FileBytes("disk.img"));
        FaultyFileSystem faulty(memory);
        std::atomic<bool> stop{false};
        if (how.kind == Fault::Kind::kBefore) {
          faulty.Add({.op = how.op, .nth = k, .kind = how.kind, .action = [&] { stop = true; }});
        } else {
          faulty.Add({.op = how.op, .nth = k + 1, .kind = how.kind, .error = EIO, .action = {}});
        }
        const BatchRun first =
            RunCli(faulty, Args(mode, {"--resume", "-o", "out", "disk.img"}), &stop);
        ASSERT_EQ(first.status, how.status) << first.err;
        ASSERT_EQ(Images(memory, "out").size(), static_cast<size_t>(k));

        const BatchRun rest =
            RunCli(memory, Args(mode, {"--resume", "--json", "-o", "out", "disk.img"}));
        ASSERT_EQ(rest.status, 0) << rest.err;
        const std::vector<nlohmann::json> images = rest.Images();
        ASSERT_EQ(images.size(), expected.size() - static_cast<size_t>(k));
        EXPECT_EQ(images.front()["number"], k + 1);
        EXPECT_EQ(Images(memory, "out"), expected);

        // Once finished, going on again writes nothing.
        const BatchRun again = RunCli(memory, Args(mode, {"--resume", "-o", "out", "disk.img"}));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(Contains(again.out, "Already carved to the end")) << again.out;
        EXPECT_EQ(Images(memory, "out"), expected);
      }
    }
  }
}

// A power cut after image k + 1 was named: the journal on the disk has not (all) their
// lines. The run that goes on keeps each image it finds whole under its name, writes none
// twice, and leaves one cut short beside the one it writes.
TEST(Resume, AfterAPowerCutKeepsTheImagesTheJournalLostAndNothingTwice) {
  for (const std::string mode : {"recipes", "structure", "fragments"}) {
    SCOPED_TRACE(mode);
    MemoryFileSystem memory;
    memory.AddFile("disk.img", MakeDisk(mode == "fragments").bytes);
    const int k = 4;
    std::unique_ptr<MemoryFileSystem> cut;
    FaultyFileSystem faulty(memory);
    faulty.Add({.op = Op::kPublish, .nth = k + 2, .kind = Fault::Kind::kBefore, .action = [&] {
                  cut = Snapshot(memory);
                }});
    ASSERT_EQ(RunCli(faulty, Args(mode, {"--resume", "-o", "out", "disk.img"})).status, 0);
    const std::map<std::string, Bytes> expected = Images(memory, "out");
    ASSERT_TRUE(cut);
    ASSERT_EQ(Images(*cut, "out").size(), static_cast<size_t>(k + 1));

    // Image k + 1 whole, its line lost: it is kept, and the rest follow.
    auto whole = Snapshot(*cut);
    const BatchRun rest =
        RunCli(*whole, Args(mode, {"--resume", "--json", "-o", "out", "disk.img"}));
    ASSERT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(Images(*whole, "out"), expected);

    // Image k + 1 cut short, and the journal's last line too: the cut file stays as it is,
    // and the image is written again beside it.
    const std::string last = "out/image" + std::to_string(k + 1) + ".jpg";
    Bytes shortened = cut->FileBytes(last);
    shortened.resize(shortened.size() / 2);
    cut->AddFile(last, shortened);
    const std::string journal = "out/" + PassJournal::FileName(cut->FullName("disk.img"), "0:");
    Bytes lines = cut->FileBytes(journal);
    ASSERT_FALSE(lines.empty());
    // A line cut short before its check, whole but for that.
    const std::string torn =
        "image " + std::to_string(k + 1) + " 12 - 0+12 image" + std::to_string(k + 1) + ".jpg";
    lines.insert(lines.end(), torn.begin(), torn.end());
    cut->AddFile(journal, lines);
    ASSERT_EQ(RunCli(*cut, Args(mode, {"--resume", "-o", "out", "disk.img"})).status, 0);
    std::map<std::string, Bytes> with_cut = expected;
    with_cut["image-rename-pls-" + std::to_string(k + 1) + ".jpg"] = expected.at(last.substr(4));
    with_cut[last.substr(4)] = shortened;
    EXPECT_EQ(Images(*cut, "out"), with_cut);
  }
}

// The journal's own file fails: the run ends with the cause, and the next one goes on.
TEST(Resume, AJournalThatCannotBeWrittenEndsTheRunAndTheNextGoesOn) {
  MemoryFileSystem reference;
  reference.AddFile("disk.img", MakeDisk(false).bytes);
  ASSERT_EQ(RunCli(reference, {"-o", "out", "disk.img"}).status, 0);
  const std::map<std::string, Bytes> expected = Images(reference, "out");
  const struct {
    Op op;
    int nth;
  } faults[] = {{Op::kOpenAppend, 1}, {Op::kSyncFolder, 2}, {Op::kWrite, 2}, {Op::kSyncData, 2}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(OpName(fault.op));
    MemoryFileSystem memory;
    memory.AddFile("disk.img", reference.FileBytes("disk.img"));
    FaultyFileSystem faulty(memory);
    faulty.Add({.op = fault.op,
                .nth = fault.nth,
                .kind = Fault::Kind::kError,
                .error = ENOSPC,
                .action = {}});
    const BatchRun failed = RunCli(faulty, {"--resume", "-o", "out", "disk.img"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(Contains(failed.err, "cannot keep the journal .korvex-journal-")) << failed.err;
    EXPECT_TRUE(Contains(failed.err, "Disk full")) << failed.err;
    const BatchRun rest = RunCli(memory, {"--resume", "-o", "out", "disk.img"});
    ASSERT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(Images(memory, "out"), expected);
  }
}

TEST(Resume, AJournalOfOtherOptionsOrAnotherInputIsRefused) {
  MemoryFileSystem memory;
  const Disk disk = MakeDisk(false);
  memory.AddFile("disk.img", disk.bytes);
  std::atomic<bool> stop{false};
  FaultyFileSystem faulty(memory);
  faulty.Add(
      {.op = Op::kPublish, .nth = 2, .kind = Fault::Kind::kBefore, .action = [&] { stop = true; }});
  ASSERT_EQ(RunCli(faulty, {"--resume", "-o", "out", "disk.img"}, &stop).status, 130);
  const std::map<std::string, Bytes> before = Images(memory, "out");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"another mode", {"-m", "structure"}, "was kept with other options (mode=recipes range=0:)"},
      {"fragments", {"--fragments"}, "was kept with other options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--resume", "-o", "out", "disk.img"});
    const BatchRun run = RunCli(memory, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(Images(memory, "out"), before);
  }

  Bytes changed = disk.bytes;
  changed[10] ^= 1;
  memory.ReplaceFile("disk.img", changed);
  const BatchRun run = RunCli(memory, {"--resume", "-o", "out", "disk.img"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "was kept for another input, or this one has changed")) << run.err;
  EXPECT_EQ(Images(memory, "out"), before);
}

}  // namespace
}  // namespace carving::testing
