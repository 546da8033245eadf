/*
 * Feeds libjpeg from a block of memory in bounded windows instead of all at once. UseCarefulSource
 * starts with an empty buffer, so the first read goes through FillInputBuffer, which hands over
 * successive windows and then a made-up EOI. The data is not copied and must outlive the decoding.
 */
#include "carving_jpeg/careful_source.h"

#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace carving {

namespace {

struct CarefulSource {
  jpeg_source_mgr pub;  // first, so that the source manager is this
  const uint8_t* data;
  size_t size;
  size_t handed;  // the end of the last window handed over
  bool ran_dry;
};

CarefulSource* SourceOf(j_decompress_ptr cinfo) {
  return reinterpret_cast<CarefulSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// Returns TRUE even at the end of the data, so the decoder never suspends; it gets a warning and
// an EOI instead.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  CarefulSource* src = SourceOf(cinfo);
  if (src->handed >= src->size) {
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->ran_dry = true;
    src->pub.next_input_byte = kEoi;
    src->pub.bytes_in_buffer = sizeof kEoi;
    return TRUE;
  }
  const size_t at = src->handed;
  // Windows end on multiples of kCarefulWindow or at the end of the data: from 0, the first ends
  // at min(size, kCarefulWindow).
  const size_t end = std::min(src->size, (at / kCarefulWindow + 1) * kCarefulWindow);
  src->pub.next_input_byte = src->data + at;
  src->pub.bytes_in_buffer = end - at;
  src->handed = end;
  return TRUE;
}

}  // namespace

void SkipThroughFills(jpeg_decompress_struct* cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    // With count 10 and 4 bytes left, 6 carry over into the next window.
    count -= static_cast<long>(src->bytes_in_buffer);
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void UseCarefulSource(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size) {
  // A source already set is reused, so it must be a CarefulSource.
  if (cinfo->src == nullptr) {
    cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(CarefulSource)));
  }
  CarefulSource* src = SourceOf(cinfo);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInputBuffer;
  src->pub.skip_input_data = SkipThroughFills;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.next_input_byte = data;
  src->pub.bytes_in_buffer = 0;
  src->data = data;
  src->size = size;
  src->handed = 0;
  src->ran_dry = false;
}

size_t CarefulSourcePosition(const jpeg_decompress_struct* cinfo) {
  const auto* src = reinterpret_cast<const CarefulSource*>(cinfo->src);
  if (src == nullptr) return 0;
  // Once dry, next_input_byte points into kEoi, not into data, so no offset can be computed from
  // it.
  if (src->ran_dry) return src->size;
  return static_cast<size_t>(src->pub.next_input_byte - src->data);
}

}  // namespace carving
