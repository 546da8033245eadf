// The batch driver: one pass per input, in order, each into its folder; the per-file
// outputs, the audit report and the summary. A failed pass is told and the next one runs;
// a stop request (Ctrl+C) ends the current pass between images and starts no further one.
#pragma once

#include <atomic>
#include <cstdio>
#include <ostream>

#include "carving/file_system.h"
#include "cli/options.h"

namespace cli {

struct Console {
  std::ostream& out;         // results, JSON lines, summary
  std::ostream& err;         // failures, notices
  std::FILE* bar = nullptr;  // where the progress bar goes; null: no bar
};

// Returns the exit status: 0 when every pass succeeded, 1 when one failed, 130 when a
// stop request cut the run short, 2 when the options contradict the inputs.
int RunBatch(const Options& options, carving::FileSystem& fs, const std::atomic<bool>& stop,
             Console console);

}  // namespace cli
