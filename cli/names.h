// File names as the command line shows them. A name is any bytes but '/' and NUL: a newline
// in it would forge a line of the report, an escape sequence would reach the terminal, and
// bytes that are not UTF-8 have no JSON string of their own. These keep every record
// unambiguous.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// For the report and for people: a backslash becomes "\\", a tab "\t", a newline "\n", a
// carriage return "\r", and every other control character (0x00-0x1F, 0x7F, and U+0080 to
// U+009F written in UTF-8) "\xHH" per byte. Everything else, other bytes that are not
// UTF-8 included, stays as it is, so that two names never look alike.
std::string EscapeName(std::string_view name);

// Whether an escape was needed for this name.
bool NeedsEscape(std::string_view name);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// The length of the valid UTF-8 sequence that starts text[i], or 0 when there is none:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Length(std::string_view text, size_t i);

// The bytes in lower-case hex, two digits each: "a\xff" -> "61ff".
std::string HexOfBytes(std::string_view bytes);

}  // namespace cli
