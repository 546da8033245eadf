// The block (cluster) size of a disk image, told by where its pictures start.
//
// A file system puts every file at the start of a block, so on a disk image the pictures'
// SOIs share the block size as a divisor; pictures inside other files (thumbnails, pictures
// in a document) do not, which is why a large majority is asked for rather than all.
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
  int64_t starts = 0;     // picture starts looked at
  int64_t sharing = 0;    // of them, those on a multiple of block_size
};

// The largest of 4096, 2048, 1024 and 512 that at least 9 in 10 of `starts` are multiples
// of, given at least kBlockSizeMinStarts of them; otherwise 512.
BlockSizeChoice ChooseBlockSize(std::span<const int64_t> starts);

// Looks for the first kBlockSizeMaxStarts pictures of the input, among its first
// kBlockSizeMaxCandidates candidates (SOIs of candidates whose
// structure walks as an image; each picture's own bytes are passed over, so a thumbnail
// inside it does not count) and chooses from their starts.
BlockSizeChoice DetectBlockSize(InputBuffer& buffer, int64_t input_size);

}  // namespace carving
