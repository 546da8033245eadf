// The chunked input against a naive scan: pairs, FF bytes and candidates that straddle chunk ends,
// limits and bounds at every position, and few slots so chunks are read again.
#include "carving/input_buffer.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/memory_file_system.h"
#include "testing/scan_paths.h"

namespace carving {
namespace {

class InputBufferScan : public testing::OnEveryScanPath {};
KORVEX_ON_EVERY_SCAN_PATH(InputBufferScan);

TEST_P(InputBufferScan, AgreesWithANaiveScanAtEveryChunkSize) {
  std::mt19937 rng(5);
  for (int round = 0; round < 1500; ++round) {
    const size_t n = rng() % 2000;
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b) {
      const auto r = rng() % 10;
      x = r < 4 ? 0xFF : r < 6 ? 0xD8 : r < 7 ? 0xD9 : static_cast<uint8_t>(rng());
    }
    MemoryFileSystem fs;
    fs.AddFile("f", b);
    FileHandle h = kNoFile;
    ASSERT_EQ(fs.OpenRead("f", &h), 0);
    const int64_t size = static_cast<int64_t>(n);
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16}, size_t{33},
                         size_t{100}, size_t{4096}}) {
      InputBuffer buf(fs, h, size, chunk, 1 + static_cast<int>(rng() % 3));
      for (int q = 0; q < 20; ++q) {
        const auto from = static_cast<int64_t>(n ? rng() % (n + 2) : 0);
        const auto limit = static_cast<int64_t>(rng() % (n + 3));
        const auto bound = static_cast<int64_t>(rng() % (n + 3));
        const uint8_t code = rng() % 2 ? 0xD8 : 0xD9;

        const int64_t pair_limit = std::min<int64_t>(limit, std::min<int64_t>(bound, size) - 1);
        int64_t want = -1;
        for (int64_t i = from; i < pair_limit; ++i) {
          if (b[static_cast<size_t>(i)] == 0xFF && b[static_cast<size_t>(i + 1)] == code) {
            want = i;
            break;
          }
        }
        ASSERT_EQ(buf.FindPair(code, from, limit, bound), want)
            << "n " << n << " chunk " << chunk << " from " << from << " limit " << limit;

        want = -1;
        for (int64_t i = from; i < std::min<int64_t>(limit, size - 2); ++i) {
          if (b[static_cast<size_t>(i)] == 0xFF && b[static_cast<size_t>(i + 1)] == 0xD8 &&
              b[static_cast<size_t>(i + 2)] == 0xFF) {
            want = i;
            break;
          }
        }
        ASSERT_EQ(buf.FindSoiCandidate(from, limit), want) << "n " << n << " chunk " << chunk;

        want = -1;
        for (int64_t i = from; i < std::min<int64_t>(limit, size - 1); ++i) {
          if (b[static_cast<size_t>(i)] == 0xFF) {
            want = i;
            break;
          }
        }
        ASSERT_EQ(buf.FindFF(from, limit), want) << "n " << n << " chunk " << chunk;

        const int64_t o = static_cast<int64_t>(rng() % (n + 3)) - 1;
        const std::optional<uint8_t> v = buf.ByteAt(o);
        ASSERT_EQ(v.has_value(), o >= 0 && o < size);
        if (v) {
          ASSERT_EQ(*v, b[static_cast<size_t>(o)]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace carving
