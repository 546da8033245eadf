#include "testing/structure_invariants.h"

#include <algorithm>

#include "carving/input_buffer.h"
#include "carving/structure_walk.h"
#include "testing/pass_checks.h"

namespace carving::testing {

namespace {

// The image read again as a file of its own.
void CheckWalksAlone(const ImageRecord& image, const MemoryFileSystem::Bytes& bytes,
                     const char* label, Findings* findings) {
  MemoryFileSystem alone;
  alone.AddFile("image", bytes);
  FileHandle handle = kNoFile;
  alone.OpenRead("image", &handle);
  const auto size = static_cast<int64_t>(bytes.size());
  InputBuffer buffer(alone, handle, size);
  StructureWalk walk(buffer, size);
  const WalkResult result = walk.Walk(0);
  const Verdict expected = image.partial ? Verdict::kTruncated : Verdict::kComplete;
  if (result.verdict != expected || result.end != size) {
    findings->Fail(label, ": image ", image.number, " read alone is not ",
                   image.partial ? "truncated at its end: " : "complete: ", DescribeWalk(result));
  } else if (walk.Layout(result) != image.layout || result.width != image.width ||
             result.height != image.height || result.components != image.components) {
    findings->Fail(label, ": image ", image.number, " read alone has another layout or frame");
  }
  alone.Close(handle);
}

// The reasons of the first candidates a pass refused, which a walk of their own must give
// too: what the walks share with each other never changes an answer.
class RefusalRecorder final : public PassObserver {
 public:
  static constexpr size_t kKept = 64;
  void CandidateRejected(const RejectedCandidate& c) override {
    if (refused.size() < kKept && c.structure) refused.push_back(*c.structure);
  }
  std::vector<WalkResult> refused;
};

void CheckOwnWalks(const std::vector<WalkResult>& refused, const MemoryFileSystem::Bytes& input,
                   const char* label, Findings* findings) {
  MemoryFileSystem alone;
  alone.AddFile("input", input);
  FileHandle handle = kNoFile;
  alone.OpenRead("input", &handle);
  const auto size = static_cast<int64_t>(input.size());
  for (const WalkResult& shared : refused) {
    InputBuffer buffer(alone, handle, size);
    StructureWalk walk(buffer, size);
    const WalkResult own = walk.Walk(shared.start);
    if (own.verdict != shared.verdict || DescribeWalk(own) != DescribeWalk(shared) ||
        own.end != shared.end) {
      findings->Fail(label, ": the candidate at ", shared.start, " was refused for \"",
                     DescribeWalk(shared), "\", its own walk says \"", DescribeWalk(own), "\"");
      break;
    }
  }
  alone.Close(handle);
}

PassRun CheckedRun(const uint8_t* data, size_t size, bool keep_partial, const char* label,
                   Findings* findings) {
  MemoryFileSystem fs;
  fs.AddFolder(kCheckedFolder);
  fs.AddFile(kCheckedInput, MemoryFileSystem::Bytes(data, data + size));
  PassOptions options{.output_folder = kCheckedFolder};
  options.mode = DetectionMode::kStructure;
  options.keep_partial = keep_partial;
  RefusalRecorder refusals;
  const PassRun run = CarvePass(fs, kCheckedInput, options, &refusals);
  if (!run.error.empty()) findings->Fail(label, ": the pass failed on memory: ", run.error);
  if (fs.OpenCount() != 0) findings->Fail(label, ": ", fs.OpenCount(), " file(s) left open");
  if (findings->Any()) return run;
  const auto input_size = static_cast<int64_t>(size);
  // Linear work: a bounded number of steps and of bytes read for each byte of input.
  const int64_t work_bound = 64 * input_size + 65536;
  if (run.walk_steps > work_bound) {
    findings->Fail(label, ": ", run.walk_steps, " walk steps for ", input_size, " bytes");
  }
  if (fs.BytesRead() > work_bound) {
    findings->Fail(label, ": ", fs.BytesRead(), " bytes read for ", input_size, " bytes");
  }
  CheckOwnWalks(refusals.refused, fs.FileBytes(kCheckedInput), label, findings);
  if (findings->Any()) return run;
  CheckImages(fs, data, input_size, run, label, findings);
  std::vector<std::string> files;
  for (const ImageRecord& image : run.records) {
    const std::string path = MemoryFileSystem::Join(kCheckedFolder, image.file);
    files.push_back(path);
    if (image.partial && !keep_partial) findings->Fail(label, ": a partial image was written");
    if (!findings->Any()) CheckWalksAlone(image, fs.FileBytes(path), label, findings);
  }
  CheckFolder(fs, files, label, findings);
  if (!std::is_sorted(run.gauge.begin(), run.gauge.end()))
    findings->Fail(label, ": the gauge went down");
  if (size > 0 && (run.gauge.empty() || run.gauge.back() != 100)) {
    findings->Fail(label, ": the gauge did not end at 100");
  }
  return run;
}

}  // namespace

std::string CheckStructureInvariants(const uint8_t* data, size_t size) {
  Findings findings;
  const PassRun plain = CheckedRun(data, size, false, "structure pass", &findings);
  if (findings.Any()) return findings.Text();
  const PassRun kept =
      CheckedRun(data, size, true, "structure pass keeping partial images", &findings);
  if (findings.Any()) return findings.Text();
  // A complete image is written whether partial ones are kept or not, unless a kept
  // partial one covers it.
  for (const ImageRecord& image : plain.records) {
    const bool there =
        std::any_of(kept.records.begin(), kept.records.end(), [&](const ImageRecord& k) {
          return (k.offset == image.offset && k.length == image.length) ||
                 (k.partial && k.offset < image.offset && image.offset < k.offset + k.length);
        });
    if (!there) findings.Fail("keeping partial images lost the image at ", image.offset);
  }
  return findings.Text();
}

}  // namespace carving::testing
