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

PassRun CheckedRun(const uint8_t* data, size_t size, bool keep_partial, const char* label,
                   Findings* findings) {
  MemoryFileSystem fs;
  fs.AddFolder(kCheckedFolder);
  fs.AddFile(kCheckedInput, MemoryFileSystem::Bytes(data, data + size));
  PassOptions options{.output_folder = kCheckedFolder};
  options.mode = DetectionMode::kStructure;
  options.keep_partial = keep_partial;
  const PassRun run = CarvePass(fs, kCheckedInput, options);
  if (!run.error.empty()) findings->Fail(label, ": the pass failed on memory: ", run.error);
  if (fs.OpenCount() != 0) findings->Fail(label, ": ", fs.OpenCount(), " file(s) left open");
  if (findings->Any()) return run;
  const auto input_size = static_cast<int64_t>(size);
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
