// Builds what the fragment tests carve: pictures from libjpeg's encoder, and disk-like
// inputs in which a picture lies in two pieces at block boundaries, with other data
// between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/fragment_search.h"

namespace carving::testing {

using Bytes = std::vector<uint8_t>;

struct Encoding {
  int seed = 1;  // which picture: smooth shapes and a little noise, different per seed
  int width = 256;
  int height = 256;
  int quality = 85;
  bool progressive = false;
  int restart_rows = 0;  // a restart marker every this many MCU rows; 0 for none
  int restart_mcus = 0;  // a restart marker every this many MCUs; 0 for none
  // Frames of a burst: one scene (0: the seed's own), each frame with the noise of its
  // seed and moved right by `shift` pixels.
  int scene = 0;
  int shift = 0;
  size_t comment = 0;        // bytes of a COM segment placed before the tables (padding)
  bool inverted = false;     // the picture's negative
  bool grey = false;         // one component
  bool full_chroma = false;  // colour components at full size (no subsampling)
};

Bytes Encode(const Encoding& encoding);

// A flat progressive picture of side x side, grey (JFIF) or Adobe CMYK: every block is alike,
// so its scans are tiny whatever its size (a huge frame in a few hundred kilobytes).
Bytes FlatProgressive(int side, bool cmyk);

// Offsets of every marker FF `code` in a picture's stream (by its structure: entropy
// data is skipped segment by segment, so only real markers count).
std::vector<int64_t> MarkerOffsets(const Bytes& picture, uint8_t code);

// The encoding again, with a COM segment that moves the `index`-th marker `code` to a
// multiple of `block`.
Bytes EncodeWithMarkerAt(Encoding encoding, uint8_t code, size_t index, int64_t block);

enum class GapKind { kRandom, kZeros, kText, kOtherPicture };

// Blocks of filler: random bytes (FF among them), zeros, English text, or the middle
// blocks of another picture (entropy data that looks like a continuation).
Bytes Gap(GapKind kind, int64_t blocks, int64_t block, uint32_t seed);

class DiskBuilder {
 public:
  explicit DiskBuilder(int64_t block) : block_(block) {}
  // Puts `data` at the next block boundary (the rest of its last block left zero) and
  // returns its offset.
  int64_t Place(const Bytes& data);
  const Bytes& bytes() const { return bytes_; }

 private:
  int64_t block_;
  Bytes bytes_;
};

struct FragmentRun {
  struct Image {
    ImageRecord record;
    Bytes bytes;
  };
  std::vector<Image> images;
  std::vector<FragmentResult> searches;  // one per broken picture
  int64_t judged_first = 0;              // pictures judged alone before the walk
  std::string error;
};

// A structure-mode pass with fragment search over `disk`, judged by `validator` (the
// decoder's when null). `concurrent_reads`: the input may be read on other threads, so
// that pictures can be judged ahead of the pass.
FragmentRun RunFragments(const Bytes& disk, FragmentLimits limits, bool keep_partial = false,
                         JoinValidator* validator = nullptr, bool concurrent_reads = false);

}  // namespace carving::testing
