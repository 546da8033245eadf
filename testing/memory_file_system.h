// An in-memory FileSystem for tests and the fuzzer: a pass over it touches no disk.
// Paths are plain strings; a file in a folder is "folder/name". Folders must be added.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "carving/file_system.h"

namespace carving {

class MemoryFileSystem : public FileSystem {
 public:
  using Bytes = std::vector<uint8_t>;

  void AddFolder(const std::string& path) { folders_.insert(path); }
  void AddFile(const std::string& path, Bytes bytes);
  bool HasFile(const std::string& path) const { return files_.count(path) != 0; }
  // The bytes of a file; empty when there is none.
  const Bytes& FileBytes(const std::string& path) const;
  // Every file's path, in order.
  std::vector<std::string> Paths() const;
  void RemoveFile(const std::string& path) { files_.erase(path); }
  // Removes a folder with everything in it (an output folder deleted while a pass runs).
  // Files still open stay readable and writable through their handles, as on POSIX.
  void RemoveFolder(const std::string& path);
  // Resizes a file in place (an input that shrinks while a pass runs).
  void Truncate(const std::string& path, size_t size);
  int OpenCount() const { return static_cast<int>(open_.size()); }
  // Bytes handed out by ReadAt so far, over every file: what a pass cost in reading.
  int64_t BytesRead() const { return bytes_read_; }

  // Puts another file under an existing name (an input swapped while a pass runs); handles
  // open on the old one keep reading it.
  void ReplaceFile(const std::string& path, Bytes bytes) { AddFile(path, std::move(bytes)); }
  int OpenFolderCount() const { return static_cast<int>(open_folders_.size()); }

  int OpenRead(const std::string& path, FileHandle* handle) override;
  int Size(FileHandle handle, int64_t* size) override;
  int ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
             size_t* read_count) override;
  int Identity(FileHandle handle, FileId* id) override;
  std::string FullName(const std::string& path) override { return "/mem/" + path; }
  bool FolderExists(const std::string& path) override;
  int Examine(const std::string& path, bool follow_links, FileInfo* info) override;
  int ListFolder(const std::string& path, std::vector<std::string>* names) override;
  int MakeFolder(const std::string& path) override;
  int OpenFolder(const std::string& path, FileHandle* folder) override;
  void SweepTemps(FileHandle) override {}
  int NameTaken(FileHandle folder, const std::string& name, bool* taken) override;
  int CreateTemp(FileHandle folder, FileHandle* handle, std::string* temp_name) override;
  int Write(FileHandle handle, const void* data, size_t count) override;
  int Publish(FileHandle folder, const std::string& temp_name,
              const std::string& final_name) override;
  void Remove(FileHandle folder, const std::string& name) override;
  int OpenAppend(FileHandle folder, const std::string& name, FileHandle* handle) override;
  int Close(FileHandle handle) override;

  static std::string Join(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name);
  }

 private:
  // The path of an open folder that still exists; ENOENT when it was removed.
  int FolderPath(FileHandle folder, std::string* path) const;
  static FileId IdOf(const std::shared_ptr<Bytes>& bytes) {
    return {1, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes.get()))};
  }

  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::set<std::string> folders_{"."};
  std::map<FileHandle, std::shared_ptr<Bytes>> open_;
  std::map<FileHandle, std::string> open_folders_;
  FileHandle next_handle_ = 3;
  int temp_counter_ = 0;
  int64_t bytes_read_ = 0;
};

}  // namespace carving
