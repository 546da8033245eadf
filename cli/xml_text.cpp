/*
 * Walks a text character by character through one shared classifier, so that the texts reported as
 * losing bytes are exactly those in which escaping puts a replacement character.
 */
#include "cli/xml_text.h"

#include <cstdint>

#include "cli/names.h"

namespace cli {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the character XML can hold that starts text[i], or 0.
size_t XmlCharLength(std::string_view text, size_t i) {
  const size_t length = Utf8Length(text, i);
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  if (length == 1 && byte(i) < 0x20 && byte(i) != '\t' && byte(i) != '\n' && byte(i) != '\r') {
    return 0;
  }
  // U+FFFE and U+FFFF are not characters in XML.
  if (length == 3 && byte(i) == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) return 0;
  // A 0 from Utf8Length passes both tests above and comes back as 0; the second and third bytes
  // are looked at only when the length says they exist.
  return length;
}

}  // namespace

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = XmlCharLength(text, i);
    if (length == 0) {
      out += kReplacement;
      // A refused character gives no length to skip, so the scan moves on one byte and judges the
      // next one afresh.
      ++i;
      continue;
    }
    if (length > 1) {
      out += text.substr(i, length);
      i += length;
      continue;
    }
    const char c = text[i++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool XmlLosesBytes(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = XmlCharLength(text, i);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

}  // namespace cli
