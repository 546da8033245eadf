// The --dfxml carve report: one Digital Forensics XML document for a whole run, the form
// forensic tools read (a carved-file import takes each fileobject's filename, filesize and
// byte runs). It validates against the DFXML schema (2.0.0-beta.0):
//
//   <dfxml version="2.0.0-beta.0">
//     <metadata>   Dublin Core type "Carve Report", and the run: mode, dry run
//     <creator>    program, version, build and execution environment, command line
//     <source>     one image_filename per input, in order, with its size (korvex:size)
//     <diskimageobject>   per input, in the same order:
//       <korvex:image .../>   the input's name, size, output folder, count, where it stopped
//       <fileobject>          per picture, in the order written
//         <filename>, <filesize>, <byte_runs> (one byte_run per piece: file_offset,
//         img_offset in the input, len), <hashdigest type="SHA256">, and how it was found,
//         <korvex:found method="carving" mode="recipes" recipe="5"/>, with damaged="…"
//         or unjudged="…" for a picture the fragment search wrote though it did not decode
//       <error>               the message that ended the input's pass, if one did
//
// What the schema has no element for lies in the korvex namespace (kKorvexNamespace),
// where the schema lets other namespaces in. A name that XML cannot hold as it is (bytes
// that are not UTF-8, control characters) reads U+FFFD where it cannot, and its exact bytes
// follow in hex: korvex:bytes="…" on an element, NAME_bytes="…" beside an attribute.
//
// Like the audit, the document is written as the passes go, into scratch space on disk, and
// handed over whole by Drain at the end, so memory does not grow with the pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/checked_output.h"
#include "cli/report.h"

namespace cli {

inline constexpr const char* kDfxmlNamespace =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
inline constexpr const char* kDfxmlVersion = "2.0.0-beta.0";
inline constexpr const char* kKorvexNamespace = "urn:korvex:dfxml";

// Where a piece of a picture lies: `len` bytes at `img_offset` in the input, which are the
// picture's bytes from `file_offset` on.
struct ByteRun {
  int64_t file_offset = 0;
  int64_t img_offset = 0;
  int64_t len = 0;
};

// A picture the pass carved: its mode ("recipes", "structure", "fragments") and, in
// recipes mode, the recipe that took it, or else the layout and frame the walk found, and
// with the fragment search why a picture written whole was not judged good (see
// ImageRecord::damage and unjudged).
struct CarvedSource {
  std::string mode;
  int recipe = 0;
  std::string layout;
  int width = 0;
  int height = 0;
  int components = 0;
  bool partial = false;
  std::string damage;
  std::string unjudged;
};

// A moment a file system recorded: seconds since 1970-01-01 UTC and the nanoseconds after.
struct FileTime {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};

// A picture written from a file system's own records of where its pieces lie: the file's
// path from the file system's root, whether it was deleted, its number there (inode, MFT
// entry) and the times it recorded. Written as DFXML's alloc, inode and times, and the
// path as korvex:found method="file_system" path="…" deleted="0|1".
struct FileRecordSource {
  std::string path;
  bool deleted = false;
  std::optional<uint64_t> inode;
  std::optional<FileTime> mtime, ctime, atime, crtime;
};

// One fileobject.
struct DfxmlPicture {
  std::string filename;  // the name written (or that would be, in a dry run), as the report
  int64_t size = 0;
  std::vector<ByteRun> runs;  // in the picture's order
  std::optional<std::string> sha256;
  std::string error;  // why sha256 is absent
  std::variant<CarvedSource, FileRecordSource> source;
};

// The fileobject of a carved image: its name beside the output folder, one run per piece.
DfxmlPicture CarvedPicture(const FileResult& so_far, const ImageResult& image,
                           const std::string& mode);

// Who wrote the document, for its creator block; empty fields are left out.
struct DfxmlCreator {
  std::string program{};
  std::string version{};
  std::string compiler{};
  std::vector<std::pair<std::string, std::string>> libraries{};  // name, version, as built
  std::string os_sysname{}, os_release{}, os_version{}, host{}, arch{};
  std::string command_line{};
  std::string uid{};
  std::string start_time{};  // xs:dateTime, "2027-01-02T18:00:00Z"
};

// This program as built and run now, with the arguments it was given (argv).
DfxmlCreator ThisProgram(const std::vector<std::string>& arguments);

// The arguments as one line a shell reads back as the same words: each that holds
// anything but letters, digits and -_./=:,+@% is single-quoted.
std::string CommandLineText(const std::vector<std::string>& arguments);

// A file time as xs:dateTime, "2019-05-04T10:11:12Z" or with its fraction,
// "2019-05-04T10:11:12.5Z"; empty for a time outside the years 1000 to 9999.
std::string DateTimeText(const FileTime& time);

struct DfxmlRun {
  DfxmlCreator creator;
  std::string mode;  // "recipes", "structure", "fragments"
  bool dry_run = false;
};

class DfxmlWriter {
 public:
  // The target an OutputError names when the document's scratch space failed: it cannot be
  // trusted then and is not published.
  static constexpr const char* kSpoolName = "the DFXML report's temporary file";

  explicit DfxmlWriter(DfxmlRun run) : run_(std::move(run)) {}

  // An image of the input under way: carved, or written from a file system's record
  // (ImageResult::recorded).
  void Image(const FileResult& so_far, const ImageResult& image);
  // Any picture of the input under way.
  void Picture(const DfxmlPicture& picture);
  // Closes the input: its image_filename, then its diskimageobject with the pictures.
  void End(const FileResult& result);

  template <typename Sink>
  void Drain(Sink&& sink) {
    sink(Head());
    sources_.Drain(sink);
    sink(std::string_view("  </source>\n"));
    body_.Drain(sink);
    sink(std::string_view("</dfxml>\n"));
  }

 private:
  std::string Head() const;

  DfxmlRun run_;
  Spool section_{kSpoolName};  // the fileobjects of the input under way
  Spool sources_{kSpoolName};  // the image_filename lines
  Spool body_{kSpoolName};     // the diskimageobjects
};

}  // namespace cli
