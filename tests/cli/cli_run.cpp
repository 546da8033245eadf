/*
 * Gives the tests scratch folders, byte and file helpers, and a way to run the program and collect
 * its output. RunCli chains the two halves: StartCli spawns the child with stdout and stderr sent
 * to files, and Finish waits for it, reads those files back and deletes them. Finish therefore
 * belongs to one Started once, while the capture folder still exists.
 */
#include "cli_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli_spawn.h"

namespace cli_test {

namespace fs = std::filesystem;

std::vector<std::string> CliResult::OutLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so it needs a writable string, and path_ is taken
  // from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "korvex-cli-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a removal that fails is not thrown out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers both the open
  // and the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty bytes, not as an error.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator promises no order, so tests could not compare the list without sorting.
  // Subfolders' names are in it too, but not their contents.
  std::sort(names.begin(), names.end());
  return names;
}

// Words are split at white space and read in base 16: "FF D8" gives 255, 216. A word that isn't
// hexadecimal throws.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The parentheses matter: braces would make a list of two elements, count and 0.
Bytes Zeros(size_t count) { return Bytes(count, 0); }

Started StartCli(const std::vector<std::string>& args, const fs::path& cwd,
                 const fs::path& capture_dir, const std::string& err_path) {
  Started started;
  started.out_file = capture_dir / ".stdout";
  started.err_file = err_path.empty() ? capture_dir / ".stderr" : fs::path(err_path);
  Wiring wiring;
  wiring.stdout_path = started.out_file.string();
  // Always set, so SpawnCli makes no capture file of its own and its pid is all that is needed
  // here.
  wiring.stderr_path = started.err_file.string();
  started.pid = SpawnCli(args, cwd, wiring).pid;
  return started;
}

CliResult Finish(const Started& started) {
  CliResult run;
  int wstatus = 0;
  // A signal caught by the test process can interrupt the wait; it is then simply repeated.
  while (::waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  const Bytes out = ReadFile(started.out_file);
  run.out.assign(out.begin(), out.end());
  fs::remove(started.out_file);
  // A device given as err_path is neither read nor removed, and err stays empty.
  if (fs::is_regular_file(started.err_file)) {
    const Bytes err = ReadFile(started.err_file);
    run.err.assign(err.begin(), err.end());
    fs::remove(started.err_file);
  }
  return run;
}

CliResult RunCli(const std::vector<std::string>& args, const fs::path& cwd) {
  // The captures go beside the working folder, so that they never show among its files.
  TempDir capture;
  return Finish(StartCli(args, cwd, capture.path()));
}

}  // namespace cli_test
