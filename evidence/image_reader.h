// ImageReader: an evidence image's bytes, read front to back on several cores. libtsk reads
// through one handle at a time, and an E01 image's chunks must be inflated and checked as
// they are read, which on one core is several times slower than scanning them. So the reader
// keeps a few more handles on the same segments, each on a thread of its own, and inflates
// the blocks after the one a sequential reader asked for on all of them at once; a read
// elsewhere (a picture copied out again, a fragment judged ahead) is served from the blocks
// kept, or read at once through the first handle. Memory: `ahead` blocks being read plus
// `kept` blocks already read, of kBlockSize each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "evidence/disk_image.h"

namespace evidence {

// How many threads read an evidence image's blocks ahead: by default one less than the
// machine's hardware threads, at most 8 (bench/README.md has the figures); the environment
// variable KORVEX_EVIDENCE_THREADS overrides that (0: every read through one handle, on the
// caller's thread).
int EvidenceReadThreads();

// How many of `threads` to give `image`. A split raw image has nothing to inflate: none.
// Each thread's handle costs memory of its own, and libewf keeps an E01's chunk tables in
// memory as it reads them, about 4.5 MiB for each GiB of the image in each handle: an E01
// gets only as many threads as keep that within kThreadTablesBudget (8 for an image under
// 2 GiB, 4 at 3 GiB, none from 15 GiB). AFF, VMDK and VHD keep small tables and get them all.
inline constexpr int64_t kThreadTablesBudget = int64_t{64} << 20;
int ReadThreadsFor(const TSK_IMG_INFO& image, int threads);

class ImageReader {
 public:
  static constexpr size_t kBlockSize = size_t{512} << 10;

  // Reads `image` (`size` bytes) with `threads` more handles on its segments; fewer when they
  // cannot be opened or started, none at all when `threads` is 0.
  ImageReader(DiskImage image, int64_t size, int threads);
  ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  // Reads up to `count` bytes at `offset`; *read_count < count only at the image's end. EIO
  // when the image cannot be read there. Safe to call from several threads.
  int Read(int64_t offset, void* buffer, size_t count, size_t* read_count);

 private:
  enum class State { kQueued, kReading, kReady, kFailed };
  struct Block {
    State state = State::kQueued;
    std::unique_ptr<uint8_t[]> data;
    size_t length = 0;
    uint64_t last_use = 0;
    int readers = 0;  // callers copying out of it or waiting for it: not evicted meanwhile
  };
  // Reads [offset, offset + count) through the first handle.
  int ReadDirect(int64_t offset, uint8_t* buffer, size_t count);
  // Queues the blocks from `first` on that are missing, up to `ahead_` of them, making room
  // by evicting the least recently used blocks outside them. Called with lock_ held.
  void QueueFrom(int64_t first);
  bool EvictOne(int64_t keep_from, int64_t keep_to);
  void Work(TSK_IMG_INFO* image);
  size_t BlockLength(int64_t block) const;

  const int64_t size_;
  const int64_t blocks_count_;
  std::mutex direct_lock_;
  DiskImage first_;

  std::mutex lock_;
  std::condition_variable work_;   // a block queued, or quitting: for the threads
  std::condition_variable ready_;  // a block read: for the callers waiting
  std::map<int64_t, Block> blocks_;
  std::deque<int64_t> queue_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  int64_t last_sequential_ = -1;  // the block the sequential reader is in
  int64_t last_end_ = 0;          // where the last read ended
  uint64_t clock_ = 0;
  size_t ahead_ = 0, capacity_ = 0;
  bool quit_ = false;
  std::vector<DiskImage> images_;  // one per thread
  std::vector<std::thread> threads_;
};

}  // namespace evidence
