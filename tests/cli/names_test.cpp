// How names are shown: escaped for people and the report, checked for UTF-8 before JSON.
#include "cli/names.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(EscapeName, ControlBytesAndTheEscapeItselfAreWrittenOut) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain.bin", "plain.bin"},
      {"a\\b", "a\\\\b"},  // so that a name holding "\n" as text stays apart from a newline
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xC2\x9B"
       "2J",
       "c1 \\xc2\\x9b2J"},                               // CSI as UTF-8 C1 control
      {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},  // printable UTF-8 stays
      {"\xFF\xFE", "\xFF\xFE"},                          // not UTF-8, but no control
      {"end\xC2", "end\xC2"},                            // a lead byte at the very end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeName(c.name), c.shown) << c.shown;
    EXPECT_EQ(NeedsEscape(c.name), c.name != c.shown) << c.shown;
  }
}

TEST(IsUtf8, AcceptsWellFormedTextOnly) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // three bytes
      {"\xF0\x9F\x98\x80", true},   // four bytes
      {"\xFF", false},              // never a lead byte
      {"\x80", false},              // a continuation alone
      {"\xC3", false},              // cut short
      {"\xC3\x28", false},          // not followed by a continuation
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << HexOfBytes(c.text);
}

}  // namespace
}  // namespace cli
