// Another file system behind one lock, so that a pass over it may read ahead on a thread of
// its own (FileSystem::ConcurrentReads): the in-memory and fault-injecting file systems keep
// maps that a reader thread must not see half-changed.
#pragma once

#include <mutex>
#include <thread>

#include "carving/file_system.h"

namespace carving {

class ConcurrentFileSystem final : public FileSystem {
 public:
  explicit ConcurrentFileSystem(FileSystem& inner) : inner_(inner) {}

  bool ConcurrentReads() const override { return true; }
  // How many reads came from a thread other than the one that made this file system.
  int ReadsFromOtherThreads() {
    std::lock_guard lock(mutex_);
    return other_thread_reads_;
  }
  int OpenRead(const std::string& path, FileHandle* handle) override {
    std::lock_guard lock(mutex_);
    return inner_.OpenRead(path, handle);
  }
  int Size(FileHandle handle, int64_t* size) override {
    std::lock_guard lock(mutex_);
    return inner_.Size(handle, size);
  }
  int ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
             size_t* read_count) override {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() != owner_) ++other_thread_reads_;
    return inner_.ReadAt(handle, offset, buffer, count, read_count);
  }
  int Identity(FileHandle handle, FileId* id) override {
    std::lock_guard lock(mutex_);
    return inner_.Identity(handle, id);
  }
  std::string FullName(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return inner_.FullName(path);
  }
  bool FolderExists(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return inner_.FolderExists(path);
  }
  int Examine(const std::string& path, bool follow_links, FileInfo* info) override {
    std::lock_guard lock(mutex_);
    return inner_.Examine(path, follow_links, info);
  }
  int ListFolder(const std::string& path, std::vector<std::string>* names) override {
    std::lock_guard lock(mutex_);
    return inner_.ListFolder(path, names);
  }
  int MakeFolder(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return inner_.MakeFolder(path);
  }
  int OpenFolder(const std::string& path, FileHandle* folder) override {
    std::lock_guard lock(mutex_);
    return inner_.OpenFolder(path, folder);
  }
  void SweepTemps(FileHandle folder) override {
    std::lock_guard lock(mutex_);
    inner_.SweepTemps(folder);
  }
  int NameTaken(FileHandle folder, const std::string& name, bool* taken) override {
    std::lock_guard lock(mutex_);
    return inner_.NameTaken(folder, name, taken);
  }
  int CreateTemp(FileHandle folder, FileHandle* handle, std::string* temp_name) override {
    std::lock_guard lock(mutex_);
    return inner_.CreateTemp(folder, handle, temp_name);
  }
  int Write(FileHandle handle, const void* data, size_t count) override {
    std::lock_guard lock(mutex_);
    return inner_.Write(handle, data, count);
  }
  int OpenAppend(FileHandle folder, const std::string& name, FileHandle* handle) override {
    std::lock_guard lock(mutex_);
    return inner_.OpenAppend(folder, name, handle);
  }
  int SyncData(FileHandle handle) override {
    std::lock_guard lock(mutex_);
    return inner_.SyncData(handle);
  }
  int SyncFolder(FileHandle folder) override {
    std::lock_guard lock(mutex_);
    return inner_.SyncFolder(folder);
  }
  int Copy(FileHandle from, int64_t offset, FileHandle to, int64_t count,
           int64_t* copied) override {
    std::lock_guard lock(mutex_);
    return inner_.Copy(from, offset, to, count, copied);
  }
  int Publish(FileHandle folder, const std::string& temp_name,
              const std::string& final_name) override {
    std::lock_guard lock(mutex_);
    return inner_.Publish(folder, temp_name, final_name);
  }
  void Remove(FileHandle folder, const std::string& name) override {
    std::lock_guard lock(mutex_);
    inner_.Remove(folder, name);
  }
  int Close(FileHandle handle) override {
    std::lock_guard lock(mutex_);
    return inner_.Close(handle);
  }

 private:
  FileSystem& inner_;
  std::mutex mutex_;
  const std::thread::id owner_ = std::this_thread::get_id();
  int other_thread_reads_ = 0;
};

}  // namespace carving
