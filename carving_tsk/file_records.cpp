/*
 * Lists the regular files in a disk image that begin like a JPEG, with the byte runs their content
 * occupies, by way of libtsk's volume, directory and block walks. ReadFileRecords opens the image,
 * tries its allocated volumes, and falls back to the image as a whole when they yield no file
 * system. WalkFileSystem handles one file system; its callbacks reach the shared FileRecords
 * through their context pointer. Offsets count from the start of the image, so runs of different
 * file systems can stand in one list. Once the image is open, libtsk failures are cleared rather
 * than thrown, and what was gathered before them stays.
 */
#include "carving_tsk/file_records.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "evidence/disk_image.h"

namespace carving {

namespace {

// The text lies in libtsk's own storage, so it is copied into the message before the reset clears
// it.
std::string LastTskError(const char* what) {
  const char* text = tsk_error_get();
  std::string message =
      std::string(what) + (text != nullptr && *text ? ": " + std::string(text) : "");
  tsk_error_reset();
  return message;
}

struct VolumesCloser {
  void operator()(TSK_VS_INFO* vs) const { tsk_vs_close(vs); }
};
struct FsCloser {
  void operator()(TSK_FS_INFO* fs) const { tsk_fs_close(fs); }
};
struct FileCloser {
  void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};

// Adds [offset, offset + length) to runs kept in order, joining it to the last one when it
// follows on.
void Append(std::vector<Fragment>* runs, int64_t offset, int64_t length) {
  // Only the last run is looked at, so runs stay in file order. With 4096-byte blocks, {40960,
  // 4096} followed by offset 45056 grows to {40960, 8192}; a block lying earlier on the disk
  // starts a new run.
  if (!runs->empty() && runs->back().offset + runs->back().length == offset) {
    runs->back().length += length;
  } else {
    runs->push_back({offset, length});
  }
}

// The blocks a file's content lies in, from libtsk's walk over its addresses.
struct RunsWalk {
  const TSK_FS_INFO* fs = nullptr;
  std::vector<Fragment> runs;
  std::string problem;
};

TSK_WALK_RET_ENUM OnFileBlock(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T addr, char*, size_t length,
                              TSK_FS_BLOCK_FLAG_ENUM flags, void* context) {
  auto* walk = static_cast<RunsWalk*>(context);
  if (length == 0) return TSK_WALK_CONT;
  // Content stored in any of these ways is not found byte for byte in blocks of its own, so the
  // first such block ends the walk and its reason stands for the whole file.
  if (flags & TSK_FS_BLOCK_FLAG_RES) {
    walk->problem = "stored inside its metadata record";
  } else if (flags & TSK_FS_BLOCK_FLAG_COMP) {
    walk->problem = "stored compressed";
  } else if (flags & TSK_FS_BLOCK_FLAG_SPARSE) {
    walk->problem = "has blocks that are not stored (sparse)";
  }
  if (!walk->problem.empty()) return TSK_WALK_STOP;
  const int64_t block = static_cast<int64_t>(walk->fs->block_size);
  // Block addresses count from the start of the file system: block 10 of 4096 bytes in one at
  // 1048576 lies at 1048576 + 40960 = 1089536.
  Append(&walk->runs, static_cast<int64_t>(walk->fs->offset) + static_cast<int64_t>(addr) * block,
         static_cast<int64_t>(length));
  return TSK_WALK_CONT;
}

std::optional<int64_t> TimeOf(time_t t) {
  // Zero is taken as no time recorded.
  if (t == 0) return std::nullopt;
  return static_cast<int64_t>(t);
}

// One file system's walk: every regular file that begins like a JPEG, once each.
struct DirWalk {
  FileRecords* records = nullptr;
  FoundFileSystem* found = nullptr;
  // Metadata addresses already handled. They are unique only within one file system, so each walk
  // starts with an empty set.
  std::set<TSK_INUM_T> seen;
};

TSK_WALK_RET_ENUM OnDirEntry(TSK_FS_FILE* file, const char* parent, void* context) {
  auto* walk = static_cast<DirWalk*>(context);
  if (file->name == nullptr || file->meta == nullptr) return TSK_WALK_CONT;
  if (file->meta->type != TSK_FS_META_TYPE_REG) return TSK_WALK_CONT;
  const bool name_free = (file->name->flags & TSK_FS_NAME_FLAG_UNALLOC) != 0;
  const bool meta_free = (file->meta->flags & TSK_FS_META_FLAG_UNALLOC) != 0;
  // A deleted name whose metadata belongs to a live file again tells of that file, not of
  // the deleted one; the live file is listed under its own name.
  if (name_free && !meta_free) return TSK_WALK_CONT;
  if (file->meta->size < 4) return TSK_WALK_CONT;
  // Several names can lead to one metadata address, and the first to get here gives the record its
  // name. The insert comes after the test above, so a stale deleted name cannot claim a live
  // file's address.
  if (!walk->seen.insert(file->meta->addr).second) return TSK_WALK_CONT;

  char start[3] = {};
  // A failed read gives -1 and a short one fewer than 3, and both are passed over. The casts to
  // uint8_t matter where char is signed: there 0xFF would read as -1 and never match.
  if (tsk_fs_file_read(file, 0, start, sizeof start, TSK_FS_FILE_READ_FLAG_NONE) !=
          static_cast<ssize_t>(sizeof start) ||
      static_cast<uint8_t>(start[0]) != 0xFF || static_cast<uint8_t>(start[1]) != 0xD8 ||
      static_cast<uint8_t>(start[2]) != 0xFF) {
    tsk_error_reset();
    return TSK_WALK_CONT;
  }

  RecordedFile picture;
  picture.name = file->name->name != nullptr ? file->name->name : "";
  picture.path = "/" + std::string(parent != nullptr ? parent : "") + picture.name;
  picture.deleted = name_free || meta_free;
  picture.mtime = TimeOf(file->meta->mtime);
  picture.crtime = TimeOf(file->meta->crtime);
  picture.size = static_cast<int64_t>(file->meta->size);
  picture.inode = static_cast<uint64_t>(file->meta->addr);
  picture.file_system_offset = static_cast<int64_t>(file->fs_info->offset);

  RunsWalk runs;
  runs.fs = file->fs_info;
  if (tsk_fs_file_walk(file, TSK_FS_FILE_WALK_FLAG_AONLY, OnFileBlock, &runs) != 0 &&
      runs.problem.empty()) {
    runs.problem = LastTskError("its blocks cannot be listed");
  }
  int64_t total = 0;
  for (const Fragment& run : runs.runs) total += run.length;
  // Runs must add up to the declared size exactly: runs of 8192 and 1024 bytes give 9216, which
  // does not do for a file of 10000.
  if (runs.problem.empty() && total != picture.size) {
    runs.problem = "its blocks hold " + std::to_string(total) + " of its " +
                   std::to_string(picture.size) + " bytes";
  }
  // A record carries either runs or a problem, never both. The size is at least 4 here, so a
  // record without a problem has at least one run.
  if (runs.problem.empty()) {
    picture.runs = std::move(runs.runs);
  } else {
    picture.problem = std::move(runs.problem);
  }
  walk->records->pictures.push_back(std::move(picture));
  ++walk->found->pictures;
  return TSK_WALK_CONT;
}

TSK_WALK_RET_ENUM OnAllocatedBlock(const TSK_FS_BLOCK* block, void* context) {
  auto* allocated = static_cast<std::vector<Fragment>*>(context);
  const TSK_FS_INFO* fs = block->fs_info;
  const int64_t size = static_cast<int64_t>(fs->block_size);
  Append(allocated, static_cast<int64_t>(fs->offset) + static_cast<int64_t>(block->addr) * size,
         size);
  return TSK_WALK_CONT;
}

void WalkFileSystem(TSK_FS_INFO* fs, bool want_allocated, FileRecords* records) {
  FoundFileSystem found;
  found.offset = static_cast<int64_t>(fs->offset);
  found.type = tsk_fs_type_toname(fs->ftype);
  found.block_size = static_cast<int64_t>(fs->block_size);
  DirWalk walk;
  walk.records = records;
  walk.found = &found;
  const auto flags = static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(
      TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE);
  // A walk that fails part of the way (a damaged folder) keeps what it listed.
  if (tsk_fs_dir_walk(fs, fs->root_inum, flags, OnDirEntry, &walk) != 0) tsk_error_reset();
  if (want_allocated) {
    const auto block_flags = static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(TSK_FS_BLOCK_WALK_FLAG_ALLOC |
                                                                      TSK_FS_BLOCK_WALK_FLAG_AONLY);
    // Only addresses are asked for, so the callback must not count on block contents.
    if (tsk_fs_block_walk(fs, fs->first_block, fs->last_block, block_flags, OnAllocatedBlock,
                          &records->allocated) != 0) {
      tsk_error_reset();
    }
  }
  // Added even when it holds no pictures, since ReadFileRecords takes an empty list to mean that
  // no file system was found. The move comes last because the directory walk counts through a
  // pointer to this local.
  records->file_systems.push_back(std::move(found));
}

struct VolumeWalk {
  bool want_allocated = false;
  FileRecords* records = nullptr;
};

TSK_WALK_RET_ENUM OnVolume(TSK_VS_INFO*, const TSK_VS_PART_INFO* part, void* context) {
  auto* walk = static_cast<VolumeWalk*>(context);
  std::unique_ptr<TSK_FS_INFO, FsCloser> fs(tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT));
  if (fs == nullptr) {
    tsk_error_reset();  // a volume without a file system libtsk knows: carving covers it
    return TSK_WALK_CONT;
  }
  WalkFileSystem(fs.get(), walk->want_allocated, walk->records);
  return TSK_WALK_CONT;
}

void SortAndMerge(std::vector<Fragment>* spans) {
  // The sweep below compares each span with the last merged one only, which works only in offset
  // order.
  std::sort(spans->begin(), spans->end(),
            [](const Fragment& a, const Fragment& b) { return a.offset < b.offset; });
  std::vector<Fragment> merged;
  for (const Fragment& s : *spans) {
    if (!merged.empty() && s.offset <= merged.back().offset + merged.back().length) {
      // The larger length is kept because a span may lie inside the one before: {0, 10} and {4, 2}
      // give {0, 10}, not {0, 6}.
      merged.back().length =
          std::max(merged.back().length, s.offset + s.length - merged.back().offset);
    } else {
      merged.push_back(s);
    }
  }
  *spans = std::move(merged);
}

}  // namespace

FileRecords ReadFileRecords(const std::string& image_path, bool want_allocated) {
  // Its format told from its bytes and name, and its segment set checked whole.
  std::string problem;
  const evidence::DiskImage img = evidence::OpenDiskImage(image_path, &problem);
  if (img == nullptr) throw RecordsError(problem);
  FileRecords records;
  records.image_type = tsk_img_type_toname(img->itype);
  // Raw and in a single file, so an offset in the image is also the offset in that file.
  records.stored_as_is = img->itype == TSK_IMG_TYPE_RAW && img->num_img == 1;
  records.size = static_cast<int64_t>(img->size);

  // Declared after the image, so it is closed before the image it reads from.
  std::unique_ptr<TSK_VS_INFO, VolumesCloser> vs(tsk_vs_open(img.get(), 0, TSK_VS_TYPE_DETECT));
  // The count is unsigned, so without the test for zero the last index below would wrap round.
  if (vs != nullptr && vs->part_count > 0) {
    VolumeWalk walk{.want_allocated = want_allocated, .records = &records};
    if (tsk_vs_part_walk(vs.get(), 0, vs->part_count - 1, TSK_VS_PART_FLAG_ALLOC, OnVolume,
                         &walk) != 0) {
      tsk_error_reset();
    }
  }
  tsk_error_reset();
  // No volume system, or none of its volumes holds a file system libtsk knows: the whole
  // image may be one (a boot sector can pass for a partition table).
  if (records.file_systems.empty()) {
    std::unique_ptr<TSK_FS_INFO, FsCloser> fs(tsk_fs_open_img(img.get(), 0, TSK_FS_TYPE_DETECT));
    if (fs != nullptr) {
      WalkFileSystem(fs.get(), want_allocated, &records);
    } else {
      tsk_error_reset();
    }
  }
  SortAndMerge(&records.allocated);
  return records;
}

}  // namespace carving
