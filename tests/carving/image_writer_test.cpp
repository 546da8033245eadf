// The writer: exact spans, the names it chooses, and that it never overwrites anything.
#include "carving/image_writer.h"

#include <gtest/gtest.h>

#include "testing/memory_file_system.h"
#include "carving/texts.h"

namespace carving {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

TEST(ImageWriter, CopiesExactlyTheSpan) {
  struct Case {
    int64_t s, p;
  } cases[] = {{10, 20}, {0, 2045}, {0, 2046}, {0, 2047}, {1000, 5094}, {500, 7000},
               {8000 - 6, 8000 - 2}};  // the last one ends with the input's last byte
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    const Bytes input = Counting(8000);
    fs.AddFile("in", input);
    ImageWriter writer(fs, ".");
    EXPECT_EQ(writer.Write("in", c.s, c.p, 1), "image1.jpg");
    const Bytes expected(input.begin() + c.s, input.begin() + c.p + 2);
    EXPECT_EQ(fs.FileBytes("image1.jpg"), expected) << c.s << ".." << c.p;
    EXPECT_EQ(fs.OpenCount(), 0);
  }
}

TEST(ImageWriter, ChoosesTheFirstNameThatNothingHas) {
  struct Case {
    std::vector<std::string> existing;
    int number;
    std::string expected;
  } cases[] = {
      {{}, 1, "image1.jpg"},
      {{"image1.jpg"}, 2, "image2.jpg"},
      {{"image1.jpg"}, 1, "image-rename-pls-1.jpg"},
      {{"image1.jpg", "image-rename-pls-1.jpg"}, 1, "image-rename-pls-1-2.jpg"},
      {{"image1.jpg", "image-rename-pls-1.jpg", "image-rename-pls-1-2.jpg"}, 1,
       "image-rename-pls-1-3.jpg"},
      {{"image-rename-pls-12.jpg"}, 12, "image12.jpg"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.AddFile("in", Counting(100));
    for (const std::string& name : c.existing) fs.AddFile(name, {0x42});
    ImageWriter writer(fs, ".");
    EXPECT_EQ(writer.Write("in", 0, 10, c.number), c.expected);
    for (const std::string& name : c.existing) EXPECT_EQ(fs.FileBytes(name), Bytes{0x42}) << name;
  }
}

TEST(ImageWriter, AFolderWithTheImageNameCountsAsTaken) {
  MemoryFileSystem fs;
  fs.AddFile("in", Counting(100));
  fs.AddFolder("image1.jpg");
  ImageWriter writer(fs, ".");
  EXPECT_EQ(writer.Write("in", 0, 10, 1), "image-rename-pls-1.jpg");
}

TEST(ImageWriter, NamesFollowTheImageNumberWithoutLeadingZeros) {
  EXPECT_EQ(texts::ImageName(1), "image1.jpg");
  EXPECT_EQ(texts::ImageName(120), "image120.jpg");
  EXPECT_EQ(texts::FallbackName(7), "image-rename-pls-7.jpg");
  EXPECT_EQ(texts::FurtherFallbackName(7, 2), "image-rename-pls-7-2.jpg");
}

}  // namespace
}  // namespace carving
