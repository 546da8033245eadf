// Verification: decodes a found image with libjpeg-turbo and tells whether it is complete,
// truncated (its data ends before its last row) or corrupt (the decoder's own words).
// The image stays as it was written; only its bytes are read.
//
// The work is bounded by the image's own size: a header may declare any size at all, and
// arithmetic coding or progressive end-of-band runs let a few bytes stand for billions of
// flat pixels. An image that declares more pixels than kMaxPixelsPerByte per byte of its
// own is not decoded but called suspect, so that --verify stays linear in the input.
#pragma once

#include <cstdint>
#include <string>

#include "carving_jpeg/decode_validator.h"
#include "cli/image_bytes.h"

namespace cli {

struct JpegCheck {
  enum class Status { kComplete, kTruncated, kCorrupt, kUnreadable, kSuspect };
  Status status = Status::kUnreadable;
  int rows_decoded = 0;       // whole rows the decoder delivered before the data ran out
  int rows_expected = 0;      // the image's height, once its header was read
  int width = 0, height = 0;  // as the header declares them, once it was read
  std::string message;        // the decoder's message (corrupt), why the bytes could not be read,
                              // or what makes the image suspect
};

using carving::kMaxPixelsPerByte;

// "complete", "truncated", "corrupt", "unreadable", "suspect".
const char* StatusName(JpegCheck::Status status);

// The decoder stops at its first warning: the verdict is known then, and a damaged header
// cannot make it work through billions of rows. Memory is capped as well, so that a bogus
// size in a header cannot make it allocate without bound.
JpegCheck CheckJpeg(const ImageSpan& span);

// "complete", "truncated (120 of 480 rows)", "corrupt (Bogus DHT index 5)",
// "suspect: declares 65500×65500 in 106 bytes".
std::string Describe(const JpegCheck& check);

}  // namespace cli
