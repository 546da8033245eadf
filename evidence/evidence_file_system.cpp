/*
 * Keeps a table from an input's handle to its open image, and answers size, read and copy from
 * that image when the handle is in the table, from the file system beneath when it is not.
 * OpenRead detects the format and fills the table, the first ReadAt turns the libtsk image into an
 * ImageReader, and Close takes the entry out. The shared lock guards the table and the stored
 * problems; each entry's own mutex guards the making of its reader.
 */
#include "evidence/evidence_file_system.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cerrno>

#include "evidence/evidence_kind.h"

namespace evidence {

EvidenceFileSystem::EvidenceFileSystem(carving::FileSystem& beneath, int read_threads)
    : beneath_(beneath), read_threads_(read_threads) {}

EvidenceFileSystem::~EvidenceFileSystem() {
  for (auto& [handle, open] : open_) {
    CloseSegments(*open);
    beneath_.Close(handle);
  }
}

// Gives shared ownership, so an entry found here outlives its removal by a Close on another
// thread.
std::shared_ptr<EvidenceFileSystem::Open> EvidenceFileSystem::Find(
    carving::FileHandle handle) const {
  std::shared_lock lock(lock_);
  const auto found = open_.find(handle);
  return found == open_.end() ? nullptr : found->second;
}

bool EvidenceFileSystem::IsEvidence(carving::FileHandle handle) const {
  return Find(handle) != nullptr;
}

// The first problem gets -1000, the next new one -1001 and so on down, apart from the positive
// errno values.
int EvidenceFileSystem::Problem(std::string problem) {
  std::unique_lock lock(lock_);
  // The same words keep the same code, so that a name opened again and again costs nothing.
  for (const auto& [code, text] : problems_) {
    if (text == problem) return code;
  }
  const int code = next_problem_--;
  problems_.emplace(code, std::move(problem));
  return code;
}

std::string EvidenceFileSystem::ErrorMessage(int error_code) {
  {
    std::shared_lock lock(lock_);
    const auto found = problems_.find(error_code);
    if (found != problems_.end()) return found->second;
  }
  return beneath_.ErrorMessage(error_code);
}

int EvidenceFileSystem::OpenRead(const std::string& path, carving::FileHandle* handle) {
  carving::FileHandle opened = carving::kNoFile;
  if (int err = beneath_.OpenRead(path, &opened)) return err;
  carving::FileInfo info;
  int64_t size = 0;
  // Block devices and the like are read as they are, and so is every raw file.
  EvidenceKind kind = EvidenceKind::kPlain;
  if (beneath_.Examine(path, true, &info) == 0 && info.kind == carving::FileKind::kRegular &&
      beneath_.Size(opened, &size) == 0) {
    kind = DetectEvidence(beneath_, path, opened, size);
  }
  if (kind == EvidenceKind::kPlain) {
    *handle = opened;
    return 0;
  }
  auto open = std::make_shared<Open>();
  std::string problem;
  open->image = OpenDiskImage(path, &problem, beneath_, kind);
  if (!open->image) {
    beneath_.Close(opened);
    return Problem(std::move(problem));
  }
  // Copied out because the first read moves the image into the reader, which leaves open->image
  // null.
  open->size = open->image->size;
  open->segments = RawSegments(*open->image, opened);
  {
    std::unique_lock lock(lock_);
    open_[opened] = std::move(open);
  }
  *handle = opened;
  return 0;
}

int EvidenceFileSystem::Size(carving::FileHandle handle, int64_t* size) {
  if (const auto open = Find(handle)) {
    *size = open->size;
    return 0;
  }
  return beneath_.Size(handle, size);
}

int EvidenceFileSystem::ReadAt(carving::FileHandle handle, int64_t offset, void* buffer,
                               size_t count, size_t* read_count) {
  const auto open = Find(handle);
  if (!open) return beneath_.ReadAt(handle, offset, buffer, count, read_count);
  ImageReader* reader = nullptr;
  {
    // Two first reads at once must not both make a reader. The lock is dropped before the read
    // itself, so a long read does not hold up others here.
    std::lock_guard starting(open->starting);
    if (!open->reader) {
      try {
        // Worked out before the next line moves the image away.
        const int threads = ReadThreadsFor(*open->image, read_threads_);
        open->reader = std::make_unique<ImageReader>(std::move(open->image), open->size, threads);
      } catch (const std::bad_alloc&) {
        return ENOMEM;
      }
    }
    reader = open->reader.get();
  }
  return reader->Read(offset, buffer, count, read_count);
}

// A segment starts at the sum of the sizes before it: sizes 100, 100 and 50 give starts 0, 100 and
// 200, and the list is kept only if the total, 250, is the size libtsk reports.
std::vector<EvidenceFileSystem::Segment> EvidenceFileSystem::RawSegments(
    const TSK_IMG_INFO& image, carving::FileHandle first) {
  std::vector<Segment> segments;
  if (!TSK_IMG_TYPE_ISRAW(image.itype) || image.num_img < 2) return segments;
  int64_t start = 0;
  bool sized = true;
  for (int i = 0; i < image.num_img && sized; ++i) {
    Segment segment{.handle = first, .start = start};
    if (i > 0 && beneath_.OpenRead(image.images[i], &segment.handle) != 0) break;
    segments.push_back(segment);
    sized = beneath_.Size(segment.handle, &segments.back().size) == 0;
    start += segments.back().size;
  }
  if (!sized || segments.size() != static_cast<size_t>(image.num_img) || start != image.size) {
    // Not the image libtsk reads: its pictures are copied from what libtsk reads.
    for (size_t i = 1; i < segments.size(); ++i) beneath_.Close(segments[i].handle);
    return {};
  }
  return segments;
}

// The first segment's handle is the input's own, closed with it.
void EvidenceFileSystem::CloseSegments(const Open& open) {
  for (size_t i = 1; i < open.segments.size(); ++i) beneath_.Close(open.segments[i].handle);
}

// With segments of 100, 100 and 50 bytes, a copy of 120 from offset 150 takes 50 from position 50
// of the second, then all 50 of the third, and returns 0 with *copied at 100: running off the end
// is a short copy, not an error.
int EvidenceFileSystem::CopyFromSegments(const Open& open, int64_t offset, carving::FileHandle to,
                                         int64_t count, int64_t* copied) {
  *copied = 0;
  // The last segment that begins at or before `offset`.
  auto segment = std::upper_bound(open.segments.begin(), open.segments.end(), offset,
                                  [](int64_t at, const Segment& s) { return at < s.start; });
  if (segment == open.segments.begin()) return EINVAL;
  --segment;
  for (; *copied < count && segment != open.segments.end(); ++segment) {
    const int64_t at = offset + *copied - segment->start;
    const int64_t want = std::min(count - *copied, segment->size - at);
    // Nothing to take here: the segment is empty, or the offset lies past its end.
    if (want <= 0) continue;
    int64_t done = 0;
    const int err = beneath_.Copy(segment->handle, at, to, want, &done);
    *copied += done;
    if (err != 0 || done < want) return err;  // a segment shorter than it was: ended early
  }
  return 0;
}

int EvidenceFileSystem::Copy(carving::FileHandle from, int64_t offset, carving::FileHandle to,
                             int64_t count, int64_t* copied) {
  const auto open = Find(from);
  if (!open) return beneath_.Copy(from, offset, to, count, copied);
  if (!open->segments.empty()) return CopyFromSegments(*open, offset, to, count, copied);
  // The base class's copy, not the one beneath: there this handle stands for the image file's
  // bytes, and the offset counts in the disk's.
  return FileSystem::Copy(from, offset, to, count, copied);
}

int EvidenceFileSystem::Close(carving::FileHandle handle) {
  std::shared_ptr<Open> open;
  {
    std::unique_lock lock(lock_);
    const auto found = open_.find(handle);
    if (found != open_.end()) {
      open = std::move(found->second);
      // The entry goes before the handle is closed beneath, so a new file given the same handle
      // value is not taken for this image.
      open_.erase(found);
    }
  }
  if (open) CloseSegments(*open);
  return beneath_.Close(handle);
}

}  // namespace evidence
