// Runs passes over bytes held in memory and records what they did.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "testing/memory_file_system.h"

namespace carving::testing {

using Bytes = std::vector<uint8_t>;

class RecordingProgress final : public ProgressSink {
 public:
  void Progress(int percent) override { values.push_back(percent); }
  std::vector<int> values;
};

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
  std::vector<Found> images;
  std::vector<ImageRecord> records;
  std::vector<int> gauge;
  std::string error;  // the message of the failure that ended the pass, if any
  std::string result_text;
};

// Carves `input` (as the file "in.bin") into the folder "out" of `fs`.
inline PassRun RunPass(MemoryFileSystem& fs, const Bytes& input) {
  fs.AddFile("in.bin", input);
  fs.AddFolder("out");
  RecordingProgress progress;
  PassRun run;
  ExtractionPass pass(fs, progress, PassOptions{.output_folder = "out"});
  try {
    pass.Run("in.bin");
    run.result_text = pass.ResultText();
  } catch (const FileError& e) {
    run.error = e.what();
  }
  run.records = pass.Images();
  for (const ImageRecord& r : run.records) run.images.push_back({r.offset, r.length, r.recipe});
  run.gauge = progress.values;
  return run;
}

inline PassRun RunPass(const Bytes& input) {
  MemoryFileSystem fs;
  return RunPass(fs, input);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

}  // namespace carving::testing
