#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "carving/texts.h"
#include "cli/byte_range.h"
#include "korvex/version.h"

namespace cli {

std::string VersionText() {
  return std::string("korvex-cli ") + std::string(korvex::kVersion) + " (" +
         std::string(carving::texts::kApplicationTitle) + ")";
}

std::optional<Options> ParseOptions(int argc, const char* const* argv, int* exit_status) {
  Options o;
  CLI::App app{
      "Finds JPEG images stored inside other files and writes each one out as a file of its "
      "own.\nEach FILE is carved in one pass; its images are numbered from 1.",
      "korvex-cli"};
  app.set_version_flag("-V,--version", VersionText());
  app.add_option("FILE", o.inputs, "Files to carve (folders too, with --recursive)")->required();
  app.add_option("-o,--output-dir", o.output_dir,
                 "Folder the images go to (default: the current one); created with its "
                 "parents")
      ->option_text("DIR");
  app.add_flag("--json", o.json, "One JSON object per input and line instead of the result text");
  app.add_flag("-q,--quiet", o.quiet, "No progress bar and no summary line");
  CLI::Option* report =
      app.add_option("--report", o.report_file,
                     "Write an audit to FILE, a new file: file, offset, length, recipe, "
                     "SHA-256 per image")
          ->option_text("FILE");
  app.add_flag("--force-report", o.force_report, "Let --report replace a regular file that exists");
  CLI::Option* gallery =
      app.add_option("--gallery", o.gallery_file,
                     "Write an HTML page to FILE, a new file, with a preview and the facts of "
                     "every image")
          ->option_text("FILE.html");
  CLI::Option* dfxml =
      app.add_option("--dfxml", o.dfxml_file,
                     "Write a DFXML carve report to FILE, a new file: name, size, byte runs, "
                     "SHA-256 and mode per image, as forensic tools read it")
          ->option_text("FILE");
  app.add_flag("--explain", o.explain,
               "Tell why each candidate that yielded no image failed, recipe by recipe");
  app.add_flag("-n,--dry-run", o.dry_run,
               "Find and report everything with the names it would use; write no image");
  app.add_flag("--verify", o.verify, "Decode each image: complete, truncated or corrupt");
  app.add_flag("-r,--recursive", o.recursive, "Carve every file in the folders given, recursively");
  app.add_flag("--follow-links", o.follow_links,
               "With --recursive, also carve the files that links in the folders lead to "
               "(links to folders are never followed)");
  app.add_flag("--per-input-folders", o.per_input_folders,
               "Each input's images go into a new folder NAME-jpegs of their own");
  std::string mode = "recipes";
  app.add_option("-m,--mode", mode,
                 "How candidates are judged: recipes (the fixed header layouts, the default) or "
                 "structure (walk the JPEG structure from SOI to the EOI that closes the frame)")
      ->check(CLI::IsMember({"recipes", "structure"}))
      ->option_text("MODE");
  app.add_flag("--keep-partial", o.keep_partial,
               "With --mode structure: also write images cut short, marked partial");
  app.add_flag("--fragments", o.fragments,
               "Put back together pictures a disk image holds in two pieces (implies --mode "
               "structure)");
  app.add_option("--block-size", o.block_size,
                 "With --fragments: the disk image's block (cluster) size in bytes; by default "
                 "the largest of 4096, 2048, 1024 and 512 that 9 in 10 picture starts share, "
                 "else 512")
      ->check(CLI::Range(int64_t{64}, int64_t{1} << 24))
      ->option_text("N");
  app.add_option("--max-gap", o.max_gap,
                 "With --fragments: how many blocks apart the two pieces may lie, 256 by default")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 20))
      ->option_text("N");
  app.add_flag("--filesystem", o.filesystem,
               "First write the pictures the input's file systems record (live and deleted "
               "files, read with libtsk), each from its own blocks when it decodes whole; then "
               "carve the blocks no such picture holds");
  app.add_flag("--unallocated-only", o.unallocated_only,
               "With --filesystem: carve only the blocks the file systems mark free");
  std::string range;
  CLI::Option* range_option =
      app.add_option("--range", range,
                     "Carve only the pictures that begin in [START, END) (bytes, K, M, G or T "
                     "of 1024; either may be left out), reading past END to finish them: one "
                     "slice of an input for one of many runs")
          ->option_text("START:END")
          ->check(
              [](const std::string& text) {
                return ParseByteRange(text) ? std::string() : "not a range START:END";
              },
              "START:END");
  app.add_flag("--resume", o.resume,
               "Keep a journal in the output folder, and go on where a run that was stopped "
               "(Ctrl+C, a kill, a power cut) left off: the same names and numbers, no "
               "picture twice, none lost");
  app.footer(
      "Exit status: 0 when every pass succeeded, 1 when one failed, 2 for a usage error,\n"
      "130 when stopped by Ctrl+C (the images written so far are whole).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    *exit_status = app.exit(e);
    return std::nullopt;
  } catch (const CLI::CallForVersion&) {
    std::cout << VersionText() << "\n";
    *exit_status = kExitOk;
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  o.structure = mode == "structure" || o.fragments;
  o.command_line.assign(argv, argv + argc);
  if (range_option->count() > 0) {
    const ByteRange parsed = *ParseByteRange(range);
    o.range_start = parsed.start;
    o.range_end = parsed.end;
  }
  if (o.resume && (o.dry_run || o.per_input_folders || o.filesystem)) {
    std::cerr << "korvex-cli: --resume: not with "
              << (o.dry_run             ? "--dry-run, which writes no journal"
                  : o.per_input_folders ? "--per-input-folders, whose folders are new on every run"
                                        : "--filesystem, whose pictures the journal does not keep")
              << "\n";
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  if (o.keep_partial && !o.structure) {
    std::cerr << "--keep-partial: only with --mode structure\n";
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  if (o.unallocated_only && !o.filesystem) {
    std::cerr << "--unallocated-only: only with --filesystem\n";
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  if (gallery->count() > 0 && o.gallery_file.empty()) {
    std::cerr << "korvex-cli: --gallery: the file name is empty\n";
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  if (dfxml->count() > 0 && o.dfxml_file.empty()) {
    std::cerr << "korvex-cli: --dfxml: the file name is empty\n";
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  if (o.output_dir.empty()) {
    std::cerr << "korvex-cli: --output-dir: the folder name is empty\n";
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  if (report->count() > 0 && o.report_file.empty()) {
    std::cerr << "korvex-cli: --report: the file name is empty\n";
    *exit_status = kExitUsage;
    return std::nullopt;
  }
  return o;
}

}  // namespace cli
