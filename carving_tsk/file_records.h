// FileRecords: what the file systems inside a disk image say about the pictures they hold,
// read with The Sleuth Kit (libtsk).
//
// The image is opened by libtsk (a raw file or block device, a split raw set, an E01, AFF,
// VMDK or VHD image, told apart and checked whole as evidence/disk_image.h does). Each volume of
// its volume system is tried, or the whole image when it has none; every file system libtsk knows
// is walked, live and deleted files alike, and every regular file whose content begins FF D8 FF is
// listed with where its bytes lie: byte ranges in the image, in the file's order, the last one cut
// to the file's size. Nothing here judges whether those bytes still are the picture: a deleted
// file's blocks may have been given to another file since, and for some file systems
// (FAT) libtsk can only guess a deleted file's blocks. The caller decodes before it trusts.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "carving/fragment_search.h"

namespace carving {

struct RecordedFile {
  std::string path;  // within its file system, from its root: "/DCIM/IMG_0001.JPG"
  std::string name;  // the last part of the path
  // Its name or its metadata is unallocated: the file was deleted (an orphan, found with
  // no name, is listed under libtsk's "/$OrphanFiles").
  bool deleted = false;
  std::optional<int64_t> mtime;   // seconds since 1970 (UTC), where the file system keeps it
  std::optional<int64_t> crtime;  // creation time, likewise
  int64_t size = 0;
  uint64_t inode = 0;              // libtsk's metadata address
  int64_t file_system_offset = 0;  // where its file system begins in the image
  // Where its bytes lie in the image, in the file's order; their lengths add up to `size`.
  // Empty when `problem` says why they cannot be taken from the image as they lie there.
  std::vector<Fragment> runs;
  std::string problem;  // "stored compressed", ...; empty when the runs are good
};

struct FoundFileSystem {
  int64_t offset = 0;  // in the image
  std::string type;    // libtsk's name for it: "fat16", "ext2", "ntfs", ...
  int64_t block_size = 0;
  int64_t pictures = 0;  // files listed from it
};

struct FileRecords {
  std::string image_type;    // libtsk's name for the image format: "raw", "ewf", ...
  bool stored_as_is = true;  // the image's bytes are the input file's own (a single raw file)
  int64_t size = 0;          // of the image, in bytes
  std::vector<FoundFileSystem> file_systems;
  std::vector<RecordedFile> pictures;  // in the order the walks met them
  // With `want_allocated`: every block that a file system marks in use, as byte ranges
  // in the image, sorted and merged.
  std::vector<Fragment> allocated;
};

// The image could not be opened at all (libtsk's words). An image in which no file system
// is found is no failure: its records are simply empty.
class RecordsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

FileRecords ReadFileRecords(const std::string& image_path, bool want_allocated = false);

}  // namespace carving
