#include "testing/faulted_pass.h"

#include <cerrno>
#include <iterator>

#include "testing/faulty_file_system.h"
#include "testing/pass_checks.h"

namespace carving::testing {

std::string CheckFaultedPass(const uint8_t* data, size_t size, DetectionMode mode) {
  if (size < 2) return "";
  constexpr Op kOps[] = {Op::kOpenRead, Op::kSize,  Op::kReadAt,  Op::kNameTaken, Op::kCreateTemp,
                         Op::kCopy,     Op::kWrite, Op::kPublish, Op::kClose};
  static_assert(std::size(kOps) == kFaultedOperations);
  constexpr int kErrors[] = {ENOENT, EACCES, EMFILE, ENOSPC, EIO, ENOTDIR, EEXIST};
  const Op op = kOps[data[0] % std::size(kOps)];
  const int nth = 1 + static_cast<int>((data[0] / std::size(kOps)) % 8);
  auto kind = static_cast<Fault::Kind>(data[1] % 3);  // error, short, half then error
  // Write moves everything or fails: a short write that reports success is not one the
  // engine could meet.
  if (op == Op::kWrite && kind == Fault::Kind::kShort) kind = Fault::Kind::kHalfThenError;
  const int error = kErrors[(data[1] / 3) % std::size(kErrors)];
  data += 2;
  size -= 2;

  Findings findings;
  MemoryFileSystem memory;
  memory.AddFolder(kCheckedFolder);
  const MemoryFileSystem::Bytes input(data, data + size);
  memory.AddFile(kCheckedInput, input);
  FaultyFileSystem fs(memory);
  fs.Add({op, nth, kind, error, {}});
  if (op == Op::kReadAt || op == Op::kWrite) fs.CopyByReadAndWrite();

  // Ending the pass is what a fault may do; what it leaves is checked here.
  PassOptions options{.output_folder = kCheckedFolder};
  options.mode = mode;
  options.keep_partial = mode == DetectionMode::kStructure;
  const PassRun run = CarvePass(fs, kCheckedInput, options);
  if (memory.OpenCount() != 0) findings.Fail("faulted pass: a file was left open");
  CheckImages(memory, data, static_cast<int64_t>(size), run, "faulted pass", &findings);
  std::vector<std::string> files;
  for (const ImageRecord& image : run.records) {
    files.push_back(MemoryFileSystem::Join(kCheckedFolder, image.file));
  }
  CheckFolder(memory, files, "faulted pass", &findings);
  if (memory.FileBytes(kCheckedInput) != input)
    findings.Fail("faulted pass: the input was changed");
  return findings.Text();
}

}  // namespace carving::testing
