// A fault at every file operation of the size query, the load and the writer. Whatever
// fails, the pass ends with the message of its cause, the images written before stay
// whole, no partial or temporary file is left, no existing file is changed, and the
// count of images is not advanced for the one that failed.
#include <gtest/gtest.h>

#include <cstring>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "carving/texts.h"
#include "testing/builders.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/pass_harness.h"

namespace carving::testing {
namespace {

using Kind = Fault::Kind;

constexpr const char* kInput = "in/input.bin";
constexpr const char* kFolder = "out";

PassRun RunPass(FileSystem& fs, const std::string& input = kInput) {
  return CarvePass(fs, input, {.output_folder = kFolder});
}

std::string CannotOpen(int error) {
  return texts::CannotOpenFile("/mem/in/input.bin", std::strerror(error));
}

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_.AddFolder("in");
    memory_.AddFile(kInput, input_.bytes);
    memory_.AddFolder(kFolder);
    memory_.AddFile("out/keep.txt", keep_);
    // image2.jpg is taken, so the second image goes to its fallback name.
    memory_.AddFile("out/image2.jpg", old_image2_);
    expected_input_ = input_.bytes;
  }

  // Back to the files of SetUp, and nothing else.
  void Reset() {
    for (const std::string& path : memory_.Paths()) memory_.RemoveFile(path);
    SetUp();
  }

  // After a pass that ended with `message` once `images_before` images were written.
  void ExpectAftermath(const PassRun& outcome, const std::string& message, int images_before,
                       bool folder_removed = false) {
    EXPECT_EQ(outcome.error, message);
    EXPECT_EQ(outcome.written, images_before) << "the count advanced for an unwritten image";
    ASSERT_EQ(outcome.records.size(), static_cast<size_t>(images_before));
    EXPECT_EQ(memory_.OpenCount(), 0) << "a file was left open";
    EXPECT_EQ(memory_.FileBytes(kInput), expected_input_) << "the input was changed";

    std::vector<std::string> expected = {kInput};
    if (!folder_removed) {
      expected.push_back("out/keep.txt");
      expected.push_back("out/image2.jpg");
      EXPECT_EQ(memory_.FileBytes("out/keep.txt"), keep_);
      EXPECT_EQ(memory_.FileBytes("out/image2.jpg"), old_image2_);
      for (int i = 0; i < images_before; ++i) {
        const auto index = static_cast<size_t>(i);
        const std::string path = std::string(kFolder) + "/" + kNames[index];
        expected.push_back(path);
        EXPECT_EQ(outcome.records[index].file, kNames[index]);
        EXPECT_EQ(memory_.FileBytes(path), input_.ImageBytes(index)) << path << " is not whole";
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(memory_.Paths(), expected) << "a partial or temporary file was left";
  }

  struct FaultCase {
    const char* where;
    Op op;
    int nth;
    Kind kind;
    int error;
    std::string message;
    int images_before;
  };

  // A pass from the files of SetUp with one fault; what it must leave.
  void ExpectFault(const FaultCase& c, bool copy_by_read_and_write = false) {
    SCOPED_TRACE(std::string(c.where) + " (" + OpName(c.op) + " #" + std::to_string(c.nth) + ")");
    Reset();
    FaultyFileSystem fs(memory_);
    if (copy_by_read_and_write) fs.CopyByReadAndWrite();
    fs.Add({c.op, c.nth, c.kind, c.error, {}});
    ExpectAftermath(RunPass(fs), c.message, c.images_before);
    EXPECT_GE(fs.Calls(c.op), c.nth) << "the fault was never reached";
  }

  static constexpr const char* kNames[] = {"image1.jpg", "image-rename-pls-2.jpg", "image3.jpg"};

  // The second image's span, 4096 bytes, is a whole number of blocks of the sizes block
  // copies use, where a copy that does not check what it read would silently write a
  // short image.
  PlantedInput input_ = MakeInput({40, 4096, 70});
  Bytes keep_ = {'k', 'e', 'e', 'p'};
  Bytes old_image2_ = {'o', 'l', 'd'};
  Bytes expected_input_;
  MemoryFileSystem memory_;
};

TEST_F(FaultInjection, WithoutFaultsAllThreeImagesAreWritten) {
  FaultyFileSystem fs(memory_);
  ExpectAftermath(RunPass(fs), "", 3);
}

// Operations are counted from the start of the pass: OpenRead 1 is the size query's,
// 2 the load's; Examine 1 to 3 look at the input's name before images 1 to 3 (the copy
// itself reads the handle the load opened); Close 1 is the size query's, then per image
// the output's; NameTaken 1 is image 1's, 2 and 3 image 2's (image2.jpg is taken), 4
// image 3's.
TEST_F(FaultInjection, EveryFailingOperationEndsThePassAndLeavesNothingPartial) {
  const FaultCase cases[] = {
      // The size query.
      {"size query: no such file", Op::kOpenRead, 1, Kind::kError, ENOENT, "File not found", 0},
      {"size query: no such path", Op::kOpenRead, 1, Kind::kError, ENOTDIR, "Invalid filename", 0},
      {"size query: access denied", Op::kOpenRead, 1, Kind::kError, EACCES, "File access denied",
       0},
      {"size query: too many files", Op::kOpenRead, 1, Kind::kError, EMFILE, "Too many open files",
       0},
      {"size query: I/O error", Op::kOpenRead, 1, Kind::kError, EIO, "I/O error 5", 0},
      {"size query: size", Op::kSize, 1, Kind::kError, EIO, "I/O error 5", 0},
      {"size query: close", Op::kClose, 1, Kind::kError, EIO, "I/O error 5", 0},
      // The load.
      {"load: access denied", Op::kOpenRead, 2, Kind::kError, EACCES, CannotOpen(EACCES), 0},
      {"load: too many files", Op::kOpenRead, 2, Kind::kError, EMFILE, CannotOpen(EMFILE), 0},
      {"load: no such file", Op::kOpenRead, 2, Kind::kError, ENOENT, CannotOpen(ENOENT), 0},
      {"load: size", Op::kSize, 2, Kind::kError, EIO, "Stream read error", 0},
      {"load: read error", Op::kReadAt, 1, Kind::kError, EIO, "Stream read error", 0},
      {"load: short read", Op::kReadAt, 1, Kind::kShort, 0, "Stream read error", 0},
      // The input's name, looked at before each image.
      {"input check: input gone", Op::kExamine, 2, Kind::kError, ENOENT, "File not found", 1},
      {"input check: access denied", Op::kExamine, 1, Kind::kError, EACCES, "File access denied",
       0},
      {"input check: too many files", Op::kExamine, 3, Kind::kError, EMFILE, "Too many open files",
       2},
      {"size query: identity", Op::kIdentity, 1, Kind::kError, EIO, "I/O error 5", 0},
      {"load: identity", Op::kIdentity, 2, Kind::kError, EIO, "I/O error 5", 0},
      // Opening the output folder.
      {"writer: folder denied", Op::kOpenFolder, 1, Kind::kError, EACCES, "File access denied", 0},
      {"writer: folder gone", Op::kOpenFolder, 1, Kind::kError, ENOTDIR, "Invalid filename", 0},
      // Choosing the name.
      {"writer: name test denied", Op::kNameTaken, 2, Kind::kError, EACCES, "File access denied",
       1},
      {"writer: fallback test fails", Op::kNameTaken, 3, Kind::kError, EIO, "I/O error 5", 1},
      {"writer: name test, no path", Op::kNameTaken, 1, Kind::kError, ENOTDIR, "Invalid filename",
       0},
      // Creating the output.
      {"writer: create, disk full", Op::kCreateTemp, 2, Kind::kError, ENOSPC, "Disk full", 1},
      {"writer: create denied", Op::kCreateTemp, 1, Kind::kError, EACCES, "File access denied", 0},
      {"writer: create, too many", Op::kCreateTemp, 3, Kind::kError, EMFILE, "Too many open files",
       2},
      {"writer: create, I/O error", Op::kCreateTemp, 1, Kind::kError, EIO, "I/O error 5", 0},
      // The copy.
      {"writer: disk full mid-copy", Op::kCopy, 2, Kind::kHalfThenError, ENOSPC, "Disk full", 1},
      {"writer: I/O error mid-copy", Op::kCopy, 3, Kind::kHalfThenError, EIO, "I/O error 5", 2},
      {"writer: copy refused", Op::kCopy, 1, Kind::kError, EACCES, "File access denied", 0},
      {"writer: short copy", Op::kCopy, 2, Kind::kShort, 0, "Read beyond end of file", 1},
      // Closing and naming the output.
      {"writer: late write error", Op::kClose, 3, Kind::kError, EIO, "I/O error 5", 1},
      {"writer: late disk full", Op::kClose, 2, Kind::kError, ENOSPC, "Disk full", 0},
      {"writer: naming denied", Op::kPublish, 2, Kind::kError, EACCES, "File access denied", 1},
      {"writer: naming I/O error", Op::kPublish, 3, Kind::kError, EIO, "I/O error 5", 2},
  };
  for (const FaultCase& c : cases) ExpectFault(c);
}

// The copy taken the default way, by reads and writes through the file system (as a file
// system without a copy of its own does it). The whole input is read in one chunk by the
// load, ReadAt 1; then ReadAt 2 to 4 and Write 1 to 3 are the copies of images 1 to 3.
TEST_F(FaultInjection, TheDefaultCopyEndsThePassOnAReadOrWriteFault) {
  const FaultCase cases[] = {
      {"read denied", Op::kReadAt, 2, Kind::kError, EACCES, "File access denied", 0},
      {"read error", Op::kReadAt, 3, Kind::kError, EIO, "I/O error 5", 1},
      {"read half, then an error", Op::kReadAt, 4, Kind::kHalfThenError, EIO, "I/O error 5", 2},
      {"short read: the copy reads on", Op::kReadAt, 3, Kind::kShort, 0, "", 3},
      {"write error", Op::kWrite, 1, Kind::kError, EIO, "I/O error 5", 0},
      {"disk full", Op::kWrite, 2, Kind::kError, ENOSPC, "Disk full", 1},
      {"half written, then disk full", Op::kWrite, 3, Kind::kHalfThenError, ENOSPC, "Disk full", 2},
  };
  for (const FaultCase& c : cases) ExpectFault(c, /*copy_by_read_and_write=*/true);
}

TEST_F(FaultInjection, InputDeletedAfterTheLoadEndsThePassAtTheNextImage) {
  for (int nth : {1, 2}) {  // the look at the input's name before image 1, then image 2
    SCOPED_TRACE(nth);
    Reset();
    FaultyFileSystem fs(memory_);
    fs.Add({Op::kExamine, nth, Kind::kBefore, 0, [&] { memory_.RemoveFile(kInput); }});
    const PassRun outcome = RunPass(fs);
    // Put the input back so that the aftermath can be compared whole.
    memory_.AddFile(kInput, input_.bytes);
    ExpectAftermath(outcome, "File not found", nth - 1);
  }
}

TEST_F(FaultInjection, InputShortenedAfterTheLoad) {
  // Before the walk reads it: the load cannot read as far as the size it took.
  {
    FaultyFileSystem fs(memory_);
    fs.Add({Op::kReadAt, 1, Kind::kBefore, 0, [&] { memory_.Truncate(kInput, 100); }});
    expected_input_.resize(100);
    ExpectAftermath(RunPass(fs), "Stream read error", 0);
  }
  // While the walk runs, shortened into the second image (4096 bytes): its copy comes up
  // short and is not published as a cut-off image.
  Reset();
  FaultyFileSystem fs(memory_);
  const size_t cut = static_cast<size_t>(input_.images[1].offset + 2048);
  fs.Add({Op::kCopy, 2, Kind::kBefore, 0, [&] { memory_.Truncate(kInput, cut); }});
  expected_input_.resize(cut);
  ExpectAftermath(RunPass(fs), "Read beyond end of file", 1);
}

// Shortened after the walk's first read, where the walk itself reads the input in chunks of
// 512 bytes: the chunk that comes up short ends the pass as a short copy does, whichever
// chunk that is.
TEST_F(FaultInjection, InputShortenedWhileTheWalkReadsIt) {
  const int64_t image2 = input_.images[1].offset;
  for (const int64_t cut : {image2 - 10, image2 + 600, image2 + 2048}) {
    SCOPED_TRACE(cut);
    Reset();
    FaultyFileSystem fs(memory_);
    fs.Add({Op::kReadAt, 2, Kind::kBefore, 0,
            [&] { memory_.Truncate(kInput, static_cast<size_t>(cut)); }});
    expected_input_.resize(static_cast<size_t>(cut));
    const PassRun outcome =
        CarvePass(fs, kInput, {.output_folder = kFolder, .read_chunk_size = 512});
    ExpectAftermath(outcome, "Read beyond end of file", 1);
  }
}

TEST_F(FaultInjection, OutputFolderRemovedWhileThePassRuns) {
  for (Op op : {Op::kCreateTemp, Op::kPublish, Op::kNameTaken}) {
    SCOPED_TRACE(OpName(op));
    Reset();
    FaultyFileSystem fs(memory_);
    fs.Add({op, 2, Kind::kBefore, 0, [&] { memory_.RemoveFolder(kFolder); }});
    const PassRun outcome = RunPass(fs);
    ExpectAftermath(outcome, "Invalid filename", 1,
                    /*folder_removed=*/true);
  }
}

TEST_F(FaultInjection, NameTakenBetweenTheTestAndTheNamingIsNotOverwritten) {
  const Bytes intruder = {'m', 'i', 'n', 'e'};
  FaultyFileSystem fs(memory_);
  fs.Add({Op::kPublish, 1, Kind::kBefore, 0, [&] { memory_.AddFile("out/image1.jpg", intruder); }});
  const PassRun outcome = RunPass(fs);
  EXPECT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.written, 3);
  EXPECT_EQ(outcome.records[0].file, "image-rename-pls-1.jpg");
  EXPECT_EQ(memory_.FileBytes("out/image1.jpg"), intruder);
  EXPECT_EQ(memory_.FileBytes("out/image-rename-pls-1.jpg"), input_.ImageBytes(0));
  EXPECT_EQ(memory_.Paths().size(), 7u) << "a temporary file was left";  // input, keep, old, 1 + 3
}

TEST(FaultInjectionNames, MissingInputsAreToldApartByCause) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"in/nothing.bin", "File not found"},
      {"missing/input.bin", "Invalid filename"},
      {"in", "File access denied"},  // a folder, not a file
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    memory.AddFolder("in");
    memory.AddFolder(kFolder);
    const PassRun outcome = RunPass(memory, c.input);
    EXPECT_EQ(outcome.error, c.message) << c.input;
    EXPECT_EQ(memory.Paths().size(), 0u) << c.input;
  }
}

}  // namespace
}  // namespace carving::testing
