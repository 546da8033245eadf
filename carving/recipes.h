// The eleven header recipes and the three groups that MarkerByte selects, as tables.
#pragma once

#include <span>

#include "carving/recipe.h"

namespace carving {

const RecipeGroup& App0Group();  // MarkerByte E0: Recipes 1..6
const RecipeGroup& App1Group();  // MarkerByte E1: Recipes 7..10
const RecipeGroup& DqtGroup();   // MarkerByte DB: Recipe 11 alone
std::span<const RecipeGroup* const> AllGroups();

// The group for a MarkerByte (E0, E1, DB), or null.
const RecipeGroup* GroupFor(uint8_t marker_byte);

const Recipe* FindRecipe(int number);

}  // namespace carving
