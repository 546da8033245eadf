#include "carving/texts.h"

namespace carving::texts {

std::string ResultText(long long images_written) {
  return "Extracted " + std::to_string(images_written) + " jpegs total";
}

std::string IoError(int code) { return "I/O error " + std::to_string(code); }

std::string CannotOpenFile(std::string_view full_name, std::string_view description) {
  std::string text = "Cannot open file \"";
  text += full_name;
  text += "\". ";
  text += description;
  return text;
}

std::string ImageName(int number) { return "image" + std::to_string(number) + ".jpg"; }

std::string FallbackName(int number) {
  return "image-rename-pls-" + std::to_string(number) + ".jpg";
}

std::string FurtherFallbackName(int number, int k) {
  return "image-rename-pls-" + std::to_string(number) + "-" + std::to_string(k) + ".jpg";
}

}  // namespace carving::texts
