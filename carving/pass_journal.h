// PassJournal: what lets a pass stopped by Ctrl+C, a kill or a power cut go on into the same
// output folder, with the same numbering, writing no picture twice and losing none.
//
// Each input (and each slice of one, PassOptions::range_start) carved into a folder with a
// journal has a file of its own there, ".korvex-journal-" and 16 hex digits of a hash of its
// full name and the slice, so that the slices of one input may share a folder. It is text, a
// line a record:
//
//   korvex-journal 1
//   input <name hash> size <bytes> fingerprint <hash of its first and last 64 KiB>
//   options <what changes the output: mode, fragments, block size, gap, range ...>
//   image <number> <walk resumes at> <SHA-256 or -> <offset+length[,offset+length]> <name> <check>
//   stopped <walk resumes at> <next number> <check>
//   at <walk resumes at> <next number> <check>      (now and then, between pictures)
//   finished <images> <check>
//
// (the check: 16 hex digits of a hash of the rest of the line).
// It is never ahead of the images on disk: an image's line is written only after the image
// has its name, and then only once everything written into the folder's file system is
// on the disk (SyncFolder), the line itself waited for (SyncData). The lines of the images
// named since the last commit are committed together, at most `commit_interval` apart and
// at the end of the pass, so that a pass pays for one wait a second, not three an image.
//
// Going on: the last complete line tells where the walk resumes and the next image's
// number. A line cut short by a power cut fails its check and is passed over (and ended with
// a newline before anything is added). Images named after the last committed line may be on the
// disk without a line: the pass going on finds each of them under the name it gives that number,
// with exactly the bytes it would write, and keeps it instead of writing it again
// (ImageWriter::AdoptIdentical); one cut short by the power cut differs, stays as it is,
// and the image is written anew under the next free name.
//
// A journal whose input (size, fingerprint) or options are not this pass's is refused with a
// FileError that says so; a journal that cannot be read or written is the output folder's
// failure (OutputError).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/file_system.h"

namespace carving {

// What a journal is kept for.
struct JournalKey {
  std::string input_name;  // in its full form (FileSystem::FullName)
  std::string slice;       // which part of it is carved, in words ("0:" for the whole)
  int64_t size = 0;
  uint64_t fingerprint = 0;
  std::string options;  // the options that change what is written, in words, on one line

  // Reads the input's size and fingerprint. Throws FileError when it cannot be read.
  static JournalKey Of(FileSystem& fs, const std::string& input_name, std::string slice,
                       std::string options);
};

// What the journal says, once opened.
struct JournalState {
  bool resumed = false;   // an earlier pass's journal was found
  bool finished = false;  // and that pass went to the end
  int images = 0;         // the images it records
  PassOptions::Continuation continuation;
};

class PassJournal {
 public:
  PassJournal(FileSystem& fs, std::string folder, JournalKey key,
              std::chrono::milliseconds commit_interval = std::chrono::seconds(1));
  ~PassJournal();
  PassJournal(const PassJournal&) = delete;
  PassJournal& operator=(const PassJournal&) = delete;

  // Reads the journal in the folder, or begins one there.
  JournalState Open();
  // The file name of the journal for this slice of an input of this full name.
  static std::string FileName(const std::string& input_full_name, const std::string& slice);

  // An image was given its name: its line goes with the next commit, which is now when the
  // last was `commit_interval` ago. `sha256` may be empty.
  void ImageNamed(const ImageRecord& image, const std::string& sha256);
  // The walk came to `walk_at`, before the image `next_number`, without naming an image
  // since the last line: recorded when the last commit was `commit_interval` ago, so that a
  // pass killed in a long stretch without pictures goes on near where it got to.
  void Reached(int64_t walk_at, int next_number);
  // The pass stopped on request at `walk_at`, before the image `next_number`.
  void Stopped(int64_t walk_at, int next_number);
  // The pass went to the end, with `images` images in all.
  void Finished(int images);
  // Writes the lines not yet written.
  void Commit();

 private:
  [[noreturn]] void Fail(int error_code);
  void Parse(const std::string& text, JournalState* state);

  FileSystem& fs_;
  std::string folder_;
  JournalKey key_;
  std::string name_;
  std::chrono::milliseconds commit_interval_;
  std::chrono::steady_clock::time_point last_commit_;
  FileHandle folder_handle_ = kNoFile;
  FileHandle file_ = kNoFile;
  std::string pending_;  // lines not yet written
  bool failed_ = false;  // a commit failed: nothing more is written
};

}  // namespace carving
