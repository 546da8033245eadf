/*
 * Copies spans of an open input into a temporary file, then claims a name for it. Both public
 * writes meet in WriteSpans, which opens the folder on first use, may hand back an identical file
 * already there, picks a free name, copies, closes and publishes, in that order. The folder handle
 * stays open from one image to the next until the writer is destroyed. A dry run stops once a name
 * is chosen, before anything is created.
 */
#include "carving/image_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "carving/file_error.h"
#include "carving/free_name.h"
#include "carving/texts.h"

namespace carving {

namespace {

// Closes what is open and removes the unfinished file whatever way a call leaves.
class WriteGuard {
 public:
  // Holds the folder handle by value, so the guard must be made after OpenFolder has set it.
  WriteGuard(FileSystem& fs, FileHandle folder) : fs_(fs), folder_(folder) {}
  // Closes before removing. A field still at its empty value means there is nothing to undo, so
  // WriteSpans resets each one as its part is settled.
  ~WriteGuard() {
    if (output != kNoFile) fs_.Close(output);
    if (!temp_name.empty()) fs_.Remove(folder_, temp_name);
  }
  FileHandle output = kNoFile;
  std::string temp_name;

 private:
  FileSystem& fs_;
  FileHandle folder_;
};

}  // namespace

ImageWriter::~ImageWriter() {
  if (folder_handle_ != kNoFile) fs_.Close(folder_handle_);
}

void ImageWriter::FailInFolder(int error_code) {
  throw OutputError(FileErrorMessage(RefineMissing(fs_, error_code, folder_)), folder_);
}

void ImageWriter::OpenFolder() {
  if (folder_handle_ != kNoFile) return;
  FileHandle folder = kNoFile;
  // The handle is stored only on success, so after a dry run's missing folder the next image tries
  // again.
  if (int err = fs_.OpenFolder(folder_, &folder)) {
    // A dry run may name a folder that a real run would create: every name is free there.
    if (dry_run_ && err == ENOENT) return;
    FailInFolder(err);
  }
  folder_handle_ = folder;
  // What a killed pass left in the folder goes before this pass adds to it.
  if (!dry_run_) fs_.SweepTemps(folder_handle_);
}

std::string ImageWriter::NameForAttempt(int n, int attempt) const {
  if (attempt == 0) return texts::ImageName(n);
  if (attempt == 1) return texts::FallbackName(n);
  // The attempt index is itself the suffix, so attempt 2 for image 7 ends in "-7-2.jpg".
  return texts::FurtherFallbackName(n, attempt);
}

// The first name, from *attempt on, that nothing in the folder has; *attempt becomes its index.
std::string ImageWriter::FirstFreeName(int n, int* attempt) {
  std::string name;
  const int err = ClaimFirstFree([&](int k) { return NameForAttempt(n, k); },
                                 [&](const std::string& candidate) {
                                   bool taken = false;
                                   // EEXIST would be read as "taken" and send the search on, so a
                                   // failed test reporting that code is turned into EIO, which
                                   // ends it.
                                   if (int e = fs_.NameTaken(folder_handle_, candidate, &taken))
                                     return e == EEXIST ? EIO : e;
                                   return taken ? EEXIST : 0;
                                 },
                                 attempt, &name);
  if (err) FailInFolder(err);
  return name;
}

// Walks the names up to the first free one and compares only the last taken: with attempts 0 and 1
// taken and 2 free, attempt 1 is compared.
bool ImageWriter::FindIdentical(FileHandle input, const std::vector<Span>& spans, int n,
                                std::string* name) {
  std::string last_taken;
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = NameForAttempt(n, attempt);
    bool taken = false;
    if (int err = fs_.NameTaken(folder_handle_, candidate, &taken)) FailInFolder(err);
    if (!taken) break;
    last_taken = candidate;
  }
  if (last_taken.empty() || !SameBytes(input, spans, last_taken)) return false;
  *name = last_taken;
  return true;
}

bool ImageWriter::SameBytes(FileHandle input, const std::vector<Span>& spans,
                            const std::string& name) {
  FileHandle file = kNoFile;
  // A file that cannot be opened counts as different rather than as a failure, so the image is
  // written under another name.
  if (fs_.OpenRead(JoinPath(folder_, name), &file) != 0) return false;
  int64_t size = 0;
  int64_t expected = 0;
  for (const Span& span : spans) expected += span.length;
  // A size mismatch skips the byte comparison altogether.
  bool same = fs_.Size(file, &size) == 0 && size == expected;
  std::vector<uint8_t> ours(size_t{1} << 16), theirs(ours.size());
  int64_t at = 0;  // in the file
  for (auto span = spans.begin(); same && span != spans.end(); ++span) {
    for (int64_t done = 0; same && done < span->length;) {
      // Compares at most 65536 bytes a round: a span of 150000 takes 65536, 65536 and 18928. The
      // file offset runs on across spans, while the input offset starts afresh at each.
      const size_t count =
          static_cast<size_t>(std::min<int64_t>(span->length - done, int64_t(ours.size())));
      size_t got_ours = 0, got_theirs = 0;
      same = fs_.ReadAt(input, span->offset + done, ours.data(), count, &got_ours) == 0 &&
             fs_.ReadAt(file, at, theirs.data(), count, &got_theirs) == 0 && got_ours == count &&
             got_theirs == count && std::memcmp(ours.data(), theirs.data(), count) == 0;
      done += static_cast<int64_t>(count);
      at += static_cast<int64_t>(count);
    }
  }
  fs_.Close(file);
  return same;
}

std::string ImageWriter::Write(FileHandle input, int64_t s, int64_t p, int n) {
  // Both bytes of the end marker at p are included: s = 100 and p = 500 give 402 bytes, offsets
  // 100 to 501.
  return WriteSpans(input, {Span{s, p - s + 2}}, n);
}

std::string ImageWriter::WriteSpans(FileHandle input, const std::vector<Span>& spans, int n) {
  OpenFolder();
  WriteGuard files(fs_, folder_handle_);

  int attempt = 0;
  if (dry_run_ && folder_handle_ == kNoFile) return NameForAttempt(n, attempt);
  if (adopt_identical_ && !dry_run_) {
    std::string kept;
    if (FindIdentical(input, spans, n, &kept)) return kept;
  }
  std::string name = FirstFreeName(n, &attempt);
  if (dry_run_) return name;

  if (int err = fs_.CreateTemp(folder_handle_, &files.output, &files.temp_name)) {
    // Nothing was created, so the guard must find nothing to close or remove.
    files.output = kNoFile;
    files.temp_name.clear();
    FailInFolder(err);
  }
  for (const Span& span : spans) {
    int64_t copied = 0;
    if (int err = fs_.Copy(input, span.offset, files.output, span.length, &copied)) {
      // These codes mean the output has no room, so they are reported against the folder; other
      // copy errors are not.
      if (err == ENOSPC || err == EDQUOT || err == EFBIG) FailInFolder(err);
      ThrowFileError(err);
    }
    if (copied < span.length) throw FileError(std::string(texts::kReadBeyondEnd));
  }

  const FileHandle output = files.output;
  // Cleared before the close, so that a failing close is not repeated by the guard.
  files.output = kNoFile;
  if (int err = fs_.Close(output)) FailInFolder(err);  // a late write error shows here

  // Name it; if the name was taken meanwhile, the next free one.
  const std::string tested = name;
  // Starts at the index FirstFreeName left in attempt. The tested name goes straight to Publish;
  // if that answers EEXIST, later candidates are tested first.
  const int err = ClaimFirstFree([&](int k) { return NameForAttempt(n, k); },
                                 [&](const std::string& candidate) {
                                   // The test first, so that a name seen taken costs no rename
                                   // attempt.
                                   if (candidate != tested) {
                                     bool taken = false;
                                     if (int e = fs_.NameTaken(folder_handle_, candidate, &taken))
                                       return e == EEXIST ? EIO : e;
                                     if (taken) return EEXIST;
                                   }
                                   return fs_.Publish(folder_handle_, files.temp_name, candidate);
                                 },
                                 &attempt, &name);
  if (err) FailInFolder(err);
  // The temporary name no longer exists after publishing, so the guard must not try to remove it.
  files.temp_name.clear();
  return name;
}

}  // namespace carving
