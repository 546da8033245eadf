// Runs one pass and keeps what it did, whether it ended early or not.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "testing/builders.h"
#include "testing/memory_file_system.h"

namespace carving::testing {

class RecordingProgress final : public ProgressSink {
 public:
  void Progress(int percent) override { values.push_back(percent); }
  std::vector<int> values;
};

// An image as the tests compare it: where it lies and which recipe found it.
struct Found {
  int64_t offset;
  int64_t length;
  int recipe;
  bool operator==(const Found&) const = default;
  friend void PrintTo(const Found& f, std::ostream* os) {
    *os << "{offset " << f.offset << ", length " << f.length << ", recipe " << f.recipe << "}";
  }
};

struct PassRun {
  std::string error;  // the message of the failure that ended the pass; empty if none
  int written = 0;    // ImagesWritten()
  bool stopped = false;
  int64_t stop_offset = 0;  // where a requested stop ended the walk
  std::vector<ImageRecord> records;
  std::vector<Found> images;  // the records, as Found
  std::vector<int> gauge;     // every percentage reported
  std::string result_text;    // only when the pass succeeded
  int64_t walk_steps = 0;     // ExtractionPass::WalkSteps
};

// Runs a pass over the file `input` of `fs`; `options` says where the images go.
PassRun CarvePass(FileSystem& fs, const std::string& input, PassOptions options,
                  PassObserver* observer = nullptr);

// Carves `input` (as the file "in.bin") into the folder "out" of `fs`, both added first.
PassRun RunPass(MemoryFileSystem& fs, const Bytes& input, PassOptions options = {});
PassRun RunPass(const Bytes& input, PassOptions options = {});

}  // namespace carving::testing
