#include "carving/image_writer.h"

#include <cerrno>

#include "carving/file_error.h"
#include "carving/texts.h"

namespace carving {

namespace {

// Closes what is open and removes the unfinished file whatever way a call leaves.
class WriteGuard {
 public:
  explicit WriteGuard(FileSystem& fs, const std::string& folder) : fs_(fs), folder_(folder) {}
  ~WriteGuard() {
    if (output != kNoFile) fs_.Close(output);
    if (!temp_name.empty()) fs_.Remove(folder_, temp_name);
    if (input != kNoFile) fs_.Close(input);
  }
  FileHandle input = kNoFile;
  FileHandle output = kNoFile;
  std::string temp_name;

 private:
  FileSystem& fs_;
  const std::string& folder_;
};

}  // namespace

std::string ImageWriter::NameForAttempt(int n, int attempt) const {
  if (attempt == 0) return texts::ImageName(n);
  if (attempt == 1) return texts::FallbackName(n);
  return texts::FurtherFallbackName(n, attempt);
}

// The first name, from *attempt on, that nothing in the folder has; *attempt becomes its index.
std::string ImageWriter::FirstFreeName(int n, int* attempt) {
  for (;; ++*attempt) {
    std::string name = NameForAttempt(n, *attempt);
    bool taken = false;
    if (int err = fs_.NameTaken(folder_, name, &taken)) {
      ThrowFileError(RefineMissing(fs_, err, folder_));
    }
    if (!taken) return name;
  }
}

std::string ImageWriter::Write(const std::string& input_name, int64_t s, int64_t p, int n) {
  return WriteSpans(input_name, {Span{s, p - s + 2}}, n);
}

std::string ImageWriter::WriteSpans(const std::string& input_name, const std::vector<Span>& spans,
                                    int n) {
  WriteGuard files(fs_, folder_);

  if (int err = fs_.OpenRead(input_name, &files.input)) {
    files.input = kNoFile;
    ThrowFileError(RefineMissing(fs_, err, FolderOf(input_name)));
  }
  int attempt = 0;
  std::string name = FirstFreeName(n, &attempt);
  if (dry_run_) return name;

  if (int err = fs_.CreateTemp(folder_, &files.output, &files.temp_name)) {
    files.output = kNoFile;
    files.temp_name.clear();
    ThrowFileError(RefineMissing(fs_, err, folder_));
  }
  for (const Span& span : spans) {
    int64_t copied = 0;
    if (int err = fs_.Copy(files.input, span.offset, files.output, span.length, &copied)) {
      ThrowFileError(err);
    }
    if (copied < span.length) throw FileError(std::string(texts::kReadBeyondEnd));
  }

  const FileHandle output = files.output;
  files.output = kNoFile;
  if (int err = fs_.Close(output)) ThrowFileError(err);  // a late write error shows here

  // Name it; if the name was taken meanwhile, the next free one.
  for (;;) {
    const int err = fs_.Publish(folder_, files.temp_name, name);
    if (err == 0) break;
    if (err != EEXIST) ThrowFileError(RefineMissing(fs_, err, folder_));
    ++attempt;
    name = FirstFreeName(n, &attempt);
  }
  files.temp_name.clear();
  return name;
}

}  // namespace carving
