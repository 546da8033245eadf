#include "page_reader.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace gallery_test {

nlohmann::json ReadPage(const std::filesystem::path& page) {
  const std::string command = std::string(KORVEX_READ_PAGE) + " '" + page.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "the page does not parse cleanly:\n" << text.substr(0, 4000);
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(text);
}

std::string FromBase64(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      break;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

bool DecodesCleanly(const std::string& jpeg, int* width, int* height) {
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  bool ok = tjDecompressHeader3(handle, data, size, width, height, &subsampling, &colorspace) == 0;
  if (ok) {
    std::vector<unsigned char> pixels(static_cast<size_t>(*width) * static_cast<size_t>(*height) *
                                      3);
    ok = tjDecompress2(handle, data, size, pixels.data(), *width, 0, *height, TJPF_RGB,
                       TJFLAG_STOPONWARNING) == 0;
  }
  tjDestroy(handle);
  return ok;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace gallery_test
