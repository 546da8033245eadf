// Runs the built korvex-cli with its standard output and error wired as a test needs them
// (a full device, a pipe the test closes, /dev/null), and keeps the peak memory it used.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli_test {

struct Wiring {
  std::string stdout_path = "/dev/null";  // created or opened for writing, unless stdout_fd
  int stdout_fd = -1;                     // given to the program as its stdout
  int close_in_child = -1;                // a descriptor the program must not inherit
  std::string stderr_path;                // created or opened for writing; empty: SpawnResult::err
  std::vector<std::string> environment;   // "NAME=value", set for the program alone
};

struct SpawnResult {
  int status = -1;  // exit status; 128 + n when killed by signal n
  std::string err;
  long peak_kib = 0;  // maximum resident set size
};

struct Spawned {
  int pid = -1;
  std::filesystem::path err_file;  // the capture of stderr, when it is one
};

Spawned SpawnCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const Wiring& wiring);
// Waits for it; with a deadline in seconds, kills it when the deadline passes (status -1).
SpawnResult WaitCli(const Spawned& spawned, double deadline_seconds = 0);

}  // namespace cli_test
