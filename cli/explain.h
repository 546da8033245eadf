// Why a candidate yielded nothing, in words. The words come from the engine's recipe
// tables (DescribeFailure reads the step that failed), not from a second copy of the logic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"

namespace cli {

struct RecipeReason {
  int recipe = 0;
  int failed_step = -1;  // index into the recipe's steps
  int64_t at = -1;       // the offset that step looked at
  std::string reason;    // "expected DQT at 1,234, found FF E2"
};

struct Rejection {
  int64_t offset = 0;
  std::optional<uint8_t> marker;  // the fourth byte, absent at the end of the input
  std::string group;              // "APP0 group", "APP1 group", "Recipe 11"; empty: none
  std::vector<RecipeReason> tried;
  std::string structure_reason;  // structure mode: why the walk rejected it
  // Structure mode: the walk went from the SOI to an EOI, at this offset, and the picture was
  // refused all the same (with --fragments: it ran through another picture's blocks, did not
  // decode, and no join passed); -1 else.
  int64_t walked_to_eoi = -1;
  // With --fragments: the search that found no rest for the picture; null when none ran.
  const carving::FragmentResult* search = nullptr;
};

Rejection Explain(const carving::RejectedCandidate& candidate);

// One line per recipe tried, or one for a candidate that no group takes:
//   "APP1 group: Recipe 7: expected DQT at 1,234, found FF E2"
//   "Recipe 11: no FF D9 after 10"
//   "no recipe for marker C4"
//   "no fourth byte"
// In structure mode, the one line of the walk: "SOS at 1,234 before any frame header", or
// for a walk that reached its EOI, why the picture was refused all the same:
//   "the walk reached the EOI at 10,763, but the picture does not decode (Corrupt JPEG data:
//   premature end of data segment) and no join passed"
std::vector<std::string> ReasonLines(const Rejection& rejection);

}  // namespace cli
