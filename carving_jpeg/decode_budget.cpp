#include "carving_jpeg/decode_budget.h"

#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace carving {

int64_t WholeCoefficientBytes(jpeg_decompress_struct* cinfo) {
  if (!jpeg_has_multiple_scans(cinfo)) return 0;
  int64_t bytes = 0;
  for (int i = 0; i < cinfo->num_components; ++i) {
    const jpeg_component_info& c = cinfo->comp_info[i];
    // As libjpeg's coefficient controller rounds each component's blocks up.
    const int64_t h = c.h_samp_factor, v = c.v_samp_factor;
    const int64_t across = (int64_t{c.width_in_blocks} + h - 1) / h * h;
    const int64_t down = (int64_t{c.height_in_blocks} + v - 1) / v * v;
    bytes += across * down * static_cast<int64_t>(sizeof(JBLOCK));
  }
  return bytes;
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
  return "needs " + std::to_string((needed + kMiB - 1) / kMiB) + " MiB, more than the " +
         std::to_string(kDecodeMemoryBudget / kMiB) + " MiB budget";
}

}  // namespace carving
