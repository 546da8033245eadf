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
      // Invisible characters, by their code point: direction controls first.
      {"\xE2\x80\xAEgpj.exe", "\\u202egpj.exe"},  // U+202E RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x80\xAA\xE2\x80\xAD", "\\u202a\\u202d"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},               // isolates
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},  // marks
      {"a\xE2\x80\x8B\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF", "a\\u200b\\u200d\\u2060\\ufeff"},
      {"soft\xC2\xADhyphen", "soft\\u00adhyphen"},
      {"line\xE2\x80\xA8"
       "end",
       "line\\u2028end"},
      {"tag\xF3\xA0\x80\x81", "tag\\U000e0001"},  // beyond U+FFFF
      // Their neighbours stay: U+2010 HYPHEN, U+2030 PER MILLE, U+2065 (unassigned).
      {"\xE2\x80\x90\xE2\x80\xB0\xE2\x81\xA5", "\xE2\x80\x90\xE2\x80\xB0\xE2\x81\xA5"},
      {"\xE2\x80\xAE"
       "\x1b",
       "\\u202e\\x1b"},
      {"\xE2\x80", "\xE2\x80"},          // cut short: no character, no escape
      {"\xE0\x80\xAE", "\xE0\x80\xAE"},  // an overlong form is no character either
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
