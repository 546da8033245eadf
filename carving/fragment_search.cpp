#include "carving/fragment_search.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "carving/lookahead_judge.h"

namespace carving {

namespace {

// How far the restart checks look for a restart marker on either side of a seam: more
// than any restart interval that helps (an interval longer than this says little).
constexpr int64_t kRestartReach = int64_t{64} << 10;
// Attempts kept for the explanation; the counts go on past it.
constexpr size_t kAttemptsKept = 64;
// Blocks a layered join is shifted by either way, at most, to find the smoothest.
constexpr int kShifts = 2;
// Decodes the shifts of a layered join take at most (a judgement and a roughness each, and
// the roughness of the join they are weighed against): kept back from the search once one
// has passed.
constexpr int kShiftDecodes = 4 * kShifts + 1;
// Another broken picture that could own the second piece of a join: at most this many of
// them, the nearest first, each at this many seams below where its walk broke, with at most
// this many decodes for them all.
constexpr size_t kRivalHeads = 8;
constexpr int kRivalSeams = 6;
constexpr int kRivalDecodes = 16;
// How many blocks before a join's second piece its run of picture blocks is followed back.
constexpr int64_t kRivalRun = 64;
// Seams tried early below the block where a picture's decoding turned into noise.
constexpr int kSeamsBelowNoise = 2;

bool IsRestart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// Frame headers: a second piece never holds one.
bool IsFrameHeader(uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

}  // namespace

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "accepted";
    case Refusal::kWrittenBlock:
      return "belongs to a picture already written";
    case Refusal::kNotPictureData:
      return "is no picture data";
    case Refusal::kRestartOrder:
      return "breaks the restart marker sequence";
    case Refusal::kNoEnd:
      return "does not run to an EOI";
    case Refusal::kForeignMarker:
      return "holds a marker that the picture's one scan cannot";
    case Refusal::kUndecodable:
      return "does not decode";
    case Refusal::kSeamJump:
      return "does not fit at the seam";
    case Refusal::kWorseFit:
      return "fits worse than another";
    case Refusal::kThinEvidence:
      return "leaves too little of the picture around the seam to judge";
    case Refusal::kNoClearWinner:
      return "fits about as well as another continuation";
    case Refusal::kOwnedElsewhere:
      return "fits another broken picture about as well";
  }
  return "";
}

FragmentSearch::FragmentSearch(InputBuffer& buffer, int64_t input_size, JoinValidator& validator,
                               FragmentLimits limits)
    : buffer_(buffer),
      size_(input_size),
      validator_(validator),
      limits_(limits),
      blocks_(buffer, input_size, limits.block_size) {}

int FragmentSearch::RestartBefore(int64_t seam, int64_t floor, int64_t* budget) {
  const int64_t stop = std::max({floor, seam - kRestartReach, seam - 2 - *budget});
  *budget -= std::max<int64_t>(0, seam - 2 - stop);
  for (int64_t q = seam - 2; q >= stop; --q) {
    if (*buffer_.ByteAt(q) != 0xFF) continue;
    const uint8_t code = *buffer_.ByteAt(q + 1);
    if (IsRestart(code)) return (code - 0xD0 + 1) % 8;
    if (code == 0xDA) return 0;  // the seam lies in the scan's first interval
    if (code != 0x00) return -1;
  }
  return -1;
}

int FragmentSearch::RestartAfter(int64_t c, int64_t* budget) {
  Remembered& known = remembered_[c];
  if (known.restart_known) return known.restart;
  const int64_t reach = std::min(size_ - 1, c + kRestartReach);
  const int64_t stop = std::min(reach, c + *budget);
  int first = -1;
  int64_t q = c;
  for (; q < stop; ++q) {
    q = buffer_.FindFF(q, stop);
    if (q < 0) {
      q = stop;
      break;
    }
    const uint8_t code = *buffer_.ByteAt(q + 1);
    if (IsRestart(code)) first = code - 0xD0;
    if (IsRestart(code) || (code != 0x00 && code != 0xFF)) break;
  }
  *budget -= std::max<int64_t>(0, std::min(q + 2, stop) - c);
  // An answer the budget cut short is not the continuation's own.
  known.restart_known = q < stop || stop == reach;
  known.restart = first;
  return first;
}

int64_t FragmentSearch::PieceEnd(int64_t c, int64_t* budget, bool* segments) {
  Remembered& known = remembered_[c];
  if (known.end_known) {
    *segments = known.segments;
    return known.end;
  }
  *segments = false;
  // The piece begins inside entropy-coded data (or a segment the data ended at); it
  // follows the markers to the EOI that closes the picture.
  const int64_t limit = std::min({size_, c + limits_.max_piece, c + std::max<int64_t>(0, *budget)});
  int64_t end = -1;
  int64_t q = c;
  bool in_scan = true;
  while (q < limit) {
    int64_t marker = q;
    if (in_scan) {
      marker = buffer_.FindMarker(q, limit);
      if (marker < 0) break;
    } else {
      while (marker + 1 < limit && *buffer_.ByteAt(marker) == 0xFF &&
             *buffer_.ByteAt(marker + 1) == 0xFF) {
        ++marker;  // fill bytes
      }
      if (marker + 1 >= limit || *buffer_.ByteAt(marker) != 0xFF) break;
    }
    const uint8_t code = *buffer_.ByteAt(marker + 1);
    if (code == 0xD9) {
      end = marker + 2;
      break;
    }
    if (code == 0xD8 || code < 0xC0 || IsFrameHeader(code) || IsRestart(code)) break;
    if (marker + 3 >= limit) break;
    const int length = (*buffer_.ByteAt(marker + 2) << 8) | *buffer_.ByteAt(marker + 3);
    if (length < 2) break;
    q = marker + 2 + length;
    in_scan = code == 0xDA;
    *segments = true;
  }
  *budget -= std::min(q, limit) - c;
  known.end_known = true;
  known.end = end;
  known.segments = *segments;
  return end;
}

int64_t FragmentSearch::FirstScanData(int64_t soi, int64_t end, bool* one_scan, uint64_t* tables) {
  *one_scan = false;
  int64_t q = soi + 2;
  uint8_t frame = 0;
  int height = 0, components = 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  if (tables != nullptr) *tables = 0;
  while (q + 3 < end) {
    if (*buffer_.ByteAt(q) != 0xFF) return -1;
    const uint8_t code = *buffer_.ByteAt(q + 1);
    if (code == 0xFF) {
      ++q;  // fill
      continue;
    }
    const int length = (*buffer_.ByteAt(q + 2) << 8) | *buffer_.ByteAt(q + 3);
    if (length < 2) return -1;
    // What decides how the scan's data decodes: every segment but APPn and COM.
    const bool coding = !(code >= 0xE0 && code <= 0xEF) && code != 0xFE;
    if (tables != nullptr && coding) {
      for (int64_t k = q; k < std::min(end, q + 2 + length); ++k) {
        hash = (hash ^ *buffer_.ByteAt(k)) * 1099511628211ull;
      }
      *tables = hash;
    }
    if (IsFrameHeader(code) && length >= 8 && q + 9 < end) {
      frame = code;
      height = (*buffer_.ByteAt(q + 5) << 8) | *buffer_.ByteAt(q + 6);
      components = *buffer_.ByteAt(q + 9);
    }
    if (code == 0xDA && q + 4 < end) {
      // A sequential frame codes each component in exactly one scan: a first scan that
      // holds them all is the only one, and only the EOI follows it (a DNL too, when the
      // frame leaves the height to it).
      *one_scan =
          (frame == 0xC0 || frame == 0xC1) && height > 0 && *buffer_.ByteAt(q + 4) == components;
    }
    q += 2 + length;
    if (code == 0xDA) return q;
  }
  return -1;
}

std::vector<int64_t> FragmentSearch::SeamOrder(int64_t lowest, int64_t highest,
                                               int64_t noise) const {
  const int64_t block = limits_.block_size;
  std::vector<int64_t> order;
  auto add = [&](int64_t seam) {
    if (seam >= lowest && seam <= highest && std::ssize(order) < limits_.max_seams &&
        std::find(order.begin(), order.end(), seam) == order.end()) {
      order.push_back(seam);
    }
  };
  if (noise >= 0) {
    // The noise begins within the MCU the cut lies in, or an MCU or two after it: the
    // boundary nearest to it, the other one around it, then those before.
    const int64_t below = noise / block * block;
    const bool nearer_above = noise - below > block / 2;
    add(nearer_above ? below + block : below);
    add(nearer_above ? below : below + block);
    for (int k = 1; k <= kSeamsBelowNoise; ++k) add(below - k * block);
  }
  for (int64_t seam = highest; seam >= lowest && std::ssize(order) < limits_.max_seams;
       seam -= block) {
    add(seam);
  }
  return order;
}

void FragmentSearch::CopyJoin(const Join& join, int64_t s, std::vector<uint8_t>* joined) {
  joined->resize(static_cast<size_t>((join.seam - s) + (join.end - join.c)));
  buffer_.CopyOut(s, join.seam - s, joined->data());
  buffer_.CopyOut(join.c, join.end - join.c, joined->data() + (join.seam - s));
}

std::vector<int64_t> FragmentSearch::PiecesBefore(int64_t s_block, int64_t* budget) {
  // A second piece before the first ends within max_gap blocks of it. Its start is most
  // likely where the run of blocks that can carry on a picture begins (the blocks before
  // hold something else), then the boundaries after that, in order.
  std::vector<int64_t> found;
  const int64_t block = limits_.block_size;
  const int64_t floor = std::max<int64_t>(0, s_block - limits_.max_gap * block);
  for (int64_t at = s_block - block; at >= floor && *budget >= block; at -= block) {
    *budget -= block;
    if (buffer_.FindPair(0xD9, at, at + block, s_block) < 0) continue;
    int64_t run = at;
    const int64_t reach = std::max<int64_t>(0, at - limits_.max_piece);
    while (run - block >= reach && *budget >= block && !blocks_.Written(run - block)) {
      *budget -= block;
      if (!blocks_.CanContinue(run - block)) break;
      run -= block;
    }
    for (int64_t c = run; c <= at; c += block) found.push_back(c);
  }
  return found;
}

void FragmentSearch::NoteBroken(const WalkResult& walk, const JoinValidator::Judgement& alone) {
  if (heads_.size() >= kJudgementsKept) return;
  bool one_scan = false;
  uint64_t tables = 0;
  if (FirstScanData(walk.start, walk.end, &one_scan, &tables) < 0 || tables == 0) return;
  // A walk may run on through someone else's blocks: its first piece ends before where the
  // decoder stopped being the picture, as the search takes it.
  int64_t end = walk.end;
  if (alone.stopped_at >= 0)
    end = std::min(end, walk.start + alone.stopped_at + 2 * limits_.block_size);
  if (alone.noise_from >= 0)
    end = std::min(end, walk.start + alone.noise_from + limits_.block_size);
  heads_.push_back({walk.start, walk.end, end, tables});
}

bool FragmentSearch::OtherHeadFits(const WalkResult& broken, const Join& join, double jump,
                                   bool layered, FragmentResult* result) {
  bool one_scan = false;
  uint64_t tables = 0;
  if (FirstScanData(broken.start, broken.end, &one_scan, &tables) < 0 || tables == 0) {
    return false;
  }
  const int64_t block = limits_.block_size;
  std::vector<const Head*> others;
  for (const Head& h : heads_) {
    if (h.start == broken.start || h.tables != tables || blocks_.Written(h.start)) continue;
    if (join.c >= h.start && join.c < h.end) continue;  // the piece lies inside its own walk
    others.push_back(&h);
  }
  const auto distance = [&](const Head* h) { return std::abs(h->end - join.c); };
  std::sort(others.begin(), others.end(),
            [&](const Head* a, const Head* b) { return distance(a) < distance(b); });
  if (others.size() > kRivalHeads) others.resize(kRivalHeads);
  // The piece taken may be the end of a longer one: another picture's rest that the join
  // cut into. Its owner would take it from further back, within the run of picture blocks
  // that leads to it (never from the searched picture's own first piece).
  int64_t run = join.c;
  while (run - block >= 0 && join.c - run < kRivalRun * block &&
         !(run - block >= broken.start && run - block < join.seam) &&
         blocks_.CanContinue(run - block) && !blocks_.Written(run - block)) {
    run -= block;
  }
  int64_t budget = limits_.max_bytes;
  std::vector<uint8_t> joined;
  // Each rival's likeliest seams first (those nearest where its decoding stopped being
  // itself), then the next of each, so that the decodes are shared fairly.
  std::vector<int64_t> lowest(others.size(), -1);
  for (size_t i = 0; i < others.size(); ++i) {
    bool h_one_scan = false;
    const int64_t data = FirstScanData(others[i]->start, others[i]->end, &h_one_scan);
    if (data >= 0) lowest[i] = (data / block + 1) * block;
  }
  for (int k = 0; k < kRivalSeams; ++k) {
    for (size_t i = 0; i < others.size(); ++i) {
      const Head* h = others[i];
      const int64_t seam = h->piece_end / block * block - k * block;
      if (lowest[i] < 0 || seam < lowest[i]) continue;
      const int expected = RestartBefore(seam, h->start, &budget);
      // Where restart markers tell, every start in the run whose first marker follows the
      // seam's; else the piece's own start and the run's.
      std::vector<int64_t> starts;
      for (int64_t c = join.c; c >= run; c -= block) {
        if (c >= h->start && c < h->end) continue;
        const int first = expected >= 0 ? RestartAfter(c, &budget) : -1;
        if (expected >= 0 ? first == expected || first < 0 : c == join.c || c == run) {
          starts.push_back(c);
        }
      }
      for (const int64_t c : starts) {
        // A rival that cannot be ruled out within the caps is taken to fit.
        if (result->rival_decodes >= kRivalDecodes) return true;
        CopyJoin({seam, c, join.end}, h->start, &joined);
        ++result->rival_decodes;
        const JoinValidator::Judgement j = validator_.Judge(joined, seam - h->start);
        if (!j.decoded) continue;
        // A rival whose seam cannot be judged (too few rows above it) is not ruled out.
        if (layered || j.layered || j.seam_jump >= JoinValidator::kUnjudgedSeam ||
            j.seam_jump <= jump * limits_.clear_margin || j.seam_jump - jump < limits_.clear_gap) {
          return true;
        }
      }
    }
  }
  return false;
}

bool FragmentSearch::InsideAnotherScan(const WalkResult& broken, const Join& join) {
  const int64_t block = limits_.block_size;
  int64_t budget = limits_.max_bytes;
  for (int64_t at = join.c - block, n = 0; at >= 0 && n < kRivalRun; at -= block, ++n) {
    if ((at >= broken.start && at < join.seam) || blocks_.Written(at) || !blocks_.CanContinue(at)) {
      return false;
    }
    // A scan header in the run: does that scan's data run on, through the piece, to its EOI?
    for (int64_t q = buffer_.FindPair(0xDA, at, at + block, size_); q >= 0;
         q = buffer_.FindPair(0xDA, q + 2, at + block, size_)) {
      if (q + 3 >= size_) return false;
      const int length = (*buffer_.ByteAt(q + 2) << 8) | *buffer_.ByteAt(q + 3);
      if (length < 6) continue;
      // The scan header of a broken picture whose header is whole: that one is judged by
      // decoding (OtherHeadFits), not by structure.
      const auto after = std::upper_bound(heads_.begin(), heads_.end(), q,
                                          [](int64_t v, const Head& h) { return v < h.start; });
      if (after != heads_.begin() && q < std::prev(after)->end) continue;
      bool segments = false;
      if (PieceEnd(q + 2 + length, &budget, &segments) != join.end) continue;
      // That picture could own the piece only if it codes as this one does: the segments
      // before its scan header that the run holds whole must be this picture's own.
      if (SameCoding(broken.start, std::max(at - kRivalRun * block, int64_t{0}), q)) return true;
    }
  }
  return false;
}

bool FragmentSearch::SameCoding(int64_t soi, int64_t from, int64_t sos) {
  struct Segment {
    int64_t begin, end;
  };
  auto byte = [&](int64_t q) { return *buffer_.ByteAt(q); };
  auto coding = [](uint8_t code) { return !(code >= 0xE0 && code <= 0xEF) && code != 0xFE; };
  // This picture's segments up to its first scan header.
  std::vector<Segment> mine;
  for (int64_t q = soi + 2; q + 3 < size_ && byte(q) == 0xFF && mine.size() < 64;) {
    const uint8_t code = byte(q + 1);
    const int64_t end = q + 2 + ((byte(q + 2) << 8) | byte(q + 3));
    if (coding(code)) mine.push_back({q, end});
    if (code == 0xDA) break;
    q = end;
  }
  if (mine.empty() || byte(mine.back().begin + 1) != 0xDA) return true;  // cannot tell
  // The longest chain of whole segments in [from, sos) that leads to the other scan header.
  std::vector<Segment> theirs;
  for (int64_t p = std::max(from, sos - 4096); p < sos && theirs.empty(); ++p) {
    if (byte(p) != 0xFF || byte(p + 1) < 0xC0 || byte(p + 1) == 0xFF || byte(p + 1) == 0xD8 ||
        byte(p + 1) == 0xD9 || (byte(p + 1) >= 0xD0 && byte(p + 1) <= 0xD7)) {
      continue;
    }
    std::vector<Segment> chain;
    int64_t q = p;
    while (q < sos && q + 3 < size_ && byte(q) == 0xFF) {
      const uint8_t code = byte(q + 1);
      const int64_t end = q + 2 + ((byte(q + 2) << 8) | byte(q + 3));
      if (end <= q + 3) break;
      if (coding(code)) chain.push_back({q, end});
      q = end;
    }
    if (q == sos) theirs = std::move(chain);
  }
  const int64_t sos_end = sos + 2 + ((byte(sos + 2) << 8) | byte(sos + 3));
  theirs.push_back({sos, sos_end});
  if (theirs.size() > mine.size()) return false;
  // Compared from the scan header back: the other's last segments against this one's.
  for (size_t k = 0; k < theirs.size(); ++k) {
    const Segment& a = theirs[theirs.size() - 1 - k];
    const Segment& b = mine[mine.size() - 1 - k];
    if (a.end - a.begin != b.end - b.begin) return false;
    for (int64_t i = 0; i < a.end - a.begin; ++i) {
      if (byte(a.begin + i) != byte(b.begin + i)) return false;
    }
  }
  return true;
}

void FragmentSearch::ClaimWhole(int64_t start, int64_t end) {
  claimed_.emplace_back(start, end);
  blocks_.MarkWritten(start, end - start);
}

void FragmentSearch::KeepJudgement(int64_t start, int64_t end, JoinValidator::Judgement judgement) {
  if (judgements_.size() < kJudgementsKept) judgements_[start] = {end, std::move(judgement)};
}

bool FragmentSearch::AnyWritten(int64_t from, int64_t to) const {
  const int64_t block = limits_.block_size;
  for (int64_t at = from / block * block; at < to; at += block) {
    if (blocks_.Written(at)) return true;
  }
  return false;
}

const FragmentSearch::Passed* FragmentSearch::ClearWinner(const std::vector<Passed>& passed,
                                                          FragmentResult* result) const {
  const Passed* top = nullptr;
  for (const Passed& p : passed) {
    if (top == nullptr || p.jump < top->jump) top = &p;
  }
  if (top == nullptr) return nullptr;
  // Joins whose second pieces end at the same EOI take one piece, cut at another block:
  // only a second piece of another end is a rival.
  const auto rival = [&](const Passed& p) {
    return p.end != top->end && (p.layered || p.jump <= top->jump * limits_.clear_margin ||
                                 p.jump - top->jump < limits_.clear_gap);
  };
  const bool clear = std::none_of(passed.begin(), passed.end(), rival);
  for (const Passed& p : passed) {
    if (p.attempt >= result->attempts.size()) continue;
    Refusal& refusal = result->attempts[p.attempt].refusal;
    if (&p == top) {
      refusal = clear ? Refusal::kNone : Refusal::kNoClearWinner;
    } else {
      refusal = rival(p) ? Refusal::kNoClearWinner : Refusal::kWorseFit;
    }
  }
  result->ambiguous = !clear;
  return clear ? top : nullptr;
}

bool FragmentSearch::RunsThroughOthers(const WalkResult& walk) {
  bool one_scan = false;
  const int64_t data = FirstScanData(walk.start, walk.end, &one_scan);
  // From the first block wholly past its header: a thumbnail in the header is its own.
  const int64_t block = limits_.block_size;
  const int64_t from = ((data < 0 ? walk.start : data) / block + 1) * block;
  return AnyWritten(from, walk.end);
}

FragmentResult FragmentSearch::Search(const WalkResult& broken) {
  FragmentResult result;
  if (broken.verdict == Verdict::kComplete &&
      std::binary_search(claimed_.begin(), claimed_.end(),
                         std::pair<int64_t, int64_t>{broken.start, broken.end})) {
    result.intact = true;  // judged whole before the pass met it
    return result;
  }
  std::vector<uint8_t> joined;
  int64_t stopped_at = -1;
  int64_t noise_from = -1;
  if (const int64_t length = broken.end - broken.start;
      length <= limits_.max_bytes && limits_.max_decodes > 0) {
    joined.resize(static_cast<size_t>(length));
    buffer_.CopyOut(broken.start, length, joined.data());
    ++result.decodes;
    result.bytes_examined += length;
    std::optional<JoinValidator::Judgement> made;
    if (const auto kept = judgements_.find(broken.start); kept != judgements_.end()) {
      if (kept->second.end == broken.end) {
        made = std::move(kept->second.judgement);
        --result.decodes;  // made before the pass, and counted there
      }
      judgements_.erase(kept);
    }
    if (!made && lookahead_ != nullptr) made = lookahead_->Take(broken.start, joined);
    const JoinValidator::Judgement whole = made ? std::move(*made) : validator_.Judge(joined, -1);
    result.problem = whole.problem;
    if (whole.decoded && broken.verdict == Verdict::kComplete) {
      result.intact = true;
      return result;
    }
    if (whole.undecidable) {
      // Nothing of it can be judged, so no join either: a whole walk is written unjudged.
      result.unjudged = broken.verdict == Verdict::kComplete;
      return result;
    }
    if (!whole.decoded) {
      stopped_at = whole.stopped_at;
      noise_from = whole.noise_from;
    }
  } else if (broken.verdict == Verdict::kComplete) {
    result.unjudged = true;  // too long to judge within the caps: written as the walk found it
    return result;
  }
  remembered_.clear();
  const int64_t block = limits_.block_size;
  const int64_t s = broken.start;
  const int64_t first_boundary = (s / block + 1) * block;
  int64_t budget = limits_.max_bytes - result.bytes_examined;
  // Every block looked at counts in full, whether the index remembered it or not.
  auto spent = [&] { return limits_.max_bytes - budget; };
  auto can_continue = [&](int64_t at) {
    budget -= block;
    return blocks_.CanContinue(at);
  };

  // The walk may have run on through blocks no picture holds (zeros, text carry no
  // marker); the first piece ends before them.
  int64_t brk = std::min(broken.end, size_);
  if (stopped_at >= 0) brk = std::min(brk, s + stopped_at + 2 * block);
  // The first block of the scans that holds no picture data (random bytes, zeros, text)
  // lies past the seam, wherever the walk stopped.
  bool one_scan = false;
  const int64_t data = FirstScanData(s, brk, &one_scan);
  // No seam is tried inside the header: the first piece holds the tables, the frame and the
  // first scan's header whole (a piece that carried their rest on is not judged here), so a
  // picture whose header is cut is not joined at all.
  const int64_t lowest_seam = data < 0 ? brk + block : std::max(first_boundary, data);
  if (data >= 0) {
    for (int64_t at = (data / block + 1) * block; at < brk && budget >= block; at += block) {
      if (!can_continue(at)) {
        brk = at;
        break;
      }
    }
  }
  while (brk > first_boundary && budget >= block) {
    const int64_t at = (brk - 1) / block * block;
    if (at < first_boundary || can_continue(at)) break;
    brk = at;
  }

  // Every join that passed: the decision waits until all that the caps allow were tried.
  std::vector<Passed> passed;
  auto record = [&](JoinAttempt attempt) {
    ++result.attempts_total;
    if (result.attempts.size() >= kAttemptsKept) return kAttemptsKept;
    result.attempts.push_back(std::move(attempt));
    return result.attempts.size() - 1;
  };

  const int64_t s_block = s / block * block;
  const std::vector<int64_t> before = PiecesBefore(s_block, &budget);
  for (const int64_t seam :
       SeamOrder(lowest_seam, brk / block * block, noise_from < 0 ? -1 : s + noise_from)) {
    const int expected = RestartBefore(seam, s, &budget);
    // After one left bytes over, the continuations that end at the same EOI and begin less
    // than that much later leave bytes over too.
    int64_t over_end = -1, over_until = -1;
    // The same for a piece before the first: the later starts in its run, up to that much.
    int64_t before_from = -1, before_until = -1;
    bool seam_fails = false;
    const auto rounds = std::max<int64_t>(limits_.max_gap, static_cast<int64_t>(before.size()));
    for (int64_t gap = 1; gap <= rounds; ++gap) {
      const auto i = static_cast<size_t>(gap - 1);
      const int64_t after = gap <= limits_.max_gap ? seam + gap * block : -1;
      for (const int64_t c : {after, i < before.size() ? before[i] : int64_t{-1}}) {
        if (c < 0 || c >= size_) continue;
        // Whatever this continuation costs to look at (a block, a walk to its EOI, a
        // restart check) must fit in what is left.
        if (spent() + block > limits_.max_bytes) {
          result.capped = true;
          result.cap = "bytes";
          goto done;
        }
        if (c > seam && c < over_until && c < over_end) continue;
        if (c < s && c > before_from && c < before_until) continue;
        if (blocks_.Written(c) || !can_continue(c)) {
          ++result.blocks_refused;
          continue;
        }
        JoinAttempt attempt;
        attempt.seam = seam;
        attempt.continuation = c;
        if (expected >= 0) {
          const int first = RestartAfter(c, &budget);
          if (first >= 0 && first != expected) {
            attempt.refusal = Refusal::kRestartOrder;
            record(std::move(attempt));
            continue;
          }
        }
        bool segments = false;
        const int64_t end = PieceEnd(c, &budget, &segments);
        // A second piece before the first must end before it.
        if (end < 0 || (c < s && end > s)) {
          attempt.refusal = Refusal::kNoEnd;
          record(std::move(attempt));
          continue;
        }
        if (one_scan && segments && seam >= data) {
          attempt.refusal = Refusal::kForeignMarker;
          record(std::move(attempt));
          continue;
        }
        // No block of a second piece is an ext2/ext3 indirect block: one in it makes it
        // three pieces, not two (the walk runs through it, since it holds no FF).
        Remembered& known = remembered_[c];
        if (known.block_list < 0) {
          known.block_list = 0;
          for (int64_t at = c + block; at < end && known.block_list == 0; at += block) {
            // The index's answer is remembered: only a block it refuses is looked at again.
            known.block_list = !blocks_.CanContinue(at) && blocks_.IsBlockList(at) ? 1 : 0;
          }
        }
        if (known.block_list == 1) {
          attempt.refusal = Refusal::kNotPictureData;
          record(std::move(attempt));
          continue;
        }
        // Once a join passed, another cut of its second piece (one that ends at the same
        // EOI) is no rival, and hardly ever a better fit: only other pieces are weighed.
        if (std::any_of(passed.begin(), passed.end(),
                        [&](const Passed& p) { return p.end == end; })) {
          continue;
        }
        const int64_t length = (seam - s) + (end - c);
        const bool layered_passed =
            std::any_of(passed.begin(), passed.end(), [](const Passed& p) { return p.layered; });
        const int decodes_left = limits_.max_decodes - (layered_passed ? kShiftDecodes : 0);
        if (result.decodes >= decodes_left || spent() + length > limits_.max_bytes) {
          result.capped = true;
          result.cap = result.decodes >= limits_.max_decodes ? "decodes" : "bytes";
          goto done;
        }
        CopyJoin({seam, c, end}, s, &joined);
        budget -= length;
        ++result.decodes;
        const JoinValidator::Judgement judgement = validator_.Judge(joined, seam - s);
        attempt.seam_jump = judgement.seam_jump;
        if (!judgement.decoded) {
          attempt.refusal = Refusal::kUndecodable;
          attempt.problem = judgement.problem;
          // The decoder gave up before it read a byte past the seam: every continuation
          // fails so behind this first piece.
          if (judgement.stopped_at >= 0 && judgement.stopped_at + 2 <= seam - s) {
            seam_fails = true;
          }
          // The count is the decoder's after it lost step: one block of doubt.
          const int64_t over = c + (judgement.left_over / block - 1) * block;
          if (judgement.left_over > 0 && c > seam) {
            over_end = end;
            over_until = over;
          } else if (judgement.left_over > 0 && c < s) {
            before_from = c;
            before_until = over;
          }
        } else if (judgement.seam_jump >= JoinValidator::kUnjudgedSeam) {
          attempt.refusal = Refusal::kThinEvidence;
        } else if (judgement.seam_jump > limits_.max_seam_jump) {
          attempt.refusal = Refusal::kSeamJump;
        } else {
          passed.push_back({seam, c, end, judgement.seam_jump, judgement.layered});
        }
        const bool passing = attempt.refusal == Refusal::kNone;
        const size_t kept = record(std::move(attempt));
        if (passing) passed.back().attempt = kept;
        if (seam_fails) break;
      }
      if (seam_fails) break;
    }
  }
done:
  std::optional<Passed> best;  // the join to be taken, once one wins
  if (const Passed* top = ClearWinner(passed, &result)) {
    best = *top;
    if (best->attempt >= result.attempts.size() && !result.attempts.empty()) {
      // The join taken is always told: once the list is full, it takes the last place.
      JoinAttempt taken;
      taken.seam = top->seam;
      taken.continuation = top->c;
      taken.seam_jump = top->jump;
      result.attempts.back() = std::move(taken);
      best->attempt = result.attempts.size() - 1;
    }
  }
  if (best && best->layered) {
    // A picture of several scans is refined scan by scan, and a wrong block in a later scan
    // decodes cleanly (and, at an eighth of the size, unseen): the joins shifted by a block
    // or two at the seam (a block more of the first piece and one less of the second, or the
    // reverse) may decode as well as the true one. The smoothest at full size is taken; a
    // join that the caps leave unsettled is not.
    auto affordable = [&](const Join& join) {
      return result.decodes < limits_.max_decodes &&
             spent() + (join.seam - s) + (join.end - join.c) <= limits_.max_bytes;
    };
    auto roughness = [&](const Join& join) {
      CopyJoin(join, s, &joined);
      budget -= static_cast<int64_t>(joined.size());
      ++result.decodes;
      return validator_.Roughness(joined);
    };
    Join taken{best->seam, best->c, best->end};
    double least = -1;  // the taken join's roughness, once a shifted one decodes too
    bool settled = true;
    const int64_t last_seam = brk / block * block;
    for (const int64_t step : {-block, block}) {
      for (int k = 1; settled && k <= kShifts; ++k) {
        Join shifted{best->seam + k * step, best->c + k * step, -1};
        if (spent() + block > limits_.max_bytes) {
          settled = false;
          break;
        }
        if (shifted.seam < first_boundary || shifted.seam > last_seam || shifted.c < 0 ||
            (best->c > best->seam && shifted.c <= shifted.seam) || shifted.c >= size_ ||
            blocks_.Written(shifted.c) || !can_continue(shifted.c)) {
          break;
        }
        bool segments = false;
        shifted.end = PieceEnd(shifted.c, &budget, &segments);
        if (shifted.end < 0 || (shifted.c < s && shifted.end > s)) break;
        if (!affordable(shifted)) {
          settled = false;
          break;
        }
        CopyJoin(shifted, s, &joined);
        budget -= static_cast<int64_t>(joined.size());
        ++result.decodes;
        const JoinValidator::Judgement judgement = validator_.Judge(joined, shifted.seam - s);
        JoinAttempt attempt;
        attempt.seam = shifted.seam;
        attempt.continuation = shifted.c;
        if (!judgement.decoded) {
          attempt.refusal = Refusal::kUndecodable;
          attempt.problem = judgement.problem;
          record(std::move(attempt));
          break;
        }
        if (least < 0) {
          least = affordable(taken) ? roughness(taken) : -1;
          if (least < 0) {
            settled = false;
            break;
          }
        }
        if (!affordable(shifted)) {
          settled = false;
          break;
        }
        const double rough = roughness(shifted);
        const bool smoother = rough >= 0 && rough < least;
        if (smoother) {
          if (best->attempt < result.attempts.size()) {
            result.attempts[best->attempt].refusal = Refusal::kWorseFit;
          }
          taken = shifted;
          least = rough;
        } else {
          attempt.refusal = Refusal::kWorseFit;
        }
        const size_t kept = record(std::move(attempt));
        if (smoother) best->attempt = kept;
      }
    }
    if (settled) {
      best->seam = taken.seam;
      best->c = taken.c;
      best->end = taken.end;
    } else {
      best.reset();
      result.capped = true;
      result.cap = result.decodes >= limits_.max_decodes ? "decodes" : "bytes";
    }
  }
  if (best && (InsideAnotherScan(broken, {best->seam, best->c, best->end}) ||
               OtherHeadFits(broken, {best->seam, best->c, best->end}, best->jump, best->layered,
                             &result))) {
    // The second piece fits another broken picture of the same tables about as well: a
    // frame of a burst whose own rest is gone, say. It belongs to neither for certain.
    if (best->attempt < result.attempts.size()) {
      result.attempts[best->attempt].refusal = Refusal::kOwnedElsewhere;
    }
    best.reset();
    result.ambiguous = true;
  }
  result.bytes_examined = spent();
  if (best) {
    result.joined = true;
    result.fragments = {{s, best->seam - s}, {best->c, best->end - best->c}};
  }
  return result;
}

}  // namespace carving
