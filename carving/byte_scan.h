// The searches inside one chunk of bytes, with as many positions tested at once as the
// processor allows. The widest path is chosen once when the program starts (AVX2 where the
// processor has it, else SSE2, else bytes through memchr); the build itself needs no
// processor flags, so one binary runs everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace carving {

enum class ScanPath { kPlain, kSse2, kAvx2 };

// The paths this processor runs, narrowest (kPlain) first.
const std::vector<ScanPath>& AvailableScanPaths();
// The path used from now on by every search (for tests and benchmarks: the choice made at
// start is the widest available). `path` must be one of AvailableScanPaths().
void SetScanPath(ScanPath path);
ScanPath CurrentScanPath();
const char* ScanPathName(ScanPath path);

// First i in [0, n - 1) with p[i] == a and p[i + 1] == b; n - 1 (or 0 when n is 0) if
// none. Reads p[0] to p[n - 1] only.
size_t ScanForPair(const uint8_t* p, size_t n, uint8_t a, uint8_t b);

// First i in [0, n - 1) where a marker that ends entropy-coded data begins: FF at i and at
// i + 1 a code that is none of 00, D0-D7 and FF. n - 1 (or 0) if none. Reads p[0] to
// p[n - 1] only.
size_t ScanForMarker(const uint8_t* p, size_t n);

}  // namespace carving
