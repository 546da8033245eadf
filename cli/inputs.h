// Which files a run carves, and where each one's images go. Every look at the disk goes
// through the file seam, so that a run can be tested on a file system in memory.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "carving/file_system.h"

namespace cli {

struct InputFile {
  std::string path;
  std::string error;  // set when the argument cannot be carved as it stands
};

struct WalkRules {
  bool recursive = false;
  bool follow_links = false;  // carve the files that links in a walked folder lead to
  std::string output_dir;     // never carved when it lies in a walked folder
};

// The arguments in order. With `recursive`, a folder becomes the regular files beneath it,
// sorted by path; a folder or file that cannot be read is an input with an error, and the
// walk goes on. Links are carved only with `follow_links`, and links to folders never (a
// loop would never end). The output folder is left out when it lies inside the folder
// walked, and when the walked folder is the output folder itself, so are the names a run
// writes there (images, temporary files, per-input folders): a run never carves images of
// its own; nor are the later segments of an evidence image whose first segment is among
// the files (disk.E02 beside disk.E01, disk.002 beside disk.001). Without `recursive`, a
// folder is an input with an error; "-" (standard input) is refused as such.
std::vector<InputFile> ExpandInputs(carving::FileSystem& fs,
                                    const std::vector<std::string>& arguments,
                                    const WalkRules& rules);

// Whether `name`, inside an output folder, is one a run writes there.
bool IsOutputName(const std::string& name);

// Names and creates the folder of each input's images: "NAME-jpegs" inside the output
// folder, or "NAME-jpegs-2", "-3", ... when that name exists already or another input of
// the run took it. A fresh folder per input makes its numbering start cleanly at
// image1.jpg. In a dry run the folder is only named.
class InputFolderNamer {
 public:
  InputFolderNamer(carving::FileSystem& fs, std::string output_dir, bool dry_run)
      : fs_(fs), output_dir_(std::move(output_dir)), dry_run_(dry_run) {}
  // The folder's path, or the system's error code when it cannot be created.
  int FolderFor(const std::string& input_path, std::string* folder);

 private:
  carving::FileSystem& fs_;
  std::string output_dir_;
  bool dry_run_;
  std::set<std::string> taken_;
};

// Paths are joined one way across the program.
using carving::JoinPath;

}  // namespace cli
