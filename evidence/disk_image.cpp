/*
 * Opens an image through libtsk in a format settled beforehand and hands it out in a pointer that
 * closes it. OpenDiskImage refuses a later EWF segment by its number, opens the set from one name,
 * then has the segments libtsk found checked if the set is EWF or raw. ReopenDiskImage takes such
 * an open image and opens the same names again, with no detection or check.
 */
#include "evidence/disk_image.h"

#include <tsk/libtsk.h>

#include <vector>

#include "evidence/evidence_kind.h"
#include "evidence/segment_check.h"

namespace evidence {

void DiskImageCloser::operator()(TSK_IMG_INFO* image) const { tsk_img_close(image); }

namespace {

TSK_IMG_TYPE_ENUM TypeOf(EvidenceKind kind) {
  switch (kind) {
    case EvidenceKind::kEwf:
      return TSK_IMG_TYPE_EWF_EWF;
    case EvidenceKind::kSplitRaw:
      return TSK_IMG_TYPE_RAW;
    case EvidenceKind::kAff:
      return TSK_IMG_TYPE_AFF_ANY;
    case EvidenceKind::kVmdk:
      return TSK_IMG_TYPE_VMDK_VMDK;
    case EvidenceKind::kVhd:
      return TSK_IMG_TYPE_VHD_VHD;
    case EvidenceKind::kPlain:
      break;
  }
  return TSK_IMG_TYPE_RAW;
}

// A file that cannot be opened, examined or sized counts as kPlain, so OpenDiskImage goes on to
// try it as raw and the user gets libtsk's reason for the failure.
EvidenceKind KindOf(carving::FileSystem& fs, const std::string& path) {
  carving::FileHandle handle = carving::kNoFile;
  if (fs.OpenRead(path, &handle) != 0) return EvidenceKind::kPlain;
  carving::FileInfo info;
  int64_t size = 0;
  EvidenceKind kind = EvidenceKind::kPlain;
  if (fs.Examine(path, true, &info) == 0 && info.kind == carving::FileKind::kRegular &&
      fs.Size(handle, &size) == 0) {
    kind = DetectEvidence(fs, path, handle, size);
  }
  fs.Close(handle);
  return kind;
}

}  // namespace

DiskImage OpenDiskImage(const std::string& path, std::string* problem, carving::FileSystem& fs,
                        EvidenceKind kind) {
  // libtsk would open a later EWF segment as an image of its own, or fail with little to say.
  const int number = EwfSegmentNumber(fs, path);
  if (number > 1) {
    *problem = "This is segment " + std::to_string(number) +
               " of an evidence image; carve its first segment";
    return nullptr;
  }
  if (kind == EvidenceKind::kPlain) kind = KindOf(fs, path);
  // libtsk keeps its last error until it is reset; an old one could otherwise be quoted in
  // *problem.
  tsk_error_reset();
  DiskImage image(tsk_img_open_utf8_sing(path.c_str(), TypeOf(kind), 0));
  if (!image) {
    const char* why = tsk_error_get();
    *problem = std::string("Not a readable evidence image") + (why != nullptr ? ": " : "") +
               (why != nullptr ? why : "");
    while (!problem->empty() && (problem->back() == '\n' || problem->back() == ' ')) {
      problem->pop_back();
    }
    return nullptr;
  }
  std::vector<std::string> names;
  for (int i = 0; i < image->num_img; ++i) names.emplace_back(image->images[i]);
  if (names.empty()) names.push_back(path);
  std::string broken;
  if (TSK_IMG_TYPE_ISEWF(image->itype)) {
    broken = CheckEwfSegments(fs, names);
  } else if (TSK_IMG_TYPE_ISRAW(image->itype)) {
    broken = CheckRawSegments(fs, names);
  }
  if (!broken.empty()) {
    *problem = "The evidence image is not whole: " + broken;
    // The image was opened, but leaving here closes it through DiskImageCloser.
    return nullptr;
  }
  return image;
}

// Type and sector size come from the open image, so libtsk has nothing to detect and the new
// handle reads the same disk.
DiskImage ReopenDiskImage(TSK_IMG_INFO& image) {
  std::vector<const char*> names;
  for (int i = 0; i < image.num_img; ++i) names.push_back(image.images[i]);
  if (names.empty()) return nullptr;
  return DiskImage(tsk_img_open_utf8(static_cast<int>(names.size()), names.data(), image.itype,
                                     image.sector_size));
}

}  // namespace evidence
