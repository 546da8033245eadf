// The real file system, on POSIX calls.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "carving/file_system.h"

namespace carving {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// close(2) is not retried on EINTR: on Linux the descriptor is gone whatever it returns.
int CloseReportingError(int fd) { return ::close(fd) == 0 ? 0 : errno; }

class PosixFileSystem final : public FileSystem {
 public:
  int OpenRead(const std::string& path, FileHandle* handle) override {
    // O_NONBLOCK: opening a FIFO must not wait for a writer (and freeze the window).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    // Files and disk images are carved; a folder, a pipe, a socket or a terminal is not.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
      ::close(fd);
      return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *handle = fd;
    return 0;
  }

  int Size(FileHandle handle, int64_t* size) override {
    struct stat st;
    if (::fstat(handle, &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) {
      *size = st.st_size;
      return 0;
    }
    // A block device or the like: its size is where its end is.
    const off_t end = ::lseek(handle, 0, SEEK_END);
    if (end < 0) return errno;
    *size = end;
    return 0;
  }

  int ReadAt(FileHandle handle, int64_t offset, void* buffer, size_t count,
             size_t* read_count) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(handle, static_cast<char*>(buffer) + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        *read_count = done;
        return errno;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    *read_count = done;
    return 0;
  }

  std::string FullName(const std::string& path) override {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return full.lexically_normal().string();
  }

  bool FolderExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  int NameTaken(const std::string& folder, const std::string& name, bool* taken) override {
    struct stat st;
    if (::lstat(Join(folder, name).c_str(), &st) == 0) {
      *taken = true;
      return 0;
    }
    if (errno == ENOENT) {
      *taken = false;
      return 0;
    }
    return errno;
  }

  int CreateTemp(const std::string& folder, FileHandle* handle, std::string* temp_name) override {
    static std::atomic<unsigned> counter{0};
    // The folder is held open until the temporary file is named or removed, so that it can
    // be removed even when the folder is moved meanwhile.
    const int folder_fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return errno;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::string name = ".korvex-" + std::to_string(::getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)) + ".part";
      const int fd = ::openat(folder_fd, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        temp_folders_[Join(folder, name)] = folder_fd;
        *handle = fd;
        *temp_name = std::move(name);
        return 0;
      }
      if (errno != EEXIST) break;
    }
    const int err = errno == EEXIST ? EEXIST : errno;
    ::close(folder_fd);
    return err;
  }

  int Write(FileHandle handle, const void* data, size_t count) override {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
      const ssize_t n = ::write(handle, p, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return ENOSPC;
      p += n;
      count -= static_cast<size_t>(n);
    }
    return 0;
  }

  int Copy(FileHandle from, int64_t offset, FileHandle to, int64_t count,
           int64_t* copied) override {
    *copied = 0;
    loff_t in_off = offset;
    while (*copied < count) {
      const ssize_t n =
          ::copy_file_range(from, &in_off, to, nullptr, static_cast<size_t>(count - *copied), 0);
      if (n > 0) {
        *copied += n;
        continue;
      }
      if (n == 0) return 0;  // the input ended early
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        // Not supported between these files: copy through memory instead.
        int64_t rest = 0;
        const int err = FileSystem::Copy(from, in_off, to, count - *copied, &rest);
        *copied += rest;
        return err;
      }
      return errno;
    }
    return 0;
  }

  int Publish(const std::string& folder, const std::string& temp_name,
              const std::string& final_name) override {
    const std::string from = Join(folder, temp_name);
    const std::string to = Join(folder, final_name);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      CloseTempFolder(from);
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without RENAME_NOREPLACE: a hard link also refuses to replace.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    CloseTempFolder(from);
    return 0;
  }

  void Remove(const std::string& folder, const std::string& name) override {
    const std::string path = Join(folder, name);
    const int folder_fd = TakeTempFolder(path);
    if (folder_fd >= 0) {
      ::unlinkat(folder_fd, name.c_str(), 0);
      ::close(folder_fd);
    } else {
      ::unlink(path.c_str());
    }
  }

  int Close(FileHandle handle) override { return CloseReportingError(handle); }

 private:
  // The folder held open for a temporary file, handed over to the caller; -1 if none.
  int TakeTempFolder(const std::string& temp_path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = temp_folders_.find(temp_path);
    if (it == temp_folders_.end()) return -1;
    const int fd = it->second;
    temp_folders_.erase(it);
    return fd;
  }
  void CloseTempFolder(const std::string& temp_path) {
    const int fd = TakeTempFolder(temp_path);
    if (fd >= 0) ::close(fd);
  }

  std::mutex mutex_;
  std::map<std::string, int> temp_folders_;  // "folder/temp name" -> the folder, held open
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace carving
