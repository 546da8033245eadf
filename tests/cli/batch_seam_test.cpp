// The batch driver in-process, on the in-memory and the fault-injecting file systems: every
// file the command line touches goes through the seam, so each refusal and failure of the
// disk can be put exactly where it matters, without root and without a real disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/batch.h"
#include "cli/sha256.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"

namespace cli {
namespace {

using carving::MemoryFileSystem;
using carving::testing::Fault;
using carving::testing::FaultyFileSystem;
using carving::testing::Op;
using Bytes = MemoryFileSystem::Bytes;

// Two small images (FF D8 FF DB ... FF D9) in filler.
const Bytes kImage1 = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 0xFF, 0xD9};
const Bytes kImage2 = {0xFF, 0xD8, 0xFF, 0xDB, 4, 5, 6, 7, 0xFF, 0xD9};
Bytes TwoImages() {
  Bytes bytes(5, 0x11);
  bytes.insert(bytes.end(), kImage1.begin(), kImage1.end());
  bytes.insert(bytes.end(), 3, 0x22);
  bytes.insert(bytes.end(), kImage2.begin(), kImage2.end());
  bytes.insert(bytes.end(), 4, 0x33);
  return bytes;
}

struct BatchRun {
  int status = -1;
  std::string out, err;
  std::vector<nlohmann::json> JsonLines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
};

// Runs the command line's arguments (after "korvex-cli -q") on `fs`.
BatchRun RunIn(carving::FileSystem& fs, std::vector<std::string> args) {
  args.insert(args.begin(), {"korvex-cli", "-q"});
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  int status = 0;
  const std::optional<Options> options =
      ParseOptions(static_cast<int>(argv.size()), argv.data(), &status);
  EXPECT_TRUE(options) << "usage error";
  if (!options) return {};
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  BatchRun run;
  run.status = RunBatch(*options, fs, stop, {out, err, nullptr});
  run.out = out.str();
  run.err = err.str();
  return run;
}

std::vector<std::string> JsonInputs(const BatchRun& run) {
  std::vector<std::string> inputs;
  for (const auto& line : run.JsonLines()) inputs.push_back(line["input"]);
  return inputs;
}

TEST(BatchOnTheSeam, CreatesTheOutputFolderWithItsParentsAndCarvesIntoIt) {
  MemoryFileSystem memory;
  memory.AddFile("a.bin", TwoImages());
  const BatchRun run = RunIn(memory, {"-o", "deep/er/out", "a.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Extracted 2 jpegs total\n");
  EXPECT_TRUE(memory.FolderExists("deep/er"));
  EXPECT_EQ(memory.FileBytes("deep/er/out/image1.jpg"), kImage1);
  EXPECT_EQ(memory.FileBytes("deep/er/out/image2.jpg"), kImage2);
  EXPECT_EQ(memory.OpenCount(), 0);
  EXPECT_EQ(memory.OpenFolderCount(), 0);
}

// -o /root/x as an unprivileged user, a name longer than the system takes, a file in the
// way: a clear message and exit 1 before any pass, never an exception.
TEST(BatchOnTheSeam, AnOutputFolderThatCannotBeMadeIsToldAndNothingRuns) {
  struct Case {
    const char* what;
    Op op;
    int error;
    std::string message;
  } cases[] = {
      {"access denied above it", Op::kExamine, EACCES, "File access denied"},
      {"name too long", Op::kExamine, ENAMETOOLONG, "Invalid filename"},
      {"refused at its making", Op::kMakeFolder, EACCES, "File access denied"},
      {"a read-only place", Op::kMakeFolder, EROFS, "File access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.AddFile("a.bin", TwoImages());
    FaultyFileSystem faulty(memory);
    // Examine 1 is the input's own look (is it a folder?); 2 is the output folder's.
    faulty.Add({c.op, c.op == Op::kExamine ? 2 : 1, Fault::Kind::kError, c.error, {}});
    const BatchRun run = RunIn(faulty, {"-o", "/root/x", "a.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "korvex-cli: cannot create the output folder /root/x: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
  MemoryFileSystem memory;
  memory.AddFile("a.bin", TwoImages());
  memory.AddFile("taken", {1});
  const BatchRun run = RunIn(memory, {"-o", "taken/sub", "a.bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "korvex-cli: cannot create the output folder taken/sub: a file of that name exists\n");
}

// A folder the images cannot be written into is the folder's failure, told under its name.
TEST(BatchOnTheSeam, AnUnwritableOutputFolderIsToldUnderItsOwnName) {
  for (const auto& [op, error, message] :
       {std::tuple{Op::kCreateTemp, EACCES, "File access denied"},
        std::tuple{Op::kPublish, EROFS, "File access denied"},
        std::tuple{Op::kCopy, EFBIG, "Disk full"}}) {
    SCOPED_TRACE(carving::testing::OpName(op));
    MemoryFileSystem memory;
    memory.AddFile("a.bin", TwoImages());
    memory.AddFolder("out");
    FaultyFileSystem faulty(memory);
    faulty.Add({op, 1, Fault::Kind::kError, error, {}});
    const BatchRun run = RunIn(faulty, {"-o", "out", "a.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("korvex-cli: out: ") + message + "\n");
  }
}

TEST(BatchOnTheSeam, PerInputFoldersAreClaimedAndAFailureLeavesTheOthersRunning) {
  MemoryFileSystem memory;
  memory.AddFolder("x");
  memory.AddFolder("out");
  memory.AddFolder("out/a.bin-jpegs");  // an earlier run's
  memory.AddFile("a.bin", TwoImages());
  memory.AddFile("x/a.bin", TwoImages());
  memory.AddFile("b.bin", TwoImages());
  FaultyFileSystem faulty(memory);
  // MakeFolder 1 is out/a.bin-jpegs (taken), 2 out/a.bin-jpegs-2, 3 x/a.bin's first try.
  faulty.Add({Op::kMakeFolder, 3, Fault::Kind::kError, EACCES, {}});
  const BatchRun run =
      RunIn(faulty, {"--json", "--per-input-folders", "-o", "out", "a.bin", "x/a.bin", "b.bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "korvex-cli: x/a.bin: cannot create a folder in out: File access denied\n");
  const auto lines = run.JsonLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["output_folder"], "out/a.bin-jpegs-2");
  EXPECT_EQ(lines[2]["output_folder"], "out/b.bin-jpegs");
  EXPECT_EQ(memory.FileBytes("out/a.bin-jpegs-2/image2.jpg"), kImage2);
  EXPECT_EQ(memory.FileBytes("out/b.bin-jpegs/image1.jpg"), kImage1);
}

// -r reports each folder it cannot read and goes on; the run fails at its end.
TEST(BatchOnTheSeam, RecursiveReportsAnUnreadableFolderAndCarriesOn) {
  MemoryFileSystem memory;
  for (const char* folder : {"tree", "tree/b", "tree/c"}) memory.AddFolder(folder);
  for (const char* file : {"tree/a.bin", "tree/b/x.bin", "tree/c/y.bin", "tree/z.bin"}) {
    memory.AddFile(file, TwoImages());
  }
  memory.AddFolder("out");
  FaultyFileSystem faulty(memory);
  faulty.Add({Op::kListFolder, 2, Fault::Kind::kError, EACCES, {}});  // tree/b
  const BatchRun run = RunIn(faulty, {"--json", "-n", "-r", "-o", "out", "tree"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "korvex-cli: tree/b: cannot read the folder: File access denied\n");
  EXPECT_EQ(JsonInputs(run),
            (std::vector<std::string>{"tree/a.bin", "tree/b", "tree/c/y.bin", "tree/z.bin"}));
}

// Walking the output folder itself, the names runs write there are not inputs.
TEST(BatchOnTheSeam, RecursiveIntoItsOwnOutputFolderSkipsWhatRunsWrote) {
  MemoryFileSystem memory;
  memory.AddFile("a.bin", TwoImages());
  for (const char* name :
       {"image1.jpg", "image-rename-pls-3.jpg", "image-rename-pls-3-2.jpg", ".korvex-12-0.part",
        "a.bin-jpegs/image1.jpg", "a.bin-jpegs-2/image1.jpg"}) {
    memory.AddFile(name, kImage1);
  }
  memory.AddFolder("a.bin-jpegs");
  memory.AddFolder("a.bin-jpegs-2");
  memory.AddFile("image.jpg", kImage1);  // not a name a run writes: an input like any other
  const BatchRun run = RunIn(memory, {"--json", "-n", "-r", "."});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(JsonInputs(run), (std::vector<std::string>{"a.bin", "image.jpg"}));
}

// A dry run hashes the images from the input the pass opened: a file swapped in under the
// input's name right after the look at it lends the record none of its bytes, and the next
// image's look ends the pass.
TEST(BatchOnTheSeam, ADryRunHashesTheInputItOpenedNotWhatTheNameLeadsToLater) {
  MemoryFileSystem memory;
  memory.AddFile("a.bin", TwoImages());
  memory.AddFile("image-copy", kImage1);
  carving::FileSystem& plain = memory;
  std::string error;
  const std::optional<std::string> expected = Sha256Of(
      {&plain, "image-copy", carving::kNoFile, 0, static_cast<int64_t>(kImage1.size())}, &error);
  ASSERT_TRUE(expected) << error;
  FaultyFileSystem faulty(memory);
  faulty.Add({Op::kNameTaken, 1, Fault::Kind::kBefore, 0,
              [&] { memory.ReplaceFile("a.bin", Bytes(60, 0x5A)); }});
  const BatchRun run = RunIn(faulty, {"--json", "-n", "a.bin"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "korvex-cli: a.bin: The file was replaced while it was being carved\n");
  const auto lines = run.JsonLines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0]["images"].size(), 1u);
  EXPECT_EQ(lines[0]["images"][0]["sha256"], *expected);
}

// The DFXML report is published whole or not at all: whichever step of writing it fails,
// the run fails with the cause, and neither the report nor its temporary file is left.
TEST(BatchOnTheSeam, AFailedDfxmlReportLeavesNothingBehind) {
  struct Case {
    Op op;
    int error;
    const char* told;
  };
  const Case cases[] = {
      {Op::kCreateTemp, EACCES, "Permission denied"},
      {Op::kWrite, ENOSPC, "No space left on device"},
      {Op::kPublish, EIO, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(carving::testing::OpName(c.op));
    MemoryFileSystem memory;
    memory.AddFile("a.bin", TwoImages());
    FaultyFileSystem faulty(memory);
    // In a dry run the report is the only file written.
    faulty.Add({c.op, 1, Fault::Kind::kError, c.error, {}});
    const BatchRun run = RunIn(faulty, {"--json", "-n", "--dfxml", "r.xml", "a.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              std::string("korvex-cli: cannot write the DFXML report r.xml: ") + c.told + "\n");
    EXPECT_EQ(memory.Paths(), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(run.JsonLines().at(0)["count"], 2) << "the JSON line is whole";
  }
}

// Refusals that come before anything is written.
TEST(BatchOnTheSeam, RefusalsBeforeAnythingIsWritten) {
  {
    MemoryFileSystem memory;
    memory.AddFile("a.bin", TwoImages());
    const BatchRun run = RunIn(memory, {"-o", "out", "--report", "out", "a.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "korvex-cli: --report: out is the output folder\n");
    EXPECT_FALSE(memory.FolderExists("out"));
  }
  {
    MemoryFileSystem memory;
    memory.AddFile("a.bin", TwoImages());
    const BatchRun run = RunIn(memory, {"-o", "out", "--", "-", "a.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "korvex-cli: -: standard input is not carved (save it to a file and name that)\n");
    EXPECT_EQ(run.out, "a.bin: Extracted 2 jpegs total\n");
  }
}

}  // namespace
}  // namespace cli
