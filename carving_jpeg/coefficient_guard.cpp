#include "carving_jpeg/coefficient_guard.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

// The entropy decoder's entry points, as libjpeg's internal header declares them.
struct jpeg_entropy_decoder {
  void (*start_pass)(j_decompress_ptr cinfo);
  boolean (*decode_mcu)(j_decompress_ptr cinfo, JBLOCKROW* MCU_data);
  boolean insufficient_data;
};

namespace carving {

namespace {

struct Guard {
  jpeg_progress_mgr pub;  // first, so that the progress manager is this
  void (*start_pass)(j_decompress_ptr) = nullptr;
  boolean (*decode_mcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;
  long mcu = 0;  // of the scan
  JCOEF last_dc[MAX_COMPONENTS] = {};
};

Guard* GuardOf(j_decompress_ptr cinfo) { return reinterpret_cast<Guard*>(cinfo->progress); }

boolean GuardedDecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks) {
  Guard* g = GuardOf(cinfo);
  if (!(*g->decode_mcu)(cinfo, blocks)) return FALSE;
  // Each restart interval begins its DC predictions at 0.
  if (cinfo->restart_interval != 0 && g->mcu % cinfo->restart_interval == 0) {
    for (JCOEF& dc : g->last_dc) dc = 0;
  }
  ++g->mcu;
  const bool dc_first = cinfo->Ss == 0 && cinfo->Ah == 0;
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const JCOEF* block = blocks[b][0];
    if (dc_first) {
      JCOEF& last = g->last_dc[cinfo->cur_comp_info[cinfo->MCU_membership[b]]->component_index];
      const auto difference = static_cast<int16_t>(block[0] - last);
      last = block[0];
      if (std::abs(int{difference}) > kMaxDcDifference) ERREXIT(cinfo, JERR_BAD_DCT_COEF);
    }
    if (cinfo->Se == 0) continue;
    for (int k = 1; k < DCTSIZE2; ++k) {
      if (std::abs(int{block[k]}) > kMaxAcMagnitude) ERREXIT(cinfo, JERR_BAD_DCT_COEF);
    }
  }
  return TRUE;
}

void Arm(j_decompress_ptr cinfo) {
  Guard* g = GuardOf(cinfo);
  jpeg_entropy_decoder* entropy = cinfo->entropy;
  if (entropy == nullptr || entropy->decode_mcu == GuardedDecodeMcu) return;
  g->decode_mcu = entropy->decode_mcu;
  entropy->decode_mcu = GuardedDecodeMcu;
}

// A new scan: a progressive decoder chooses its way through the scan here.
void GuardedStartPass(j_decompress_ptr cinfo) {
  Guard* g = GuardOf(cinfo);
  (*g->start_pass)(cinfo);
  g->mcu = 0;
  for (JCOEF& dc : g->last_dc) dc = 0;
  Arm(cinfo);
}

void Monitor(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  Guard* g = GuardOf(cinfo);
  jpeg_entropy_decoder* entropy = cinfo->entropy;
  if (entropy == nullptr || entropy->start_pass == GuardedStartPass) return;
  g->start_pass = entropy->start_pass;
  entropy->start_pass = GuardedStartPass;
  Arm(cinfo);
}

// Whether the table `table` (DC or AC) holds a category beyond an 8-bit picture's.
bool HoldsOutOfRange(const JHUFF_TBL* table, bool dc) {
  if (table == nullptr) return false;  // libjpeg fills in the standard table
  int count = 0;
  for (int l = 1; l <= 16; ++l) count += table->bits[l];
  for (int i = 0; i < count && i < 256; ++i) {
    const int value = table->huffval[i];
    if (dc ? value > 11 : (value & 15) > 10) return true;
  }
  return false;
}

}  // namespace

bool TablesReachOutOfRange(jpeg_decompress_struct* cinfo) {
  for (int i = 0; i < cinfo->comps_in_scan; ++i) {
    const jpeg_component_info* c = cinfo->cur_comp_info[i];
    if (c->dc_tbl_no >= 0 && c->dc_tbl_no < NUM_HUFF_TBLS &&
        HoldsOutOfRange(cinfo->dc_huff_tbl_ptrs[c->dc_tbl_no], true)) {
      return true;
    }
    if (c->ac_tbl_no >= 0 && c->ac_tbl_no < NUM_HUFF_TBLS &&
        HoldsOutOfRange(cinfo->ac_huff_tbl_ptrs[c->ac_tbl_no], false)) {
      return true;
    }
  }
  return false;
}

void GuardCoefficients(jpeg_decompress_struct* cinfo) {
  auto* g = static_cast<Guard*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                           JPOOL_PERMANENT, sizeof(Guard)));
  *g = Guard{};
  g->pub.progress_monitor = Monitor;
  cinfo->progress = &g->pub;
}

}  // namespace carving
