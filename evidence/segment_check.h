// Whether an evidence image's segment set is whole. The Sleuth Kit's image layer reads the
// sectors of a missing or cut-short EWF segment as zeros, and a gap in a split raw set
// simply ends the set there; carving that would write pictures with holes, or tell the
// wrong offsets. These checks read only the segments' small section headers and sizes.
#pragma once

#include <string>
#include <vector>

#include "carving/file_system.h"

namespace evidence {

// EWF: each segment begins as a segment file does and bears its number in turn; its chain
// of sections lies inside the file and ends in "next", the last segment's in "done". Empty
// when whole; else what is wrong, in the user's words ("segment disk.E03 is missing").
std::string CheckEwfSegments(carving::FileSystem& fs, const std::vector<std::string>& names);

// The number an EWF segment file bears in its header; 0 when it does not begin as one.
int EwfSegmentNumber(carving::FileSystem& fs, const std::string& name);

// Split raw: every segment but the last is as long as the first, and no segment follows
// the last one found (a missing one ends the search, so a later one shows the gap).
std::string CheckRawSegments(carving::FileSystem& fs, const std::vector<std::string>& names);

}  // namespace evidence
