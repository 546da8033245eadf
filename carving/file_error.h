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

// What a file operation's system error code means to the user: "File not found",
// "Invalid filename", "Too many open files", "File access denied", "Disk full",
// or "I/O error N" with the code itself.
std::string FileErrorMessage(int error_code);

// Pseudo error code for "the path does not exist" (a missing folder), which POSIX
// reports as ENOENT like a missing file. Maps to "Invalid filename".
inline constexpr int kPathNotFound = -3;

[[noreturn]] void ThrowFileError(int error_code);

}  // namespace carving
