// ImageWriter: writes one found image, the bytes StartPos to the end marker's D9, from the
// input the pass holds open into a file of its own in the output folder. The input is never
// opened again by name, so a file swapped in under its name meanwhile gives nothing away;
// the folder is opened once, at the first image, and everything is created inside it.
//
// It never overwrites anything: the image name "imageN.jpg" is used when nothing has that
// name, else "image-rename-pls-N.jpg", else the first free "image-rename-pls-N-K.jpg"
// (K = 2, 3, ...). The copy goes into a temporary file that gets its name only once it is
// complete, so an image file is whole or absent. The input is opened for reading only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carving/file_system.h"

namespace carving {

class ImageWriter {
 public:
  ImageWriter(FileSystem& fs, std::string output_folder, bool dry_run = false)
      : fs_(fs), folder_(std::move(output_folder)), dry_run_(dry_run) {}
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Copies bytes s to p + 1 of the open input into the file for image number n and returns
  // the name used. REQUIRES: 0 <= s, s + 4 <= p. Throws FileError; on failure nothing is
  // left. A failure of the output folder (it cannot be opened, named into or written, or
  // the disk is full) is an OutputError.
  std::string Write(FileHandle input, int64_t s, int64_t p, int n);

  // A stretch of the input: `length` bytes from `offset`.
  struct Span {
    int64_t offset = 0;
    int64_t length = 0;
  };
  // Copies the spans, one after the other, into the file for image number n (a picture
  // the disk stored in pieces), and returns the name used; the same guarantees as Write.
  // Each span is copied from the same open input, so the pieces come from the file that
  // was loaded. REQUIRES: at least one span, each of positive length.
  std::string WriteSpans(FileHandle input, const std::vector<Span>& spans, int n);

  // For a pass that goes on where a stopped one left off (pass_journal.h). The stopped pass
  // may have named an image that its journal does not record. Its name is the last of the
  // names that number n tries in turn (imageN.jpg, image-rename-pls-N.jpg, ...) that are
  // taken: the names before it were taken already when it was named, and the next one is
  // still free. So before writing image n, the writer looks at that name; when the file
  // there holds exactly the image's bytes, it is that image, and is kept as it is: its name
  // is returned and nothing is written. A file that differs in any byte (cut short by a
  // power cut, say) stays untouched, and the image goes under the next free name.
  void AdoptIdentical() { adopt_identical_ = true; }

 private:
  // The last taken name number n tries, when the file there holds exactly the spans' bytes.
  bool FindIdentical(FileHandle input, const std::vector<Span>& spans, int n, std::string* name);
  bool SameBytes(FileHandle input, const std::vector<Span>& spans, const std::string& name);
  void OpenFolder();
  [[noreturn]] void FailInFolder(int error_code);
  std::string FirstFreeName(int n, int* attempt);
  std::string NameForAttempt(int n, int attempt) const;

  FileSystem& fs_;
  std::string folder_;
  bool dry_run_;
  bool adopt_identical_ = false;
  FileHandle folder_handle_ = kNoFile;
};

}  // namespace carving
