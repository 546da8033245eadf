// The --gallery page of a run, as the batch drives it: the page is written as the passes go,
// into a temporary file of its own, and given its name only at the end, when it is whole.
// A name that is taken is refused before anything runs: nothing is ever replaced.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/gallery.h"
#include "cli/options.h"
#include "cli/report.h"

namespace cli {

// The usage message when the page cannot go to `path`, or nothing.
std::optional<std::string> RefuseGalleryPath(const std::string& path);

class GalleryFile {
 public:
  // Creates the temporary file and writes the page's header; ok() tells whether it worked.
  GalleryFile(const Options& options, const std::string& started);
  ~GalleryFile();
  GalleryFile(const GalleryFile&) = delete;
  GalleryFile& operator=(const GalleryFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void BeginInput(const std::string& input);
  // One tile: its preview is made from the image's bytes now, while they are in the cache.
  void Image(const FileResult& so_far, const ImageResult& image);
  void EndInput(const GalleryInputEnd& end);
  // Writes the totals and publishes the page; the message of a failure, or nothing.
  std::optional<std::string> Publish(const GallerySummary& summary);

 private:
  std::string path_;
  std::string temporary_;
  std::ofstream stream_;
  std::optional<GalleryWriter> writer_;
  std::string error_;
};

}  // namespace cli
