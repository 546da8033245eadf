#include "carving/byte_scan.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KORVEX_X86 1
#include <immintrin.h>
#endif

namespace carving {

namespace {

// Whether FF `code` is a marker that ends entropy-coded data.
bool EndsEntropyData(uint8_t code) {
  return code != 0x00 && code != 0xFF && (code < 0xD0 || code > 0xD7);
}

// The byte-at-a-time ends of every path, from `i` on: jump to each `b` and look one byte
// back.
size_t PairTail(const uint8_t* p, size_t n, size_t i, uint8_t a, uint8_t b) {
  for (size_t k = i + 1; k < n;) {
    const void* hit = std::memchr(p + k, b, n - k);
    if (hit == nullptr) break;
    const size_t q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    if (p[q - 1] == a) return q - 1;
    k = q + 1;
  }
  return n - 1;
}

// Entropy-coded data holds an FF about every 256 bytes (each one stuffed), so jumping from
// FF to FF is the fast way through it without vectors.
size_t MarkerTail(const uint8_t* p, size_t n, size_t i) {
  while (i + 1 < n) {
    const void* hit = std::memchr(p + i, 0xFF, n - 1 - i);
    if (hit == nullptr) break;
    const size_t q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    if (EndsEntropyData(p[q + 1])) return q;
    i = q + 1;
  }
  return n - 1;
}

size_t PairPlain(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
  return PairTail(p, n, 0, a, b);
}

size_t MarkerPlain(const uint8_t* p, size_t n) { return MarkerTail(p, n, 0); }

#if KORVEX_X86

__attribute__((target("sse2"))) inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sixteen positions at a time: compare the block with `a` and the block one byte later
// with `b`; a set bit in both marks a pair. Bytes are never tested one by one, so runs of
// FF (erased flash, padding) cost no more than any other bytes.
__attribute__((target("sse2"))) size_t PairSse2(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  size_t i = 0;
  for (; i + 32 < n; i += 32) {
    const __m128i lo =
        _mm_and_si128(_mm_cmpeq_epi8(Load16(p + i), va), _mm_cmpeq_epi8(Load16(p + i + 1), vb));
    const __m128i hi = _mm_and_si128(_mm_cmpeq_epi8(Load16(p + i + 16), va),
                                     _mm_cmpeq_epi8(Load16(p + i + 17), vb));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(lo)) |
                          static_cast<unsigned>(_mm_movemask_epi8(hi)) << 16;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return PairTail(p, n, i, a, b);
}

// Of the positions in `prefix` (FF at p[k]), those whose next byte ends entropy-coded data.
__attribute__((target("sse2"))) inline unsigned EndingMarkers16(const uint8_t* p, unsigned prefix) {
  const __m128i code = Load16(p + 1);
  const __m128i not_end =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(code, _mm_setzero_si128()),
                                _mm_cmpeq_epi8(code, _mm_set1_epi8(static_cast<char>(0xFF)))),
                   _mm_cmpeq_epi8(_mm_and_si128(code, _mm_set1_epi8(static_cast<char>(0xF8))),
                                  _mm_set1_epi8(static_cast<char>(0xD0))));
  return prefix & ~static_cast<unsigned>(_mm_movemask_epi8(not_end));
}

// The FF bytes of a block first; only a block that holds one has its next bytes classed,
// so sparse FF (entropy-coded data) costs one compare a block and dense FF never stops
// the loop at each byte.
__attribute__((target("sse2"))) size_t MarkerSse2(const uint8_t* p, size_t n) {
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  size_t i = 0;
  for (; i + 64 < n; i += 64) {
    __m128i x[4];
    for (int k = 0; k < 4; ++k) x[k] = _mm_cmpeq_epi8(Load16(p + i + 16 * k), ff);
    const __m128i any = _mm_or_si128(_mm_or_si128(x[0], x[1]), _mm_or_si128(x[2], x[3]));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (int k = 0; k < 4; ++k) {
      const unsigned m = EndingMarkers16(p + i + 16 * static_cast<size_t>(k),
                                         static_cast<unsigned>(_mm_movemask_epi8(x[k])));
      if (m != 0) return i + 16 * static_cast<size_t>(k) + static_cast<size_t>(__builtin_ctz(m));
    }
  }
  return MarkerTail(p, n, i);
}

// As the SSE2 loops, thirty-two positions a vector. Helpers, not lambdas: a lambda would not
// carry the target attribute.
__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) size_t PairAvx2(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
  const __m256i va = _mm256_set1_epi8(static_cast<char>(a));
  const __m256i vb = _mm256_set1_epi8(static_cast<char>(b));
  size_t i = 0;
  for (; i + 64 < n; i += 64) {
    const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(Load32(p + i), va),
                                        _mm256_cmpeq_epi8(Load32(p + i + 1), vb));
    const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(Load32(p + i + 32), va),
                                        _mm256_cmpeq_epi8(Load32(p + i + 33), vb));
    const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctzll(mask));
  }
  return PairTail(p, n, i, a, b);
}

// Of the positions in `prefix` (FF at p[k]), those whose next byte ends entropy-coded data.
__attribute__((target("avx2"))) inline uint32_t EndingMarkers32(const uint8_t* p, uint32_t prefix) {
  const __m256i code = Load32(p + 1);
  const __m256i not_end = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(code, _mm256_setzero_si256()),
                      _mm256_cmpeq_epi8(code, _mm256_set1_epi8(static_cast<char>(0xFF)))),
      _mm256_cmpeq_epi8(_mm256_and_si256(code, _mm256_set1_epi8(static_cast<char>(0xF8))),
                        _mm256_set1_epi8(static_cast<char>(0xD0))));
  return prefix & ~static_cast<uint32_t>(_mm256_movemask_epi8(not_end));
}

__attribute__((target("avx2"))) size_t MarkerAvx2(const uint8_t* p, size_t n) {
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  size_t i = 0;
  for (; i + 64 < n; i += 64) {
    const __m256i x0 = _mm256_cmpeq_epi8(Load32(p + i), ff);
    const __m256i x1 = _mm256_cmpeq_epi8(Load32(p + i + 32), ff);
    const __m256i any = _mm256_or_si256(x0, x1);
    if (_mm256_testz_si256(any, any)) continue;
    const uint32_t m0 = EndingMarkers32(p + i, static_cast<uint32_t>(_mm256_movemask_epi8(x0)));
    if (m0 != 0) return i + static_cast<size_t>(__builtin_ctz(m0));
    const uint32_t m1 =
        EndingMarkers32(p + i + 32, static_cast<uint32_t>(_mm256_movemask_epi8(x1)));
    if (m1 != 0) return i + 32 + static_cast<size_t>(__builtin_ctz(m1));
  }
  return MarkerTail(p, n, i);
}

ScanPath Widest() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return ScanPath::kAvx2;
  if (__builtin_cpu_supports("sse2")) return ScanPath::kSse2;
  return ScanPath::kPlain;
}

#else

ScanPath Widest() { return ScanPath::kPlain; }

#endif

std::vector<ScanPath> Available() {
  std::vector<ScanPath> paths{ScanPath::kPlain};
  const ScanPath widest = Widest();
  if (widest >= ScanPath::kSse2) paths.push_back(ScanPath::kSse2);
  if (widest >= ScanPath::kAvx2) paths.push_back(ScanPath::kAvx2);
  return paths;
}

// Read on every search; relaxed, as it changes only between passes (tests, benchmarks).
std::atomic<ScanPath> current_path{Widest()};

}  // namespace

const std::vector<ScanPath>& AvailableScanPaths() {
  static const std::vector<ScanPath> paths = Available();
  return paths;
}

void SetScanPath(ScanPath path) { current_path.store(path, std::memory_order_relaxed); }

ScanPath CurrentScanPath() { return current_path.load(std::memory_order_relaxed); }

const char* ScanPathName(ScanPath path) {
  switch (path) {
    case ScanPath::kAvx2:
      return "avx2";
    case ScanPath::kSse2:
      return "sse2";
    case ScanPath::kPlain:
      break;
  }
  return "plain";
}

size_t ScanForPair(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
  if (n < 2) return n == 0 ? 0 : n - 1;
  switch (current_path.load(std::memory_order_relaxed)) {
#if KORVEX_X86
    case ScanPath::kAvx2:
      return PairAvx2(p, n, a, b);
    case ScanPath::kSse2:
      return PairSse2(p, n, a, b);
#endif
    default:
      return PairPlain(p, n, a, b);
  }
}

size_t ScanForMarker(const uint8_t* p, size_t n) {
  if (n < 2) return n == 0 ? 0 : n - 1;
  switch (current_path.load(std::memory_order_relaxed)) {
#if KORVEX_X86
    case ScanPath::kAvx2:
      return MarkerAvx2(p, n);
    case ScanPath::kSse2:
      return MarkerSse2(p, n);
#endif
    default:
      return MarkerPlain(p, n);
  }
}

}  // namespace carving
