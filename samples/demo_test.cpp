// The pictures the samples plant are real JPEGs that decode, and the engine finds each
// one whole, by the recipe its layout was made for.
#include "samples/demo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "carving/extraction_pass.h"
#include "testing/memory_file_system.h"

namespace korvex::samples {
namespace {

using carving::ExtractionPass;
using carving::MemoryFileSystem;
using carving::NullProgress;

TEST(JpegLayouts, EveryLayoutDecodesAndIsFoundByItsRecipe) {
  // The second picture is no multiple of 16 pixels either way, so its edge blocks are partly
  // filled; the encoder's 4:2:0 sampling works in blocks of 16 by 16.
  const PictureSpec specs[] = {{16, 16, 50, 7, 0}, {97, 61, 95, 8, 40}};
  for (const PictureSpec& spec : specs) {
    const Bytes plain = EncodePicture(spec);
    for (int recipe = 1; recipe <= 11; ++recipe) {
      SCOPED_TRACE("recipe " + std::to_string(recipe) + ", width " + std::to_string(spec.width));
      const Bytes image = WithLayout(plain, recipe);
      int w = 0, h = 0;
      ASSERT_TRUE(Decodes(image, &w, &h));
      EXPECT_EQ(w, spec.width);
      EXPECT_EQ(h, spec.height);

      // 37 bytes of filler before the picture and 23 after it.
      Bytes input(37 + image.size() + 23, 0x42);
      // Neither filler value is FF, so no marker can begin in the filler, and the image must be
      // found at exactly 37.
      std::fill(input.begin(), input.begin() + 37, 0x41);
      std::copy(image.begin(), image.end(), input.begin() + 37);
      MemoryFileSystem fs;
      fs.AddFolder("out");
      fs.AddFile("in.bin", input);
      NullProgress progress;
      ExtractionPass pass(fs, progress, {.output_folder = "out"});
      pass.Run("in.bin");
      // The test must stop here on a wrong count, as the next lines read the first record.
      ASSERT_EQ(pass.Images().size(), 1u);
      EXPECT_EQ(pass.Images()[0].recipe, recipe);
      EXPECT_EQ(pass.Images()[0].offset, 37);
      EXPECT_EQ(fs.FileBytes("out/image1.jpg"), image);
    }
  }
}

TEST(JpegLayouts, FillerHoldsNoCandidate) {
  Filler filler(99);
  Bytes bytes(1 << 20);
  filler.Random(bytes.data(), bytes.size());
  // Two candidates overlap here, at 0 and 2. Clearing byte 2 ends both, as it is the third byte of
  // one and the first of the other; the last FF D8 has no byte after it and stays.
  Bytes tricky = {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xD8};
  bytes.insert(bytes.end(), tricky.begin(), tricky.end());
  ScrubCandidates(bytes.data(), bytes.size());
  for (size_t i = 0; i + 2 < bytes.size(); ++i) {
    ASSERT_FALSE(bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) << i;
  }
}

// The committed demo input, carved from disk as a first run does.
TEST(DemoInput, CarvesEveryPlantedPictureWhole) {
  std::ifstream in(KORVEX_DEMO_INPUT, std::ios::binary);
  ASSERT_TRUE(in) << "samples/demo.bin is missing: run scripts/make-demo.sh";
  const Bytes demo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const auto out =
      std::filesystem::temp_directory_path() / ("korvex-demo-test-" + std::to_string(::getpid()));
  // A leftover image1.jpg would push the pass to its fallback name, and the name check below would
  // fail.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  NullProgress progress;
  ExtractionPass pass(carving::RealFileSystem(), progress, {.output_folder = out.string()});
  pass.Run(KORVEX_DEMO_INPUT);

  // The loop below reads one record for each recipe, so the counts must agree before it starts.
  ASSERT_EQ(pass.Images().size(), kDemoRecipes.size());
  EXPECT_EQ(pass.ResultText(), "Extracted 11 jpegs total");
  for (size_t i = 0; i < kDemoRecipes.size(); ++i) {
    const carving::ImageRecord& image = pass.Images()[i];
    SCOPED_TRACE(image.file);
    EXPECT_EQ(image.recipe, kDemoRecipes[i]);
    EXPECT_EQ(image.file, "image" + std::to_string(i + 1) + ".jpg");
    std::ifstream written(out / image.file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The carved file is compared with the span of the demo input that its record names, so both
    // the record and the bytes written are tested.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), demo.begin() + image.offset,
                           demo.begin() + image.offset + image.length) &&
                static_cast<int64_t>(bytes.size()) == image.length);
    EXPECT_TRUE(Decodes(bytes));
  }
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace korvex::samples
