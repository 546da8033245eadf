// SHA-256 of an image's bytes, as lower-case hex, through OpenSSL's libcrypto.
#pragma once

#include <optional>
#include <string>

#include "cli/image_bytes.h"

namespace cli {

// The digest of the span, or nothing (with *error set) when it cannot be read whole.
std::optional<std::string> Sha256Of(const ImageSpan& span, std::string* error);

}  // namespace cli
