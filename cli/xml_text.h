// Text for an XML document made from names that can hold any bytes. XML 1.0 has no way to
// write most control characters, not even as references, and none for bytes that are not
// UTF-8: such a name is written with U+FFFD in their place, and its exact bytes are given
// beside it in hex, as the JSON lines do.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text as it may stand in an element's content or in a double-quoted attribute
// value: & < > " as entities, tab, line feed and carriage return as character
// references (so that no parser folds them into spaces or line feeds), and each byte that
// is not part of valid UTF-8 and each character XML cannot hold (the other C0 controls,
// U+FFFE, U+FFFF) as U+FFFD.
std::string EscapeXml(std::string_view text);

// Whether EscapeXml loses something of this text: then its bytes must travel beside it.
bool XmlLosesBytes(std::string_view text);

}  // namespace cli
