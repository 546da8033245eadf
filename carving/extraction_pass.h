// ExtractionPass: one run of the engine over one input file.
//
// A front end drives the set-up in its own order (the window shows the file's name
// between the size query and the load):
//
//   ExtractionPass pass(fs, gauge, options);
//   pass.QuerySize(name);   // opens the file for reading, takes InputSize
//   pass.Load();            // opens it for the walk
//   pass.Walk();            // every offset, every candidate, every image
//   pass.Release();
//   pass.ResultText();      // "Extracted N jpegs total"
//
// Each step throws FileError with the user's message; the first failure ends the pass.
// What was written before stays, whole. Nothing partial is ever left behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carving/block_size.h"
#include "carving/file_system.h"
#include "carving/fragment_search.h"
#include "carving/lookahead_judge.h"
#include "carving/progress.h"
#include "carving/recipe.h"
#include "carving/structure_walk.h"

namespace carving {

class InputBuffer;
class PairIndex;
class ImageWriter;
class GaugeTracker;

// How candidates are judged: by the fixed header recipes (the default), or by walking the
// JPEG structure from SOI to the EOI that closes the frame (StructureWalk).
enum class DetectionMode { kRecipes, kStructure };

struct PassOptions {
  std::string output_folder = ".";  // where the images go
  bool dry_run = false;             // choose names, write nothing
  // When set to true (from a signal handler, say), the walk stops before its next
  // candidate; images written so far stay.
  const std::atomic<bool>* stop_requested = nullptr;
  // How many bytes of the input are read at a time; 0 for the default. Small values let
  // tests put chunk boundaries everywhere.
  size_t read_chunk_size = 0;
  // How many offsets the walk passes over between two looks at `stop_requested`, when it
  // meets no candidate; 0 for the default (64 MiB). Small values let tests put window
  // ends everywhere.
  int64_t walk_window = 0;
  // Whether Images() keeps a record of every image. A front end that takes each record
  // from the observer as it comes turns this off, so that memory does not grow with the
  // number of images.
  bool keep_records = true;
  DetectionMode mode = DetectionMode::kRecipes;
  // Structure mode: also write images whose structure holds up to where the input ends or
  // breaks (marked partial), instead of passing them over.
  bool keep_partial = false;
  // Structure mode: where a walk breaks, look for the rest of the picture elsewhere in the
  // input, a disk image laid out in blocks (FragmentSearch), with this judge of joins;
  // null for no search.
  // A block size of 0 in `fragment_limits` asks for it to be told from where the input's
  // pictures start (DetectBlockSize).
  JoinValidator* join_validator = nullptr;
  FragmentLimits fragment_limits = {};
  // Stretches of the input already accounted for (the blocks of pictures written from a
  // file system's records, say), in any order: a candidate whose SOI lies inside one is
  // passed over, and the fragment search takes no continuation from them.
  std::vector<Fragment> claimed = {};
  // The number of the first image written ("imageN.jpg"), so that a pass can carry on the
  // numbering of pictures written before it.
  int first_number = 1;
  // A slice of the input, for spreading one input over several runs: only the candidates
  // whose SOI lies in [range_start, range_end) are carved (-1: up to the input's end), each
  // finished however far past the end it reaches; the gauge goes from 0 to 100 over the
  // slice. So that a picture begun before the slice is passed over as one run would pass
  // over it (a thumbnail in its header is no picture of its own), the walk sets out up to
  // kRangeLeadIn bytes earlier and judges what it meets there without writing or telling
  // it. The slices of one input, run one after the other or side by side, carve together
  // what one run carves, each picture once, as long as no picture's header reaches further
  // than that past the slice's start.
  int64_t range_start = 0;
  int64_t range_end = -1;
  // Going on with a pass that stopped: the walk begins at `walk_from` (a place the stopped
  // pass's walk came to: its StopOffset(), or an image's `walk_resumes_at`; -1: where a
  // pass begins), the images are numbered from `first_number`, and the stretches in
  // `written` count as written already, so that the fragment search takes no continuation
  // from them. The image writer keeps a file the stopped pass may have written unrecorded
  // (ImageWriter::AdoptIdentical).
  struct Continuation {
    int64_t walk_from = 0;
    int first_number = 1;
    std::vector<Fragment> written = {};
  };
  std::optional<Continuation> continuation = std::nullopt;
};

// How far before a slice's start its walk sets out (PassOptions::range_start).
inline constexpr int64_t kRangeLeadIn = int64_t{1} << 20;

struct ImageRecord {
  int number = 0;      // ImageCounter when it was written
  std::string file;    // the name actually used, inside the output folder
  int64_t offset = 0;  // StartPos
  int64_t length = 0;  // end marker's FF - StartPos + 2
  int recipe = 0;      // 1..11; 0 in structure mode
  // Structure mode: the marker sequence ("APP0 DQT SOF0 DHT SOS EOI"), the frame's size
  // and component count, and whether the image stops short of its EOI.
  std::string layout;
  int width = 0;
  int height = 0;
  int components = 0;
  bool partial = false;
  // A picture put together from two pieces of the input: the pieces, in the picture's
  // order (`offset` is the first's, `length` the sum). Empty for a picture in one piece.
  std::vector<Fragment> fragments;
  // With the fragment search, a whole picture is decoded before it is written. One that
  // walks whole but does not decode, and for which no join was found, is written as
  // structure mode writes it, with the decoder's words in `damage`; one the decoder cannot
  // judge at all (too large, a coding it does not decode) with the reason in `unjudged`.
  // Both are empty for a picture that decodes.
  std::string damage;
  std::string unjudged;
  // Structure mode: a picture that lies inside an APPn segment of a picture that was not
  // written (the thumbnail or preview of a camera photo whose rest is lost): that picture's
  // offset; -1 for any other. Such a picture is a preview, not a photo recovered.
  int64_t thumbnail_of = -1;
  // Where the walk goes on after this image: a pass continued from here
  // (PassOptions::continuation) carves what this one would have carved next.
  int64_t walk_resumes_at = 0;
};

// A candidate (FF D8 FF) that wrote no image, and why.
struct RejectedCandidate {
  int64_t offset = 0;
  bool has_marker_byte = false;
  uint8_t marker_byte = 0;
  const RecipeGroup* group = nullptr;   // null: no group for this marker byte
  std::vector<RecipeOutcome> outcomes;  // one per recipe tried, in order
  // Structure mode: the walk that rejected it (DescribeWalk puts it in words; only a front
  // end that shows the reason pays for the text).
  std::optional<WalkResult> structure;
};

class PassObserver {
 public:
  virtual ~PassObserver() = default;
  virtual void ImageWritten(const ImageRecord&) {}
  virtual void CandidateRejected(const RejectedCandidate&) {}
  // The fragment search for the picture at `offset` ended so (before the picture is
  // written, when it was joined). A picture the walk found whole is told too, as `intact`,
  // so that every decode the search made is accounted for.
  virtual void FragmentsSearched(int64_t /*offset*/, const FragmentResult&) {}
  // The fragment search's block size, given or detected, before the walk begins.
  virtual void BlockSizeChosen(const BlockSizeChoice&) {}
  // Before the walk with the fragment search: `judged` pictures were judged alone (decoded
  // once each, here or ahead on other threads), and the blocks of `claimed` of them, which
  // walk whole and decode, were claimed. A search that takes one of these judgements does
  // not count it among its decodes.
  virtual void PicturesJudgedFirst(int64_t /*judged*/, int64_t /*claimed*/) {}
  // The walk went through a stretch without any candidate and goes on at `offset`: a place
  // a pass may be continued from (PassOptions::continuation), as the place after a rejected
  // candidate is.
  virtual void WalkPassed(int64_t /*offset*/) {}
};

class ExtractionPass {
 public:
  ExtractionPass(FileSystem& fs, ProgressSink& progress, PassOptions options,
                 PassObserver* observer = nullptr);
  ~ExtractionPass();
  ExtractionPass(const ExtractionPass&) = delete;
  ExtractionPass& operator=(const ExtractionPass&) = delete;

  void QuerySize(const std::string& input_name);
  void Load();
  void Walk();
  void Release();

  // QuerySize, Load, Walk and Release in one.
  void Run(const std::string& input_name);

  int64_t InputSize() const { return InputSize_; }
  int ImagesWritten() const { return ImageCounter_ - options_.first_number; }
  std::string ResultText() const;
  // Every image's record, in order; empty when the options say not to keep them.
  const std::vector<ImageRecord>& Images() const { return images_; }
  // The walk ended early because a stop was requested; StopOffset() is where.
  bool Stopped() const { return stopped_; }
  int64_t StopOffset() const { return StartPos_; }
  // Structure mode: the structure walk's steps (StructureWalk::Steps), a measure of the
  // work that stays linear in the input's size; 0 in recipes mode.
  int64_t WalkSteps() const { return walk_steps_; }
  // The input as the load opened it, between Load and Release: what was carved can be read
  // back from it without trusting the name again.
  FileHandle InputHandle() const { return input_handle_; }

 private:
  class PassInput;
  void WalkFrom(GaugeTracker& gauge);
  // With the fragment search, where the input can be read and judged on other threads.
  void StartLookahead();
  void RunCandidate();
  // A candidate before the slice begins: judged, so that the walk goes on from where it
  // would, but nothing is written or told.
  void RunQuietly();
  void RunStructureCandidate();
  void SuccessPath(int64_t end_marker, int recipe);
  // Throws FileError when the input's name no longer leads to the file the pass opened.
  void CheckInputUnchanged();
  void WriteImage(ImageRecord record, int64_t end_marker, int64_t resumes_at);
  // With the fragment search: the blocks of every picture that walks whole and decodes are
  // claimed before any broken picture is searched, so that none is taken as another's rest.
  void ClaimWholePictures();
  // A broken picture: joined and written when the search finds its rest. A walk that
  // reached its EOI is first decoded; *found tells what the search made of it.
  bool TryJoin(const WalkResult& broken, FragmentResult* found);
  // Remembers the APPn segments of a picture the pass did not write, so that a thumbnail
  // met inside one is told as that picture's.
  void NoteUnwritten(const WalkResult& walk);
  bool StopRequested() const;
  // The end of the claimed span that holds `offset`, or -1 when none does.
  int64_t ClaimedEnd(int64_t offset) const;
  // The slice the walk carves, [begin, end) (PassOptions::range_start).
  int64_t RangeBegin() const;
  int64_t RangeEnd() const;

  FileSystem& fs_;
  ProgressSink& progress_;
  PassOptions options_;
  PassObserver* observer_;

  std::string input_name_;
  // The pass's state, named as the walk describes it.
  int64_t StartPos_ = 0;
  int64_t InputSize_ = 0;
  bool FoundFlag_ = false;
  int32_t ImageCounter_ = 1;
  bool stopped_ = false;
  // Judging a candidate before the slice begins: nothing is written or told.
  bool quiet_ = false;

  FileHandle input_handle_ = kNoFile;
  FileId input_id_;
  std::unique_ptr<InputBuffer> InputBuffer_;
  std::unique_ptr<PassInput> recipe_input_;        // what the recipes read, while the walk runs
  std::unique_ptr<StructureWalk> structure_walk_;  // structure mode only
  int64_t walk_steps_ = 0;
  std::unique_ptr<FragmentSearch> fragment_search_;  // structure mode with a join judge
  std::unique_ptr<LookaheadJudge> lookahead_;        // judges pictures ahead of the search
  std::unique_ptr<ImageWriter> writer_;
  std::vector<ImageRecord> images_;
  RejectedCandidate rejected_;
  std::vector<uint8_t> joined_scratch_;  // a picture's bytes, for the decoder
  // The last picture not written, and the payloads of its APPn segments: [begin, end).
  int64_t unwritten_at_ = -1;
  std::vector<std::pair<int64_t, int64_t>> unwritten_apps_;
  std::vector<Fragment> claimed_;  // options_.claimed, sorted and merged
};

}  // namespace carving
