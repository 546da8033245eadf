// ReadAhead: a thread that reads the input's next chunks while the walk scans the current
// one, so that on two cores a pass takes about the longer of reading and scanning instead of
// their sum. It serves the walk's sequential reads only: a chunk asked for out of order is
// read by the caller, and reading ahead starts again after it. Reads, never a mapping, so a
// file that shrinks gives a read error, not SIGBUS; memory is `depth` chunks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "carving/file_system.h"

namespace carving {

// How many chunks passes read ahead; 0: none. Four by default on a machine with two or more
// hardware threads (bench/README.md has the figures), none on one; the environment
// variable KORVEX_READ_AHEAD (a count of chunks, 0 for none) overrides that when the
// program starts, and tests set it.
int ReadAheadDepth();
void SetReadAheadDepth(int depth);

class ReadAhead {
 public:
  // Reads chunks of `chunk_size` bytes of `handle` (the last one up to `length`) into
  // buffers of `buffer_bytes`, from chunk 0 on. Throws std::system_error when the thread
  // cannot start, std::bad_alloc when the buffers cannot be allocated.
  ReadAhead(FileSystem& fs, FileHandle handle, int64_t length, size_t chunk_size,
            size_t buffer_bytes, int depth);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  enum class Result {
    kNotAhead,  // not read ahead: the caller reads it
    kRead,      // *buffer holds the chunk
    kFailed,    // the chunk could not be read whole
  };
  // Chunk `chunk`, waiting for it when it is being read. On kRead, *buffer (of
  // `buffer_bytes`) is swapped with the one the chunk was read into.
  Result Take(int64_t chunk, std::unique_ptr<uint8_t[]>* buffer);

 private:
  struct Entry {
    int64_t chunk;
    std::unique_ptr<uint8_t[]> data;
    bool ok;
  };
  void Run();
  // Forgets everything read ahead and goes on after `chunk`. Called with the lock held.
  void RestartAfter(int64_t chunk);

  FileSystem& fs_;
  const FileHandle handle_;
  const int64_t length_;
  const size_t chunk_size_;
  const int64_t chunks_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> ready_;  // read, in chunk order, all in [first_, next_)
  std::vector<std::unique_ptr<uint8_t[]>> free_;
  int64_t first_ = 0;        // the first chunk not yet taken or passed over
  int64_t next_ = 0;         // the next chunk the thread reads
  uint64_t generation_ = 0;  // a read begun before a restart is thrown away
  bool quit_ = false;
  std::thread thread_;  // last: starts once everything above is set
};

}  // namespace carving
