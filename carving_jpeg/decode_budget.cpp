/*
 * Works out from a JPEG's header the memory a multi-scan picture's coefficients take, and sorts
 * failed decodes by message code. The overload taking raw bytes sets up its own decompressor,
 * reads just the header and hands it to the overload taking a cinfo. A libjpeg error on the way
 * jumps past the assignment, so the result stays -1.
 */
#include "carving_jpeg/decode_budget.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "carving_jpeg/careful_source.h"

namespace carving {

int64_t WholeCoefficientBytes(jpeg_decompress_struct* cinfo) {
  if (!jpeg_has_multiple_scans(cinfo)) return 0;
  int64_t bytes = 0;
  for (int i = 0; i < cinfo->num_components; ++i) {
    const jpeg_component_info& c = cinfo->comp_info[i];
    // As libjpeg's coefficient controller rounds each component's blocks up.
    const int64_t h = c.h_samp_factor, v = c.v_samp_factor;
    // Rounds up to a multiple of the sampling factor: 5 blocks with h = 2 give (5 + 1) / 2 * 2 =
    // 6.
    const int64_t across = (int64_t{c.width_in_blocks} + h - 1) / h * h;
    const int64_t down = (int64_t{c.height_in_blocks} + v - 1) / v * v;
    bytes += across * down * static_cast<int64_t>(sizeof(JBLOCK));
  }
  return bytes;
}

namespace {

// On the heap: after a longjmp only this state is trusted.
struct HeaderRead {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  int64_t bytes = -1;
};

void Abandon(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<HeaderRead*>(cinfo)->jump, 1);  // cinfo comes first
}

// Warnings and traces are dropped, so only an error ends the header read.
void Quiet(j_common_ptr, int) {}

}  // namespace

int64_t WholeCoefficientBytes(const uint8_t* data, size_t size) {
  auto read = std::make_unique<HeaderRead>();
  read->cinfo.err = jpeg_std_error(&read->errors);
  read->errors.error_exit = Abandon;
  read->errors.emit_message = Quiet;
  if (setjmp(read->jump) == 0) {
    jpeg_create_decompress(&read->cinfo);
    UseCarefulSource(&read->cinfo, data, size);
    jpeg_read_header(&read->cinfo, TRUE);
    read->bytes = WholeCoefficientBytes(&read->cinfo);
  }
  // Reached after a full read and after a jump alike, so the decompressor is released either way.
  jpeg_destroy_decompress(&read->cinfo);
  return read->bytes;
}

bool FailedForBudget(int msg_code) {
  return msg_code == JERR_NO_BACKING_STORE || msg_code == JERR_OUT_OF_MEMORY;
}

bool FailedForCoding(int msg_code) {
  return msg_code == JERR_SOF_UNSUPPORTED || msg_code == JERR_ARITH_NOTIMPL ||
         msg_code == JERR_BAD_PRECISION || msg_code == JERR_NOT_COMPILED;
}

std::string BudgetText(int64_t needed) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  // Rounds up, so a need one byte over 64 MiB reads as 65, not as the budget itself.
  return "needs " + std::to_string((needed + kMiB - 1) / kMiB) + " MiB, more than the " +
         std::to_string(kDecodeMemoryBudget / kMiB) + " MiB budget";
}

}  // namespace carving
