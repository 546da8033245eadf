// EvidenceFileSystem: the file seam, with evidence images opened as the disk they hold. An
// input whose bytes or name say it is an E01/EWF, split raw, AFF, VMDK or VHD image
// (evidence_kind.h) is read through The Sleuth Kit's image layer (disk_image.h), so that
// its size and every offset the engine reads at, reports and names pictures by are those of
// the image's logical disk. Raw files, block devices and everything else go to the file
// system beneath, untouched; so does the whole output side.
//
// An evidence input's handle is the first segment's own, opened beneath: its identity is the
// first segment's, so a pass still sees the input replaced under its name. A set that is not
// whole fails to open with an error code of this file system's own, which ErrorMessage turns
// into words naming the segment at fault. Every other operation is the file system's beneath:
// an operation added to the seam must be passed on here too.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "carving/file_system.h"
#include "evidence/disk_image.h"
#include "evidence/image_reader.h"

namespace evidence {

class EvidenceFileSystem final : public carving::FileSystem {
 public:
  // `read_threads`: how many threads read each evidence image ahead (image_reader.h).
  explicit EvidenceFileSystem(carving::FileSystem& beneath,
                              int read_threads = EvidenceReadThreads());
  ~EvidenceFileSystem() override;

  // Whether `handle` is an evidence image read through libtsk.
  bool IsEvidence(carving::FileHandle handle) const;

  int OpenRead(const std::string& path, carving::FileHandle* handle) override;
  int Size(carving::FileHandle handle, int64_t* size) override;
  int ReadAt(carving::FileHandle handle, int64_t offset, void* buffer, size_t count,
             size_t* read_count) override;
  bool ConcurrentReads() const override { return beneath_.ConcurrentReads(); }
  int Identity(carving::FileHandle handle, carving::FileId* id) override {
    return beneath_.Identity(handle, id);
  }
  std::string FullName(const std::string& path) override { return beneath_.FullName(path); }
  bool FolderExists(const std::string& path) override { return beneath_.FolderExists(path); }
  std::string ErrorMessage(int error_code) override;

  int Examine(const std::string& path, bool follow_links, carving::FileInfo* info) override {
    return beneath_.Examine(path, follow_links, info);
  }
  int ListFolder(const std::string& path, std::vector<std::string>* names) override {
    return beneath_.ListFolder(path, names);
  }
  int MakeFolder(const std::string& path) override { return beneath_.MakeFolder(path); }

  int OpenFolder(const std::string& path, carving::FileHandle* folder) override {
    return beneath_.OpenFolder(path, folder);
  }
  void SweepTemps(carving::FileHandle folder) override { beneath_.SweepTemps(folder); }
  int NameTaken(carving::FileHandle folder, const std::string& name, bool* taken) override {
    return beneath_.NameTaken(folder, name, taken);
  }
  int CreateTemp(carving::FileHandle folder, carving::FileHandle* handle,
                 std::string* temp_name) override {
    return beneath_.CreateTemp(folder, handle, temp_name);
  }
  int Write(carving::FileHandle handle, const void* data, size_t count) override {
    return beneath_.Write(handle, data, count);
  }
  // From a split raw image's segments, or through memory from another evidence image (its
  // bytes are not the file's); else beneath.
  int Copy(carving::FileHandle from, int64_t offset, carving::FileHandle to, int64_t count,
           int64_t* copied) override;
  int Publish(carving::FileHandle folder, const std::string& temp_name,
              const std::string& final_name) override {
    return beneath_.Publish(folder, temp_name, final_name);
  }
  void Remove(carving::FileHandle folder, const std::string& name) override {
    beneath_.Remove(folder, name);
  }
  int OpenAppend(carving::FileHandle folder, const std::string& name,
                 carving::FileHandle* handle) override {
    return beneath_.OpenAppend(folder, name, handle);
  }
  int SyncData(carving::FileHandle handle) override { return beneath_.SyncData(handle); }
  int SyncFolder(carving::FileHandle folder) override { return beneath_.SyncFolder(folder); }
  int Close(carving::FileHandle handle) override;

 private:
  struct Segment {
    carving::FileHandle handle = carving::kNoFile;  // open from the start, as the input is
    int64_t start = 0, size = 0;                    // where it lies in the image
  };
  struct Open {
    int64_t size = 0;
    // A split raw image's segments: its pictures are copied from them by the file system
    // beneath (in the kernel), as a raw file's are. Empty for every other format.
    std::vector<Segment> segments;
    std::mutex starting;
    DiskImage image;                      // until the first read, which makes the reader
    std::unique_ptr<ImageReader> reader;  // (not at the open that only asks for the size)
  };
  std::shared_ptr<Open> Find(carving::FileHandle handle) const;
  // The segments of a split raw image, opened (the first is `first`, open already); empty
  // when it is none, or one of them cannot be opened and sized.
  std::vector<Segment> RawSegments(const TSK_IMG_INFO& image, carving::FileHandle first);
  void CloseSegments(const Open& open);
  int CopyFromSegments(const Open& open, int64_t offset, carving::FileHandle to, int64_t count,
                       int64_t* copied);
  // Keeps `problem` and returns the code that stands for it.
  int Problem(std::string problem);

  carving::FileSystem& beneath_;
  const int read_threads_;
  mutable std::shared_mutex lock_;
  std::map<carving::FileHandle, std::shared_ptr<Open>> open_;
  std::map<int, std::string> problems_;
  int next_problem_ = kFirstProblem;
  static constexpr int kFirstProblem = -1000;
};

}  // namespace evidence
