// A FileSystem that forwards every call to another one and, on the k-th call of a chosen
// operation, fails it with a chosen error code, cuts it short, or first runs an action
// (delete the input, shorten it, remove the output folder...). Counts start at 1 and are
// kept per operation.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "carving/file_system.h"

namespace carving::testing {

enum class Op {
  kOpenRead,
  kSize,
  kReadAt,
  kNameTaken,
  kCreateTemp,
  kWrite,
  kCopy,
  kPublish,
  kClose,
  kIdentity,
  kExamine,
  kListFolder,
  kMakeFolder,
  kOpenFolder,
  kOpenAppend,
  kSyncData,
  kSyncFolder,
};

const char* OpName(Op op);

struct Fault {
  enum class Kind {
    kError,          // the call does nothing and returns `error`
    kShort,          // the call moves half of what it was asked and reports success
    kHalfThenError,  // the call moves half, then returns `error`
    kBefore,         // `action` runs, then the call goes through
  };
  Op op;
  int nth;
  Kind kind = Kind::kError;
  int error = EIO;
  std::function<void()> action;
};

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}
  void Add(Fault fault) { faults_.push_back(std::move(fault)); }
  // Copy goes to the inner file system whole unless this is set: then it takes the
  // default way (FileSystem::Copy), reading and writing through this file system, so
  // that faults at ReadAt and Write reach the copy.
  void CopyByReadAndWrite() { copy_by_read_and_write_ = true; }
  int Calls(Op op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }

  int OpenRead(const std::string& path, FileHandle* handle) override;
  int Size(FileHandle handle, int64_t* size) override;
  int ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
             size_t* read_count) override;
  int Identity(FileHandle handle, FileId* id) override;
  std::string FullName(const std::string& path) override { return inner_.FullName(path); }
  bool FolderExists(const std::string& path) override { return inner_.FolderExists(path); }
  int Examine(const std::string& path, bool follow_links, FileInfo* info) override;
  int ListFolder(const std::string& path, std::vector<std::string>* names) override;
  int MakeFolder(const std::string& path) override;
  int OpenFolder(const std::string& path, FileHandle* folder) override;
  void SweepTemps(FileHandle folder) override { inner_.SweepTemps(folder); }
  int NameTaken(FileHandle folder, const std::string& name, bool* taken) override;
  int CreateTemp(FileHandle folder, FileHandle* handle, std::string* temp_name) override;
  int Write(FileHandle handle, const void* data, size_t count) override;
  int Copy(FileHandle from, int64_t offset, FileHandle to, int64_t count, int64_t* copied) override;
  int Publish(FileHandle folder, const std::string& temp_name,
              const std::string& final_name) override;
  void Remove(FileHandle folder, const std::string& name) override { inner_.Remove(folder, name); }
  int OpenAppend(FileHandle folder, const std::string& name, FileHandle* handle) override;
  int SyncData(FileHandle handle) override;
  int SyncFolder(FileHandle folder) override;
  int Close(FileHandle handle) override;

 private:
  // The fault for this call of `op`, after running any action due now; null when the
  // call goes through unchanged.
  const Fault* Next(Op op);

  FileSystem& inner_;
  std::vector<Fault> faults_;
  std::map<Op, int> calls_;
  bool copy_by_read_and_write_ = false;
};

}  // namespace carving::testing
