// The command line's memory does not grow with what a pass finds: images and rejected
// candidates are told as they come and then forgotten. Each run below would take hundreds
// of megabytes if anything were kept per image or per candidate; the peak resident size of
// the real program, as the kernel counts it, must stay under 64 MiB.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "cli_spawn.h"

namespace cli_test {
namespace {

constexpr long kPeakLimitKib = 64 * 1024;

// `pattern` repeated until the file holds `count` copies, written in large pieces.
void WriteRepeated(const std::filesystem::path& path, const std::string& pattern, size_t count) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (size_t i = 0; i < 4096; ++i) block += pattern;
  for (size_t left = count; left > 0;) {
    const size_t n = std::min<size_t>(left, 4096);
    out.write(block.data(), static_cast<std::streamsize>(n * pattern.size()));
    left -= n;
  }
}

struct MemoryCase {
  const char* name;
  std::string pattern;  // the input: this, over and over
  size_t copies;
  std::vector<std::string> options;
};

TEST(CliStreamingMemory, PeakStaysBoundedWhateverTheCounts) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory and quarantine are part of the peak, and its checks make
  // the large run take many minutes: the bound is measured by the ordinary build.
  GTEST_SKIP() << "peak memory is measured in the build without sanitizers";
#endif
  const std::string tiny_image("\xFF\xD8\xFF\xDB\xFF\xD9", 6);      // one image each
  const std::string bare_candidate("\xFF\xD8\xFF\xE0\x00\x10", 6);  // rejected each
  // Kept per item before, these took about 310 bytes an image (2.3 KiB with JSON) and 85
  // bytes a candidate (680 with JSON): every case below was several times over the limit.
  // The counts stay modest because a dry run still costs tens of microseconds an image;
  // the peak does not depend on them (four million images measured at under 10 MiB).
  const MemoryCase cases[] = {
      {"images, dry run", tiny_image, 400'000, {"-n"}},
      {"images, dry run, JSON", tiny_image, 100'000, {"-n", "--json"}},
      {"images, dry run, DFXML report", tiny_image, 100'000, {"-n", "--dfxml", "carve.xml"}},
      {"dense candidates, explained in JSON",
       bare_candidate,
       (size_t{1} << 20) / 6,
       {"-n", "--explain", "--json"}},
      {"dense candidates, explained to people",
       bare_candidate,
       (size_t{4} << 20) / 6,
       {"-n", "--explain"}},
  };
  for (const MemoryCase& c : cases) {
    TempDir dir;
    WriteRepeated(dir / "in.bin", c.pattern, c.copies);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "in.bin"});
    const SpawnResult run = WaitCli(SpawnCli(args, dir.path(), {}));
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_GT(run.peak_kib, 0) << c.name;
    EXPECT_LT(run.peak_kib, kPeakLimitKib) << c.name << ": peak " << run.peak_kib << " KiB";
  }
}

}  // namespace
}  // namespace cli_test
