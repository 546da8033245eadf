#include "carving/lookahead_judge.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "carving/input_buffer.h"
#include "carving/structure_walk.h"

namespace carving {

namespace {

// The walk ahead looks for the next SOI this far at a time, so that it sees a quit soon.
constexpr int64_t kWindow = int64_t{1} << 20;

// Chunks the walk ahead keeps in memory.
constexpr int kWalkAheadSlots = 4;

int JudgesFromEnvironment() {
  const char* text = std::getenv("KORVEX_LOOKAHEAD_JUDGES");
  if (text == nullptr) {
    const auto threads = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(threads - 1, 0, 3);
  }
  return static_cast<int>(std::clamp(std::strtol(text, nullptr, 10), 0L, 16L));
}

std::atomic<int> lookahead_judges{JudgesFromEnvironment()};

}  // namespace

int LookaheadJudges() { return lookahead_judges.load(std::memory_order_relaxed); }

void SetLookaheadJudges(int judges) { lookahead_judges.store(judges, std::memory_order_relaxed); }

LookaheadJudge::LookaheadJudge(FileSystem& fs, FileHandle handle, int64_t length,
                               JoinValidator& validator, int judges, int64_t max_held)
    : fs_(fs), handle_(handle), length_(length), validator_(validator), max_held_(max_held) {
  try {
    threads_.emplace_back([this] { WalkAhead(); });
    for (int i = 0; i < judges; ++i) threads_.emplace_back([this] { JudgeQueued(); });
  } catch (...) {
    Shutdown();
    throw;
  }
}

LookaheadJudge::~LookaheadJudge() { Shutdown(); }

void LookaheadJudge::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  stop_.store(true, std::memory_order_relaxed);
  work_.notify_all();
  room_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void LookaheadJudge::WalkAhead() {
  try {
    // Its own chunks, read in turn: the pass's buffer belongs to the pass's thread. A walk
    // that goes forward needs few of them (a long run asks for more itself), and fewer
    // buffers are fewer fresh pages to fault in and keep warm.
    InputBuffer buffer(fs_, handle_, length_, InputBuffer::kDefaultChunkSize, kWalkAheadSlots,
                       false);
    buffer.SetStopFlag(&stop_);
    StructureWalk walk(buffer, length_);
    int64_t at = 0;
    while (at < length_) {
      {
        std::unique_lock lock(mutex_);
        // Once full, the walk waits for half the room: woken once per so many pictures,
        // not at every picture the pass takes.
        if (held_ >= max_held_) {
          room_.wait(lock, [&] { return quit_ || held_ <= max_held_ / 2; });
        }
        if (quit_) return;
        // What the pass has passed, or asked for, needs no judgement from here: it has
        // judged that itself.
        at = std::max(at, pass_at_ + 1);
      }
      const int64_t window_end = std::min(length_, at + kWindow);
      const int64_t candidate = buffer.FindSoiCandidate(at, window_end);
      if (candidate < 0) {
        at = window_end;
        continue;
      }
      walk.ForgetBefore(candidate);
      const WalkResult result = walk.Walk(candidate);
      // The pass goes on behind a whole picture, so a thumbnail or preview in its header is
      // never asked for. Where the picture turns out not to decode after all, the pass
      // goes on inside it and judges what it finds there itself.
      at = result.verdict == Verdict::kComplete ? std::max(candidate + 1, result.end)
                                                : candidate + 1;
      const int64_t size = result.end - result.start;
      if (result.verdict == Verdict::kNotAnImage || size <= 0 || size > max_held_) continue;
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      buffer.CopyOut(result.start, size, bytes.data());
      std::lock_guard lock(mutex_);
      if (quit_) return;
      if (candidate <= pass_at_) continue;
      Entry& entry = entries_[candidate];
      entry.bytes = std::move(bytes);
      held_ += size;
      queued_.push_back(candidate);
      work_.notify_one();
    }
  } catch (...) {
    // A read error, a stop or no memory: the pass judges what is left by itself.
  }
}

void LookaheadJudge::JudgeQueued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return quit_ || !queued_.empty(); });
    if (quit_) return;
    const int64_t start = queued_.front();
    queued_.pop_front();
    Entry& entry = entries_.at(start);
    entry.state = Entry::State::kJudging;
    // The bytes go with the judge, so that the pass may drop the entry meanwhile.
    std::vector<uint8_t> bytes = std::move(entry.bytes);
    lock.unlock();
    JoinValidator::Judgement judgement;
    bool judged = true;
    try {
      judgement = validator_.Judge(bytes, -1);
    } catch (...) {
      judged = false;
    }
    lock.lock();
    const auto it = entries_.find(start);
    if (it == entries_.end()) {
      held_ -= static_cast<int64_t>(bytes.size());
      Freed();
      continue;
    }
    it->second.bytes = std::move(bytes);
    it->second.judgement = std::move(judgement);
    it->second.state = judged ? Entry::State::kJudged : Entry::State::kFailed;
    done_.notify_all();
  }
}

void LookaheadJudge::Freed() {
  if (held_ <= max_held_ / 2) room_.notify_one();
}

void LookaheadJudge::DropBefore(int64_t start) {
  while (!queued_.empty() && queued_.front() < start) queued_.pop_front();
  bool dropped = false;
  for (auto it = entries_.begin(); it != entries_.end() && it->first < start;) {
    // A picture being judged has its bytes with the judge, who frees them.
    if (it->second.state != Entry::State::kJudging) {
      held_ -= static_cast<int64_t>(it->second.bytes.size());
    }
    it = entries_.erase(it);
    dropped = true;
  }
  if (dropped) Freed();
}

std::optional<JoinValidator::Judgement> LookaheadJudge::Take(int64_t start,
                                                             std::span<const uint8_t> picture) {
  std::unique_lock lock(mutex_);
  pass_at_ = std::max(pass_at_, start);
  DropBefore(start);
  auto it = entries_.find(start);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.state == Entry::State::kQueued) {
    // Not begun: the pass judges it sooner than it would wait for a judge.
    queued_.erase(std::find(queued_.begin(), queued_.end(), start));
    held_ -= static_cast<int64_t>(it->second.bytes.size());
    entries_.erase(it);
    Freed();
    return std::nullopt;
  }
  done_.wait(lock, [&] {
    const auto found = entries_.find(start);
    return found == entries_.end() || found->second.state != Entry::State::kJudging;
  });
  it = entries_.find(start);
  if (it == entries_.end()) return std::nullopt;
  std::optional<JoinValidator::Judgement> made;
  const std::vector<uint8_t>& bytes = it->second.bytes;
  if (it->second.state == Entry::State::kJudged && bytes.size() == picture.size() &&
      std::memcmp(bytes.data(), picture.data(), bytes.size()) == 0) {
    made = std::move(it->second.judgement);
  }
  held_ -= static_cast<int64_t>(bytes.size());
  entries_.erase(it);
  Freed();
  return made;
}

}  // namespace carving
