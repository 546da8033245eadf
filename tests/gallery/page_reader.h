// Reads a gallery page back the way a browser would (html5lib, strict), and decodes what
// it embeds.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gallery_test {

// What the parser made of the page (see read_page.py); an empty object, and a test
// failure, when the page does not parse cleanly.
nlohmann::json ReadPage(const std::filesystem::path& page);

std::string FromBase64(std::string_view text);

// Decodes a preview whole, stopping at the first warning: it must be a clean JPEG.
bool DecodesCleanly(const std::string& jpeg, int* width, int* height);

std::string PercentDecode(const std::string& text);

}  // namespace gallery_test
