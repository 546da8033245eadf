#include "cli/batch.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "carving/file_error.h"
#include "cli/inputs.h"
#include "cli/numbers.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "cli/sha256.h"

namespace cli {

namespace {

constexpr const char* kProgram = "korvex-cli: ";

// Gathers what the pass tells: each image as it is published (hashed and, with --verify,
// decoded at once, while its bytes are fresh in the cache), and each rejected candidate.
class Collector final : public carving::PassObserver {
 public:
  Collector(const Options& options, FileResult& result) : options_(options), result_(result) {}

  void ImageWritten(const carving::ImageRecord& record) override {
    ImageResult image;
    image.record = record;
    ImageSpan span = options_.dry_run
                         ? ImageSpan{result_.input, record.offset, record.length}
                         : ImageSpan{JoinPath(result_.output_folder, record.file), 0, record.length};
    // Hashing reads every image back: only when a JSON line or the report shows the hash.
    if (options_.json || !options_.report_file.empty()) {
      image.sha256 = Sha256Of(span, &image.read_error);
    }
    if (options_.verify) image.check = CheckJpeg(span);
    result_.images.push_back(std::move(image));
  }

  void CandidateRejected(const carving::RejectedCandidate& candidate) override {
    if (options_.explain) result_.rejected.push_back(Explain(candidate));
  }

 private:
  const Options& options_;
  FileResult& result_;
};

struct Totals {
  int files = 0;
  int failed = 0;
  int64_t input_bytes = 0;
  int64_t images = 0;
  int64_t image_bytes = 0;
  int64_t partial = 0;  // structure mode with --keep-partial: images cut short
  int checks[4] = {0, 0, 0, 0};  // by JpegCheck::Status
  bool stopped = false;
  std::string stopped_in;
  int64_t stop_offset = 0;
  int not_started = 0;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string JsonLine(const nlohmann::ordered_json& j) {
  // Names need not be UTF-8; a byte that is not becomes U+FFFD rather than an exception.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void RunOne(const Options& options, carving::FileSystem& fs, const std::atomic<bool>& stop,
            TerminalProgress* bar, const std::string& label, FileResult& result) {
  carving::NullProgress no_bar;
  Collector collector(options, result);
  carving::PassOptions pass_options{.output_folder = result.output_folder,
                                    .dry_run = options.dry_run,
                                    .stop_requested = &stop};
  if (options.structure) pass_options.mode = carving::DetectionMode::kStructure;
  pass_options.keep_partial = options.keep_partial;
  carving::ExtractionPass pass(fs, bar != nullptr ? static_cast<carving::ProgressSink&>(*bar) : no_bar,
                               pass_options, &collector);
  try {
    pass.QuerySize(result.input);
    result.size = pass.InputSize();
    if (bar != nullptr) bar->Begin(label, result.size);
    pass.Load();
    pass.Walk();
    pass.Release();
    result.stopped = pass.Stopped();
    result.stop_offset = pass.StopOffset();
    result.result_text = pass.ResultText();
  } catch (const carving::FileError& e) {
    result.error = e.what();
  } catch (const std::bad_alloc&) {
    result.error = "Out of memory";
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  if (bar != nullptr) bar->Clear();
}

void WriteSummary(std::ostream& out, const Options& options, const Totals& t, double seconds) {
  out << "Summary: " << t.files << (t.files == 1 ? " file (" : " files (")
      << WithThousands(t.input_bytes) << " bytes), " << t.images
      << (t.images == 1 ? " image (" : " images (") << WithThousands(t.image_bytes) << " bytes) "
      << (options.dry_run ? "found" : "written") << " in " << Duration(seconds);
  if (options.keep_partial) out << "; " << t.partial << " partial";
  if (options.dry_run) out << "; dry run, nothing written";
  if (t.failed > 0) out << "; " << t.failed << (t.failed == 1 ? " file failed" : " files failed");
  out << "\n";
  if (options.verify) {
    out << "Verified: " << t.checks[0] << " complete, " << t.checks[1] << " truncated, "
        << t.checks[2] << " corrupt";
    if (t.checks[3] > 0) out << ", " << t.checks[3] << " unreadable";
    out << "\n";
  }
}

void WriteStopNotice(std::ostream& out, const Totals& t) {
  out << "Stopped on request";
  if (!t.stopped_in.empty()) {
    out << " in " << t.stopped_in << " at offset " << WithThousands(t.stop_offset);
  }
  out << "; the images written are whole";
  if (t.not_started > 0) {
    out << "; " << t.not_started << (t.not_started == 1 ? " file" : " files") << " not started";
  }
  out << ".\n";
}

}  // namespace

int RunBatch(const Options& options, carving::FileSystem& fs, const std::atomic<bool>& stop,
             Console console) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<InputFile> inputs =
      ExpandInputs(options.inputs, options.recursive, options.output_dir);

  // The report is opened (and emptied) before any pass; it must never be one of the inputs.
  std::ofstream report;
  if (!options.report_file.empty()) {
    struct stat report_stat;
    if (::stat(options.report_file.c_str(), &report_stat) == 0) {
      for (const InputFile& input : inputs) {
        struct stat input_stat;
        if (::stat(input.path.c_str(), &input_stat) == 0 && SameFile(report_stat, input_stat)) {
          console.err << kProgram << "--report: " << options.report_file
                      << " is an input; it would be overwritten\n";
          return kExitUsage;
        }
      }
    }
    report.open(options.report_file, std::ios::out | std::ios::trunc);
    if (!report) {
      console.err << kProgram << "cannot write the report " << options.report_file << ": "
                  << std::strerror(errno) << "\n";
      return kExitFailed;
    }
    WriteAuditHeader(report, options.structure);
  }

  if (!options.dry_run) {
    std::error_code ec;
    std::filesystem::create_directories(options.output_dir, ec);
    if (!std::filesystem::is_directory(options.output_dir)) {
      console.err << kProgram << "cannot create the output folder " << options.output_dir << ": "
                  << (ec ? ec.message() : "a file of that name exists") << "\n";
      return kExitFailed;
    }
  }

  std::unique_ptr<TerminalProgress> bar;
  if (console.bar != nullptr) bar = std::make_unique<TerminalProgress>(console.bar);
  InputFolderNamer namer(options.output_dir);
  Totals totals;
  const bool several = inputs.size() > 1;

  for (size_t i = 0; i < inputs.size(); ++i) {
    if (stop.load()) {
      totals.stopped = true;
      totals.not_started = static_cast<int>(inputs.size() - i);
      break;
    }
    const InputFile& input = inputs[i];
    FileResult result;
    result.input = input.path;
    result.dry_run = options.dry_run;
    result.output_folder = options.output_dir;
    if (!input.error.empty()) {
      result.error = input.error;
    } else if (options.per_input_folders) {
      result.output_folder = namer.FolderFor(input.path);
      std::error_code ec;
      if (!options.dry_run && !std::filesystem::create_directory(result.output_folder, ec)) {
        result.error = "cannot create the folder " + result.output_folder + ": " +
                       (ec ? ec.message() : "it exists");
      }
    }
    if (!result.error) {
      const std::string label =
          several ? "[" + std::to_string(i + 1) + "/" + std::to_string(inputs.size()) + "] " + input.path
                  : input.path;
      RunOne(options, fs, stop, bar.get(), label, result);
    }

    ++totals.files;
    totals.input_bytes += result.size;
    totals.images += static_cast<int64_t>(result.images.size());
    totals.image_bytes += result.ImageBytes();
    for (const ImageResult& image : result.images) {
      if (image.check) ++totals.checks[static_cast<int>(image.check->status)];
      if (image.record.partial) ++totals.partial;
    }
    if (result.stopped) {
      totals.stopped = true;
      totals.stopped_in = result.input;
      totals.stop_offset = result.stop_offset;
    }

    if (options.json) {
      console.out << JsonLine(ToJson(result, options.explain)) << "\n";
    } else {
      WriteHumanDetails(console.out, result, options.explain, options.dry_run || options.verify);
      if (!result.error) {
        console.out << (several ? result.input + ": " : "") << result.result_text << "\n";
      }
    }
    console.out.flush();
    if (result.error) {
      ++totals.failed;
      console.err << kProgram << result.input << ": " << *result.error << "\n";
    }
    if (report.is_open()) {
      WriteAuditSection(report, result);
      report.flush();
    }
    if (result.stopped) {
      totals.not_started = static_cast<int>(inputs.size() - i - 1);
      break;
    }
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ostream& summary = options.json ? console.err : console.out;
  if (!options.quiet) WriteSummary(summary, options, totals, seconds);
  if (totals.stopped) WriteStopNotice(options.quiet ? console.err : summary, totals);
  if (report.is_open()) {
    report.close();
    if (report.fail()) {
      console.err << kProgram << "cannot write the report " << options.report_file << "\n";
      return kExitFailed;
    }
  }
  if (totals.stopped) return kExitInterrupted;
  return totals.failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace cli
