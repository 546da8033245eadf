/*
 * Tells whether an image's segment files form a complete set, returning an empty string or a
 * message about the first problem found. For EWF, each file is opened in list order, its header
 * checked for signature and number, and its sections walked from header to header; the type that
 * ends the walk is then weighed against the file's place in the list. Raw segments have no headers
 * to go by, so their sizes are compared and the names after the last one are probed. Both checks
 * take the list in segment order and pass an empty one.
 */
#include "evidence/segment_check.h"

#include <cstdint>
#include <cstring>

#include "evidence/evidence_kind.h"

namespace evidence {

namespace {

constexpr char kEwfSignature[] = "EVF\x09\x0d\x0a\xff\x00";
constexpr int64_t kFileHeaderSize = 13;
constexpr size_t kSectionSize = 76;  // type, next, size, padding, checksum

// Both sums are reduced at every byte, so neither overflows. As `a` starts at 1, 72 zero bytes
// give 0x00480001 rather than 0, and a zeroed section header fails its checksum.
uint32_t Adler32(const uint8_t* data, size_t count) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < count; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Takes the highest byte first, so the host's byte order does not matter: 02 01 gives 0x0102, or
// 258. `bytes` may be at most 8.
uint64_t Little(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

// An open segment, closed when done.
class Segment {
 public:
  Segment(carving::FileSystem& fs, const std::string& name) : fs_(fs) {
    if (fs_.OpenRead(name, &handle_) != 0) {
      handle_ = carving::kNoFile;
      return;
    }
    // A file whose size cannot be had counts as not open, yet its handle is kept so that the
    // destructor closes it.
    if (fs_.Size(handle_, &size_) != 0) size_ = -1;
  }
  ~Segment() {
    if (handle_ != carving::kNoFile) fs_.Close(handle_);
  }
  bool open() const { return handle_ != carving::kNoFile && size_ >= 0; }
  int64_t size() const { return size_; }
  // A short read is a failure, so after true the whole buffer is filled.
  bool Read(int64_t offset, void* buffer, size_t count) {
    size_t got = 0;
    return offset >= 0 && fs_.ReadAt(handle_, offset, buffer, count, &got) == 0 && got == count;
  }

 private:
  carving::FileSystem& fs_;
  carving::FileHandle handle_ = carving::kNoFile;
  int64_t size_ = -1;
};

std::string Missing(const std::string& name) { return "segment " + BaseName(name) + " is missing"; }
std::string Damaged(const std::string& name) {
  return "segment " + BaseName(name) + " is damaged or cut short";
}

// The type of the section that ends the segment's chain ("next" or "done"); empty when the
// chain breaks off: it leaves the file, goes backwards, or a header's checksum is wrong.
std::string LastSection(Segment& segment) {
  int64_t offset = kFileHeaderSize;
  for (;;) {
    uint8_t section[kSectionSize];
    // The bounds and checksum come first: no field below is used from a header that fails them.
    if (offset + static_cast<int64_t>(kSectionSize) > segment.size() ||
        !segment.Read(offset, section, kSectionSize) ||
        Adler32(section, 72) != Little(section + 72, 4)) {
      return {};
    }
    // A type that fills all 16 bytes has no terminator, hence the bounded length.
    const std::string type(reinterpret_cast<const char*>(section),
                           strnlen(reinterpret_cast<const char*>(section), 16));
    const int64_t next = static_cast<int64_t>(Little(section + 16, 8));
    // The closing section must point at itself.
    if (type == "next" || type == "done") return next == offset ? type : std::string();
    // Offsets must strictly grow, which also guarantees that the loop ends; a value with its top
    // bit set turns negative and stops here too.
    if (next <= offset) return {};
    offset = next;
  }
}

}  // namespace

int EwfSegmentNumber(carving::FileSystem& fs, const std::string& name) {
  Segment segment(fs, name);
  uint8_t header[kFileHeaderSize];
  if (!segment.open() || !segment.Read(0, header, sizeof header) ||
      std::memcmp(header, kEwfSignature, 8) != 0) {
    return 0;
  }
  return static_cast<int>(Little(header + 9, 2));
}

std::string CheckEwfSegments(carving::FileSystem& fs, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    Segment segment(fs, names[i]);
    if (!segment.open()) return Missing(names[i]);
    uint8_t header[kFileHeaderSize];
    if (!segment.Read(0, header, sizeof header) || std::memcmp(header, kEwfSignature, 8) != 0) {
      return Damaged(names[i]);
    }
    // Positions count from 0 and segments from 1, so a file listed twice or out of turn is caught
    // here.
    if (Little(header + 9, 2) != i + 1) {
      return "segment " + BaseName(names[i]) + " is not segment " + std::to_string(i + 1) +
             " of the image";
    }
    const std::string last = LastSection(segment);
    if (last.empty()) return Damaged(names[i]);
    const bool final_segment = i + 1 == names.size();
    // The set is complete at this segment, so the blame falls on the file after it.
    if (last == "done" && !final_segment) {
      return "segment " + BaseName(names[i + 1]) + " does not belong to the image";
    }
    if (last == "next" && final_segment) {
      const std::string next = NextSegmentName(names[i]);
      return next.empty() ? Damaged(names[i]) : Missing(next);
    }
  }
  return {};
}

std::string CheckRawSegments(carving::FileSystem& fs, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  int64_t first_size = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    Segment segment(fs, names[i]);
    if (!segment.open()) return Missing(names[i]);
    if (i == 0) first_size = segment.size();
    // The last segment may have any length: 100, 100, 40 passes, while 100, 40, 100 names the
    // second.
    if (i + 1 < names.size() && segment.size() != first_size) {
      return "segment " + BaseName(names[i]) + " is not as long as " + BaseName(names[0]) +
             ": it is damaged or cut short";
    }
  }
  // A gap: the search stopped before a segment that exists further on.
  std::string next = NextSegmentName(names.back());
  // If the list ends at segment 2 and only 4 exists beyond it, the second probe finds 4 and the
  // message names 3.
  for (int step = 0; step < kGapSearch && !next.empty(); ++step) {
    carving::FileInfo info;
    if (fs.Examine(next, true, &info) == 0) return Missing(NextSegmentName(names.back()));
    next = NextSegmentName(next);
  }
  return {};
}

}  // namespace evidence
