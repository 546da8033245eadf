// The gallery: one self-contained HTML page for a whole run, written as the run goes.
// A header (inputs, mode, output folder, start), then per input one tile per image in
// offset order (preview, name linked to the file, offset, length, recipe or layout,
// width × height, the verification badge, the SHA-256 as a tooltip), then an index of the
// pictures found more than once. No script, no external file, no network.
//
// Each tile goes out as it comes. Which tiles show the same picture is found at the end:
// each tile's hash, id and name are spooled to scratch space on disk and sorted there in
// bounded memory, so memory stays the same whatever the count. A tile whose picture was
// seen before also links to the first tile that showed it, as long as the pictures seen so
// far fit a fixed table (kLinkedPictures); the index at the end is complete whatever the
// count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "carving/extraction_pass.h"
#include "cli/gallery_sort.h"
#include "cli/image_bytes.h"
#include "cli/jpeg_check.h"
#include "cli/thumbnail.h"

namespace cli {

struct GalleryRun {
  std::vector<std::string> inputs{};  // as given on the command line
  std::string mode{};                 // "recipes"
  std::string output_folder{};
  bool dry_run = false;
  bool verify = false;
  std::string started{};  // when the run began, as people read it
};

struct GalleryTile {
  int64_t number = 0;  // the image's number within its pass
  std::string file;    // the name written (or, in a dry run, that would be)
  std::string path;    // where the file lies; empty: nothing to link to (dry run)
  int64_t offset = 0;
  int64_t length = 0;
  std::string kind;                   // "recipe 5", or a layout such as "APP0 DQT SOF0 DHT SOS EOI"
  std::optional<std::string> sha256;  // lower-case hex
  std::optional<JpegCheck> check;     // with --verify
  Thumbnail thumbnail;
};

// The tile of an image the pass found: its preview is made from `bytes` (the written file,
// or the input's span in a dry run); `folder` is where it was written (empty in a dry run).
GalleryTile MakeTile(const carving::ImageRecord& record, const ImageSpan& bytes,
                     const std::string& folder, std::optional<std::string> sha256,
                     std::optional<JpegCheck> check);

struct GalleryInputEnd {
  int64_t size = 0;
  int64_t images = 0;
  std::optional<std::string> error{};  // the message that ended the pass
  bool stopped = false;                // a stop request ended it early
  int64_t stop_offset = 0;
};

struct GallerySummary {
  int files = 0;
  int failed = 0;
  int64_t input_bytes = 0;
  int64_t images = 0;
  int64_t image_bytes = 0;
  double seconds = 0;
  int64_t checks[6] = {};  // by JpegCheck::Status, with --verify
  bool stopped = false;
};

class GalleryWriter {
 public:
  // Distinct pictures remembered for the tiles' own links to their first twin.
  static constexpr size_t kLinkedPictures = 32768;

  // `page_path` is where the page will be found: links to the images are relative to its
  // folder where they can be, absolute file: addresses otherwise. `scratch` names the
  // scratch space of the index of repeats in an OutputError.
  GalleryWriter(std::ostream& out, std::string page_path,
                std::string scratch = "the gallery's temporary file");

  void Begin(const GalleryRun& run);
  void BeginInput(const std::string& input);
  void Tile(const GalleryTile& tile);
  void EndInput(const GalleryInputEnd& end);
  // The totals (shown at the top of the page), the index of repeated pictures, the end.
  void Finish(const GallerySummary& summary);

 private:
  struct Member {
    uint32_t tile;     // the tile's id on the page
    std::string file;  // its name, for the index's links
  };
  using Digest = std::array<unsigned char, 32>;
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };

  std::string Href(const std::string& path) const;

  std::ostream& out_;
  std::string scratch_;
  std::string page_folder_;  // absolute, symbolic links resolved
  uint32_t tiles_ = 0;
  int in_block_ = 0;  // tiles in the current block
  uint32_t inputs_ = 0;
  bool in_input_ = false;
  bool dry_run_ = false;
  // The first tile of each picture seen, up to kLinkedPictures of them.
  std::unordered_map<Digest, Member, DigestHash> first_tiles_;
  // Every hashed tile as (hash, tile id, name), for the index of repeats.
  RecordSorter tiles_by_picture_;
};

}  // namespace cli
