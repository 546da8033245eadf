// The slice of an input that --range names: "START:END" in bytes, either side empty
// (":END" from the input's start, "START:" to its end), each a whole number with an optional
// binary suffix: K (1024), M, G or T.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct ByteRange {
  int64_t start = 0;
  int64_t end = -1;  // -1: the input's end
};

// The range, or nothing when the text is not one (or START is not below END).
std::optional<ByteRange> ParseByteRange(const std::string& text);

}  // namespace cli
