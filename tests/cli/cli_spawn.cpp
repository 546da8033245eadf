/*
 * Starts the program with posix_spawn and later reaps it. SpawnCli turns the Wiring into file
 * actions and an environment, and returns the pid with the path of the stderr capture, if it made
 * one. WaitCli takes that Spawned, waits with or without a deadline, and reads and deletes the
 * capture, so it is called once for each.
 */
#include "cli_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Stands outside the namespace, since inside it the name would mean a different variable.
extern char** environ;

namespace cli_test {

namespace fs = std::filesystem;

Spawned SpawnCli(const std::vector<std::string>& args, const fs::path& cwd, const Wiring& wiring) {
  static int serial = 0;
  Spawned spawned;
  if (wiring.stderr_path.empty()) {
    // The pid keeps test processes running side by side apart, the serial number the spawns within
    // one process.
    spawned.err_file = fs::temp_directory_path() / ("korvex-spawn-" + std::to_string(::getpid()) +
                                                    "-" + std::to_string(++serial) + ".stderr");
  }
  std::vector<std::string> words = {KORVEX_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once words is complete; growing it later could move the strings and
  // leave argv dangling.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (wiring.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, wiring.stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, wiring.stdout_path.c_str(), kCreate, 0644);
  }
  // A child that kept the read end of its own stdout pipe would never see the pipe break when the
  // test closes its end.
  if (wiring.close_in_child >= 0) {
    posix_spawn_file_actions_addclose(&actions, wiring.close_in_child);
  }
  const std::string err_path =
      wiring.stderr_path.empty() ? spawned.err_file.string() : wiring.stderr_path;
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), kCreate, 0644);
  // File actions run in the order they were added. The change of folder comes last, so relative
  // stdout and stderr paths are resolved from the test's folder, not from cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> settings = wiring.environment;
  std::vector<char*> env;  // the settings first: getenv takes the first of a name
  for (std::string& setting : settings) env.push_back(setting.data());
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.push_back(nullptr);
  // posix_spawn returns the error number itself instead of setting errno.
  const int err = posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw std::runtime_error("cannot start korvex-cli");
  return spawned;
}

SpawnResult WaitCli(const Spawned& spawned, double deadline_seconds) {
  SpawnResult result;
  int wstatus = 0;
  struct rusage usage {};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_seconds);
  bool killed = false;
  for (;;) {
    // Without a deadline wait4 blocks. With one it returns 0 while the child runs, and the loop
    // polls every 20 ms.
    const int options = deadline_seconds > 0 ? WNOHANG : 0;
    const pid_t got = ::wait4(spawned.pid, &wstatus, options, &usage);
    if (got == spawned.pid) break;
    if (got < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    if (deadline_seconds > 0 && std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(spawned.pid, SIGKILL);
      // The loop goes on after the kill, so that the child is still reaped and its usage filled
      // in; the flag keeps the signal from being sent again.
      killed = true;
    }
    if (deadline_seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.status = killed ? -1 : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // wait4 reports on this child, whereas getrusage would give the largest of all children waited
  // for. Linux counts ru_maxrss in KiB.
  result.peak_kib = usage.ru_maxrss;
  if (!spawned.err_file.empty()) {
    std::ifstream err(spawned.err_file, std::ios::binary);
    std::stringstream text;
    text << err.rdbuf();
    result.err = text.str();
    fs::remove(spawned.err_file);
  }
  return result;
}

}  // namespace cli_test
