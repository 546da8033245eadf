// The walk writes nothing a decoder rejects: on inputs made by cutting, splicing and
// damaging real pictures, libjpeg-turbo decodes every written image without a fatal
// error (warnings are expected where a picture is cut or spliced).
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <stdio.h>  // jpeglib.h needs FILE

#include <cstdlib>
#include <random>

#include "tests/structure/structure_harness.h"

namespace carving::testing {
namespace {

const char* const kSources[] = {
    "cjpeg-baseline.jpg",      "cjpeg-progressive.jpg", "cjpeg-arithmetic.jpg",
    "cjpeg-restart.jpg",       "cjpeg-grey.jpg",        "imagemagick-cmyk.jpg",
    "exiftool-all.jpg",        "pillow-stereo.mpo",     "mjpeg-frame-no-dht.jpg",
    "jfif-exif-thumbnail.jpg",
};

struct DecodeErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnFatal(j_common_ptr info) {
  auto* errors = reinterpret_cast<DecodeErrors*>(info->err);
  info->err->format_message(info, errors->message);
  longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr, int) {}  // warnings are allowed: cut and spliced pictures have them

// libjpeg-turbo's verdict: empty when it decodes every line (perhaps with warnings), else
// the message of its fatal error.
std::string FatalDecodeError(const Bytes& jpeg) {
  jpeg_decompress_struct info{};
  DecodeErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnFatal;
  errors.manager.emit_message = OnMessage;
  std::vector<JSAMPLE> row;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return errors.message;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  row.resize(static_cast<size_t>(info.output_width) * static_cast<size_t>(info.output_components));
  JSAMPROW rows[1] = {row.data()};
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return "";
}

Bytes Damaged(std::mt19937& rng, const std::vector<Bytes>& sources) {
  auto pick = [&]() -> const Bytes& { return sources[rng() % sources.size()]; };
  auto cut = [&](const Bytes& b) { return static_cast<long>(rng() % b.size()); };
  Bytes out = Filler(rng() % 64, static_cast<uint32_t>(rng()));
  const int pieces = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < pieces; ++i) {
    const Bytes& a = pick();
    switch (rng() % 4) {
      case 0:  // whole
        out.insert(out.end(), a.begin(), a.end());
        break;
      case 1:  // cut short
        out.insert(out.end(), a.begin(), a.begin() + cut(a));
        break;
      case 2: {  // the head of one, the tail of another
        const Bytes& b = pick();
        out.insert(out.end(), a.begin(), a.begin() + cut(a));
        out.insert(out.end(), b.begin() + cut(b), b.end());
        break;
      }
      default: {  // a few bytes changed
        Bytes c = a;
        for (int k = 0; k < 3; ++k) c[rng() % c.size()] = static_cast<uint8_t>(rng());
        out.insert(out.end(), c.begin(), c.end());
        break;
      }
    }
  }
  return out;
}

TEST(DecoderProperty, NoWrittenImageIsRejectedByTheDecoder) {
  std::vector<Bytes> sources;
  for (const char* name : kSources) sources.push_back(Fixture(name));
  // KORVEX_PROPERTY_ROUNDS searches deeper; the default keeps the suite quick.
  const char* rounds_text = getenv("KORVEX_PROPERTY_ROUNDS");
  const int rounds = rounds_text != nullptr ? atoi(rounds_text) : 400;
  std::mt19937 rng(20261216);
  int written = 0, partial = 0;
  for (int round = 0; round < rounds; ++round) {
    const Bytes input = Damaged(rng, sources);
    const StructureRun run = RunStructure(input, true);
    ASSERT_EQ(run.error, "");
    for (const Written& w : run.images) {
      ++written;
      partial += w.record.partial ? 1 : 0;
      EXPECT_EQ(FatalDecodeError(w.bytes), "") << "round " << round << ", image at "
                                               << w.record.offset << " (" << w.record.layout << ")";
      ASSERT_GE(w.bytes.size(), 4u);
      EXPECT_EQ(w.bytes[0], 0xFF);
      EXPECT_EQ(w.bytes[1], 0xD8);
      if (!w.record.partial) {
        EXPECT_EQ(w.bytes[w.bytes.size() - 2], 0xFF);
        EXPECT_EQ(w.bytes.back(), 0xD9);
      }
    }
  }
  // The generator must reach both kinds, or the property says little.
  EXPECT_GT(written - partial, 100);
  EXPECT_GT(partial, 50);
}

}  // namespace
}  // namespace carving::testing
