// StructureWalk: reads a JPEG the way a decoder does, to tell where it ends.
//
// From an SOI it follows the marker segments by their length fields, skips the
// entropy-coded data of each scan (stuffed FF 00, restart markers, fill FF bytes) to the
// next real marker, and ends at the EOI that closes the frame. A JPEG held inside an APPn
// segment (an Exif or MPF thumbnail, a Photoshop preview) is payload that is hopped over,
// so its EOI never ends the image around it.
//
// Before anything is called complete, the structure must make sense: one frame header
// (SOF0-SOF3, SOF9-SOF11) before the first scan, of sane dimensions and 1 to 4
// components; every scan names components of the frame; the tables a scan needs are
// defined before it, or no Huffman table is defined at all (Motion-JPEG frames rely on
// the standard ones).
//
// Each walk costs a constant amount of work on average, whatever the input: the walk
// remembers where runs of segments lead and what a frame header leads to, and the
// search for the marker that ends a scan remembers what it has scanned (PairIndex). So a
// long structure that fails at its end is read once, not once per candidate inside it.
// Two limits keep hostile inputs linear: a run of segments is believed for at most 8 MiB
// (kRunTooLong), and scans beyond the 64th of an image are paid for from an allowance of
// 65,536 plus one per 8 bytes of input before the candidate (kTooManyScans). Real
// pictures stay far within both.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "carving/input_buffer.h"

namespace carving {

enum class Verdict : uint8_t {
  kComplete,    // SOI to EOI, every segment and scan in place
  kTruncated,   // a frame and at least one scan, then the input ends or the structure breaks
  kNotAnImage,  // the structure breaks before the first scan
};

// Why a walk stopped short. With WalkResult's `at`, `code`, `value` and `detail` it reads
// as a sentence (DescribeWalk).
enum class WalkProblem : uint8_t {
  kNone,
  kSegmentLength,        // length field `value` below 2 in the segment at `at`
  kInputEndedInSegment,  // the segment `code` runs past the input's end `at`
  kInputEndedInScan,     // scan number `value` runs to the input's end `at`
  kInputEndedAtMarker,   // the input ends at `at`, where a marker belongs
  kNoMarker,             // the bytes at `at` are no marker (`value`: the two bytes seen)
  kBeforeFrame,          // marker `code` at `at` before any frame header
  kBeforeScan,           // marker `code` at `at` after the frame header, before any scan
  kMisplaced,            // marker `code` at `at` where it cannot be, after scan `value`
  kSecondFrame,          // frame header `code` at `at`, when the image has one already
  kBadFrame,             // the frame header at `at` is not sane: `detail`
  kBadScan,              // the scan header at `at` is not sane: `detail`
  kMissingTable,         // the scan at `at` uses the `detail` table `value`, never defined
  kBadTable,             // the `code` segment at `at` holds a malformed table
  kRunTooLong,           // the segments from `at` go on past `value` bytes without an end
  kTooManyScans,         // scan `value` at `at`: past what the walks may take in all
};

struct WalkResult {
  Verdict verdict = Verdict::kNotAnImage;
  int64_t start = 0;  // the SOI
  // One past the last byte that belongs to the image: behind the EOI when complete, where
  // the structure stops holding when truncated (the input's end, or the byte that cannot
  // be there), where the walk failed otherwise.
  int64_t end = 0;
  WalkProblem problem = WalkProblem::kNone;
  int64_t at = 0;
  uint8_t code = 0;
  int64_t value = 0;
  const char* detail = "";
  // From the frame header, once one was read.
  int width = 0;
  int height = 0;
  int components = 0;
  int scans = 0;  // scans begun
};

// "SOS at 1,234 before any frame header", "segment length 1 at 88", "input ended inside
// scan 3 at 5,000,000"; empty for a complete image.
std::string DescribeWalk(const WalkResult& result);

// The layout (StructureWalk::Layout) of a picture held in memory, SOI to EOI: of one put
// together from pieces of the input, say.
std::string LayoutOf(std::span<const uint8_t> picture);

// "SOF2", "DHT", "APP1", "RST3", ...: the names the layouts are written with.
std::string StructuralMarkerName(uint8_t code);

class StructureWalk {
 public:
  StructureWalk(InputBuffer& buffer, int64_t input_size);
  ~StructureWalk();
  StructureWalk(const StructureWalk&) = delete;
  StructureWalk& operator=(const StructureWalk&) = delete;

  // Walks the image that begins at `soi`. REQUIRES: bytes FF D8 at soi.
  WalkResult Walk(int64_t soi);

  // The markers of [result.start, result.end) in order, repeats folded:
  // "APP0 APP1 DQT SOF2 DHT SOS×10 EOI". Reads the image again: meant for images that are
  // written, not for every candidate.
  std::string Layout(const WalkResult& result);

  // Walks never start before `floor` again.
  void ForgetBefore(int64_t floor);

  // Segments stepped over and scans walked so far, by all walks: a measure of the work,
  // which stays linear in the input's size whatever the input.
  int64_t Steps() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace carving
