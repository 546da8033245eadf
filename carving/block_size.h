// The block (cluster) size of a disk image, told by where its pictures start.
//
// A file system puts every file at the start of a block, so on a disk image the pictures'
// SOIs share the block size as a divisor; pictures inside other files (thumbnails, pictures
// in a document) do not. A start off every 512-byte boundary has no vote (no file system
// starts a file there: it is a picture inside another, such as the thumbnail in a camera
// photo's APP1 segment, which would otherwise outvote the photos); of the others a large
// majority is asked for rather than all.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "carving/input_buffer.h"

namespace carving {

// Fewer starts than this tell nothing: the default is kept.
inline constexpr int64_t kBlockSizeMinStarts = 8;
// Starts looked at, at most: enough for the majority to be plain.
inline constexpr int64_t kBlockSizeMaxStarts = 64;
// Candidates walked, at most: an input dense with SOIs that walk as no picture costs no more
// than this before the pass.
inline constexpr int64_t kBlockSizeMaxCandidates = 4096;
inline constexpr int64_t kDefaultBlockSize = 512;

struct BlockSizeChoice {
  int64_t block_size = kDefaultBlockSize;
  bool given = false;     // named by the user, not detected
  bool detected = false;  // taken from the starts (false: the default)
  int64_t starts = 0;     // picture starts that vote: those on a 512-byte boundary
  int64_t sharing = 0;    // of them, those on a multiple of block_size
  int64_t inside = 0;     // picture starts off every 512-byte boundary, which do not vote
};

// The largest of 4096, 2048, 1024 and 512 that at least 9 in 10 of the `starts` on a 512-byte
// boundary are multiples of, given at least kBlockSizeMinStarts of them; otherwise 512.
BlockSizeChoice ChooseBlockSize(std::span<const int64_t> starts);

// Looks for the first kBlockSizeMaxStarts pictures of the input, among its first
// kBlockSizeMaxCandidates candidates (SOIs of candidates whose
// structure walks as an image; each picture's own bytes are passed over, so a thumbnail
// inside it does not count) and chooses from their starts.
BlockSizeChoice DetectBlockSize(InputBuffer& buffer, int64_t input_size);

}  // namespace carving
