// Opening an evidence image as the disk it holds, through The Sleuth Kit's image layer:
// E01/EWF, split raw, AFF, VMDK, VHD or a raw file, told apart by libtsk's own detection.
// Given the first segment's name, the other segments are found as libtsk finds them, and
// the set is checked whole before anything is read (segment_check.h): a missing or
// cut-short segment is an error here, not zeros in the middle of the disk.
#pragma once

#include <memory>
#include <string>

#include "carving/file_system.h"
#include "evidence/evidence_kind.h"

struct TSK_IMG_INFO;

namespace evidence {

struct DiskImageCloser {
  void operator()(TSK_IMG_INFO* image) const;
};
using DiskImage = std::unique_ptr<TSK_IMG_INFO, DiskImageCloser>;

// Opens `path` as a disk image; the segments are checked through `fs`. Null when it cannot
// be, with *problem saying why in the user's words. `kind`: the format when it is known;
// by default it is told from the file's bytes and name (evidence_kind.h), a plain file
// being raw. libtsk is never left to tell the format itself: its probes for the formats it
// does not find leave memory behind, and afflib's write warnings on standard error.
DiskImage OpenDiskImage(const std::string& path, std::string* problem,
                        carving::FileSystem& fs = carving::RealFileSystem(),
                        EvidenceKind kind = EvidenceKind::kPlain);

// The same segments opened once more, as a handle of its own (libtsk reads through one
// handle at a time): for reading on another thread. Null when that fails.
DiskImage ReopenDiskImage(TSK_IMG_INFO& image);

}  // namespace evidence
