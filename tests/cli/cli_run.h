// Runs the built korvex-cli as a user would, in a folder of its own, and keeps what it said.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cli_test {

using Bytes = std::vector<uint8_t>;

struct CliResult {
  int status = -1;  // exit status; 128 + n when killed by signal n
  std::string out;
  std::string err;
  std::vector<std::string> OutLines() const;
};

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);
// The names of the files in a folder, sorted.
std::vector<std::string> FileNames(const std::filesystem::path& folder);

// Byte shorthand: Hex("FF D8 FF DB").
Bytes Hex(const std::string& text);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Zeros(size_t count);

// Runs korvex-cli with `args` in `cwd`; stdin is empty, stdout and stderr are not terminals.
CliResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Starts it without waiting; Finish waits and collects.
struct Started {
  pid_t pid = -1;
  std::filesystem::path out_file, err_file;
};
// `err_path`, when given, replaces the capture of stderr (a terminal's device, say).
Started StartCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::filesystem::path& capture_dir, const std::string& err_path = "");
CliResult Finish(const Started& started);

}  // namespace cli_test
