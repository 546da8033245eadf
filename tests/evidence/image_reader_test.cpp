// The evidence image reader hands out the image's bytes whatever the order of the reads:
// front to back (read ahead on its threads), anywhere (from the blocks kept, or at once),
// and from several callers at a time; on an E01 image larger than the blocks it keeps, so
// that blocks are evicted and read again.
#include "evidence/image_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "cli_run.h"
#include "evidence/disk_image.h"

namespace evidence {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ImageReaderTest, EveryReadGivesTheImagesBytes) {
  cli_test::TempDir dir;
  Bytes raw(12 << 20);
  std::mt19937 rng(28);
  for (size_t i = 0; i < raw.size(); i += 4) {
    const auto word = static_cast<uint32_t>(rng());
    // Random blocks and zero blocks: chunks stored whole and chunks inflated.
    if ((i >> 16) % 3 != 0) std::memcpy(raw.data() + i, &word, 4);
  }
  cli_test::WriteFile(dir / "disk.raw", raw);
  ASSERT_EQ(std::system(("ewfacquire -u -q -c deflate:fast -S 4MiB -t " + (dir / "disk").string() +
                         " " + (dir / "disk.raw").string() + " >/dev/null 2>&1")
                            .c_str()),
            0);
  for (int threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    std::string problem;
    DiskImage image = OpenDiskImage((dir / "disk.E01").string(), &problem,
                                    carving::RealFileSystem(), EvidenceKind::kEwf);
    ASSERT_TRUE(image) << problem;
    ImageReader reader(std::move(image), static_cast<int64_t>(raw.size()), threads);
    auto read_matches = [&](int64_t offset, size_t count) {
      Bytes got(count);
      size_t n = 0;
      if (reader.Read(offset, got.data(), count, &n) != 0) return false;
      const size_t expected = static_cast<size_t>(std::clamp<int64_t>(
          static_cast<int64_t>(raw.size()) - offset, 0, static_cast<int64_t>(count)));
      return n == expected &&
             std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(n), raw.begin() + offset);
    };
    for (int64_t at = 0; at < static_cast<int64_t>(raw.size()); at += 256 << 10) {
      ASSERT_TRUE(read_matches(at, 256 << 10)) << at;
    }
    std::mt19937 pick(static_cast<uint32_t>(threads));
    for (int i = 0; i < 200; ++i) {
      const int64_t at = static_cast<int64_t>(pick() % (raw.size() + 1000));
      ASSERT_TRUE(read_matches(at, pick() % (3 << 19))) << at;
    }
    // Two readers front to back at once, from different places, and one anywhere.
    std::atomic<int> wrong{0};
    auto walk = [&](int64_t from) {
      for (int64_t at = from; at < static_cast<int64_t>(raw.size()); at += 100000) {
        if (!read_matches(at, 100000)) ++wrong;
      }
    };
    std::thread a(walk, 0), b(walk, 5 << 20);
    std::thread c([&] {
      std::mt19937 local(7);
      for (int i = 0; i < 100; ++i) {
        if (!read_matches(static_cast<int64_t>(local() % raw.size()), local() % 70000)) ++wrong;
      }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
}  // namespace evidence
