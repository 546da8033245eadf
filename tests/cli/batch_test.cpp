// Several inputs: folders with --recursive, a folder of its own per input, the summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_run.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const Bytes kSmall = Hex("FF D8 FF DB FF D9");
// 22 bytes in all: 3 + 6 + 5 + 6 + 2, with the images at offsets 3 and 14. The totals in the
// summary test rest on these sizes.
Bytes TwoImages() { return Concat({Zeros(3), kSmall, Zeros(5), kSmall, Zeros(2)}); }

// Every line of output must be a JSON object holding the field as a string; a plain text line or a
// missing field throws, so callers pass --json.
std::vector<std::string> JsonField(const CliResult& run, const char* field) {
  std::vector<std::string> values;
  for (const std::string& line : run.OutLines())
    values.push_back(json::parse(line)[field].get<std::string>());
  return values;
}

// The order of the arguments matters. b.bin goes first and takes image1.jpg, so a.bin's first
// image finds that name in use while its second still gets image2.jpg. The summary counts 6 + 22 =
// 28 bytes of input and 3 × 6 = 18 bytes of images.
TEST(CliBatch, EachPassNumbersItsImagesFromOne) {
  TempDir dir;
  WriteFile(dir / "a.bin", TwoImages());
  WriteFile(dir / "b.bin", kSmall);
  const CliResult run = RunCli({"b.bin", "a.bin"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = run.OutLines();
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "b.bin: Extracted 1 jpegs total");
  EXPECT_EQ(lines[1], "a.bin: Extracted 2 jpegs total");
  // rfind from position 0 is a prefix test; what follows "written in " is left unchecked.
  EXPECT_EQ(lines[2].rfind("Summary: 2 files (28 bytes), 3 images (18 bytes) written in ", 0), 0u)
      << lines[2];
  // a.bin's first image met b.bin's image1.jpg and took the fallback name.
  EXPECT_EQ(FileNames(dir.path()),
            (std::vector<std::string>{"a.bin", "b.bin", "image-rename-pls-1.jpg", "image1.jpg",
                                      "image2.jpg"}));
}

// Both a.bin inputs share a base name, so the second gets the suffix -2. b.bin gets one as well,
// because a folder of its plain name is already there; that folder must stay empty.
TEST(CliBatch, PerInputFoldersStartEveryInputAfresh) {
  TempDir dir;
  fs::create_directories(dir / "x");
  WriteFile(dir / "a.bin", TwoImages());
  WriteFile(dir / "x/a.bin", kSmall);
  fs::create_directories(dir / "out/b.bin-jpegs");  // left by an earlier run
  WriteFile(dir / "b.bin", kSmall);
  const CliResult run =
      RunCli({"-q", "--json", "--per-input-folders", "-o", "out", "a.bin", "x/a.bin", "b.bin"},
             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      JsonField(run, "output_folder"),
      (std::vector<std::string>{"out/a.bin-jpegs", "out/a.bin-jpegs-2", "out/b.bin-jpegs-2"}));
  EXPECT_EQ(FileNames(dir / "out/a.bin-jpegs"),
            (std::vector<std::string>{"image1.jpg", "image2.jpg"}));
  EXPECT_EQ(FileNames(dir / "out/a.bin-jpegs-2"), std::vector<std::string>{"image1.jpg"});
  EXPECT_EQ(FileNames(dir / "out/b.bin-jpegs-2"), std::vector<std::string>{"image1.jpg"});
  EXPECT_EQ(FileNames(dir / "out/b.bin-jpegs"), std::vector<std::string>{});
}

// The files are made in another order than the expected one, so the result can't merely echo their
// creation. The link tree/loop leads to tree/b, yet y.bin must be listed once, by its real path.
TEST(CliBatch, RecursiveCarvesTheFilesBeneathInPathOrderButNotItsOwnOutput) {
  TempDir dir;
  fs::create_directories(dir / "tree/b/deeper");
  fs::create_directories(dir / "tree/out");
  WriteFile(dir / "tree/z.bin", kSmall);
  WriteFile(dir / "tree/b/deeper/y.bin", kSmall);
  WriteFile(dir / "tree/a.bin", kSmall);
  WriteFile(dir / "tree/out/image9.jpg", kSmall);  // an earlier run's image
  fs::create_directory_symlink(dir / "tree/b", dir / "tree/loop");
  const CliResult run = RunCli({"-q", "--json", "-r", "-o", "tree/out", "tree"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(JsonField(run, "input"),
            (std::vector<std::string>{"tree/a.bin", "tree/b/deeper/y.bin", "tree/z.bin"}));
}

// The refused folder makes the exit status 1, but a.bin after it is still carved.
TEST(CliBatch, AFolderWithoutRecursiveIsAFailedInput) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  WriteFile(dir / "a.bin", kSmall);
  const CliResult run = RunCli({"-q", "folder", "a.bin"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "korvex-cli: folder: is a folder (give --recursive to carve the files in it)\n");
  EXPECT_EQ(run.out, "a.bin: Extracted 1 jpegs total\n");
}

}  // namespace
}  // namespace cli_test
