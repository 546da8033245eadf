// --verify: real JPEGs made here with libjpeg-turbo, one whole, one cut short, one with a
// damaged table, carved out of one input and decoded.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli_run.h"

namespace cli_test {
namespace {

using nlohmann::json;

constexpr int kWidth = 64;
constexpr int kHeight = 256;

Bytes MakeJpeg() {
  std::vector<unsigned char> pixels(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &pixels[(y * kWidth + x) * 3];
      p[0] = static_cast<unsigned char>(x * 4);
      p[1] = static_cast<unsigned char>(y);
      p[2] = static_cast<unsigned char>((x * y) & 0xFF);
    }
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle, pixels.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size,
                             TJSAMP_420, 90, 0);
  Bytes bytes;
  if (rc == 0) bytes.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

size_t Find(const Bytes& bytes, const Bytes& pattern) {
  return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) -
                             bytes.begin());
}

TEST(CliVerify, TellsCompleteTruncatedAndCorruptImagesApart) {
  const Bytes whole = MakeJpeg();
  ASSERT_GT(whole.size(), 1000u);
  ASSERT_EQ(Bytes(whole.begin(), whole.begin() + 4), Hex("FF D8 FF E0"));

  // Cut inside the scan data and closed with an end marker, as a carve that stopped at the
  // FF D9 of something embedded would be.
  const size_t scan = Find(whole, Hex("FF DA"));
  ASSERT_LT(scan, whole.size());
  Bytes cut(whole.begin(), whole.begin() + scan + (whole.size() - scan) / 2);
  cut.erase(std::remove(cut.end() - 2, cut.end(), 0xFF), cut.end());  // no dangling FF
  cut.insert(cut.end(), {0xFF, 0xD9});

  // A Huffman table whose class and index byte is out of range.
  Bytes damaged = whole;
  const size_t dht = Find(damaged, Hex("FF C4"));
  ASSERT_LT(dht, damaged.size());
  damaged[dht + 4] = 0x25;

  TempDir dir;
  WriteFile(dir / "in.bin", Concat({Zeros(100), whole, Zeros(50), cut, Zeros(50), damaged, Zeros(7)}));
  const CliResult run = RunCli({"-q", "--json", "--verify", "-o", "out", "in.bin"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json j = json::parse(run.out);
  ASSERT_EQ(j["count"], 3) << run.out;
  const json& images = j["images"];
  EXPECT_EQ(images[0]["verify"], json::parse(R"({"status":"complete"})"));
  EXPECT_EQ(images[1]["verify"]["status"], "truncated");
  EXPECT_EQ(images[1]["verify"]["rows_expected"], kHeight);
  EXPECT_GT(images[1]["verify"]["rows_decoded"], 0);
  EXPECT_LT(images[1]["verify"]["rows_decoded"], kHeight);
  EXPECT_EQ(images[2]["verify"]["status"], "corrupt");
  EXPECT_NE(images[2]["verify"]["message"].get<std::string>().find("DHT"), std::string::npos)
      << images[2];
  EXPECT_EQ(j["verified"], json::parse(R"({"complete":1,"truncated":1,"corrupt":1,"unreadable":0})"));

  // The images stay as written.
  EXPECT_EQ(ReadFile(dir / "out/image1.jpg"), whole);
  EXPECT_EQ(ReadFile(dir / "out/image2.jpg"), cut);
  EXPECT_EQ(ReadFile(dir / "out/image3.jpg"), damaged);

  // The human summary counts them; a dry run checks the input's spans the same way.
  const CliResult human = RunCli({"--verify", "--dry-run", "in.bin"}, dir.path());
  ASSERT_EQ(human.status, 0) << human.err;
  const auto lines = human.OutLines();
  ASSERT_EQ(lines.size(), 6u) << human.out;
  EXPECT_EQ(lines[0].rfind("would write image1.jpg: offset 100, ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" bytes, recipe 5, complete"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(", truncated ("), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" of 256 rows)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(", corrupt (Bogus DHT index 37)"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[5], "Verified: 1 complete, 1 truncated, 1 corrupt");
}

}  // namespace
}  // namespace cli_test
