// The in-chunk searches on every scan path against a byte-by-byte reading: every length
// and start alignment around the vector widths, hits in the first and last position a
// vector tests, and the byte that a vector loop reads one past its block.
#include "carving/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/scan_paths.h"

namespace carving::testing {
namespace {

size_t NaivePair(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
  for (size_t i = 0; i + 1 < n; ++i) {
    if (p[i] == a && p[i + 1] == b) return i;
  }
  return n == 0 ? 0 : n - 1;
}

size_t NaiveMarker(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint8_t c = p[i + 1];
    if (p[i] == 0xFF && c != 0x00 && c != 0xFF && (c < 0xD0 || c > 0xD7)) return i;
  }
  return n == 0 ? 0 : n - 1;
}

class ByteScan : public OnEveryScanPath {};
KORVEX_ON_EVERY_SCAN_PATH(ByteScan);

TEST_P(ByteScan, AgreesWithAByteByByteReading) {
  std::mt19937 rng(11);
  // Sparse FF (most blocks hold none), dense FF, and FF between the codes that matter.
  const std::vector<std::vector<uint8_t>> alphabets = {
      {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE},
      {0xFF, 0xFF, 0xFF, 0xD8, 0xD9, 0x00},
      {0xFF, 0x00, 0xD0, 0xD7, 0xD8, 0xD9, 0xC4, 0xFE, 0x12}};
  std::vector<uint8_t> buffer(512 + 64);
  for (int round = 0; round < 3000; ++round) {
    const auto& alphabet = alphabets[static_cast<size_t>(round) % alphabets.size()];
    for (uint8_t& x : buffer) x = alphabet[rng() % alphabet.size()];
    const size_t start = rng() % 64;
    const size_t n = rng() % 512;
    const uint8_t* p = buffer.data() + start;
    // Sometimes one hit only, at a place the vector loops find hard.
    if (round % 4 == 0 && n >= 2) {
      for (size_t i = 0; i < n; ++i) buffer[start + i] = 0x00;
      const size_t at =
          (rng() % 2 ? (rng() % (n / 32 + 1)) * 32 + (rng() % 2 ? 31 : 0) : n - 2) % (n - 1);
      buffer[start + at] = 0xFF;
      buffer[start + at + 1] = rng() % 2 ? 0xD9 : 0xD0;
    }
    for (const uint8_t second : {uint8_t{0xD8}, uint8_t{0xD9}, uint8_t{0xFF}}) {
      ASSERT_EQ(ScanForPair(p, n, 0xFF, second), NaivePair(p, n, 0xFF, second))
          << "round " << round << " n " << n << " second " << int{second};
    }
    ASSERT_EQ(ScanForMarker(p, n), NaiveMarker(p, n)) << "round " << round << " n " << n;
  }
}

TEST(ByteScanPaths, PlainIsAlwaysThereAndTheWidestIsChosen) {
  const std::vector<ScanPath>& paths = AvailableScanPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), ScanPath::kPlain);
  EXPECT_EQ(CurrentScanPath(), paths.back());
}

}  // namespace
}  // namespace carving::testing
