#include "carving/file_system.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "carving/file_error.h"

namespace carving {

int FileSystem::Copy(FileHandle from, int64_t offset, FileHandle to, int64_t count,
                     int64_t* copied) {
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, kBlock)));
  *copied = 0;
  while (*copied < count) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(count - *copied, kBlock));
    size_t got = 0;
    if (int err = ReadAt(from, offset + *copied, buffer.data(), want, &got)) return err;
    if (got == 0) return 0;  // the input ended early
    if (int err = Write(to, buffer.data(), got)) return err;
    *copied += static_cast<int64_t>(got);
  }
  return 0;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int RefineMissing(FileSystem& fs, int error_code, const std::string& folder) {
  if (error_code == ENOENT && !fs.FolderExists(folder)) return kPathNotFound;
  return error_code;
}

}  // namespace carving
