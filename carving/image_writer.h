// ImageWriter: writes one found image, the bytes StartPos to the end marker's D9, from the
// input file on disk into a file of its own in the output folder.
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

  // Copies bytes s to p + 1 of the input into the file for image number n and returns the
  // name used. REQUIRES: 0 <= s, s + 4 <= p. Throws FileError; on failure nothing is left.
  std::string Write(const std::string& input_name, int64_t s, int64_t p, int n);

  // A stretch of the input: `length` bytes from `offset`.
  struct Span {
    int64_t offset = 0;
    int64_t length = 0;
  };
  // Copies the spans, one after the other, into the file for image number n (a picture
  // the disk stored in pieces), and returns the name used; the same guarantees as Write.
  std::string WriteSpans(const std::string& input_name, const std::vector<Span>& spans, int n);

 private:
  std::string FirstFreeName(int n, int* attempt);
  std::string NameForAttempt(int n, int attempt) const;

  FileSystem& fs_;
  std::string folder_;
  bool dry_run_;
};

}  // namespace carving
