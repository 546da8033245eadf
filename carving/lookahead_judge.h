// LookaheadJudge: judges, on threads of its own, the pictures the pass is about to meet.
//
// With the fragment search, every picture a walk finds is decoded once before any of it is
// written, since a walk can run on through another file's blocks to some EOI; on an image
// of many whole pictures that decode is a large share of the pass, and it needs nothing of
// the pass but the picture's bytes. So a thread walks ahead of the pass with a walk of its
// own over a buffer of its own, visits the SOI candidates the pass would (every one, save
// those inside a whole picture, behind which the pass goes on), and hands each picture its
// walk finds to the judging threads. When the pass reaches a
// picture, it takes the judgement made of the same start and the same bytes, waiting while
// it is being made; when there is none (the walk ahead went another way, has not got there
// yet, or the picture still waits its turn) the pass judges the picture itself. Judgements
// are the validator's, so the pass decides and writes exactly what it would alone.
//
// Bounded: pictures waiting to be judged or taken hold at most `max_held` bytes and one
// picture more (a picture longer than that is left to the pass), and judgements the pass has
// gone past are dropped. A read error or an exception ends the walk ahead; the pass goes on
// by itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "carving/file_system.h"
#include "carving/fragment_search.h"

namespace carving {

// How many judging threads a pass with the fragment search starts: by default one fewer
// than the processor's threads, at most 3, none on one core. The environment variable
// KORVEX_LOOKAHEAD_JUDGES (0 for none) overrides that when the program starts; tests set it.
int LookaheadJudges();
void SetLookaheadJudges(int judges);

class LookaheadJudge {
 public:
  // REQUIRES: fs.ConcurrentReads() and validator.JudgesConcurrently(); judges >= 1.
  LookaheadJudge(FileSystem& fs, FileHandle handle, int64_t length, JoinValidator& validator,
                 int judges, int64_t max_held = int64_t{4} << 20);
  ~LookaheadJudge();
  LookaheadJudge(const LookaheadJudge&) = delete;
  LookaheadJudge& operator=(const LookaheadJudge&) = delete;

  // The judgement alone (seam -1) of the picture that a walk from `start` found, whose bytes
  // are `picture`; none when no such judgement was made. Judgements of pictures before
  // `start` are dropped: the pass only moves forward.
  std::optional<JoinValidator::Judgement> Take(int64_t start, std::span<const uint8_t> picture);

 private:
  struct Entry {
    enum class State { kQueued, kJudging, kJudged, kFailed } state = State::kQueued;
    std::vector<uint8_t> bytes;
    JoinValidator::Judgement judgement;
  };

  void Shutdown();  // ends and joins the threads
  void WalkAhead();
  void JudgeQueued();
  // Under the lock, after bytes held were freed: wakes the walk once half the room is free.
  void Freed();
  // Under the lock: drops what lies before `start` and wakes the walk when room is made.
  void DropBefore(int64_t start);

  FileSystem& fs_;
  FileHandle handle_;
  int64_t length_;
  JoinValidator& validator_;
  const int64_t max_held_;

  std::mutex mutex_;
  std::condition_variable work_;      // for the judges: a picture queued, or quitting
  std::condition_variable room_;      // for the walk: half the room free, or quitting
  std::condition_variable done_;      // for the pass: a judgement made
  std::map<int64_t, Entry> entries_;  // by start
  std::deque<int64_t> queued_;        // starts waiting for a judge, nearest first
  int64_t held_ = 0;
  int64_t pass_at_ = -1;  // the last start the pass asked for: it judges no picture twice
  bool quit_ = false;
  std::atomic<bool> stop_{false};  // ends the walk ahead inside a read

  std::vector<std::thread> threads_;
};

}  // namespace carving
