#include "cli/jpeg_check.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "carving_jpeg/careful_source.h"
#include "carving_jpeg/coefficient_guard.h"
#include "carving_jpeg/decode_budget.h"
#include "carving_jpeg/entropy_reader.h"
#include "carving_jpeg/quick_judge.h"

namespace cli {

namespace {

constexpr size_t kSourceBlock = size_t{64} << 10;
constexpr int kEoiCode = 0xD9;

// Everything the decoder touches lives here, on the heap: after a longjmp only this
// state is trusted, and no C++ object lies between setjmp and the jump.
struct DecodeState {
  jpeg_decompress_struct cinfo;
  struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
  } errors;
  struct Source {
    jpeg_source_mgr pub;
    SpanReader* reader;
    JOCTET buffer[kSourceBlock];
    size_t buffered = 0;  // bytes in the buffer
    size_t handed = 0;    // of which handed to libjpeg
  } source;

  bool created = false;
  bool header_read = false;
  bool stopped = false;  // a warning or an error ended the decoding
  bool fatal = false;    // it was an error, not a warning
  bool suspect = false;  // the header declares too many pixels for the image's size
  int64_t needed = 0;    // the coefficient buffer's bytes, when more than the budget
  int msg_code = 0;
  int unread_marker = 0;
  JDIMENSION rows_decoded = 0;
  JDIMENSION rows_expected = 0;
  JDIMENSION width = 0, height = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

DecodeState* StateOf(j_common_ptr cinfo) {
  // cinfo is the first member of DecodeState.
  return reinterpret_cast<DecodeState*>(cinfo);
}

void Stop(j_common_ptr cinfo, bool fatal) {
  DecodeState* s = StateOf(cinfo);
  (*cinfo->err->format_message)(cinfo, s->message);
  s->stopped = true;
  s->fatal = fatal;
  s->msg_code = cinfo->err->msg_code;
  s->unread_marker = s->cinfo.unread_marker;
  s->rows_decoded = s->cinfo.output_scanline;
  std::longjmp(s->errors.jump, 1);
}

void ErrorExit(j_common_ptr cinfo) { Stop(cinfo, true); }

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) Stop(cinfo, false);  // warnings; levels 0 and up are trace messages
}

void OutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The buffer is handed over carving::kCarefulWindow bytes at a time, so that libjpeg
// decodes every MCU its careful way, which warns of a bad Huffman code (careful_source.h).
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<DecodeState::Source*>(cinfo->src);
  if (src->handed >= src->buffered) {
    src->buffered = src->reader->Read(src->buffer, sizeof src->buffer);
    src->handed = 0;
    if (src->buffered == 0) {
      // As libjpeg's own sources do: warn, then give it an end marker to finish on.
      WARNMS(cinfo, JWRN_JPEG_EOF);
      src->buffer[0] = 0xFF;
      src->buffer[1] = JPEG_EOI;
      src->buffered = 2;
    }
  }
  const size_t n = std::min(carving::kCarefulWindow, src->buffered - src->handed);
  src->pub.next_input_byte = src->buffer + src->handed;
  src->pub.bytes_in_buffer = n;
  src->handed += n;
  return TRUE;
}

// The decoding proper. Fills in *s; returns normally whether it succeeded or not.
void Decode(DecodeState* s, SpanReader* reader, int64_t image_length) {
  s->cinfo.err = jpeg_std_error(&s->errors.pub);
  s->errors.pub.error_exit = ErrorExit;
  s->errors.pub.emit_message = EmitMessage;
  s->errors.pub.output_message = OutputMessage;
  if (setjmp(s->errors.jump)) return;

  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.mem->max_memory_to_use = carving::kDecodeMemoryBudget;
  s->source.reader = reader;
  s->source.pub.init_source = InitSource;
  s->source.pub.fill_input_buffer = FillInputBuffer;
  s->source.pub.skip_input_data = carving::SkipThroughFills;
  s->source.pub.resync_to_restart = jpeg_resync_to_restart;
  s->source.pub.term_source = TermSource;
  s->source.pub.bytes_in_buffer = 0;
  s->source.pub.next_input_byte = nullptr;
  s->cinfo.src = &s->source.pub;

  jpeg_read_header(&s->cinfo, TRUE);
  s->header_read = true;
  s->rows_expected = s->cinfo.image_height;
  s->width = s->cinfo.image_width;
  s->height = s->cinfo.image_height;
  const auto pixels = static_cast<uint64_t>(s->width) * s->height;
  if (pixels > static_cast<uint64_t>(kMaxPixelsPerByte) * static_cast<uint64_t>(image_length)) {
    s->suspect = true;
    return;
  }
  if (const int64_t needed = carving::WholeCoefficientBytes(&s->cinfo);
      needed > carving::kDecodeMemoryBudget) {
    s->needed = needed;
    return;
  }
  if (jpeg_has_multiple_scans(&s->cinfo) || carving::TablesReachOutOfRange(&s->cinfo)) {
    carving::GuardCoefficients(&s->cinfo);
  }
  jpeg_start_decompress(&s->cinfo);
  const JDIMENSION stride =
      s->cinfo.output_width * static_cast<JDIMENSION>(s->cinfo.output_components);
  JSAMPARRAY row = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo),
                                                 JPOOL_IMAGE, stride, 1);
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    jpeg_read_scanlines(&s->cinfo, row, 1);
  }
  s->rows_decoded = s->cinfo.output_scanline;
  jpeg_finish_decompress(&s->cinfo);
}

// A picture of several scans whose coefficients libjpeg cannot hold within the budget
// (`needed` bytes of them): the quick judge tells what libjpeg would, at a word a block, where
// it is sure and the picture's bytes fit beside that; else it is too large to verify.
void JudgeWithinBudget(const ImageSpan& span, int64_t needed, JpegCheck* check) {
  check->status = JpegCheck::Status::kTooLarge;
  check->message = carving::BudgetText(needed);
  // A word a block where libjpeg keeps 64 coefficients.
  const int64_t words = needed / DCTSIZE2 / static_cast<int64_t>(sizeof(JCOEF)) *
                        static_cast<int64_t>(sizeof(uint64_t));
  if (span.length + words > carving::kDecodeMemoryBudget) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(span.length));
  SpanReader reader(span);
  size_t got = 0;
  while (got < bytes.size()) {
    const size_t n = reader.Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  if (!reader.error().empty()) {
    check->status = JpegCheck::Status::kUnreadable;
    check->message = reader.error();
    return;
  }
  bytes.resize(got);
  const auto max_pixels = static_cast<uint64_t>(kMaxPixelsPerByte) * bytes.size();
  const carving::QuickJudgement quick = carving::JudgeQuickly(bytes, max_pixels);
  using Kind = carving::QuickJudgement::Kind;
  if (quick.kind == Kind::kUnsure) return;
  if (quick.kind == Kind::kClean) {
    check->status = JpegCheck::Status::kComplete;
    check->message.clear();
    return;
  }
  check->message = quick.problem;
  // As from libjpeg: the data ran out, or the marker the scan ran into is the EOI (the
  // first marker from where its source stood). A picture of several scans gives no row
  // before its last scan.
  carving::entropy::MarkerFound marker;
  const bool ended_early =
      quick.problem == "Premature end of JPEG file" ||
      (quick.problem == "Corrupt JPEG data: premature end of data segment" &&
       carving::entropy::NextMarker(bytes, static_cast<size_t>(quick.stopped_at), &marker) &&
       marker.code == kEoiCode);
  check->status = ended_early ? JpegCheck::Status::kTruncated : JpegCheck::Status::kCorrupt;
  check->rows_decoded = 0;
}

}  // namespace

const char* StatusName(JpegCheck::Status status) {
  switch (status) {
    case JpegCheck::Status::kComplete:
      return "complete";
    case JpegCheck::Status::kTruncated:
      return "truncated";
    case JpegCheck::Status::kCorrupt:
      return "corrupt";
    case JpegCheck::Status::kUnreadable:
      return "unreadable";
    case JpegCheck::Status::kSuspect:
      return "suspect";
    case JpegCheck::Status::kTooLarge:
      return "too large";
  }
  return "unreadable";
}

JpegCheck CheckJpeg(const ImageSpan& span) {
  JpegCheck check;
  SpanReader reader(span);
  if (!reader.ok()) {
    check.message = reader.error();
    return check;
  }
  auto state = std::make_unique<DecodeState>();
  Decode(state.get(), &reader, span.length);
  if (state->created) jpeg_destroy_decompress(&state->cinfo);
  const DecodeState& s = *state;

  if (!reader.error().empty()) {
    check.message = reader.error();  // the bytes ended because they could not be read
    return check;
  }
  check.rows_decoded = static_cast<int>(s.rows_decoded);
  check.rows_expected = static_cast<int>(s.rows_expected);
  if (s.header_read) {
    check.width = static_cast<int>(s.width);
    check.height = static_cast<int>(s.height);
  }
  if (s.suspect) {
    check.status = JpegCheck::Status::kSuspect;
    check.message = "declares " + std::to_string(check.width) + "\u00d7" +
                    std::to_string(check.height) + " in " + std::to_string(span.length) + " bytes";
    return check;
  }
  if (s.needed > 0) {
    JudgeWithinBudget(span, s.needed, &check);
    return check;
  }
  if (!s.stopped) {
    check.status = JpegCheck::Status::kComplete;
    return check;
  }
  if (s.fatal && carving::FailedForBudget(s.msg_code)) {
    check.status = JpegCheck::Status::kTooLarge;
    check.message =
        "needs more than the " + std::to_string(carving::kDecodeMemoryBudget >> 20) + " MiB budget";
    return check;
  }
  check.message = s.message;
  // The data ran out, or an end marker stands where image data should go on: the image
  // was cut short, as when a carve ends at an FF D9 that belongs to an embedded thumbnail.
  const bool ended_early =
      !s.fatal && (s.msg_code == JWRN_JPEG_EOF ||
                   (s.msg_code == JWRN_HIT_MARKER && s.unread_marker == kEoiCode));
  check.status = ended_early && s.header_read && s.rows_decoded < s.rows_expected
                     ? JpegCheck::Status::kTruncated
                     : JpegCheck::Status::kCorrupt;
  return check;
}

std::string Describe(const JpegCheck& check) {
  std::string text = StatusName(check.status);
  switch (check.status) {
    case JpegCheck::Status::kComplete:
      break;
    case JpegCheck::Status::kTruncated:
      text += " (" + std::to_string(check.rows_decoded) + " of " +
              std::to_string(check.rows_expected) + " rows)";
      break;
    case JpegCheck::Status::kCorrupt:
    case JpegCheck::Status::kUnreadable:
      text += " (" + check.message + ")";
      break;
    case JpegCheck::Status::kSuspect:
      text += ": " + check.message;
      break;
    case JpegCheck::Status::kTooLarge:
      text += " to verify (" + check.message + ")";
      break;
  }
  return text;
}

}  // namespace cli
