// DecodeValidator: the JoinValidator of the front ends, with libjpeg-turbo as the judge.
//
// A joined picture passes the decode when libjpeg decodes every row of it with neither an
// error nor a warning (a warning means the decoder papered over something: a bad Huffman
// code, a premature end, bytes left before a marker). For speed it decodes at an eighth of
// the size (every 8x8 block's average; small pictures at a larger scale, so that there are
// rows enough to compare), which still shows a wrong continuation plainly, since such data
// is decoded against the wrong predictions and lands as a band of blocks unlike the rows
// above. A one-scan picture whose seam cannot be judged (too few rows above or below it,
// or no row that needs bytes past it) does not fit.
//
// Where the picture is one scan, the rows a seam lands in are known from how far the
// decoder had read when it produced them; the seam jump compares the change between rows
// there with the changes between neighbouring rows above the seam. A picture of several
// scans (progressive) is refined scan by scan, so no row belongs to one place in the
// stream: its seam jump is 0, and the decode alone decides (a wrong piece almost never
// satisfies every later scan). A seam below 0 asks for the decode alone.
#pragma once

#include "carving/fragment_search.h"

namespace carving {

// Huffman-coded baseline data cannot go beyond about 256 pixels per byte (two bits per 8x8
// block at the very least); this leaves room for flat images that other codings squeeze
// harder, and still keeps the decoding of one image to about a second per megabyte. A
// picture that declares more is not decoded: by the judge (it does not pass), by --verify
// (suspect) and by the gallery (a placeholder).
inline constexpr int64_t kMaxPixelsPerByte = 1024;

class DecodeValidator final : public JoinValidator {
 public:
  // `quick_checks`: a picture is judged by JudgeQuickly where that is sure
  // (the same judgement, without libjpeg's far slower decode).
  explicit DecodeValidator(bool quick_checks = true) : quick_checks_(quick_checks) {}
  Judgement Judge(std::span<const uint8_t> picture, int64_t seam) override;
  double Roughness(std::span<const uint8_t> picture) override;
  bool JudgesConcurrently() const override { return true; }  // it keeps no state

 private:
  bool quick_checks_;
};

}  // namespace carving
