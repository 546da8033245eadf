#include "testing/pass_invariants.h"

#include <algorithm>

#include "carving/texts.h"
#include "testing/gauge_model.h"
#include "testing/pass_checks.h"

namespace carving::testing {

namespace {

PassRun RunChecked(MemoryFileSystem& fs) {
  return CarvePass(fs, kCheckedInput, {.output_folder = kCheckedFolder});
}

bool KeptItsFiles(const MemoryFileSystem& fs, const PassRun& run, const char* label,
                  Findings* findings) {
  if (!run.error.empty()) findings->Fail(label, ": the pass failed on memory: ", run.error);
  if (fs.OpenCount() != 0) findings->Fail(label, ": ", fs.OpenCount(), " file(s) left open");
  return !findings->Any();
}

void CheckGauge(int64_t size, const PassRun& run, const char* label, Findings* findings) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const ImageRecord& image : run.records) spans.emplace_back(image.offset, image.length);
  const std::vector<int> expected = ExpectedGauge(size, spans);
  if (run.gauge != expected) {
    findings->Fail(
        label, ": the gauge reported ", run.gauge.size(), " values, expected ", expected.size(),
        " (first difference at index ",
        std::mismatch(run.gauge.begin(), run.gauge.end(), expected.begin(), expected.end()).first -
            run.gauge.begin(),
        ")");
  }
  if (!std::is_sorted(run.gauge.begin(), run.gauge.end())) {
    findings->Fail(label, ": the gauge went down");
  }
  if (size > 0 && (run.gauge.empty() || run.gauge.back() != 100)) {
    findings->Fail(label, ": the gauge did not end at 100");
  }
}

}  // namespace

std::string CheckPassInvariants(const uint8_t* data, size_t size) {
  Findings findings;
  MemoryFileSystem fs;
  fs.AddFolder(kCheckedFolder);
  const MemoryFileSystem::Bytes input(data, data + size);
  fs.AddFile(kCheckedInput, input);

  const PassRun first = RunChecked(fs);
  if (!KeptItsFiles(fs, first, "first pass", &findings)) return findings.Text();
  const int64_t input_size = static_cast<int64_t>(size);
  CheckImages(fs, data, input_size, first, "first pass", &findings);
  CheckGauge(input_size, first, "first pass", &findings);
  std::vector<std::string> files;
  for (const ImageRecord& image : first.records) {
    if (image.file != texts::ImageName(image.number)) {
      findings.Fail("first pass: image ", image.number, " named ", image.file);
    }
    files.push_back(MemoryFileSystem::Join(kCheckedFolder, image.file));
  }
  CheckFolder(fs, files, "first pass", &findings);
  if (findings.Any() || first.records.empty()) return findings.Text();

  // A second pass into the same folder meets every name of the first.
  const PassRun second = RunChecked(fs);
  if (!KeptItsFiles(fs, second, "second pass", &findings)) return findings.Text();
  CheckImages(fs, data, input_size, second, "second pass", &findings);
  CheckImages(fs, data, input_size, first, "first pass, after the second", &findings);
  if (second.records.size() != first.records.size()) {
    findings.Fail("second pass: wrote ", second.records.size(), " images, the first ",
                  first.records.size());
  }
  for (const ImageRecord& image : second.records) {
    if (image.file != texts::FallbackName(image.number)) {
      findings.Fail("second pass: image ", image.number, " named ", image.file);
    }
    files.push_back(MemoryFileSystem::Join(kCheckedFolder, image.file));
  }
  CheckFolder(fs, files, "second pass", &findings);
  if (fs.FileBytes(kCheckedInput) != input) findings.Fail("the input was changed");
  return findings.Text();
}

}  // namespace carving::testing
