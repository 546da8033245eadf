/*
 * Runs the extraction pass over bytes held in memory and compares what it reports and writes with
 * what those bytes alone imply. CheckPassInvariants runs two passes into one folder,
 * CheckFaultedPass runs one with a chosen file operation made to fail, and both give the pass's
 * records to the same image and folder checks. CheckInputReading leaves the pass out and compares
 * the buffered searches with a plain table of matches. The checks within a run share one Findings,
 * which keeps the first failure; an empty text means success.
 */
#include "fuzz/pass_invariants.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <sstream>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "carving/input_buffer.h"
#include "carving/markers.h"
#include "testing/memory_file_system.h"
#include "carving/pair_index.h"
#include "carving/recipes.h"
#include "carving/texts.h"
#include "testing/faulty_file_system.h"

namespace carving::fuzz {

namespace {

constexpr const char* kInput = "input.bin";
constexpr const char* kFolder = "out";

class RecordingProgress final : public ProgressSink {
 public:
  void Progress(int percent) override { values.push_back(percent); }
  std::vector<int> values;
};

// Collects the first failure with its context, as a message.
class Findings {
 public:
  template <typename... Parts>
  void Fail(const Parts&... parts) {
    // The first failure wins, since later ones are often just its consequences. The text also
    // serves as the flag for Any(), so a call must pass something that prints at least one
    // character.
    if (!text_.empty()) return;
    std::ostringstream out;
    (out << ... << parts);
    text_ = out.str();
  }
  bool Any() const { return !text_.empty(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

struct PassRun {
  std::vector<ImageRecord> images;
  std::vector<int> gauge;
  int written = 0;
};

// Runs a pass over the input into the output folder; the failure's message, if any.
std::string RunPass(FileSystem& fs, PassRun* run) {
  RecordingProgress progress;
  PassOptions options;
  options.output_folder = kFolder;
  ExtractionPass pass(fs, progress, options);
  std::string message;
  try {
    pass.Run(kInput);
  } catch (const FileError& e) {
    message = e.what();
  }
  // Read after the catch, so a pass that stopped midway still hands over the images it had
  // recorded by then. CheckFaultedPass depends on this.
  run->images = pass.Images();
  run->gauge = progress.values;
  run->written = pass.ImagesWritten();
  return message;
}

bool RunOnePass(MemoryFileSystem& fs, const char* label, PassRun* run, Findings* findings) {
  const std::string message = RunPass(fs, run);
  if (!message.empty()) findings->Fail(label, ": the pass failed on memory: ", message);
  if (fs.OpenCount() != 0) findings->Fail(label, ": ", fs.OpenCount(), " file(s) left open");
  return !findings->Any();
}

// Takes the records as given and does not ask how many images the input holds, so it also suits a
// pass that ended early. It stops after the first image with a failure.
void CheckImages(const MemoryFileSystem& fs, const uint8_t* data, int64_t size, const PassRun& run,
                 const char* label, Findings* findings) {
  if (run.written != static_cast<int>(run.images.size())) {
    findings->Fail(label, ": reports ", run.written, " images but recorded ", run.images.size());
  }
  int64_t previous_end = 0;  // first offset after the previous image
  for (size_t i = 0; i < run.images.size() && !findings->Any(); ++i) {
    const ImageRecord& image = run.images[i];
    const int expected_number = static_cast<int>(i) + 1;
    if (image.number != expected_number) {
      findings->Fail(label, ": image ", i, " has number ", image.number);
    }
    // Images may touch but not overlap: after one at 37 with length 100, previous_end is 137, and
    // the next may start at 137 but not at 136.
    if (image.offset < previous_end) {
      findings->Fail(label, ": image ", image.number, " at ", image.offset,
                     " overlaps or precedes the one before, which ended at ", previous_end);
    }
    // Six bytes are the least that hold the tested parts apart: FF D8 FF, the marker byte read as
    // span[3], and the closing FF D9.
    if (image.offset < 0 || image.length < 6 || image.offset + image.length > size) {
      findings->Fail(label, ": image ", image.number, " (", image.offset, ", ", image.length,
                     ") does not lie inside the input of ", size, " bytes");
      // Leaves at once rather than at the loop's condition, because the reads through span below
      // would fall outside data.
      return;
    }
    const uint8_t* span = data + image.offset;
    const int64_t n = image.length;
    if (span[0] != 0xFF || span[1] != 0xD8 || span[2] != 0xFF || span[n - 2] != 0xFF ||
        span[n - 1] != 0xD9) {
      findings->Fail(label, ": image ", image.number, " at ", image.offset,
                     " does not start FF D8 FF and end FF D9");
    }
    // The fourth byte picks the group, and there may be none, hence the null test before the
    // search. The recipe credited must be a member of that group.
    const RecipeGroup* group = GroupFor(span[3]);
    const bool recipe_in_group =
        group != nullptr && std::any_of(group->recipes.begin(), group->recipes.end(),
                                        [&](const Recipe& r) { return r.number == image.recipe; });
    if (!recipe_in_group) {
      findings->Fail(label, ": image ", image.number, " credited to recipe ", image.recipe,
                     " which its marker byte does not select");
    }
    const auto& bytes = fs.FileBytes(MemoryFileSystem::Join(kFolder, image.file));
    if (!fs.HasFile(MemoryFileSystem::Join(kFolder, image.file)) ||
        bytes.size() != static_cast<size_t>(n) || !std::equal(bytes.begin(), bytes.end(), span)) {
      findings->Fail(label, ": file ", image.file, " does not hold the image's bytes");
    }
    previous_end = image.offset + image.length;
  }
}

// Builds the expected sequence from the images the pass itself recorded, so it relies on
// CheckImages to show that those records are right. The two tests after the comparison look at the
// reported values without using ExpectedGauge.
void CheckGauge(int64_t size, const PassRun& run, const char* label, Findings* findings) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const ImageRecord& image : run.images) spans.emplace_back(image.offset, image.length);
  const std::vector<int> expected = ExpectedGauge(size, spans);
  if (run.gauge != expected) {
    findings->Fail(label, ": the gauge reported ", run.gauge.size(), " values, expected ",
                   expected.size(), " (first difference at index ",
                   std::mismatch(run.gauge.begin(), run.gauge.end(), expected.begin(),
                                 expected.end())
                           .first -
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

// Every path in the file system, expected to be the input and the images named.
void CheckFolder(const MemoryFileSystem& fs, const std::vector<std::string>& expected_files,
                 const char* label, Findings* findings) {
  // Both lists are sorted, so the order in which the file system gives its paths does not matter.
  // If two images had one name, it would stand twice here but once among the paths, and the lists
  // would differ.
  std::vector<std::string> expected = expected_files;
  expected.push_back(kInput);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> actual = fs.Paths();
  std::sort(actual.begin(), actual.end());
  if (actual != expected) {
    findings->Fail(label, ": the folder holds ", actual.size() - 1, " files besides the input, ",
                   expected.size() - 1, " expected (a temporary file left, or a name reused)");
  }
}

}  // namespace

// With size 10 and one image at 2 of length 6, positions 1 and 2 give 10 and 20, the jump lands on
// 7 and gives 70, and 8 to 10 give 80, 90 and 100. Position 0 is not visited, and a size of 0
// returns before the division.
std::vector<int> ExpectedGauge(int64_t size,
                               const std::vector<std::pair<int64_t, int64_t>>& images) {
  std::vector<int> values;
  if (size <= 0) return values;
  auto visit = [&](int64_t pos) {
    const int percent = static_cast<int>((100 * pos) / size);
    // Comparing with the last value is enough while the images are in order, because positions
    // then only go up. With size 1000, positions 10 to 19 add a single 1.
    if (values.empty() || values.back() != percent) values.push_back(percent);
  };
  int64_t pos = 0;
  for (const auto& [offset, length] : images) {
    // Positions pos + 1 .. offset are visited one by one; then the walk jumps from the
    // candidate to the end marker's D9, the image's last byte.
    for (int64_t p = pos + 1; p <= offset; ++p) visit(p);
    pos = offset + length - 1;
    visit(pos);
  }
  for (int64_t p = pos + 1; p <= size; ++p) visit(p);
  return values;
}

std::string CheckPassInvariants(const uint8_t* data, size_t size) {
  Findings findings;
  MemoryFileSystem fs;
  fs.AddFolder(kFolder);
  const MemoryFileSystem::Bytes input(data, data + size);
  fs.AddFile(kInput, input);

  PassRun first;
  if (!RunOnePass(fs, "first pass", &first, &findings)) return findings.Text();
  const int64_t input_size = static_cast<int64_t>(size);
  CheckImages(fs, data, input_size, first, "first pass", &findings);
  CheckGauge(input_size, first, "first pass", &findings);
  std::vector<std::string> files;
  for (const ImageRecord& image : first.images) {
    if (image.file != texts::ImageName(image.number)) {
      findings.Fail("first pass: image ", image.number, " named ", image.file);
    }
    files.push_back(MemoryFileSystem::Join(kFolder, image.file));
  }
  CheckFolder(fs, files, "first pass", &findings);
  if (findings.Any() || first.images.empty()) return findings.Text();

  // A second pass into the same folder meets every name of the first.
  PassRun second;
  if (!RunOnePass(fs, "second pass", &second, &findings)) return findings.Text();
  CheckImages(fs, data, input_size, second, "second pass", &findings);
  // The first pass's records are checked again against the folder as it now stands, which shows
  // that the second pass overwrote none of those files.
  CheckImages(fs, data, input_size, first, "first pass, after the second", &findings);
  if (second.images.size() != first.images.size()) {
    findings.Fail("second pass: wrote ", second.images.size(), " images, the first ",
                  first.images.size());
  }
  for (const ImageRecord& image : second.images) {
    if (image.file != texts::FallbackName(image.number)) {
      findings.Fail("second pass: image ", image.number, " named ", image.file);
    }
    files.push_back(MemoryFileSystem::Join(kFolder, image.file));
  }
  CheckFolder(fs, files, "second pass", &findings);
  if (fs.FileBytes(kInput) != input) findings.Fail("the input was changed");
  return findings.Text();
}

std::string CheckFaultedPass(const uint8_t* data, size_t size) {
  using carving::testing::Fault;
  using carving::testing::FaultyFileSystem;
  using carving::testing::Op;
  if (size < 2) return "";
  constexpr Op kOps[] = {Op::kOpenRead, Op::kSize,    Op::kReadAt,  Op::kNameTaken,
                         Op::kCreateTemp, Op::kCopy, Op::kPublish, Op::kClose};
  constexpr int kErrors[] = {ENOENT, EACCES, EMFILE, ENOSPC, EIO, ENOTDIR, EEXIST};
  // The first byte gives both the operation and which call of it is struck: for 19, 19 % 8 is 3,
  // kNameTaken, and 19 / 8 is 2, so nth is 3.
  const Op op = kOps[data[0] % std::size(kOps)];
  const int nth = 1 + (data[0] / std::size(kOps)) % 8;
  const auto kind = static_cast<Fault::Kind>(data[1] % 3);  // error, short, half then error
  // A second byte of 7 gives kind 1 and, as 7 / 3 is 2, EMFILE.
  const int error = kErrors[(data[1] / 3) % std::size(kErrors)];
  data += 2;
  size -= 2;

  Findings findings;
  MemoryFileSystem memory;
  memory.AddFolder(kFolder);
  const MemoryFileSystem::Bytes input(data, data + size);
  memory.AddFile(kInput, input);
  FaultyFileSystem fs(memory);
  fs.Add({op, nth, kind, error, {}});

  // Ending the pass is what a fault may do; what it leaves is checked here.
  PassRun run;
  RunPass(fs, &run);
  // The checks look at memory directly and not through fs, so the planted fault cannot strike
  // them.
  if (memory.OpenCount() != 0) findings.Fail("faulted pass: a file was left open");
  CheckImages(memory, data, static_cast<int64_t>(size), run, "faulted pass", &findings);
  std::vector<std::string> files;
  for (const ImageRecord& image : run.images) {
    files.push_back(MemoryFileSystem::Join(kFolder, image.file));
  }
  CheckFolder(memory, files, "faulted pass", &findings);
  if (memory.FileBytes(kInput) != input) findings.Fail("faulted pass: the input was changed");
  return findings.Text();
}

namespace {

// Plain readings of the bytes: for each offset, where the next match begins (size when
// there is none), worked out once from the end backwards.
struct PlainInput {
  // The tables have size + 1 entries, the last one being size, so that i + 1 is valid for the last
  // byte and a search may start at the end. For the bytes FF D8 FF 00, next_soi is 0, 4, 4, 4, 4.
  PlainInput(const uint8_t* data, int64_t size) : size(size) {
    const size_t n = static_cast<size_t>(size);
    next_soi.assign(n + 1, size);
    for (auto& next : next_pair) next.assign(n + 1, size);
    for (int64_t q = size - 1; q >= 0; --q) {
      const size_t i = static_cast<size_t>(q);
      const bool soi = q + 2 < size && data[q] == 0xFF && data[q + 1] == 0xD8 && data[q + 2] == 0xFF;
      next_soi[i] = soi ? q : next_soi[i + 1];
      for (size_t c = 0; c < kCodes.size(); ++c) {
        const bool pair = q + 1 < size && data[q] == 0xFF && data[q + 1] == kCodes[c];
        next_pair[c][i] = pair ? q : next_pair[c][i + 1];
      }
    }
  }
  // First q in [from, limit) with the pair, whose second byte lies before bound; -1 if none.
  int64_t FindPair(size_t c, int64_t from, int64_t limit, int64_t bound) const {
    // Looking at the nearest match is enough: if it lies past limit or bound, so do the later
    // ones. A miss is stored as size, so limit must not exceed size, and from must lie in 0 to
    // size.
    const int64_t q = next_pair[c][static_cast<size_t>(from)];
    return q < limit && q + 1 < bound ? q : -1;
  }
  int64_t FindSoi(int64_t from, int64_t limit) const {
    const int64_t q = next_soi[static_cast<size_t>(from)];
    return q < limit ? q : -1;
  }

  // The index c used by the searches is a place in this list, and next_pair follows the same
  // order.
  static constexpr std::array<uint8_t, 3> kCodes = {kEoi, kDqt, kSos};
  int64_t size;
  std::vector<int64_t> next_soi;
  std::array<std::vector<int64_t>, 3> next_pair;
};

}  // namespace

std::string CheckInputReading(const uint8_t* data, size_t size) {
  if (size < 2) return "";
  // These two bytes stay part of the input, unlike in CheckFaultedPass, so offsets in data and in
  // the file are the same.
  const size_t chunk = 1 + data[0] % 16;
  const int slots = 1 + data[1] % 3;
  const int64_t n = static_cast<int64_t>(size);
  Findings findings;
  MemoryFileSystem memory;
  memory.AddFile(kInput, MemoryFileSystem::Bytes(data, data + size));
  FileHandle handle = kNoFile;
  memory.OpenRead(kInput, &handle);
  InputBuffer buffer(memory, handle, n, chunk, slots);
  const PlainInput plain(data, n);

  for (int64_t o = -1; o <= n && !findings.Any(); ++o) {
    const std::optional<uint8_t> expected =
        o >= 0 && o < n ? std::optional<uint8_t>(data[o]) : std::nullopt;
    if (buffer.ByteAt(o) != expected) findings.Fail("ByteAt(", o, ") with chunks of ", chunk);
  }
  // Each search from every offset with a limit close by, and from every place where the
  // one before stopped with the limit at the end; reading back and forth across chunks.
  auto check_soi = [&](int64_t from, int64_t limit) {
    const int64_t found = buffer.FindSoiCandidate(from, limit);
    if (found != plain.FindSoi(from, limit)) {
      findings.Fail("FindSoiCandidate(", from, ", ", limit, ") with chunks of ", chunk);
    }
    return found;
  };
  auto check_pair = [&](size_t c, int64_t from, int64_t limit, int64_t bound) {
    const int64_t found = buffer.FindPair(PlainInput::kCodes[c], from, limit, bound);
    if (found != plain.FindPair(c, from, limit, bound)) {
      findings.Fail("FindPair(", int(PlainInput::kCodes[c]), ", ", from, ", ", limit, ", ",
                    bound, ") with chunks of ", chunk);
    }
    return found;
  };
  for (int64_t from = 0; from < n && !findings.Any(); ++from) {
    const int64_t near = std::min<int64_t>(n, from + 1 + data[from] % 8);
    check_soi(from, near);
    for (size_t c = 0; c < PlainInput::kCodes.size(); ++c) {
      // The bound falls 0 to 3 bytes short of the end, so a pair can be refused for its second
      // byte although its FF lies before the limit.
      check_pair(c, from, near, std::max<int64_t>(0, n - data[from] % 4));
    }
  }
  for (int64_t from = 0; from < n && !findings.Any();) {
    const int64_t found = check_soi(from, n);
    if (found < 0) break;
    // Goes on one past the match's start and not past its three bytes, so overlapping matches are
    // met: in FF D8 FF D8 FF the second starts at 2.
    from = found + 1;
  }
  for (size_t c = 0; c < PlainInput::kCodes.size(); ++c) {
    for (int64_t from = 0; from < n && !findings.Any();) {
      const int64_t found = check_pair(c, from, n, n);
      if (found < 0) break;
      from = found + 1;
    }
  }
  // The remembering searches, asked as the walk asks them: from places that mostly move
  // forward, never behind what they were told to forget.
  for (size_t c = 0; c < PlainInput::kCodes.size(); ++c) {
    const uint8_t code = PlainInput::kCodes[c];
    PairIndex index(buffer, code, n);
    int64_t floor = 0;
    for (int64_t i = 0; i < n && !findings.Any(); ++i) {
      const uint8_t step = data[i];
      if (step % 5 == 0) {
        // A byte divisible by 5 moves the floor by 0 to 12: 30 moves it by 4, and from then lies
        // 30 % 29 = 1 beyond it.
        floor = std::min<int64_t>(n, floor + step % 13);
        index.ForgetBefore(floor);
      }
      const int64_t from = std::min<int64_t>(n, floor + step % 29);
      const int64_t found = plain.FindPair(c, from, n, n);
      // The index answers n for no match where FindPair answers -1, so the two are brought to one
      // form.
      const int64_t expected = found < 0 ? n : found;
      if (index.Find(from) != expected) {
        findings.Fail("PairIndex(", int(code), ").Find(", from, ") after forgetting before ",
                      floor, " with chunks of ", chunk);
      }
    }
  }
  memory.Close(handle);
  return findings.Text();
}

}  // namespace carving::fuzz
