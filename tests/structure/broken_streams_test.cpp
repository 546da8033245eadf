// Broken streams: each is classified truncated or not an image, with the reason a person
// reads in --explain, and written only when partial images are asked for.
#include <gtest/gtest.h>

#include <functional>

#include "carving/number_text.h"
#include "carving/recipe.h"
#include "tests/structure/structure_harness.h"

namespace carving::testing {
namespace {

// Offset of the n-th (0-based) marker `code` among the segments before the first scan's
// data, or of the first SOS.
size_t SegmentAt(const Bytes& jpeg, uint8_t code, int n = 0) {
  // Starts behind the two-byte SOI and steps from segment to segment by their length fields, so
  // bytes inside a payload are not taken for a marker.
  size_t p = 2;
  while (p + 4 <= jpeg.size()) {
    // `n` drops only when the code matches, so n = 1 passes over the first match and returns the
    // second. The test stands before the SOS check below, so that SOS itself can be looked up.
    if (jpeg[p + 1] == code && n-- == 0) return p;
    if (jpeg[p + 1] == 0xDA) break;
    // The length field counts its own two bytes but not the marker's: a length of 0x0043 (67)
    // moves p on by 69.
    p += 2 + (size_t{jpeg[p + 2]} << 8 | jpeg[p + 3]);
  }
  // ADD_FAILURE marks the test failed but does not end it, so the caller goes on with offset 0.
  ADD_FAILURE() << "no such segment";
  return 0;
}

// Offset of the n-th (1-based) SOS anywhere in the file.
size_t NthScan(const Bytes& jpeg, int n) {
  // Tries each byte position instead of following length fields, because the scans after the first
  // lie behind entropy-coded data that has no length.
  for (size_t p = 0; p + 1 < jpeg.size(); ++p) {
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xDA && --n == 0) return p;
  }
  ADD_FAILURE() << "no such scan";
  return 0;
}

// Takes its input by value, so the shared fixtures stay unchanged. `n` must not exceed the size,
// or resize would append zeros instead of cutting.
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

std::string At(size_t offset) { return WithThousands(static_cast<int64_t>(offset)); }

// `make` and `reason` are functions so that the fixtures are read when the test runs, not while
// the kBroken table is initialized at program start.
struct Broken {
  const char* name;
  std::function<Bytes()> make;
  Verdict verdict;
  std::function<std::string()> reason;
};

// The fixture is read on the first call and kept; cases that change bytes work on a copy, since
// the others share this one.
const Bytes& Baseline() {
  static const Bytes b = Fixture("cjpeg-baseline.jpg");
  return b;
}
const Bytes& Progressive() {
  static const Bytes b = Fixture("cjpeg-progressive.jpg");
  return b;
}
const Bytes& Grey() {
  static const Bytes b = Fixture("cjpeg-grey.jpg");
  return b;
}

const Broken kBroken[] = {
    {"cut inside the scan", [] { return Cut(Baseline(), Baseline().size() - 100); },
     Verdict::kTruncated,
     [] { return "input ended inside scan 1 at " + At(Baseline().size() - 100); }},
    {"cut inside the third of ten scans",
     [] { return Cut(Progressive(), NthScan(Progressive(), 3) + 20); }, Verdict::kTruncated,
     [] { return "input ended inside scan 3 at " + At(NthScan(Progressive(), 3) + 20); }},
    {"cut inside a scan header", [] { return Cut(Baseline(), NthScan(Baseline(), 1) + 5); },
     Verdict::kNotAnImage,
     [] { return "input ended inside SOS at " + At(NthScan(Baseline(), 1) + 5); }},
    {"cut inside a table", [] { return Cut(Baseline(), SegmentAt(Baseline(), 0xDB) + 30); },
     Verdict::kNotAnImage,
     [] { return "input ended inside DQT at " + At(SegmentAt(Baseline(), 0xDB) + 30); }},
    {"cut where a marker belongs", [] { return Cut(Baseline(), SegmentAt(Baseline(), 0xDB)); },
     Verdict::kNotAnImage,
     [] {
       // The cut falls exactly on the first byte of DQT, between two segments, so the reason names
       // no segment the input ended in.
       return "input ended at " + At(SegmentAt(Baseline(), 0xDB)) + ", where a marker belongs";
     }},
    {"a new SOI inside the scan",
     [] {
       // Byte 1,200 lies in the scan data of the first copy, so the second copy's SOI stands at
       // offset 1,200, the number in the reason.
       return Join({Cut(Baseline(), 1200), Baseline()});
     },
     Verdict::kTruncated,
     [] { return std::string("SOI at 1,200 after scan 1, where it cannot be"); }},
    {"SOS before any frame header",
     [] {
       // The SOS is well formed in itself: length 8 is 2 for the length, 1 for the count, 2 for
       // one component and 3 for the spectral fields. Only the missing frame header is wrong.
       return Join({{0xFF, 0xD8}, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}});
     },
     Verdict::kNotAnImage, [] { return std::string("SOS at 2 before any frame header"); }},
    {"EOI before any frame header",
     [] {
       return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
     },
     Verdict::kNotAnImage, [] { return std::string("EOI at 2 before any frame header"); }},
    {"segment length 1", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00}; },
     Verdict::kNotAnImage, [] { return std::string("segment length 1 at 2"); }},
    {"a segment that lands on no marker",
     [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55}; },
     Verdict::kNotAnImage, [] { return std::string("no marker at 8 (found 33 44)"); }},
    {"a restart marker outside any scan",
     [] {
       return Bytes{0xFF, 0xD8, 0xFF, 0xD0, 0x00};
     },
     Verdict::kNotAnImage, [] { return std::string("RST0 at 2, where it cannot be"); }},
    {"five components",
     [] {
       Bytes b = Grey();
       // Offset 9 in a frame header is the component count, after marker (2), length (2),
       // precision (1), height (2) and width (2).
       b[SegmentAt(b, 0xC0) + 9] = 5;
       return b;
     },
     Verdict::kNotAnImage,
     [] {
       return "frame header at " + At(SegmentAt(Grey(), 0xC0)) + ": 1 to 4 components are allowed";
     }},
    {"width 0",
     [] {
       Bytes b = Baseline();
       // The width is the two bytes at offsets 7 and 8, so both must be cleared to make it 0.
       b[SegmentAt(b, 0xC0) + 7] = b[SegmentAt(b, 0xC0) + 8] = 0;
       return b;
     },
     Verdict::kNotAnImage,
     [] { return "frame header at " + At(SegmentAt(Baseline(), 0xC0)) + ": width 0"; }},
    {"a scan that names no component of the frame",
     [] {
       Bytes b = Grey();
       // In the scan header, offset 4 holds the component count and offset 5 the id of the first
       // component; the grey frame has no component 9.
       b[NthScan(b, 1) + 5] = 9;
       return b;
     },
     Verdict::kNotAnImage,
     [] {
       return "scan header at " + At(NthScan(Grey(), 1)) +
              ": it names a component the frame does not have";
     }},
    {"a scan that uses a Huffman table never defined",
     [] {
       Bytes b = Grey();
       // Offset 6 selects the tables of the first component: the high four bits DC, the low four
       // AC. 0x10 asks for DC table 1 and AC table 0.
       b[NthScan(b, 1) + 6] = 0x10;
       return b;
     },
     Verdict::kNotAnImage,
     [] {
       return "scan at " + At(NthScan(Grey(), 1)) +
              " uses Huffman DC table 1, which is not defined";
     }},
    {"a malformed Huffman table",
     [] {
       Bytes b = Baseline();
       // The 16 code counts start at offset 5, after marker, length and the class and id byte. One
       // bit gives only two codes, so three cannot fit.
       b[SegmentAt(b, 0xC4) + 5] = 3;  // three codes of length 1
       return b;
     },
     Verdict::kNotAnImage,
     [] { return "malformed table in DHT at " + At(SegmentAt(Baseline(), 0xC4)); }},
    {"EOI before any scan",
     [] {
       // Cutting right at the SOS keeps the headers before it, so the EOI lands at the offset
       // where the scan should have begun.
       return Join({Cut(Baseline(), NthScan(Baseline(), 1)), {0xFF, 0xD9}});
     },
     Verdict::kNotAnImage,
     [] { return "EOI at " + At(NthScan(Baseline(), 1)) + " before any scan"; }},
    {"a second frame header after the scan",
     [] {
       const Bytes& b = Baseline();
       const size_t sof = SegmentAt(b, 0xC0);
       // Nineteen bytes are the whole SOF0 of a three-component picture: 2 for the marker and a
       // length of 17, which is 8 plus 3 for each component.
       const Bytes frame(b.begin() + static_cast<long>(sof),
                         b.begin() + static_cast<long>(sof) + 19);
       // Dropping the last two bytes removes the EOI, so the extra frame header directly follows
       // the scan data, at size - 2.
       return Join({Cut(b, b.size() - 2), frame, {0xFF, 0xD9}});
     },
     Verdict::kTruncated,
     [] { return "second frame header SOF0 at " + At(Baseline().size() - 2); }},
};

TEST(BrokenStreams, EachIsClassifiedWithItsReason) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.name);
    const Bytes input = b.make();
    const OneWalk walk = WalkOnce(input);
    EXPECT_EQ(walk.result.verdict, b.verdict);
    EXPECT_EQ(walk.reason, b.reason());
    // The pass writes none of them, and gives the same reason for the candidate.
    const StructureRun run = RunStructure(input);
    // Only offset 0 must stay unwritten. An input may hold a good picture further on, as the case
    // with a new SOI does at 1,200.
    for (const Written& w : run.images)
      EXPECT_NE(w.record.offset, 0) << "written: " << w.record.layout;
    ASSERT_FALSE(run.reasons.empty());
    // The broken picture begins at offset 0, so its reason is the first one in the list.
    EXPECT_EQ(run.reasons[0], b.reason());
  }
}

TEST(BrokenStreams, TruncatedImagesAreWrittenOnlyWhenAskedAndMarkedPartial) {
  const Bytes& whole = Baseline();
  const Bytes cut = Cut(whole, 1200);
  // A picture cut short by the next one, then that next one whole.
  const Bytes input = Join({Filler(50), cut, whole, Filler(50)});
  const StructureRun plain = RunStructure(input);
  ASSERT_EQ(plain.images.size(), 1u);
  EXPECT_TRUE(plain.images[0].bytes == whole);
  // The second SOI stands at 50 filler bytes + 1,200 bytes of the cut picture = 1,250.
  EXPECT_EQ(plain.reasons.at(0), "SOI at 1,250 after scan 1, where it cannot be");

  const StructureRun kept = RunStructure(input, true);
  ASSERT_EQ(kept.images.size(), 2u);
  EXPECT_TRUE(kept.images[0].record.partial);
  EXPECT_TRUE(kept.images[0].bytes == cut);
  // The layout ends with SOS and has no EOI, which is how a cut picture shows here; repeated
  // segments are folded into a count.
  EXPECT_EQ(kept.images[0].record.layout, "APP0 DQT\u00d72 SOF0 DHT\u00d74 SOS");
  EXPECT_EQ(kept.images[0].record.width, 70);
  EXPECT_FALSE(kept.images[1].record.partial);
  // The partial image stops where the next SOI begins, so the picture behind it is still found and
  // written in full.
  EXPECT_TRUE(kept.images[1].bytes == whole);

  // At the input's end: the partial image runs to the last byte.
  const StructureRun tail = RunStructure(Join({Filler(9), cut}), true);
  ASSERT_EQ(tail.images.size(), 1u);
  EXPECT_TRUE(tail.images[0].record.partial);
  EXPECT_TRUE(tail.images[0].bytes == cut);
}

// A picture whose Exif thumbnail survives while the picture is cut: the thumbnail is a
// whole JPEG of its own and is the one thing there is to recover.
TEST(BrokenStreams, ThumbnailOfACutPictureIsStillAPicture) {
  // The Exif segment stands before the scan, so taking 300 bytes off the end leaves the thumbnail
  // untouched.
  const Bytes jpeg = Fixture("jfif-exif-thumbnail.jpg");
  const StructureRun run = RunStructure(Cut(jpeg, jpeg.size() - 300));
  ASSERT_EQ(run.images.size(), 1u);
  // An offset above 0 together with the small size shows that the image is the embedded thumbnail
  // and not the outer picture, which starts at 0.
  EXPECT_GT(run.images[0].record.offset, 0);
  EXPECT_LT(run.images[0].bytes.size(), 1200u);
}

}  // namespace
}  // namespace carving::testing
