/*
 * Keeps the text record of one pass in its output folder and reads it back when the pass is begun
 * again. JournalKey::Of builds the key, and Open checks any journal already there against it,
 * turns its records into a JournalState and leaves the file open for appending. From then on the
 * reporting methods add checked lines to pending_, and Commit puts them on disk behind the images
 * they tell of. Open has to come first, since Commit does nothing without the file it opens. A
 * failed commit shuts the journal for the rest of the object's life.
 */
#include "carving/pass_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "carving/file_error.h"

namespace carving {

namespace {

constexpr char kMagic[] = "korvex-journal 1";
constexpr char kNamePrefix[] = ".korvex-journal-";
// An input shorter than two spans has its middle hashed twice, which does no harm: at 100 KiB the
// reads start at 0 and at 36 KiB and overlap by 28 KiB.
constexpr int64_t kFingerprintSpan = int64_t{64} << 10;

// FNV-1a, 64 bits: enough to tell one input from another, not meant to resist anyone.
constexpr uint64_t kFnvStart = 14695981039346656037ull;
// Takes the running hash as an argument, so that several buffers can be chained into one value, as
// JournalKey::Of does with the two ends of the input.
uint64_t Fnv(uint64_t hash, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

std::string Hex16(uint64_t value) {
  // 16 digits and the terminating zero. The fixed width matters, as Parse compares whole lines as
  // text.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The name goes in as a hash, so no character in it can break the line into words or lines of its
// own.
std::string HeaderLine(const JournalKey& key) {
  return "input " +
         Hex16(Fnv(kFnvStart, reinterpret_cast<const uint8_t*>(key.input_name.data()),
                   key.input_name.size())) +
         " size " + std::to_string(key.size) + " fingerprint " + Hex16(key.fingerprint);
}

// A record's line ends with a check of what comes before it, so that a line a power cut
// cut short (or filled with what the disk held before) is never taken for a whole one.
std::string Check(const std::string& text) {
  return Hex16(Fnv(kFnvStart, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Record(const std::string& text) { return text + " " + Check(text) + "\n"; }

// The record in a line, or "" when its check fails.
std::string RecordIn(const std::string& line) {
  // The check is hex digits without a space, so the last space divides it from the text, however
  // many spaces the text has.
  const size_t space = line.rfind(' ');
  if (space == std::string::npos) return "";
  const std::string text = line.substr(0, space);
  return line.compare(space + 1, std::string::npos, Check(text)) == 0 ? text : "";
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A whole decimal number, or nothing.
bool ParseNumber(const std::string& text, int64_t* value) {
  // 18 digits reach at most 999,999,999,999,999,999, which fits an int64_t, so the sum below
  // cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// "offset+length[,offset+length]".
bool ParseSpans(const std::string& text, std::vector<Fragment>* spans) {
  // "4096+100,9000+50" gives the pieces {4096, 100} and {9000, 50}. On false, pieces read before
  // the bad one are left in `spans`.
  std::istringstream in(text);
  for (std::string span; std::getline(in, span, ',');) {
    const size_t plus = span.find('+');
    Fragment piece;
    if (plus == std::string::npos || !ParseNumber(span.substr(0, plus), &piece.offset) ||
        !ParseNumber(span.substr(plus + 1), &piece.length)) {
      return false;
    }
    spans->push_back(piece);
  }
  return !spans->empty();
}

}  // namespace

JournalKey JournalKey::Of(FileSystem& fs, const std::string& input_name, std::string slice,
                          std::string options) {
  JournalKey key;
  key.input_name = fs.FullName(input_name);
  key.slice = std::move(slice);
  key.options = std::move(options);
  FileHandle handle = kNoFile;
  if (int err = fs.OpenRead(input_name, &handle)) {
    ThrowFileError(RefineMissing(fs, err, FolderOf(input_name)));
  }
  int err = fs.Size(handle, &key.size);
  uint64_t hash = kFnvStart;
  std::vector<uint8_t> bytes(static_cast<size_t>(kFingerprintSpan));
  // The second start is held at 0 for inputs under 64 KiB, which are then read whole twice.
  for (int64_t at : {int64_t{0}, std::max<int64_t>(0, key.size - kFingerprintSpan)}) {
    size_t got = 0;
    // After an error nothing more is read, and `got` stays 0 so the hash is left alone. The throw
    // waits until the handle is closed below.
    if (!err) err = fs.ReadAt(handle, at, bytes.data(), bytes.size(), &got);
    hash = Fnv(hash, bytes.data(), got);
  }
  key.fingerprint = hash;
  const int close_err = fs.Close(handle);
  if (err) ThrowFileError(err);
  if (close_err) ThrowFileError(close_err);
  return key;
}

// name_ is made from key_ and not from `key`, which has been moved from by then; this relies on
// key_ being declared before name_.
PassJournal::PassJournal(FileSystem& fs, std::string folder, JournalKey key,
                         std::chrono::milliseconds commit_interval)
    : fs_(fs),
      folder_(std::move(folder)),
      key_(std::move(key)),
      name_(FileName(key_.input_name, key_.slice)),
      commit_interval_(commit_interval) {}

// Only closes: lines still in pending_ are lost here, so a pass has to end with Stopped, Finished
// or Commit.
PassJournal::~PassJournal() {
  if (file_ != kNoFile) fs_.Close(file_);
  if (folder_handle_ != kNoFile) fs_.Close(folder_handle_);
}

std::string PassJournal::FileName(const std::string& input_full_name, const std::string& slice) {
  // The newline keeps the two parts apart: without it "ab" with "c" would hash like "a" with "bc".
  const std::string key = input_full_name + '\n' + slice;
  return kNamePrefix +
         Hex16(Fnv(kFnvStart, reinterpret_cast<const uint8_t*>(key.data()), key.size()));
}

void PassJournal::Fail(int error_code) {
  throw OutputError("cannot keep the journal " + name_ + ": " +
                        FileErrorMessage(RefineMissing(fs_, error_code, folder_)),
                    folder_);
}

JournalState PassJournal::Open() {
  if (int err = fs_.OpenFolder(folder_, &folder_handle_)) {
    // Reset so that the destructor does not close a handle that was never opened.
    folder_handle_ = kNoFile;
    Fail(err);
  }
  JournalState state;
  std::string text;
  FileHandle old = kNoFile;
  const int open_err = fs_.OpenRead(JoinPath(folder_, name_), &old);
  if (open_err == 0) {
    int64_t size = 0;
    int err = fs_.Size(old, &size);
    if (!err) {
      text.resize(static_cast<size_t>(size));
      size_t got = 0;
      err = fs_.ReadAt(old, 0, text.data(), text.size(), &got);
      text.resize(got);
    }
    fs_.Close(old);
    if (err) Fail(err);
    // Empty, it was begun by a pass that named no image before a power cut took its first
    // lines: it is begun again.
    if (!text.empty()) Parse(text, &state);
  } else if (open_err != ENOENT) {
    // ENOENT only means that no journal has been begun. Any other error stops the pass, as going
    // on could number images over those already recorded.
    Fail(open_err);
  }
  // Opened only after Parse has accepted the old text, so a refused journal is left as it was.
  if (int err = fs_.OpenAppend(folder_handle_, name_, &file_)) {
    file_ = kNoFile;
    Fail(err);
  }
  if (!state.resumed) {
    pending_ = std::string(kMagic) + "\n" + HeaderLine(key_) + "\noptions " + key_.options + "\n";
  } else if (!text.empty() && text.back() != '\n') {
    pending_ = "\n";  // ends a line cut short, which is then passed over
  }
  // Puts the header lines on disk before the first image can be named.
  Commit();
  return state;
}

void PassJournal::Parse(const std::string& text, JournalState* state) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!text.empty() && text.back() != '\n') lines.pop_back();  // cut short
  const std::string where = JoinPath(folder_, name_);
  if (lines.size() < 3 || lines[0] != kMagic || lines[2].rfind("options ", 0) != 0) {
    throw FileError("the journal " + where +
                    " is damaged or is no journal of this program; remove it to carve this "
                    "input from the start");
  }
  if (lines[1] != HeaderLine(key_)) {
    throw FileError("the journal " + where +
                    " was kept for another input, or this one has changed since; carve into "
                    "another folder, or remove the journal to start again");
  }
  const std::string options = lines[2].substr(8);
  if (options != key_.options) {
    throw FileError("the journal " + where + " was kept with other options (" + options +
                    "), not " + key_.options + "; go on with the same ones");
  }
  state->resumed = true;
  // `next` is the number the following record must carry, and `walk` stays -1 when no record gives
  // a position.
  int64_t next = state->continuation.first_number;
  int64_t walk = -1;
  for (size_t i = 3; i < lines.size(); ++i) {
    // A line whose check fails comes back as "", which has no words and so falls through to the
    // last branch.
    const std::vector<std::string> words = Words(RecordIn(lines[i]));
    int64_t number = 0, at = 0;
    std::vector<Fragment> spans;
    // The conditions do the work here: they fill `number`, `at` and `spans`, and the empty bodies
    // lead on to the checks shared below.
    if (words.size() == 6 && words[0] == "image" && ParseNumber(words[1], &number) &&
        ParseNumber(words[2], &at) && ParseSpans(words[4], &spans)) {
    } else if (words.size() == 3 && (words[0] == "stopped" || words[0] == "at") &&
               ParseNumber(words[1], &at) && ParseNumber(words[2], &number)) {
    } else if (words.size() == 2 && words[0] == "finished") {
      state->finished = true;
      continue;
    } else {
      continue;  // a line that a power cut cut short
    }
    // An image line carries its own number, the other two the number of the image to come, so both
    // must equal `next`. After images 1 and 2, "image 3" or "at 5000 3" fits, while "image 4"
    // shows that a record was lost.
    if (number != next) {
      throw FileError("the journal " + where + " is damaged (line " + std::to_string(i + 1) +
                      "); remove it to carve this input from the start");
    }
    if (words[0] == "image") {
      ++next;
      state->continuation.written.insert(state->continuation.written.end(), spans.begin(),
                                         spans.end());
    }
    // Each accepted record overwrites the last, so the walk resumes from the latest one.
    walk = at;
  }
  state->images = static_cast<int>(next - 1);
  state->continuation.first_number = static_cast<int>(next);
  state->continuation.walk_from = walk;
}

void PassJournal::ImageNamed(const ImageRecord& image, const std::string& sha256) {
  std::string spans;
  // An image without fragments is one piece, written in the same form so that ParseSpans reads
  // both kinds.
  if (image.fragments.empty()) {
    spans = std::to_string(image.offset) + "+" + std::to_string(image.length);
  } else {
    for (const Fragment& piece : image.fragments) {
      if (!spans.empty()) spans += ",";
      spans += std::to_string(piece.offset) + "+" + std::to_string(piece.length);
    }
  }
  // The "-" holds the place of a missing hash: Parse expects exactly six words.
  pending_ +=
      Record("image " + std::to_string(image.number) + " " + std::to_string(image.walk_resumes_at) +
             " " + (sha256.empty() ? "-" : sha256) + " " + spans + " " + image.file);
  if (std::chrono::steady_clock::now() - last_commit_ >= commit_interval_) Commit();
}

void PassJournal::Reached(int64_t walk_at, int next_number) {
  // Too early, the position is dropped and not queued; a later call will bring a better one.
  if (std::chrono::steady_clock::now() - last_commit_ < commit_interval_) return;
  pending_ += Record("at " + std::to_string(walk_at) + " " + std::to_string(next_number));
  Commit();
}

void PassJournal::Stopped(int64_t walk_at, int next_number) {
  pending_ += Record("stopped " + std::to_string(walk_at) + " " + std::to_string(next_number));
  Commit();
}

void PassJournal::Finished(int images) {
  pending_ += Record("finished " + std::to_string(images));
  Commit();
}

void PassJournal::Commit() {
  // After a failure later calls return quietly, so the error is thrown once.
  if (pending_.empty() || file_ == kNoFile || failed_) return;
  // The images first: a line is never on the disk before the image it tells of.
  int err = fs_.SyncFolder(folder_handle_);
  if (!err) err = fs_.Write(file_, pending_.data(), pending_.size());
  if (!err) err = fs_.SyncData(file_);
  if (err) {
    // Some of the lines may be in the file already: writing them again would tell an image
    // twice. The pass that goes on finds the images whose lines are missing.
    failed_ = true;
    Fail(err);
  }
  pending_.clear();
  last_commit_ = std::chrono::steady_clock::now();
}

}  // namespace carving
