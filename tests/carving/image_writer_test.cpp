// The writer: exact spans, the names it chooses, and that it never overwrites anything.
#include "carving/image_writer.h"

#include <gtest/gtest.h>

#include "carving/file_error.h"
#include "carving/texts.h"
#include "testing/memory_file_system.h"

namespace carving {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// The input as the pass holds it: open for reading.
FileHandle OpenInput(MemoryFileSystem& fs) {
  FileHandle handle = kNoFile;
  EXPECT_EQ(fs.OpenRead("in", &handle), 0);
  return handle;
}

TEST(ImageWriter, CopiesExactlyTheSpan) {
  struct Case {
    int64_t s, p;
  } cases[] = {{10, 20},     {0, 2045},   {0, 2046},           {0, 2047},
               {1000, 5094}, {500, 7000}, {8000 - 6, 8000 - 2}};  // the last one ends with the
                                                                  // input's last byte
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    const Bytes input = Counting(8000);
    fs.AddFile("in", input);
    ImageWriter writer(fs, ".");
    EXPECT_EQ(writer.Write(OpenInput(fs), c.s, c.p, 1), "image1.jpg");
    const Bytes expected(input.begin() + c.s, input.begin() + c.p + 2);
    EXPECT_EQ(fs.FileBytes("image1.jpg"), expected) << c.s << ".." << c.p;
    EXPECT_EQ(fs.OpenCount(), 1) << "only the input stays open";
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
      {{"image1.jpg", "image-rename-pls-1.jpg", "image-rename-pls-1-2.jpg"},
       1,
       "image-rename-pls-1-3.jpg"},
      {{"image-rename-pls-12.jpg"}, 12, "image12.jpg"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.AddFile("in", Counting(100));
    for (const std::string& name : c.existing) fs.AddFile(name, {0x42});
    ImageWriter writer(fs, ".");
    EXPECT_EQ(writer.Write(OpenInput(fs), 0, 10, c.number), c.expected);
    for (const std::string& name : c.existing) EXPECT_EQ(fs.FileBytes(name), Bytes{0x42}) << name;
  }
}

TEST(ImageWriter, AFolderWithTheImageNameCountsAsTaken) {
  MemoryFileSystem fs;
  fs.AddFile("in", Counting(100));
  fs.AddFolder("image1.jpg");
  ImageWriter writer(fs, ".");
  EXPECT_EQ(writer.Write(OpenInput(fs), 0, 10, 1), "image-rename-pls-1.jpg");
}

// The copy comes from the handle the pass opened: a file put under the input's name
// afterwards gives nothing away, and the folder is the one opened at the first image even
// when its name is taken over later.
TEST(ImageWriter, CopiesFromTheOpenInputIntoTheFolderOpenedFirst) {
  MemoryFileSystem fs;
  const Bytes input = Counting(100);
  fs.AddFile("in", input);
  fs.AddFolder("out");
  ImageWriter writer(fs, "out");
  const FileHandle handle = OpenInput(fs);
  EXPECT_EQ(writer.Write(handle, 0, 10, 1), "image1.jpg");
  fs.ReplaceFile("in", Bytes(100, 0x5A));
  EXPECT_EQ(writer.Write(handle, 20, 40, 2), "image2.jpg");
  EXPECT_EQ(fs.FileBytes("out/image2.jpg"), Bytes(input.begin() + 20, input.begin() + 42));
  EXPECT_EQ(fs.OpenFolderCount(), 1);
  fs.RemoveFolder("out");
  EXPECT_THROW(writer.Write(handle, 50, 60, 3), FileError);
  EXPECT_FALSE(fs.HasFile("image3.jpg"));
}

// A picture in pieces: every span comes, in the order given, from the handle opened at the
// load (the file put under the input's name meanwhile gives nothing), into one file; a
// span that runs past the input's end leaves no image and no temporary file behind.
TEST(ImageWriter, WriteSpansJoinsThePiecesFromTheOpenInputWholeOrNotAtAll) {
  using Span = ImageWriter::Span;
  struct Case {
    std::vector<Span> spans;
    bool fits;
  } cases[] = {
      {{{0, 12}}, true},
      {{{100, 50}, {10, 30}}, true},      // the second piece lies before the first
      {{{0, 4096}, {6000, 2000}}, true},  // the last piece ends with the input
      {{{500, 10}, {510, 10}, {900, 1}}, true},
      {{{0, 10}, {7990, 11}}, false},  // one byte past the end
      {{{8000, 2}, {0, 10}}, false},   // the first piece starts at the end
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    const Bytes input = Counting(8000);
    fs.AddFile("in", input);
    fs.AddFolder("out");
    ImageWriter writer(fs, "out");
    const FileHandle handle = OpenInput(fs);
    fs.ReplaceFile("in", Bytes(8000, 0x5A));
    Bytes expected;
    for (const Span& span : c.spans) {
      if (span.offset + span.length > static_cast<int64_t>(input.size())) break;
      expected.insert(expected.end(), input.begin() + span.offset,
                      input.begin() + span.offset + span.length);
    }
    std::vector<std::string> left;
    if (c.fits) {
      EXPECT_EQ(writer.WriteSpans(handle, c.spans, 1), "image1.jpg");
      EXPECT_EQ(fs.FileBytes("out/image1.jpg"), expected) << c.spans.size() << " spans";
    } else {
      EXPECT_THROW(writer.WriteSpans(handle, c.spans, 1), FileError);
      EXPECT_FALSE(fs.HasFile("out/image1.jpg"));
    }
    ASSERT_EQ(fs.ListFolder("out", &left), 0);
    EXPECT_EQ(left.size(), c.fits ? 1u : 0u) << "nothing but the image stays in the folder";
    EXPECT_EQ(fs.OpenCount(), 1) << "only the input stays open";
  }
}

TEST(ImageWriter, NamesFollowTheImageNumberWithoutLeadingZeros) {
  EXPECT_EQ(texts::ImageName(1), "image1.jpg");
  EXPECT_EQ(texts::ImageName(120), "image120.jpg");
  EXPECT_EQ(texts::FallbackName(7), "image-rename-pls-7.jpg");
  EXPECT_EQ(texts::FurtherFallbackName(7, 2), "image-rename-pls-7-2.jpg");
}

}  // namespace
}  // namespace carving
