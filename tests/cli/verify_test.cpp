// --verify: real JPEGs made here with libjpeg-turbo, one whole, one cut short, one with a
// damaged table, carved out of one input and decoded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "cli_run.h"
#include "cli_spawn.h"
#include "tests/fragments/disk_builder.h"

namespace cli_test {
namespace {

using carving::testing::FlatProgressive;
using nlohmann::json;

constexpr int kWidth = 64;
constexpr int kHeight = 256;

Bytes MakeJpeg() {
  std::vector<unsigned char> pixels(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &pixels[static_cast<size_t>((y * kWidth + x) * 3)];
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
  return static_cast<size_t>(
      std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) - bytes.begin());
}

TEST(CliVerify, TellsCompleteTruncatedAndCorruptImagesApart) {
  const Bytes whole = MakeJpeg();
  ASSERT_GT(whole.size(), 1000u);
  ASSERT_EQ(Bytes(whole.begin(), whole.begin() + 4), Hex("FF D8 FF E0"));

  // Cut inside the scan data and closed with an end marker, as a carve that stopped at the
  // FF D9 of something embedded would be.
  const size_t scan = Find(whole, Hex("FF DA"));
  ASSERT_LT(scan, whole.size());
  Bytes cut(whole.begin(),
            whole.begin() + static_cast<std::ptrdiff_t>(scan + (whole.size() - scan) / 2));
  cut.erase(std::remove(cut.end() - 2, cut.end(), 0xFF), cut.end());  // no dangling FF
  cut.insert(cut.end(), {0xFF, 0xD9});

  // A Huffman table whose class and index byte is out of range.
  Bytes damaged = whole;
  const size_t dht = Find(damaged, Hex("FF C4"));
  ASSERT_LT(dht, damaged.size());
  damaged[dht + 4] = 0x25;

  TempDir dir;
  WriteFile(dir / "in.bin",
            Concat({Zeros(100), whole, Zeros(50), cut, Zeros(50), damaged, Zeros(7)}));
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
  EXPECT_EQ(j["verified"],
            json::parse(R"({"complete":1,"truncated":1,"corrupt":1,"unreadable":0})"));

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

// A flat 16x16 grey image coded the way a decompression bomb is: arithmetic coding or
// progressive scans, no JFIF header (so that it starts FF D8 FF DB), then its frame header
// patched to declare `width` x `height`. The scan stays as small as it was.
Bytes MakeBomb(bool arithmetic, uint16_t width, uint16_t height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  cinfo.write_JFIF_header = FALSE;
  if (arithmetic) {
    cinfo.arith_code = TRUE;
  } else {
    jpeg_simple_progression(&cinfo);
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(16, 128);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);

  const uint8_t sof = arithmetic ? 0xC9 : 0xC2;
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == sof) {
      bytes[i + 5] = static_cast<uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<uint8_t>(height & 0xFF);
      bytes[i + 7] = static_cast<uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<uint8_t>(width & 0xFF);
      return bytes;
    }
  }
  return {};
}

TEST(CliVerify, AnImageThatDeclaresFarMorePixelsThanItsBytesCanHoldIsSuspectNotDecoded) {
  struct Bomb {
    const char* name;
    Bytes bytes;
    const char* size;
  };
  const Bomb bombs[] = {
      {"arithmetic", MakeBomb(true, 65500, 65500), "65500\u00d765500"},
      {"progressive", MakeBomb(false, 9000, 9000), "9000\u00d79000"},
  };
  for (const Bomb& bomb : bombs) {
    ASSERT_GT(bomb.bytes.size(), 100u) << bomb.name;
    ASSERT_LT(bomb.bytes.size(), 1000u) << bomb.name;
    ASSERT_EQ(Bytes(bomb.bytes.begin(), bomb.bytes.begin() + 4), Hex("FF D8 FF DB")) << bomb.name;
    TempDir dir;
    WriteFile(dir / "in.bin", Concat({Zeros(8), bomb.bytes, Zeros(8)}));
    const std::string told = "declares " + std::string(bomb.size) + " in " +
                             std::to_string(bomb.bytes.size()) + " bytes";

    const CliResult run = RunCli({"-q", "-n", "--json", "--verify", "in.bin"}, dir.path());
    ASSERT_EQ(run.status, 0) << bomb.name << ": " << run.err;
    const json j = json::parse(run.out);
    ASSERT_EQ(j["count"], 1) << bomb.name << ": " << run.out;
    EXPECT_EQ(j["images"][0]["verify"]["status"], "suspect") << bomb.name << ": " << run.out;
    EXPECT_EQ(j["images"][0]["verify"]["message"], told) << bomb.name;
    EXPECT_EQ(j["verified"]["suspect"], 1) << bomb.name;

    const CliResult human = RunCli({"-n", "--verify", "in.bin"}, dir.path());
    EXPECT_NE(human.out.find(", suspect: " + told + "\n"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("Verified: 0 complete, 0 truncated, 0 corrupt, 1 suspect\n"),
              std::string::npos)
        << human.out;
  }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

std::string AsText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Valid progressive pictures whose coefficients libjpeg would hold in 128 MiB: verified and
// previewed within the 64 MiB budget of a picture. The grey one is verified by the quick
// judge at a word a block; the CMYK one (which that judge does not follow) is too large to
// verify, and neither is previewed. The whole run's peak stays under the budget.
TEST(CliVerify, HugeProgressivePicturesAreVerifiedWithinTheBudgetOrTooLarge) {
  TempDir dir;
  // Encoded by a child process: the encoder holds every coefficient, and the peak of a
  // program spawned from this process counts this process's own.
  const pid_t encoder = fork();
  ASSERT_GE(encoder, 0);
  if (encoder == 0) {
    const Bytes grey = FlatProgressive(8192, false);
    const Bytes cmyk = FlatProgressive(4096, true);
    WriteFile(dir / "in.bin", Concat({Zeros(16), grey, Zeros(16), cmyk, Zeros(16)}));
    _exit(grey.size() < (size_t{1} << 20) ? 0 : 1);
  }
  int encoded = -1;
  ASSERT_EQ(waitpid(encoder, &encoded, 0), encoder);
  ASSERT_TRUE(WIFEXITED(encoded) && WEXITSTATUS(encoded) == 0);
  Wiring wiring;
  wiring.stdout_path = (dir / "out.json").string();
  const SpawnResult run = WaitCli(SpawnCli(
      {"-q", "-n", "--mode", "structure", "--json", "--verify", "--gallery", "g.html", "in.bin"},
      dir.path(), wiring));
  ASSERT_EQ(run.status, 0) << run.err;
  const json j = json::parse(AsText(ReadFile(dir / "out.json")));
  ASSERT_EQ(j["count"], 2) << j;
  EXPECT_EQ(j["images"][0]["verify"], json::parse(R"({"status":"complete"})"));
  EXPECT_EQ(j["images"][1]["verify"]["status"], "too large");
  EXPECT_EQ(j["images"][1]["verify"]["message"], "needs 128 MiB, more than the 64 MiB budget");
  EXPECT_EQ(j["verified"]["too large"], 1);
  const std::string page = AsText(ReadFile(dir / "g.html"));
  EXPECT_NE(page.find("too large to preview (needs 129 MiB, more than the 64 MiB budget)"),
            std::string::npos);
  EXPECT_NE(page.find("too large to verify (needs 128 MiB, more than the 64 MiB budget)"),
            std::string::npos);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory is part of the peak; the ordinary build measures it.
  EXPECT_LT(run.peak_kib, 64 * 1024) << "peak " << run.peak_kib << " KiB";
#endif
}

}  // namespace
}  // namespace cli_test
