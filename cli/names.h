// File names as the command line shows them. A name is any bytes but '/' and NUL: a newline
// in it would forge a line of the report, an escape sequence would reach the terminal, and
// bytes that are not UTF-8 have no JSON string of their own. These keep every record
// unambiguous.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// For the report and for people: a backslash becomes "\\", a tab "\t", a newline "\n", a
// carriage return "\r", every other control character (0x00-0x1F, 0x7F, and U+0080 to
// U+009F written in UTF-8) "\xHH" per byte, and every invisible character (below) its code
// point, "\u202e". Everything else, other bytes that are not UTF-8 included, stays as it
// is, so that two names never look alike.
std::string EscapeName(std::string_view name);

// Whether an escape was needed for this name.
bool NeedsEscape(std::string_view name);

// Characters that show nothing of their own but change how the text around them is shown,
// so that "gpj.exe" with U+202E before it reads as "exe.jpg": the direction controls
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), every other format character
// (Unicode's category Cf: U+00AD, U+200B-U+200D, U+2060-U+2064, U+FEFF, the tag characters,
// ...), and the line and paragraph separators U+2028 and U+2029, which end a line.
// The length in bytes of the UTF-8 form of one that begins at text[i], with its code point
// in *code; 0 when none begins there.
size_t InvisibleCharacterAt(std::string_view text, size_t i, char32_t* code);

// Whether the name holds an invisible character (EscapeName writes it "\u202e").
bool HasInvisibleCharacter(std::string_view name);

// How a person is shown an invisible character: "\u202e", or "\U000e0001" beyond U+FFFF.
std::string CodePointEscape(char32_t code);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text);

// The length of the valid UTF-8 sequence that starts text[i], or 0 when there is none:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Length(std::string_view text, size_t i);

// The bytes in lower-case hex, two digits each: "a\xff" -> "61ff".
std::string HexOfBytes(std::string_view bytes);

}  // namespace cli
