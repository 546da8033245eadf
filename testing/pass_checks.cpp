#include "testing/pass_checks.h"

#include <algorithm>

#include "carving/markers.h"
#include "carving/recipes.h"

namespace carving::testing {

void CheckImages(const MemoryFileSystem& fs, const uint8_t* data, int64_t size, const PassRun& run,
                 const char* label, Findings* findings) {
  if (run.written != static_cast<int>(run.records.size())) {
    findings->Fail(label, ": reports ", run.written, " images but recorded ", run.records.size());
  }
  int64_t previous_end = 0;  // first offset after the previous image
  for (size_t i = 0; i < run.records.size() && !findings->Any(); ++i) {
    const ImageRecord& image = run.records[i];
    const int expected_number = static_cast<int>(i) + 1;
    if (image.number != expected_number) {
      findings->Fail(label, ": image ", i, " has number ", image.number);
    }
    if (image.offset < previous_end) {
      findings->Fail(label, ": image ", image.number, " at ", image.offset,
                     " overlaps or precedes the one before, which ended at ", previous_end);
    }
    if (image.offset < 0 || image.length < 6 || image.offset + image.length > size) {
      findings->Fail(label, ": image ", image.number, " (", image.offset, ", ", image.length,
                     ") does not lie inside the input of ", size, " bytes");
      return;
    }
    const uint8_t* span = data + image.offset;
    const int64_t n = image.length;
    // A partial image (structure mode) stops where its structure did, short of its EOI,
    // though its last segment's payload may happen to end with the bytes FF D9: where it
    // ends is checked by reading it alone (the structure invariants), not here.
    const bool ends_eoi = span[n - 2] == kMarkerPrefix && span[n - 1] == kEoi;
    if (span[0] != kMarkerPrefix || span[1] != kSoi || span[2] != kMarkerPrefix ||
        (!ends_eoi && !image.partial)) {
      findings->Fail(
          label, ": image ", image.number, " at ", image.offset,
          image.partial ? " does not start FF D8 FF" : " does not start FF D8 FF and end FF D9");
    }
    const RecipeGroup* group = GroupFor(span[3]);
    const bool recipe_in_group =
        group != nullptr && std::any_of(group->recipes.begin(), group->recipes.end(),
                                        [&](const Recipe& r) { return r.number == image.recipe; });
    const bool structural = image.recipe == 0 && !image.layout.empty();
    if (!recipe_in_group && !structural) {
      findings->Fail(label, ": image ", image.number, " credited to recipe ", image.recipe,
                     " which its marker byte does not select");
    }
    const std::string path = MemoryFileSystem::Join(kCheckedFolder, image.file);
    const auto& bytes = fs.FileBytes(path);
    if (!fs.HasFile(path) || bytes.size() != static_cast<size_t>(n) ||
        !std::equal(bytes.begin(), bytes.end(), span)) {
      findings->Fail(label, ": file ", image.file, " does not hold the image's bytes");
    }
    previous_end = image.offset + image.length;
  }
}

void CheckFolder(const MemoryFileSystem& fs, const std::vector<std::string>& expected_files,
                 const char* label, Findings* findings) {
  std::vector<std::string> expected = expected_files;
  expected.push_back(kCheckedInput);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> actual = fs.Paths();
  std::sort(actual.begin(), actual.end());
  if (actual != expected) {
    findings->Fail(label, ": the folder holds ", actual.size() - 1, " files besides the input, ",
                   expected.size() - 1, " expected (a temporary file left, or a name reused)");
  }
}

}  // namespace carving::testing
