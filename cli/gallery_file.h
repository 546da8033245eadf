// The --gallery page of a run, as the batch drives it: the page is written as the passes go,
// into scratch space on disk, and published under its name only at the end, when it is
// whole, the way the report is (a name that is taken is refused before anything runs).
#pragma once

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "carving/file_system.h"
#include "cli/checked_output.h"
#include "cli/gallery.h"
#include "cli/options.h"
#include "cli/report.h"

namespace cli {

class GalleryFile {
 public:
  // The target of an OutputError from the page's scratch space.
  static constexpr const char* kSpoolName = "the gallery's temporary file";

  // Writes the page's header at once.
  GalleryFile(const Options& options, const std::string& started);

  void BeginInput(const std::string& input);
  // One tile: its preview is made from the image's bytes now, while they are in the cache.
  void Image(const FileResult& so_far, const ImageResult& image);
  void EndInput(const GalleryInputEnd& end);
  // Writes the totals and publishes the page; the message of a failure, or nothing.
  std::optional<std::string> Publish(const GallerySummary& summary, carving::FileSystem& fs);

 private:
  // Hands what the page's stream writes to the spool, a block at a time.
  class SpoolBuffer final : public std::streambuf {
   public:
    explicit SpoolBuffer(Spool& spool) : spool_(spool) { setp(block_, block_ + sizeof block_); }

   protected:
    int_type overflow(int_type ch) override;
    int sync() override;

   private:
    Spool& spool_;
    char block_[size_t{16} << 10];
  };

  std::string path_;
  Spool spool_{kSpoolName};
  SpoolBuffer buffer_{spool_};
  std::ostream stream_{&buffer_};
  GalleryWriter writer_;
};

}  // namespace cli
