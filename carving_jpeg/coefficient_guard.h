// Makes libjpeg fail a picture whose coefficients no 8-bit picture has.
//
// The DCT of 8-bit samples gives AC coefficients within ±1023 and DC differences within
// ±2047 (Huffman categories up to 10 and 11); a picture whose data codes more was not made
// from pixels: it is another file's bytes read as entropy-coded data. libjpeg decodes such
// values without a word, so the guard looks at each MCU's coefficients as libjpeg's entropy
// decoder leaves them (scaled by the scan's Al, as libjpeg stores them) and fails the
// decode with libjpeg's own error, "DCT coefficient out of range". The quick judge applies
// the same rule to the same values.
//
// It wraps the entropy decoder's entry points, whose layout libjpeg has kept since its
// first versions; it is armed through the progress monitor, the first call libjpeg makes
// once that decoder exists.
#pragma once

struct jpeg_decompress_struct;

namespace carving {

inline constexpr int kMaxAcMagnitude = 1023;
inline constexpr int kMaxDcDifference = 2047;

// After jpeg_read_header: whether a sequential picture of one scan can code a value out of
// range at all (a table of its scan holds a DC category above 11 or an AC size above 10).
// Encoders' tables never do; where none does, no guard is needed.
bool TablesReachOutOfRange(jpeg_decompress_struct* cinfo);

// Before jpeg_start_decompress. Takes over cinfo->progress. libjpeg stores a sequential
// picture's AC coefficients only when it decodes at a quarter of the size or more, and a
// component's only when the output needs it: decode so where the guard is to see them.
void GuardCoefficients(jpeg_decompress_struct* cinfo);

}  // namespace carving
