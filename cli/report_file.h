// The --report file is created the way an image is: exclusively, in a temporary file of
// its own in the report's folder, and given its name only when it is whole, at the end of
// the run. No link at its name is followed and nothing there is opened, so a FIFO cannot
// block the run and a file that exists is never emptied by mistake: an existing name is
// refused, unless --force-report says to replace a regular file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carving/file_system.h"
#include "cli/inputs.h"
#include "cli/options.h"

namespace cli {

// Checks the report's name before anything runs; the usage message when it is refused.
std::optional<std::string> RefuseReportPath(const Options& options,
                                            const std::vector<InputFile>& inputs,
                                            carving::FileSystem& fs);

// Any file the run publishes at its end is checked and written the same way; `option`
// names it in messages ("--gallery"), `what` in failures ("the gallery"), `force_option`
// (may be null: nothing replaces it) lets it replace a regular file.
struct PublishedFile {
  std::string path;
  const char* option;
  const char* what;
  const char* force_option = nullptr;
  bool force = false;
};
std::optional<std::string> RefuseOutputPath(const PublishedFile& file,
                                            const std::vector<InputFile>& inputs,
                                            carving::FileSystem& fs);

// Writes the text that `fill` hands to its sink, then publishes it under the report's name.
// Returns the message of the failure, or nothing. The temporary file is gone either way.
using ReportText = std::function<void(const std::function<void(std::string_view)>& sink)>;
std::optional<std::string> PublishReport(const std::string& path, bool replace,
                                         carving::FileSystem& fs, const ReportText& fill);
std::optional<std::string> PublishOutput(const PublishedFile& file, carving::FileSystem& fs,
                                         const ReportText& fill);

}  // namespace cli
