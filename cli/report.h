// What one pass found, and the three ways of telling it: the human lines on stdout, one
// JSON object per line, and the plain-text audit of --report.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "carving/extraction_pass.h"
#include "cli/explain.h"
#include "cli/jpeg_check.h"

namespace cli {

struct ImageResult {
  carving::ImageRecord record;
  std::optional<std::string> sha256;  // absent when not asked for or not readable
  std::optional<JpegCheck> check;     // with --verify
  std::string read_error;             // why sha256 is absent
};

struct FileResult {
  std::string input;
  std::string output_folder;
  bool dry_run = false;
  int64_t size = 0;
  std::vector<ImageResult> images;
  std::vector<Rejection> rejected;  // with --explain
  std::optional<std::string> error;  // the message that ended the pass
  bool stopped = false;              // a stop request ended the walk early
  int64_t stop_offset = 0;
  std::string result_text;           // "Extracted N jpegs total"

  int64_t ImageBytes() const;
};

// {"input":…, "size":…, "count":N, "images":[{"number":1, "file":"image1.jpg", "offset":…,
//  "length":…, "recipe":11, "sha256":"…"}, …]}, with "output_folder", and "dry_run",
// "verify", "rejected", "error", "stopped_at" where they apply.
nlohmann::ordered_json ToJson(const FileResult& result, bool with_rejections);

// The human lines of one pass, before its result text: the rejected candidates (with
// --explain) and, in a dry run or with --verify, one line per image.
void WriteHumanDetails(std::ostream& out, const FileResult& result, bool explain, bool list_images);

// The audit: a heading per input, then one tab-separated line per image:
// file (as a path), offset, length, recipe, sha256.
void WriteAuditHeader(std::ostream& out, bool structure = false);
void WriteAuditSection(std::ostream& out, const FileResult& result);

}  // namespace cli
