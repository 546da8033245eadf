// Text for an HTML page made from names that can hold any bytes: escaped so that no name
// can become markup, and made valid UTF-8 so that no byte can garble the page.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text as it may stand in an element's content or in a quoted attribute value:
// & < > " ' as character references; each byte that is not part of valid UTF-8, and each
// control character but tab and line feed, as U+FFFD; each invisible character
// (InvisibleCharacterAt) as the text "\u202e", as the terminal shows it.
std::string EscapeHtml(std::string_view text);

// A path as it may stand in an href: every byte but letters, digits, "-._~" and "/"
// percent-encoded, so that neither a quote nor a scheme ("javascript:") can appear.
std::string PercentEncodePath(std::string_view path);

// Standard base64 with padding, for data: addresses.
std::string Base64(std::string_view bytes);

}  // namespace cli
