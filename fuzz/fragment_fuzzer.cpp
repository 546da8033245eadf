// libFuzzer entry for the fragment search: one input is a disk image to carve in structure
// mode with the search on. Its first byte picks the block size (64 to 512 bytes, so that
// small inputs hold many blocks) and how tight the caps are. Promises checked:
//   - no search makes more decodes than its cap, nor reads more bytes than its cap, and
//     the judge (a judgement or a roughness) is called exactly as often as the searches say;
//   - a picture written from pieces holds exactly the bytes of its pieces, in order, and
//     those bytes pass the judge (a clean decode that fits at the seam): nothing but a
//     validated join is ever written;
//   - for one input in eight, the pass with pictures judged ahead on another thread writes
//     the same images, byte for byte, as the pass alone;
//   - wherever the quick judge is sure, libjpeg's decode says the same: the verdict, the
//     message, where it stopped, the bytes left over; and a join it takes up from the
//     search's first piece is judged as from its start;
//   - for one input in four, the input lays out planted pictures instead (frames of a burst:
//     one scene, one size, one set of tables, restart markers every row), some split in two
//     in an order and with filler the input chooses: no picture joined from pieces mixes two
//     of them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "carving/lookahead_judge.h"
#include "carving_jpeg/decode_validator.h"
#include "carving_jpeg/quick_judge.h"
#include "testing/concurrent_file_system.h"
#include "testing/memory_file_system.h"
#include "tests/fragments/disk_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Fail(const char* what, int64_t offset) {
  std::fprintf(stderr, "broken promise: %s %lld\n", what, static_cast<long long>(offset));
  std::abort();
}

class CountingJudge final : public carving::JoinValidator {
 public:
  Judgement Judge(std::span<const uint8_t> picture, int64_t seam) override {
    ++calls;
    Judgement judgement = decoder.Judge(picture, seam);
    const uint64_t max_pixels = static_cast<uint64_t>(carving::kMaxPixelsPerByte) * picture.size();
    const carving::QuickJudgement fresh = carving::JudgeQuickly(picture, max_pixels);
    // Taken up from the search's first piece, the judgement is the one made from the start.
    const carving::QuickJudgement resumed = joins.Judge(picture, seam, max_pixels);
    if (resumed.kind != fresh.kind || resumed.problem != fresh.problem ||
        resumed.stopped_at != fresh.stopped_at || resumed.left_over != fresh.left_over) {
      Fail("a join taken up from its first piece is judged otherwise; seam", seam);
    }
    if (fresh.kind != carving::QuickJudgement::Kind::kUnsure) {
      const Judgement slow = libjpeg.Judge(picture, seam);
      if (slow.decoded != judgement.decoded || slow.problem != judgement.problem ||
          slow.stopped_at != judgement.stopped_at || slow.left_over != judgement.left_over ||
          slow.layered != judgement.layered || slow.seam_jump != judgement.seam_jump) {
        Fail("the quick judge and libjpeg differ on a picture of bytes",
             static_cast<int64_t>(picture.size()));
      }
    }
    return judgement;
  }
  double Roughness(std::span<const uint8_t> picture) override {
    ++calls;
    return decoder.Roughness(picture);
  }
  carving::DecodeValidator decoder;
  carving::DecodeValidator libjpeg{false};
  carving::QuickJoinJudge joins;
  int calls = 0;
};

class Checker final : public carving::PassObserver {
 public:
  explicit Checker(const carving::FragmentLimits& limits) : limits_(limits) {}
  void FragmentsSearched(int64_t offset, const carving::FragmentResult& r) override {
    decodes += r.decodes + r.rival_decodes;
    if (r.decodes > limits_.max_decodes) Fail("decodes over the cap at", offset);
    if (r.bytes_examined > limits_.max_bytes) Fail("bytes over the cap at", offset);
    if (r.joined && r.fragments.size() != 2) Fail("a join without two pieces at", offset);
  }
  void ImageWritten(const carving::ImageRecord& record) override { written.push_back(record); }
  void PicturesJudgedFirst(int64_t judged, int64_t /*claimed*/) override {
    decodes += static_cast<int>(judged);
  }
  static void Fail(const char* what, int64_t offset) { ::Fail(what, offset); }
  int decodes = 0;
  std::vector<carving::ImageRecord> written;

 private:
  carving::FragmentLimits limits_;
};

// Structure mode with the fragment search, into the folder "out".
carving::PassOptions FragmentOptions(const carving::FragmentLimits& limits,
                                     carving::JoinValidator* judge) {
  carving::PassOptions options;
  options.output_folder = "out";
  options.mode = carving::DetectionMode::kStructure;
  options.join_validator = judge;
  options.fragment_limits = limits;
  return options;
}

bool SameImages(const carving::ImageRecord& a, const carving::ImageRecord& b) {
  if (a.file != b.file || a.offset != b.offset || a.length != b.length || a.partial != b.partial ||
      a.fragments.size() != b.fragments.size()) {
    return false;
  }
  for (size_t i = 0; i < a.fragments.size(); ++i) {
    if (a.fragments[i].offset != b.fragments[i].offset ||
        a.fragments[i].length != b.fragments[i].length) {
      return false;
    }
  }
  return true;
}

// The pass again, the pictures judged ahead on a thread of their own.
void CheckJudgedAhead(const Bytes& input, const carving::FragmentLimits& limits,
                      const std::vector<carving::ImageRecord>& alone,
                      carving::MemoryFileSystem& alone_fs) {
  carving::MemoryFileSystem memory;
  memory.AddFile("disk.img", input);
  memory.AddFolder("out");
  carving::ConcurrentFileSystem fs(memory);
  carving::NullProgress progress;
  carving::DecodeValidator judge;
  Checker checker(limits);
  const carving::PassOptions options = FragmentOptions(limits, &judge);
  carving::SetLookaheadJudges(1);
  carving::ExtractionPass pass(fs, progress, options, &checker);
  try {
    pass.Run("disk.img");
  } catch (const carving::FileError&) {
    Checker::Fail("judged ahead, the pass failed where alone it did not; size", 0);
  }
  if (checker.written.size() != alone.size()) {
    Checker::Fail("judged ahead, another number of images:",
                  static_cast<int64_t>(checker.written.size()));
  }
  for (size_t i = 0; i < alone.size(); ++i) {
    const carving::ImageRecord& r = checker.written[i];
    if (!SameImages(r, alone[i]) ||
        memory.FileBytes(carving::MemoryFileSystem::Join("out", r.file)) !=
            alone_fs.FileBytes(carving::MemoryFileSystem::Join("out", alone[i].file))) {
      Checker::Fail("judged ahead, another image at", alone[i].offset);
    }
  }
}

// A frame of a burst: one scene, the noise of `frame`, moved right by frame % 3 pixels;
// restart markers every row when `restarts`.
Bytes EncodeFrame(int frame, bool restarts) {
  return carving::testing::Encode({.seed = 1000 + frame,
                                   .width = 64,
                                   .height = 48,
                                   .quality = 90,
                                   .restart_rows = restarts ? 1 : 0,
                                   .scene = 77,
                                   .shift = frame % 3});
}

constexpr int kPlanted = 6;

const std::vector<Bytes>& Frames(bool restarts) {
  static const std::vector<Bytes> with = [] {
    std::vector<Bytes> f;
    for (int i = 0; i < kPlanted; ++i) f.push_back(EncodeFrame(i, true));
    return f;
  }();
  static const std::vector<Bytes> without = [] {
    std::vector<Bytes> f;
    for (int i = 0; i < kPlanted; ++i) f.push_back(EncodeFrame(i, false));
    return f;
  }();
  return restarts ? with : without;
}

// Where a frame's first scan data begins (its segments walked from the SOI).
int64_t ScanDataOf(const Bytes& frame) {
  size_t q = 2;
  while (q + 3 < frame.size()) {
    const size_t length = static_cast<size_t>(frame[q + 2] << 8 | frame[q + 3]);
    const uint8_t code = frame[q + 1];
    q += 2 + length;
    if (code == 0xDA) break;
  }
  return static_cast<int64_t>(q);
}

// The planted frames laid out as `choice` says: per frame a byte (whether it is split, and
// its seam among the blocks past its header), then the order of the pieces and the filler blocks
// between them, taken from the bytes that follow. Each head is followed by a filler block
// that breaks its walk, so that no head runs on into another frame's tail (which would walk
// as one picture and is no fragment at all).
// Where a piece of a planted frame lies.
struct PlacedPiece {
  int64_t offset = 0, length = 0;
  size_t frame = 0;
  bool start = false;  // the piece holds the frame's SOI
};

Bytes LayPlanted(const std::vector<Bytes>& frames, const Bytes& choice, int64_t block,
                 std::vector<PlacedPiece>* placed) {
  size_t next = 0;
  auto take = [&]() -> uint8_t { return next < choice.size() ? choice[next++] : 0; };
  struct Piece {
    Bytes bytes;
    bool head = false;
    size_t frame = 0;
  };
  std::vector<Piece> pieces;
  for (size_t f = 0; f < frames.size(); ++f) {
    const Bytes& frame = frames[f];
    // Seams lie in the scan's data, past the header (filler after a head cut in its header
    // could carry on forged tables, and seams inside headers are not the search's).
    const int64_t blocks = static_cast<int64_t>(frame.size()) / block;
    const int64_t first = ScanDataOf(frame) / block + 1;
    const uint8_t pick = take();
    const int64_t seam_blocks =
        blocks > first && pick % 2 == 1 ? first + pick / 2 % (blocks - first) : 0;
    if (seam_blocks == 0) {
      pieces.push_back({frame, false, f});
      continue;
    }
    const auto seam = static_cast<std::ptrdiff_t>(seam_blocks * block);
    pieces.push_back({Bytes(frame.begin(), frame.begin() + seam), true, f});
    pieces.push_back({Bytes(frame.begin() + seam, frame.end()), false, f});
  }
  // A shuffle the input chooses.
  for (size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[take() % i]);
  Bytes disk;
  auto place = [&](const Bytes& bytes) {
    disk.insert(disk.end(), bytes.begin(), bytes.end());
    disk.resize((disk.size() + static_cast<size_t>(block) - 1) / static_cast<size_t>(block) *
                static_cast<size_t>(block));
  };
  for (const Piece& piece : pieces) {
    const bool start = piece.bytes.size() > 1 && piece.bytes[0] == 0xFF && piece.bytes[1] == 0xD8;
    placed->push_back({static_cast<int64_t>(disk.size()), static_cast<int64_t>(piece.bytes.size()),
                       piece.frame, start});
    place(piece.bytes);
    const int fillers = (take() % 3) + (piece.head ? 1 : 0);
    for (int k = 0; k < fillers; ++k) {
      Bytes filler(static_cast<size_t>(block));
      for (uint8_t& b : filler) b = take();
      // A head's walk breaks in the block after it (FF 01 cannot stand in a scan): a head
      // that runs on through filler into another frame's tail walks as one picture, which
      // no carver can tell from a whole one when it decodes.
      if (k == 0 && piece.head) filler[0] = 0xFF, filler[1] = 0x01;
      place(filler);
    }
  }
  return disk;
}

// No join mixes two planted frames: a picture written from pieces, starting at a planted
// frame's SOI, takes no piece of another frame. (A picture in one piece is what
// the walk found contiguous: filler can carry a header of its own whose segments hold anything, so
// it is the walk's to judge, not the search's.)
void CheckPlanted(const Bytes& disk, const std::vector<PlacedPiece>& placed,
                  const carving::FragmentLimits& limits) {
  carving::MemoryFileSystem fs;
  fs.AddFile("disk.img", disk);
  fs.AddFolder("out");
  carving::NullProgress progress;
  carving::DecodeValidator judge;
  Checker checker(limits);
  carving::ExtractionPass pass(fs, progress, FragmentOptions(limits, &judge), &checker);
  try {
    pass.Run("disk.img");
  } catch (const carving::FileError&) {
    Checker::Fail("a pass over planted pictures failed; size", static_cast<int64_t>(disk.size()));
  }
  for (const carving::ImageRecord& r : checker.written) {
    // A join from a frame's SOI takes no piece of another frame (filler the input chose may
    // carry anything on, and is no frame's).
    if (r.fragments.empty()) continue;
    const auto head = std::find_if(placed.begin(), placed.end(), [&](const PlacedPiece& p) {
      return p.start && p.offset == r.offset;
    });
    if (head == placed.end()) continue;
    for (const carving::Fragment& f : r.fragments) {
      for (const PlacedPiece& p : placed) {
        if (p.offset < f.offset + f.length && f.offset < p.offset + p.length &&
            p.frame != head->frame) {
          Checker::Fail("a join that mixes planted pictures at", r.offset);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t knob = data[0];
  const Bytes input(data + 1, data + size);
  carving::FragmentLimits limits;
  limits.block_size = int64_t{64} << (knob & 3);
  limits.max_gap = 1 + ((knob >> 2) & 15);
  limits.max_decodes = 1 + ((knob >> 6) & 3) * 4;
  limits.max_bytes = (knob & 0x20) ? 4096 : int64_t{1} << 20;

  if (size % 4 == 1) {
    // Planted frames: blocks of 64 to 512 bytes, the caps as the knob says.
    const std::vector<Bytes>& frames = Frames((knob & 0x10) != 0);
    std::vector<PlacedPiece> placed;
    const Bytes disk = LayPlanted(frames, input, limits.block_size, &placed);
    CheckPlanted(disk, placed, limits);
    return 0;
  }

  carving::MemoryFileSystem fs;
  fs.AddFile("disk.img", input);
  fs.AddFolder("out");
  carving::NullProgress progress;
  CountingJudge judge;
  Checker checker(limits);
  const carving::PassOptions options = FragmentOptions(limits, &judge);
  carving::ExtractionPass pass(fs, progress, options, &checker);
  try {
    pass.Run("disk.img");
  } catch (const carving::FileError&) {
    return 0;
  }
  if (judge.calls != checker.decodes) Checker::Fail("judge calls not counted, calls", judge.calls);

  carving::DecodeValidator decoder;
  for (const carving::ImageRecord& r : checker.written) {
    if (r.fragments.empty()) continue;
    Bytes expected;
    for (const carving::Fragment& f : r.fragments) {
      expected.insert(expected.end(), input.begin() + f.offset,
                      input.begin() + f.offset + f.length);
    }
    if (fs.FileBytes(carving::MemoryFileSystem::Join("out", r.file)) != expected) {
      Checker::Fail("a joined picture is not its pieces at", r.offset);
    }
    const auto verdict = decoder.Judge(expected, r.fragments[0].length);
    if (!verdict.decoded || verdict.seam_jump > limits.max_seam_jump) {
      Checker::Fail("a joined picture that does not pass the judge at", r.offset);
    }
  }
  // One input in eight: the threads of a pass judged ahead cost several times the pass.
  if (size % 8 == 0) CheckJudgedAhead(input, limits, checker.written, fs);
  return 0;
}
