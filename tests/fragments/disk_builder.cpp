#include "tests/fragments/disk_builder.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "carving/file_error.h"
#include "carving_jpeg/decode_validator.h"
#include "testing/concurrent_file_system.h"
#include "testing/memory_file_system.h"

namespace carving::testing {

Bytes Encode(const Encoding& e) {
  std::mt19937 rng(static_cast<uint32_t>(e.seed));
  const int scene = e.scene != 0 ? e.scene : e.seed;
  const double phase = scene * 1.7;
  Bytes rgb(static_cast<size_t>(e.width * e.height * 3));
  for (int y = 0; y < e.height; ++y) {
    for (int px = 0; px < e.width; ++px) {
      const int x = px + e.shift;
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + 70 * std::sin(x / (19.0 + c * 3) + phase) * std::cos(y / 27.0) +
                         40 * std::sin((x + 2 * y) / (45.0 + scene) + c) +
                         static_cast<double>(rng() % 9) - 4;
        const auto level = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        rgb[static_cast<size_t>((y * e.width + px) * 3 + c)] =
            e.inverted ? static_cast<uint8_t>(255 - level) : level;
      }
    }
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(e.width);
  cinfo.image_height = static_cast<JDIMENSION>(e.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (e.grey) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  if (e.full_chroma) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_set_quality(&cinfo, e.quality, TRUE);
  if (e.progressive) jpeg_simple_progression(&cinfo);
  cinfo.restart_in_rows = e.restart_rows;
  if (e.restart_mcus > 0) cinfo.restart_interval = static_cast<unsigned>(e.restart_mcus);
  jpeg_start_compress(&cinfo, TRUE);
  if (e.comment > 0) {
    const Bytes text(e.comment, 'k');
    jpeg_write_marker(&cinfo, JPEG_COM, text.data(), static_cast<unsigned>(text.size()));
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        &rgb[static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(e.width) * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes picture(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return picture;
}

Bytes FlatProgressive(int side, bool cmyk) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(side);
  cinfo.image_height = static_cast<JDIMENSION>(side);
  cinfo.input_components = cmyk ? 4 : 1;
  cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(side) * (cmyk ? 4 : 1), 128);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return bytes;
}

std::vector<int64_t> MarkerOffsets(const Bytes& p, uint8_t code) {
  std::vector<int64_t> found;
  size_t q = 2;
  bool in_scan = false;
  while (q + 1 < p.size()) {
    if (in_scan) {
      if (p[q] != 0xFF || p[q + 1] == 0x00 || p[q + 1] == 0xFF) {
        ++q;
        continue;
      }
    }
    const uint8_t c = p[q + 1];
    if (c == code) found.push_back(static_cast<int64_t>(q));
    if (c == 0xD9) break;
    if (c >= 0xD0 && c <= 0xD7) {
      q += 2;
      continue;
    }
    const size_t length = static_cast<size_t>(p[q + 2] << 8 | p[q + 3]);
    q += 2 + length;
    in_scan = c == 0xDA;
  }
  return found;
}

Bytes EncodeWithMarkerAt(Encoding encoding, uint8_t code, size_t index, int64_t block) {
  encoding.comment = 0;
  const Bytes plain = Encode(encoding);
  const int64_t at = MarkerOffsets(plain, code).at(index);
  // A COM segment of n bytes moves every later byte by n + 4.
  encoding.comment = static_cast<size_t>((block - (at + 4) % block) % block);
  return Encode(encoding);
}

Bytes Gap(GapKind kind, int64_t blocks, int64_t block, uint32_t seed) {
  const auto size = static_cast<size_t>(blocks * block);
  Bytes out(size);
  std::mt19937 rng(seed);
  switch (kind) {
    case GapKind::kRandom:
      for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
      break;
    case GapKind::kZeros:
      break;
    case GapKind::kText: {
      const std::string text =
          "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor "
          "jugs.\n";
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(text[i % text.size()]);
      break;
    }
    case GapKind::kOtherPicture: {
      Encoding other;
      other.seed = static_cast<int>(seed % 1000) + 50;
      other.width = 512;
      other.height = 512;
      Bytes picture = Encode(other);
      const auto skip = static_cast<size_t>(block * 2);
      for (size_t i = 0; i < size; ++i)
        out[i] = picture[skip + i % (picture.size() - static_cast<size_t>(3 * block))];
      break;
    }
  }
  return out;
}

int64_t DiskBuilder::Place(const Bytes& data) {
  const auto at = static_cast<int64_t>(bytes_.size());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  const auto rest =
      static_cast<size_t>((block_ - static_cast<int64_t>(bytes_.size()) % block_) % block_);
  bytes_.insert(bytes_.end(), rest, 0);
  return at;
}

namespace {

class Recorder final : public PassObserver {
 public:
  explicit Recorder(std::vector<FragmentResult>* searches) : searches_(searches) {}
  void PicturesJudgedFirst(int64_t judged, int64_t /*claimed*/) override { judged_first = judged; }
  int64_t judged_first = 0;
  void FragmentsSearched(int64_t, const FragmentResult& result) override {
    if (!result.intact) searches_->push_back(result);
  }

 private:
  std::vector<FragmentResult>* searches_;
};

class NoProgress final : public ProgressSink {
 public:
  void Progress(int) override {}
};

}  // namespace

FragmentRun RunFragments(const Bytes& disk, FragmentLimits limits, bool keep_partial,
                         JoinValidator* validator, bool concurrent_reads) {
  MemoryFileSystem memory;
  memory.AddFile("disk.img", disk);
  memory.AddFolder("out");
  ConcurrentFileSystem concurrent(memory);
  FileSystem& fs = concurrent_reads ? static_cast<FileSystem&>(concurrent) : memory;
  NoProgress progress;
  DecodeValidator decoder;
  FragmentRun run;
  Recorder recorder(&run.searches);
  PassOptions options;
  options.output_folder = "out";
  options.mode = DetectionMode::kStructure;
  options.keep_partial = keep_partial;
  options.join_validator = validator != nullptr ? validator : &decoder;
  options.fragment_limits = limits;
  ExtractionPass pass(fs, progress, options, &recorder);
  try {
    pass.Run("disk.img");
  } catch (const FileError& e) {
    run.error = e.what();
  }
  run.judged_first = recorder.judged_first;
  for (const ImageRecord& r : pass.Images()) {
    run.images.push_back({r, memory.FileBytes(MemoryFileSystem::Join("out", r.file))});
  }
  return run;
}

}  // namespace carving::testing
