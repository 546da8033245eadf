// --resume for one input: the journal its pass keeps in the output folder
// (carving/pass_journal.h), where the pass goes on from, and the lines it adds as it
// names images, stops or ends.
#pragma once

#include <string>

#include "carving/extraction_pass.h"
#include "carving/pass_journal.h"
#include "cli/options.h"

namespace cli {

// The options that change what a pass writes, in words: a journal kept with other ones is
// not gone on with. Each slice (--range) keeps a journal of its own.
std::string OutputOptionsText(const Options& options);

// Stands between the pass and the observer that tells what it finds, and passes every call
// on: each image's line is added to the journal before the image is told, and now and then
// where the walk has got to between pictures.
class ResumedInput final : public carving::PassObserver {
 public:
  // Reads the input's journal in `folder`, or begins one. Throws FileError (the journal is
  // another input's, or was kept with other options) or OutputError (it cannot be read or
  // written).
  ResumedInput(const Options& options, carving::FileSystem& fs, const std::string& input,
               const std::string& folder, carving::PassObserver& inner);

  // The journal says the input was carved to its end: nothing is left to do.
  bool Finished() const { return state_.finished; }
  int ImagesBefore() const { return state_.images; }
  int64_t InputSize() const { return key_.size; }
  // Tells the pass where to go on from.
  void Apply(carving::PassOptions* pass_options) const;
  // After the walk: the stop or the end goes into the journal.
  void End(const carving::ExtractionPass& pass);
  // After a failure: the lines of the images named so far, if the journal still takes them.
  void CommitQuietly();

  void ImageWritten(const carving::ImageRecord& record) override;
  void CandidateRejected(const carving::RejectedCandidate& c) override;
  void WalkPassed(int64_t offset) override;
  void FragmentsSearched(int64_t offset, const carving::FragmentResult& r) override {
    inner_.FragmentsSearched(offset, r);
  }
  void BlockSizeChosen(const carving::BlockSizeChoice& choice) override {
    inner_.BlockSizeChosen(choice);
  }
  void PicturesJudgedFirst(int64_t judged, int64_t claimed) override {
    inner_.PicturesJudgedFirst(judged, claimed);
  }

 private:
  carving::FileSystem& fs_;
  std::string folder_;
  carving::PassObserver& inner_;
  carving::JournalKey key_;
  carving::PassJournal journal_;
  carving::JournalState state_;
  int next_number_ = 1;  // of the next image the pass names
};

}  // namespace cli
