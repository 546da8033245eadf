/*
 * Serves reads at any offset of an image from a bounded set of blocks that worker threads fill
 * ahead of a sequential reader. Read queues the blocks from its position on, waits for the one it
 * needs and copies from it; a block not in the set is read directly through first_. Each worker
 * has a libtsk handle of its own, while direct reads share one under direct_lock_. The blocks, the
 * queue and the spare buffers are shared under lock_, which is released during the workers' disk
 * reads.
 */
#include "evidence/image_reader.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace evidence {

namespace {

constexpr size_t kKeptBlocks = 16;  // behind the reader: a picture copied out again is here
constexpr int kMaxThreads = 8;

// Reads [offset, offset + count) of `image` whole; false when it cannot.
bool ReadWhole(TSK_IMG_INFO* image, int64_t offset, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = tsk_img_read(image, offset + static_cast<int64_t>(done),
                                   reinterpret_cast<char*>(buffer) + done, count - done);
    // An end of data before count bytes is a failure too, so a block is never handed on half
    // filled.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int EvidenceReadThreads() {
  // Settled once per process. A setting that is not a number reads as 0, which turns reading ahead
  // off; an unknown hardware count of 0 gives -1, clamped to 0.
  static const int threads = [] {
    if (const char* given = std::getenv("KORVEX_EVIDENCE_THREADS")) {
      return std::clamp(std::atoi(given), 0, 64);
    }
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(hardware - 1, 0, kMaxThreads);
  }();
  return threads;
}

int ReadThreadsFor(const TSK_IMG_INFO& image, int threads) {
  if (TSK_IMG_TYPE_ISRAW(image.itype)) return 0;
  if (!TSK_IMG_TYPE_ISEWF(image.itype)) return threads;
  constexpr int64_t kTablesPerGiB = int64_t{9} << 19;  // 4.5 MiB, measured with libewf 20140813
  // A 64 GiB image costs 288 MiB per thread. Below 1 GiB the shift gives 0, and the floor of 1
  // keeps the division valid; a cost above the budget gives no threads.
  const int64_t per_thread = std::max<int64_t>(1, (image.size >> 30) * kTablesPerGiB);
  return static_cast<int>(std::min<int64_t>(threads, kThreadTablesBudget / per_thread));
}

ImageReader::ImageReader(DiskImage image, int64_t size, int threads)
    : size_(size),
      blocks_count_((size + static_cast<int64_t>(kBlockSize) - 1) /
                    static_cast<int64_t>(kBlockSize)),
      first_(std::move(image)) {
  for (int i = 0; i < threads; ++i) {
    DiskImage more = ReopenDiskImage(*first_);
    if (!more) break;
    images_.push_back(std::move(more));
  }
  // Four handles give 8 blocks ahead and room for 24 in all.
  ahead_ = 2 * images_.size();
  capacity_ = ahead_ + kKeptBlocks;
  try {
    for (DiskImage& each : images_) threads_.emplace_back([this, &each] { Work(each.get()); });
  } catch (const std::system_error&) {
    // Fewer threads than handles: the ones started do the work.
  }
  // With no worker to fill them, queued blocks would be waited for forever; 0 sends every read to
  // ReadDirect.
  if (threads_.empty()) ahead_ = 0;
}

ImageReader::~ImageReader() {
  {
    std::lock_guard lock(lock_);
    quit_ = true;
  }
  work_.notify_all();
  // A worker finishes the block it is reading before it sees quit_, and its handle must stay open
  // until then.
  for (std::thread& thread : threads_) thread.join();
}

size_t ImageReader::BlockLength(int64_t block) const {
  return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBlockSize),
                                               size_ - block * static_cast<int64_t>(kBlockSize)));
}

int ImageReader::ReadDirect(int64_t offset, uint8_t* buffer, size_t count) {
  std::lock_guard lock(direct_lock_);
  return ReadWhole(first_.get(), offset, buffer, count) ? 0 : EIO;
}

int ImageReader::Read(int64_t offset, void* buffer, size_t count, size_t* read_count) {
  auto* out = static_cast<uint8_t*>(buffer);
  *read_count = 0;
  if (offset < 0) return EINVAL;
  while (*read_count < count) {
    const int64_t at = offset + static_cast<int64_t>(*read_count);
    if (at >= size_) break;
    const int64_t index = at / static_cast<int64_t>(kBlockSize);
    const size_t within = static_cast<size_t>(at - index * static_cast<int64_t>(kBlockSize));
    const size_t n = std::min(count - *read_count, BlockLength(index) - within);
    if (ahead_ > 0) {
      std::unique_lock lock(lock_);
      // A reader going on from where it was: the blocks after it are read ahead.
      if (at == last_end_ || index == last_sequential_ || index == last_sequential_ + 1) {
        last_sequential_ = index;
        // The current block is queued too, so a sequential read waits for a worker rather than
        // reading it directly.
        QueueFrom(index);
      }
      const auto found = blocks_.find(index);
      if (found != blocks_.end()) {
        Block& block = found->second;
        // Waiting releases the lock; the count keeps EvictOne from erasing the block meanwhile.
        ++block.readers;
        ready_.wait(lock,
                    [&] { return block.state == State::kReady || block.state == State::kFailed; });
        const bool ok = block.state == State::kReady;
        if (ok) std::memcpy(out + *read_count, block.data.get() + within, n);
        block.last_use = ++clock_;
        --block.readers;
        // A failed block stays in the set, so reads of it fail at once until it is evicted.
        if (!ok) return EIO;
        *read_count += n;
        last_end_ = at + static_cast<int64_t>(n);
        continue;
      }
    }
    // Leaves last_end_ and last_sequential_ alone, so a jump elsewhere does not move the blocks
    // read ahead.
    if (int err = ReadDirect(at, out + *read_count, n)) return err;
    *read_count += n;
  }
  return 0;
}

// Called with lock_ held. When no block can be evicted it stops early, and Read falls back to a
// direct read if its own block is missing.
void ImageReader::QueueFrom(int64_t first) {
  const int64_t last = std::min(blocks_count_, first + static_cast<int64_t>(ahead_));
  for (int64_t index = first; index < last; ++index) {
    if (blocks_.count(index) != 0) continue;
    if (blocks_.size() >= capacity_ && !EvictOne(first, last)) break;
    Block& block = blocks_[index];
    block.last_use = ++clock_;
    queue_.push_back(index);
    work_.notify_one();
  }
}

bool ImageReader::EvictOne(int64_t keep_from, int64_t keep_to) {
  auto oldest = blocks_.end();
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    const Block& block = it->second;
    if (it->first >= keep_from && it->first < keep_to) continue;
    // A worker looks a queued block up again and keeps a reference to one it is reading; erasing
    // either would break it.
    if (block.readers > 0 || block.state == State::kQueued || block.state == State::kReading) {
      continue;
    }
    if (oldest == blocks_.end() || block.last_use < oldest->second.last_use) oldest = it;
  }
  if (oldest == blocks_.end()) return false;
  if (oldest->second.data) spare_.push_back(std::move(oldest->second.data));
  blocks_.erase(oldest);
  return true;
}

void ImageReader::Work(TSK_IMG_INFO* image) {
  std::unique_lock lock(lock_);
  for (;;) {
    work_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    const int64_t index = queue_.front();
    queue_.pop_front();
    Block& block = blocks_.at(index);  // queued blocks are never evicted
    block.state = State::kReading;
    std::unique_ptr<uint8_t[]> data;
    if (!spare_.empty()) {
      data = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    bool ok = true;
    try {
      // Full size even for a short last block, so that any spare buffer fits any block.
      if (!data) data = std::make_unique<uint8_t[]>(kBlockSize);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    const size_t length = BlockLength(index);
    ok = ok && ReadWhole(image, index * static_cast<int64_t>(kBlockSize), data.get(), length);
    lock.lock();
    block.data = std::move(data);
    block.length = length;
    block.state = ok ? State::kReady : State::kFailed;
    // Readers may be waiting for different blocks, so all are woken to test their own.
    ready_.notify_all();
  }
}

}  // namespace evidence
