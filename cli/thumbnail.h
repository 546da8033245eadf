// Small previews of found images for the gallery page: a scaled decode (libjpeg-turbo
// decodes at 1/8 or 1/4 of the size for a fraction of a full decode's work), shrunk to fit
// a small square and encoded again as a small JPEG.
//
// One preview's memory stays within carving::kDecodeMemoryBudget (decode_budget.h): a
// picture of one scan is decoded a row of MCUs at a time, at most kMaxPixels scaled down; a
// picture of several scans (progressive) needs all its coefficients at once, and one whose
// coefficients exceed the budget is "too large to preview".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/image_bytes.h"
#include "cli/jpeg_check.h"

namespace cli {

struct Thumbnail {
  int width = 0;  // the image's own size, from its frame header; 0 when it has none
  int height = 0;
  std::string jpeg;      // the preview's JPEG bytes; empty when none could be made
  bool partial = false;  // the decoder warned (data cut short or damaged): a preview of
                         // what could be decoded, the rest filled in grey
  std::string note;      // why there is no preview, in a few words
};

inline constexpr int kThumbnailSide = 120;  // the preview's longer side, at most, in pixels

// A preview is made only when the image's declared size is plausible for its length, by
// the rule that --verify applies (kMaxPixelsPerByte pixels per byte of the image at most),
// and never beyond kMaxPixels in all: a small file that claims a huge frame would otherwise
// make the decoder work, and allocate, for every pixel it claims.
inline constexpr int64_t kMaxPixels = int64_t{1} << 26;

// Images longer than this are not read whole for a preview; their size still comes from
// their header.
inline constexpr int64_t kMaxPreviewBytes = int64_t{64} << 20;

Thumbnail MakeThumbnail(const unsigned char* data, size_t size);
Thumbnail MakeThumbnail(const ImageSpan& span);

}  // namespace cli
