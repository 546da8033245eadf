#include "testing/faulty_file_system.h"

namespace carving::testing {

const char* OpName(Op op) {
  switch (op) {
    case Op::kOpenRead:
      return "OpenRead";
    case Op::kSize:
      return "Size";
    case Op::kReadAt:
      return "ReadAt";
    case Op::kNameTaken:
      return "NameTaken";
    case Op::kCreateTemp:
      return "CreateTemp";
    case Op::kWrite:
      return "Write";
    case Op::kCopy:
      return "Copy";
    case Op::kPublish:
      return "Publish";
    case Op::kClose:
      return "Close";
    case Op::kIdentity:
      return "Identity";
    case Op::kExamine:
      return "Examine";
    case Op::kListFolder:
      return "ListFolder";
    case Op::kMakeFolder:
      return "MakeFolder";
    case Op::kOpenFolder:
      return "OpenFolder";
    case Op::kOpenAppend:
      return "OpenAppend";
    case Op::kSyncData:
      return "SyncData";
    case Op::kSyncFolder:
      return "SyncFolder";
  }
  return "?";
}

const Fault* FaultyFileSystem::Next(Op op) {
  const int call = ++calls_[op];
  const Fault* found = nullptr;
  for (const Fault& fault : faults_) {
    if (fault.op != op || fault.nth != call) continue;
    if (fault.kind == Fault::Kind::kBefore) {
      if (fault.action) fault.action();
    } else {
      found = &fault;
    }
  }
  return found;
}

int FaultyFileSystem::OpenRead(const std::string& path, FileHandle* handle) {
  if (const Fault* f = Next(Op::kOpenRead)) return f->error;
  return inner_.OpenRead(path, handle);
}

int FaultyFileSystem::Size(FileHandle handle, int64_t* size) {
  if (const Fault* f = Next(Op::kSize)) return f->error;
  return inner_.Size(handle, size);
}

int FaultyFileSystem::ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
                             size_t* read_count) {
  const Fault* f = Next(Op::kReadAt);
  if (f == nullptr) return inner_.ReadAt(handle, offset, buffer, count, read_count);
  if (f->kind == Fault::Kind::kError) {
    *read_count = 0;
    return f->error;
  }
  const int err = inner_.ReadAt(handle, offset, buffer, count / 2, read_count);
  return f->kind == Fault::Kind::kShort ? err : f->error;
}

int FaultyFileSystem::Identity(FileHandle handle, FileId* id) {
  if (const Fault* f = Next(Op::kIdentity)) return f->error;
  return inner_.Identity(handle, id);
}

int FaultyFileSystem::Examine(const std::string& path, bool follow_links, FileInfo* info) {
  if (const Fault* f = Next(Op::kExamine)) return f->error;
  return inner_.Examine(path, follow_links, info);
}

int FaultyFileSystem::ListFolder(const std::string& path, std::vector<std::string>* names) {
  if (const Fault* f = Next(Op::kListFolder)) return f->error;
  return inner_.ListFolder(path, names);
}

int FaultyFileSystem::MakeFolder(const std::string& path) {
  if (const Fault* f = Next(Op::kMakeFolder)) return f->error;
  return inner_.MakeFolder(path);
}

int FaultyFileSystem::OpenFolder(const std::string& path, FileHandle* folder) {
  if (const Fault* f = Next(Op::kOpenFolder)) return f->error;
  return inner_.OpenFolder(path, folder);
}

int FaultyFileSystem::NameTaken(FileHandle folder, const std::string& name, bool* taken) {
  if (const Fault* f = Next(Op::kNameTaken)) return f->error;
  return inner_.NameTaken(folder, name, taken);
}

int FaultyFileSystem::CreateTemp(FileHandle folder, FileHandle* handle, std::string* temp_name) {
  if (const Fault* f = Next(Op::kCreateTemp)) return f->error;
  return inner_.CreateTemp(folder, handle, temp_name);
}

int FaultyFileSystem::Write(FileHandle handle, const void* data, size_t count) {
  const Fault* f = Next(Op::kWrite);
  if (f == nullptr) return inner_.Write(handle, data, count);
  if (f->kind == Fault::Kind::kError) return f->error;
  const int err = inner_.Write(handle, data, count / 2);
  return f->kind == Fault::Kind::kShort ? err : f->error;
}

int FaultyFileSystem::Copy(FileHandle from, int64_t offset, FileHandle to, int64_t count,
                           int64_t* copied) {
  const Fault* f = Next(Op::kCopy);
  auto copy = [&](int64_t n) {
    return copy_by_read_and_write_ ? FileSystem::Copy(from, offset, to, n, copied)
                                   : inner_.Copy(from, offset, to, n, copied);
  };
  if (f == nullptr) return copy(count);
  *copied = 0;
  if (f->kind == Fault::Kind::kError) return f->error;
  const int err = copy(count / 2);
  return f->kind == Fault::Kind::kShort ? err : f->error;
}

int FaultyFileSystem::OpenAppend(FileHandle folder, const std::string& name, FileHandle* handle) {
  if (const Fault* f = Next(Op::kOpenAppend)) return f->error;
  return inner_.OpenAppend(folder, name, handle);
}
int FaultyFileSystem::SyncData(FileHandle handle) {
  if (const Fault* f = Next(Op::kSyncData)) return f->error;
  return inner_.SyncData(handle);
}
int FaultyFileSystem::SyncFolder(FileHandle folder) {
  if (const Fault* f = Next(Op::kSyncFolder)) return f->error;
  return inner_.SyncFolder(folder);
}
int FaultyFileSystem::Publish(FileHandle folder, const std::string& temp_name,
                              const std::string& final_name) {
  if (const Fault* f = Next(Op::kPublish)) return f->error;
  return inner_.Publish(folder, temp_name, final_name);
}

int FaultyFileSystem::Close(FileHandle handle) {
  if (const Fault* f = Next(Op::kClose)) {
    // The handle is gone either way, as after a failed close(2).
    inner_.Close(handle);
    return f->error;
  }
  return inner_.Close(handle);
}

}  // namespace carving::testing
