#include "carving/block_size.h"

#include <algorithm>
#include <vector>

#include "carving/structure_walk.h"

namespace carving {

BlockSizeChoice ChooseBlockSize(std::span<const int64_t> all_starts) {
  BlockSizeChoice choice;
  // A file begins on a sector at least: a start off every 512-byte boundary is a picture
  // inside another (a camera's thumbnail in its APP1 segment), and has no vote.
  std::vector<int64_t> starts;
  for (const int64_t s : all_starts) {
    if (s % kDefaultBlockSize == 0) starts.push_back(s);
  }
  choice.starts = static_cast<int64_t>(starts.size());
  choice.inside = static_cast<int64_t>(all_starts.size() - starts.size());
  auto sharing = [&](int64_t size) {
    int64_t n = 0;
    for (const int64_t s : starts) n += s % size == 0 ? 1 : 0;
    return n;
  };
  choice.sharing = sharing(kDefaultBlockSize);
  if (choice.starts < kBlockSizeMinStarts) return choice;
  for (const int64_t size : {4096, 2048, 1024, 512}) {
    const int64_t n = sharing(size);
    if (n * 10 >= choice.starts * 9) {
      choice.block_size = size;
      choice.sharing = n;
      choice.detected = true;
      return choice;
    }
  }
  return choice;
}

BlockSizeChoice DetectBlockSize(InputBuffer& buffer, int64_t input_size) {
  std::vector<int64_t> starts;
  StructureWalk walk(buffer, input_size);
  int64_t at = 0;
  for (int64_t candidates = 0; at < input_size && candidates < kBlockSizeMaxCandidates &&
                               static_cast<int64_t>(starts.size()) < kBlockSizeMaxStarts;
       ++candidates) {
    const int64_t soi = buffer.FindSoiCandidate(at, input_size);
    if (soi < 0) break;
    walk.ForgetBefore(soi);
    const WalkResult result = walk.Walk(soi);
    if (result.verdict == Verdict::kNotAnImage) {
      at = soi + 1;
      continue;
    }
    starts.push_back(soi);
    at = std::max(soi + 1, result.end);
  }
  return ChooseBlockSize(starts);
}

}  // namespace carving
