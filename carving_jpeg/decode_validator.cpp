#include "carving_jpeg/decode_validator.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace carving {

namespace {

constexpr long kDecoderMemoryLimit = 256L << 20;
// Rows above the seam that the reference change is taken from, at most.
constexpr size_t kReferenceRows = 64;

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
  char message[JMSG_LENGTH_MAX] = {};
  // One value a pixel (the first component), row after row; and per row, how many bytes
  // of the input the decoder had read when the row came out.
  std::vector<uint8_t>* pixels = nullptr;
  std::vector<size_t>* consumed = nullptr;
  int width = 0;
  int height = 0;
  bool multi_scan = false;
};

DecodeState* StateOf(j_common_ptr cinfo) {
  return reinterpret_cast<DecodeState*>(cinfo);  // cinfo is DecodeState's first member
}

void Fail(j_common_ptr cinfo) {
  DecodeState* s = StateOf(cinfo);
  (*cinfo->err->format_message)(cinfo, s->message);
  s->failed = true;
  std::longjmp(s->errors.jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) Fail(cinfo);  // a warning fails the join; levels 0 and up are traces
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
  s->cinfo.mem->max_memory_to_use = kDecoderMemoryLimit;
  jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&s->cinfo, TRUE);
  s->cinfo.scale_num = 1;
  s->cinfo.scale_denom = 8;
  s->cinfo.do_fancy_upsampling = FALSE;
  s->cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&s->cinfo);
  s->multi_scan = jpeg_has_multiple_scans(&s->cinfo);
  const int components = s->cinfo.output_components;
  s->width = static_cast<int>(s->cinfo.output_width);
  s->height = static_cast<int>(s->cinfo.output_height);
  const size_t stride = static_cast<size_t>(s->width) * static_cast<size_t>(components);
  std::vector<uint8_t>& pixels = *s->pixels;
  pixels.resize(static_cast<size_t>(s->width) * static_cast<size_t>(s->height));
  s->consumed->resize(static_cast<size_t>(s->height));
  JSAMPARRAY row = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo),
                                                 JPOOL_IMAGE, static_cast<JDIMENSION>(stride), 1);
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    const auto y = static_cast<size_t>(s->cinfo.output_scanline);
    jpeg_read_scanlines(&s->cinfo, row, 1);
    for (size_t x = 0; x < static_cast<size_t>(s->width); ++x) {
      pixels[y * static_cast<size_t>(s->width) + x] = row[0][x * static_cast<size_t>(components)];
    }
    (*s->consumed)[y] = size - s->cinfo.src->bytes_in_buffer;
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

}  // namespace

JoinValidator::Judgement DecodeValidator::Judge(std::span<const uint8_t> picture, int64_t seam) {
  std::vector<uint8_t> pixels;
  std::vector<size_t> consumed;
  auto state = std::make_unique<DecodeState>();
  state->pixels = &pixels;
  state->consumed = &consumed;
  Decode(state.get(), picture.data(), picture.size());
  if (state->created) jpeg_destroy_decompress(&state->cinfo);

  Judgement judgement;
  if (state->failed) {
    judgement.problem = state->message;
    return judgement;
  }
  judgement.decoded = true;
  const int height = state->height;
  if (state->multi_scan || height < 3) return judgement;

  // The first row that needed bytes from past the seam, and the rows its blocks reach.
  int first = 0;
  while (first < height && consumed[static_cast<size_t>(first)] <= static_cast<size_t>(seam)) {
    ++first;
  }
  if (first >= height) return judgement;
  const int band = std::max(1, static_cast<int>(state->cinfo.max_v_samp_factor));
  double jump = 0;
  for (int y = std::max(1, first - band); y <= std::min(height - 1, first + 2 * band); ++y) {
    jump = std::max(jump, RowChange(pixels, state->width, y));
  }
  // The reference: the typical change between neighbouring rows above the band (or, when
  // the seam is near the top, below it).
  std::vector<double> changes;
  const int top = first - band;
  if (top > 4) {
    for (int y = std::max(1, top - static_cast<int>(kReferenceRows)); y < top; ++y) {
      changes.push_back(RowChange(pixels, state->width, y));
    }
  } else {
    for (int y = first + 2 * band + 1; y < height && changes.size() < kReferenceRows; ++y) {
      changes.push_back(RowChange(pixels, state->width, y));
    }
  }
  if (changes.empty()) return judgement;
  // A high quantile, so that an ordinary edge at the seam does not count as a jump.
  const size_t at = changes.size() * 9 / 10;
  std::nth_element(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(at),
                   changes.end());
  const double reference = std::max(changes[at], 2.0);
  judgement.seam_jump = jump / reference;
  return judgement;
}

}  // namespace carving
