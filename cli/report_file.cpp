#include "cli/report_file.h"

#include <cerrno>
#include <cstring>

#include "cli/checked_output.h"
#include "cli/names.h"

namespace cli {

namespace {

constexpr const char* kForceOption = "--force-report";

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
  carving::FileInfo report_info;
  const int err = fs.Examine(path, false, &report_info);
  if (err == ENOENT) return std::nullopt;
  if (err != 0) return option + ": cannot look at " + shown + ": " + std::strerror(err);
  if (report_info.kind != carving::FileKind::kRegular) {
    return option + ": " + shown + " exists and is not a regular file";
  }
  for (const InputFile& input : inputs) {
    carving::FileInfo input_info;
    if (fs.Examine(input.path, true, &input_info) == 0 && input_info.id == report_info.id) {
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
  carving::FileHandle folder_handle = carving::kNoFile;
  if (int err = fs.OpenFolder(folder, &folder_handle)) return failure(err);
  struct FolderCloser {
    carving::FileSystem& fs;
    carving::FileHandle handle;
    ~FolderCloser() { fs.Close(handle); }
  } closer{fs, folder_handle};
  carving::FileHandle handle = carving::kNoFile;
  std::string temp_name;
  if (int err = fs.CreateTemp(folder_handle, &handle, &temp_name)) return failure(err);
  int err = 0;
  try {
    fill([&](std::string_view block) {
      if (err == 0) err = fs.Write(handle, block.data(), block.size());
    });
  } catch (const OutputError& e) {
    fs.Close(handle);
    fs.Remove(folder_handle, temp_name);
    return "cannot write " + std::string(file.what) + " " + EscapeName(path) + ": " + e.Text();
  }
  const int close_err = fs.Close(handle);
  if (err == 0) err = close_err;
  if (err == 0 && replace) {
    bool taken = false;
    if (fs.NameTaken(folder_handle, name, &taken) == 0 && taken) fs.Remove(folder_handle, name);
  }
  if (err == 0) err = fs.Publish(folder_handle, temp_name, name);
  if (err != 0) {
    fs.Remove(folder_handle, temp_name);
    return failure(err);
  }
  return std::nullopt;
}

}  // namespace cli
