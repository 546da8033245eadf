// The one kind of failure that ends a pass: an exception carrying the message the
// user sees. The engine raises it; the front ends show it.
#pragma once

#include <stdexcept>
#include <string>

namespace carving {

class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& message) : std::runtime_error(message) {}
};

// A failure on the output side, which the user must fix in the output folder rather than in
// the input: the folder could not be opened, named into or written.
class OutputError : public FileError {
 public:
  OutputError(const std::string& message, std::string folder)
      : FileError(message), folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// What a file operation's system error code means to the user: "File not found",
// "Invalid filename", "Too many open files", "File access denied", "Disk full" (a full disk,
// a quota, a file size limit), the two pseudo codes below, or "I/O error N" with the code
// itself.
std::string FileErrorMessage(int error_code);

// Pseudo error code for "the path does not exist" (a missing folder), which POSIX
// reports as ENOENT like a missing file. Maps to "Invalid filename".
inline constexpr int kPathNotFound = -3;

// Pseudo error code for a name that is neither a regular file nor a disk image (a pipe, a
// terminal, a socket, a stream that claims size 0). Maps to "Not a regular file or disk
// image".
inline constexpr int kNotRegularFile = -4;

// Pseudo error code for an input that is no longer the file the pass opened (its name now
// leads to another file). Maps to "The file was replaced while it was being carved".
inline constexpr int kFileReplaced = -5;

[[noreturn]] void ThrowFileError(int error_code);

}  // namespace carving
