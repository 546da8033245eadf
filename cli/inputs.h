// Which files a run carves, and where each one's images go.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace cli {

struct InputFile {
  std::string path;
  std::string error;  // set when the argument cannot be carved as it stands
};

// The arguments in order. With `recursive`, a folder becomes the regular files beneath it
// (symbolic links to folders are not followed), sorted by path; the output folder is left
// out when it lies inside the folder walked, so a run never carves its own images. Without
// it, a folder is an input with an error.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& arguments, bool recursive,
                                    const std::string& output_dir);

// Names the folder of each input's images: "NAME-jpegs" inside the output folder, or
// "NAME-jpegs-2", "-3", ... when that name exists already or another input of the run
// took it. A fresh folder per input makes its numbering start cleanly at image1.jpg.
class InputFolderNamer {
 public:
  explicit InputFolderNamer(std::string output_dir) : output_dir_(std::move(output_dir)) {}
  std::string FolderFor(const std::string& input_path);

 private:
  std::string output_dir_;
  std::set<std::string> taken_;
};

// "dir" + "name" -> "dir/name".
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace cli
