// The memory one picture's decoding may take, and what tells a picture beyond it.
//
// libjpeg decodes a picture of one scan a row of MCUs at a time, in little memory whatever
// its size; a picture of several scans (progressive, or sequential with its components in
// separate scans) needs every coefficient of it at once: 128 bytes a block, 384 MiB for an
// 8192x8192 picture of three full-size components. Every decode of the front ends and of the
// fragment search's judge is capped at kDecodeMemoryBudget (libjpeg's max_memory_to_use),
// and a picture that needs more is told apart from one that does not decode: it is too large
// to be decoded here, which says nothing of whether it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct jpeg_decompress_struct;

namespace carving {

inline constexpr int64_t kDecodeMemoryBudget = int64_t{64} << 20;

// After jpeg_read_header: the bytes of the coefficient buffer libjpeg will ask for, for a
// picture of several scans; 0 for a picture of one scan.
int64_t WholeCoefficientBytes(jpeg_decompress_struct* cinfo);

// The same of a picture's bytes, its header read by libjpeg (a decoder that cannot be
// capped, such as TurboJPEG's, is asked after this); -1 when the header cannot be read.
int64_t WholeCoefficientBytes(const uint8_t* data, size_t size);

// Of a failed decode, by libjpeg's message code: whether it failed for the memory budget
// (it has no backing store to spill the coefficients to).
bool FailedForBudget(int msg_code);

// Of a failed decode: whether it failed because libjpeg-turbo does not decode such pictures
// at all (lossless or hierarchical processes, a sample precision other than 8, arithmetic
// coding where it was left out): nothing is known of the data then.
bool FailedForCoding(int msg_code);

// "needs 384 MiB, more than the 64 MiB budget"
std::string BudgetText(int64_t needed);

}  // namespace carving
