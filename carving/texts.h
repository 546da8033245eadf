// The system's own texts, kept in one place so that the windows, the command line
// and the tests all use the same words.
#pragma once

#include <string>
#include <string_view>

#include "korvex/version.h"

namespace carving::texts {

inline constexpr std::string_view kApplicationTitle = korvex::kProductTitle;
inline constexpr std::string_view kOpenDialogTitle = "Choose file to Korvex it ;)";

// Result of a pass: "Extracted " N " jpegs total", whatever N is.
std::string ResultText(long long images_written);

// File-error messages.
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kInvalidFilename = "Invalid filename";
inline constexpr std::string_view kTooManyOpenFiles = "Too many open files";
inline constexpr std::string_view kFileAccessDenied = "File access denied";
inline constexpr std::string_view kReadBeyondEnd = "Read beyond end of file";
inline constexpr std::string_view kDiskFull = "Disk full";
inline constexpr std::string_view kNotRegularFile = "Not a regular file or disk image";
inline constexpr std::string_view kFileReplaced = "The file was replaced while it was being carved";
std::string IoError(int code);  // "I/O error %d"

// Load errors.
std::string CannotOpenFile(std::string_view full_name, std::string_view description);
inline constexpr std::string_view kStreamReadError = "Stream read error";
inline constexpr std::string_view kOutOfMemory = "Out of memory while expanding memory stream";

// Output names.
std::string ImageName(int number);                   // "image7.jpg"
std::string FallbackName(int number);                // "image-rename-pls-7.jpg"
std::string FurtherFallbackName(int number, int k);  // "image-rename-pls-7-2.jpg", k >= 2

}  // namespace carving::texts
