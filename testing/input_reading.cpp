#include "testing/input_reading.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "carving/input_buffer.h"
#include "carving/markers.h"
#include "carving/pair_index.h"
#include "testing/memory_file_system.h"
#include "testing/pass_checks.h"

namespace carving::testing {

namespace {

// Plain readings of the bytes: for each offset, where the next match begins (size when
// there is none), worked out once from the end backwards.
struct PlainInput {
  PlainInput(const uint8_t* data, int64_t input_size) : size(input_size) {
    const size_t n = static_cast<size_t>(input_size);
    next_soi.assign(n + 1, input_size);
    for (auto& next : next_pair) next.assign(n + 1, input_size);
    for (int64_t q = input_size - 1; q >= 0; --q) {
      const size_t i = static_cast<size_t>(q);
      const bool soi = q + 2 < input_size && data[q] == kMarkerPrefix && data[q + 1] == kSoi &&
                       data[q + 2] == kMarkerPrefix;
      next_soi[i] = soi ? q : next_soi[i + 1];
      for (size_t c = 0; c < kCodes.size(); ++c) {
        const bool pair =
            q + 1 < input_size && data[q] == kMarkerPrefix && data[q + 1] == kCodes[c];
        next_pair[c][i] = pair ? q : next_pair[c][i + 1];
      }
    }
  }
  // First q in [from, limit) with the pair, whose second byte lies before bound; -1 if none.
  int64_t FindPair(size_t c, int64_t from, int64_t limit, int64_t bound) const {
    const int64_t q = next_pair[c][static_cast<size_t>(from)];
    return q < limit && q + 1 < bound ? q : -1;
  }
  int64_t FindSoi(int64_t from, int64_t limit) const {
    const int64_t q = next_soi[static_cast<size_t>(from)];
    return q < limit ? q : -1;
  }

  static constexpr std::array<uint8_t, 3> kCodes = {kEoi, kDqt, kSos};
  int64_t size;
  std::vector<int64_t> next_soi;
  std::array<std::vector<int64_t>, 3> next_pair;
};

}  // namespace

std::string CheckInputReading(const uint8_t* data, size_t size) {
  if (size < 2) return "";
  const size_t chunk = 1 + data[0] % 16;
  const int slots = 1 + data[1] % 3;
  const int64_t n = static_cast<int64_t>(size);
  Findings findings;
  MemoryFileSystem memory;
  memory.AddFile(kCheckedInput, MemoryFileSystem::Bytes(data, data + size));
  FileHandle handle = kNoFile;
  memory.OpenRead(kCheckedInput, &handle);
  InputBuffer buffer(memory, handle, n, chunk, slots);
  const PlainInput plain(data, n);

  for (int64_t o = -1; o <= n && !findings.Any(); ++o) {
    const std::optional<uint8_t> expected =
        o >= 0 && o < n ? std::optional<uint8_t>(data[o]) : std::nullopt;
    if (buffer.ByteAt(o) != expected) findings.Fail("ByteAt(", o, ") with chunks of ", chunk);
  }
  // Each search from every offset with a limit close by, and from every place where the
  // one before stopped with the limit at the end; reading back and forth across chunks.
  auto check_soi = [&](int64_t from, int64_t limit) {
    const int64_t found = buffer.FindSoiCandidate(from, limit);
    if (found != plain.FindSoi(from, limit)) {
      findings.Fail("FindSoiCandidate(", from, ", ", limit, ") with chunks of ", chunk);
    }
    return found;
  };
  auto check_pair = [&](size_t c, int64_t from, int64_t limit, int64_t bound) {
    const int64_t found = buffer.FindPair(PlainInput::kCodes[c], from, limit, bound);
    if (found != plain.FindPair(c, from, limit, bound)) {
      findings.Fail("FindPair(", int(PlainInput::kCodes[c]), ", ", from, ", ", limit, ", ", bound,
                    ") with chunks of ", chunk);
    }
    return found;
  };
  for (int64_t from = 0; from < n && !findings.Any(); ++from) {
    const int64_t near = std::min<int64_t>(n, from + 1 + data[from] % 8);
    check_soi(from, near);
    for (size_t c = 0; c < PlainInput::kCodes.size(); ++c) {
      check_pair(c, from, near, std::max<int64_t>(0, n - data[from] % 4));
    }
  }
  for (int64_t from = 0; from < n && !findings.Any();) {
    const int64_t found = check_soi(from, n);
    if (found < 0) break;
    from = found + 1;
  }
  for (size_t c = 0; c < PlainInput::kCodes.size(); ++c) {
    for (int64_t from = 0; from < n && !findings.Any();) {
      const int64_t found = check_pair(c, from, n, n);
      if (found < 0) break;
      from = found + 1;
    }
  }
  // The remembering searches, asked as the walk asks them: from places that mostly move
  // forward, never behind what they were told to forget.
  for (size_t c = 0; c < PlainInput::kCodes.size(); ++c) {
    const uint8_t code = PlainInput::kCodes[c];
    PairIndex index(buffer, code, n);
    int64_t floor = 0;
    for (int64_t i = 0; i < n && !findings.Any(); ++i) {
      const uint8_t step = data[i];
      if (step % 5 == 0) {
        floor = std::min<int64_t>(n, floor + step % 13);
        index.ForgetBefore(floor);
      }
      const int64_t from = std::min<int64_t>(n, floor + step % 29);
      const int64_t found = plain.FindPair(c, from, n, n);
      const int64_t expected = found < 0 ? n : found;
      if (index.Find(from) != expected) {
        findings.Fail("PairIndex(", int(code), ").Find(", from, ") after forgetting before ", floor,
                      " with chunks of ", chunk);
      }
    }
  }
  memory.Close(handle);
  return findings.Text();
}

}  // namespace carving::testing
