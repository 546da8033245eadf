// The engine's only door to files. Every operation reports the system's error code
// (errno values; 0 for success) instead of throwing, so the engine decides the message
// in one place and tests can put a fault behind any operation.
//
// The input side opens files for reading only. The output side works inside one folder:
// it creates a fresh temporary file there and later gives it its final name, never
// replacing anything that exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace carving {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- input ---
  // Opens an existing file for reading. A folder is refused with EISDIR.
  virtual int OpenRead(const std::string& path, FileHandle* handle) = 0;
  virtual int Size(FileHandle handle, int64_t* size) = 0;
  // Reads up to `count` bytes at `offset`; *read_count < count only at the end of the file.
  virtual int ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
                     size_t* read_count) = 0;
  // The name in its full form, as messages show it.
  virtual std::string FullName(const std::string& path) = 0;
  // Whether `path` names an existing folder (used to tell a missing folder from a
  // missing file).
  virtual bool FolderExists(const std::string& path) = 0;

  // --- output, inside `folder` ---
  // Whether anything at all (file, folder, link, even a dangling one) has this name.
  virtual int NameTaken(const std::string& folder, const std::string& name, bool* taken) = 0;
  // Creates a new, empty, exclusive temporary file in the folder.
  virtual int CreateTemp(const std::string& folder, FileHandle* handle,
                         std::string* temp_name) = 0;
  virtual int Write(FileHandle handle, const void* data, size_t count) = 0;
  // Copies `count` bytes of `from` at `offset` to the end of `to`. *copied < count
  // without an error means the input ended early.
  virtual int Copy(FileHandle from, int64_t offset, FileHandle to, int64_t count,
                   int64_t* copied);
  // Gives the temporary file its final name; EEXIST when the name is taken, in which
  // case nothing changed.
  virtual int Publish(const std::string& folder, const std::string& temp_name,
                      const std::string& final_name) = 0;
  virtual void Remove(const std::string& folder, const std::string& name) = 0;

  virtual int Close(FileHandle handle) = 0;
};

// The real thing, on POSIX calls.
FileSystem& RealFileSystem();

// The folder a path names a file in ("." for a bare name).
std::string FolderOf(const std::string& path);

// POSIX reports a missing folder as ENOENT, like a missing file. This tells them apart:
// kPathNotFound (file_error.h) when the error is ENOENT and `folder` does not exist.
int RefineMissing(FileSystem& fs, int error_code, const std::string& folder);

}  // namespace carving
