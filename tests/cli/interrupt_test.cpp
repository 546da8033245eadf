// Ctrl+C: the pass stops between images, what was written is whole, nothing partial is
// left, no further input is started, and the summary says where it stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cli_run.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;

const Bytes kImage = Hex("FF D8 FF DB 00 43 00 01 02 FF D9");

TEST(CliInterrupt, CtrlCStopsBetweenImagesAndLeavesOnlyWholeFiles) {
  TempDir dir;
  // A sparse input of 2 GiB with an image at every 128 MiB: long enough to walk that the
  // signal arrives while the first pass runs, cheap to make.
  constexpr int64_t kStride = int64_t{128} << 20;
  constexpr int kImages = 16;
  {
    std::ofstream out(dir / "big.bin", std::ios::binary);
    for (int k = 0; k < kImages; ++k) {
      out.seekp(k * kStride);
      out.write(reinterpret_cast<const char*>(kImage.data()),
                static_cast<std::streamsize>(kImage.size()));
    }
  }
  fs::resize_file(dir / "big.bin", kImages * kStride);
  WriteFile(dir / "next.bin", kImage);

  TempDir capture;
  const Started started =
      StartCli({"-o", "out", "big.bin", "next.bin"}, dir.path(), capture.path());
  // Wait for the first image, so that the handler is surely in place.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(dir / "out/image1.jpg") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(started.pid, SIGINT);
  const CliResult run = Finish(started);

  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_NE(run.err.find("stopping after the current image"), std::string::npos) << run.err;
  const auto names = FileNames(dir / "out");
  ASSERT_FALSE(names.empty());
  EXPECT_LT(names.size(), static_cast<size_t>(kImages));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], "image" + std::to_string(i + 1) + ".jpg");  // no temporary files
    EXPECT_EQ(ReadFile(dir / "out" / names[i]), kImage) << names[i];
  }
  const auto lines = run.OutLines();
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "big.bin: Extracted " + std::to_string(names.size()) + " jpegs total");
  EXPECT_EQ(lines[1].rfind("Summary: 1 file (2,147,483,648 bytes), ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("Stopped on request in big.bin at offset ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("; the images written are whole; 1 file not started."), std::string::npos)
      << lines[2];
}

}  // namespace
}  // namespace cli_test
