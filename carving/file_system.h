// The engine's only door to files, and the command line's too. Every operation reports the
// system's error code (errno values; 0 for success) instead of throwing, so the caller
// decides the message in one place and tests can put a fault behind any operation.
//
// The input side opens files for reading only and tells what a name is. The output side
// works inside one folder, opened once: it creates a fresh temporary file there and later
// gives it its final name, never replacing anything that exists. Because everything is
// created relative to the open folder, exchanging the folder's name for a link meanwhile
// sends nothing elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace carving {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// What makes a file itself whatever its name: a file swapped in under the same name has
// another one.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

enum class FileKind {
  kRegular,
  kFolder,
  kLink,   // only when links are not followed
  kOther,  // a pipe, a device, a socket
};

struct FileInfo {
  FileKind kind = FileKind::kOther;
  FileId id;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- input ---
  // Opens an existing file for reading. A folder is refused with EISDIR; anything else that
  // is neither a regular file nor a disk image (a pipe, a terminal, a socket, a file that
  // claims size 0 but reads as a stream) with kNotRegularFile (file_error.h).
  virtual int OpenRead(const std::string& path, FileHandle* handle) = 0;
  virtual int Size(FileHandle handle, int64_t* size) = 0;
  // Reads up to `count` bytes at `offset`; *read_count < count only at the end of the file.
  virtual int ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
                     size_t* read_count) = 0;
  // Whether ReadAt may run on another thread while this one goes on using the file system
  // (reading ahead, read_ahead.h).
  virtual bool ConcurrentReads() const { return false; }
  // The identity of an open file.
  virtual int Identity(FileHandle handle, FileId* id) = 0;
  // The name in its full form, as messages show it.
  virtual std::string FullName(const std::string& path) = 0;
  // Whether `path` names an existing folder (used to tell a missing folder from a
  // missing file).
  virtual bool FolderExists(const std::string& path) = 0;
  // What an error code this file system returned means to the user: FileErrorMessage
  // (file_error.h), unless the file system has codes of its own.
  virtual std::string ErrorMessage(int error_code);

  // --- names and folders ---
  // What `path` names; ENOENT when nothing. With `follow_links`, a link answers for what it
  // points to.
  virtual int Examine(const std::string& path, bool follow_links, FileInfo* info) = 0;
  // The names in a folder, without "." and "..", in no particular order.
  virtual int ListFolder(const std::string& path, std::vector<std::string>* names) = 0;
  // Creates one folder; EEXIST when anything has the name already.
  virtual int MakeFolder(const std::string& path) = 0;

  // --- output, inside an open folder ---
  // Opens the folder the output goes to; the operations below work inside it, wherever it
  // is moved meanwhile. Closed with Close.
  virtual int OpenFolder(const std::string& path, FileHandle* folder) = 0;
  // Removes the temporary files that passes which are no longer running left behind.
  virtual void SweepTemps(FileHandle folder) = 0;
  // Whether anything at all (file, folder, link, even a dangling one) has this name.
  virtual int NameTaken(FileHandle folder, const std::string& name, bool* taken) = 0;
  // Creates a new, empty, exclusive temporary file in the folder.
  virtual int CreateTemp(FileHandle folder, FileHandle* handle, std::string* temp_name) = 0;
  virtual int Write(FileHandle handle, const void* data, size_t count) = 0;
  // Copies `count` bytes of `from` at `offset` to the end of `to`. *copied < count
  // without an error means the input ended early.
  virtual int Copy(FileHandle from, int64_t offset, FileHandle to, int64_t count, int64_t* copied);
  // Gives the temporary file its final name; EEXIST when the name is taken, in which
  // case nothing changed.
  virtual int Publish(FileHandle folder, const std::string& temp_name,
                      const std::string& final_name) = 0;
  virtual void Remove(FileHandle folder, const std::string& name) = 0;
  // A file of the pass's own in the folder, added to line by line (the journal,
  // pass_journal.h): opens `name` for appending, creating it when nothing has the name;
  // a link is not followed. Written with Write, closed with Close.
  virtual int OpenAppend(FileHandle folder, const std::string& name, FileHandle* handle);
  // Waits until what was written to the file is on the disk (fdatasync).
  virtual int SyncData(FileHandle handle);
  // Waits until everything written into the folder's file system, the files' names
  // included, is on the disk (syncfs).
  virtual int SyncFolder(FileHandle folder);

  virtual int Close(FileHandle handle) = 0;
};

// The real thing, on POSIX calls.
FileSystem& RealFileSystem();

// Removes the temporary file the real file system is writing, if any. Safe to call from a
// signal handler, which then ends the program without finishing the image.
void RemoveUnfinishedFiles();

// The folder a path names a file in ("." for a bare name).
std::string FolderOf(const std::string& path);

// "dir" + "name" -> "dir/name"; a bare name stays bare in ".".
std::string JoinPath(const std::string& folder, const std::string& name);

// POSIX reports a missing folder as ENOENT, like a missing file. This tells them apart:
// kPathNotFound (file_error.h) when the error is ENOENT and `folder` does not exist.
int RefineMissing(FileSystem& fs, int error_code, const std::string& folder);

// Creates `path` and the folders above it that are missing. 0 when it is a folder at the
// end (made now or before); ENOTDIR when a part of it is something else.
int MakeFolders(FileSystem& fs, const std::string& path);

}  // namespace carving
