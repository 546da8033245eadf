#include "cli/inputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "carving/file_error.h"
#include "carving/free_name.h"
#include "evidence/evidence_kind.h"

namespace cli {

using carving::FileId;
using carving::FileInfo;
using carving::FileKind;

namespace {

// "abc" -> "abc"; "a/b/" -> "b"; "/" -> "".
std::string LastPart(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class Walker {
 public:
  Walker(carving::FileSystem& fs, const WalkRules& rules) : fs_(fs), rules_(rules) {
    FileInfo info;
    if (fs_.Examine(rules.output_dir, true, &info) == 0) output_ = info.id;
  }

  void Walk(const std::string& folder, std::vector<InputFile>* found) {
    std::vector<std::string> names;
    if (int err = fs_.ListFolder(folder, &names)) {
      found->push_back({folder, "cannot read the folder: " + carving::FileErrorMessage(err)});
      return;
    }
    FileInfo self;
    const bool is_output = output_ && fs_.Examine(folder, true, &self) == 0 && self.id == *output_;
    for (const std::string& name : names) {
      if (is_output && IsOutputName(name)) continue;
      const std::string path = carving::JoinPath(folder, name);
      FileInfo info;
      if (int err = fs_.Examine(path, false, &info)) {
        found->push_back({path, carving::FileErrorMessage(err)});
        continue;
      }
      if (info.kind == FileKind::kLink) {
        if (!rules_.follow_links) continue;
        // A dangling link or one to a folder is passed over.
        if (fs_.Examine(path, true, &info) != 0 || info.kind != FileKind::kRegular) continue;
      }
      if (info.kind == FileKind::kFolder) {
        if (output_ && info.id == *output_) continue;
        Walk(path, found);
      } else if (info.kind == FileKind::kRegular) {
        found->push_back({path, ""});
      }
    }
  }

 private:
  carving::FileSystem& fs_;
  const WalkRules& rules_;
  std::optional<FileId> output_;
};

}  // namespace

bool IsOutputName(const std::string& name) {
  // image7.jpg, image-rename-pls-7.jpg, image-rename-pls-7-2.jpg
  if (EndsWith(name, ".jpg")) {
    const size_t end = name.size() - 4;
    if (name.rfind("image-rename-pls-", 0) == 0) {
      const size_t from = 17;
      const size_t dash = name.find('-', from);
      if (dash == std::string::npos || dash > end) return AllDigits(name, from, end);
      return AllDigits(name, from, dash) && AllDigits(name, dash + 1, end);
    }
    if (name.rfind("image", 0) == 0) return AllDigits(name, 5, end);
    return false;
  }
  // .korvex-PID-N.part
  if (name.rfind(".korvex-", 0) == 0 && EndsWith(name, ".part")) return true;
  // .korvex-journal-HASH (--resume)
  if (name.rfind(".korvex-journal-", 0) == 0) return true;
  // NAME-jpegs, NAME-jpegs-2
  if (EndsWith(name, "-jpegs")) return true;
  const size_t dash = name.rfind('-');
  return dash != std::string::npos && AllDigits(name, dash + 1, name.size()) &&
         EndsWith(name.substr(0, dash), "-jpegs");
}

namespace {

// The later segments of an evidence image whose first segment is found too: carving the
// first carves them all.
void DropLaterSegments(std::vector<InputFile>* found) {
  std::set<std::string> names;
  for (const InputFile& input : *found) names.insert(input.path);
  std::erase_if(*found, [&](const InputFile& input) {
    const std::string first = evidence::FirstSegmentName(input.path);
    return input.error.empty() && !first.empty() && names.count(first) != 0;
  });
}

}  // namespace

std::vector<InputFile> ExpandInputs(carving::FileSystem& fs,
                                    const std::vector<std::string>& arguments,
                                    const WalkRules& rules) {
  std::vector<InputFile> inputs;
  for (const std::string& argument : arguments) {
    FileInfo info;
    if (argument == "-") {
      inputs.push_back(
          {argument, "standard input is not carved (save it to a file and name that)"});
    } else if (fs.Examine(argument, true, &info) != 0 || info.kind != FileKind::kFolder) {
      inputs.push_back({argument, ""});  // the pass itself tells what is wrong with it
    } else if (rules.recursive) {
      std::vector<InputFile> found;
      Walker(fs, rules).Walk(argument, &found);
      std::sort(found.begin(), found.end(),
                [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
      DropLaterSegments(&found);
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else {
      inputs.push_back({argument, "is a folder (give --recursive to carve the files in it)"});
    }
  }
  return inputs;
}

int InputFolderNamer::FolderFor(const std::string& input_path, std::string* folder) {
  std::string base = LastPart(input_path);
  if (base == "." || base == "..") base = LastPart(carving::FolderOf(input_path));
  if (base.empty() || base == "." || base == "..") base = "input";
  const std::string stem = base + "-jpegs";
  int attempt = 1;
  std::string path;
  const int err = carving::ClaimFirstFree(
      [&](int k) {
        return carving::JoinPath(output_dir_, k == 1 ? stem : stem + "-" + std::to_string(k));
      },
      [&](const std::string& candidate) {
        if (taken_.count(candidate)) return EEXIST;
        if (!dry_run_) return fs_.MakeFolder(candidate);
        FileInfo info;
        const int e = fs_.Examine(candidate, false, &info);
        return e == 0 ? EEXIST : e == ENOENT ? 0 : e;
      },
      &attempt, &path);
  if (err) return err;
  taken_.insert(path);
  *folder = path;
  return 0;
}

}  // namespace cli
