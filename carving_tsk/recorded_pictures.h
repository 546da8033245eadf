// RecordedPictures: writes the pictures a disk image's file systems record (FileRecords),
// each from the blocks its file system says it lies in, before the image is carved.
//
// Each listed file is read from the input as the engine opened it, piece by piece, and
// decoded with the same judge as a picture the fragment search puts together; only one that
// decodes whole, without a warning, is written, since a deleted file's blocks may have been
// given to another file since, or (FAT) its blocks were only guessed. A picture is written
// as the file system holds it, every byte of the file, the padding a camera leaves behind
// the EOI included, so that it is the file its owner had (its hash is the file's). It goes
// through the pass's ImageWriter, named as the pass names images (imageN.jpg from 1), and
// the stretches it came from are handed to the carving pass as claimed, so that a picture
// found both ways is written once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/file_system.h"
#include "carving/fragment_search.h"
#include "carving_tsk/file_records.h"

namespace carving {

class RecordsObserver {
 public:
  virtual ~RecordsObserver() = default;
  // The records were read: the file systems found (none when libtsk knows none there).
  virtual void RecordsRead(const FileRecords&) {}
  // The records cannot be used; the input is carved as if there were none.
  virtual void RecordsUnread(const std::string& /*why*/) {}
  // Written (or named, in a dry run) from `file`'s blocks; `input` is the input as opened,
  // for reading the picture back without its name.
  virtual void RecordWritten(const ImageRecord&, const RecordedFile&, FileHandle /*input*/) {}
  // Not written, and why: "does not decode: ...", "stored compressed", ...
  virtual void RecordRefused(const RecordedFile&, const std::string& /*why*/) {}
};

struct RecordsOptions {
  std::string output_folder = ".";
  bool dry_run = false;
  const std::atomic<bool>* stop_requested = nullptr;
  // The carving pass will carve only the blocks the file systems mark free: every block
  // in use is claimed, not only those of the pictures written.
  bool unallocated_only = false;
};

struct RecordsOutcome {
  int written = 0;
  int refused = 0;
  bool stopped = false;  // a stop request ended the step before every file was judged
  // For the carving pass: what is accounted for (PassOptions::claimed), and the number its
  // first image takes (PassOptions::first_number).
  std::vector<Fragment> claimed;
  int next_number = 1;
};

// A picture larger than this is not read into memory to be judged; it is refused.
inline constexpr int64_t kMaxRecordedPicture = int64_t{256} << 20;

// Throws FileError when the input cannot be opened or read, and OutputError (file_error.h)
// when the output folder fails; what was written before stays, whole.
RecordsOutcome WriteRecordedPictures(FileSystem& fs, const std::string& input,
                                     const RecordsOptions& options, JoinValidator& judge,
                                     RecordsObserver& observer);

}  // namespace carving
