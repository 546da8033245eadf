#include "carving/file_system.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "carving/file_error.h"

namespace carving {

// A file system that cannot append keeps no journal; one that keeps nothing on a disk has
// nothing to wait for.
int FileSystem::OpenAppend(FileHandle, const std::string&, FileHandle*) { return ENOTSUP; }
int FileSystem::SyncData(FileHandle) { return 0; }
int FileSystem::SyncFolder(FileHandle) { return 0; }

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

std::string FileSystem::ErrorMessage(int error_code) { return FileErrorMessage(error_code); }

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

int RefineMissing(FileSystem& fs, int error_code, const std::string& folder) {
  if (error_code == ENOENT && !fs.FolderExists(folder)) return kPathNotFound;
  return error_code;
}

int MakeFolders(FileSystem& fs, const std::string& path) {
  FileInfo info;
  int err = fs.Examine(path, true, &info);
  if (err == 0) return info.kind == FileKind::kFolder ? 0 : ENOTDIR;
  if (err != ENOENT) return err;
  // Trailing separators name the same folder; the part above is made first.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if ((err = MakeFolders(fs, trimmed.substr(0, slash)))) return err;
  }
  err = fs.MakeFolder(trimmed);
  if (err == EEXIST) {  // made meanwhile, by someone else: fine if it is a folder
    if (fs.Examine(trimmed, true, &info) == 0 && info.kind == FileKind::kFolder) return 0;
    return ENOTDIR;
  }
  return err;
}

}  // namespace carving
