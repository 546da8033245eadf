// What the block index says a block can be, and which blocks belong to written pictures.
#include "carving/block_index.h"

#include <gtest/gtest.h>

#include "testing/memory_file_system.h"
#include "tests/fragments/disk_builder.h"

namespace carving::testing {
namespace {

constexpr int64_t kBlock = 512;

struct BlockCase {
  const char* name;
  Bytes block;
  bool can_continue;
};

std::vector<BlockCase> Cases() {
  const Bytes picture = Encode({});
  Bytes tail(picture.end() - 100, picture.end());  // ends in the EOI; zeros follow
  tail.resize(kBlock, 0);
  Bytes soi_block(picture.begin(), picture.begin() + kBlock);
  Bytes middle(picture.begin() + 4 * kBlock, picture.begin() + 5 * kBlock);
  Bytes lone_ff = middle;
  lone_ff[100] = 0xFF;
  lone_ff[101] = 0x3A;  // no marker has this code
  // An ext2 indirect block: the numbers of a file's next blocks, in order, then zeros.
  auto block_numbers = [](uint32_t first, int count) {
    Bytes numbers(kBlock, 0);
    for (int i = 0; i < count; ++i) {
      const uint32_t n = first + static_cast<uint32_t>(i);
      for (int k = 0; k < 4; ++k) numbers[static_cast<size_t>(4 * i + k)] = uint8_t(n >> (8 * k));
    }
    return numbers;
  };
  return {
      {"an indirect block, full", block_numbers(70'000, kBlock / 4), false},
      {"an indirect block, its last numbers unused", block_numbers(1'234, 40), false},
      {"random bytes", Gap(GapKind::kRandom, 1, kBlock, 5), false},
      {"zeros", Gap(GapKind::kZeros, 1, kBlock, 5), false},
      {"text", Gap(GapKind::kText, 1, kBlock, 5), false},
      {"entropy-coded data", middle, true},
      {"a picture's last bytes, then slack", tail, true},
      {"a picture's start", soi_block, false},
      {"entropy data with one FF that is no marker", lone_ff, false},
  };
}

TEST(BlockIndexTest, TellsWhatCanCarryOnAPicture) {
  for (const BlockCase& c : Cases()) {
    ASSERT_EQ(c.block.size(), size_t{kBlock}) << c.name;
    Bytes input = Gap(GapKind::kRandom, 1, kBlock, 9);
    input.insert(input.end(), c.block.begin(), c.block.end());
    MemoryFileSystem fs;
    fs.AddFile("in", input);
    FileHandle handle = kNoFile;
    ASSERT_EQ(fs.OpenRead("in", &handle), 0);
    const auto size = static_cast<int64_t>(input.size());
    InputBuffer buffer(fs, handle, size, 256);
    BlockIndex index(buffer, size, kBlock);
    EXPECT_EQ(index.CanContinue(kBlock), c.can_continue) << c.name;
    EXPECT_EQ(index.CanContinue(kBlock), c.can_continue) << c.name << " (remembered)";
    fs.Close(handle);
  }
}

TEST(BlockIndexTest, KnowsTheBlocksOfWrittenPictures) {
  MemoryFileSystem fs;
  fs.AddFile("in", Bytes(8 * kBlock, 0));
  FileHandle handle = kNoFile;
  ASSERT_EQ(fs.OpenRead("in", &handle), 0);
  InputBuffer buffer(fs, handle, 8 * kBlock);
  BlockIndex index(buffer, 8 * kBlock, kBlock);
  index.MarkWritten(3 * kBlock + 10, 2 * kBlock);  // reaches into block 5
  index.MarkWritten(kBlock / 2, 10);               // inside block 0
  const bool expected[8] = {true, false, false, true, true, true, false, false};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(index.Written(b * kBlock), expected[b]) << "block " << b;
  // A long stretch that overlaps a picture written, then a short one inside it: block 2 stays
  // written, though the last mark that begins before it ends short of it.
  index.MarkWritten(kBlock, 3 * kBlock);
  index.MarkWritten(kBlock + 100, 10);
  const bool merged[8] = {true, true, true, true, true, true, false, false};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(index.Written(b * kBlock), merged[b]) << "block " << b;
  fs.Close(handle);
}

}  // namespace
}  // namespace carving::testing
