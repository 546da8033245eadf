// Names in the page can hold any bytes: what comes out must be inert text in valid UTF-8.
#include "cli/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cli {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(EscapeHtml, MarkupBecomesTextAndEveryInvalidByteOneReplacement) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"image1.jpg", "image1.jpg"},
      {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"tab\tline\nend", "tab\tline\nend"},
      {"nul\0bell\x07"
       "esc\x1B"
       "del\x7F"s,
       "nul" + kFffd + "bell" + kFffd + "esc" + kFffd + "del" + kFffd},
      {"\xC2\x85", kFffd},  // C1 control (NEL)
      {"caf\xC3\xA9 \xE5\x9B\xBE \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE5\x9B\xBE \xF0\x9F\x93\xB7"},
      {"\x80", kFffd},                                      // lone continuation byte
      {"\xC3", kFffd},                                      // sequence cut at the end
      {"\xC3(", kFffd + "("},                               // cut in the middle
      {"\xC0\xAF", kFffd + kFffd},                          // overlong "/"
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},              // overlong, three bytes
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // beyond U+10FFFF
      {"\xFF\xFE", kFffd + kFffd},
      {"\xE2\x82<b>", kFffd + kFffd + "&lt;b&gt;"},  // a cut sequence cannot eat markup
      // Invisible characters (here RIGHT-TO-LEFT OVERRIDE and ZERO WIDTH SPACE) as the
      // terminal shows them.
      {"\xE2\x80\xAEgpj.exe\xE2\x80\x8B", "\\u202egpj.exe\\u200b"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.in), c.out) << c.in;
}

TEST(PercentEncodePath, KeepsOnlyUnreservedBytesAndSlashes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"out/image1.jpg", "out/image1.jpg"},
      {"../a b/c%d.jpg", "../a%20b/c%25d.jpg"},
      {"javascript:alert(1)", "javascript%3Aalert%281%29"},
      {"\"'<>#?&", "%22%27%3C%3E%23%3F%26"},
      {"\xE5\x9B\xBE\xFF\n", "%E5%9B%BE%FF%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncodePath(c.in), c.out) << c.in;
}

TEST(Base64, MatchesTheStandardVectors) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xFF\xD8\xFF", "/9j/"}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cli
