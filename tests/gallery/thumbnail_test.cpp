// Previews: small, decodable, made at a fraction of the decoding work, and never a reason
// for the page to break or for the decoder to work without bound.
#include "cli/thumbnail.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "carving/file_system.h"
#include "samples/jpeg_layouts.h"

namespace cli {
namespace {

using korvex::samples::Bytes;
using korvex::samples::EncodePicture;

struct Header {
  int width = 0, height = 0, colorspace = -1;
};

// The preview's own header, read by the same library a browser's would agree with.
Header ReadHeader(const std::string& jpeg) {
  Header h;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0;
  if (tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()),
                          static_cast<unsigned long>(jpeg.size()), &h.width, &h.height,
                          &subsampling, &h.colorspace) != 0) {
    h = {};
  }
  tjDestroy(handle);
  return h;
}

// A flat picture of the given pixel format, encoded as TurboJPEG encodes it.
Bytes EncodeFlat(int width, int height, int format, int subsampling) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                        static_cast<size_t>(tjPixelSize[format]),
                                    0x60);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(
      tjCompress2(handle, pixels.data(), width, 0, height, format, &out, &size, subsampling, 80, 0),
      0);
  Bytes bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

Thumbnail Of(const Bytes& bytes) { return MakeThumbnail(bytes.data(), bytes.size()); }

TEST(Thumbnail, FitsTheSmallSquareKeepsTheAspectAndTellsTheImagesOwnSize) {
  const struct {
    int width, height;
    int preview_width, preview_height;
  } cases[] = {
      {1600, 1200, 120, 90},  // decoded at 1/8, then shrunk
      {480, 960, 60, 120},    // taller than wide
      {64, 48, 64, 48},       // small: decoded whole, never enlarged
      {3000, 8, 120, 1},      // a sliver keeps at least one row
  };
  for (const auto& c : cases) {
    const Thumbnail thumb = Of(EncodePicture({.width = c.width, .height = c.height, .seed = 7}));
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(thumb.width, c.width);
    EXPECT_EQ(thumb.height, c.height);
    EXPECT_FALSE(thumb.partial);
    const Header preview = ReadHeader(thumb.jpeg);
    EXPECT_EQ(preview.width, c.preview_width);
    EXPECT_EQ(preview.height, c.preview_height);
    EXPECT_EQ(preview.colorspace, TJCS_YCbCr);
  }
}

TEST(Thumbnail, GreyStaysGreyAndCmykBecomesColour) {
  const Thumbnail grey = Of(EncodeFlat(300, 200, TJPF_GRAY, TJSAMP_GRAY));
  EXPECT_EQ(ReadHeader(grey.jpeg).colorspace, TJCS_GRAY);
  const Thumbnail cmyk = Of(EncodeFlat(300, 200, TJPF_CMYK, TJSAMP_444));
  EXPECT_EQ(cmyk.width, 300);
  EXPECT_EQ(ReadHeader(cmyk.jpeg).colorspace, TJCS_YCbCr);
  EXPECT_EQ(ReadHeader(cmyk.jpeg).width, 120);
}

TEST(Thumbnail, ATruncatedImageGivesAPartPreviewAndGarbageGivesAReason) {
  const Bytes whole = EncodePicture({.width = 640, .height = 480, .seed = 3, .noise = 60});
  const Bytes half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  const Thumbnail cut = Of(half);
  EXPECT_TRUE(cut.partial);
  EXPECT_EQ(ReadHeader(cut.jpeg).width, 120);
  EXPECT_EQ(cut.width, 640);

  const struct {
    const char* what;
    Bytes bytes;
    const char* note;
  } broken[] = {
      {"nothing", {}, "no frame header"},
      {"a marker and junk",
       {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x05, 0x01, 0x02, 0x03, 0xFF, 0xD9},
       "no frame header"},
      {"the header alone", Bytes(whole.begin(), whole.begin() + 300), ""},
  };
  for (const auto& b : broken) {
    const Thumbnail thumb = Of(b.bytes);
    SCOPED_TRACE(b.what);
    if (thumb.jpeg.empty()) {
      EXPECT_NE(thumb.note.find(b.note), std::string::npos) << thumb.note;
      EXPECT_FALSE(thumb.note.empty());
    } else {
      EXPECT_TRUE(thumb.partial);  // whatever comes out says it is not the whole picture
    }
  }
}

// Frame headers that claim far more pixels than their bytes can hold: the size is told,
// the decoder is not run.
TEST(Thumbnail, AFrameTooBigForItsBytesIsNotDecoded) {
  Bytes bomb = EncodePicture({.width = 64, .height = 48, .seed = 1});
  // Patch the SOF0 segment's height and width (FF C0, length, precision, H, W).
  bool patched = false;
  for (size_t i = 2; i + 8 < bomb.size(); ++i) {
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {
      bomb[i + 5] = 0xFF, bomb[i + 6] = 0xDC, bomb[i + 7] = 0xFF, bomb[i + 8] = 0xDC;
      patched = true;
      break;
    }
  }
  ASSERT_TRUE(patched);
  const auto start = std::chrono::steady_clock::now();
  const Thumbnail thumb = Of(bomb);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(thumb.width, 65500);
  EXPECT_EQ(thumb.height, 65500);
  EXPECT_TRUE(thumb.jpeg.empty());
  EXPECT_EQ(thumb.note.rfind("suspect: declares 65500\u00d765500 in ", 0), 0u) << thumb.note;
  EXPECT_LT(seconds, 1.0);  // a guard against decoding it, not a speed measurement

  // Highly compressible but real: a flat picture of 12 megapixels is previewed.
  const Bytes flat = EncodeFlat(4000, 3000, TJPF_RGB, TJSAMP_420);
  ASSERT_GT(size_t{4000} * 3000 / flat.size(), 50u);  // over 50 pixels per byte
  EXPECT_EQ(ReadHeader(Of(flat).jpeg).width, 120);
}

TEST(Thumbnail, ReadsItsBytesFromASpanOfAFile) {
  const Bytes picture = EncodePicture({.width = 200, .height = 100, .seed = 5});
  const std::string path =
      (std::filesystem::temp_directory_path() / ("korvex-thumb-" + std::to_string(::getpid())))
          .string();
  {
    std::ofstream file(path, std::ios::binary);
    file << std::string(1000, 'x');
    file.write(reinterpret_cast<const char*>(picture.data()), static_cast<long>(picture.size()));
    file << std::string(50, 'y');
  }
  const Thumbnail thumb =
      MakeThumbnail(ImageSpan{&carving::RealFileSystem(), path, carving::kNoFile, 1000,
                              static_cast<int64_t>(picture.size())});
  EXPECT_EQ(thumb.width, 200);
  EXPECT_EQ(ReadHeader(thumb.jpeg).width, 120);
  EXPECT_FALSE(thumb.partial);

  std::filesystem::remove(path);
  const Thumbnail missing =
      MakeThumbnail(ImageSpan{&carving::RealFileSystem(), path, carving::kNoFile, 1000, 10});
  EXPECT_TRUE(missing.jpeg.empty());
  EXPECT_EQ(missing.note.rfind("cannot be read", 0), 0u) << missing.note;
}

}  // namespace
}  // namespace cli
