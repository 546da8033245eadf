#include "testing/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace carving {

void MemoryFileSystem::AddFile(const std::string& path, Bytes bytes) {
  files_[path] = std::make_shared<Bytes>(std::move(bytes));
}

const MemoryFileSystem::Bytes& MemoryFileSystem::FileBytes(const std::string& path) const {
  static const Bytes kNone;
  auto it = files_.find(path);
  return it == files_.end() ? kNone : *it->second;
}

std::vector<std::string> MemoryFileSystem::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : files_) paths.push_back(path);
  return paths;
}

void MemoryFileSystem::RemoveFolder(const std::string& path) {
  const std::string prefix = path + "/";
  auto inside = [&](const std::string& p) { return p == path || p.rfind(prefix, 0) == 0; };
  std::erase_if(files_, [&](const auto& entry) { return inside(entry.first); });
  std::erase_if(folders_, inside);
}

void MemoryFileSystem::Truncate(const std::string& path, size_t size) {
  auto it = files_.find(path);
  if (it != files_.end()) it->second->resize(std::min(size, it->second->size()));
}

int MemoryFileSystem::OpenRead(const std::string& path, FileHandle* handle) {
  if (folders_.count(path)) return EISDIR;
  auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  *handle = next_handle_++;
  open_[*handle] = it->second;
  return 0;
}

int MemoryFileSystem::Size(FileHandle handle, int64_t* size) {
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  *size = static_cast<int64_t>(it->second->size());
  return 0;
}

int MemoryFileSystem::ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
                             size_t* read_count) {
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  const Bytes& bytes = *it->second;
  *read_count = 0;
  if (offset < 0) return EINVAL;
  if (static_cast<uint64_t>(offset) >= bytes.size()) return 0;
  const size_t n = std::min(count, bytes.size() - static_cast<size_t>(offset));
  if (n) std::memcpy(buffer, bytes.data() + offset, n);
  *read_count = n;
  bytes_read_ += static_cast<int64_t>(n);
  return 0;
}

bool MemoryFileSystem::FolderExists(const std::string& path) {
  return folders_.count(path.empty() ? "." : path) != 0;
}

int MemoryFileSystem::Identity(FileHandle handle, FileId* id) {
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  *id = IdOf(it->second);
  return 0;
}

int MemoryFileSystem::Examine(const std::string& path, bool, FileInfo* info) {
  if (FolderExists(path)) {
    info->kind = FileKind::kFolder;
    info->id = {2, std::hash<std::string>{}(path)};
    return 0;
  }
  auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  info->kind = FileKind::kRegular;
  info->id = IdOf(it->second);
  return 0;
}

int MemoryFileSystem::ListFolder(const std::string& path, std::vector<std::string>* names) {
  if (!FolderExists(path)) return files_.count(path) ? ENOTDIR : ENOENT;
  auto add_if_inside = [&](const std::string& p) {
    if (p != "." && FolderOf(p) == (path.empty() ? "." : path)) {
      names->push_back(p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1));
    }
  };
  for (const auto& [p, bytes] : files_) add_if_inside(p);
  for (const std::string& p : folders_) add_if_inside(p);
  return 0;
}

int MemoryFileSystem::MakeFolder(const std::string& path) {
  if (files_.count(path) || FolderExists(path)) return EEXIST;
  const std::string parent = FolderOf(path);
  if (!FolderExists(parent)) return files_.count(parent) ? ENOTDIR : ENOENT;
  folders_.insert(path);
  return 0;
}

int MemoryFileSystem::OpenFolder(const std::string& path, FileHandle* folder) {
  if (!FolderExists(path)) return files_.count(path) ? ENOTDIR : ENOENT;
  *folder = next_handle_++;
  open_folders_[*folder] = path.empty() ? "." : path;
  return 0;
}

int MemoryFileSystem::FolderPath(FileHandle folder, std::string* path) const {
  auto it = open_folders_.find(folder);
  if (it == open_folders_.end()) return EBADF;
  if (folders_.count(it->second) == 0) return ENOENT;
  *path = it->second;
  return 0;
}

int MemoryFileSystem::NameTaken(FileHandle folder_handle, const std::string& name, bool* taken) {
  std::string folder;
  if (int err = FolderPath(folder_handle, &folder)) return err;
  const std::string path = Join(folder, name);
  *taken = files_.count(path) != 0 || folders_.count(path) != 0;
  return 0;
}

int MemoryFileSystem::CreateTemp(FileHandle folder_handle, FileHandle* handle,
                                 std::string* temp_name) {
  std::string folder;
  if (int err = FolderPath(folder_handle, &folder)) return err;
  std::string name;
  do {
    name = ".korvex-" + std::to_string(temp_counter_++) + ".part";
  } while (files_.count(Join(folder, name)));
  auto bytes = std::make_shared<Bytes>();
  files_[Join(folder, name)] = bytes;
  *handle = next_handle_++;
  open_[*handle] = bytes;
  *temp_name = name;
  return 0;
}

int MemoryFileSystem::OpenAppend(FileHandle folder_handle, const std::string& name,
                                 FileHandle* handle) {
  std::string folder;
  if (int err = FolderPath(folder_handle, &folder)) return err;
  const std::string path = Join(folder, name);
  if (folders_.count(path)) return EISDIR;
  auto it = files_.find(path);
  if (it == files_.end()) it = files_.emplace(path, std::make_shared<Bytes>()).first;
  *handle = next_handle_++;
  open_[*handle] = it->second;
  return 0;
}

int MemoryFileSystem::Write(FileHandle handle, const void* data, size_t count) {
  auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  const auto* p = static_cast<const uint8_t*>(data);
  it->second->insert(it->second->end(), p, p + count);
  return 0;
}

int MemoryFileSystem::Publish(FileHandle folder_handle, const std::string& temp_name,
                              const std::string& final_name) {
  std::string folder;
  if (int err = FolderPath(folder_handle, &folder)) return err;
  const std::string from = Join(folder, temp_name);
  const std::string to = Join(folder, final_name);
  if (files_.count(to) || folders_.count(to)) return EEXIST;
  auto it = files_.find(from);
  if (it == files_.end()) return ENOENT;
  files_[to] = it->second;
  files_.erase(it);
  return 0;
}

void MemoryFileSystem::Remove(FileHandle folder_handle, const std::string& name) {
  std::string folder;
  if (FolderPath(folder_handle, &folder) == 0) files_.erase(Join(folder, name));
}

int MemoryFileSystem::Close(FileHandle handle) {
  if (open_folders_.erase(handle)) return 0;
  return open_.erase(handle) ? 0 : EBADF;
}

}  // namespace carving
