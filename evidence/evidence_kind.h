// Which inputs are evidence images, and of what kind. An image format is told by its own
// bytes (the signature at its start, or a VHD's footer at its end); a split raw image has
// none, so it is told by its name: a first segment ("disk.001", or ".000") with later
// segments beside it (one of the next kGapSearch). Anything else is a plain input and is read as it
// is.
#pragma once

#include <cstdint>
#include <string>

#include "carving/file_system.h"

namespace evidence {

enum class EvidenceKind {
  kPlain,     // a raw file: read as it is
  kEwf,       // Expert Witness (E01, E02, ...)
  kSplitRaw,  // raw, cut into numbered segments
  kAff,
  kVmdk,
  kVhd,
};

inline constexpr int kGapSearch = 8;

// The kind of the regular file `path`, open as `handle` through `fs` and `size` bytes long.
EvidenceKind DetectEvidence(carving::FileSystem& fs, const std::string& path,
                            carving::FileHandle handle, int64_t size);

// The name of the segment after `name` in a numbered set: "disk.001" -> "disk.002",
// "disk.E09" -> "disk.E10", "disk.E99" -> "disk.EAA", "disk.EAZ" -> "disk.EBA". Empty when
// the name ends in no count, or the count cannot go further.
std::string NextSegmentName(const std::string& name);

// The first segment of the numbered set `name` is a later segment of ("disk.E03" ->
// "disk.E01", "disk.003" -> "disk.001"); empty when the name is no later segment's. Only
// numbers count: an EWF segment past E99 (EAA, ...) is named like any other file.
std::string FirstSegmentName(const std::string& name);

// The last part of a path: what messages name a segment by.
std::string BaseName(const std::string& path);

}  // namespace evidence
