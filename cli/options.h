// What the user asked for on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
  std::vector<std::string> inputs;  // files, or folders with `recursive`
  std::string output_dir = ".";
  bool json = false;
  bool quiet = false;
  std::string report_file;    // empty: no audit report
  bool force_report = false;  // an existing regular file at report_file is replaced
  std::string gallery_file;   // empty: no gallery page
  std::string dfxml_file;     // empty: no DFXML carve report
  bool explain = false;
  bool dry_run = false;
  bool verify = false;
  bool recursive = false;
  bool follow_links = false;  // with `recursive`: carve what links in the folders lead to
  bool per_input_folders = false;
  bool structure = false;     // -m structure: judge candidates by their JPEG structure
  bool keep_partial = false;  // structure mode: also write truncated images, marked partial
  // --fragments (implies structure mode): put back together pictures stored in two pieces
  // of a disk image laid out in blocks of block_size bytes (0: told from where the
  // pictures start), at most max_gap blocks apart.
  bool fragments = false;
  int64_t block_size = 0;
  int64_t max_gap = 256;
  // --filesystem: first write the pictures the input's file systems record, live and
  // deleted, each from its own blocks and only when it decodes; then carve the rest.
  // --unallocated-only: carve only the blocks the file systems mark free.
  bool filesystem = false;
  bool unallocated_only = false;
  std::vector<std::string> command_line;  // argv as given, for the DFXML report
  // --range: only the candidates whose first byte lies in [range_start, range_end) (-1: the
  // input's end), each finished past the end; a slice of one input for one of many runs.
  int64_t range_start = 0;
  int64_t range_end = -1;
  // --resume: keep a journal in the output folder, and go on where a stopped run left off.
  bool resume = false;
};

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// Parses argv. Returns the options, or sets *exit_status when the program should end at
// once: 0 after --help or --version (printed on stdout), 2 after a usage error (printed
// on stderr).
std::optional<Options> ParseOptions(int argc, const char* const* argv, int* exit_status);

std::string VersionText();

}  // namespace cli
