// Real encoder outputs, planted in filler: each is recovered byte for byte, with its frame
// as a decoder reads it, and nothing else is written (no thumbnail, no preview).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "tests/structure/structure_harness.h"

namespace carving::testing {
namespace {

struct Encoded {
  const char* file;
  int pictures;              // an MPO holds more than one
  const char* layout_part;   // must appear in the first picture's layout
  const char* layout_lacks;  // must not ("" for no such check)
};

const Encoded kEncoded[] = {
    {"cjpeg-baseline.jpg", 1, "APP0 DQT", ""},
    {"cjpeg-progressive.jpg", 1, "SOF2", ""},
    {"cjpeg-arithmetic.jpg", 1, "SOF9", "DHT"},
    {"cjpeg-restart.jpg", 1, "DRI", ""},
    {"cjpeg-grey.jpg", 1, "SOF0", ""},
    {"cjpeg-444.jpg", 1, "SOF0", ""},
    {"cjpeg-422.jpg", 1, "SOF0", ""},
    {"cjpeg-420-optimized.jpg", 1, "SOF0", ""},
    {"cjpeg-q100.jpg", 1, "SOF0", ""},
    {"jpegtran-progressive.jpg", 1, "SOF2", ""},
    {"jpegtran-rotated.jpg", 1, "SOF0", ""},
    {"imagemagick-cmyk.jpg", 1, "APP14", ""},
    {"imagemagick-progressive.jpg", 1, "SOF2", ""},
    {"pillow-default.jpg", 1, "SOF0", ""},
    {"pillow-q95-444.jpg", 1, "SOF0", ""},
    {"pillow-stereo.mpo", 2, "APP2", ""},
    {"mjpeg-frame-no-dht.jpg", 1, "APP0 DQT", "DHT"},
    {"exif-camera.jpg", 1, "APP1", "APP0"},
    {"jfif-exif-thumbnail.jpg", 1, "APP0 APP1", ""},
    {"exiftool-all.jpg", 1, "APP13", ""},
    {"exif-comment.jpg", 1, "APP1 COM", "APP0"},
};

// The frame as libjpeg-turbo reads it: width, height, components.
struct FrameSize {
  int width = 0, height = 0, components = 0;
};
FrameSize DecoderFrame(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  FrameSize f;
  int subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &f.width,
                                &f.height, &subsampling, &colorspace),
            0);
  f.components = colorspace == TJCS_GRAY                              ? 1
                 : colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? 4
                                                                      : 3;
  tjDestroy(tj);
  return f;
}

TEST(RealEncoders, EachPlantedPictureIsRecoveredExactly) {
  for (const Encoded& e : kEncoded) {
    SCOPED_TRACE(e.file);
    const Bytes jpeg = Fixture(e.file);
    ASSERT_FALSE(jpeg.empty());
    const Bytes before = Filler(1000, 1), after = Filler(777, 2);
    // Small read chunks put chunk boundaries inside every segment and scan.
    for (size_t chunk : {size_t{0}, size_t{7}}) {
      const StructureRun run = RunStructure(Join({before, jpeg, after}), false, chunk);
      ASSERT_EQ(run.error, "");
      ASSERT_EQ(static_cast<int>(run.images.size()), e.pictures);
      Bytes joined;
      for (const Written& w : run.images) {
        EXPECT_FALSE(w.record.partial);
        EXPECT_EQ(w.record.recipe, 0);
        joined.insert(joined.end(), w.bytes.begin(), w.bytes.end());
      }
      EXPECT_EQ(run.images[0].record.offset, 1000);
      EXPECT_TRUE(joined == jpeg) << "the pictures together are the file, byte for byte";
      const ImageRecord& first = run.images[0].record;
      EXPECT_NE(first.layout.find(e.layout_part), std::string::npos) << first.layout;
      if (*e.layout_lacks) {
        EXPECT_EQ(first.layout.find(e.layout_lacks), std::string::npos) << first.layout;
      }
      EXPECT_EQ(first.layout.substr(first.layout.size() - 3), "EOI");
      const FrameSize frame = DecoderFrame(run.images[0].bytes);
      EXPECT_EQ(first.width, frame.width);
      EXPECT_EQ(first.height, frame.height);
      EXPECT_EQ(first.components, frame.components);
    }
  }
}

// Every fixture back to back, then again with filler between: each one once, in order; the
// thumbnails inside the Exif pictures are payload and are not written.
TEST(RealEncoders, BackToBackPicturesComeOutOneEach) {
  for (bool gaps : {false, true}) {
    Bytes input;
    std::vector<Bytes> pictures;
    for (const Encoded& e : kEncoded) {
      const Bytes jpeg = Fixture(e.file);
      input.insert(input.end(), jpeg.begin(), jpeg.end());
      if (gaps) {
        const Bytes gap = Filler(131, static_cast<uint32_t>(input.size()));
        input.insert(input.end(), gap.begin(), gap.end());
      }
      pictures.push_back(jpeg);
    }
    const StructureRun run = RunStructure(input);
    size_t expected = 0;
    for (const Encoded& e : kEncoded) expected += static_cast<size_t>(e.pictures);
    ASSERT_EQ(run.images.size(), expected);
    size_t k = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      Bytes joined;
      for (int p = 0; p < kEncoded[i].pictures; ++p) {
        joined.insert(joined.end(), run.images[k].bytes.begin(), run.images[k].bytes.end());
        ++k;
      }
      EXPECT_TRUE(joined == pictures[i]) << kEncoded[i].file;
    }
  }
}

TEST(RealEncoders, LayoutFoldsRepeatsAndNamesEveryMarker) {
  const OneWalk walk = WalkOnce(Fixture("cjpeg-baseline.jpg"));
  EXPECT_EQ(walk.result.verdict, Verdict::kComplete);
  EXPECT_EQ(walk.layout, "APP0 DQT\u00d72 SOF0 DHT\u00d74 SOS EOI");
  EXPECT_EQ(walk.result.scans, 1);
  EXPECT_EQ(WalkOnce(Fixture("cjpeg-progressive.jpg")).result.scans, 10);
}

}  // namespace
}  // namespace carving::testing
