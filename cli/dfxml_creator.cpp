// The creator block of the DFXML report: this program as it was built and as it runs.
#include <openssl/opensslv.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "cli/dfxml.h"
#include "korvex/version.h"

namespace cli {

namespace {

// Clang defines __GNUC__ as well, so __clang__ has to be tested first or a clang build would be
// reported as GCC.
std::string Compiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "";
#endif
}

// 2001005 -> "2.1.5"
std::string LibjpegTurboVersion() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  constexpr int kNumber = LIBJPEG_TURBO_VERSION_NUMBER;
  return std::to_string(kNumber / 1000000) + '.' + std::to_string(kNumber / 1000 % 1000) + '.' +
         std::to_string(kNumber % 1000);
#else
  return "";
#endif
}

// An empty word is not plain: CommandLineText then writes it as '' and the argument stays visible.
// Spaces, quotes, $ and bytes outside ASCII also make a word need quotes.
bool PlainWord(const std::string& word) {
  if (word.empty()) return false;
  for (const char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    if (PlainWord(argument)) {
      line += argument;
      continue;
    }
    line += '\'';
    for (const char c : argument) {
      // A shell has no escape inside single quotes, so the quoted part is closed, an escaped quote
      // added and a new part opened: it's becomes 'it'\''s'.
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

DfxmlCreator ThisProgram(const std::vector<std::string>& arguments) {
  DfxmlCreator creator;
  creator.program = "korvex-cli";
  creator.version = std::string(korvex::kVersion);
  creator.compiler = Compiler();
  // Without the version macro the text is empty, and the library is left out rather than listed
  // with no version.
  if (const std::string version = LibjpegTurboVersion(); !version.empty()) {
    creator.libraries.emplace_back("libjpeg-turbo", version);
  }
  creator.libraries.emplace_back("OpenSSL", OPENSSL_FULL_VERSION_STR);
  struct utsname system {};
  // If uname fails, the four system fields keep their defaults.
  if (::uname(&system) == 0) {
    creator.os_sysname = system.sysname;
    creator.os_release = system.release;
    creator.os_version = system.version;
    creator.arch = system.machine;
  }
  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero stays and a cut name is still
  // terminated.
  if (::gethostname(host, sizeof host - 1) == 0) creator.host = host;
  creator.command_line = CommandLineText(arguments);
  creator.uid = std::to_string(::getuid());
  creator.start_time = DateTimeText({.seconds = static_cast<int64_t>(std::time(nullptr))});
  return creator;
}

}  // namespace cli
