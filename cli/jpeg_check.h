// Verification: decodes a found image with libjpeg-turbo and tells whether it is complete,
// truncated (its data ends before its last row) or corrupt (the decoder's own words).
// The image stays as it was written; only its bytes are read.
#pragma once

#include <string>

#include "cli/image_bytes.h"

namespace cli {

struct JpegCheck {
  enum class Status { kComplete, kTruncated, kCorrupt, kUnreadable };
  Status status = Status::kUnreadable;
  int rows_decoded = 0;   // whole rows the decoder delivered before the data ran out
  int rows_expected = 0;  // the image's height, once its header was read
  std::string message;    // the decoder's message (corrupt), or why the bytes could not be read
};

// "complete", "truncated", "corrupt", "unreadable".
const char* StatusName(JpegCheck::Status status);

// The decoder stops at its first warning: the verdict is known then, and a damaged header
// cannot make it work through billions of rows. Memory is capped as well, so that a bogus
// size in a header cannot make it allocate without bound.
JpegCheck CheckJpeg(const ImageSpan& span);

// "complete", "truncated (120 of 480 rows)", "corrupt (Bogus DHT index 5)".
std::string Describe(const JpegCheck& check);

}  // namespace cli
