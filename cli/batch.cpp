#include "cli/batch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "carving/file_error.h"
#include "carving/texts.h"
#include "carving_jpeg/decode_validator.h"
#include "carving_tsk/recorded_pictures.h"
#include "cli/checked_output.h"
#include "cli/dfxml.h"
#include "cli/gallery_file.h"
#include "cli/inputs.h"
#include "cli/names.h"
#include "cli/numbers.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "cli/report_file.h"
#include "cli/resume.h"
#include "cli/sha256.h"

namespace cli {

namespace {

constexpr const char* kProgram = "korvex-cli: ";

// When the run began, for the gallery's header: "2026-12-16 03:40:12 UTC".
std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// Tells what the pass finds as it finds it: each image as it is published (hashed and,
// with --verify, decoded at once, while its bytes are fresh in the cache), and each
// rejected candidate. Nothing is kept but counts. With --filesystem, the pictures written
// from the file systems' records before the pass, and the files they list that gave none.
class Collector final : public carving::PassObserver, public carving::RecordsObserver {
 public:
  Collector(const Options& options, carving::FileSystem& fs, FileResult& result, std::ostream& out,
            std::ostream& err, JsonLineWriter* json, AuditWriter* audit, GalleryFile* gallery,
            DfxmlWriter* dfxml, TerminalProgress* bar)
      : options_(options),
        fs_(fs),
        result_(result),
        out_(out),
        err_(err),
        json_(json),
        audit_(audit),
        gallery_(gallery),
        dfxml_(dfxml),
        bar_(bar) {}
  void Watch(const carving::ExtractionPass* pass) { pass_ = pass; }

  void ImageWritten(const carving::ImageRecord& record) override {
    Tell(record, pass_->InputHandle(), nullptr);
  }

  void RecordsRead(const carving::FileRecords& records) override {
    result_.size = records.size;  // the JSON line, opened by the first image, tells it
    if (!options_.explain || json_ != nullptr) return;
    BeforeLine();
    WriteRecordsLines(out_, records);
    AfterLine();
  }

  void RecordsUnread(const std::string& why) override {
    BeforeLine();
    err_ << kProgram << EscapeName(result_.input) << ": --filesystem: " << EscapeName(why) << "\n";
    err_.flush();
  }

  void RecordWritten(const carving::ImageRecord& record, const carving::RecordedFile& file,
                     carving::FileHandle input) override {
    ++result_.recorded;
    Tell(record, input, &file);
  }

  void RecordRefused(const carving::RecordedFile& file, const std::string& why) override {
    if (!options_.explain) return;
    if (json_ != nullptr) {
      json_->RecordRefused(result_, file, why);
      return;
    }
    BeforeLine();
    WriteRecordRefusedLine(out_, file, why);
    AfterLine();
  }

 private:
  // Tells one image written: from `input` (the input as the pass or the records' step
  // opened it), and from `recorded` when a file system's record led to it.
  void Tell(const carving::ImageRecord& record, carving::FileHandle input,
            const carving::RecordedFile* recorded) {
    ImageResult image;
    image.record = record;
    image.recorded = recorded;
    // A dry run reads the span from the input the pass holds open, not by its name again.
    // A joined picture is read piece by piece, as the file that would hold it.
    ImageSpan span =
        options_.dry_run
            ? ImageSpan{&fs_, result_.input, input, record.offset, record.length, record.fragments}
            : ImageSpan{&fs_, carving::JoinPath(result_.output_folder, record.file),
                        carving::kNoFile, 0, record.length};
    // Hashing reads every image back: only when a JSON line, a report or the gallery shows
    // the hash.
    if (options_.json || audit_ != nullptr || gallery_ != nullptr || dfxml_ != nullptr) {
      image.sha256 = Sha256Of(span, &image.read_error);
    }
    if (options_.verify) image.check = CheckJpeg(span);
    image.search = SearchFor(record.offset);
    result_.Count(image);
    if (json_ != nullptr) {
      json_->Image(result_, image);
    } else if (options_.dry_run || options_.verify) {
      BeforeLine();
      WriteImageLine(out_, result_, image);
      AfterLine();
    }
    if (audit_ != nullptr) audit_->Image(result_, image);
    if (gallery_ != nullptr) gallery_->Image(result_, image, span);
    if (dfxml_ != nullptr) dfxml_->Image(result_, image);
    search_.reset();
  }

 public:
  void BlockSizeChosen(const carving::BlockSizeChoice& choice) override {
    result_.block_size = choice.block_size;
    if (!options_.explain || json_ != nullptr) return;
    BeforeLine();
    WriteBlockSizeLine(out_, choice);
    AfterLine();
  }

  // With --explain, the search is told: at once in words, or in JSON with the image or
  // the rejected candidate it was for (which the pass tells next). The words of a rejection
  // say what the decoder said of the picture, so the search is kept for it too.
  void FragmentsSearched(int64_t offset, const carving::FragmentResult& search) override {
    if (!options_.explain || search.intact) return;
    search_ = search;
    search_offset_ = offset;
    if (json_ != nullptr) return;
    BeforeLine();
    WriteSearchLines(out_, offset, search);
    AfterLine();
  }

  void CandidateRejected(const carving::RejectedCandidate& candidate) override {
    if (!options_.explain) return;
    Rejection rejection = Explain(candidate);
    rejection.search = SearchFor(candidate.offset);
    if (json_ != nullptr) {
      json_->Rejected(result_, rejection);
    } else {
      BeforeLine();
      WriteRejectionLines(out_, rejection);
      AfterLine();
    }
    search_.reset();
  }

 private:
  // A line on stdout while the bar is drawn on the same terminal: the bar is wiped first
  // and the line shown at once, and the next percentage draws the bar again below it.
  void BeforeLine() {
    if (bar_ != nullptr) bar_->Clear();
  }
  void AfterLine() {
    if (bar_ != nullptr) out_.flush();
  }
  // The search told for the picture at `offset`, while its image or rejection is pending.
  const carving::FragmentResult* SearchFor(int64_t offset) const {
    return search_ && search_offset_ == offset ? &*search_ : nullptr;
  }

  const Options& options_;
  carving::FileSystem& fs_;
  FileResult& result_;
  const carving::ExtractionPass* pass_ = nullptr;
  std::ostream& out_;
  std::ostream& err_;
  JsonLineWriter* json_;
  AuditWriter* audit_;
  GalleryFile* gallery_;
  DfxmlWriter* dfxml_;
  TerminalProgress* bar_;
  std::optional<carving::FragmentResult> search_;  // the last search, until it is told
  int64_t search_offset_ = -1;
};

struct Totals {
  int files = 0;
  int failed = 0;
  int64_t input_bytes = 0;
  int64_t images = 0;
  int64_t image_bytes = 0;
  int64_t partial = 0;                  // structure mode with --keep-partial: images cut short
  int64_t damaged = 0;                  // with --fragments: whole walks the decoder refuses
  int64_t unjudged = 0;                 // with --fragments: pictures the decoder cannot judge
  int64_t thumbnails = 0;               // structure mode: previews of pictures not written
  int64_t checks[kCheckStatuses] = {};  // by JpegCheck::Status
  bool stopped = false;
  std::string stopped_in;
  int64_t stop_offset = 0;
  int not_started = 0;
};

// Whether two names lead to the same thing: the same file or folder when it exists, the same
// words otherwise.
bool SameTarget(carving::FileSystem& fs, const std::string& a, const std::string& b) {
  carving::FileInfo ia, ib;
  const bool a_exists = fs.Examine(a, true, &ia) == 0;
  const bool b_exists = fs.Examine(b, true, &ib) == 0;
  if (a_exists && b_exists) return ia.id == ib.id;
  auto words = [&fs](const std::string& name) {
    std::string full = fs.FullName(name);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
  };
  return !a_exists && !b_exists && words(a) == words(b);
}

// Runs one pass, telling what it finds through `collector`. A failure of the pass becomes
// the input's error; a failed write to the output (OutputError) goes on to the batch.
// Returns the name the failure is told under: the output folder when it lies there (the
// folder cannot be written, named into, or is full), else the input.
std::string RunOne(const Options& options, carving::FileSystem& fs, const std::atomic<bool>& stop,
                   TerminalProgress* bar, const std::string& label, Collector& collector,
                   FileResult& result) {
  carving::NullProgress no_bar;
  carving::PassOptions pass_options{.output_folder = result.output_folder,
                                    .dry_run = options.dry_run,
                                    .stop_requested = &stop,
                                    .keep_records = false};
  if (options.structure) pass_options.mode = carving::DetectionMode::kStructure;
  pass_options.keep_partial = options.keep_partial;
  pass_options.range_start = options.range_start;
  pass_options.range_end = options.range_end;
  carving::DecodeValidator judge;
  if (options.fragments) {
    pass_options.join_validator = &judge;
    pass_options.fragment_limits.block_size = options.block_size;
    pass_options.fragment_limits.max_gap = options.max_gap;
  }
  std::string subject = result.input;
  std::unique_ptr<ResumedInput> resumed;
  try {
    if (options.resume) {
      resumed = std::make_unique<ResumedInput>(options, fs, result.input, result.output_folder,
                                               collector);
      if (resumed->Finished()) {
        result.size = resumed->InputSize();
        result.result_text =
            "Already carved to the end: " + carving::texts::ResultText(resumed->ImagesBefore()) +
            " (nothing written now)";
        return subject;
      }
      resumed->Apply(&pass_options);
    }
  } catch (const carving::OutputError& e) {
    result.error = e.what();
    return e.folder();
  } catch (const carving::FileError& e) {
    result.error = e.what();
    return subject;
  }
  try {
    if (options.filesystem) {
      const carving::RecordsOutcome records =
          carving::WriteRecordedPictures(fs, result.input,
                                         {.output_folder = result.output_folder,
                                          .dry_run = options.dry_run,
                                          .stop_requested = &stop,
                                          .unallocated_only = options.unallocated_only},
                                         judge, collector);
      pass_options.claimed = records.claimed;
      pass_options.first_number = records.next_number;
      if (records.stopped) {
        result.stopped = true;
        result.result_text = carving::texts::ResultText(result.recorded);
        return subject;
      }
    }
    carving::PassObserver* observer = &collector;
    if (resumed) observer = resumed.get();
    carving::ExtractionPass pass(
        fs, bar != nullptr ? static_cast<carving::ProgressSink&>(*bar) : no_bar, pass_options,
        observer);
    collector.Watch(&pass);
    pass.QuerySize(result.input);
    result.size = pass.InputSize();
    if (bar != nullptr) bar->Begin(label, result.size);
    pass.Load();
    pass.Walk();
    pass.Release();
    if (resumed) resumed->End(pass);
    result.stopped = pass.Stopped();
    result.stop_offset = pass.StopOffset();
    result.result_text = pass.ResultText();
    if (options.filesystem) {
      result.result_text = carving::texts::ResultText(result.recorded + pass.ImagesWritten()) +
                           ", " + std::to_string(result.recorded) +
                           " of them from the file system's records";
    }
  } catch (const carving::OutputError& e) {
    result.error = e.what();
    subject = e.folder();
  } catch (const carving::FileError& e) {
    result.error = e.what();
  } catch (const std::bad_alloc&) {
    result.error = "Out of memory";
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  if (resumed && result.error) resumed->CommitQuietly();
  if (bar != nullptr) bar->Clear();
  return subject;
}

void WriteSummary(std::ostream& out, const Options& options, const Totals& t, double seconds) {
  out << "Summary: " << t.files << (t.files == 1 ? " file (" : " files (")
      << WithThousands(t.input_bytes) << " bytes), " << t.images
      << (t.images == 1 ? " image (" : " images (") << WithThousands(t.image_bytes) << " bytes) "
      << (options.dry_run ? "found" : "written") << " in " << Duration(seconds);
  if (options.keep_partial) out << "; " << t.partial << " partial";
  if (t.damaged > 0) out << "; " << t.damaged << " damaged";
  if (t.unjudged > 0) out << "; " << t.unjudged << " unjudged";
  if (t.thumbnails > 0) {
    out << "; " << t.thumbnails
        << (t.thumbnails == 1 ? " of them a thumbnail" : " of them thumbnails")
        << " of pictures not recovered";
  }
  if (options.dry_run) out << "; dry run, nothing written";
  if (t.failed > 0) out << "; " << t.failed << (t.failed == 1 ? " file failed" : " files failed");
  out << "\n";
  if (options.verify) {
    out << "Verified: " << t.checks[0] << " complete, " << t.checks[1] << " truncated, "
        << t.checks[2] << " corrupt";
    if (t.checks[3] > 0) out << ", " << t.checks[3] << " unreadable";
    if (t.checks[4] > 0) out << ", " << t.checks[4] << " suspect";
    if (t.checks[5] > 0) out << ", " << t.checks[5] << " too large";
    out << "\n";
  }
}

void WriteStopNotice(std::ostream& out, const Totals& t) {
  out << "Stopped on request";
  if (!t.stopped_in.empty()) {
    out << " in " << EscapeName(t.stopped_in) << " at offset " << WithThousands(t.stop_offset);
  }
  out << "; the images written are whole";
  if (t.not_started > 0) {
    out << "; " << t.not_started << (t.not_started == 1 ? " file" : " files") << " not started";
  }
  out << ".\n";
}

// Tells the end of one input on the console: its JSON line or result text, its failure.
void TellResult(Console console, bool several, const FileResult& result, JsonLineWriter* json,
                const std::string& subject) {
  if (json != nullptr) {
    json->End(result);
  } else if (!result.error) {
    console.out << (several ? EscapeName(result.input) + ": " : "") << result.result_text << "\n";
  }
  console.out.flush();
  if (result.error) {
    console.err << kProgram << EscapeName(subject) << ": " << EscapeName(*result.error) << "\n";
    console.err.flush();
  }
}

// A last message on stderr, when stderr can still take it; if not, the exit status tells.
void TellLastly(Console console, const std::string& text) {
  if (console.err.bad()) return;
  try {
    console.err << kProgram << text << "\n";
    console.err.flush();
  } catch (...) {  // OutputError, or the stream's own exception once it is bad
  }
}

// A failed output ends the run with its cause, except when the reader of stdout simply
// went away: then the run ends quietly.
void TellOutputFailure(Console console, const OutputError& e) {
  if (!e.ReaderGone()) TellLastly(console, e.Text());
}

}  // namespace

int RunBatch(const Options& options, carving::FileSystem& fs, const std::atomic<bool>& stop,
             Console console) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<InputFile> inputs = ExpandInputs(fs, options.inputs,
                                                     {.recursive = options.recursive,
                                                      .follow_links = options.follow_links,
                                                      .output_dir = options.output_dir});

  // The report is written at the end under a name that is free now; it is never one of
  // the inputs, and nothing that exists is opened, emptied or followed.
  const bool reporting = !options.report_file.empty();
  if (reporting) {
    if (SameTarget(fs, options.report_file, options.output_dir)) {
      console.err << kProgram << "--report: " << EscapeName(options.report_file)
                  << " is the output folder\n";
      return kExitUsage;
    }
    if (const auto refusal = RefuseReportPath(options, inputs, fs)) {
      console.err << kProgram << EscapeName(*refusal) << "\n";
      return kExitUsage;
    }
  }

  // The gallery page likewise, and nothing ever replaces a file there.
  const PublishedFile gallery_file{options.gallery_file, "--gallery", "the gallery"};
  if (!options.gallery_file.empty()) {
    if (const auto refusal = RefuseOutputPath(gallery_file, inputs, fs)) {
      console.err << kProgram << EscapeName(*refusal) << "\n";
      return kExitUsage;
    }
  }

  // And the DFXML report, which is neither the output folder nor another file of the run.
  const PublishedFile dfxml_file{options.dfxml_file, "--dfxml", "the DFXML report"};
  if (!options.dfxml_file.empty()) {
    const std::pair<const std::string*, const char*> others[] = {
        {&options.output_dir, "the output folder"},
        {&options.report_file, "the --report file too"},
        {&options.gallery_file, "the --gallery page too"}};
    for (const auto& [other, what] : others) {
      if (!other->empty() && SameTarget(fs, options.dfxml_file, *other)) {
        console.err << kProgram << "--dfxml: " << EscapeName(options.dfxml_file) << " is " << what
                    << "\n";
        return kExitUsage;
      }
    }
    if (const auto refusal = RefuseOutputPath(dfxml_file, inputs, fs)) {
      console.err << kProgram << EscapeName(*refusal) << "\n";
      return kExitUsage;
    }
  }

  if (!options.dry_run) {
    if (int err = carving::MakeFolders(fs, options.output_dir)) {
      console.err << kProgram << "cannot create the output folder "
                  << EscapeName(options.output_dir) << ": "
                  << (err == ENOTDIR ? "a file of that name exists"
                                     : carving::FileErrorMessage(err))
                  << "\n";
      return kExitFailed;
    }
  }

  std::unique_ptr<TerminalProgress> bar;
  if (console.bar != nullptr) bar = std::make_unique<TerminalProgress>(console.bar);
  InputFolderNamer namer(fs, options.output_dir, options.dry_run);
  Totals totals;
  const bool several = inputs.size() > 1;
  std::unique_ptr<JsonLineWriter> json;
  if (options.json) json = std::make_unique<JsonLineWriter>(console.out, options.explain);
  std::unique_ptr<AuditWriter> audit;
  if (reporting) {
    audit = std::make_unique<AuditWriter>(options.structure, options.fragments, options.filesystem);
  }
  std::optional<OutputError> output_failed;
  std::optional<std::string> report_lost;  // why the report cannot be published
  std::unique_ptr<GalleryFile> gallery;
  std::optional<std::string> gallery_lost;  // why the gallery cannot be published
  std::unique_ptr<DfxmlWriter> dfxml;
  std::optional<std::string> dfxml_lost;  // why the DFXML report cannot be published
  if (!options.dfxml_file.empty()) {
    dfxml = std::make_unique<DfxmlWriter>(DfxmlRun{.creator = ThisProgram(options.command_line),
                                                   .mode = options.fragments   ? "fragments"
                                                           : options.structure ? "structure"
                                                                               : "recipes",
                                                   .dry_run = options.dry_run});
  }
  if (!options.gallery_file.empty()) {
    try {
      gallery = std::make_unique<GalleryFile>(options, NowText());
    } catch (const OutputError& e) {
      gallery_lost = e.Text();
    }
  }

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
    result.filesystem = options.filesystem;
    result.output_folder = options.output_dir;
    if (!input.error.empty()) {
      result.error = input.error;
    } else if (options.per_input_folders) {
      if (int err = namer.FolderFor(input.path, &result.output_folder)) {
        result.error = "cannot create a folder in " + options.output_dir + ": " +
                       carving::FileErrorMessage(err);
      }
    }
    std::string subject = result.input;
    try {
      if (gallery != nullptr) gallery->BeginInput(input.path);
      if (!result.error) {
        const std::string label =
            (several ? "[" + std::to_string(i + 1) + "/" + std::to_string(inputs.size()) + "] "
                     : "") +
            EscapeName(input.path);
        Collector collector(options, fs, result, console.out, console.err, json.get(), audit.get(),
                            gallery.get(), dfxml.get(), bar.get());
        subject = RunOne(options, fs, stop, bar.get(), label, collector, result);
      }
    } catch (const OutputError& e) {
      output_failed = e;
      // The report still tells what became of this input: the images written so far.
      if (!result.error) result.error = e.Text();
    }
    if (bar != nullptr) bar->Clear();
    if (output_failed && output_failed->target == AuditWriter::kSpoolName) {
      audit.reset();  // a line of it may be missing
      report_lost = output_failed->Text();
    }
    if (audit != nullptr) {
      try {
        audit->End(result);
      } catch (const OutputError& e) {
        audit.reset();
        report_lost = e.Text();
      }
    }
    if (output_failed && output_failed->target == GalleryFile::kSpoolName) {
      gallery.reset();  // a tile of it may be missing
      gallery_lost = output_failed->Text();
    }
    if (gallery != nullptr) {
      try {
        gallery->EndInput({.size = result.size,
                           .images = result.image_count,
                           .error = result.error,
                           .stopped = result.stopped,
                           .stop_offset = result.stop_offset});
      } catch (const OutputError& e) {
        gallery.reset();
        gallery_lost = e.Text();
      }
    }
    if (output_failed && output_failed->target == DfxmlWriter::kSpoolName) {
      dfxml.reset();  // a picture of it may be missing
      dfxml_lost = output_failed->Text();
    }
    if (dfxml != nullptr) {
      try {
        dfxml->End(result);
      } catch (const OutputError& e) {
        dfxml.reset();
        dfxml_lost = e.Text();
      }
    }
    // Unless stdout itself failed, the input's line is finished, so that no half a JSON
    // line is left behind.
    if (!console.out.bad()) {
      try {
        TellResult(console, several, result, json.get(), subject);
      } catch (const OutputError& e) {
        if (!output_failed) output_failed = e;
      }
    }

    ++totals.files;
    totals.input_bytes += result.size;
    totals.images += result.image_count;
    totals.image_bytes += result.image_bytes;
    totals.partial += result.partial;
    totals.damaged += result.damaged;
    totals.unjudged += result.unjudged;
    totals.thumbnails += result.thumbnails;
    for (int k = 0; k < kCheckStatuses; ++k) totals.checks[k] += result.checks[k];
    if (result.error) ++totals.failed;
    if (result.stopped) {
      totals.stopped = true;
      totals.stopped_in = result.input;
      totals.stop_offset = result.stop_offset;
    }
    if (output_failed) break;
    if (result.stopped) {
      totals.not_started = static_cast<int>(inputs.size() - i - 1);
      break;
    }
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  try {
    if (!output_failed) {
      std::ostream& summary = options.json ? console.err : console.out;
      if (!options.quiet) WriteSummary(summary, options, totals, seconds);
      if (totals.stopped) WriteStopNotice(options.quiet ? console.err : summary, totals);
      console.out.flush();
      console.err.flush();
    }
  } catch (const OutputError& e) {
    output_failed = e;
  }
  // A failure of a report's or the gallery's scratch space is told below, as theirs.
  if (output_failed && output_failed->target != AuditWriter::kSpoolName &&
      output_failed->target != GalleryFile::kSpoolName &&
      output_failed->target != DfxmlWriter::kSpoolName) {
    TellOutputFailure(console, *output_failed);
  }

  bool unpublished = false;  // the report or the gallery could not be written
  if (report_lost) {
    TellLastly(console,
               "no report written to " + EscapeName(options.report_file) + ": " + *report_lost);
    unpublished = true;
  } else if (audit != nullptr) {
    const auto failure = PublishReport(options.report_file, options.force_report, fs,
                                       [&](const auto& sink) { audit->Drain(sink); });
    if (failure) {
      TellLastly(console, *failure);
      unpublished = true;
    }
  }
  if (dfxml != nullptr) {
    if (const auto failure =
            PublishOutput(dfxml_file, fs, [&](const auto& sink) { dfxml->Drain(sink); })) {
      TellLastly(console, *failure);
      unpublished = true;
    }
  } else if (dfxml_lost) {
    TellLastly(console,
               "no DFXML report written to " + EscapeName(options.dfxml_file) + ": " + *dfxml_lost);
    unpublished = true;
  }
  if (gallery != nullptr && !gallery_lost) {
    GallerySummary summary{.files = totals.files,
                           .failed = totals.failed,
                           .input_bytes = totals.input_bytes,
                           .images = totals.images,
                           .image_bytes = totals.image_bytes,
                           .seconds = seconds,
                           .stopped = totals.stopped};
    std::copy(std::begin(totals.checks), std::end(totals.checks), summary.checks);
    try {
      if (const auto failure = gallery->Publish(summary, fs)) {
        TellLastly(console, *failure);
        unpublished = true;
      }
    } catch (const OutputError& e) {
      gallery_lost = e.Text();
    }
  }
  if (gallery_lost) {
    TellLastly(console,
               "no gallery written to " + EscapeName(options.gallery_file) + ": " + *gallery_lost);
    unpublished = true;
  }
  if (unpublished) return kExitFailed;
  if (output_failed) return kExitFailed;
  if (totals.stopped) return kExitInterrupted;
  return totals.failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace cli
