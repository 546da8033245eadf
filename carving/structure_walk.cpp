#include "carving/structure_walk.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "carving/markers.h"
#include "carving/number_text.h"
#include "carving/pair_index.h"
#include "carving/recipe.h"

namespace carving {

namespace {

constexpr uint8_t kDac = 0xCC;
constexpr uint8_t kDnl = 0xDC;
constexpr uint8_t kDri = 0xDD;

// What the segments of a run define, as bits: quantisation tables 0-3, Huffman DC tables
// 0-3, Huffman AC tables 0-3, and "some Huffman table".
using TableBits = uint16_t;
constexpr TableBits QuantBit(int id) { return static_cast<TableBits>(1u << id); }
constexpr TableBits DcBit(int id) { return static_cast<TableBits>(1u << (4 + id)); }
constexpr TableBits AcBit(int id) { return static_cast<TableBits>(1u << (8 + id)); }
constexpr TableBits kAnyHuffman = TableBits{1} << 12;

bool IsFrameHeader(uint8_t code) {
  return (code >= 0xC0 && code <= 0xC3) || (code >= 0xC9 && code <= 0xCB);
}
bool IsProgressive(uint8_t sof) { return sof == 0xC2 || sof == 0xCA; }
bool IsLossless(uint8_t sof) { return sof == 0xC3 || sof == 0xCB; }
bool IsHuffman(uint8_t sof) { return sof <= 0xC3; }

// Segments that may stand anywhere between the SOI and the EOI outside a scan: tables,
// restart interval, line count, application data, comments and extensions.
// JPG0-JPG13 (F0-FD) are reserved, and decoders refuse them.
bool IsPlainSegment(uint8_t code) {
  return code == kDht || code == kDac || code == kDqt || code == kDri || code == kDnl ||
         (code >= 0xE0 && code <= 0xEF) || code == kCom;
}

std::string HexPair(int64_t two_bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto v = static_cast<unsigned>(two_bytes);
  return std::string{kDigits[(v >> 12) & 15], kDigits[(v >> 8) & 15], ' ', kDigits[(v >> 4) & 15],
                     kDigits[v & 15]};
}

// Where a run of plain segments leads: to the first marker that is not one (end, code),
// or to a problem. `bits`: the tables that the run's segments define.
struct RunEnd {
  int64_t end = 0;
  int64_t stop = 0;  // the run position where it ended (or, open, would go on)
  int64_t at = 0;
  int32_t value = 0;
  TableBits bits = 0;
  WalkProblem problem = WalkProblem::kNone;
  uint8_t code = 0;
};

// A marker read at a position: any fill FF bytes are passed, `pos` is the last FF.
struct MarkerRead {
  bool ok = false;
  int64_t pos = 0;
  uint8_t code = 0;
  RunEnd failure;  // when not ok
};

RunEnd Failure(WalkProblem problem, int64_t at, uint8_t code = 0, int64_t value = 0) {
  RunEnd r;
  r.problem = problem;
  r.at = at;
  r.code = code;
  r.value = static_cast<int32_t>(value);
  return r;
}

}  // namespace

struct StructureWalk::State {
  State(InputBuffer& b, int64_t size)
      : buffer(b),
        input_size(size),
        markers(b, PairIndex::kAnyMarker, size),
        far_memo(SlotsFor(size, kFarSlots)) {
    near_memo.resize(SlotsFor(size, kNearSlots));
    frame_memo.resize(SlotsFor(size, kFrameSlots));
  }

  // A small input has few positions to remember: its tables are smaller, so that carving
  // many small files does not clear megabytes for each.
  static size_t SlotsFor(int64_t size, size_t most) {
    size_t slots = 64;
    while (slots < most && static_cast<int64_t>(slots) * 16 < size) slots <<= 1;
    return slots;
  }

  // Runs are remembered in two tables indexed by position: a small one for the first
  // segments after where a walk came in, where the next walks join it, and a larger one
  // for every 16th segment further on (every 512th far on), so that a walk that joins a
  // long run late meets a remembered position soon. Walks that come in where an earlier
  // run passed are answered by the frontier (below) without any table.
  static constexpr size_t kNearSlots = size_t{1} << 12;
  static constexpr size_t kFarSlots = size_t{1} << 16;
  static constexpr size_t kFrameSlots = size_t{1} << 10;
  static constexpr size_t kMaxPath = size_t{1} << 16;
  static constexpr uint64_t kNearSegments = 64;
  // A header, or the tables between two scans, takes kilobytes; Exif, ICC profiles, XMP
  // and Photoshop resources a few megabytes at most. Segments that go on further are not
  // believed, so that candidates whose segments hop over each other cannot each be
  // followed to the end of the input.
  static constexpr int64_t kMaxRunSpan = int64_t{8} << 20;
  static constexpr int64_t kWideRun = int64_t{2} << 20;
  // Real encoders write up to a few dozen scans (a progressive picture about ten).
  static constexpr int kFreeScans = 64;
  static constexpr int64_t kScanAllowance = int64_t{1} << 16;

  struct RunSlot {
    int64_t pos = -1;
    RunEnd value;
  };
  struct FrameSlot {
    int64_t pos = -1;
    TableBits bits_in = 0;
    WalkResult value;
  };
  struct PathEntry {
    int64_t pos;
    TableBits bits;  // defined by the segments from pos up to the next entry
    bool near;
  };
  // A run that ended without a frame header, at the first of its positions not yet behind
  // the walk. Later candidates whose first segment is there share its end.
  struct FrontierEntry {
    int64_t pos;
    RunEnd tail;
    bool operator>(const FrontierEntry& other) const { return pos > other.pos; }
  };

  static size_t Hash(int64_t pos, size_t slots) {
    return static_cast<size_t>((static_cast<uint64_t>(pos) * 0x9E3779B97F4A7C15ull) >> 40) &
           (slots - 1);
  }

  static bool RememberFar(uint64_t index) {
    return index % (index < (uint64_t{1} << 20) ? 16 : 512) == 0;
  }

  // The far table is the large one, but most inputs remember few positions in it (one per
  // candidate, and every 16th segment of long runs only). It starts small and doubles as
  // positions are stored, up to its full size, so that a walk over a small file, or the
  // few pictures that the block size is guessed from, does not clear megabytes it never
  // uses. Like every table here it only saves work: what it forgets is walked again.
  class GrowingMemo {
   public:
    explicit GrowingMemo(size_t most) : most_(most), slots_(std::min(most, kFirstFarSlots)) {}

    RunSlot* Find(int64_t q) {
      RunSlot& slot = slots_[Hash(q, slots_.size())];
      return slot.pos == q ? &slot : nullptr;
    }

    RunSlot& Place(int64_t q) {
      if (++placed_ > slots_.size() / 2 && slots_.size() < most_) Grow();
      return slots_[Hash(q, slots_.size())];
    }

   private:
    static constexpr size_t kFirstFarSlots = size_t{1} << 10;

    void Grow() {
      std::vector<RunSlot> old(slots_.size() * 2);
      old.swap(slots_);
      for (const RunSlot& slot : old) {
        if (slot.pos >= 0) slots_[Hash(slot.pos, slots_.size())] = slot;
      }
      placed_ = 0;
    }

    size_t most_;
    size_t placed_ = 0;
    std::vector<RunSlot> slots_;
  };

  RunSlot* Remembered(int64_t q) {
    RunSlot& near = near_memo[Hash(q, near_memo.size())];
    if (near.pos == q) return &near;
    return far_memo.Find(q);
  }

  // The input ends inside the segment at `marker`: what came before it still holds.
  RunEnd EndedInSegment(int64_t marker, uint8_t code) const {
    RunEnd r = Failure(WalkProblem::kInputEndedInSegment, input_size, code);
    r.end = marker;
    return r;
  }

  std::optional<int> Length(int64_t marker) {
    const auto hi = buffer.ByteAt(marker + 2);
    const auto lo = hi ? buffer.ByteAt(marker + 3) : std::nullopt;
    if (!lo) return std::nullopt;
    return *hi << 8 | *lo;
  }

  MarkerRead ReadMarker(int64_t p) {
    MarkerRead m;
    const auto first = buffer.ByteAt(p);
    if (!first) {
      m.failure = Failure(WalkProblem::kInputEndedAtMarker, input_size);
      return m;
    }
    if (*first != kMarkerPrefix) {
      const auto second = buffer.ByteAt(p + 1);
      m.failure = Failure(WalkProblem::kNoMarker, p, 0, *first << 8 | second.value_or(0));
      return m;
    }
    int64_t q = p;
    for (;;) {
      const auto code = buffer.ByteAt(q + 1);
      if (!code) {
        m.failure = Failure(WalkProblem::kInputEndedAtMarker, input_size);
        return m;
      }
      if (*code == kMarkerPrefix) {
        ++q;
        continue;
      }
      if (*code == 0x00) {
        m.failure = Failure(WalkProblem::kNoMarker, p, 0, 0xFF00);
        return m;
      }
      m.ok = true;
      m.pos = q;
      m.code = *code;
      return m;
    }
  }

  // The tables a DQT or DHT segment defines; nothing when it is malformed.
  std::optional<TableBits> TablesIn(uint8_t code, int64_t from, int64_t to) {
    TableBits bits = 0;
    int64_t p = from;
    while (p < to) {
      const uint8_t b = *buffer.ByteAt(p);
      const int kind = b >> 4, id = b & 15;
      if (code == kDac) {
        // Pairs of (class and table, conditioning value); a DC value gives L <= U.
        if (kind > 1 || p + 2 > to) return std::nullopt;
        const int value = *buffer.ByteAt(p + 1);
        if (kind == 1 ? (value < 1 || value > 63) : ((value & 15) > (value >> 4)))
          return std::nullopt;
        p += 2;
        continue;
      }
      if (kind > 1 || id > 3) return std::nullopt;
      if (code == kDqt) {
        p += 1 + (kind ? 128 : 64);
        bits |= QuantBit(id);
      } else {
        // The code lengths must leave room for every code, as a decoder builds them.
        int symbols = 0;
        int64_t codes = 0;
        if (p + 17 > to) return std::nullopt;
        for (int i = 1; i <= 16; ++i) {
          const int count = *buffer.ByteAt(p + i);
          symbols += count;
          codes += count;
          if (codes >= (int64_t{1} << i)) return std::nullopt;  // no code is all ones
          codes <<= 1;
        }
        if (symbols > 256 || p + 17 + symbols > to) return std::nullopt;
        // A DC table codes bit counts: a symbol above 15 is no use to any decoder.
        if (kind == 0) {
          for (int i = 0; i < symbols; ++i) {
            if (*buffer.ByteAt(p + 17 + i) > 15) return std::nullopt;
          }
        }
        p += 17 + symbols;
        bits |= static_cast<TableBits>((kind ? AcBit(id) : DcBit(id)) | kAnyHuffman);
      }
      if (p > to) return std::nullopt;
    }
    return bits;
  }

  // One segment of a run, at p. Sets *next behind it and *bits to what it defines, or
  // returns where the run ends.
  std::optional<RunEnd> Step(int64_t p, int64_t* next, TableBits* bits) {
    ++steps;
    *bits = 0;
    const MarkerRead m = ReadMarker(p);
    if (!m.ok) return m.failure;
    if (!IsPlainSegment(m.code)) {
      RunEnd end;
      end.end = m.pos;
      end.code = m.code;
      return end;
    }
    const std::optional<int> length = Length(m.pos);
    if (!length) return EndedInSegment(m.pos, m.code);
    if (*length < 2 || ((m.code == kDri || m.code == kDnl) && *length != 4)) {
      return Failure(WalkProblem::kSegmentLength, m.pos, m.code, *length);
    }
    const int64_t segment_end = m.pos + 2 + *length;
    if (segment_end > input_size) return EndedInSegment(m.pos, m.code);
    if (m.code == kDqt || m.code == kDht || m.code == kDac) {
      const std::optional<TableBits> tables = TablesIn(m.code, m.pos + 4, segment_end);
      if (!tables) return Failure(WalkProblem::kBadTable, m.pos, m.code);
      *bits = *tables;
    }
    *next = segment_end;
    return std::nullopt;
  }

  // Where the run of plain segments from p leads, as remembered: a natural end (a marker
  // that is no plain segment, or a problem) at the run position `stop`, or, when the
  // walk was cut off, an open run (kRunTooLong) with no end before the run position `stop`,
  // where it would go on. Neither depends on where the run began, so every position of
  // the run can remember it. `from_candidate`: p is a candidate's first segment, which the
  // frontier has already been asked about.
  RunEnd Run(int64_t p, bool from_candidate, uint64_t* segments = nullptr) {
    path.clear();
    RunEnd tail;
    TableBits head_bits = 0;  // defined before the first remembered position
    const int64_t limit = p + kMaxRunSpan;
    int64_t q = p;
    uint64_t index = 0;
    bool widened = false;
    for (;; ++index) {
      if (q > limit) {
        tail = Failure(WalkProblem::kRunTooLong, p);
        tail.stop = q;
        break;
      }
      int64_t next = 0;
      TableBits bits = 0;
      const RunSlot* slot = index > 0 || !from_candidate ? Remembered(q) : nullptr;
      if (slot != nullptr &&
          (slot->value.problem != WalkProblem::kRunTooLong || slot->value.stop > limit)) {
        tail = slot->value;
        break;
      }
      if (slot != nullptr) {
        // An open run that ends, if at all, beyond where it was followed: go on from there.
        next = slot->value.stop;
        bits = slot->value.bits;
      } else if (const std::optional<RunEnd> end = Step(q, &next, &bits)) {
        tail = *end;
        tail.stop = q;
        break;
      }
      // A run this long hops back and forth over a stretch that would not stay in memory.
      if (!widened && next - p > kWideRun) {
        buffer.KeepInMemory(kMaxRunSpan + kWideRun);
        widened = true;
      }
      const bool near = index < kNearSegments && (index > 0 || !from_candidate);
      if ((near || RememberFar(index)) && path.size() < kMaxPath) {
        path.push_back({q, bits, near});
      } else if (!path.empty()) {
        path.back().bits |= bits;
      } else {
        head_bits |= bits;
      }
      q = next;
    }
    if (segments != nullptr) *segments = index;
    // Positions nearer the start are stored last, so that they win a shared slot.
    TableBits acc = tail.bits;
    for (size_t i = path.size(); i-- > 0;) {
      acc |= path[i].bits;
      RunSlot& slot = path[i].near ? near_memo[Hash(path[i].pos, near_memo.size())]
                                   : far_memo.Place(path[i].pos);
      slot.pos = path[i].pos;
      slot.value = tail;
      slot.value.bits = acc;
    }
    tail.bits = static_cast<TableBits>(acc | head_bits);
    return tail;
  }

  // An open run followed on from where it was cut, until it ends or passes `limit`.
  RunEnd FollowOn(RunEnd run, int64_t limit) {
    int64_t q = run.stop;
    TableBits defined = run.bits;
    while (q <= limit) {
      int64_t next = 0;
      TableBits bits = 0;
      if (const std::optional<RunEnd> end = Step(q, &next, &bits)) {
        run = *end;
        run.stop = q;
        break;
      }
      defined |= bits;
      q = next;
      run.stop = q;
    }
    run.bits = defined;
    return run;
  }

  // What a remembered run means for a run that began at p: itself when it ends within
  // kMaxRunSpan of p, else a run that goes on too far to be believed.
  static RunEnd SeenFrom(const RunEnd& run, int64_t p) {
    if (run.problem != WalkProblem::kRunTooLong && run.stop <= p + kMaxRunSpan) return run;
    RunEnd r = Failure(WalkProblem::kRunTooLong, p, 0, kMaxRunSpan);
    r.stop = run.stop;
    return r;
  }

  // The run from a candidate's first segment at q. Runs of earlier candidates that ended
  // without a frame header are followed along, one segment at a time, as the candidates
  // pass them: a candidate that comes in on one of them ends where it ended, at no cost
  // (or, when that run was cut off, it is followed on from where it was cut).
  // The frontier holds at most one position per byte of the longest segment ahead, so it
  // stays small; each of its positions is stepped over once.
  RunEnd CandidateRun(int64_t q) {
    while (!frontier.empty() && frontier.front().pos < q) {
      std::pop_heap(frontier.begin(), frontier.end(), std::greater<>());
      FrontierEntry entry = frontier.back();
      frontier.pop_back();
      // Runs that met share everything from there on: one of them is enough.
      while (!frontier.empty() && frontier.front().pos == entry.pos) {
        std::pop_heap(frontier.begin(), frontier.end(), std::greater<>());
        frontier.pop_back();
      }
      int64_t next = 0;
      TableBits bits = 0;
      if (!Step(entry.pos, &next, &bits)) {
        entry.pos = next;
        frontier.push_back(entry);
        std::push_heap(frontier.begin(), frontier.end(), std::greater<>());
      }
    }
    if (!frontier.empty() && frontier.front().pos == q) {
      RunEnd& shared = frontier.front().tail;
      if (shared.problem != WalkProblem::kRunTooLong || shared.stop > q + kMaxRunSpan) {
        return SeenFrom(shared, q);
      }
      // Cut off before this candidate's own reach: follow it on from where it was cut,
      // once for all who share it.
      const RunEnd extended = FollowOn(shared, q + kMaxRunSpan);
      if (extended.problem != WalkProblem::kNone || !IsFrameHeader(extended.code)) {
        shared = extended;
        return SeenFrom(shared, q);
      }
      // It leads to a frame header after all, where the tables defined on the way matter
      // and the shared run's are not this candidate's: it is walked as its own.
      std::pop_heap(frontier.begin(), frontier.end(), std::greater<>());
      frontier.pop_back();
      return SeenFrom(Run(q, true), q);
    }
    uint64_t segments = 0;
    const RunEnd run = Run(q, true, &segments);
    // Worth following only when it ended somewhere other than at a frame header (where the
    // tables defined on the way would matter) and has positions ahead.
    if (segments > 0 && (run.problem != WalkProblem::kNone || !IsFrameHeader(run.code))) {
      int64_t next = 0;
      TableBits bits = 0;
      if (!Step(q, &next, &bits)) {
        frontier.push_back({next, run});
        std::push_heap(frontier.begin(), frontier.end(), std::greater<>());
      }
    }
    return SeenFrom(run, q);
  }

  struct Frame {
    uint8_t sof = 0;
    int count = 0;
    std::array<uint8_t, 4> ids{};
    std::array<uint8_t, 4> quant{};
    std::array<uint8_t, 4> blocks{};  // H x V: the component's blocks in an MCU
  };

  // Reads the frame header at f into *frame; a problem when it is not sane.
  std::optional<RunEnd> ReadFrame(int64_t f, uint8_t code, Frame* frame, WalkResult* result,
                                  int64_t* next) {
    const std::optional<int> length = Length(f);
    if (!length) return EndedInSegment(f, code);
    if (*length < 2) return Failure(WalkProblem::kSegmentLength, f, code, *length);
    if (f + 2 + *length > input_size) return EndedInSegment(f, code);
    auto byte = [&](int64_t k) { return static_cast<int>(*buffer.ByteAt(f + 4 + k)); };
    auto bad = [&](const char* detail) {
      RunEnd r = Failure(WalkProblem::kBadFrame, f, code);
      r.value = 0;
      bad_detail = detail;
      return r;
    };
    if (*length < 8) return bad("too short");
    const int precision = byte(0);
    result->height = byte(1) << 8 | byte(2);
    result->width = byte(3) << 8 | byte(4);
    const int count = byte(5);
    result->components = count;
    if (precision < 2 || precision > 16 ||
        (!IsLossless(code) && precision != 8 && precision != 12)) {
      return bad("sample precision out of range");
    }
    if (result->width == 0) return bad("width 0");
    if (count < 1 || count > 4) return bad("1 to 4 components are allowed");
    if (*length != 8 + 3 * count) return bad("its length does not fit its components");
    frame->sof = code;
    frame->count = count;
    int max_h = 1, max_v = 1;
    int h_factors[4] = {}, v_factors[4] = {};
    for (int i = 0; i < count; ++i) {
      const int id = byte(6 + 3 * i), sampling = byte(7 + 3 * i), quant = byte(8 + 3 * i);
      const int h = sampling >> 4, v = sampling & 15;
      if (h < 1 || h > 4 || v < 1 || v > 4) return bad("sampling factors must be 1 to 4");
      if (quant > 3) return bad("quantisation table above 3");
      for (int k = 0; k < i; ++k) {
        if (frame->ids[static_cast<size_t>(k)] == id) return bad("a component id appears twice");
      }
      frame->ids[static_cast<size_t>(i)] = static_cast<uint8_t>(id);
      frame->quant[static_cast<size_t>(i)] = static_cast<uint8_t>(quant);
      frame->blocks[static_cast<size_t>(i)] = static_cast<uint8_t>(h * v);
      max_h = std::max(max_h, h);
      max_v = std::max(max_v, v);
      h_factors[i] = h;
      v_factors[i] = v;
    }
    // Decoders scale each component up by a whole factor; any other ratio they refuse.
    for (int i = 0; i < count; ++i) {
      if (max_h % h_factors[i] != 0 || max_v % v_factors[i] != 0) {
        return bad("sampling factors that no whole scaling joins");
      }
    }
    *next = f + 2 + *length;
    return std::nullopt;
  }

  // Reads the scan header at m; sets *next to where its entropy-coded data begins.
  std::optional<RunEnd> ReadScan(int64_t m, const Frame& frame, TableBits tables, int scans_so_far,
                                 bool* multiple_scans, int64_t* next) {
    const std::optional<int> length = Length(m);
    if (!length) return EndedInSegment(m, kSos);
    if (*length < 2) return Failure(WalkProblem::kSegmentLength, m, kSos, *length);
    if (m + 2 + *length > input_size) return EndedInSegment(m, kSos);
    auto byte = [&](int64_t k) { return static_cast<int>(*buffer.ByteAt(m + 4 + k)); };
    auto bad = [&](const char* detail) {
      bad_detail = detail;
      return Failure(WalkProblem::kBadScan, m, kSos);
    };
    if (*length < 3) return bad("too short");
    const int count = byte(0);
    if (count < 1 || count > 4) return bad("1 to 4 components are allowed");
    if (*length != 6 + 2 * count) return bad("its length does not fit its components");
    const int ss = byte(1 + 2 * count), se = byte(2 + 2 * count), approx = byte(3 + 2 * count);
    const int ah = approx >> 4, al = approx & 15;
    const bool lossless = IsLossless(frame.sof);
    if (IsProgressive(frame.sof)) {
      if (ss == 0 ? se != 0 : (se < ss || se > 63 || count != 1)) {
        return bad("spectral selection out of range");
      }
      // A refinement scan refines by exactly one bit.
      if (al > 13 || (ah != 0 && al != ah - 1)) return bad("successive approximation out of range");
    } else if (scans_so_far > 0 && !*multiple_scans) {
      // A sequential frame has more than one scan only when its first scan left some
      // components for later ones.
      return bad("a second scan after one that held every component");
    }
    int blocks = 0;
    for (int i = 0; i < count; ++i) {
      const int id = byte(1 + 2 * i), selectors = byte(2 + 2 * i);
      for (int j = 0; j < i; ++j) {
        if (byte(1 + 2 * j) == id) return bad("it names a component twice");
      }
      int k = 0;
      while (k < frame.count && frame.ids[static_cast<size_t>(k)] != id) ++k;
      if (k == frame.count) return bad("it names a component the frame does not have");
      blocks += frame.blocks[static_cast<size_t>(k)];
      // An interleaved scan codes at most ten blocks per MCU.
      if (count > 1 && blocks > 10) return bad("more than 10 blocks in an MCU");
      if (!lossless && !(tables & QuantBit(frame.quant[static_cast<size_t>(k)]))) {
        RunEnd r =
            Failure(WalkProblem::kMissingTable, m, kSos, frame.quant[static_cast<size_t>(k)]);
        bad_detail = "quantisation";
        return r;
      }
      const int dc = selectors >> 4, ac = selectors & 15;
      if (!IsHuffman(frame.sof)) continue;
      if (!(tables & kAnyHuffman)) {
        // No Huffman table at all: the decoder supplies the standard ones, 0 and 1.
        if (dc > 1 || ac > 1) return bad("standard tables are 0 and 1 only");
        continue;
      }
      if (dc > 3 || ac > 3) return bad("table number above 3");
      const bool needs_dc = lossless || (ss == 0 && ah == 0);
      const bool needs_ac = !lossless && se > 0;
      if (needs_dc && !(tables & DcBit(dc))) {
        bad_detail = "Huffman DC";
        return Failure(WalkProblem::kMissingTable, m, kSos, dc);
      }
      if (needs_ac && !(tables & AcBit(ac))) {
        bad_detail = "Huffman AC";
        return Failure(WalkProblem::kMissingTable, m, kSos, ac);
      }
    }
    if (scans_so_far == 0) *multiple_scans = IsProgressive(frame.sof) || count < frame.count;
    *next = m + 2 + *length;
    return std::nullopt;
  }

  // Ends the walk of a frame at a problem: truncated once a scan has begun.
  static WalkResult Finish(WalkResult r, const RunEnd& problem, const char* detail) {
    r.problem = problem.problem;
    r.at = problem.at;
    r.code = problem.code;
    r.value = problem.value;
    r.detail = detail;
    r.end = problem.problem == WalkProblem::kInputEndedInSegment ? problem.end : problem.at;
    r.verdict = r.scans > 0 ? Verdict::kTruncated : Verdict::kNotAnImage;
    return r;
  }

  // Everything from the frame header at f to the end of the image, given the tables
  // defined before it.
  WalkResult WalkFrame(int64_t f, uint8_t code, TableBits tables) {
    FrameSlot& slot = frame_memo[Hash(f, frame_memo.size())];
    if (slot.pos == f && slot.bits_in == tables) return slot.value;
    const TableBits tables_in = tables;
    WalkResult r = WalkFrameOnce(f, code, tables);
    slot.pos = f;
    slot.bits_in = tables_in;
    slot.value = r;
    return r;
  }

  WalkResult WalkFrameOnce(int64_t f, uint8_t code, TableBits tables) {
    WalkResult r;
    Frame frame;
    int64_t p = 0;
    bad_detail = "";
    if (auto problem = ReadFrame(f, code, &frame, &r, &p)) return Finish(r, *problem, bad_detail);
    bool multiple_scans = false;
    for (;;) {
      const RunEnd run = SeenFrom(Run(p, false), p);
      tables |= run.bits;
      if (run.problem != WalkProblem::kNone) return Finish(r, run, "");
      const int64_t m = run.end;
      if (run.code == kEoi) {
        if (r.scans == 0) return Finish(r, Failure(WalkProblem::kBeforeScan, m, kEoi), "");
        r.verdict = Verdict::kComplete;
        r.end = m + 2;
        return r;
      }
      if (run.code == kSos) {
        int64_t data = 0;
        bad_detail = "";
        if (auto problem = ReadScan(m, frame, tables, r.scans, &multiple_scans, &data)) {
          return Finish(r, *problem, bad_detail);
        }
        r.scans += 1;
        ++steps;
        // Scans past the first few are paid for from an allowance that grows with the
        // input passed, so that many frame headers leading into one long chain of scans
        // cannot each walk all of it.
        if (r.scans > kFreeScans && scan_allowance_used >= kScanAllowance + walk_start / 8) {
          return Finish(r, Failure(WalkProblem::kTooManyScans, m, kSos, r.scans), "");
        }
        if (r.scans > kFreeScans) ++scan_allowance_used;
        p = markers.Find(data);
        if (p >= input_size) {
          return Finish(r, Failure(WalkProblem::kInputEndedInScan, input_size, kSos, r.scans), "");
        }
        continue;
      }
      if (IsFrameHeader(run.code))
        return Finish(r, Failure(WalkProblem::kSecondFrame, m, run.code), "");
      return Finish(r, Failure(WalkProblem::kMisplaced, m, run.code, r.scans), "");
    }
  }

  WalkResult Walk(int64_t soi) {
    walk_start = soi;
    const RunEnd run = CandidateRun(soi + 2);
    WalkResult r;
    if (run.problem != WalkProblem::kNone) {
      r = Finish(r, run, "");
    } else if (IsFrameHeader(run.code)) {
      r = WalkFrame(run.end, run.code, run.bits);
    } else if (run.code == kSos || run.code == kEoi || run.code == kSoi) {
      r = Finish(r, Failure(WalkProblem::kBeforeFrame, run.end, run.code), "");
    } else {
      r = Finish(r, Failure(WalkProblem::kMisplaced, run.end, run.code), "");
    }
    r.start = soi;
    return r;
  }

  InputBuffer& buffer;
  int64_t input_size;
  PairIndex markers;  // the marker that ends a scan's data
  std::vector<RunSlot> near_memo;
  GrowingMemo far_memo;
  std::vector<FrontierEntry> frontier;  // a min-heap by position
  std::vector<FrameSlot> frame_memo;
  std::vector<PathEntry> path;  // reused by every run
  const char* bad_detail = "";
  int64_t walk_start = 0;
  int64_t scan_allowance_used = 0;
  int64_t steps = 0;  // segments stepped over and scans walked, by every walk
};

StructureWalk::StructureWalk(InputBuffer& buffer, int64_t input_size)
    : state_(std::make_unique<State>(buffer, input_size)) {}

StructureWalk::~StructureWalk() = default;

WalkResult StructureWalk::Walk(int64_t soi) { return state_->Walk(soi); }

void StructureWalk::ForgetBefore(int64_t floor) { state_->markers.ForgetBefore(floor); }

int64_t StructureWalk::Steps() const { return state_->steps; }

namespace {

// The markers of [start, end) in order, repeats folded, read through `reader`: its
// ByteAt(q) gives the byte at q (nothing past the end), its ScanEnd(q) the first marker at
// or after q that ends entropy-coded data.
template <class Reader>
std::string MarkerLayout(Reader& reader, int64_t start, int64_t end) {
  std::string out;
  std::string last;
  int repeats = 0;
  int entries = 0;
  auto flush = [&] {
    if (repeats == 0) return;
    if (!out.empty()) out += ' ';
    out += last;
    if (repeats > 1) out += "\u00d7" + std::to_string(repeats);
  };
  auto add = [&](std::string name) {
    if (name == last) {
      ++repeats;
      return;
    }
    flush();
    last = std::move(name);
    repeats = 1;
    ++entries;
  };
  int64_t p = start + 2;
  while (p < end && entries <= 64) {
    // A marker, after any fill FF bytes: `q` is its last FF.
    if (reader.ByteAt(p) != kMarkerPrefix) break;
    int64_t q = p;
    std::optional<uint8_t> code;
    while ((code = reader.ByteAt(q + 1)) == kMarkerPrefix) ++q;
    if (!code || *code == 0x00 || q + 1 >= end) break;
    add(StructuralMarkerName(*code));
    if (*code == kEoi) break;
    const std::optional<uint8_t> hi = reader.ByteAt(q + 2);
    const std::optional<uint8_t> lo = hi ? reader.ByteAt(q + 3) : std::nullopt;
    if (!lo || (*hi << 8 | *lo) < 2) break;
    p = q + 2 + (*hi << 8 | *lo);
    if (*code == kSos) p = reader.ScanEnd(p);
  }
  flush();
  if (entries > 64) out += " \u2026";
  return out;
}

// A picture held in memory, as MarkerLayout reads it.
struct BytesReader {
  std::span<const uint8_t> bytes;
  std::optional<uint8_t> ByteAt(int64_t q) const {
    if (q < 0 || q >= static_cast<int64_t>(bytes.size())) return std::nullopt;
    return bytes[static_cast<size_t>(q)];
  }
  // As InputBuffer::FindMarker: FF, then a code that is no stuffing, restart or fill byte.
  int64_t ScanEnd(int64_t q) const {
    const auto size = static_cast<int64_t>(bytes.size());
    for (q = std::max<int64_t>(q, 0); q + 1 < size; ++q) {
      const uint8_t next = bytes[static_cast<size_t>(q + 1)];
      if (bytes[static_cast<size_t>(q)] == kMarkerPrefix && next != 0x00 && next != 0xFF &&
          (next < 0xD0 || next > 0xD7)) {
        return q;
      }
    }
    return size;
  }
};

}  // namespace

std::string StructureWalk::Layout(const WalkResult& result) {
  State& s = *state_;
  struct InputReader {
    State& s;
    std::optional<uint8_t> ByteAt(int64_t q) { return s.buffer.ByteAt(q); }
    int64_t ScanEnd(int64_t q) { return s.markers.Find(q); }
  } reader{s};
  return MarkerLayout(reader, result.start, result.end);
}

std::string LayoutOf(std::span<const uint8_t> picture) {
  BytesReader reader{picture};
  return MarkerLayout(reader, 0, static_cast<int64_t>(picture.size()));
}

std::string StructuralMarkerName(uint8_t code) {
  static constexpr const char* kSofNames[16] = {"SOF0", "SOF1",  "SOF2",  "SOF3", "DHT",   "SOF5",
                                                "SOF6", "SOF7",  "JPG",   "SOF9", "SOF10", "SOF11",
                                                "DAC",  "SOF13", "SOF14", "SOF15"};
  if (code >= 0xC0 && code <= 0xCF) return kSofNames[code - 0xC0];
  if (code >= 0xD0 && code <= 0xD7) return "RST" + std::to_string(code - 0xD0);
  if (code >= 0xF0 && code <= 0xFD) return "JPG" + std::to_string(code - 0xF0);
  switch (code) {
    case kDnl:
      return "DNL";
    case kDri:
      return "DRI";
    case 0xDE:
      return "DHP";
    case 0xDF:
      return "EXP";
    case 0x01:
      return "TEM";
    default:
      return std::string(MarkerName(code));
  }
}

std::string DescribeWalk(const WalkResult& r) {
  const std::string at = WithThousands(r.at);
  const std::string name = StructuralMarkerName(r.code);
  switch (r.problem) {
    case WalkProblem::kNone:
      return "";
    case WalkProblem::kSegmentLength:
      return "segment length " + std::to_string(r.value) + " at " + at;
    case WalkProblem::kInputEndedInSegment:
      return "input ended inside " + name + " at " + at;
    case WalkProblem::kInputEndedInScan:
      return "input ended inside scan " + std::to_string(r.value) + " at " + at;
    case WalkProblem::kInputEndedAtMarker:
      return "input ended at " + at + ", where a marker belongs";
    case WalkProblem::kNoMarker:
      return "no marker at " + at + " (found " + HexPair(r.value) + ")";
    case WalkProblem::kBeforeFrame:
      return name + " at " + at + " before any frame header";
    case WalkProblem::kBeforeScan:
      return name + " at " + at + " before any scan";
    case WalkProblem::kMisplaced:
      if (r.value > 0)
        return name + " at " + at + " after scan " + std::to_string(r.value) +
               ", where it cannot be";
      return name + " at " + at + ", where it cannot be";
    case WalkProblem::kSecondFrame:
      return "second frame header " + name + " at " + at;
    case WalkProblem::kBadFrame:
      return "frame header at " + at + ": " + r.detail;
    case WalkProblem::kBadScan:
      return "scan header at " + at + ": " + r.detail;
    case WalkProblem::kMissingTable:
      return "scan at " + at + " uses " + r.detail + " table " + std::to_string(r.value) +
             ", which is not defined";
    case WalkProblem::kBadTable:
      return "malformed table in " + name + " at " + at;
    case WalkProblem::kRunTooLong:
      return "segments from " + at + " run on past " + WithThousands(r.value) +
             " bytes with no frame header, scan or EOI";
    case WalkProblem::kTooManyScans:
      return "scan " + std::to_string(r.value) + " at " + at +
             ": more scans walked than the input before it allows";
  }
  return "";
}

}  // namespace carving
