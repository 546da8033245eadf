// FragmentSearch: puts back together a picture that a disk stored in two pieces.
//
// A file system places a file in blocks; when it has no run of free blocks long enough, a
// picture's first part lies in one run and the rest in another, after it or before it,
// with other data in between. The structural walk of such a picture breaks where the
// first part ends. The search tries, for each block boundary just before the break (the
// seam), each block boundary elsewhere (the continuation, nearest first), and accepts a
// join only when
//   - the continuation's block can carry on a picture and belongs to no picture written,
//   - restart markers, where present, keep their modulo-8 sequence across the seam,
//   - the continuation runs structurally to an EOI (with no marker segment on the way,
//     where the picture is one sequential scan),
//   - the joined picture decodes whole without a warning, and its rows just before and
//     after the seam differ no more than neighbouring rows do elsewhere (JoinValidator).
// A join must also win clearly: every join that passes is weighed against the others, and
// the best is taken only when no join of another continuation (another second piece, not
// the same one cut a block earlier or later) fits about as well: its seam jump must stay
// above `clear_margin` times the best's, and above it by at least `clear_gap`. Frames of a
// camera burst share size and tables, so a tail of the next frame decodes after the seam
// and its rows continue the scene; two such joins that fit alike leave the picture broken.
// A seam with no rows of the first piece above it to compare (one in the first rows of
// MCUs) or no rows after it judges nothing and fits no join. A picture of several scans
// (progressive), whose seams its rows do not judge, is joined only when no other
// continuation passes at all. And the second piece must be nobody else's: not the end of
// another picture's scan whose header lies in the run of blocks before it, and not a piece
// that another broken picture of the same tables (noted before the pass, NoteBroken) takes
// about as well: each of the 8 nearest is tried at the 6 seams below where its decoding
// stopped being itself, with 16 decodes for them all, and one that cannot be ruled out (its
// seam unjudged, or the decodes spent) counts as fitting. None passing, or none clearly, the
// picture stays broken.
//
// Whole pictures come first: before the pass searches any broken picture, the blocks of
// every picture that walks whole and decodes are claimed (ClaimWhole), so that a sibling's
// blocks are never taken as a continuation, even one the pass has not written yet.
//
// The work per broken picture is capped (FragmentLimits): at most `max_seams` seams,
// continuations within `max_gap` blocks on either side, `max_decodes` decodes and
// `max_bytes` bytes read (block classification, continuation walks and joined copies
// together). A search that reaches a cap stops and keeps the best join found so far.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "carving/block_index.h"
#include "carving/input_buffer.h"
#include "carving/structure_walk.h"

namespace carving {

class LookaheadJudge;

struct Fragment {
  int64_t offset = 0;
  int64_t length = 0;
};

// Judges a joined picture by decoding it; implemented outside the engine (with a JPEG
// decoder), so that the engine stays plain C++.
class JoinValidator {
 public:
  struct Judgement {
    bool decoded = false;  // the whole picture decoded, and the decoder warned of nothing
    // How much the rows at the seam differ, against neighbouring rows elsewhere: about 1
    // for a picture that is continuous there, far more for a wrong continuation.
    double seam_jump = 0;
    std::string problem;  // why it did not decode
    // How far into the picture the decoder had read when it stopped; -1 when unknown.
    int64_t stopped_at = -1;
    // Bytes the decoder found left over before the EOI: a continuation that ends at the same
    // EOI and begins about this much later would fit better.
    int64_t left_over = 0;
    // The picture is coded in several scans (progressive): seam_jump says nothing of it.
    bool layered = false;
    // Of a picture judged alone that did not decode: where its decoding seems to turn into
    // noise (another file's bytes read as the picture's), a guess of where it was cut;
    // -1 when unknown.
    int64_t noise_from = -1;
    // The decoder cannot judge this picture at all (too large for its memory, a coding it
    // does not decode): neither a pass nor a failure. `problem` says why.
    bool undecidable = false;
  };
  // The seam_jump of a join whose seam cannot be judged: too few rows of the first piece
  // above it, or none after it.
  static constexpr double kUnjudgedSeam = 1e9;
  virtual ~JoinValidator() = default;
  // `picture`: the joined picture, SOI to EOI; `seam`: where its second piece begins.
  virtual Judgement Judge(std::span<const uint8_t> picture, int64_t seam) = 0;
  // How rough the picture is at full size (the mean change between neighbouring pixels);
  // below 0 when it does not decode. Of two joins that differ by a block or two at the
  // seam, the true one is the smoother: a wrong block puts noise into the picture.
  virtual double Roughness(std::span<const uint8_t> /*picture*/) { return 0; }
  // Whether Judge may run on several threads at once, so that pictures can be judged ahead
  // of the pass (LookaheadJudge).
  virtual bool JudgesConcurrently() const { return false; }
};

struct FragmentLimits {
  int64_t block_size = 512;
  int64_t max_gap = 256;  // blocks between the pieces, on either side
  int max_seams = 16;     // block boundaries tried before the break
  int max_decodes = 48;   // Judge and Roughness calls together
  int64_t max_bytes = int64_t{96} << 20;
  int64_t max_piece = int64_t{32} << 20;  // longest second piece
  double max_seam_jump = 3.0;             // accepted seam_jump at most
  // A join is taken only when every join of another continuation jumps more than
  // clear_margin times as much at its seam, and by clear_gap at least.
  double clear_margin = 1.5;
  double clear_gap = 0.3;
};

enum class Refusal : uint8_t {
  kNone,            // accepted (the best join) or passed but beaten by a better one
  kWrittenBlock,    // the block belongs to a picture already written
  kNotPictureData,  // the block cannot carry on a picture
  kRestartOrder,    // its first restart marker does not follow the one before the seam
  kNoEnd,           // it does not run structurally to an EOI
  kForeignMarker,   // a marker before its EOI, where the picture is one sequential scan
  kUndecodable,     // the joined picture does not decode cleanly
  kSeamJump,        // the picture jumps at the seam
  kWorseFit,        // it passed, but another join fits better
  kThinEvidence,    // too little of the picture around the seam to judge it
  kNoClearWinner,   // it passed, but a join of another continuation fits about as well
  kOwnedElsewhere,  // it passed, but its second piece fits another broken picture as well
};

// "belongs to a picture already written", "no EOI after it", ...
const char* RefusalText(Refusal refusal);

struct JoinAttempt {
  int64_t seam = 0;          // where the first piece ends, in the input
  int64_t continuation = 0;  // where the second piece begins, in the input
  Refusal refusal = Refusal::kNone;
  double seam_jump = 0;  // when decoded
  std::string problem;   // the decoder's words, when it refused
};

struct FragmentResult {
  bool joined = false;
  std::vector<Fragment> fragments;  // the two pieces, in the picture's order, when joined
  // What was tried past the cheap block checks (which refuse most continuations
  // silently; their count is in `blocks_refused`).
  // The first attempts (at most 64, so that memory stays bounded); `attempts_total`
  // counts them all.
  std::vector<JoinAttempt> attempts;
  int64_t attempts_total = 0;
  int64_t blocks_refused = 0;
  int decodes = 0;
  // Decodes of the join's second piece after other broken pictures of the same tables, to
  // rule them out as its owners (at most 16, apart from max_decodes).
  int rival_decodes = 0;
  int64_t bytes_examined = 0;
  bool capped = false;  // a cap stopped the search
  // Which: "decodes" (max_decodes) or "bytes" (max_bytes); null when none did.
  const char* cap = nullptr;
  // A walk that reached its EOI and decodes: there was nothing to search for.
  bool intact = false;
  // A walk that reached its EOI, which the decoder cannot judge (too large, a coding it
  // does not decode, or longer than the caps allow): written as the walk found it, marked.
  bool unjudged = false;
  // Joins passed, but none clearly better than a join of another continuation: none taken.
  bool ambiguous = false;
  std::string problem;  // the decoder's words on the picture as the walk found it
};

class FragmentSearch {
 public:
  FragmentSearch(InputBuffer& buffer, int64_t input_size, JoinValidator& validator,
                 FragmentLimits limits);

  // Tries to complete the picture whose walk broke (kTruncated), or whose walk reached an
  // EOI through data that is not the picture's (kComplete, and it does not decode: the
  // walk can run on through zeros, text or another picture's blocks). The picture as the
  // walk found it is decoded first (one of the decodes counted): one that reached its EOI
  // and decodes is `intact`; otherwise the decoder tells how far the picture stays itself.
  FragmentResult Search(const WalkResult& broken);

  // Blocks of pictures written are no continuation of another.
  void MarkWritten(int64_t offset, int64_t length) { blocks_.MarkWritten(offset, length); }

  // The picture [start, end) walks whole and decodes (judged before the pass meets it): its
  // blocks are claimed as if written, and Search takes it as intact without a decode.
  // REQUIRES: claims come in increasing order of `start`.
  void ClaimWhole(int64_t start, int64_t end);
  // A picture whose walk broke or that does not decode, met before the pass: the owner a
  // second piece may have instead of the picture being searched. A join is not taken when
  // its second piece fits one of them (of the same tables) about as well.
  void NoteBroken(const WalkResult& walk, const JoinValidator::Judgement& alone);
  // The judgement alone of a picture [start, end) that does not decode, made before the pass
  // meets it: Search takes it rather than judge the picture again. At most
  // kJudgementsKept are kept; past that, Search judges the rest itself.
  void KeepJudgement(int64_t start, int64_t end, JoinValidator::Judgement judgement);
  static constexpr size_t kJudgementsKept = 4096;
  // Whether any block of [from, to) belongs to a picture written or claimed.
  bool AnyWritten(int64_t from, int64_t to) const;
  // Whether the scans of a walk run through a block of a picture written or claimed: the
  // walk ran on through someone else's data (a thumbnail inside its own header does not
  // count).
  bool RunsThroughOthers(const WalkResult& walk);

  const FragmentLimits& limits() const { return limits_; }

  // Where the judgements of pictures alone may have been made ahead of the pass; null for
  // none. It outlives the searches.
  void SetLookahead(LookaheadJudge* lookahead) { lookahead_ = lookahead; }

 private:
  struct Continuation;
  // Where the piece that begins at `c` ends (one past its EOI), or -1; remembered.
  // *segments tells whether a marker segment (a table, a scan header) lies before its EOI.
  int64_t PieceEnd(int64_t c, int64_t* budget, bool* segments);
  // The restart number expected first after the seam, or -1 when the bytes before it say
  // nothing; the first restart number in the piece at `c`, or -1.
  // Each reads no more than *budget bytes and takes what it read from it.
  int RestartBefore(int64_t seam, int64_t floor, int64_t* budget);
  int RestartAfter(int64_t c, int64_t* budget);
  // The seams to try, block boundaries from `highest` down to `lowest`, at most max_seams:
  // first those just before `noise` (where the picture's decoding turned into noise; -1
  // for unknown), then the rest from the highest down.
  std::vector<int64_t> SeamOrder(int64_t lowest, int64_t highest, int64_t noise) const;
  // Where second pieces that lie before the first (at `s_block`) may begin, best first.
  std::vector<int64_t> PiecesBefore(int64_t s_block, int64_t* budget);
  struct Join {
    int64_t seam = 0, c = 0, end = 0;
  };
  // A join that decoded and fits at its seam.
  struct Passed {
    int64_t seam = 0, c = 0, end = 0;
    double jump = 0;
    bool layered = false;
    size_t attempt = SIZE_MAX;  // its place in FragmentResult::attempts, when kept
  };
  // Whether the second piece of `join` (taken for `broken`, with this seam jump) fits
  // another broken picture noted before the pass, of the same tables, about as well.
  bool OtherHeadFits(const WalkResult& broken, const Join& join, double jump, bool layered,
                     FragmentResult* result);
  // Whether the second piece of `join` is the end of another picture's scan: a scan header
  // lies in the run of picture blocks before it, that scan's data runs on to the same EOI, and
  // it codes as this picture does (SameCoding: a burst sibling cut in its header, which cannot
  // be judged as a rival; a scan header of a broken picture noted whole is left to
  // OtherHeadFits).
  bool InsideAnotherScan(const WalkResult& broken, const Join& join);
  // Whether the scan header at `sos` and the whole coding segments (tables, frame) in
  // [from, sos) that lead to it are the last of the picture at `soi`'s own, byte for byte;
  // true when they cannot be told apart.
  bool SameCoding(int64_t soi, int64_t from, int64_t sos);
  // The join that fits clearly best of those that passed, or null when none passed or two
  // of different continuations fit about as well (the result is then `ambiguous`); marks
  // the attempts kept accordingly.
  const Passed* ClearWinner(const std::vector<Passed>& passed, FragmentResult* result) const;
  // Copies the join's two pieces into `joined`, back to back.
  void CopyJoin(const Join& join, int64_t s, std::vector<uint8_t>* joined);
  // Where the first scan's entropy-coded data of the picture at `soi` begins; -1 if unknown.
  // *one_scan: that scan is a sequential frame's only one (it holds every component).
  // *tables, when asked: a hash of the segments that decide how the data decodes (tables,
  // frame and scan headers; not APPn or COM): pictures of one camera's burst share it.
  int64_t FirstScanData(int64_t soi, int64_t end, bool* one_scan, uint64_t* tables = nullptr);

  InputBuffer& buffer_;
  int64_t size_;
  JoinValidator& validator_;
  LookaheadJudge* lookahead_ = nullptr;
  FragmentLimits limits_;
  BlockIndex blocks_;
  // What the current search learnt of each continuation it looked at.
  struct Remembered {
    bool end_known = false, segments = false, restart_known = false;
    int restart = -1;
    int64_t end = -1;
    int8_t block_list = -1;  // whether an indirect block lies in the piece; -1 unknown
  };
  std::unordered_map<int64_t, Remembered> remembered_;
  // Pictures claimed whole, in increasing order of start: {start, end}.
  std::vector<std::pair<int64_t, int64_t>> claimed_;
  struct Kept {
    int64_t end = 0;
    JoinValidator::Judgement judgement;
  };
  std::unordered_map<int64_t, Kept> judgements_;  // by start
  struct Head {
    int64_t start = 0, end = 0;
    int64_t piece_end = 0;  // where its first piece ends at the latest, as its decode tells
    uint64_t tables = 0;
  };
  std::vector<Head> heads_;  // broken pictures met before the pass, by start
};

}  // namespace carving
