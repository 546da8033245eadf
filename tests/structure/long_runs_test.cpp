// Hostile structures that would make the walk's work grow faster than the input: runs of
// segments that hop over each other to the end of the input, and many frame headers that
// lead into one long chain of scans. The work must stay linear, real pictures must still
// be found, and sharing work between candidates must never change a candidate's answer.
#include <gtest/gtest.h>

#include <string>

#include "structure_harness.h"
#include "testing/pass_harness.h"

namespace carving::testing {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

void PutSegment(Bytes& out, size_t at, uint8_t code, size_t length) {
  out[at] = 0xFF;
  out[at + 1] = code;
  out[at + 2] = static_cast<uint8_t>(length >> 8);
  out[at + 3] = static_cast<uint8_t>(length);
}

// A real picture with `header_bytes` of APP15 segments between its SOI and the rest.
Bytes WithLongHeader(const Bytes& picture, size_t header_bytes) {
  constexpr size_t kSegment = 65535 + 2;
  Bytes header(header_bytes, 0x20);
  for (size_t at = 0; at < header_bytes; at += kSegment) {
    const size_t length = std::min(kSegment, header_bytes - at) - 2;
    PutSegment(header, at, 0xEF, length);
  }
  Bytes out(picture.begin(), picture.begin() + 2);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), picture.begin() + 2, picture.end());
  return out;
}

TEST(LongRuns, SegmentsAreBelievedForEightMebibytes) {
  const Bytes picture = Fixture("cjpeg-baseline.jpg");
  // Segments of at least 4 bytes (a bare APP15) whose sizes sum to the header's length.
  const Bytes seven = WithLongHeader(picture, static_cast<size_t>(7 * kMiB) + 4);
  const StructureRun kept = RunStructure(seven);
  ASSERT_EQ(kept.images.size(), 1u);
  EXPECT_EQ(kept.images[0].bytes, seven);

  const Bytes nine = WithLongHeader(picture, static_cast<size_t>(9 * kMiB) + 4);
  const StructureRun refused = RunStructure(nine);
  EXPECT_TRUE(refused.images.empty());
  ASSERT_FALSE(refused.reasons.empty());
  EXPECT_EQ(refused.reasons[0],
            "segments from 2 run on past 8,388,608 bytes with no frame header, scan or EOI");
}

// Every 4 KiB a candidate whose APP1 hops 64 KiB onto the APP1 of a candidate further on:
// sixteen runs side by side through the whole input. Near the end, some runs reach a real
// picture's header, one reaches a byte that is no marker, and the rest run off the end.
Bytes HoppingInput(int64_t size) {
  constexpr size_t kBlock = 4096;
  const auto blocks = static_cast<size_t>(size) / kBlock;
  Bytes out = Filler(static_cast<size_t>(size));
  const Bytes picture = Fixture("cjpeg-progressive.jpg");
  for (size_t k = 0; k < blocks; ++k) {
    const size_t at = k * kBlock;
    const bool last_of_its_run = k + 16 >= blocks;
    if (last_of_its_run && k % 16 < 8) {
      std::copy(picture.begin(), picture.end(), out.begin() + static_cast<ptrdiff_t>(at));
      continue;
    }
    out[at] = 0xFF;
    out[at + 1] = 0xD8;
    if (last_of_its_run && k % 16 == 9) continue;  // FF D8 then filler: no marker
    PutSegment(out, at + 2, 0xE1, 16 * kBlock - 2);
  }
  return out;
}

TEST(LongRuns, SharedRunsGiveEachCandidateItsOwnWalk) {
  const Bytes input = HoppingInput(12 * kMiB);
  const auto size = static_cast<int64_t>(input.size());
  MemoryFileSystem fs;
  fs.AddFile("in.bin", input);
  FileHandle handle = kNoFile;
  ASSERT_EQ(fs.OpenRead("in.bin", &handle), 0);
  MemoryFileSystem own_fs;  // the walks of their own read apart from the shared one
  own_fs.AddFile("in.bin", input);
  FileHandle own_handle = kNoFile;
  ASSERT_EQ(own_fs.OpenRead("in.bin", &own_handle), 0);
  InputBuffer shared_buffer(fs, handle, size);
  StructureWalk shared(shared_buffer, size);
  int complete = 0, too_long = 0;
  for (int64_t soi = 0; soi + 1 < size; soi += 4096) {
    shared.ForgetBefore(soi);
    const WalkResult together = shared.Walk(soi);
    // A walk of its own, with small chunks so that it reads little.
    InputBuffer own_buffer(own_fs, own_handle, size, 4096);
    StructureWalk own(own_buffer, size);
    const WalkResult alone = own.Walk(soi);
    ASSERT_EQ(DescribeWalk(together), DescribeWalk(alone)) << "candidate at " << soi;
    ASSERT_EQ(together.verdict, alone.verdict) << "candidate at " << soi;
    ASSERT_EQ(together.end, alone.end) << "candidate at " << soi;
    complete += together.verdict == Verdict::kComplete;
    too_long += together.problem == WalkProblem::kRunTooLong;
  }
  // Both kinds of answer occur: the runs that reach a picture within reach, and the rest.
  EXPECT_GT(complete, 500);
  EXPECT_GT(too_long, 500);
  // Each run is read about once, not once per candidate on it.
  EXPECT_LT(fs.BytesRead(), 3 * size);
  fs.Close(handle);
  own_fs.Close(own_handle);
}

// `frames` candidates, each a frame header whose next segment hops onto one chain of
// `scans` progressive DC scans that ends in filler, then a real progressive picture.
Bytes FramesIntoOneChain(int frames, int scans) {
  const Bytes sof = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
  constexpr size_t kCandidate = 2 + 13 + 4;
  Bytes out(static_cast<size_t>(frames) * kCandidate);
  const size_t chain = out.size();
  for (size_t k = 0; k < static_cast<size_t>(frames); ++k) {
    const size_t at = k * kCandidate;
    out[at] = 0xFF;
    out[at + 1] = 0xD8;
    std::copy(sof.begin(), sof.end(), out.begin() + static_cast<ptrdiff_t>(at + 2));
    PutSegment(out, at + 15, 0xE0, chain - (at + 15) - 2);
  }
  Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  dqt.resize(5 + 64, 1);
  out.insert(out.end(), dqt.begin(), dqt.end());
  const Bytes scan = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x55, 0x00};
  for (int i = 0; i < scans; ++i) out.insert(out.end(), scan.begin(), scan.end());
  const Bytes filler = Filler(64);
  out.insert(out.end(), filler.begin(), filler.end());
  const Bytes picture = Fixture("cjpeg-progressive.jpg");
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

TEST(LongRuns, ManyFramesIntoOneChainOfScansStayLinear) {
  const Bytes input = FramesIntoOneChain(3000, 40000);
  MemoryFileSystem fs;
  PassOptions options;
  options.mode = DetectionMode::kStructure;
  options.keep_records = true;
  const PassRun run = RunPass(fs, input, options);
  ASSERT_EQ(run.error, "");
  const auto size = static_cast<int64_t>(input.size());
  EXPECT_LE(run.walk_steps, 64 * size + 65536);
  // The picture behind the chain is still found whole.
  const Bytes picture = Fixture("cjpeg-progressive.jpg");
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0].offset, size - static_cast<int64_t>(picture.size()));
  EXPECT_EQ(run.records[0].length, static_cast<int64_t>(picture.size()));
}

}  // namespace
}  // namespace carving::testing
