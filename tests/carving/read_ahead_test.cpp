// Reading ahead on a thread of its own changes nothing the walk sees: the same bytes
// whatever the order of the reads (forward, jumps back and ahead, one slot or many), the
// same images and gauge, a read error only when the walk reaches the chunk that failed, and
// a stop seen at the next chunk even when that chunk is read already.
#include "carving/read_ahead.h"

#include <gtest/gtest.h>

#include <random>

#include "carving/file_error.h"
#include "carving/input_buffer.h"
#include "testing/concurrent_file_system.h"
#include "testing/pass_harness.h"
#include "testing/recipe_layouts.h"

namespace carving::testing {
namespace {

class ReadingAhead : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { SetReadAheadDepth(GetParam()); }
  void TearDown() override { SetReadAheadDepth(default_depth_); }
  const int default_depth_ = ReadAheadDepth();
};
INSTANTIATE_TEST_SUITE_P(Depths, ReadingAhead, ::testing::Values(1, 2, 4));

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) x = rng() % 3 == 0 ? 0xFF : static_cast<uint8_t>(rng());
  return b;
}

TEST_P(ReadingAhead, EveryOrderOfReadsSeesTheFileBytes) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; ++round) {
    const Bytes b = RandomBytes(rng, 1 + rng() % 3000);
    const auto size = static_cast<int64_t>(b.size());
    MemoryFileSystem memory;
    memory.AddFile("f", b);
    ConcurrentFileSystem fs(memory);
    FileHandle h = kNoFile;
    ASSERT_EQ(fs.OpenRead("f", &h), 0);
    for (const size_t chunk : {size_t{3}, size_t{64}, size_t{1000}}) {
      InputBuffer buffer(fs, h, size, chunk, 1 + static_cast<int>(rng() % 3));
      // Mostly forward, as the walk reads, with jumps back and far ahead between.
      int64_t at = 0;
      for (int step = 0; step < 400; ++step) {
        const auto r = rng() % 20;
        at = r == 0   ? static_cast<int64_t>(rng() % b.size())
             : r == 1 ? std::max<int64_t>(0, at - static_cast<int64_t>(rng() % 3000))
                      : at + static_cast<int64_t>(rng() % (chunk * 2));
        if (at >= size) at = static_cast<int64_t>(rng() % b.size());
        ASSERT_EQ(buffer.ByteAt(at), b[static_cast<size_t>(at)])
            << "round " << round << " chunk " << chunk << " at " << at;
      }
      // And one scan through the whole file, straddling every chunk end.
      int64_t want = -1;
      for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xD9) {
          want = static_cast<int64_t>(i);
          break;
        }
      }
      ASSERT_EQ(buffer.FindPair(0xD9, 0, size, size), want);
    }
    fs.Close(h);
  }
}

TEST_P(ReadingAhead, PassesWriteTheSameImagesAndGauge) {
  std::mt19937 rng(29);
  for (int round = 0; round < 40; ++round) {
    Bytes in;
    for (int i = 0; i < 4; ++i) {
      const Bytes filler = RandomBytes(rng, rng() % 3000);
      const Bytes image = StreamForRecipe(1 + static_cast<int>(rng() % 11));
      in.insert(in.end(), filler.begin(), filler.end());
      in.insert(in.end(), image.begin(), image.end());
    }
    for (const size_t chunk : {size_t{0}, size_t{97}, size_t{1024}}) {
      SCOPED_TRACE("round " + std::to_string(round) + " chunk " + std::to_string(chunk));
      SetReadAheadDepth(0);
      MemoryFileSystem plain_fs;
      const PassRun plain = RunPass(plain_fs, in, {.read_chunk_size = chunk});
      SetReadAheadDepth(GetParam());
      MemoryFileSystem memory;
      memory.AddFile("in.bin", in);
      memory.AddFolder("out");
      ConcurrentFileSystem fs(memory);
      const PassRun ahead =
          CarvePass(fs, "in.bin", {.output_folder = "out", .read_chunk_size = chunk});
      if (chunk != 0) {
        ASSERT_GT(fs.ReadsFromOtherThreads(), 0);
      }
      ASSERT_EQ(ahead.error, plain.error);
      ASSERT_EQ(ahead.images, plain.images);
      ASSERT_EQ(ahead.gauge, plain.gauge);
      ASSERT_FALSE(plain.images.empty());
      for (const ImageRecord& r : plain.records) {
        ASSERT_EQ(memory.FileBytes("out/" + r.file), plain_fs.FileBytes("out/" + r.file));
      }
    }
  }
}

// The file shrank after it was opened: the chunks still there read as before, and the first
// one gone fails the read with the message a plain read gives (the file shrank after chunks
// were read), though the thread failed on it (and those after it) long before.
TEST_P(ReadingAhead, AReadErrorWaitsForTheWalkToReachItsChunk) {
  constexpr size_t kChunk = 100;
  const Bytes b(kChunk * 20, 0x5A);
  MemoryFileSystem memory;
  memory.AddFile("f", b);
  ConcurrentFileSystem fs(memory);
  FileHandle h = kNoFile;
  ASSERT_EQ(fs.OpenRead("f", &h), 0);
  memory.Truncate("f", kChunk * 5 + 30);
  InputBuffer buffer(fs, h, static_cast<int64_t>(b.size()), kChunk, 2);
  for (int64_t at = 0; at < static_cast<int64_t>(kChunk * 5); ++at) {
    ASSERT_EQ(buffer.ByteAt(at), 0x5A) << at;
  }
  try {
    buffer.ByteAt(kChunk * 5);
    FAIL() << "read past the end of the shrunk file";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "Read beyond end of file");
  }
  // Still failing when asked again, and the chunks before still readable.
  EXPECT_THROW(buffer.ByteAt(kChunk * 7), FileError);
  EXPECT_EQ(buffer.ByteAt(3), 0x5A);
  fs.Close(h);
}

TEST_P(ReadingAhead, AStopIsSeenAtTheNextChunkThoughItIsReadAlready) {
  constexpr size_t kChunk = 64;
  const Bytes b(kChunk * 50, 0x11);
  MemoryFileSystem memory;
  memory.AddFile("f", b);
  ConcurrentFileSystem fs(memory);
  FileHandle h = kNoFile;
  ASSERT_EQ(fs.OpenRead("f", &h), 0);
  InputBuffer buffer(fs, h, static_cast<int64_t>(b.size()), kChunk, 2);
  std::atomic<bool> stop{false};
  buffer.SetStopFlag(&stop);
  EXPECT_EQ(buffer.ByteAt(0), 0x11);
  stop = true;
  EXPECT_EQ(buffer.ByteAt(kChunk - 1), 0x11);  // the same chunk: no read, no stop
  EXPECT_THROW(buffer.ByteAt(kChunk), StopRequest);
  EXPECT_THROW(buffer.FindPair(0xD9, kChunk, static_cast<int64_t>(b.size()), 1 << 20), StopRequest);
  fs.Close(h);
}

}  // namespace
}  // namespace carving::testing
