#include "carving_jpeg/quick_judge.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "carving_jpeg/careful_source.h"
#include "carving_jpeg/coefficient_guard.h"
#include "carving_jpeg/decode_budget.h"
#include "carving_jpeg/entropy_reader.h"

namespace carving {

namespace {

using entropy::BitReader;
using entropy::HuffTable;
using entropy::MarkerFound;
using entropy::NextMarker;
using entropy::TableSpec;

constexpr int kTables = 4;
constexpr int kMaxComponentsInScan = 4;
constexpr int kMaxBlocksInMcu = 10;
constexpr const char* kPrematureEnd = "Corrupt JPEG data: premature end of data segment";
constexpr const char* kFileEnded = "Premature end of JPEG file";
constexpr const char* kBadCode = "Corrupt JPEG data: bad Huffman code";
constexpr const char* kOutOfRange = "DCT coefficient out of range";
constexpr int kMaxSampling = 4;
constexpr int64_t kMaxDimension = 65500;
// A progressive picture's judgement keeps a word a block (libjpeg keeps 128 bytes): within
// the memory budget of one picture's decoding.
constexpr uint64_t kMaxBlocks = static_cast<uint64_t>(kDecodeMemoryBudget) / sizeof(uint64_t);

// Bits set in x, without a call where the processor's own count is not assumed.
[[gnu::always_inline]] inline int Count(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((x * 0x0101010101010101) >> 56);
}

// A coefficient's value from its `size` raw bits (libjpeg's HUFF_EXTEND).
int Extend(uint32_t raw, int size) {
  return raw < (1u << (size - 1)) ? static_cast<int>(raw) - (1 << size) + 1 : static_cast<int>(raw);
}

// A coefficient `value` of a scan with point transform `al`, as libjpeg stores it (16 bits).
int16_t Stored(int64_t value, int al) {
  return static_cast<int16_t>(static_cast<uint32_t>(value) << al);
}

uint8_t byte(std::span<const uint8_t> s, int at) { return s[static_cast<size_t>(at)]; }

struct Component {
  int id = 0;
  int h = 0, v = 0;
  int quant = 0;
  bool quant_latched = false;
  int64_t width_in_blocks = 0, height_in_blocks = 0;
  int coef_bits[64];  // the Al of the last scan of each coefficient; -1 before any
  // One word a block, row after row: bit k set when the k-th coefficient in zigzag order is
  // nonzero. Only AC scans read it, and they cover a component's blocks alone.
  std::vector<uint64_t> nonzero;
};

// A scan's parameters and where its decoding stands.
struct ScanState {
  int n = 0;
  int component[kMaxComponentsInScan] = {};  // in the frame
  int table[kMaxComponentsInScan] = {};      // its Huffman table; -1 for none
  int ac_table[kMaxComponentsInScan] = {};   // a sequential scan's AC table
  int ss = 0, se = 0, ah = 0, al = 0;
  bool dc_band = false;
  int blocks = 0;  // in an MCU
  int block_component[kMaxBlocksInMcu] = {};
  int64_t mcus = 0;
  int64_t mcus_per_row = 0;
  BitReader bits;
  int64_t m = 0;  // the next MCU
  int64_t last_dc[kMaxComponentsInScan] = {};
  uint32_t eob_run = 0;
  int restarts_left = 0, next_restart = 0;
  // Where libjpeg's source stands when it warns within an MCU: where the MCU began.
  size_t saved = 0;
};

// A first piece's decoding is marked at the start of each MCU within this many bytes of its
// end: the last such mark before its data runs out is where its joins take up.
constexpr size_t kMarkWithin = 4096;

// NoiseFrom: MCUs looked at ahead of each, a change that many times the usual one, the
// least usual change (a flat picture changes by nothing), and the MCUs decoded before one
// at least, for the usual change to mean something.
constexpr size_t kNoiseRun = 6;
constexpr double kNoiseFactor = 4;
constexpr double kLeastUsualChange = 2;
constexpr size_t kNoiseLeastBehind = 8;

struct Mark {
  bool set = false;
  ScanState scan;
  uint64_t word = 0;  // the coefficient word of MCU scan.m as it was (AC scans)
};

enum class Step { kDone, kStopped, kRanOut };

// The state of the decoding of one picture, and the rules it follows.
class Checker {
 public:
  Checker(std::span<const uint8_t> picture, uint64_t max_pixels)
      : data_(picture), max_pixels_(max_pixels) {}

  QuickJudgement Run() {
    if (data_.size() < 4 || data_[0] != 0xFF || data_[1] != 0xD8) return {};
    return Loop(2, 0, nullptr);
  }

  // A first piece alone: decoded until its data runs out. kResume when that happens within
  // a scan, with the decoding as it stood at the last MCU begun before: `*this` is then that
  // state, and `scan` its scan's. kFault: a fault before the end, whatever follows.
  enum class Piece { kNone, kResume, kFault };
  Piece RunFirstPiece(ScanState* scan, QuickJudgement* fault) {
    if (data_.size() < 4 || data_[0] != 0xFF || data_[1] != 0xD8) return Piece::kNone;
    Mark mark;
    const QuickJudgement judgement = Loop(2, 0, &mark);
    if (judgement.kind == QuickJudgement::Kind::kFault) {
      *fault = judgement;
      return Piece::kFault;
    }
    if (!ran_out_in_scan_ || !mark.set) return Piece::kNone;
    *scan = mark.scan;
    if (!sequential_ && !scan->dc_band) {
      components_[static_cast<size_t>(scan->component[0])].nonzero[static_cast<size_t>(scan->m)] =
          mark.word;
    }
    return Piece::kResume;
  }

  // The whole picture `data`, from `scan` of a first piece that `*this` decoded.
  QuickJudgement Resume(std::span<const uint8_t> data, uint64_t max_pixels, ScanState scan) {
    data_ = data;
    max_pixels_ = max_pixels;
    if (Pixels() > max_pixels_) return {};
    scan.bits.Rebind(data);
    MarkerFound after;
    switch (Decode(scan, &after, nullptr)) {
      case Step::kDone:
        return Loop(after.after, after.code, nullptr);
      case Step::kStopped:
        return verdict_;
      case Step::kRanOut:
        return DataEnded(scan);
    }
    return {};
  }

  // A scan whose reading stopped for want of data. Where its bit reader ran dry (a marker
  // never came), libjpeg's source, asked for more during that MCU, warned of the file's end
  // before anything else, standing where it last synchronised in that MCU. Anything else
  // (the data ended while looking for a marker) is left to libjpeg.
  QuickJudgement DataEnded(const ScanState& scan) const {
    if (!scan.bits.RanOut()) return {};
    QuickJudgement ended;
    ended.kind = QuickJudgement::Kind::kFault;
    ended.problem = kFileEnded;
    ended.stopped_at = static_cast<int64_t>(CarefulSourceStandsAt(scan.saved, data_.size()));
    ended.layered = !sequential_;
    return ended;
  }

  // Keep a sequential picture's rows at an eighth of the size; a clean judgement carries them.
  void WantRows() { want_rows_ = true; }

  // Keep too, per MCU decoded, where it began and how much its first component's blocks
  // differ from the blocks above them (or, in the first row, before them).
  void WantChanges() {
    want_rows_ = true;
    want_changes_ = true;
  }

  // Where the decoding turned into noise: the first MCU from which the changes stay far
  // above the usual ones of the rows before it. The blocks of a picture change little from
  // one to the next at an eighth of the size; once the decoder reads another file's bytes
  // as this picture's, its DC predictions wander off. -1 when no MCU does so.
  int64_t NoiseFrom() const {
    const size_t count = changes_.size();
    const auto row = static_cast<size_t>(std::max<int64_t>(1, changes_per_row_));
    const size_t trail = std::max(kNoiseLeastBehind, 2 * row);
    double sum = 0;
    for (size_t m = 0; m < count; ++m) {
      const size_t behind = std::min(m, trail);
      if (behind >= kNoiseLeastBehind) {
        const double usual = std::max(sum / static_cast<double>(behind), kLeastUsualChange);
        double ahead[kNoiseRun];
        size_t seen = 0;
        // Against the same MCUs of the row before: a picture that changes more and more
        // from row to row (a gradient) is no noise.
        for (; seen < kNoiseRun && m + seen < count; ++seen) {
          const size_t k = m + seen;
          ahead[seen] = changes_[k].change - (k >= row ? changes_[k - row].change : 0.0);
        }
        if (seen >= kNoiseRun / 2 + 1) {
          std::nth_element(ahead, ahead + seen / 2, ahead + seen);
          if (ahead[seen / 2] > kNoiseFactor * usual) {
            return static_cast<int64_t>(changes_[m].start);
          }
        }
      }
      sum += changes_[m].change;
      if (m >= trail) sum -= changes_[m - trail].change;
    }
    return -1;
  }

  uint64_t Pixels() const { return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_); }

 private:
  // The segments from `pos` on (`marker`: one the last scan's reading already took in).
  QuickJudgement Loop(size_t pos, uint8_t marker, Mark* mark) {
    for (;;) {
      if (marker == 0) {
        MarkerFound found;
        // Bytes between segments libjpeg warns of; not followed here.
        if (!NextMarker(data_, pos, &found) || found.discarded != 0) return {};
        marker = found.code;
        pos = found.after;
      }
      const uint8_t code = marker;
      marker = 0;
      if (code == 0xD9) {
        if (scans_ == 0 || pos != data_.size()) return {};
        QuickJudgement clean;
        clean.kind = QuickJudgement::Kind::kClean;
        clean.layered = !sequential_;
        if (sequential_ && want_rows_ && !pixels_.empty()) {
          clean.pixels = pixels_;
          clean.consumed = consumed_;
          clean.width = out_width_;
          clean.height = out_height_;
          clean.rows_per_band = max_v_;
          clean.image_height = height_;
        }
        return clean;
      }
      if (pos + 2 > data_.size()) return {};
      const size_t length = size_t{data_[pos]} << 8 | data_[pos + 1];
      if (length < 2 || pos + length > data_.size()) return {};
      const std::span<const uint8_t> segment = data_.subspan(pos + 2, length - 2);
      pos += length;
      bool ok = false;
      switch (code) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
          sequential_ = code != 0xC2;
          ok = Frame(segment);
          break;
        case 0xC4:
          ok = Tables(segment);
          break;
        case 0xDB:
          ok = Quantisation(segment);
          break;
        case 0xDD:
          ok = segment.size() == 2;
          restart_interval_ = segment.size() == 2 ? (segment[0] << 8 | segment[1]) : 0;
          break;
        case 0xDA: {
          ScanState scan;
          // A sequential picture of one scan is decoded as it is read; a second scan is
          // libjpeg's error to report.
          if (sequential_ ? scans_ > 0 || !BeginSequentialScan(segment, pos, &scan)
                          : !BeginScan(segment, pos, &scan)) {
            return {};
          }
          if (mark != nullptr) mark->set = false;
          MarkerFound after;
          switch (Decode(scan, &after, mark)) {
            case Step::kDone:
              break;
            case Step::kStopped:
              return verdict_;
            case Step::kRanOut:
              ran_out_in_scan_ = true;
              return mark == nullptr ? DataEnded(scan) : QuickJudgement{};
          }
          marker = after.code;
          pos = after.after;
          ok = true;
          break;
        }
        case 0xFE:
          ok = true;
          break;
        default:
          if (code >= 0xE0 && code <= 0xEF) ok = Application(code, segment);
          // Anything else (a sequential or arithmetic-coded frame, a second SOI, a restart
          // marker between segments, DNL, DAC, ...) is libjpeg's to judge.
          break;
      }
      if (!ok) return {};
    }
  }

  bool Frame(std::span<const uint8_t> s) {
    if (frame_seen_ || s.size() < 6) return false;
    frame_seen_ = true;
    const int precision = s[0];
    height_ = int64_t{s[1]} << 8 | s[2];
    width_ = int64_t{s[3]} << 8 | s[4];
    const int n = s[5];
    if (precision != 8 || height_ <= 0 || width_ <= 0 || height_ > kMaxDimension ||
        width_ > kMaxDimension || s.size() != 6 + 3 * static_cast<size_t>(n)) {
      return false;
    }
    if (Pixels() > max_pixels_) return false;
    // One component (greyscale) or three (YCbCr, decoded as its luma); others are libjpeg's.
    if (n != 1 && n != 3) return false;
    components_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      Component& c = components_[static_cast<size_t>(i)];
      c.id = byte(s, 6 + 3 * i);
      c.h = byte(s, 7 + 3 * i) >> 4;
      c.v = byte(s, 7 + 3 * i) & 15;
      c.quant = byte(s, 8 + 3 * i);
      if (c.h < 1 || c.h > kMaxSampling || c.v < 1 || c.v > kMaxSampling || c.quant >= kTables) {
        return false;
      }
      for (int j = 0; j < i; ++j) {
        if (components_[static_cast<size_t>(j)].id == c.id) return false;
      }
      std::fill(std::begin(c.coef_bits), std::end(c.coef_bits), -1);
      max_h_ = std::max(max_h_, c.h);
      max_v_ = std::max(max_v_, c.v);
    }
    uint64_t blocks = 0;
    for (Component& c : components_) {
      c.width_in_blocks = (width_ * c.h + max_h_ * 8 - 1) / (max_h_ * 8);
      c.height_in_blocks = (height_ * c.v + max_v_ * 8 - 1) / (max_v_ * 8);
      const int64_t padded_width = (c.width_in_blocks + c.h - 1) / c.h * c.h;
      const int64_t padded_height = (c.height_in_blocks + c.v - 1) / c.v * c.v;
      blocks += static_cast<uint64_t>(padded_width * padded_height);
    }
    // The rows are made of the first component alone, at its own size: no upsampling ratio
    // that libjpeg might not implement.
    return (sequential_ || blocks <= kMaxBlocks) && components_[0].h == max_h_ &&
           components_[0].v == max_v_ && ColourIsDecodable();
  }

  // libjpeg takes three components for YCbCr (decoded as luma) unless the picture says RGB,
  // or an Adobe segment names a transform it warns of.
  bool ColourIsDecodable() const {
    if (components_.size() == 1) return true;
    if (saw_jfif_) return true;
    if (saw_adobe_) return adobe_transform_ == 1;
    return !(components_[0].id == 'R' && components_[1].id == 'G' && components_[2].id == 'B');
  }

  bool Tables(std::span<const uint8_t> s) {
    size_t at = 0;
    while (s.size() - at > 16) {
      const int index = s[at];
      const size_t header = 17;
      int count = 0;
      for (int l = 1; l <= 16; ++l) count += s[at + static_cast<size_t>(l)];
      if (count > 256 || static_cast<size_t>(count) > s.size() - at - header) return false;
      const int table = index & 0x0F;
      const int kind = index >> 4;
      if (kind > 1 || table >= kTables) return false;
      TableSpec& spec = kind == 1 ? ac_[table] : dc_[table];
      spec = TableSpec{};
      spec.defined = true;
      for (int l = 1; l <= 16; ++l) spec.bits[l] = s[at + static_cast<size_t>(l)];
      for (int i = 0; i < count; ++i) spec.values[i] = s[at + header + static_cast<size_t>(i)];
      at += header + static_cast<size_t>(count);
    }
    return at == s.size();
  }

  bool Quantisation(std::span<const uint8_t> s) {
    size_t at = 0;
    while (at < s.size()) {
      const int precision = s[at] >> 4;
      const int table = s[at] & 15;
      const size_t values = precision == 0 ? 64 : precision == 1 ? 128 : 0;
      // A short table libjpeg completes quietly; this check leaves it to libjpeg.
      if (values == 0 || table >= kTables || s.size() - at - 1 < values) return false;
      quant_defined_[table] = true;
      // The DC value, as libjpeg's reduced inverse DCT multiplies by it (16 bits, signed).
      quant_dc_[table] =
          static_cast<int16_t>(precision == 0 ? s[at + 1] : s[at + 1] << 8 | s[at + 2]);
      at += 1 + values;
    }
    return true;
  }

  bool Application(uint8_t marker, std::span<const uint8_t> s) {
    static constexpr uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0};
    static constexpr uint8_t kAdobe[] = {'A', 'd', 'o', 'b', 'e'};
    if (marker == 0xE0 && s.size() >= 14 && std::equal(kJfif, kJfif + 5, s.begin())) {
      saw_jfif_ = true;
      if (s[5] != 1) return false;  // a JFIF major version libjpeg warns of
    }
    if (marker == 0xEE && s.size() >= 12 && std::equal(kAdobe, kAdobe + 5, s.begin())) {
      saw_adobe_ = true;
      adobe_transform_ = s[11];
    }
    // Colour is settled at the first scan; the frame's check is made again there.
    return true;
  }

  // Whether a table holds a category beyond an 8-bit picture's (coefficient_guard.h).
  static bool ReachesOutOfRange(const TableSpec& table, bool dc) {
    int count = 0;
    for (int l = 1; l <= 16; ++l) count += table.bits[l];
    for (int i = 0; i < count && i < 256; ++i) {
      if (dc ? table.values[i] > 11 : (table.values[i] & 15) > 10) return true;
    }
    return false;
  }

  static std::string Extraneous(int64_t bytes, uint8_t code) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "Corrupt JPEG data: %lld extraneous bytes before marker 0x%02x",
                  static_cast<long long>(bytes), code);
    return text;
  }

  // libjpeg's first warning, in its words; kRanOut instead where the data ran out with no
  // marker (libjpeg's source would have warned first).
  Step Fault(const BitReader& bits, std::string problem, size_t stopped_at, int64_t left_over) {
    if (bits.RanOut()) return Step::kRanOut;
    verdict_ = {};
    verdict_.kind = QuickJudgement::Kind::kFault;
    verdict_.problem = std::move(problem);
    verdict_.stopped_at = static_cast<int64_t>(stopped_at);
    verdict_.left_over = left_over;
    verdict_.layered = !sequential_;
    return Step::kStopped;
  }

  // Where libjpeg's careful source stands when it warns within the MCU `st` is in.
  static size_t WithinMcu(const ScanState& st) {
    return CarefulSourceStandsAt(st.saved, st.bits.Fetched());
  }
  Step Ended(const ScanState& st) { return Fault(st.bits, kPrematureEnd, WithinMcu(st), 0); }
  Step Failed(const ScanState& st, int symbol) {
    return symbol == -1 ? Ended(st) : Fault(st.bits, kBadCode, WithinMcu(st), 0);
  }

  // The restart marker due before the next MCU; kDone when it is the right one.
  Step Restart(ScanState& st) {
    BitReader& bits = st.bits;
    // The bit buffer's whole bytes count as discarded, with what lies before the marker.
    const int64_t pending = bits.BitsLeft() / 8;
    MarkerFound found;
    if (bits.MetMarker() != 0) {
      // libjpeg would carry such bytes to a later marker: not followed.
      if (pending > 0) return Step::kStopped;
      found = {bits.MetMarker(), 0, 0, bits.Fetched()};
    } else {
      if (!NextMarker(data_, bits.Fetched(), &found)) return Step::kRanOut;
      if (pending + found.discarded > 0) {
        return Fault(bits, Extraneous(pending + found.discarded, found.code),
                     CarefulSourceStandsAt(found.synced, found.after), pending + found.discarded);
      }
    }
    if (found.code != 0xD0 + st.next_restart) {
      char text[96];
      std::snprintf(text, sizeof text, "Corrupt JPEG data: found marker 0x%02x instead of RST%d",
                    found.code, st.next_restart);
      return Fault(bits, text, found.after, 0);
    }
    bits.Restart(found.after);
    st.next_restart = (st.next_restart + 1) & 7;
    std::fill(std::begin(st.last_dc), std::end(st.last_dc), 0);
    st.eob_run = 0;
    st.restarts_left = restart_interval_;
    return Step::kDone;
  }

  // After a scan's last MCU: the marker a refill met, else libjpeg's next_marker (no bytes of
  // the bit buffer count at the end of a scan).
  Step EndScan(const BitReader& bits, MarkerFound* end) {
    if (bits.MetMarker() != 0) {
      *end = {bits.MetMarker(), 0, 0, bits.Fetched()};
    } else {
      if (!NextMarker(data_, bits.Fetched(), end)) return Step::kRanOut;
      if (end->discarded > 0) {
        return Fault(bits, Extraneous(end->discarded, end->code),
                     CarefulSourceStandsAt(end->synced, end->after), end->discarded);
      }
    }
    ++scans_;
    return Step::kDone;
  }

  // The components a scan header `s` names (each once, each of the frame), in its order,
  // with their tables.
  bool ScanComponents(std::span<const uint8_t> s, ScanState* st, int* dc_table, int* ac_table) {
    st->n = s[0];
    for (int i = 0; i < st->n; ++i) {
      const int id = byte(s, 1 + 2 * i);
      // As libjpeg's get_sos finds it: the first of the frame's first four components with
      // this id whose slot in the scan's list (indexed by the component, though the list is
      // filled by scan position) is still empty, that is, at or after this position. So a
      // scan that names its components out of the frame's order can be refused ("Invalid
      // component ID"), which is libjpeg's error to report.
      int found = -1;
      const int searched = std::min(static_cast<int>(components_.size()), 4);
      for (int c = i; c < searched && found < 0; ++c) {
        if (components_[static_cast<size_t>(c)].id == id) found = c;
      }
      if (found < 0) return false;
      for (int j = 0; j < i; ++j) {
        if (st->component[j] == found) return false;
      }
      st->component[i] = found;
      dc_table[i] = byte(s, 2 + 2 * i) >> 4;
      ac_table[i] = byte(s, 2 + 2 * i) & 15;
    }
    return true;
  }

  // At the start of an MCU of a first piece (`mark` set): false once the piece's data ran
  // out during the MCU before (the mark is then that MCU's start, and nothing after it may
  // change); else marks this MCU's start, with the coefficient `word` it may change, when it
  // lies within `window` bytes of the end.
  bool MarkMcu(const ScanState& st, Mark* mark, size_t window, uint64_t word) const {
    if (mark == nullptr) return true;
    if (st.bits.RanOut()) return false;
    if (data_.size() - st.bits.Fetched() <= window) {
      mark->scan = st;
      mark->word = word;
      mark->set = true;
    }
    return true;
  }

  // A scan's decoding at its first MCU, its data beginning at `data`.
  void Start(ScanState* st, size_t data) const {
    st->bits = BitReader(data_, data);
    st->m = 0;
    std::fill(std::begin(st->last_dc), std::end(st->last_dc), 0);
    st->eob_run = 0;
    st->restarts_left = restart_interval_;
    st->next_restart = 0;
    st->saved = data;
  }

  // A scan's MCUs: a component's blocks alone, or each component's h x v blocks together.
  bool Layout(ScanState* st) const {
    st->blocks = 0;
    if (st->n == 1) {
      const Component& c = components_[static_cast<size_t>(st->component[0])];
      st->block_component[st->blocks++] = 0;
      st->mcus_per_row = c.width_in_blocks;
      st->mcus = c.width_in_blocks * c.height_in_blocks;
      return true;
    }
    for (int i = 0; i < st->n; ++i) {
      const Component& c = components_[static_cast<size_t>(st->component[i])];
      if (st->blocks + c.h * c.v > kMaxBlocksInMcu) return false;
      for (int b = 0; b < c.h * c.v; ++b) st->block_component[st->blocks++] = i;
    }
    st->mcus_per_row = (width_ + max_h_ * 8 - 1) / (max_h_ * 8);
    st->mcus = st->mcus_per_row * ((height_ + max_v_ * 8 - 1) / (max_v_ * 8));
    return true;
  }

  Step Decode(ScanState& st, MarkerFound* end, Mark* mark) {
    return sequential_ ? DecodeSequential(st, end, mark) : DecodeScan(st, end, mark);
  }

  // A sequential picture's scan, which must hold every component (a picture of several
  // scans is libjpeg's to judge), with the parameters libjpeg expects of it.
  bool BeginSequentialScan(std::span<const uint8_t> s, size_t data, ScanState* st) {
    if (!frame_seen_ || s.empty()) return false;
    const int n = s[0];
    if (n != static_cast<int>(components_.size()) || n > kMaxComponentsInScan ||
        s.size() != 4 + 2 * static_cast<size_t>(n) || !ColourIsDecodable()) {
      return false;
    }
    int dc_table[kMaxComponentsInScan] = {}, ac_table[kMaxComponentsInScan] = {};
    if (!ScanComponents(s, st, dc_table, ac_table)) return false;
    for (int i = 0; i < n; ++i) {
      const int found = st->component[i];
      const int dc = dc_table[i], ac = ac_table[i];
      // A table the picture does not define, libjpeg fills with the standard one.
      if (dc >= kTables || ac >= kTables || !dc_[dc].defined || !ac_[ac].defined) return false;
      if (!dc_built_[dc].Build(dc_[dc], true) || !ac_built_[ac].Build(ac_[ac], false)) {
        return false;
      }
      // Tables that can code a value out of range: libjpeg's guard then decodes otherwise.
      if (ReachesOutOfRange(dc_[dc], true) || ReachesOutOfRange(ac_[ac], false)) return false;
      st->table[i] = dc;
      st->ac_table[i] = ac;
      Component& c = components_[static_cast<size_t>(found)];
      if (!quant_defined_[c.quant]) return false;
      c.quant_latched = true;
    }
    // libjpeg warns of other scan parameters in a sequential picture.
    if (byte(s, 1 + 2 * n) != 0 || byte(s, 2 + 2 * n) != 63 || byte(s, 3 + 2 * n) != 0) {
      return false;
    }
    if (!Layout(st)) return false;
    Start(st, data);
    if (want_rows_) {
      out_width_ = static_cast<int>((width_ + 7) / 8);
      out_height_ = static_cast<int>((height_ + 7) / 8);
      pixels_.assign(static_cast<size_t>(out_width_) * static_cast<size_t>(out_height_), 0);
      consumed_.assign(static_cast<size_t>(out_height_), 0);
      dc_quant_ = quant_dc_[components_[0].quant];
      changes_per_row_ = st->mcus_per_row;
    }
    return true;
  }

  // libjpeg's pixel from a block's DC coefficient at an eighth of the size: the coefficient
  // dequantised, an eighth of it rounded, through its range-limit table (which wraps).
  static uint8_t PixelOfDc(int16_t coefficient, int16_t quant) {
    const int value = (coefficient * quant + 4) >> 3;
    const int index = value & 1023;
    if (index < 128) return static_cast<uint8_t>(index + 128);
    if (index < 512) return 255;
    if (index < 896) return 0;
    return static_cast<uint8_t>(index - 896);
  }

  // An MCU's DC differences, block by block: the predictions move on, and the first
  // component's blocks become pixels; at the end of a row of MCUs, its rows are complete.
  void PlaceMcu(ScanState& st, const int* diffs) {
    const Component& first = components_[0];
    int seen = 0;  // blocks of the first component in this MCU
    double change = 0;
    int compared = 0;
    for (int b = 0; b < st.blocks; ++b) {
      const int component = st.block_component[b];
      const auto dc = static_cast<int32_t>(static_cast<uint32_t>(st.last_dc[component]) +
                                           static_cast<uint32_t>(diffs[b]));
      st.last_dc[component] = dc;
      if (st.component[component] != 0) continue;
      // A scan of the first component alone has a block an MCU.
      const int64_t h = st.n == 1 ? 1 : first.h, v = st.n == 1 ? 1 : first.v;
      const int64_t x = st.m % st.mcus_per_row * h + seen % h;
      const int64_t y = st.m / st.mcus_per_row * v + seen / h;
      ++seen;
      if (x < out_width_ && y < out_height_) {
        const uint8_t pixel = PixelOfDc(static_cast<int16_t>(dc), dc_quant_);
        const auto at = static_cast<size_t>(y * out_width_ + x);
        pixels_[at] = pixel;
        if (want_changes_ && (y > 0 || x > 0)) {
          const uint8_t neighbour = pixels_[y > 0 ? at - static_cast<size_t>(out_width_) : at - 1];
          change += std::abs(int{pixel} - int{neighbour});
          ++compared;
        }
      }
    }
    if (want_changes_) changes_.push_back({st.saved, compared > 0 ? change / compared : 0.0});
    // The rows libjpeg gives out once this MCU's row of MCUs is decoded.
    int64_t from = 0, to = 0;
    if (st.n == 1) {
      const int64_t row = st.m / first.width_in_blocks;
      if ((st.m + 1) % first.width_in_blocks != 0 ||
          ((row + 1) % first.v != 0 && st.m + 1 != st.mcus)) {
        return;
      }
      from = row / first.v * first.v;
      to = row + 1;
    } else {
      if ((st.m + 1) % st.mcus_per_row != 0) return;
      from = st.m / st.mcus_per_row * first.v;
      to = from + first.v;
    }
    for (int64_t y = from; y < std::min<int64_t>(to, out_height_); ++y) {
      consumed_[static_cast<size_t>(y)] = st.bits.Fetched();
    }
  }

  // A sequential scan, decoded as libjpeg decodes it from a careful source (every MCU the
  // careful way, which warns of a bad code).
  Step DecodeSequential(ScanState& st, MarkerFound* end, Mark* mark) {
    BitReader& bits = st.bits;
    const HuffTable* dc_tables[kMaxComponentsInScan] = {};
    const HuffTable* ac_tables[kMaxComponentsInScan] = {};
    for (int i = 0; i < st.n; ++i) {
      dc_tables[i] = &dc_built_[st.table[i]];
      ac_tables[i] = &ac_built_[st.ac_table[i]];
    }
    for (; st.m < st.mcus; ++st.m) {
      if (!MarkMcu(st, mark, kMarkWithin, 0) || bits.RanOut()) return Step::kRanOut;
      if (restart_interval_ > 0) {
        if (st.restarts_left == 0) {
          if (const Step step = Restart(st); step != Step::kDone) return step;
        }
        --st.restarts_left;
      }
      st.saved = bits.Fetched();
      int diffs[kMaxBlocksInMcu] = {};
      for (int b = 0; b < st.blocks; ++b) {
        const int component = st.block_component[b];
        const int size = bits.Decode(*dc_tables[component]);
        if (size < 0) return Failed(st, size);
        uint32_t raw = 0;
        if (size != 0 && !bits.Get(size, &raw)) return Ended(st);
        diffs[b] = size != 0 ? Extend(raw, size) : 0;
        for (int k = 1; k < 64; ++k) {
          const int symbol = bits.Decode(*ac_tables[component]);
          if (symbol < 0) return Failed(st, symbol);
          const int run = symbol >> 4, value = symbol & 15;
          if (value != 0) {
            k += run;
            if (!bits.Get(value, &raw)) return Ended(st);
          } else {
            if (run != 15) break;
            k += 15;
          }
        }
      }
      if (want_rows_) PlaceMcu(st, diffs);
    }
    return EndScan(bits, end);
  }

  // The scan whose header is `s` and whose data begins at `data`: its parameters, checked
  // as libjpeg checks them, and its decoding state at its first MCU. False where this check
  // does not follow libjpeg.
  bool BeginScan(std::span<const uint8_t> s, size_t data, ScanState* st) {
    if (!frame_seen_ || s.empty()) return false;
    const int n = s[0];
    if (n < 1 || n > kMaxComponentsInScan || s.size() != 4 + 2 * static_cast<size_t>(n)) {
      return false;
    }
    if (scans_ == 0 && !ColourIsDecodable()) return false;
    int dc_table[kMaxComponentsInScan] = {}, ac_table[kMaxComponentsInScan] = {};
    if (!ScanComponents(s, st, dc_table, ac_table)) return false;
    st->ss = byte(s, 1 + 2 * n);
    st->se = byte(s, 2 + 2 * n);
    st->ah = byte(s, 3 + 2 * n) >> 4;
    st->al = byte(s, 3 + 2 * n) & 15;
    st->dc_band = st->ss == 0;
    if (st->dc_band ? st->se != 0 : (st->ss > st->se || st->se > 63 || n != 1)) return false;
    if ((st->ah != 0 && st->al != st->ah - 1) || st->al > 13) return false;
    // The progression: libjpeg warns of a coefficient refined out of turn, or an AC band
    // before its DC.
    for (int i = 0; i < n; ++i) {
      Component& c = components_[static_cast<size_t>(st->component[i])];
      if (!st->dc_band && c.coef_bits[0] < 0) return false;
      for (int k = st->ss; k <= st->se; ++k) {
        if (st->ah != (c.coef_bits[k] < 0 ? 0 : c.coef_bits[k])) return false;
        c.coef_bits[k] = st->al;
      }
      if (!c.quant_latched) {
        if (!quant_defined_[c.quant]) return false;
        c.quant_latched = true;
      }
    }
    for (int i = 0; i < n; ++i) {
      st->table[i] = -1;
      if (st->dc_band && st->ah != 0) continue;  // a DC refinement reads no table
      const int t = st->dc_band ? dc_table[i] : ac_table[i];
      if (t >= kTables) return false;
      const TableSpec& spec = st->dc_band ? dc_[t] : ac_[t];
      if (!spec.defined) return false;
      HuffTable& table = st->dc_band ? dc_built_[t] : ac_built_[t];
      if (!table.Build(spec, st->dc_band)) return false;
      st->table[i] = t;
    }
    if (!Layout(st)) return false;
    if (!st->dc_band) {
      std::vector<uint64_t>& nonzero = components_[static_cast<size_t>(st->component[0])].nonzero;
      if (nonzero.empty()) nonzero.assign(static_cast<size_t>(st->mcus), 0);
    }
    Start(st, data);
    return true;
  }

  // Decodes the scan from where `st` stands to its end; `end`: the marker after it.
  // kRanOut when the data ended with no marker (a first piece decoded alone ends so); with
  // `mark`, the state at the start of the last MCU begun within the last bytes of the data
  // is kept there, and the coefficient word that MCU may change.
  Step DecodeScan(ScanState& st, MarkerFound* end, Mark* mark) {
    BitReader& bits = st.bits;
    const HuffTable* tables[kMaxComponentsInScan] = {};
    for (int i = 0; i < st.n; ++i) {
      if (st.table[i] >= 0) {
        tables[i] = st.dc_band ? &dc_built_[st.table[i]] : &ac_built_[st.table[i]];
      }
    }
    std::vector<uint64_t>* nonzero =
        st.dc_band ? nullptr : &components_[static_cast<size_t>(st.component[0])].nonzero;
    const int ss = st.ss, se = st.se, ah = st.ah, al = st.al;
    const auto stop = [&](Step step) { return bits.RanOut() ? Step::kRanOut : step; };
    // A value of the MCU before out of range: libjpeg's guard fails the picture once that
    // MCU is decoded (coefficient_guard.h), unless its source ran dry first.
    bool out_of_range = false;
    for (; st.m < st.mcus; ++st.m) {
      if (out_of_range && !bits.RanOut()) return Fault(bits, kOutOfRange, bits.Fetched(), 0);
      if (!MarkMcu(st, mark, kMarkWithin,
                   nonzero != nullptr ? (*nonzero)[static_cast<size_t>(st.m)] : 0) ||
          bits.RanOut()) {
        return Step::kRanOut;
      }
      if (restart_interval_ > 0) {
        if (st.restarts_left == 0) {
          if (const Step step = Restart(st); step != Step::kDone) return step;
        }
        --st.restarts_left;
      }
      st.saved = bits.Fetched();
      if (st.dc_band) {
        for (int b = 0; b < st.blocks; ++b) {
          const int component = st.block_component[b];
          if (ah == 0) {
            const int size = bits.Decode(*tables[component]);
            if (size < 0) return Failed(st, size);
            int64_t diff = 0;
            if (size != 0) {
              uint32_t raw = 0;
              if (!bits.Get(size, &raw)) return Ended(st);
              diff = raw < (1u << (size - 1)) ? static_cast<int64_t>(raw) - (int64_t{1} << size) + 1
                                              : static_cast<int64_t>(raw);
            }
            int64_t& dc = st.last_dc[component];
            const int16_t before = Stored(dc, al);
            dc += diff;
            // libjpeg: a DCT coefficient out of range (an error, not followed).
            if (dc > INT_MAX || dc < INT_MIN) return stop(Step::kStopped);
            // The difference as the guard sees it, between the values libjpeg stores.
            const auto stored_difference = static_cast<int16_t>(Stored(dc, al) - before);
            if (std::abs(int{stored_difference}) > kMaxDcDifference) out_of_range = true;
          } else {
            uint32_t bit = 0;
            if (!bits.Get(1, &bit)) return Ended(st);
          }
        }
        continue;
      }
      uint64_t& nz = (*nonzero)[static_cast<size_t>(st.m)];
      if (ah == 0) {
        if (st.eob_run > 0) {
          --st.eob_run;
          continue;
        }
        for (int k = ss; k <= se; ++k) {
          const int symbol = bits.Decode(*tables[0]);
          if (symbol < 0) return Failed(st, symbol);
          const int run = symbol >> 4;
          const int size = symbol & 15;
          if (size != 0) {
            k += run;
            uint32_t raw = 0;
            if (!bits.Get(size, &raw)) return Ended(st);
            const int32_t value = raw < (1u << (size - 1))
                                      ? static_cast<int32_t>(raw) - (int32_t{1} << size) + 1
                                      : static_cast<int32_t>(raw);
            // The coefficient as libjpeg stores it (16 bits): zero when the shift overflows.
            // A run past the band puts it there all the same (libjpeg's natural-order table
            // runs on to the last coefficient), and the block ends; no encoder does that.
            const int16_t stored = Stored(value, al);
            if (std::abs(int{stored}) > kMaxAcMagnitude) out_of_range = true;
            const uint64_t bit = uint64_t{1} << std::min(k, 63);
            if (stored != 0) {
              nz |= bit;
            } else {
              nz &= ~bit;
            }
          } else if (run == 15) {
            k += 15;  // past the band, the block ends
          } else {
            st.eob_run = 1u << run;
            if (run != 0) {
              uint32_t extra = 0;
              if (!bits.Get(run, &extra)) return Ended(st);
              st.eob_run += extra;
            }
            --st.eob_run;
            break;
          }
        }
        continue;
      }
      // A refinement: each coefficient already nonzero in the band takes a correction bit;
      // runs count the zero ones, and a newly nonzero one (of size 1) ends a run.
      int k = ss;
      const auto band_from = [&](int from) {
        const uint64_t upto = se == 63 ? ~uint64_t{0} : (uint64_t{1} << (se + 1)) - 1;
        return upto & ~((uint64_t{1} << from) - 1);
      };
      if (st.eob_run == 0) {
        for (; k <= se; ++k) {
          const int symbol = bits.Decode(*tables[0]);
          if (symbol < 0) return Failed(st, symbol);
          int run = symbol >> 4;
          const int size = symbol & 15;
          if (size != 0) {
            // A newly nonzero coefficient is of size 1: libjpeg warns of any other.
            if (size != 1) return Fault(bits, kBadCode, WithinMcu(st), 0);
            // It is ±2^Al: out of range for an Al of 10 or more.
            if ((1 << al) > kMaxAcMagnitude) out_of_range = true;
            uint32_t sign = 0;
            if (!bits.Get(1, &sign)) return Ended(st);
          } else if (run != 15) {
            st.eob_run = 1u << run;
            if (run != 0) {
              uint32_t extra = 0;
              if (!bits.Get(run, &extra)) return Ended(st);
              st.eob_run += extra;
            }
            break;
          }
          // Over the nonzero coefficients (a correction bit each) to the zero one that ends
          // the run: the (run + 1)-th from k. Between k and it lie `run` zero ones, and the
          // rest are nonzero.
          const int zeros_passed = run;
          uint64_t zeros = ~nz & band_from(k);
          for (; run > 0; --run) zeros &= zeros - 1;
          if (zeros == 0) {
            // The run goes past the band: each nonzero coefficient left in it takes its
            // correction bit, and a newly nonzero one goes past the band (or onto the last
            // coefficient), where libjpeg writes on quietly.
            if (!bits.Skip(Count(nz & band_from(k)))) return Ended(st);
            if (size != 0) nz |= uint64_t{1} << std::min(se + 1, 63);
            k = se + 1;
            break;
          }
          const int target = std::countr_zero(zeros);
          if (!bits.Skip(target - k - zeros_passed)) return Ended(st);
          k = target;
          if (size != 0) nz |= uint64_t{1} << k;
        }
      }
      if (st.eob_run > 0) {
        if (k <= se && !bits.Skip(Count(nz & band_from(k)))) return Ended(st);
        --st.eob_run;
      }
    }
    if (out_of_range && !bits.RanOut()) return Fault(bits, kOutOfRange, bits.Fetched(), 0);
    return EndScan(bits, end);
  }

  std::span<const uint8_t> data_;
  uint64_t max_pixels_;
  bool frame_seen_ = false;
  int64_t width_ = 0, height_ = 0;
  int max_h_ = 0, max_v_ = 0;
  std::vector<Component> components_;
  TableSpec dc_[kTables], ac_[kTables];
  HuffTable dc_built_[kTables], ac_built_[kTables];
  bool quant_defined_[kTables] = {};
  int16_t quant_dc_[kTables] = {};
  int restart_interval_ = 0;
  bool saw_jfif_ = false, saw_adobe_ = false;
  int adobe_transform_ = -1;
  int scans_ = 0;
  QuickJudgement verdict_;  // of a scan that stopped
  bool ran_out_in_scan_ = false;
  bool sequential_ = false;  // the frame is SOF0 or SOF1
  // A sequential picture's rows at an eighth of the size, when wanted (WantRows).
  bool want_rows_ = false;
  bool want_changes_ = false;
  struct McuChange {
    size_t start;
    double change;
  };
  std::vector<McuChange> changes_;
  int64_t changes_per_row_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<size_t> consumed_;
  int out_width_ = 0, out_height_ = 0;
  int16_t dc_quant_ = 0;
};

}  // namespace

QuickJudgement JudgeQuickly(std::span<const uint8_t> picture, uint64_t max_pixels) {
  return Checker(picture, max_pixels).Run();
}

int64_t WhereNoiseBegins(std::span<const uint8_t> picture, uint64_t max_pixels) {
  Checker checker(picture, max_pixels);
  checker.WantChanges();
  if (checker.Run().kind != QuickJudgement::Kind::kFault) return -1;
  return checker.NoiseFrom();
}

struct QuickJoinJudge::FirstPiece {
  std::vector<uint8_t> bytes;
  Checker::Piece kind = Checker::Piece::kNone;
  std::unique_ptr<Checker> checker;  // the decoding where the joins take up
  ScanState scan;
  QuickJudgement fault;
};

QuickJoinJudge::QuickJoinJudge() = default;
QuickJoinJudge::~QuickJoinJudge() = default;

QuickJudgement QuickJoinJudge::Judge(std::span<const uint8_t> picture, int64_t seam,
                                     uint64_t max_pixels) {
  if (seam <= 0 || static_cast<size_t>(seam) >= picture.size()) {
    return JudgeQuickly(picture, max_pixels);
  }
  const auto length = static_cast<size_t>(seam);
  if (first_ == nullptr || first_->bytes.size() != length ||
      !std::equal(first_->bytes.begin(), first_->bytes.end(), picture.begin())) {
    if (first_ == nullptr) first_ = std::make_unique<FirstPiece>();
    first_->bytes.assign(picture.begin(), picture.begin() + seam);
    // Decoded alone, with no limit on the pixels: each join's own applies at its resumption.
    first_->checker = std::make_unique<Checker>(first_->bytes, UINT64_MAX);
    first_->checker->WantRows();
    first_->kind = first_->checker->RunFirstPiece(&first_->scan, &first_->fault);
  }
  switch (first_->kind) {
    case Checker::Piece::kFault:
      if (first_->checker->Pixels() > max_pixels) return {};
      return first_->fault;
    case Checker::Piece::kResume: {
      Checker joined = *first_->checker;
      return joined.Resume(picture, max_pixels, first_->scan);
    }
    case Checker::Piece::kNone:
      break;
  }
  return JudgeQuickly(picture, max_pixels);
}

}  // namespace carving
