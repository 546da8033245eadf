#include "carving/extraction_pass.h"

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "carving/file_error.h"
#include "carving/image_writer.h"
#include "carving/input_buffer.h"
#include "carving/markers.h"
#include "carving/pair_index.h"
#include "carving/recipes.h"
#include "carving/structure_walk.h"
#include "carving/texts.h"

namespace carving {

namespace {

// The walk looks for candidates in windows of this size, so that a stop request is seen
// even in a long stretch without any FF D8 FF.
constexpr int64_t kDefaultWalkWindow = int64_t{64} << 20;

std::string SystemDescription(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in `buffer`.
  return std::string(strerror_r(err, buffer, sizeof buffer));
}

}  // namespace

// What the recipes read: the input, and one remembering search per kind of pair.
class ExtractionPass::PassInput final : public RecipeInput {
 public:
  PassInput(InputBuffer& buffer, int64_t input_size)
      : buffer_(buffer),
        size_(input_size),
        eoi_(buffer, kEoi, input_size),
        dqt_(buffer, kDqt, input_size),
        sos_(buffer, kSos, input_size) {}

  std::optional<uint8_t> ByteAt(int64_t offset) override { return buffer_.ByteAt(offset); }
  int64_t InputSize() const override { return size_; }
  int64_t FindPair(uint8_t code, int64_t from) override {
    switch (code) {
      case kEoi:
        return eoi_.Find(from);
      case kDqt:
        return dqt_.Find(from);
      case kSos:
        return sos_.Find(from);
      default: {
        const int64_t found = buffer_.FindPair(code, from, size_, size_);
        return found < 0 ? size_ : found;
      }
    }
  }
  void ForgetBefore(int64_t floor) {
    eoi_.ForgetBefore(floor);
    dqt_.ForgetBefore(floor);
    sos_.ForgetBefore(floor);
  }

 private:
  InputBuffer& buffer_;
  int64_t size_;
  PairIndex eoi_, dqt_, sos_;
};

ExtractionPass::ExtractionPass(FileSystem& fs, ProgressSink& progress, PassOptions options,
                               PassObserver* observer)
    : fs_(fs), progress_(progress), options_(std::move(options)), observer_(observer) {
  claimed_ = std::move(options_.claimed);
  options_.claimed.clear();
  std::sort(claimed_.begin(), claimed_.end(),
            [](const Fragment& a, const Fragment& b) { return a.offset < b.offset; });
  std::vector<Fragment> merged;
  for (const Fragment& span : claimed_) {
    if (span.length <= 0) continue;
    if (!merged.empty() && span.offset <= merged.back().offset + merged.back().length) {
      merged.back().length =
          std::max(merged.back().length, span.offset + span.length - merged.back().offset);
    } else {
      merged.push_back(span);
    }
  }
  claimed_ = std::move(merged);
}

ExtractionPass::~ExtractionPass() { Release(); }

void ExtractionPass::QuerySize(const std::string& input_name) {
  input_name_ = input_name;
  FileHandle handle = kNoFile;
  int err = fs_.OpenRead(input_name, &handle);
  if (err) throw FileError(fs_.ErrorMessage(RefineMissing(fs_, err, FolderOf(input_name))));
  int64_t size = 0;
  err = fs_.Size(handle, &size);
  if (!err) err = fs_.Identity(handle, &input_id_);
  const int close_err = fs_.Close(handle);
  if (err) ThrowFileError(err);
  if (close_err) ThrowFileError(close_err);
  InputSize_ = size;
}

void ExtractionPass::Load() {
  Release();
  FileHandle handle = kNoFile;
  if (int err = fs_.OpenRead(input_name_, &handle)) {
    throw FileError(texts::CannotOpenFile(
        fs_.FullName(input_name_), err < 0 ? fs_.ErrorMessage(err) : SystemDescription(err)));
  }
  input_handle_ = handle;
  // The file loaded must be the one whose size was taken, not another put in its place.
  FileId id;
  if (int err = fs_.Identity(handle, &id)) ThrowFileError(err);
  if (id != input_id_) ThrowFileError(kFileReplaced);
  int64_t length = 0;
  if (fs_.Size(handle, &length) != 0) throw FileError(std::string(texts::kStreamReadError));
  InputBuffer_ = std::make_unique<InputBuffer>(
      fs_, handle, length,
      options_.read_chunk_size ? options_.read_chunk_size : InputBuffer::kDefaultChunkSize);
  writer_ = std::make_unique<ImageWriter>(fs_, options_.output_folder, options_.dry_run);
  if (options_.continuation) writer_->AdoptIdentical();
}

void ExtractionPass::Release() {
  recipe_input_.reset();
  writer_.reset();
  structure_walk_.reset();
  lookahead_.reset();  // its threads read the input and judge for the search
  fragment_search_.reset();
  InputBuffer_.reset();
  if (input_handle_ != kNoFile) {
    fs_.Close(input_handle_);
    input_handle_ = kNoFile;
  }
}

bool ExtractionPass::StopRequested() const {
  return options_.stop_requested != nullptr &&
         options_.stop_requested->load(std::memory_order_relaxed);
}

void ExtractionPass::Walk() {
  StartPos_ = 0;
  ImageCounter_ = options_.first_number;
  images_.clear();
  stopped_ = false;
  if (InputSize_ <= 0 || !InputBuffer_) return;  // the gauge stays where it is
  if (RangeBegin() >= RangeEnd()) return;        // a slice past the input's end
  if (options_.continuation) ImageCounter_ = options_.continuation->first_number;
  if (options_.continuation && options_.continuation->walk_from >= 0) {
    StartPos_ = options_.continuation->walk_from;
  } else {
    StartPos_ = std::max<int64_t>(0, RangeBegin() - kRangeLeadIn);
  }
  recipe_input_ = std::make_unique<PassInput>(*InputBuffer_, InputSize_);
  if (options_.mode == DetectionMode::kStructure) {
    structure_walk_ = std::make_unique<StructureWalk>(*InputBuffer_, InputSize_);
  }
  GaugeTracker gauge(RangeEnd() - RangeBegin(), progress_);
  // A search through a long stretch without the pair it looks for sees a stop request too.
  InputBuffer_->SetStopFlag(options_.stop_requested);
  try {
    if (structure_walk_ && options_.join_validator != nullptr) {
      FragmentLimits limits = options_.fragment_limits;
      BlockSizeChoice choice;
      if (limits.block_size > 0) {
        choice.block_size = limits.block_size;
        choice.given = true;
      } else {
        choice = DetectBlockSize(*InputBuffer_, InputSize_);
        limits.block_size = choice.block_size;
      }
      if (observer_ != nullptr) observer_->BlockSizeChosen(choice);
      fragment_search_ = std::make_unique<FragmentSearch>(*InputBuffer_, InputSize_,
                                                          *options_.join_validator, limits);
      for (const Fragment& span : claimed_) fragment_search_->MarkWritten(span.offset, span.length);
      if (options_.continuation) {
        for (const Fragment& piece : options_.continuation->written) {
          fragment_search_->MarkWritten(piece.offset, piece.length);
        }
      }
      StartLookahead();
      ClaimWholePictures();
      // The walk ahead served the claims; the pass finds their judgements in the search.
      fragment_search_->SetLookahead(nullptr);
      lookahead_.reset();
    }
    if (!stopped_) WalkFrom(gauge);
  } catch (const StopRequest&) {
    stopped_ = true;
  }
  InputBuffer_->SetStopFlag(nullptr);
  if (structure_walk_) walk_steps_ = structure_walk_->Steps();
}

int64_t ExtractionPass::ClaimedEnd(int64_t offset) const {
  // The last span that begins at or before `offset`.
  auto it = std::upper_bound(claimed_.begin(), claimed_.end(), offset,
                             [](int64_t o, const Fragment& span) { return o < span.offset; });
  if (it == claimed_.begin()) return -1;
  --it;
  return offset < it->offset + it->length ? it->offset + it->length : -1;
}

void ExtractionPass::StartLookahead() {
  const int judges = LookaheadJudges();
  if (judges <= 0 || !fs_.ConcurrentReads() || !options_.join_validator->JudgesConcurrently()) {
    return;
  }
  try {
    lookahead_ = std::make_unique<LookaheadJudge>(fs_, input_handle_, InputSize_,
                                                  *options_.join_validator, judges);
    fragment_search_->SetLookahead(lookahead_.get());
  } catch (const std::exception&) {
    // No thread or no memory for it: the search judges every picture itself.
  }
}

void ExtractionPass::ClaimWholePictures() {
  FragmentSearch& search = *fragment_search_;
  StructureWalk walk(*InputBuffer_, InputSize_);
  const int64_t window = options_.walk_window > 0 ? options_.walk_window : kDefaultWalkWindow;
  std::vector<uint8_t>& bytes = joined_scratch_;
  int64_t judged = 0, claimed = 0;
  int64_t at = 0;
  while (at < InputSize_) {
    if (StopRequested()) {
      stopped_ = true;
      return;
    }
    const int64_t window_end = std::min(InputSize_, at + window);
    const int64_t candidate = InputBuffer_->FindSoiCandidate(at, window_end);
    if (candidate < 0) {
      at = window_end;
      continue;
    }
    if (const int64_t claimed_end = ClaimedEnd(candidate); claimed_end >= 0) {
      at = claimed_end;  // written before the pass, and passed over by it
      continue;
    }
    walk.ForgetBefore(candidate);
    const WalkResult result = walk.Walk(candidate);
    at = candidate + 1;
    // Every picture the pass's search would judge alone is judged here, once.
    const int64_t length = result.end - result.start;
    if (result.verdict == Verdict::kNotAnImage || length > search.limits().max_bytes ||
        search.limits().max_decodes <= 0) {
      continue;
    }
    bytes.resize(static_cast<size_t>(length));
    InputBuffer_->CopyOut(result.start, length, bytes.data());
    std::optional<JoinValidator::Judgement> made;
    if (lookahead_) made = lookahead_->Take(result.start, bytes);
    JoinValidator::Judgement judgement =
        made ? std::move(*made) : options_.join_validator->Judge(bytes, -1);
    ++judged;
    if (!judgement.decoded || result.verdict != Verdict::kComplete) {
      search.NoteBroken(result, judgement);
      search.KeepJudgement(result.start, result.end, std::move(judgement));
      continue;
    }
    search.ClaimWhole(result.start, result.end);
    ++claimed;
    at = result.end - 1;  // as the pass goes on behind a whole picture
  }
  if (observer_ != nullptr) observer_->PicturesJudgedFirst(judged, claimed);
}

int64_t ExtractionPass::RangeBegin() const { return options_.range_start; }

int64_t ExtractionPass::RangeEnd() const {
  return options_.range_end < 0 ? InputSize_ : std::min(options_.range_end, InputSize_);
}

void ExtractionPass::WalkFrom(GaugeTracker& gauge) {
  const int64_t window = options_.walk_window > 0 ? options_.walk_window : kDefaultWalkWindow;
  const int64_t begin = RangeBegin();
  const int64_t end = RangeEnd();
  // The gauge measures how far into the slice the walk is; the end of a picture finished
  // past the slice counts as its end.
  auto into_slice = [&](int64_t pos) { return std::min(pos, end) - begin; };
  if (StartPos_ > begin) gauge.JumpTo(into_slice(StartPos_));  // a continued pass
  while (StartPos_ < end) {
    if (StopRequested()) {
      stopped_ = true;
      return;
    }
    // Offsets that cannot begin FF D8 FF are passed over in one stride; the gauge still
    // shows every percentage that visiting them one by one would have shown.
    const int64_t window_end = std::min(end, StartPos_ + window);
    const int64_t candidate = InputBuffer_->FindSoiCandidate(StartPos_, window_end);
    if (candidate < 0) {
      gauge.VisitThrough(into_slice(window_end));
      StartPos_ = window_end;
      if (observer_ != nullptr) observer_->WalkPassed(StartPos_);
      continue;
    }
    if (const int64_t claimed_end = ClaimedEnd(candidate); claimed_end >= 0) {
      // What lies there was written already: the walk goes on behind it.
      gauge.VisitThrough(into_slice(std::min(claimed_end, end)));
      StartPos_ = claimed_end;
      continue;
    }
    gauge.VisitThrough(into_slice(candidate));
    StartPos_ = candidate;
    FoundFlag_ = false;
    if (candidate < begin) {
      RunQuietly();
    } else {
      RunCandidate();
    }
    // After an image, StartPos is on the end marker's FF: the walk resumes at its D9.
    StartPos_ += 1;
    if (FoundFlag_) {
      if (StartPos_ > begin) gauge.JumpTo(into_slice(StartPos_));
    } else {
      gauge.VisitThrough(into_slice(StartPos_));
    }
  }
}

void ExtractionPass::RunQuietly() {
  PassObserver* const observer = observer_;
  observer_ = nullptr;
  quiet_ = true;
  try {
    RunCandidate();
  } catch (...) {
    observer_ = observer;
    quiet_ = false;
    throw;
  }
  observer_ = observer;
  quiet_ = false;
}

void ExtractionPass::RunCandidate() {
  if (structure_walk_) return RunStructureCandidate();
  PassInput& input = *recipe_input_;
  input.ForgetBefore(StartPos_);
  // Reused from candidate to candidate, so that reporting costs no allocation.
  RejectedCandidate& rejected = rejected_;
  rejected.offset = StartPos_;
  rejected.has_marker_byte = false;
  rejected.group = nullptr;
  rejected.outcomes.clear();
  const std::optional<uint8_t> marker_byte = input.ByteAt(StartPos_ + 3);
  if (marker_byte) {
    rejected.has_marker_byte = true;
    rejected.marker_byte = *marker_byte;
    rejected.group = GroupFor(*marker_byte);
  }
  if (rejected.group != nullptr) {
    for (const Recipe& recipe : rejected.group->recipes) {
      if (FoundFlag_) break;
      int64_t probe_pos = StartPos_;
      RecipeOutcome outcome = RunRecipe(recipe, input, StartPos_, &probe_pos);
      if (outcome.found) {
        SuccessPath(outcome.end_marker, recipe.number);
      } else if (observer_ != nullptr) {
        rejected.outcomes.push_back(outcome);
      }
    }
  }
  if (!FoundFlag_ && observer_ != nullptr) observer_->CandidateRejected(rejected);
}

void ExtractionPass::NoteUnwritten(const WalkResult& walk) {
  unwritten_at_ = walk.start;
  unwritten_apps_.clear();
  int64_t q = walk.start + 2;
  while (q + 3 < std::min(walk.end, InputSize_) && unwritten_apps_.size() < 64) {
    if (*InputBuffer_->ByteAt(q) != 0xFF) return;
    const uint8_t code = *InputBuffer_->ByteAt(q + 1);
    if (code == 0xFF) {
      ++q;
      continue;
    }
    if (code == kSos || code == kEoi) return;
    const int length = (*InputBuffer_->ByteAt(q + 2) << 8) | *InputBuffer_->ByteAt(q + 3);
    if (length < 2) return;
    if (code >= 0xE0 && code <= 0xEF) unwritten_apps_.emplace_back(q + 4, q + 2 + length);
    q += 2 + length;
  }
}

void ExtractionPass::RunStructureCandidate() {
  StructureWalk& walk = *structure_walk_;
  walk.ForgetBefore(StartPos_);
  const WalkResult result = walk.Walk(StartPos_);
  int64_t thumbnail_of = -1;
  for (const auto& [begin, end] : unwritten_apps_) {
    if (StartPos_ >= begin && StartPos_ < end) thumbnail_of = unwritten_at_;
  }
  FragmentResult found;
  if (fragment_search_ && result.verdict != Verdict::kNotAnImage && TryJoin(result, &found)) {
    return;
  }
  const bool complete = result.verdict == Verdict::kComplete;
  // With the fragment search, a whole walk that the decoder refuses and that no join mends
  // is written as structure mode writes it, marked damaged, unless it runs through blocks of
  // another picture (a walk that ran on through someone else's data to their EOI): that one
  // is kept, as partial, only when asked to.
  const bool refused = fragment_search_ && complete && !found.intact && !found.unjudged;
  const bool foreign = refused && fragment_search_->RunsThroughOthers(result);
  if ((complete && !foreign) || (options_.keep_partial && result.verdict == Verdict::kTruncated) ||
      (options_.keep_partial && foreign)) {
    ImageRecord record;
    record.layout = walk.Layout(result);
    record.width = result.width;
    record.height = result.height;
    record.components = result.components;
    record.partial = !complete || foreign;
    if (refused && !foreign) record.damage = found.problem;
    if (found.unjudged)
      record.unjudged = found.problem.empty() ? "too long to judge" : found.problem;
    record.thumbnail_of = thumbnail_of;
    const bool partial = record.partial;
    // A partial image need not end with an EOI, and its last byte may be the FF of the next
    // picture's SOI: the walk resumes behind it, so that no two images share a byte.
    const int64_t resumes_at = partial ? result.end : result.end - 1;
    // The copy ends with the pair at end - 2: the EOI, or the image's last two bytes.
    WriteImage(std::move(record), result.end - 2, resumes_at);
    StartPos_ = resumes_at - 1;
    return;
  }
  if (result.verdict != Verdict::kNotAnImage && thumbnail_of < 0) NoteUnwritten(result);
  if (observer_ == nullptr) return;
  rejected_.offset = StartPos_;
  rejected_.has_marker_byte = false;
  rejected_.group = nullptr;
  rejected_.outcomes.clear();
  if (const std::optional<uint8_t> marker_byte = InputBuffer_->ByteAt(StartPos_ + 3)) {
    rejected_.has_marker_byte = true;
    rejected_.marker_byte = *marker_byte;
  }
  rejected_.structure = result;
  observer_->CandidateRejected(rejected_);
}

bool ExtractionPass::TryJoin(const WalkResult& broken, FragmentResult* result) {
  FragmentSearch& search = *fragment_search_;
  *result = search.Search(broken);
  const FragmentResult& found = *result;
  if (observer_ != nullptr) observer_->FragmentsSearched(StartPos_, found);
  if (!found.joined) return false;
  const Fragment& first = found.fragments[0];
  const Fragment& second = found.fragments[1];
  // The walk resumes where the first piece ends: what lies between the pieces may hold
  // other pictures.
  const int64_t resumes_at = first.offset + first.length - 1;
  if (quiet_) {
    search.MarkWritten(first.offset, first.length);
    search.MarkWritten(second.offset, second.length);
    FoundFlag_ = true;
    StartPos_ = resumes_at - 1;
    return true;
  }
  ImageRecord record;
  record.number = ImageCounter_;
  record.offset = StartPos_;
  record.length = first.length + second.length;
  // The layout is the joined picture's, read from its bytes: the broken walk's stops at the
  // seam.
  std::vector<uint8_t> joined(static_cast<size_t>(first.length + second.length));
  InputBuffer_->CopyOut(first.offset, first.length, joined.data());
  InputBuffer_->CopyOut(second.offset, second.length, joined.data() + first.length);
  record.layout = LayoutOf(joined);
  record.width = broken.width;
  record.height = broken.height;
  record.components = broken.components;
  record.fragments = found.fragments;
  record.walk_resumes_at = resumes_at;
  CheckInputUnchanged();
  record.file = writer_->WriteSpans(
      input_handle_, {{first.offset, first.length}, {second.offset, second.length}}, ImageCounter_);
  search.MarkWritten(first.offset, first.length);
  search.MarkWritten(second.offset, second.length);
  ImageCounter_ += 1;
  if (observer_ != nullptr) observer_->ImageWritten(record);
  if (options_.keep_records) images_.push_back(std::move(record));
  FoundFlag_ = true;
  StartPos_ = resumes_at - 1;
  return true;
}

void ExtractionPass::SuccessPath(int64_t end_marker, int recipe) {
  ImageRecord record;
  record.recipe = recipe;
  WriteImage(std::move(record), end_marker, end_marker + 1);
}

void ExtractionPass::WriteImage(ImageRecord record, int64_t end_marker, int64_t resumes_at) {
  if (quiet_) {
    if (fragment_search_) fragment_search_->MarkWritten(StartPos_, end_marker - StartPos_ + 2);
    FoundFlag_ = true;
    StartPos_ = end_marker;
    return;
  }
  record.number = ImageCounter_;
  record.walk_resumes_at = resumes_at;
  record.offset = StartPos_;
  record.length = end_marker - StartPos_ + 2;
  CheckInputUnchanged();
  record.file = writer_->Write(input_handle_, StartPos_, end_marker, ImageCounter_);
  if (fragment_search_) fragment_search_->MarkWritten(record.offset, record.length);
  ImageCounter_ += 1;
  if (observer_ != nullptr) observer_->ImageWritten(record);
  if (options_.keep_records) images_.push_back(std::move(record));
  FoundFlag_ = true;
  StartPos_ = end_marker;
}

void ExtractionPass::CheckInputUnchanged() {
  FileInfo info;
  if (int err = fs_.Examine(input_name_, true, &info)) {
    ThrowFileError(RefineMissing(fs_, err, FolderOf(input_name_)));
  }
  if (info.id != input_id_) ThrowFileError(kFileReplaced);
}

std::string ExtractionPass::ResultText() const { return texts::ResultText(ImagesWritten()); }

void ExtractionPass::Run(const std::string& input_name) {
  QuerySize(input_name);
  Load();
  Walk();
  Release();
}

}  // namespace carving
