#include "evidence/evidence_kind.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace evidence {

namespace {

constexpr size_t kProbe = 512;

bool StartsWith(const uint8_t* bytes, size_t count, std::string_view prefix) {
  return count >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

// The part after the last dot of the last path component; empty when there is none.
std::string Extension(const std::string& name) {
  const std::string base = BaseName(name);
  const auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A split raw image's first segment: ".000" or ".001" (any width of two digits or more).
bool FirstRawSegmentName(const std::string& name) {
  const std::string ext = Extension(name);
  if (ext.size() < 2 || !AllDigits(ext)) return false;
  const int value = std::stoi(ext);
  return value == 0 || value == 1;
}

}  // namespace

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

EvidenceKind DetectEvidence(carving::FileSystem& fs, const std::string& path,
                            carving::FileHandle handle, int64_t size) {
  uint8_t head[kProbe];
  size_t got = 0;
  if (fs.ReadAt(handle, 0, head, kProbe, &got) != 0) return EvidenceKind::kPlain;
  if (StartsWith(head, got, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8))) {
    return EvidenceKind::kEwf;
  }
  if (StartsWith(head, got, std::string_view("AFF10\r\n\0", 8))) return EvidenceKind::kAff;
  // A sparse extent, or the text descriptor that names the extents.
  if (StartsWith(head, got, "KDMV") || StartsWith(head, got, "# Disk DescriptorFile")) {
    return EvidenceKind::kVmdk;
  }
  // A dynamic VHD carries a copy of its footer at the start; a fixed one only at the end.
  if (StartsWith(head, got, "conectix")) return EvidenceKind::kVhd;
  if (size >= static_cast<int64_t>(kProbe)) {
    uint8_t tail[kProbe];
    if (fs.ReadAt(handle, size - static_cast<int64_t>(kProbe), tail, kProbe, &got) == 0 &&
        StartsWith(tail, got, "conectix")) {
      return EvidenceKind::kVhd;
    }
  }
  // A first segment with later ones beside it; when the second one is the one missing, the
  // set is still told as one, so that opening it says so.
  if (FirstRawSegmentName(path)) {
    std::string later = NextSegmentName(path);
    for (int step = 0; step < kGapSearch && !later.empty(); ++step) {
      carving::FileInfo info;
      if (fs.Examine(later, true, &info) == 0 && info.kind == carving::FileKind::kRegular) {
        return EvidenceKind::kSplitRaw;
      }
      later = NextSegmentName(later);
    }
  }
  return EvidenceKind::kPlain;
}

std::string FirstSegmentName(const std::string& name) {
  const std::string ext = Extension(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  if (ext.size() >= 2 && AllDigits(ext)) {
    return std::stoi(ext) >= 2 ? stem + std::string(ext.size() - 1, '0') + "1" : std::string();
  }
  // E02 ... E99 (a name counted on in letters, EAA on, could be any file's: "notes.txt").
  if (ext.size() != 3 || (ext[0] != 'E' && ext[0] != 'e') || !AllDigits(ext.substr(1))) return {};
  return std::stoi(ext.substr(1)) >= 2 ? stem + ext[0] + "01" : std::string();
}

std::string NextSegmentName(const std::string& name) {
  const std::string ext = Extension(name);
  if (ext.empty()) return {};
  const std::string stem = name.substr(0, name.size() - ext.size());
  if (AllDigits(ext)) {  // raw: count on, keeping the width
    std::string next = ext;
    for (size_t i = next.size(); i-- > 0;) {
      if (next[i] != '9') {
        ++next[i];
        return stem + next;
      }
      next[i] = '0';
    }
    return {};
  }
  // EWF: E01 ... E99, then EAA ... EZZ, FAA ... ZZZ, in the case the first letter has.
  if (ext.size() != 3 || !std::isalpha(static_cast<unsigned char>(ext[0]))) return {};
  const bool upper = std::isupper(static_cast<unsigned char>(ext[0])) != 0;
  const char a = upper ? 'A' : 'a', z = upper ? 'Z' : 'z';
  std::string next = ext;
  if (AllDigits(ext.substr(1))) {
    if (ext.substr(1) != "99") {
      const int value = std::stoi(ext.substr(1)) + 1;
      next[1] = static_cast<char>('0' + value / 10);
      next[2] = static_cast<char>('0' + value % 10);
    } else {
      next[1] = next[2] = a;
    }
    return stem + next;
  }
  for (size_t i = 3; i-- > 0;) {
    if (next[i] < a || next[i] > z) return {};
    if (next[i] != z) {
      ++next[i];
      return stem + next;
    }
    next[i] = a;
  }
  return {};
}

}  // namespace evidence
