#include "carving/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace carving {

namespace {

// Four chunks where a second core can read them; on one core the thread would only take
// turns with the walk.
int DepthFromEnvironment() {
  const char* text = std::getenv("KORVEX_READ_AHEAD");
  if (text == nullptr) return std::thread::hardware_concurrency() >= 2 ? 4 : 0;
  const long depth = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp(depth, 0L, 64L));
}

std::atomic<int> read_ahead_depth{DepthFromEnvironment()};

}  // namespace

int ReadAheadDepth() { return read_ahead_depth.load(std::memory_order_relaxed); }

void SetReadAheadDepth(int depth) { read_ahead_depth.store(depth, std::memory_order_relaxed); }

ReadAhead::ReadAhead(FileSystem& fs, FileHandle handle, int64_t length, size_t chunk_size,
                     size_t buffer_bytes, int depth)
    : fs_(fs),
      handle_(handle),
      length_(length),
      chunk_size_(chunk_size),
      chunks_((length + static_cast<int64_t>(chunk_size) - 1) / static_cast<int64_t>(chunk_size)) {
  for (int i = 0; i < std::max(depth, 1); ++i) {
    free_.emplace_back(new uint8_t[buffer_bytes]);
  }
  thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || (!free_.empty() && next_ < chunks_); });
    if (quit_) return;
    std::unique_ptr<uint8_t[]> data = std::move(free_.back());
    free_.pop_back();
    const int64_t chunk = next_++;
    const uint64_t generation = generation_;
    lock.unlock();

    const int64_t begin = chunk * static_cast<int64_t>(chunk_size_);
    const auto want =
        static_cast<size_t>(std::min(static_cast<int64_t>(chunk_size_), length_ - begin));
    size_t got = 0;
    const bool ok = fs_.ReadAt(handle_, begin, data.get(), want, &got) == 0 && got == want;

    lock.lock();
    if (generation == generation_) {
      ready_.push_back({chunk, std::move(data), ok});
    } else {
      free_.push_back(std::move(data));
    }
    changed_.notify_all();
  }
}

void ReadAhead::RestartAfter(int64_t chunk) {
  for (Entry& entry : ready_) free_.push_back(std::move(entry.data));
  ready_.clear();
  ++generation_;
  first_ = next_ = chunk + 1;
}

ReadAhead::Result ReadAhead::Take(int64_t chunk, std::unique_ptr<uint8_t[]>* buffer) {
  std::unique_lock lock(mutex_);
  // Read, being read, or the very next to read (the thread starts it as soon as a buffer
  // is free, and the chunks passed over free theirs).
  if (chunk < first_ || chunk > next_ || chunk >= chunks_) {
    RestartAfter(chunk);
    lock.unlock();
    changed_.notify_all();
    return Result::kNotAhead;
  }
  first_ = chunk + 1;
  for (;;) {
    // The chunks passed over, and one still being read behind `chunk` when it lands.
    while (!ready_.empty() && ready_.front().chunk < chunk) {
      free_.push_back(std::move(ready_.front().data));
      ready_.pop_front();
    }
    if (!ready_.empty()) break;
    changed_.notify_all();
    changed_.wait(lock);
  }
  if (ready_.front().chunk != chunk) {  // never expected; a plain read is always right
    RestartAfter(chunk);
    lock.unlock();
    changed_.notify_all();
    return Result::kNotAhead;
  }
  Entry entry = std::move(ready_.front());
  ready_.pop_front();
  free_.push_back(std::move(*buffer));
  *buffer = std::move(entry.data);
  lock.unlock();
  changed_.notify_all();
  return entry.ok ? Result::kRead : Result::kFailed;
}

}  // namespace carving
