// The search for the marker that ends a scan's data, and its remembering index, agree with
// a byte-by-byte reading whatever the chunk size: stuffed FF 00, restart markers and fill
// FF bytes never end a scan, and a marker split across two chunks is found.
#include <gtest/gtest.h>

#include <random>

#include "carving/pair_index.h"
#include "testing/scan_paths.h"
#include "tests/structure/structure_harness.h"

namespace carving::testing {
namespace {

int64_t NaiveMarker(const Bytes& b, int64_t from) {
  for (auto q = static_cast<size_t>(from); q + 1 < b.size(); ++q) {
    const uint8_t c = b[q + 1];
    if (b[q] == 0xFF && c != 0x00 && c != 0xFF && (c < 0xD0 || c > 0xD7))
      return static_cast<int64_t>(q);
  }
  return static_cast<int64_t>(b.size());
}

class MarkerSearch : public OnEveryScanPath {};
KORVEX_ON_EVERY_SCAN_PATH(MarkerSearch);

TEST_P(MarkerSearch, AgreesWithAByteByByteReading) {
  std::mt19937 rng(5);
  // Bytes drawn mostly from the ones that matter here.
  const uint8_t kAlphabet[] = {0xFF, 0xFF, 0xFF, 0x00, 0xD0, 0xD7, 0xD8, 0xD9, 0xC4, 0x12};
  for (int round = 0; round < 200; ++round) {
    // Long enough for the widest vector loop (64 bytes a step) to run inside a chunk.
    Bytes b(1 + rng() % 300);
    for (uint8_t& x : b) x = kAlphabet[rng() % sizeof kAlphabet];
    const auto size = static_cast<int64_t>(b.size());
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}}) {
      MemoryFileSystem fs;
      fs.AddFile("in", b);
      FileHandle handle = kNoFile;
      fs.OpenRead("in", &handle);
      InputBuffer buffer(fs, handle, size, chunk, 2);
      PairIndex index(buffer, PairIndex::kAnyMarker, size);
      // Forward and backward starts, so that the index answers from what it remembers.
      for (int64_t from = 0; from < size; ++from) {
        const int64_t plain = buffer.FindMarker(from, size);
        EXPECT_EQ(plain < 0 ? size : plain, NaiveMarker(b, from))
            << "from " << from << " chunk " << chunk;
      }
      for (int64_t from = size - 1; from >= 0; from -= 3) {
        EXPECT_EQ(index.Find(from), NaiveMarker(b, from)) << "from " << from << " chunk " << chunk;
      }
      fs.Close(handle);
    }
  }
}

}  // namespace
}  // namespace carving::testing
