// The messages a failed file operation ends a pass with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/pass_harness.h"

namespace carving {
namespace {

TEST(FileErrors, SystemCodesMapToTheUsersMessages) {
  struct Case {
    int code;
    const char* message;
  } cases[] = {
      {ENOENT, "File not found"},
      {kPathNotFound, "Invalid filename"},
      {ENOTDIR, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {EISDIR, "File access denied"},
      {ENOSPC, "Disk full"},
      {EIO, "I/O error 5"},
      {EBUSY, "I/O error 16"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileErrorMessage(c.code), c.message) << c.code;
}

using testing::Fault;
using testing::FaultyFileSystem;
using testing::Op;

std::string PassError(FileSystem& fs, const std::string& name) {
  return testing::CarvePass(fs, name, {}).error;
}

// The size query opens the input first (OpenRead call 1), the load next (call 2).
std::string ErrorWithOpenFailing(MemoryFileSystem& memory, int nth, int code) {
  FaultyFileSystem fs(memory);
  fs.Add({Op::kOpenRead, nth, Fault::Kind::kError, code, {}});
  return PassError(fs, "in");
}

TEST(FileErrors, SizeQueryFailures) {
  struct Case {
    int code;
    const char* message;
  } cases[] = {{ENOENT, "File not found"},
               {EACCES, "File access denied"},
               {EMFILE, "Too many open files"},
               {ETXTBSY, "I/O error 26"}};
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    memory.AddFile("in", {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9});
    EXPECT_EQ(ErrorWithOpenFailing(memory, 1, c.code), c.message);
    EXPECT_EQ(memory.Paths(), std::vector<std::string>{"in"});  // nothing written
  }
}

TEST(FileErrors, LoadFailureNamesTheFileInFullAndTheSystemsReason) {
  MemoryFileSystem memory;
  memory.AddFile("in", {1, 2, 3});
  EXPECT_EQ(ErrorWithOpenFailing(memory, 2, EACCES),
            "Cannot open file \"/mem/in\". Permission denied");
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-errors-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(RealFiles, MissingFileMissingFolderAndAFolderAsInput) {
  EXPECT_EQ(PassError(RealFileSystem(), dir_ + "/absent.doc"), "File not found");
  EXPECT_EQ(PassError(RealFileSystem(), dir_ + "/no-such-folder/a.doc"), "Invalid filename");
  EXPECT_EQ(PassError(RealFileSystem(), dir_), "File access denied");
}

TEST_F(RealFiles, APipeIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(PassError(RealFileSystem(), fifo), "Not a regular file or disk image");
}

TEST_F(RealFiles, AReadOnlyInputIsCarved) {
  const std::string input = dir_ + "/in.bin";
  { std::ofstream(input, std::ios::binary) << std::string("\xFF\xD8\xFF\xDB\xFF\xD9", 6); }
  std::filesystem::permissions(input, std::filesystem::perms::owner_read);
  NullProgress progress;
  ExtractionPass pass(RealFileSystem(), progress, {.output_folder = dir_});
  pass.Run(input);
  EXPECT_EQ(pass.ImagesWritten(), 1);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/image1.jpg"), 6u);
}

}  // namespace
}  // namespace carving
