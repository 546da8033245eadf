// The engine holds a bounded amount of the input in memory, whatever the input's size: a
// pass over a 1 GiB input that exists only as a rule (zeros with images at known places)
// reads it in chunks and keeps the process's resident memory far below the input's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "carving/extraction_pass.h"
#include "testing/builders.h"
#include "testing/memory_file_system.h"

namespace carving::testing {
namespace {

// Resident memory of this process in bytes, from /proc; 0 where there is none.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages_total = 0, pages_resident = 0;
  if (!(statm >> pages_total >> pages_resident)) return 0;
  return pages_resident * 4096;
}

// The input "big.bin" is made up on each read; everything else goes to a MemoryFileSystem.
class VirtualInput final : public MemoryFileSystem {
 public:
  VirtualInput(int64_t size, std::vector<std::pair<int64_t, Bytes>> images)
      : size_(size), images_(std::move(images)) {
    AddFile("big.bin", {});  // so that opening it works; its bytes come from ReadAt
  }

  int Size(FileHandle handle, int64_t* size) override {
    if (IsBig(handle)) {
      *size = size_;
      return 0;
    }
    return MemoryFileSystem::Size(handle, size);
  }
  int OpenRead(const std::string& path, FileHandle* handle) override {
    const int err = MemoryFileSystem::OpenRead(path, handle);
    if (err == 0 && path == "big.bin") big_.push_back(*handle);
    return err;
  }
  int ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
             size_t* read_count) override {
    if (!IsBig(handle)) return MemoryFileSystem::ReadAt(handle, offset, buffer, count, read_count);
    largest_read = std::max<int64_t>(largest_read, static_cast<int64_t>(count));
    const int64_t end = std::min<int64_t>(size_, offset + static_cast<int64_t>(count));
    const size_t n = offset < end ? static_cast<size_t>(end - offset) : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, n);
    for (const auto& [at, bytes] : images_) {
      const int64_t from = std::max(at, offset);
      const int64_t to = std::min<int64_t>(at + static_cast<int64_t>(bytes.size()), end);
      if (from < to)
        std::memcpy(out + (from - offset), bytes.data() + (from - at),
                    static_cast<size_t>(to - from));
    }
    *read_count = n;
    bytes_read += static_cast<int64_t>(n);
    peak_resident = std::max(peak_resident, ResidentBytes());
    return 0;
  }

  int64_t largest_read = 0;
  int64_t bytes_read = 0;
  int64_t peak_resident = 0;

 private:
  bool IsBig(FileHandle handle) const {
    return std::find(big_.begin(), big_.end(), handle) != big_.end();
  }
  int64_t size_;
  std::vector<std::pair<int64_t, Bytes>> images_;
  std::vector<FileHandle> big_;
};

TEST(BoundedMemory, AOneGibInputIsCarvedInChunks) {
  constexpr int64_t kSize = int64_t{1} << 30;
  const Bytes first = MakeImage(5000, 1), last = MakeImage(3000, 2);
  VirtualInput fs(kSize, {{1000, first}, {kSize - 3000, last}});  // the last ends the input
  fs.AddFolder("out");
  const int64_t resident_before = ResidentBytes();

  NullProgress progress;
  PassOptions options;
  options.output_folder = "out";
  ExtractionPass pass(fs, progress, options);
  pass.Run("big.bin");

  ASSERT_EQ(pass.ImagesWritten(), 2);
  EXPECT_EQ(fs.FileBytes("out/image1.jpg"), first);
  EXPECT_EQ(fs.FileBytes("out/image2.jpg"), last);
  EXPECT_LE(fs.largest_read, int64_t{8} << 20) << "the input is read in large pieces";
  EXPECT_LE(fs.bytes_read, kSize + (int64_t{64} << 20)) << "the walk reads the input about once";
  if (resident_before > 0) {
    EXPECT_LT(fs.peak_resident - resident_before, int64_t{256} << 20)
        << "resident memory grew with the input's size";
  }
}

}  // namespace
}  // namespace carving::testing
