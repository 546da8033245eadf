#include "cli/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace cli {

namespace fs = std::filesystem;

namespace {

// Whether `inner` is a folder strictly below `outer`.
bool StrictlyInside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

void WalkFolder(const std::string& root, const std::string& output_dir,
                std::vector<InputFile>* out) {
  std::error_code ec;
  const fs::path canonical_root = fs::weakly_canonical(root, ec);
  fs::path skip = fs::weakly_canonical(output_dir, ec);
  if (ec || !StrictlyInside(skip, canonical_root)) skip.clear();

  std::vector<InputFile> found;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    out->push_back({root, "cannot read the folder: " + ec.message()});
    return;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      found.push_back({it->path().string(), "cannot read the folder: " + ec.message()});
      ec.clear();
      continue;
    }
    const fs::directory_entry& entry = *it;
    if (!skip.empty() && entry.is_directory(ec) &&
        fs::weakly_canonical(entry.path(), ec) == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (entry.is_regular_file(ec)) found.push_back({entry.path().string(), ""});
  }
  std::sort(found.begin(), found.end(),
            [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
  out->insert(out->end(), found.begin(), found.end());
}

}  // namespace

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive,
                                    const std::string& output_dir) {
  std::vector<InputFile> inputs;
  for (const std::string& argument : arguments) {
    std::error_code ec;
    if (!fs::is_directory(argument, ec)) {
      inputs.push_back({argument, ""});
    } else if (recursive) {
      WalkFolder(argument, output_dir, &inputs);
    } else {
      inputs.push_back({argument, "is a folder (give --recursive to carve the files in it)"});
    }
  }
  return inputs;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string InputFolderNamer::FolderFor(const std::string& input_path) {
  std::string base = fs::path(input_path).filename().string();
  if (base.empty() || base == "." || base == "..") {
    base = fs::path(input_path).parent_path().filename().string();
  }
  if (base.empty() || base == "." || base == ".." || base == "/") base = "input";
  const std::string stem = base + "-jpegs";
  for (int k = 1;; ++k) {
    const std::string name = k == 1 ? stem : stem + "-" + std::to_string(k);
    const std::string path = JoinPath(output_dir_, name);
    struct stat st;
    if (taken_.count(path) == 0 && ::lstat(path.c_str(), &st) != 0) {
      taken_.insert(path);
      return path;
    }
  }
}

}  // namespace cli
