// JudgeProgressive: what libjpeg would make of a progressive picture, told without libjpeg
// and several times faster.
//
// A progressive picture costs libjpeg ten to twenty times a sequential one of the same size:
// every scan goes over every block of the picture's coefficients. Whether the decoder warns,
// though, depends on the coefficients only through which of them are nonzero (a refinement
// scan gives each nonzero coefficient of its band a correction bit, and each zero one a place
// in its runs). So this check keeps one bit a coefficient and follows libjpeg's progressive
// decoding rule for rule: the scan parameters and progression checks, the Huffman decoding,
// EOB runs, restart processing, byte stuffing and markers, and even when libjpeg refills its
// bit buffer, since that decides where its source stands when it warns.
//
// - kClean: libjpeg, decoding strictly (its first warning fails the picture), decodes the
//   picture SOI to EOI whole.
// - kFault: libjpeg's first warning would be this one: a premature end of a scan's data, a
//   bad Huffman code, bytes left over before a marker, a restart marker out of order; with
//   its message, where its source stood (`stopped_at`) and, for bytes left over, their count
//   (`left_over`).
// - kUnsure: anything this check does not follow for certain: a sequential or
//   arithmetic-coded picture, a component count other than 1 or 3, unusual sampling, a
//   table, segment or progression it is strict about, a colour transform, a picture too
//   large, coefficients that run past their band (which libjpeg passes over quietly), a
//   picture that does not end at a marker. The caller then asks libjpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace carving {

struct ProgressiveJudgement {
  enum class Kind { kUnsure, kClean, kFault };
  Kind kind = Kind::kUnsure;
  std::string problem;
  int64_t stopped_at = -1;
  int64_t left_over = 0;
};

// `picture`: SOI to EOI. `max_pixels`: a picture that declares more pixels is left to the
// caller (kUnsure). Thread-safe: it keeps no state.
ProgressiveJudgement JudgeProgressive(std::span<const uint8_t> picture, uint64_t max_pixels);

// The same judgement, for the joins of a fragment search: the joins of one first piece share
// its bytes up to the seam, so the first piece is decoded once (until its data runs out) and
// each join takes up from the last MCU begun within it. The answers are JudgeProgressive's,
// byte for byte. Not thread-safe: one a thread.
class ProgressiveJudge {
 public:
  ProgressiveJudge();
  ~ProgressiveJudge();
  ProgressiveJudge(const ProgressiveJudge&) = delete;
  ProgressiveJudge& operator=(const ProgressiveJudge&) = delete;

  // `seam`: where the join's second piece begins (0 or less: a picture alone).
  ProgressiveJudgement Judge(std::span<const uint8_t> picture, int64_t seam, uint64_t max_pixels);

 private:
  struct FirstPiece;
  std::unique_ptr<FirstPiece> first_;  // the last first piece seen, and what it left
};

}  // namespace carving
