// A memory source for libjpeg-turbo that keeps it on its careful way through the data.
//
// libjpeg-turbo 2.1 decodes a sequential MCU its fast way when at least 512 bytes per block
// of the MCU are buffered, and that way turns a code of none of the table's into symbol 0
// without a warning; from a memory source (the whole picture buffered) nearly every MCU goes
// that way. Its careful way warns ("Corrupt JPEG data: bad Huffman code"), as a reader
// through a small buffer does at least near the buffer's ends. This source hands the picture
// over kCarefulWindow bytes at a time, so that every MCU is decoded the careful way: a
// judgement is as strict as the strictest common reader's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct jpeg_decompress_struct;

namespace carving {

// Bytes handed over at a time, at most: windows begin at multiples of it from the picture's
// start (fewer than 512, the least libjpeg's fast way asks for).
inline constexpr size_t kCarefulWindow = 256;

// Where a careful source stands when libjpeg warns, having last synchronised its source at
// `synced` (a warning within an MCU: the MCU's start) and read up to `read_to` since: it
// took in a new window during that reading if the reading crossed into one, and stands at
// that window's start.
inline size_t CarefulSourceStandsAt(size_t synced, size_t read_to) {
  if (read_to <= synced) return synced;
  return std::max(synced, (read_to - 1) / kCarefulWindow * kCarefulWindow);
}

// Makes libjpeg read `data` (which must outlive the decode) through a careful source. Once the
// data is used up, libjpeg is warned of the file's end and given an EOI, as from its memory
// source.
void UseCarefulSource(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size);

// The bytes of the picture the source has handed over and libjpeg has taken; the picture's
// size once it ran dry.
size_t CarefulSourcePosition(const jpeg_decompress_struct* cinfo);

// A source's skip_input_data for any source that hands its data over by fill_input_buffer:
// passes `count` bytes over, asking for the next buffers as it goes.
void SkipThroughFills(jpeg_decompress_struct* cinfo, long count);

}  // namespace carving
