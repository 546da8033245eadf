// Runs structure-mode passes over bytes in memory, and reads the fixtures.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "carving/input_buffer.h"
#include "carving/structure_walk.h"
#include "testing/memory_file_system.h"

namespace carving::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(KORVEX_STRUCTURE_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that hold no FF, so no candidate and no marker.
inline Bytes Filler(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng() % 0xFF);
  return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Written {
  ImageRecord record;
  Bytes bytes;  // the file's content
};

struct StructureRun {
  std::vector<Written> images;
  std::vector<std::string> reasons;  // one per rejected candidate, in order
  std::string error;
};

class ReasonRecorder final : public PassObserver {
 public:
  explicit ReasonRecorder(std::vector<std::string>* reasons) : reasons_(reasons) {}
  void CandidateRejected(const RejectedCandidate& c) override {
    reasons_->push_back(c.structure ? DescribeWalk(*c.structure) : "");
  }

 private:
  std::vector<std::string>* reasons_;
};

class NoProgress final : public ProgressSink {
 public:
  void Progress(int) override {}
};

inline StructureRun RunStructure(const Bytes& input, bool keep_partial = false,
                                 size_t chunk_size = 0) {
  MemoryFileSystem fs;
  fs.AddFile("in.bin", input);
  fs.AddFolder("out");
  NoProgress progress;
  StructureRun run;
  ReasonRecorder observer(&run.reasons);
  PassOptions options{.output_folder = "out", .read_chunk_size = chunk_size};
  options.mode = DetectionMode::kStructure;
  options.keep_partial = keep_partial;
  ExtractionPass pass(fs, progress, options, &observer);
  try {
    pass.Run("in.bin");
  } catch (const FileError& e) {
    run.error = e.what();
  }
  for (const ImageRecord& r : pass.Images()) {
    run.images.push_back({r, fs.FileBytes(MemoryFileSystem::Join("out", r.file))});
  }
  return run;
}

// One walk from `soi`, with its reason in words.
struct OneWalk {
  WalkResult result;
  std::string reason;
  std::string layout;
};

inline OneWalk WalkOnce(const Bytes& input, int64_t soi = 0) {
  MemoryFileSystem fs;
  fs.AddFile("in.bin", input);
  FileHandle handle = kNoFile;
  fs.OpenRead("in.bin", &handle);
  const auto size = static_cast<int64_t>(input.size());
  InputBuffer buffer(fs, handle, size, 64);
  StructureWalk walk(buffer, size);
  OneWalk one;
  one.result = walk.Walk(soi);
  one.reason = DescribeWalk(one.result);
  one.layout = walk.Layout(one.result);
  fs.Close(handle);
  return one;
}

}  // namespace carving::testing
