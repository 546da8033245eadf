// What one pass found, and the three ways of telling it: the human lines on stdout, one
// JSON object per line, and the plain-text audit of --report. Each image and each rejected
// candidate is told as the pass meets it and then forgotten, so that memory does not grow
// with their number.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "carving/extraction_pass.h"
#include "carving_tsk/file_records.h"
#include "cli/checked_output.h"
#include "cli/explain.h"
#include "cli/jpeg_check.h"

namespace cli {

struct ImageResult {
  carving::ImageRecord record;
  std::optional<std::string> sha256;  // absent when not asked for or not readable
  std::optional<JpegCheck> check;     // with --verify
  std::string read_error;             // why sha256 is absent
  // With --explain and --fragments: the fragment search that made (or failed to make)
  // this picture; null when none ran for it.
  const carving::FragmentResult* search = nullptr;
  // With --filesystem: the file system's record the picture was written from; null for a
  // carved picture.
  const carving::RecordedFile* recorded = nullptr;
};

inline constexpr int kCheckStatuses = 6;  // JpegCheck::Status values

// What one pass came to; its images are counted, not kept.
struct FileResult {
  std::string input;
  std::string output_folder;
  bool dry_run = false;
  int64_t size = 0;
  int64_t block_size = 0;  // with --fragments: the block size the search used
  int64_t image_count = 0;
  int64_t image_bytes = 0;
  int64_t partial = 0;                  // structure mode with --keep-partial: images cut short
  int64_t damaged = 0;                  // with --fragments: whole walks the decoder refuses
  int64_t unjudged = 0;                 // with --fragments: pictures the decoder cannot judge
  int64_t thumbnails = 0;               // structure mode: previews of pictures not written
  int64_t checks[kCheckStatuses] = {};  // by JpegCheck::Status
  bool any_check = false;
  std::optional<std::string> error;  // the message that ended the pass
  bool stopped = false;              // a stop request ended the walk early
  int64_t stop_offset = 0;
  std::string result_text;  // "Extracted N jpegs total"
  // With --filesystem: the images say where they came from, and this many were written
  // from the file systems' records.
  bool filesystem = false;
  int64_t recorded = 0;

  void Count(const ImageResult& image);
};

// One JSON object per input and line, written as the pass goes:
//   {"input":…, "size":…, "images":[{"number":1, "file":"image1.jpg", "offset":…,
//    "length":…, "recipe":11, "sha256":"…"}, …], "output_folder":…, "count":N}
// with "dry_run", "verified", "rejected", "stopped_at" and "error" where they apply. A
// name that is not UTF-8 shows its bytes that are not as U+FFFD, and its exact bytes in
// hex beside it ("input_bytes", "output_folder_bytes"). The rejected candidates come after
// the images in the line but are met between them: they wait in a spool on disk.
class JsonLineWriter {
 public:
  JsonLineWriter(std::ostream& out, bool with_rejections);
  void Image(const FileResult& so_far, const ImageResult& image);
  void Rejected(const FileResult& so_far, const Rejection& rejection);
  // With --filesystem: a file whose record led to no picture, among the rejected.
  void RecordRefused(const FileResult& so_far, const carving::RecordedFile& file,
                     const std::string& why);
  // Closes the line (and opens it first when nothing was told).
  void End(const FileResult& result);

 private:
  void Open(const FileResult& result);

  std::ostream& out_;
  bool with_rejections_;
  bool open_ = false;
  bool first_image_ = true;
  Spool rejected_{"a temporary file"};
};

// The human lines, one as each thing happens: a rejected candidate's reasons (with
// --explain) and, in a dry run or with --verify, each image. Names are escaped.
void WriteRejectionLines(std::ostream& out, const Rejection& rejection);
// With --explain and --fragments, for a broken picture: the search's outcome, the first
// continuations it tried and why each was refused, and whether a cap stopped it.
//   fragment search at 512: joined from 512+6,656 and 36,352+541; 14 continuations tried,
//     230 blocks refused by the index, 6 decodes
//   fragment search at 512: continuation at 36,352 after the seam at 7,168: accepted
//   fragment search at 512: … and 6 more
//   fragment search at 512: stopped by its cap on decodes
void WriteSearchLines(std::ostream& out, int64_t offset, const carving::FragmentResult& search);
// The block size, when it was detected: "block size 4096, shared by 37 of 40 picture starts"
void WriteBlockSizeLine(std::ostream& out, const carving::BlockSizeChoice& choice);
void WriteImageLine(std::ostream& out, const FileResult& result, const ImageResult& image);
// With --filesystem and --explain: what the records hold, and what became of a file they
// list that gave no picture.
//   file system fat16 at offset 0, blocks of 512 bytes: 3 files begin like a JPEG
//   no image from the file system's record of /DCIM/_MG_0002.JPG (deleted) at offset 52,224:
//     does not decode: Corrupt JPEG data: ...
void WriteRecordsLines(std::ostream& out, const carving::FileRecords& records);
void WriteRecordRefusedLine(std::ostream& out, const carving::RecordedFile& file,
                            const std::string& why);

// The audit: a heading, then per input a line "# input NAME, N bytes, N images" followed by
// one tab-separated line per image: file (as a path), offset, length, recipe, sha256 (and,
// with --fragments, the pieces).
// Names are escaped; when one was, a second heading line says how. The whole text waits on
// disk until Drain hands it over for publishing.
class AuditWriter {
 public:
  // `structure`: the images come from structure mode, and their lines give the layout,
  // width, height, component count and "complete" or "partial" in place of the recipe.
  // `fragments` (with --fragments): a last column lists a joined picture's pieces,
  // "OFFSET+LENGTH,OFFSET+LENGTH", or "-" for a picture in one piece.
  // `filesystem` (with --filesystem): last columns tell where each picture came from:
  // source ("filesystem" or "carving"), and for a file system's record its path, whether
  // it was deleted, its mtime and crtime (UTC, ISO 8601; "-" where none); a picture written
  // from a record has "-" for what only carving tells (the recipe, the layout).
  explicit AuditWriter(bool structure = false, bool fragments = false, bool filesystem = false)
      : structure_(structure || fragments), fragments_(fragments), filesystem_(filesystem) {}

  // The target an OutputError names when the report's own scratch space failed: the
  // report cannot be trusted then and is not published.
  static constexpr const char* kSpoolName = "the report's temporary file";

  void Image(const FileResult& so_far, const ImageResult& image);
  void End(const FileResult& result);
  template <typename Sink>
  void Drain(Sink&& sink) {
    sink(Heading());
    body_.Drain(sink);
  }

 private:
  std::string Heading() const;
  std::string Name(std::string_view name);

  Spool section_{kSpoolName};
  Spool body_{kSpoolName};
  bool escaped_ = false;            // a name was escaped
  bool invisible_escaped_ = false;  // an invisible character in one was ("\u202e")
  bool structure_ = false;
  bool fragments_ = false;
  bool filesystem_ = false;
};

}  // namespace cli
