/*
 * Keeps one input's journal in step with its pass, so that a later run can go on where this one
 * ended. Opening the journal yields the state that Apply copies into the pass options, which has
 * to happen before the walk. During the walk the callbacks enter images and offsets in the
 * journal, then hand the call to the inner observer. Afterwards End records a stop or a finish.
 */
#include "cli/resume.h"

#include "cli/image_bytes.h"
#include "cli/sha256.h"

namespace cli {

namespace {

// "0:" for the whole input, "1073741824:2147483648" for the second GiB.
std::string SliceText(const Options& options) {
  return std::to_string(options.range_start) + ":" +
         (options.range_end < 0 ? std::string() : std::to_string(options.range_end));
}

}  // namespace

std::string OutputOptionsText(const Options& options) {
  std::string text = options.structure ? "mode=structure" : "mode=recipes";
  if (options.keep_partial) text += " keep-partial";
  // Block size and gap are named only with fragments, so changing them without it leaves the text
  // the same.
  if (options.fragments) {
    text += " fragments block-size=" + std::to_string(options.block_size) +
            " max-gap=" + std::to_string(options.max_gap);
  }
  return text + " range=" + SliceText(options);
}

ResumedInput::ResumedInput(const Options& options, carving::FileSystem& fs,
                           const std::string& input, const std::string& folder,
                           carving::PassObserver& inner)
    : fs_(fs),
      folder_(folder),
      inner_(inner),
      key_(carving::JournalKey::Of(fs, input, SliceText(options), OutputOptionsText(options))),
      journal_(fs, folder, key_) {
  state_ = journal_.Open();
  next_number_ = state_.continuation.first_number;
}

void ResumedInput::Apply(carving::PassOptions* pass_options) const {
  if (state_.resumed) pass_options->continuation = state_.continuation;
}

void ResumedInput::End(const carving::ExtractionPass& pass) {
  if (pass.Stopped()) {
    // The second argument is the next image's number: 8 when 7 are written.
    journal_.Stopped(pass.StopOffset(), pass.ImagesWritten() + 1);
  } else {
    journal_.Finished(pass.ImagesWritten());
  }
}

void ResumedInput::CommitQuietly() {
  try {
    journal_.Commit();
  } catch (const std::exception&) {
    // The failure that ended the pass is the one told.
  }
}

void ResumedInput::ImageWritten(const carving::ImageRecord& record) {
  std::string error;
  const std::optional<std::string> sha256 = Sha256Of(
      ImageSpan{&fs_, carving::JoinPath(folder_, record.file), carving::kNoFile, 0, record.length},
      &error);
  // An image that cannot be read back is still journalled, with an empty digest; the reason is
  // dropped.
  journal_.ImageNamed(record, sha256.value_or(""));
  next_number_ = record.number + 1;
  inner_.ImageWritten(record);
}

void ResumedInput::CandidateRejected(const carving::RejectedCandidate& candidate) {
  // The walk goes on just behind a candidate that wrote nothing.
  journal_.Reached(candidate.offset + 1, next_number_);
  inner_.CandidateRejected(candidate);
}

void ResumedInput::WalkPassed(int64_t offset) {
  journal_.Reached(offset, next_number_);
  inner_.WalkPassed(offset);
}

}  // namespace cli
