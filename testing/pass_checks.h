// What the pass checkers share: the first broken promise, with its context, and the
// checks of what a pass left in an in-memory output folder.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testing/memory_file_system.h"
#include "testing/pass_harness.h"

namespace carving::testing {

// The checked pass reads this file and writes into this folder.
inline constexpr const char* kCheckedInput = "input.bin";
inline constexpr const char* kCheckedFolder = "out";

// Keeps the first failure as a message.
class Findings {
 public:
  template <typename... Parts>
  void Fail(const Parts&... parts) {
    if (!text_.empty()) return;
    std::ostringstream out;
    (out << ... << parts);
    text_ = out.str();
  }
  bool Any() const { return !text_.empty(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Every image the run reports lies inside the `size` input bytes at `data`, starts FF D8
// FF, ends FF D9 (unless partial), is credited to a recipe of its marker byte's group (or,
// in structure mode, to a layout), comes after the one before, is numbered in turn, and
// its file holds exactly its bytes.
void CheckImages(const MemoryFileSystem& fs, const uint8_t* data, int64_t size, const PassRun& run,
                 const char* label, Findings* findings);

// The file system holds the input and exactly the files named (no temporary file left,
// no name used twice).
void CheckFolder(const MemoryFileSystem& fs, const std::vector<std::string>& expected_files,
                 const char* label, Findings* findings);

}  // namespace carving::testing
