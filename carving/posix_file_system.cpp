// The real file system, on POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "carving/file_error.h"
#include "carving/file_system.h"

namespace carving {

namespace {

constexpr char kTempPrefix[] = ".korvex-";
constexpr char kTempSuffix[] = ".part";

// The temporary files being written, for a signal handler to remove: a slot's folder is -1
// when free, -2 while it is being filled.
struct LiveTemp {
  std::atomic<int> folder{-1};
  char name[64] = {};
};
LiveTemp g_live[8];
static_assert(std::atomic<int>::is_always_lock_free);

void RememberTemp(int folder, const std::string& name) {
  if (name.size() >= sizeof LiveTemp::name) return;
  for (LiveTemp& slot : g_live) {
    int expected = -1;
    if (!slot.folder.compare_exchange_strong(expected, -2)) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.folder.store(folder);
    return;
  }
}

void ForgetTemp(int folder, const std::string& name) {
  for (LiveTemp& slot : g_live) {
    if (slot.folder.load() == folder && name == slot.name) {
      slot.folder.store(-1);
      return;
    }
  }
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

// close(2) is not retried on EINTR: on Linux the descriptor is gone whatever it returns.
int CloseReportingError(int fd) { return ::close(fd) == 0 ? 0 : errno; }

// The process id a temporary name of ours carries, or 0 when the name is not one.
pid_t TempOwner(const char* name) {
  const size_t length = std::strlen(name);
  const size_t prefix = sizeof kTempPrefix - 1;
  const size_t suffix = sizeof kTempSuffix - 1;
  if (length <= prefix + suffix || std::strncmp(name, kTempPrefix, prefix) != 0 ||
      std::strcmp(name + length - suffix, kTempSuffix) != 0) {
    return 0;
  }
  long pid = 0;
  const char* p = name + prefix;
  for (; *p >= '0' && *p <= '9' && pid < (1L << 30); ++p) pid = pid * 10 + (*p - '0');
  return *p == '-' ? static_cast<pid_t>(pid) : 0;
}

class PosixFileSystem final : public FileSystem {
 public:
  int OpenRead(const std::string& path, FileHandle* handle) override {
    // O_NONBLOCK: opening a FIFO must not wait for a writer (and freeze the window).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      struct stat st;
      // A socket cannot be opened at all.
      if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return kNotRegularFile;
      }
      return err;
    }
    const int err = CheckCarvable(fd);
    if (err != 0) {
      ::close(fd);
      return err;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Inputs are read front to back: a larger kernel read-ahead when they are not cached.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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

  bool ConcurrentReads() const override { return true; }  // pread keeps no shared state

  int Identity(FileHandle handle, FileId* id) override {
    struct stat st;
    if (::fstat(handle, &st) != 0) return errno;
    *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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

  int Examine(const std::string& path, bool follow_links, FileInfo* info) override {
    struct stat st;
    const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return errno;
    info->kind = KindOf(st.st_mode);
    info->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return 0;
  }

  int ListFolder(const std::string& path, std::vector<std::string>* names) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return errno;
    int err = ReadNames(dir, [&](const char* name) { names->emplace_back(name); });
    ::closedir(dir);
    return err;
  }

  int MakeFolder(const std::string& path) override {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  }

  int OpenFolder(const std::string& path, FileHandle* folder) override {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    *folder = fd;
    return 0;
  }

  void SweepTemps(FileHandle folder) override {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    std::vector<std::string> stale;
    ReadNames(dir, [&](const char* name) {
      const pid_t owner = TempOwner(name);
      if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) {
        stale.emplace_back(name);
      }
    });
    ::closedir(dir);
    for (const std::string& name : stale) ::unlinkat(folder, name.c_str(), 0);
  }

  int NameTaken(FileHandle folder, const std::string& name, bool* taken) override {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *taken = true;
      return 0;
    }
    if (errno == ENOENT) {
      // A folder removed meanwhile has no names; it cannot take new ones either.
      struct stat self;
      if (::fstat(folder, &self) == 0 && self.st_nlink == 0) return ENOENT;
      *taken = false;
      return 0;
    }
    return errno;
  }

  int CreateTemp(FileHandle folder, FileHandle* handle, std::string* temp_name) override {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::string name = kTempPrefix + std::to_string(::getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)) + kTempSuffix;
      const int fd = ::openat(folder, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        RememberTemp(folder, name);
        *handle = fd;
        *temp_name = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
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

  int Publish(FileHandle folder, const std::string& temp_name,
              const std::string& final_name) override {
    const char* from = temp_name.c_str();
    const char* to = final_name.c_str();
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
      ForgetTemp(folder, temp_name);
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without RENAME_NOREPLACE: a hard link also refuses to replace.
    if (::linkat(folder, from, folder, to, 0) != 0) return errno;
    ::unlinkat(folder, from, 0);
    ForgetTemp(folder, temp_name);
    return 0;
  }

  void Remove(FileHandle folder, const std::string& name) override {
    ::unlinkat(folder, name.c_str(), 0);
    ForgetTemp(folder, name);
  }

  int OpenAppend(FileHandle folder, const std::string& name, FileHandle* handle) override {
    const int fd = ::openat(folder, name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno;
    *handle = fd;
    return 0;
  }

  int SyncData(FileHandle handle) override {
    while (::fdatasync(handle) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int SyncFolder(FileHandle folder) override {
    // The folder is open as a path only, which syncfs does not take.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }

  int Close(FileHandle handle) override { return CloseReportingError(handle); }

 private:
  // A file is carved when it is regular or a disk image. Some regular files (under /proc
  // and /sys) claim size 0 and are streams whose bytes are made as they are read.
  static int CheckCarvable(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISBLK(st.st_mode)) return 0;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    char probe;
    if (st.st_size == 0 && ::pread(fd, &probe, 1, 0) > 0) return kNotRegularFile;
    return 0;
  }

  template <typename Each>
  static int ReadNames(DIR* dir, Each each) {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) return errno;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      each(entry->d_name);
    }
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

void RemoveUnfinishedFiles() {
  for (LiveTemp& slot : g_live) {
    const int folder = slot.folder.load();
    if (folder >= 0) ::unlinkat(folder, slot.name, 0);
  }
}

}  // namespace carving
