// Verification: decodes a found image with libjpeg-turbo and tells whether it is complete,
// truncated (its data ends before its last row) or corrupt (the decoder's own words).
// The image stays as it was written; only its bytes are read.
//
// The work is bounded by the image's own size: a header may declare any size at all, and
// arithmetic coding or progressive end-of-band runs let a few bytes stand for billions of
// flat pixels. An image that declares more pixels than kMaxPixelsPerByte per byte of its
// own is not decoded but called suspect, so that --verify stays linear in the input.
//
// Memory is bounded by carving::kDecodeMemoryBudget (decode_budget.h): a picture of several
// scans whose coefficients libjpeg cannot hold within it is judged by the quick judge
// instead (a word a block), where that judge is sure and the picture's bytes fit beside its
// words; otherwise it is "too large to verify", which says nothing of whether it is whole.
// The decoder reads through a careful source, so that a bad Huffman code is corrupt
// wherever it stands, and coefficients no 8-bit picture has are corrupt too.
#pragma once

#include <cstdint>
#include <string>

#include "carving_jpeg/decode_validator.h"
#include "cli/image_bytes.h"

namespace cli {

struct JpegCheck {
  enum class Status { kComplete, kTruncated, kCorrupt, kUnreadable, kSuspect, kTooLarge };
  Status status = Status::kUnreadable;
  int rows_decoded = 0;       // whole rows the decoder delivered before the data ran out
  int rows_expected = 0;      // the image's height, once its header was read
  int width = 0, height = 0;  // as the header declares them, once it was read
  std::string message;        // the decoder's message (corrupt), why the bytes could not be read,
                              // or what makes the image suspect
};

using carving::kMaxPixelsPerByte;

// "complete", "truncated", "corrupt", "unreadable", "suspect", "too large".
const char* StatusName(JpegCheck::Status status);

// The decoder stops at its first warning: the verdict is known then, and a damaged header
// cannot make it work through billions of rows.
JpegCheck CheckJpeg(const ImageSpan& span);

// "complete", "truncated (120 of 480 rows)", "corrupt (Bogus DHT index 5)",
// "suspect: declares 65500×65500 in 106 bytes",
// "too large to verify (needs 512 MiB, more than the 64 MiB budget)".
std::string Describe(const JpegCheck& check);

}  // namespace cli
