// The recipes, one row per step, in the order each recipe takes them.
#include "carving/recipes.h"

#include <array>

#include "carving/markers.h"

namespace carving {

namespace {

constexpr Base S = Base::kStart;  // offsets counted from StartPos
constexpr Base P = Base::kProbe;  // offsets counted from ProbePos

// The tables keep their hand alignment: a row reads as the steps a layout takes.
// clang-format off
// --- APP0 group: SOI, APP0 ---------------------------------------------------------
// Recipes 1 to 5 expect the marker behind an APP0 segment of length 16, at StartPos+20.

// APP1, APP13 ("Ph"), APP1, APP2, APP14, then the first SOS anywhere after APP14.
constexpr Step kRecipe1[] = {
    ExpectMarkerAt(S, 20, kApp1),
    HopOverSegmentAt(S, 20),
    ExpectMarkerAt(P, 0, kApp13),
    ExpectByteAt(P, 4, 0x50),
    ExpectByteAt(P, 5, 0x68),
    HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kApp1),
    HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kApp2),
    HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kApp14),
    MarkerSearchFor(kSos),
    EndSearch(),
};
// APP1, APP13 ("Ph"), APP1, APP14, DQT.
constexpr Step kRecipe2[] = {
    ExpectMarkerAt(S, 20, kApp1), HopOverSegmentAt(S, 20),    ExpectMarkerAt(P, 0, kApp13),
    ExpectByteAt(P, 4, 0x50),     ExpectByteAt(P, 5, 0x68),   HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kApp1),  HopOverSegmentAt(P, 0),     ExpectMarkerAt(P, 0, kApp14),
    HopOverSegmentAt(P, 0),       ExpectMarkerAt(P, 0, kDqt), EndSearch(),
};
// APP0 of length 16, COM, DQT.
constexpr Step kRecipe3[] = {
    ExpectByteAt(S, 4, 0x00), ExpectByteAt(S, 5, 0x10),   ExpectMarkerAt(S, 20, kCom),
    HopOverSegmentAt(S, 20),  ExpectMarkerAt(P, 0, kDqt), EndSearch(),
};
// APP0 of length 16, APP12, APP1; the end search starts right behind the APP1 segment.
constexpr Step kRecipe4[] = {
    ExpectByteAt(S, 4, 0x00),
    ExpectByteAt(S, 5, 0x10),
    ExpectMarkerAt(S, 20, kApp12),
    HopOverSegmentAt(S, 20),
    ExpectMarkerAt(P, 0, kApp1),
    HopOverSegmentAt(P, 0),
    EndSearch(),
};
// APP0 of length 16, DQT.
constexpr Step kRecipe5[] = {
    ExpectByteAt(S, 4, 0x00),
    ExpectByteAt(S, 5, 0x10),
    ExpectMarkerAt(S, 20, kDqt),
    SetProbeToStartPlus(20),
    EndSearch(),
};
// The fallback: the first DQT anywhere after StartPos.
constexpr Step kRecipe6[] = {
    SetProbeToStartPlus(0),
    MarkerSearchFor(kDqt),
    EndSearch(),
};

// --- APP1 group: SOI, APP1, then a chain that ends at DQT ----------------------------
// Every recipe first hops over the APP1 segment, whose marker stands at StartPos+2.

constexpr Step kRecipe7[] = {
    // APP1, DQT
    HopOverSegmentAt(S, 2),
    ExpectMarkerAt(P, 0, kDqt),
    EndSearch(),
};
constexpr Step kRecipe8[] = {
    // APP1, COM, SOF0, DQT
    HopOverSegmentAt(S, 2),
    ExpectMarkerAt(P, 0, kCom),
    HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kSof0),
    HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kDqt),
    EndSearch(),
};
constexpr Step kRecipe9[] = {
    // APP1, APP13, DQT
    HopOverSegmentAt(S, 2),
    ExpectMarkerAt(P, 0, kApp13),
    HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kDqt),
    EndSearch(),
};
constexpr Step kRecipe10[] = {
    // APP1, SOF0, DQT
    HopOverSegmentAt(S, 2),
    ExpectMarkerAt(P, 0, kSof0),
    HopOverSegmentAt(P, 0),
    ExpectMarkerAt(P, 0, kDqt),
    EndSearch(),
};

// --- SOI followed at once by DQT -----------------------------------------------------
constexpr Step kRecipe11[] = {
    SetProbeToStartPlus(0),
    EndSearch(),
};

constexpr Recipe kApp0Recipes[] = {
    {1, kRecipe1}, {2, kRecipe2}, {3, kRecipe3}, {4, kRecipe4}, {5, kRecipe5}, {6, kRecipe6},
};
constexpr Recipe kApp1Recipes[] = {
    {7, kRecipe7},
    {8, kRecipe8},
    {9, kRecipe9},
    {10, kRecipe10},
};
constexpr Recipe kDqtRecipes[] = {
    {11, kRecipe11},
};

constexpr RecipeGroup kApp0Group{"APP0 group", kApp0, kApp0Recipes};
constexpr RecipeGroup kApp1Group{"APP1 group", kApp1, kApp1Recipes};
constexpr RecipeGroup kDqtGroup{"Recipe 11", kDqt, kDqtRecipes};
constexpr std::array<const RecipeGroup*, 3> kGroups = {&kApp0Group, &kApp1Group, &kDqtGroup};

// clang-format on
}  // namespace

const RecipeGroup& App0Group() { return kApp0Group; }
const RecipeGroup& App1Group() { return kApp1Group; }
const RecipeGroup& DqtGroup() { return kDqtGroup; }
std::span<const RecipeGroup* const> AllGroups() { return kGroups; }

const RecipeGroup* GroupFor(uint8_t marker_byte) {
  for (const RecipeGroup* group : kGroups) {
    if (group->marker_byte == marker_byte) return group;
  }
  return nullptr;
}

const Recipe* FindRecipe(int number) {
  for (const RecipeGroup* group : kGroups) {
    for (const Recipe& recipe : group->recipes) {
      if (recipe.number == number) return &recipe;
    }
  }
  return nullptr;
}

}  // namespace carving
