// JudgeQuickly: what libjpeg's strict decode would make of a picture, told without libjpeg
// and several times faster, wherever that can be told for certain. The strict decode reads
// through a careful source (careful_source.h), so that every MCU goes libjpeg's careful way:
// a code of none of the table's is a bad Huffman code wherever it stands.
//
// Whether the decoder warns depends on the coded data alone, not on the pixels. For a
// progressive picture it depends on the coefficients only through which of them are nonzero
// (a refinement scan gives each nonzero coefficient of its band a correction bit, and each
// zero one a place in its runs), so one bit a coefficient is kept; libjpeg keeps them all,
// and goes over every block in every scan, which makes such a picture cost it ten to twenty
// times a sequential one. A sequential picture of one scan needs no state beyond the bit
// reader. Either way this judge follows libjpeg rule for rule: the frame and scan
// parameters and progression checks, the Huffman decoding, EOB runs, restart processing,
// byte stuffing and markers, and even when it refills its bit buffer, since that decides
// (with the careful source's windows) where its source stands when it warns. A progressive
// picture libjpeg could not hold within its memory budget is judged all the same, at a
// sixteenth of libjpeg's memory: libjpeg's verdict would be the same with memory enough.
//
// - kClean: libjpeg, decoding strictly (its first warning fails the picture), decodes the
//   picture SOI to EOI whole. For a join of a sequential picture (QuickJoinJudge), the
//   judgement carries the rows libjpeg gives at an eighth of the size, made as libjpeg makes
//   them from the blocks' DC coefficients.
// - kFault: libjpeg's first warning would be this one: a premature end of a scan's data, a
//   bad Huffman code, bytes left over before a marker, a restart marker out of order, the
//   data's end within a scan (a picture cut short with no marker after it); with its
//   message, where its source stood (`stopped_at`) and, for bytes left over, their count
//   (`left_over`).
// - kUnsure: anything this judge does not follow for certain: an arithmetic-coded or
//   lossless picture, a sequential one of several scans, a component count other than 1 or
//   3, unusual sampling, a table, segment or progression it is strict about, a colour
//   transform, a picture too large, data that ends between segments or while a marker is
//   looked for. The caller then asks libjpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace carving {

struct QuickJudgement {
  enum class Kind { kUnsure, kClean, kFault };
  Kind kind = Kind::kUnsure;
  std::string problem;
  int64_t stopped_at = -1;
  int64_t left_over = 0;
  bool layered = false;  // the picture is progressive (with kClean and kFault)
  // A clean sequential join's rows as libjpeg gives them at an eighth of the size, luma
  // alone (one value a pixel, row after row), and per row the bytes libjpeg had read when
  // it came out; `rows_per_band`: decoded rows per row of MCUs. Empty otherwise.
  std::vector<uint8_t> pixels;
  std::vector<size_t> consumed;
  int width = 0, height = 0, rows_per_band = 0;
  int64_t image_height = 0;  // at full size
};

// `picture`: SOI to EOI. `max_pixels`: a picture that declares more pixels is left to the
// caller (kUnsure). Thread-safe: it keeps no state.
QuickJudgement JudgeQuickly(std::span<const uint8_t> picture, uint64_t max_pixels);

// Of a sequential picture of one scan that libjpeg would fail (judged alone): where its
// decoding seems to turn into noise, the bytes before the first MCU from which its blocks'
// DC values stay far from their neighbours' (a decoder that read on into another file's
// bytes); -1 when that cannot be told. A guess, for where to look first: never a judgement.
int64_t WhereNoiseBegins(std::span<const uint8_t> picture, uint64_t max_pixels);

// The same judgement, for the joins of a fragment search: the joins of one first piece share
// its bytes up to the seam, so the first piece is decoded once (until its data runs out, or
// libjpeg's way through an MCU depends on how much follows) and each join takes up from the
// last MCU begun before. The answers are JudgeQuickly's, byte for byte. Not thread-safe:
// one a thread.
class QuickJoinJudge {
 public:
  QuickJoinJudge();
  ~QuickJoinJudge();
  QuickJoinJudge(const QuickJoinJudge&) = delete;
  QuickJoinJudge& operator=(const QuickJoinJudge&) = delete;

  // `seam`: where the join's second piece begins (0 or less: a picture alone).
  QuickJudgement Judge(std::span<const uint8_t> picture, int64_t seam, uint64_t max_pixels);

 private:
  struct FirstPiece;
  std::unique_ptr<FirstPiece> first_;  // the last first piece seen, and what it left
};

}  // namespace carving
