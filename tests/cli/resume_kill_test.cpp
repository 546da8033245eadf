// --resume on the real file system, as a user runs it: a run killed outright (no handler,
// nothing flushed) and then resumed leaves the folder one run leaves, and a journal is never
// taken for an input.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cli_run.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

Bytes ImageNumber(int k) {
  Bytes image = Hex("FF D8 FF DB 00 43 00 01 02 FF D9");
  image[7] = static_cast<uint8_t>(k + 1);
  return image;
}

TEST(CliResume, AKilledRunGoesOnIntoTheSameFolderAsIfNeverStopped) {
  TempDir dir;
  // A sparse input of 2 GiB with a different image at every 128 MiB.
  constexpr int64_t kStride = int64_t{128} << 20;
  constexpr int kImages = 16;
  {
    std::ofstream out(dir / "big.bin", std::ios::binary);
    for (int k = 0; k < kImages; ++k) {
      const Bytes image = ImageNumber(k);
      out.seekp(k * kStride);
      out.write(reinterpret_cast<const char*>(image.data()),
                static_cast<std::streamsize>(image.size()));
    }
  }
  fs::resize_file(dir / "big.bin", kImages * kStride);

  TempDir capture;
  const Started started =
      StartCli({"--resume", "-o", "out", "big.bin"}, dir.path(), capture.path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir / "out/image1.jpg") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(started.pid, SIGKILL);
  Finish(started);

  const CliResult rest = RunCli({"--resume", "-o", "out", "big.bin"}, dir.path());
  ASSERT_EQ(rest.status, 0) << rest.out << rest.err;
  EXPECT_EQ(rest.OutLines().at(0), "Extracted 16 jpegs total");
  std::vector<std::string> names = FileNames(dir / "out");
  ASSERT_EQ(names.size(), static_cast<size_t>(kImages + 1)) << rest.out;
  EXPECT_EQ(names[0].rfind(".korvex-journal-", 0), 0u) << names[0];  // and no temporary file
  for (int k = 0; k < kImages; ++k) {
    const std::string name = "image" + std::to_string(k + 1) + ".jpg";
    EXPECT_EQ(ReadFile(dir / "out" / name), ImageNumber(k)) << name;
  }

  const CliResult again = RunCli({"--resume", "-o", "out", "big.bin"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.OutLines().at(0),
            "Already carved to the end: Extracted 16 jpegs total (nothing written now)");
  EXPECT_EQ(FileNames(dir / "out"), names);
}

TEST(CliResume, ARecursiveRunIntoTheFolderItWalksCarvesNoJournal) {
  TempDir dir;
  WriteFile(dir / "small.bin", Concat({Zeros(5), ImageNumber(1), Zeros(5)}));
  ASSERT_EQ(RunCli({"-r", "--resume", "."}, dir.path()).status, 0);
  const CliResult again = RunCli({"-r", "--resume", "."}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.OutLines().at(0),
            "Already carved to the end: Extracted 1 jpegs total (nothing written now)");
}

}  // namespace
}  // namespace cli_test
