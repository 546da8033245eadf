#include "cli/explain.h"

#include "carving/recipes.h"
#include "cli/numbers.h"

namespace cli {

Rejection Explain(const carving::RejectedCandidate& candidate) {
  Rejection r;
  r.offset = candidate.offset;
  if (candidate.structure) {
    r.structure_reason = carving::DescribeWalk(*candidate.structure);
    if (candidate.structure->verdict == carving::Verdict::kComplete) {
      r.walked_to_eoi = candidate.structure->end - 2;
    }
  }
  if (candidate.has_marker_byte) r.marker = candidate.marker_byte;
  if (candidate.group != nullptr) r.group = candidate.group->name;
  for (const carving::RecipeOutcome& outcome : candidate.outcomes) {
    RecipeReason reason;
    reason.recipe = outcome.recipe;
    reason.failed_step = outcome.failed_step;
    reason.at = outcome.at;
    const carving::Recipe* recipe = carving::FindRecipe(outcome.recipe);
    reason.reason =
        recipe != nullptr ? carving::DescribeFailure(*recipe, outcome) : "unknown recipe";
    r.tried.push_back(std::move(reason));
  }
  return r;
}

std::vector<std::string> ReasonLines(const Rejection& rejection) {
  if (!rejection.structure_reason.empty()) return {rejection.structure_reason};
  if (rejection.walked_to_eoi >= 0) {
    // Only the fragment search refuses a picture whose walk is whole: the decoder did.
    std::string line = "the walk reached the EOI at " + WithThousands(rejection.walked_to_eoi) +
                       ", but the picture does not decode";
    if (rejection.search != nullptr && !rejection.search->problem.empty()) {
      line += " (" + rejection.search->problem + ")";
    }
    return {line + " and no join passed"};
  }
  if (!rejection.marker) return {"no fourth byte"};
  if (rejection.group.empty()) return {"no recipe for marker " + HexByte(*rejection.marker)};
  std::vector<std::string> lines;
  for (const RecipeReason& tried : rejection.tried) {
    const std::string recipe = "Recipe " + std::to_string(tried.recipe);
    // The group of Recipe 11 is named after its one recipe: say it once.
    std::string line = rejection.group == recipe ? recipe : rejection.group + ": " + recipe;
    lines.push_back(line + ": " + tried.reason);
  }
  return lines;
}

}  // namespace cli
