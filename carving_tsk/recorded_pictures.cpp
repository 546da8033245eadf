#include "carving_tsk/recorded_pictures.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "carving/file_error.h"
#include "carving/image_writer.h"
#include "carving/texts.h"

namespace carving {

namespace {

bool StopRequested(const RecordsOptions& options) {
  return options.stop_requested != nullptr &&
         options.stop_requested->load(std::memory_order_relaxed);
}

// The frame's size and component count, from the first SOFn header; zeros when the picture
// has none before its first scan.
void ReadFrame(const std::vector<uint8_t>& jpeg, ImageRecord* record) {
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return;
    const uint8_t code = jpeg[i + 1];
    if (code == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {  // no length follows
      i += 2;
      continue;
    }
    if (code == 0xD9 || code == 0xDA) return;
    const size_t length = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame && i + 10 <= jpeg.size()) {
      record->height = jpeg[i + 5] << 8 | jpeg[i + 6];
      record->width = jpeg[i + 7] << 8 | jpeg[i + 8];
      record->components = jpeg[i + 9];
      return;
    }
    i += 2 + length;
  }
}

// The stretches of pictures written so far, so that no two pictures share a byte: a deleted
// file whose blocks another picture has taken is that picture again, under the wrong name.
class WrittenSpans {
 public:
  bool Overlaps(const Fragment& f) const {
    auto it = spans_.upper_bound(f.offset);  // the first span beginning after f's start
    if (it != spans_.end() && it->first < f.offset + f.length) return true;
    if (it == spans_.begin()) return false;
    --it;
    return it->second > f.offset;
  }
  void Add(const Fragment& f) { spans_[f.offset] = f.offset + f.length; }

 private:
  std::map<int64_t, int64_t> spans_;  // offset -> end
};

// Why the file's bytes cannot be judged, or nothing when they were read into `bytes`.
std::optional<std::string> ReadPicture(FileSystem& fs, FileHandle input, int64_t input_size,
                                       const RecordedFile& file, std::vector<uint8_t>* bytes) {
  if (file.size > kMaxRecordedPicture) return "too large to be judged";
  bytes->resize(static_cast<size_t>(file.size));
  size_t at = 0;
  for (const Fragment& run : file.runs) {
    if (run.offset < 0 || run.offset + run.length > input_size) {
      return std::string("its blocks lie past the end of the input");
    }
    size_t got = 0;
    if (int err = fs.ReadAt(input, run.offset, bytes->data() + at, static_cast<size_t>(run.length),
                            &got)) {
      ThrowFileError(err);
    }
    if (got != static_cast<size_t>(run.length)) throw FileError(std::string(texts::kReadBeyondEnd));
    at += got;
  }
  return std::nullopt;
}

// Whether `fs` gives `input` as the image libtsk reads (`image_size` bytes), not as the file
// it is stored in: a file system that opens evidence images as their disks
// (evidence/evidence_file_system.h) does, and then the records' offsets are its own.
// One past the EOI that closes the picture at the start of `bytes` (its segments hopped by
// their lengths, its scans' data followed to the next marker that is no restart marker), or
// -1 when its structure does not hold to an EOI.
int64_t PictureEnd(std::span<const uint8_t> bytes) {
  const auto size = static_cast<int64_t>(bytes.size());
  auto at = [&](int64_t q) { return bytes[static_cast<size_t>(q)]; };
  int64_t q = 2;
  bool in_scan = false;
  while (q + 1 < size) {
    if (in_scan) {
      if (at(q) != 0xFF || at(q + 1) == 0x00 || (at(q + 1) >= 0xD0 && at(q + 1) <= 0xD7)) {
        q += at(q) == 0xFF ? 2 : 1;
        continue;
      }
      in_scan = false;
    }
    if (at(q) != 0xFF) return -1;
    const uint8_t code = at(q + 1);
    if (code == 0xFF) {
      ++q;  // fill
      continue;
    }
    if (code == 0xD9) return q + 2;
    if (q + 3 >= size) return -1;
    const int64_t length = int64_t{at(q + 2)} << 8 | at(q + 3);
    if (length < 2) return -1;
    q += 2 + length;
    in_scan = code == 0xDA;
  }
  return -1;
}

// Whether what a deleted file holds past its picture's EOI is what cameras put there (zeros or
// FF padding, or a second picture such as an MPF preview): anything else means the file's
// blocks now hold something else, the picture among it (its blocks used again by another
// file), and the file's name and times would be told of the wrong picture.
bool OnlyPaddingOrPicturesAfter(std::span<const uint8_t> bytes, int64_t end) {
  if (end < 0) return false;
  const auto rest = bytes.subspan(static_cast<size_t>(end));
  if (rest.size() >= 3 && rest[0] == 0xFF && rest[1] == 0xD8 && rest[2] == 0xFF) return true;
  return std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0x00 || b == 0xFF; });
}

bool ReadsAsLibtskDoes(FileSystem& fs, const std::string& input, int64_t image_size) {
  FileHandle handle = kNoFile;
  if (fs.OpenRead(input, &handle) != 0) return false;
  int64_t size = -1;
  const int err = fs.Size(handle, &size);
  fs.Close(handle);
  return err == 0 && size == image_size;
}

}  // namespace

RecordsOutcome WriteRecordedPictures(FileSystem& fs, const std::string& input,
                                     const RecordsOptions& options, JoinValidator& judge,
                                     RecordsObserver& observer) {
  RecordsOutcome outcome;
  FileRecords records;
  try {
    records = ReadFileRecords(input, options.unallocated_only);
  } catch (const RecordsError& e) {
    observer.RecordsUnread(e.what());
    return outcome;
  }
  if (!records.stored_as_is && !ReadsAsLibtskDoes(fs, input, records.size)) {
    observer.RecordsUnread("the records of an image libtsk reads as \"" + records.image_type +
                           "\" are not used yet: it is carved as stored");
    return outcome;
  }
  observer.RecordsRead(records);
  if (options.unallocated_only) outcome.claimed = records.allocated;
  if (records.pictures.empty()) return outcome;

  FileHandle handle = kNoFile;
  if (int err = fs.OpenRead(input, &handle))
    ThrowFileError(RefineMissing(fs, err, FolderOf(input)));
  struct Closer {
    FileSystem& fs;
    FileHandle handle;
    ~Closer() { fs.Close(handle); }
  } closer{fs, handle};
  int64_t input_size = 0;
  if (int err = fs.Size(handle, &input_size)) ThrowFileError(err);

  // Live files first: a deleted file's guessed blocks that a live picture holds now are
  // told as that picture's, not written again under the deleted name.
  std::stable_partition(records.pictures.begin(), records.pictures.end(),
                        [](const RecordedFile& f) { return !f.deleted; });
  ImageWriter writer(fs, options.output_folder, options.dry_run);
  WrittenSpans written;
  std::vector<uint8_t> bytes;
  int number = 1;
  for (const RecordedFile& file : records.pictures) {
    if (StopRequested(options)) {
      outcome.stopped = true;
      break;
    }
    std::optional<std::string> refusal;
    if (!file.problem.empty()) {
      refusal = file.problem;
    } else if (std::any_of(file.runs.begin(), file.runs.end(),
                           [&](const Fragment& run) { return written.Overlaps(run); })) {
      refusal = "its blocks belong to a picture written already";
    } else {
      refusal = ReadPicture(fs, handle, input_size, file, &bytes);
    }
    if (!refusal) {
      const JoinValidator::Judgement judgement = judge.Judge(bytes, -1);
      if (!judgement.decoded) {
        refusal = "does not decode" +
                  (judgement.problem.empty() ? std::string() : ": " + judgement.problem);
      } else if (const int64_t end = PictureEnd(bytes);
                 file.deleted && !OnlyPaddingOrPicturesAfter(bytes, end)) {
        // A live file's blocks are its own: what follows its picture is the camera's.
        refusal = end < 0 ? std::string("its picture does not end in it")
                          : "holds other data after its picture's end at " + std::to_string(end) +
                                " (its blocks were used again)";
      }
    }
    if (refusal) {
      ++outcome.refused;
      observer.RecordRefused(file, *refusal);
      continue;
    }
    ImageRecord record;
    record.number = number;
    record.offset = file.runs.front().offset;
    record.length = file.size;
    if (file.runs.size() > 1) record.fragments = file.runs;
    ReadFrame(bytes, &record);
    std::vector<ImageWriter::Span> spans;
    for (const Fragment& run : file.runs) spans.push_back({run.offset, run.length});
    record.file = writer.WriteSpans(handle, spans, number);
    ++number;
    ++outcome.written;
    for (const Fragment& run : file.runs) {
      written.Add(run);
      outcome.claimed.push_back(run);
    }
    observer.RecordWritten(record, file, handle);
  }
  outcome.next_number = number;
  return outcome;
}

}  // namespace carving
