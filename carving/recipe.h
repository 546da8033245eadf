// The HeaderRecipe vocabulary: a recipe is a fixed chain of steps, written as data and
// walked by one routine, RunRecipe. A group is the ordered list of recipes that one
// MarkerByte selects.
//
// Offsets in a step are StartPos or ProbePos plus a constant. No step reads a byte except
// through ByteAt/SegmentLength, so no recipe can read past the end of the input: a byte
// that is not there fails every test that needs it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "carving/markers.h"

namespace carving {

enum class StepKind : uint8_t {
  kExpectByte,    // ByteAt(o) == value
  kExpectMarker,  // ByteAt(o) == FF and ByteAt(o + 1) == value
  kHop,           // ProbePos := m + 2 + SegmentLength(m + 2), marker at m = o
  kSetProbe,      // ProbePos := StartPos + offset
  kMarkerSearch,  // ProbePos := first FF value pair at or after ProbePos
  kEndSearch,     // first FF D9 pair at or after ProbePos ends the image
};

enum class Base : uint8_t { kStart, kProbe };

struct Step {
  StepKind kind;
  Base base;
  int32_t offset;
  uint8_t value;
};

// Shorthands that make the recipe tables read like their descriptions.
constexpr Step ExpectByteAt(Base b, int32_t k, uint8_t v) {
  return {StepKind::kExpectByte, b, k, v};
}
constexpr Step ExpectMarkerAt(Base b, int32_t k, uint8_t c) {
  return {StepKind::kExpectMarker, b, k, c};
}
constexpr Step HopOverSegmentAt(Base b, int32_t k) { return {StepKind::kHop, b, k, 0}; }
constexpr Step SetProbeToStartPlus(int32_t k) { return {StepKind::kSetProbe, Base::kStart, k, 0}; }
constexpr Step MarkerSearchFor(uint8_t c) { return {StepKind::kMarkerSearch, Base::kProbe, 0, c}; }
constexpr Step EndSearch() { return {StepKind::kEndSearch, Base::kProbe, 0, kEoi}; }

struct Recipe {
  int number;  // 1..11, the order in which the pass can reach them
  std::span<const Step> steps;
};

struct RecipeGroup {
  const char* name;  // "APP0 group", "APP1 group", "Recipe 11"
  uint8_t marker_byte;
  std::span<const Recipe> recipes;
};

// What one recipe did for one candidate.
struct RecipeOutcome {
  int recipe = 0;
  bool found = false;       // its EndSearch found an FF D9 pair
  int64_t end_marker = -1;  // offset of that pair's FF
  // When not found: the step that did not hold (index into the recipe's steps),
  // the offset it looked at, and the bytes it found there (absent past the end).
  int failed_step = -1;
  int64_t at = -1;
  std::optional<uint8_t> seen[2];
};

// What a recipe reads. The pass backs it with the input and with searches that
// remember what they have already scanned.
class RecipeInput {
 public:
  virtual ~RecipeInput() = default;
  virtual std::optional<uint8_t> ByteAt(int64_t offset) = 0;
  // First offset q >= from with an FF `code` pair whose two bytes lie before InputSize;
  // InputSize when there is none.
  virtual int64_t FindPair(uint8_t code, int64_t from) = 0;
  virtual int64_t InputSize() const = 0;
};

// 256 * ByteAt(o) + ByteAt(o + 1), formed as four upper-case hex digits and read back
// through HexTextToInt. REQUIRES: both bytes are there.
int64_t SegmentLength(RecipeInput& input, int64_t offset);

// Runs one recipe for the candidate at start_pos. Leaves the final ProbePos in *probe_pos.
RecipeOutcome RunRecipe(const Recipe& recipe, RecipeInput& input, int64_t start_pos,
                        int64_t* probe_pos);

// Human words for a failed outcome: "expected DQT at 1,234, found FF E2".
std::string DescribeFailure(const Recipe& recipe, const RecipeOutcome& outcome);

}  // namespace carving
