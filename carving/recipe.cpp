#include "carving/recipe.h"

#include "carving/hex_text.h"
#include "carving/markers.h"
#include "carving/number_text.h"

namespace carving {

int64_t SegmentLength(RecipeInput& input, int64_t offset) {
  const uint8_t high = *input.ByteAt(offset);
  const uint8_t low = *input.ByteAt(offset + 1);
  const char text[4] = {kHexDigits[high >> 4], kHexDigits[high & 15], kHexDigits[low >> 4],
                        kHexDigits[low & 15]};
  return HexTextToInt(std::string_view(text, 4));
}

RecipeOutcome RunRecipe(const Recipe& recipe, RecipeInput& input, int64_t start_pos,
                        int64_t* probe_pos) {
  RecipeOutcome outcome;
  outcome.recipe = recipe.number;
  int64_t& probe = *probe_pos;
  const int64_t size = input.InputSize();

  auto fail = [&](int step, int64_t at, int bytes_seen) {
    outcome.failed_step = step;
    outcome.at = at;
    for (int i = 0; i < bytes_seen; ++i) outcome.seen[i] = input.ByteAt(at + i);
    return outcome;
  };

  for (int i = 0; i < static_cast<int>(recipe.steps.size()); ++i) {
    const Step& step = recipe.steps[static_cast<size_t>(i)];
    const int64_t o = (step.base == Base::kStart ? start_pos : probe) + step.offset;
    switch (step.kind) {
      case StepKind::kExpectByte:
        if (input.ByteAt(o) != step.value) return fail(i, o, 1);
        break;
      case StepKind::kExpectMarker:
        // A marker must begin exactly here: fill bytes before it are not skipped.
        if (input.ByteAt(o) != kMarkerPrefix || input.ByteAt(o + 1) != step.value) {
          return fail(i, o, 2);
        }
        break;
      case StepKind::kHop:
        // No length is rejected; whatever the hop lands on is judged by the next step.
        if (input.ByteAt(o + 2) && input.ByteAt(o + 3)) {
          probe = o + 2 + SegmentLength(input, o + 2);
        } else {
          probe = size;
        }
        break;
      case StepKind::kSetProbe:
        probe = o;
        break;
      case StepKind::kMarkerSearch: {
        const int64_t found = input.FindPair(step.value, probe);
        if (found >= size) return fail(i, probe, 0);
        probe = found;
        break;
      }
      case StepKind::kEndSearch: {
        const int64_t found = input.FindPair(kEoi, probe);
        if (found >= size) return fail(i, probe, 0);
        outcome.found = true;
        outcome.end_marker = found;
        return outcome;
      }
    }
  }
  return fail(static_cast<int>(recipe.steps.size()), probe, 0);  // a recipe without EndSearch
}

namespace {

std::string HexByte(std::optional<uint8_t> b) {
  if (!b) return "end of input";
  return carving::HexByte(*b);
}

}  // namespace

std::string DescribeFailure(const Recipe& recipe, const RecipeOutcome& outcome) {
  if (outcome.found) return "found FF D9 at " + WithThousands(outcome.end_marker);
  if (outcome.failed_step < 0 || outcome.failed_step >= static_cast<int>(recipe.steps.size())) {
    return "no end search";
  }
  const Step& step = recipe.steps[static_cast<size_t>(outcome.failed_step)];
  const std::string at = WithThousands(outcome.at);
  auto seen = [&](int count) {
    if (!outcome.seen[0]) return std::string("the end of the input");
    std::string text = HexByte(outcome.seen[0]);
    if (count > 1)
      text += outcome.seen[1] ? " " + HexByte(outcome.seen[1]) : " and the end of the input";
    return text;
  };
  switch (step.kind) {
    case StepKind::kExpectByte:
      return "expected " + HexByte(step.value) + " at " + at + ", found " + seen(1);
    case StepKind::kExpectMarker:
      return "expected " + std::string(MarkerName(step.value)) + " at " + at + ", found " + seen(2);
    case StepKind::kMarkerSearch:
      return "no FF " + HexByte(step.value) + " after " + at;
    case StepKind::kEndSearch:
      return "no FF D9 after " + at;
    default:
      return "failed at " + at;
  }
}

}  // namespace carving
