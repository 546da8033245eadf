/*
 * Decides whether an output file's name may be used and, at the end of a run, writes that file.
 * The two report functions only fill in a PublishedFile and hand it to the general pair,
 * RefuseOutputPath and PublishOutput. The refusal comes first: it compares the name with the
 * inputs and with what already stands there, and PublishOutput does not repeat those tests. Both
 * return a message on failure and an empty optional on success.
 */
#include "cli/report_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/checked_output.h"
#include "cli/names.h"

namespace cli {

namespace {

constexpr const char* kForceOption = "--force-report";

std::string BaseName(const std::string& path) {
  // A path ending in a slash, such as "out/", gives an empty name, which RefuseOutputPath rejects.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Device and inode together identify a file, so a hard link or another spelling of the path still
// matches.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::optional<std::string> RefuseReportPath(const Options& options,
                                            const std::vector<InputFile>& inputs,
                                            carving::FileSystem& fs) {
  return RefuseOutputPath(
      {options.report_file, "--report", "the report", kForceOption, options.force_report}, inputs,
      fs);
}

std::optional<std::string> RefuseOutputPath(const PublishedFile& file,
                                            const std::vector<InputFile>& inputs,
                                            carving::FileSystem& fs) {
  const std::string& path = file.path;
  const std::string shown = EscapeName(path);
  const std::string option = file.option;
  if (path.empty()) return option + ": the file name is empty";
  const std::string name = BaseName(path);
  if (name.empty() || name == "." || name == "..") return option + ": " + shown + " names a folder";
  bool taken = false;
  const int err = fs.NameTaken(carving::FolderOf(path), name, &taken);
  if (err != 0 && err != ENOENT) {
    return option + ": cannot look at " + shown + ": " + std::strerror(err);
  }
  if (!taken) return std::nullopt;
  struct stat report_stat;
  // lstat looks at the name itself, so a symbolic link is refused here even when it leads to a
  // regular file.
  if (::lstat(path.c_str(), &report_stat) != 0 || !S_ISREG(report_stat.st_mode)) {
    return option + ": " + shown + " exists and is not a regular file";
  }
  // Runs before the force test, so forcing cannot replace an input; stat follows links, so an
  // input given through a link is matched by its target.
  for (const InputFile& input : inputs) {
    struct stat input_stat;
    if (::stat(input.path.c_str(), &input_stat) == 0 && SameFile(report_stat, input_stat)) {
      return option + ": " + shown + " is an input; it would be overwritten";
    }
  }
  if (file.force_option == nullptr) return option + ": " + shown + " exists; it is not replaced";
  if (!file.force) return option + ": " + shown + " exists; " + file.force_option + " replaces it";
  return std::nullopt;
}

std::optional<std::string> PublishReport(const std::string& path, bool replace,
                                         carving::FileSystem& fs, const ReportText& fill) {
  return PublishOutput({path, "--report", "the report", kForceOption, replace}, fs, fill);
}

std::optional<std::string> PublishOutput(const PublishedFile& file, carving::FileSystem& fs,
                                         const ReportText& fill) {
  const std::string& path = file.path;
  const bool replace = file.force;
  const std::string folder = carving::FolderOf(path);
  const std::string name = BaseName(path);
  const auto failure = [&](int error_code) {
    return "cannot write " + std::string(file.what) + " " + EscapeName(path) + ": " +
           std::strerror(error_code);
  };
  carving::FileHandle handle = carving::kNoFile;
  std::string temp_name;
  if (int err = fs.CreateTemp(folder, &handle, &temp_name)) return failure(err);
  int err = 0;
  try {
    fill([&](std::string_view block) {
      // The first error is kept and later blocks are dropped, though `fill` still runs to its end.
      if (err == 0) err = fs.Write(handle, block.data(), block.size());
    });
  } catch (const OutputError& e) {
    fs.Close(handle);
    fs.Remove(folder, temp_name);
    return "cannot write " + std::string(file.what) + " " + EscapeName(path) + ": " + e.Text();
  }
  // Closing can report a write that failed late, so its error counts unless an earlier one is
  // held.
  const int close_err = fs.Close(handle);
  if (err == 0) err = close_err;
  // The old file goes only after the new one is completely written and closed; a failed write
  // leaves it in place.
  if (err == 0 && replace) {
    bool taken = false;
    if (fs.NameTaken(folder, name, &taken) == 0 && taken) fs.Remove(folder, name);
  }
  if (err == 0) err = fs.Publish(folder, temp_name, name);
  if (err != 0) {
    fs.Remove(folder, temp_name);
    return failure(err);
  }
  return std::nullopt;
}

}  // namespace cli
