// korvex-cli: carves the JPEG images out of the files named on the command line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "carving/file_system.h"
#include "cli/batch.h"
#include "cli/checked_output.h"
#include "cli/options.h"
#include "evidence/evidence_file_system.h"

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Ctrl+C (and a polite kill) ask the pass to stop before its next candidate, or inside a
// long search: an image being written is finished first, so every file left behind is
// whole. A second one ends the program at once; the image it was writing, unfinished, is
// removed, so what is left is still whole.
void RequestStop(int signal_number) {
  if (!g_stop.exchange(true)) {
    static constexpr char kNotice[] = "\nkorvex-cli: stopping after the current image...\n";
    (void)!::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
    return;
  }
  carving::RemoveUnfinishedFiles();
  static constexpr char kNotice[] = "\nkorvex-cli: stopped at once\n";
  (void)!::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
  ::_exit(128 + signal_number);
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Past the file size limit a write fails with EFBIG, told as "Disk full", instead of the
  // signal killing the program with a temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  // A closed pipe is told by write() as EPIPE, which ends the run quietly with the images
  // written so far whole, instead of killing the process between two writes.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const std::optional<cli::Options> options = cli::ParseOptions(argc, argv, &status);
  if (!options) {
    // --help and --version went to stdout: a failed write there is a failure too.
    std::cout.flush();
    return std::cout.fail() && status == cli::kExitOk ? cli::kExitFailed : status;
  }
  InstallStopHandlers();
  const bool bar = !options->quiet && ::isatty(STDERR_FILENO);
  // Every write is checked: a failure reaches the batch as an OutputError.
  cli::FdOutputBuffer out_buffer(STDOUT_FILENO, "standard output");
  cli::FdOutputBuffer err_buffer(STDERR_FILENO, "standard error");
  std::ostream out(&out_buffer), err(&err_buffer);
  out.exceptions(std::ios::badbit);
  err.exceptions(std::ios::badbit);
  // Evidence images are read as the disks they hold; every other input as it is.
  evidence::EvidenceFileSystem fs(carving::RealFileSystem());
  int exit_status = cli::RunBatch(*options, fs, g_stop, {out, err, bar ? stderr : nullptr});
  // Whatever is left in the buffers; a stream that failed before was told of already.
  for (std::ostream* stream : {&out, &err}) {
    if (stream->bad()) continue;
    try {
      stream->flush();
    } catch (const cli::OutputError& e) {
      if (exit_status == cli::kExitOk && !e.ReaderGone()) exit_status = cli::kExitFailed;
    }
  }
  return exit_status;
}
