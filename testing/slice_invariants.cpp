#include "testing/slice_invariants.h"

#include <algorithm>

#include "testing/pass_checks.h"

namespace carving::testing {

namespace {

// Few passes for each input, so that the fuzzer's other promises keep most of its time.
constexpr size_t kPicturesTried = 2;

struct Placed {
  int64_t offset, length;
  int number;
  std::string file;
  int64_t resumes_at;
  bool operator==(const Placed&) const = default;
};

std::vector<Placed> PlacesOf(const PassRun& run) {
  std::vector<Placed> places;
  for (const ImageRecord& r : run.records) {
    places.push_back({r.offset, r.length, r.number, r.file, r.walk_resumes_at});
  }
  return places;
}

// A pass over `input` into a folder of its own.
PassRun Carve(const MemoryFileSystem::Bytes& input, PassOptions options,
              PassObserver* observer = nullptr) {
  MemoryFileSystem fs;
  fs.AddFolder(kCheckedFolder);
  fs.AddFile(kCheckedInput, input);
  options.output_folder = kCheckedFolder;
  return CarvePass(fs, kCheckedInput, std::move(options), observer);
}

// The places between pictures that the pass tells a pass may be continued from.
class Resumable final : public PassObserver {
 public:
  void CandidateRejected(const RejectedCandidate& candidate) override {
    places.push_back(candidate.offset + 1);
  }
  void WalkPassed(int64_t offset) override { places.push_back(offset); }
  std::vector<int64_t> places;
};

void CheckMode(const MemoryFileSystem::Bytes& input, DetectionMode mode, const char* label,
               Findings* findings) {
  const auto size = static_cast<int64_t>(input.size());
  Resumable resumable;
  // Short windows, so that stretches without candidates are told too.
  const PassRun one = Carve(input, {.walk_window = 64, .mode = mode}, &resumable);
  if (!one.error.empty()) return findings->Fail(label, ": the pass failed: ", one.error);
  const std::vector<Placed> whole = PlacesOf(one);

  std::vector<int64_t> cuts;
  if (size > 0) cuts.push_back(size * input[0] / 256);
  if (!whole.empty()) cuts.push_back(whole[0].offset + whole[0].length / 2);
  if (whole.size() > 1) cuts.push_back(whole[1].offset);
  for (const int64_t cut : cuts) {
    std::vector<Placed> both;
    for (const auto& [from, to] : {std::pair{int64_t{0}, cut}, std::pair{cut, int64_t{-1}}}) {
      const PassRun slice = Carve(input, {.mode = mode, .range_start = from, .range_end = to});
      if (!slice.error.empty()) return findings->Fail(label, ": a slice failed: ", slice.error);
      std::vector<Placed> places = PlacesOf(slice);
      for (size_t k = 0; k < places.size(); ++k) {
        if (places[k].number != static_cast<int>(k + 1)) {
          return findings->Fail(label, ": the slice from ", from, " numbered its image ", k + 1,
                                " ", places[k].number);
        }
        places[k].number += static_cast<int>(both.size());
        places[k].file.clear();
      }
      const bool empty = from >= (to < 0 ? size : to);
      if (!std::is_sorted(slice.gauge.begin(), slice.gauge.end()) ||
          (!empty && (slice.gauge.empty() || slice.gauge.back() != 100))) {
        return findings->Fail(label, ": the gauge of the slice from ", from,
                              " went down or did not reach 100");
      }
      both.insert(both.end(), places.begin(), places.end());
    }
    std::vector<Placed> expected = whole;
    for (Placed& place : expected) place.file.clear();
    if (both != expected) {
      return findings->Fail(label, ": cut at ", cut, ", the slices wrote ", both.size(),
                            " images, one run ", expected.size(), ", or other ones");
    }
  }

  // After the first picture, and at a place between pictures.
  std::vector<std::pair<int64_t, size_t>> goes_on;  // from where, after how many images
  for (size_t k = 1; k < std::min(whole.size(), kPicturesTried); ++k) {
    goes_on.emplace_back(whole[k - 1].resumes_at, k);
  }
  const std::vector<int64_t>& places = resumable.places;
  if (!places.empty()) {
    const size_t i = places.size() / 2;
    const auto before = std::count_if(whole.begin(), whole.end(),
                                      [&](const Placed& p) { return p.offset < places[i]; });
    goes_on.emplace_back(places[i], static_cast<size_t>(before));
  }
  for (const auto& [from, k] : goes_on) {
    PassOptions options{.mode = mode};
    options.continuation =
        PassOptions::Continuation{.walk_from = from, .first_number = static_cast<int>(k + 1)};
    const PassRun rest = Carve(input, std::move(options));
    if (!rest.error.empty()) return findings->Fail(label, ": a continued pass failed");
    if (PlacesOf(rest) !=
        std::vector<Placed>(whole.begin() + static_cast<std::ptrdiff_t>(k), whole.end())) {
      return findings->Fail(label, ": gone on with at ", from, ", the pass wrote ",
                            rest.records.size(), " images, expected ", whole.size() - k,
                            ", or other ones");
    }
  }
}

}  // namespace

std::string CheckSliceInvariants(const uint8_t* data, size_t size) {
  Findings findings;
  const MemoryFileSystem::Bytes input(data, data + size);
  CheckMode(input, DetectionMode::kRecipes, "recipes", &findings);
  if (!findings.Any()) CheckMode(input, DetectionMode::kStructure, "structure", &findings);
  return findings.Text();
}

}  // namespace carving::testing
