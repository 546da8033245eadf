#include "carving_jpeg/decode_validator.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "carving_jpeg/careful_source.h"
#include "carving_jpeg/coefficient_guard.h"
#include "carving_jpeg/decode_budget.h"
#include "carving_jpeg/quick_judge.h"

namespace carving {

namespace {

// Rows above the seam that the reference change is taken from, at most.
constexpr size_t kReferenceRows = 64;
// Decoded rows wanted at least, for the seam to be judged against rows elsewhere.
constexpr unsigned kRowsWanted = 48;
// A seam that cannot be judged (too few rows, or no pixel after it) does not fit.
constexpr double kUnjudged = JoinValidator::kUnjudgedSeam;

// Everything the decoder touches lives here, on the heap: after a longjmp only this state
// is trusted, and no C++ object lies between setjmp and the jump.
struct DecodeState {
  jpeg_decompress_struct cinfo;
  struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
  } errors;
  bool created = false;
  bool failed = false;
  // It failed for want of memory or of a decoder for its coding: nothing is known of its data.
  bool undecidable = false;
  // A sequential picture's warnings are passed over, so that its rows come out whole; a
  // progressive picture's first warning fails it, as it would a join.
  bool tolerant = false;
  size_t stopped_at = 0;  // bytes read when it failed
  size_t size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  int code = 0;  // the message's
  int64_t left_over = 0;
  // One value a pixel (the first output component), row after row; and per row, how many bytes
  // of the input the decoder had read when the row came out.
  std::vector<uint8_t>* pixels = nullptr;
  std::vector<size_t>* consumed = nullptr;
  int width = 0;
  int height = 0;
  bool multi_scan = false;
  // The size decoded at. At full size, every component: only the sum of the changes
  // between neighbouring values is kept (a row at a time), not the pixels.
  enum class Scale { kEighth, kRowsEnough, kFull } scale = Scale::kRowsEnough;
  double change_sum = 0;
  double change_count = 0;
};

DecodeState* StateOf(j_common_ptr cinfo) {
  return reinterpret_cast<DecodeState*>(cinfo);  // cinfo is DecodeState's first member
}

void Fail(j_common_ptr cinfo) {
  DecodeState* s = StateOf(cinfo);
  (*cinfo->err->format_message)(cinfo, s->message);
  s->failed = true;
  s->code = cinfo->err->msg_code;
  if (s->code == JWRN_EXTRANEOUS_DATA) s->left_over = cinfo->err->msg_parm.i[0];
  s->undecidable = FailedForBudget(s->code) || FailedForCoding(s->code);
  if (s->cinfo.src != nullptr) s->stopped_at = CarefulSourcePosition(&s->cinfo);
  std::longjmp(s->errors.jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  // A warning fails the join; levels 0 and up are traces.
  const DecodeState* s = StateOf(cinfo);
  if (level < 0 && (!s->tolerant || s->cinfo.progressive_mode)) Fail(cinfo);
}

void OutputMessage(j_common_ptr) {}

void Decode(DecodeState* s, const uint8_t* data, size_t size) {
  s->cinfo.err = jpeg_std_error(&s->errors.pub);
  s->errors.pub.error_exit = Fail;
  s->errors.pub.emit_message = EmitMessage;
  s->errors.pub.output_message = OutputMessage;
  if (setjmp(s->errors.jump)) return;

  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.mem->max_memory_to_use = kDecodeMemoryBudget;
  s->size = size;
  UseCarefulSource(&s->cinfo, data, size);
  jpeg_read_header(&s->cinfo, TRUE);
  const auto declared = uint64_t{s->cinfo.image_width} * s->cinfo.image_height;
  if (declared > static_cast<uint64_t>(kMaxPixelsPerByte) * size) {
    // A few hostile bytes would otherwise be decoded into billions of pixels.
    std::snprintf(s->message, sizeof s->message, "declares %u\u00d7%u in %zu bytes",
                  s->cinfo.image_width, s->cinfo.image_height, size);
    s->failed = true;
    s->stopped_at = CarefulSourcePosition(&s->cinfo);
    return;
  }
  if (const int64_t needed = WholeCoefficientBytes(&s->cinfo); needed > kDecodeMemoryBudget) {
    std::snprintf(s->message, sizeof s->message, "too large to judge: %s",
                  BudgetText(needed).c_str());
    s->failed = true;
    s->undecidable = true;
    s->stopped_at = CarefulSourcePosition(&s->cinfo);
    return;
  }
  // A strict decode fails a coefficient out of range (coefficient_guard.h). A sequential
  // picture's AC coefficients are seen only at a quarter of the size or more, and those of a
  // component the output needs: it is decoded so only where its tables can code such values
  // (or its scans are several, whose tables are not known yet).
  bool sequential_guarded = false;
  if (!s->tolerant && s->scale != DecodeState::Scale::kFull) {
    if (s->cinfo.progressive_mode) {
      GuardCoefficients(&s->cinfo);
    } else if (jpeg_has_multiple_scans(&s->cinfo) || TablesReachOutOfRange(&s->cinfo)) {
      GuardCoefficients(&s->cinfo);
      sequential_guarded = true;
    }
  }
  s->cinfo.scale_num = 1;
  // An eighth of the size where that leaves rows enough to compare; small pictures larger.
  unsigned denom = s->scale == DecodeState::Scale::kFull ? 1 : sequential_guarded ? 4 : 8;
  while (s->scale == DecodeState::Scale::kRowsEnough && denom > 1 &&
         s->cinfo.image_height / denom < kRowsWanted) {
    denom /= 2;
  }
  s->cinfo.scale_denom = denom;
  s->cinfo.do_fancy_upsampling = FALSE;
  // Rows are compared by their first value a pixel: of a YCbCr picture, its luma alone, which
  // spares the decoder the colour components' transforms and conversion (they are still read,
  // so that their data is checked as strictly).
  if (s->scale != DecodeState::Scale::kFull && s->cinfo.jpeg_color_space == JCS_YCbCr) {
    s->cinfo.out_color_space = sequential_guarded ? JCS_YCbCr : JCS_GRAYSCALE;
  }
  s->cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&s->cinfo);
  s->multi_scan = jpeg_has_multiple_scans(&s->cinfo);
  const int components = s->cinfo.output_components;
  s->width = static_cast<int>(s->cinfo.output_width);
  s->height = static_cast<int>(s->cinfo.output_height);
  const size_t stride = static_cast<size_t>(s->width) * static_cast<size_t>(components);
  JSAMPARRAY row = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo),
                                                 JPOOL_IMAGE, static_cast<JDIMENSION>(stride), 2);
  if (s->scale == DecodeState::Scale::kFull) {
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
      const JDIMENSION y = s->cinfo.output_scanline;
      JSAMPROW here = row[y % 2];
      jpeg_read_scanlines(&s->cinfo, &here, 1);
      const JSAMPROW above = row[(y + 1) % 2];
      const auto step = static_cast<size_t>(components);
      int64_t sum = 0;
      for (size_t x = step; x < stride; ++x) sum += std::abs(here[x] - here[x - step]);
      if (y > 0) {
        for (size_t x = 0; x < stride; ++x) sum += std::abs(here[x] - above[x]);
      }
      s->change_sum += static_cast<double>(sum);
      s->change_count += static_cast<double>(stride) * (y > 0 ? 2 : 1);
    }
    jpeg_finish_decompress(&s->cinfo);
    return;
  }
  std::vector<uint8_t>& pixels = *s->pixels;
  pixels.resize(static_cast<size_t>(s->width) * static_cast<size_t>(s->height));
  s->consumed->resize(static_cast<size_t>(s->height));
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    const auto y = static_cast<size_t>(s->cinfo.output_scanline);
    jpeg_read_scanlines(&s->cinfo, row, 1);
    for (size_t x = 0; x < static_cast<size_t>(s->width); ++x) {
      pixels[y * static_cast<size_t>(s->width) + x] = row[0][x * static_cast<size_t>(components)];
    }
    (*s->consumed)[y] = CarefulSourcePosition(&s->cinfo);
  }
  jpeg_finish_decompress(&s->cinfo);
}

// How much row y differs from row y - 1, per pixel.
double RowChange(const std::vector<uint8_t>& pixels, int width, int y) {
  const auto w = static_cast<size_t>(width);
  const uint8_t* above = &pixels[static_cast<size_t>(y - 1) * w];
  const uint8_t* here = &pixels[static_cast<size_t>(y) * w];
  int64_t sum = 0;
  for (size_t x = 0; x < w; ++x) sum += std::abs(here[x] - above[x]);
  return static_cast<double>(sum) / static_cast<double>(w);
}

// Decoded rows per row of MCUs: the band a seam's damage spreads over.
int RowsPerBand(const DecodeState& s) {
  return std::max(1, s.cinfo.max_v_samp_factor * s.cinfo.min_DCT_scaled_size);
}

// The decoding of a picture, at an eighth of its size.
struct Decoded {
  std::vector<uint8_t> pixels;
  std::vector<size_t> consumed;
  std::unique_ptr<DecodeState> state = std::make_unique<DecodeState>();
};

std::unique_ptr<Decoded> DecodeSmall(std::span<const uint8_t> picture, bool tolerant,
                                     DecodeState::Scale scale) {
  auto d = std::make_unique<Decoded>();
  d->state->pixels = &d->pixels;
  d->state->consumed = &d->consumed;
  d->state->tolerant = tolerant;
  d->state->scale = scale;
  Decode(d->state.get(), picture.data(), picture.size());
  if (d->state->created) jpeg_destroy_decompress(&d->state->cinfo);
  return d;
}

// The typical change among `changes` (between neighbouring rows): a high quantile, so that
// an ordinary edge does not count as a jump; -1 for none.
double Typical(std::vector<double> changes) {
  if (changes.empty()) return -1;
  const size_t at = changes.size() * 9 / 10;
  std::nth_element(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(at),
                   changes.end());
  return std::max(changes[at], 2.0);
}

// The typical change between neighbouring rows in [from, to).
double TypicalChange(const std::vector<uint8_t>& pixels, int width, int from, int to) {
  std::vector<double> changes;
  for (int y = std::max(1, from); y < to; ++y) changes.push_back(RowChange(pixels, width, y));
  return Typical(std::move(changes));
}

// Decoded rows, and per row the bytes read when it came out; `band`: rows per row of MCUs.
struct Rows {
  const std::vector<uint8_t>& pixels;
  const std::vector<size_t>& consumed;
  int width = 0, height = 0, band = 1;
};

// How much the rows where bytes past the seam first show differ from each other, against
// the typical change of the rows around them.
double SeamJump(const Rows& rows, int64_t seam) {
  const int height = rows.height;
  if (height < 3) return kUnjudged;
  // The first row that needed bytes from past the seam, and the rows its blocks reach.
  int first = 0;
  while (first < height && rows.consumed[static_cast<size_t>(first)] <= static_cast<size_t>(seam)) {
    ++first;
  }
  if (first >= height) return kUnjudged;
  const int band = rows.band;
  // Rows of the first piece above the seam are the evidence that the second carries it on:
  // a seam in the first rows of MCUs has none (whatever follows looks continuous against
  // rows of its own). Below, the first row past the seam is enough: the last rows of a
  // picture jump at a wrong seam as plainly as any.
  if (first - band < 2) return kUnjudged;
  double jump = 0;
  for (int y = std::max(1, first - band); y <= std::min(height - 1, first + 2 * band); ++y) {
    jump = std::max(jump, RowChange(rows.pixels, rows.width, y));
  }
  // Against the rows above the band and below it, the smoother of the two: rows decoded
  // from someone else's data (a first piece that ran on past its end) are noise, and would
  // make any jump look ordinary.
  const int top = first - band;
  const int bottom = first + 2 * band + 1;
  const auto reference = static_cast<int>(kReferenceRows);
  const double above = top > 4 ? TypicalChange(rows.pixels, rows.width, top - reference, top) : -1;
  const double below = bottom + 4 < height ? TypicalChange(rows.pixels, rows.width, bottom,
                                                           std::min(height, bottom + reference))
                                           : -1;
  const double typical = above > 0 && below > 0 ? std::min(above, below) : std::max(above, below);
  return typical > 0 ? jump / typical : kUnjudged;
}

// In a picture that did not decode cleanly, the bytes read by the end of the first band
// of rows that jumps from the rows above it: the picture stops being itself before there.
// -1 when no row jumps.
int64_t FirstJump(const Decoded& d) {
  const int height = d.state->height;
  const int band = RowsPerBand(*d.state);
  // Each row's change from the row above, once: every row is compared with the up to
  // kReferenceRows rows above it.
  std::vector<double> change(static_cast<size_t>(std::max(height, 1)), 0.0);
  for (int y = 1; y < height; ++y) {
    change[static_cast<size_t>(y)] = RowChange(d.pixels, d.state->width, y);
  }
  for (int y = 5; y < height; ++y) {
    const auto from = static_cast<size_t>(std::max(1, y - static_cast<int>(kReferenceRows)));
    const double typical = Typical(std::vector<double>(
        change.begin() + static_cast<std::ptrdiff_t>(from), change.begin() + y));
    if (typical > 0 && change[static_cast<size_t>(y)] > 3 * typical) {
      return static_cast<int64_t>(d.consumed[static_cast<size_t>(std::min(height - 1, y + band))]);
    }
  }
  return -1;
}

}  // namespace

JoinValidator::Judgement DecodeValidator::Judge(std::span<const uint8_t> picture, int64_t seam) {
  using Scale = DecodeState::Scale;
  using Kind = QuickJudgement::Kind;
  Judgement judgement;
  // Where the decoder stopped being the picture, once it failed: decoded on through the
  // warnings, the rows tell (a picture alone, of one scan).
  const auto find_jump = [&] {
    const std::unique_ptr<Decoded> tolerant = DecodeSmall(picture, true, Scale::kRowsEnough);
    const DecodeState& rows = *tolerant->state;
    if (!rows.failed && !rows.multi_scan) {
      const int64_t jump = FirstJump(*tolerant);
      if (jump >= 0) judgement.stopped_at = std::min(judgement.stopped_at, jump);
    }
  };
  if (quick_checks_) {
    // The joins of one search share their first piece: each thread keeps the last one's
    // decoding, and takes up from there.
    thread_local QuickJoinJudge joins;
    const auto max_pixels = static_cast<uint64_t>(kMaxPixelsPerByte) * picture.size();
    QuickJudgement quick = joins.Judge(picture, seam, max_pixels);
    // What libjpeg's strict decode would say. A sequential join that decodes still wants
    // its rows, to judge its seam; a picture of several scans has none to judge.
    const bool rows_wanted = !quick.layered && seam >= 0 && quick.kind == Kind::kClean;
    // Its rows at an eighth of the size came with it: what libjpeg decodes a picture of so
    // many rows at.
    if (rows_wanted && !quick.pixels.empty() &&
        quick.image_height / 8 >= static_cast<int64_t>(kRowsWanted)) {
      judgement.decoded = true;
      judgement.seam_jump = SeamJump(
          {quick.pixels, quick.consumed, quick.width, quick.height, quick.rows_per_band}, seam);
      return judgement;
    }
    if (quick.kind != Kind::kUnsure && !rows_wanted) {
      judgement.decoded = quick.kind == Kind::kClean;
      judgement.layered = judgement.decoded && quick.layered;
      judgement.problem = std::move(quick.problem);
      judgement.stopped_at = quick.kind == Kind::kFault ? quick.stopped_at : -1;
      judgement.left_over = quick.left_over;
      if (quick.kind == Kind::kFault && seam < 0 && !quick.layered) {
        find_jump();
        judgement.noise_from = WhereNoiseBegins(picture, max_pixels);
      }
      return judgement;
    }
  }
  // A picture judged alone is most often whole: it is decoded at an eighth of its size
  // whatever its height, since no seam is to be judged.
  const std::unique_ptr<Decoded> strict =
      DecodeSmall(picture, false, seam < 0 ? Scale::kEighth : Scale::kRowsEnough);
  const DecodeState& state = *strict->state;
  if (state.failed) {
    judgement.problem = state.message;
    if (state.undecidable) {
      judgement.undecidable = true;
      return judgement;
    }
    judgement.stopped_at = static_cast<int64_t>(state.stopped_at);
    judgement.left_over = state.left_over;
    if (seam < 0 && !state.multi_scan && state.height > 0) find_jump();
    return judgement;
  }
  judgement.decoded = true;
  judgement.layered = state.multi_scan;
  if (state.multi_scan || seam < 0) return judgement;
  judgement.seam_jump = SeamJump(
      {strict->pixels, strict->consumed, state.width, state.height, RowsPerBand(state)}, seam);
  return judgement;
}

double DecodeValidator::Roughness(std::span<const uint8_t> picture) {
  const std::unique_ptr<Decoded> full = DecodeSmall(picture, false, DecodeState::Scale::kFull);
  const DecodeState& state = *full->state;
  if (state.failed || state.change_count == 0) return -1;
  return state.change_sum / state.change_count;
}

}  // namespace carving
