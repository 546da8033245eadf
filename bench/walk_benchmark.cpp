// The walk alone, on inputs held in memory (no disk, no page cache): how fast the engine
// passes over filler, over FF-dense bytes, over many candidates, and over many pictures.
// Pictures are found and named but not written (a dry run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include "carving/byte_scan.h"
#include "carving/extraction_pass.h"
#include "samples/jpeg_layouts.h"
#include "testing/memory_file_system.h"

namespace {

using carving::MemoryFileSystem;
using korvex::samples::Bytes;
using korvex::samples::Filler;

constexpr size_t kMiB = size_t{1} << 20;

Bytes Picture(int k) {
  korvex::samples::PictureSpec spec{160, 120, 85, static_cast<uint64_t>(k), 10};
  return korvex::samples::WithLayout(korvex::samples::EncodePicture(spec), 1 + k % 11);
}

// `size` bytes of filler made by `fill`, with `pictures` pictures spread evenly.
template <typename Fill>
Bytes Input(size_t size, int pictures, Fill fill) {
  Bytes bytes(size);
  fill(bytes.data(), size);
  for (int k = 0; k < pictures; ++k) {
    const Bytes p = Picture(k);
    const size_t at = (size / static_cast<size_t>(pictures + 1)) * static_cast<size_t>(k + 1);
    bytes[at - 1] = 0x00;
    std::copy(p.begin(), p.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    bytes[at + p.size()] = 0x00;
  }
  return bytes;
}

void RunWalk(benchmark::State& state, const Bytes& input, int expected) {
  MemoryFileSystem fs;
  fs.AddFile("input.bin", input);
  carving::NullProgress progress;
  for (auto _ : state) {
    carving::ExtractionPass pass(fs, progress, {.output_folder = ".", .dry_run = true});
    pass.Run("input.bin");
    if (pass.ImagesWritten() != expected) state.SkipWithError("wrong number of pictures");
    benchmark::DoNotOptimize(pass.ImagesWritten());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
}

void BM_WalkRandom(benchmark::State& state) {
  static const Bytes input =
      Input(64 * kMiB, 16, [](uint8_t* p, size_t n) { Filler(1).Random(p, n); });
  RunWalk(state, input, 16);
}

void BM_WalkZeros(benchmark::State& state) {
  static const Bytes input =
      Input(64 * kMiB, 16, [](uint8_t* p, size_t n) { std::fill_n(p, n, 0); });
  RunWalk(state, input, 16);
}

void BM_WalkText(benchmark::State& state) {
  static const Bytes input =
      Input(64 * kMiB, 16, [](uint8_t* p, size_t n) { Filler(2).Text(p, n); });
  RunWalk(state, input, 16);
}

// Every other byte FF, as in runs of markers or fill bytes.
void BM_WalkFFDense(benchmark::State& state) {
  static const Bytes input = Input(16 * kMiB, 16, [](uint8_t* p, size_t n) {
    Filler(3).Random(p, n);
    for (size_t i = 0; i < n; i += 2) p[i] = 0xFF;
    korvex::samples::ScrubCandidates(p, n);
  });
  RunWalk(state, input, 16);
}

// FF D8 FF DB every 16 bytes and no FF D9: a million candidates, each with an end search.
void BM_WalkAdversarial(benchmark::State& state) {
  static const Bytes input = [] {
    Bytes b(16 * kMiB, 0);
    for (size_t i = 0; i < b.size(); i += 16)
      b[i] = 0xFF, b[i + 1] = 0xD8, b[i + 2] = 0xFF, b[i + 3] = 0xDB;
    return b;
  }();
  RunWalk(state, input, 0);
}

// SOI APP0 every 16 bytes, a DQT in each and no FF D9: every candidate runs the whole APP0
// group, its fallback searching for DQT and then for the end.
void BM_WalkAdversarialApp0(benchmark::State& state) {
  static const Bytes input = [] {
    Bytes b(16 * kMiB, 0);
    for (size_t i = 0; i < b.size(); i += 16) {
      b[i] = 0xFF, b[i + 1] = 0xD8, b[i + 2] = 0xFF, b[i + 3] = 0xE0, b[i + 5] = 0x10;
      b[i + 8] = 0xFF, b[i + 9] = 0xDB;
    }
    return b;
  }();
  RunWalk(state, input, 0);
}

// Pictures back to back with little filler: the recipes and the resume after each image.
void BM_WalkManyPictures(benchmark::State& state) {
  static const Bytes input = [] {
    Bytes b;
    for (int k = 0; k < 2000; ++k) {
      const Bytes p = Picture(k % 44);
      b.insert(b.end(), 64, 0x20);
      b.insert(b.end(), p.begin(), p.end());
    }
    return b;
  }();
  RunWalk(state, input, 2000);
}

// The searches inside one chunk (256 KiB, as the engine reads), on each scan path the
// processor has: arg 0 is the path (0 plain, 1 SSE2, 2 AVX2), arg 1 the bytes (0 random
// filler, 1 every other byte FF and the bytes between 00 or FF (no pair, no marker:
// what stops memchr most), 2 entropy-coded-like: random with each FF stuffed).
const Bytes& ChunkBytes(int64_t kind) {
  static const std::array<Bytes, 3> kinds = [] {
    constexpr size_t n = size_t{256} << 10;
    Bytes random(n), dense(n), entropy(n);
    Filler(4).Random(random.data(), n);
    Filler(5).Random(dense.data(), n);
    for (size_t i = 0; i < n; ++i) dense[i] = i % 2 == 0 || dense[i] < 0x80 ? 0xFF : 0x00;
    Filler(6).Random(entropy.data(), n);
    for (size_t i = 0; i + 1 < n; ++i) {
      if (entropy[i] == 0xFF) entropy[++i] = 0x00;
    }
    entropy[n - 1] = 0x00;
    return std::array<Bytes, 3>{random, dense, entropy};
  }();
  return kinds[static_cast<size_t>(kind)];
}

bool UsePath(benchmark::State& state) {
  const auto path = static_cast<carving::ScanPath>(state.range(0));
  for (carving::ScanPath available : carving::AvailableScanPaths()) {
    if (available == path) {
      carving::SetScanPath(path);
      state.SetLabel(carving::ScanPathName(path));
      return true;
    }
  }
  state.SkipWithError("this processor lacks the path");
  return false;
}

void BM_ScanPairInChunk(benchmark::State& state) {
  const Bytes& chunk = ChunkBytes(state.range(1));
  if (!UsePath(state)) return;
  for (auto _ : state) {
    // Each hit resumes the search one byte after it, as the walk does.
    size_t from = 0;
    while (from + 1 < chunk.size()) {
      from += carving::ScanForPair(chunk.data() + from, chunk.size() - from, 0xFF, 0xD9) + 1;
    }
    benchmark::DoNotOptimize(from);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(chunk.size()));
  carving::SetScanPath(carving::AvailableScanPaths().back());
}

void BM_ScanMarkerInChunk(benchmark::State& state) {
  const Bytes& chunk = ChunkBytes(state.range(1));
  if (!UsePath(state)) return;
  for (auto _ : state) {
    size_t from = 0;
    while (from + 1 < chunk.size()) {
      from += carving::ScanForMarker(chunk.data() + from, chunk.size() - from) + 1;
    }
    benchmark::DoNotOptimize(from);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(chunk.size()));
  carving::SetScanPath(carving::AvailableScanPaths().back());
}

// The whole walk on random filler, on each path.
void BM_WalkRandomOnPath(benchmark::State& state) {
  static const Bytes input =
      Input(64 * kMiB, 16, [](uint8_t* p, size_t n) { Filler(1).Random(p, n); });
  if (!UsePath(state)) return;
  RunWalk(state, input, 16);
  carving::SetScanPath(carving::AvailableScanPaths().back());
}

BENCHMARK(BM_WalkRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkZeros)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFFDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAdversarial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAdversarialApp0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkManyPictures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPairInChunk)->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_ScanMarkerInChunk)->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_WalkRandomOnPath)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
