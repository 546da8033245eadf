// The fragment-recovery benchmark: writes a disk-like image in which a share of the
// pictures lie in two pieces, carves it in structure mode with and without the fragment
// search, and scores what was written against the image's manifest.
//
//   korvex-fragment-bench DIR [BLOCK [PICTURES [SEED [BURSTS]]]]
//
// DIR receives disk-BLOCK.img (for other carvers too), disk-BLOCK.manifest (one line a
// picture: its FNV-1a hash, length, and pieces as offset+length) and the output folders.
// Pictures come from libjpeg's encoder at many sizes, qualities and layouts (baseline,
// progressive, restart markers, greyscale). About a third are split in two at a block
// boundary inside their entropy-coded data, the second piece after or before the first,
// with 1 to 64 blocks between: random bytes, zeros, text, or blocks copied from another
// picture's middle (the hard case: they look like a continuation). BURSTS (0 by default)
// adds bursts of camera-like frames of one scene, scored on a line of their own.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "carving_jpeg/decode_validator.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  Bytes bytes;
  std::vector<carving::Fragment> pieces;  // where it was laid
  bool split = false, before = false;
  bool burst = false;  // a frame of a burst (see Bursts)
  unsigned gap_kind = 0;
  int64_t gap = 0;
  int layout = 0;
};

// What a picture shows and how it is coded; frames of a burst share all of it.
struct Scene {
  int width = 0, height = 0, components = 3, noise = 1, quality = 75;
  double a = 0, b = 0, phase = 0;
  int layout = 0;        // 0 baseline, 1 progressive, 2 restart markers, 3 optimised tables
  int restart_rows = 0;  // layout 2: every this many rows of MCUs (0: restart_mcus)
  int restart_mcus = 0;
};

// A scene of its own; its coding is drawn after its pixels' noise (CodingOf), so that a seed
// gives the pictures it always gave.
Scene RandomScene(std::mt19937& rng, int index) {
  Scene scene;
  scene.width = 96 + static_cast<int>(rng() % 700);
  scene.height = 64 + static_cast<int>(rng() % 500);
  scene.components = rng() % 8 == 0 ? 1 : 3;
  scene.a = static_cast<double>(11 + rng() % 40);
  scene.b = static_cast<double>(9 + rng() % 50);
  scene.phase = index * 0.7;
  scene.noise = 1 + static_cast<int>(rng() % 12);
  return scene;
}

void DrawCoding(Scene* scene, std::mt19937& rng) {
  scene->quality = 60 + static_cast<int>(rng() % 36);
  scene->layout = static_cast<int>(rng() % 4);
  if (scene->layout == 2) scene->restart_rows = 1 + static_cast<int>(rng() % 3);
}

// The scene with noise of its own (from `rng`), moved right by `shift` pixels. With
// `draw_coding`, its coding is drawn from `rng` once the pixels are made.
Bytes Encode(Scene scene, std::mt19937& rng, int shift = 0, bool draw_coding = false,
             int* layout_out = nullptr) {
  const int width = scene.width, height = scene.height, components = scene.components;
  Bytes pixels(static_cast<size_t>(width * height * components));
  for (int y = 0; y < height; ++y) {
    for (int px = 0; px < width; ++px) {
      const int x = px + shift;
      for (int c = 0; c < components; ++c) {
        const double v =
            128 + 70 * std::sin(x / (scene.a + c * 3) + scene.phase) * std::cos(y / scene.b) +
            40 * std::sin((x + 2 * y) / (scene.a + scene.b) + c + scene.phase) +
            static_cast<double>(rng() % static_cast<unsigned>(scene.noise));
        pixels[static_cast<size_t>((y * width + px) * components + c)] =
            static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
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
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (draw_coding) DrawCoding(&scene, rng);
  if (layout_out != nullptr) *layout_out = scene.layout;
  jpeg_set_quality(&cinfo, scene.quality, TRUE);
  if (scene.layout == 1) jpeg_simple_progression(&cinfo);
  if (scene.layout == 2) {
    cinfo.restart_in_rows = scene.restart_rows;
    if (scene.restart_rows == 0) cinfo.restart_interval = static_cast<unsigned>(scene.restart_mcus);
  }
  if (scene.layout == 3) cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        &pixels[static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(width * components)];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes picture(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return picture;
}

uint64_t Fnv(const Bytes& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Where the first scan's data begins.
size_t ScanData(const Bytes& p) {
  size_t q = 2;
  while (q + 3 < p.size()) {
    const size_t length = static_cast<size_t>(p[q + 2] << 8 | p[q + 3]);
    const uint8_t code = p[q + 1];
    q += 2 + length;
    if (code == 0xDA) return q;
  }
  return p.size();
}

class Disk {
 public:
  Disk(int64_t block, std::mt19937& rng) : block_(block), rng_(rng) {}
  int64_t Place(const Bytes& data, size_t from, size_t to) {
    const auto at = static_cast<int64_t>(bytes_.size());
    bytes_.insert(bytes_.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                  data.begin() + static_cast<std::ptrdiff_t>(to));
    Pad();
    return at;
  }
  // `blocks` of filler: 0 random, 1 zeros, 2 text, 3 another picture's middle.
  void Fill(int64_t blocks, unsigned kind, const std::vector<Picture>& others) {
    const auto n = static_cast<size_t>(blocks * block_);
    static const std::string text =
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n";
    const Picture* other = nullptr;
    if (kind == 3 && !others.empty()) other = &others[rng_() % others.size()];
    if (kind == 3 && (other == nullptr || other->bytes.size() < 4 * size_t(block_))) kind = 0;
    for (size_t i = 0; i < n; ++i) {
      switch (kind) {
        case 0:
          bytes_.push_back(static_cast<uint8_t>(rng_()));
          break;
        case 1:
          bytes_.push_back(0);
          break;
        case 2:
          bytes_.push_back(static_cast<uint8_t>(text[i % text.size()]));
          break;
        default: {
          const size_t span = other->bytes.size() - 3 * size_t(block_);
          bytes_.push_back(other->bytes[size_t(block_) + i % span]);
        }
      }
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void Pad() {
    while (bytes_.size() % static_cast<size_t>(block_) != 0) bytes_.push_back(0);
  }
  int64_t block_;
  std::mt19937& rng_;
  Bytes bytes_;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timed {
  std::vector<carving::ImageRecord> images;
  double wall = 0, cpu = 0;
  int64_t searches = 0, joined = 0, capped = 0, decodes = 0, bytes = 0;  // of the search
};

// KORVEX_FRAGMENT_BENCH_TRACE=OFFSET prints what the search tried for the picture there.
class Tracer final : public carving::PassObserver {
 public:
  void FragmentsSearched(int64_t offset, const carving::FragmentResult& r) override {
    if (r.intact) return;  // a picture the walk found whole: no search
    ++searches;
    joined += r.joined ? 1 : 0;
    capped += r.capped ? 1 : 0;
    decodes += r.decodes;
    bytes += r.bytes_examined;
    const char* want = std::getenv("KORVEX_FRAGMENT_BENCH_TRACE");
    if (want == nullptr || std::stoll(want) != offset) return;
    std::printf("search at %lld: joined %d decodes %d refused %lld capped %d intact %d %s\n",
                static_cast<long long>(offset), r.joined, r.decodes,
                static_cast<long long>(r.blocks_refused), r.capped, r.intact, r.problem.c_str());
    for (const carving::JoinAttempt& a : r.attempts) {
      std::printf("  seam %lld continuation %lld: %s %.2f %s\n", static_cast<long long>(a.seam),
                  static_cast<long long>(a.continuation), carving::RefusalText(a.refusal),
                  a.seam_jump, a.problem.c_str());
    }
  }
  int64_t searches = 0, joined = 0, capped = 0, decodes = 0, bytes = 0;
};

Timed Carve(const std::string& input, const std::string& out, carving::JoinValidator* judge,
            int64_t block) {
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  carving::NullProgress progress;
  carving::PassOptions options;
  options.output_folder = out;
  options.mode = carving::DetectionMode::kStructure;
  options.join_validator = judge;
  options.fragment_limits.block_size = block;
  options.fragment_limits.max_gap = 64;
  Tracer tracer;
  carving::ExtractionPass pass(carving::RealFileSystem(), progress, options, &tracer);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  pass.Run(input);
  Timed timed;
  timed.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  timed.cpu = CpuSeconds() - cpu0;
  timed.images = pass.Images();
  timed.searches = tracer.searches;
  timed.joined = tracer.joined;
  timed.capped = tracer.capped;
  timed.decodes = tracer.decodes;
  timed.bytes = tracer.bytes;
  return timed;
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: korvex-fragment-bench DIR [BLOCK [PICTURES [SEED [BURSTS]]]]\n";
    return 2;
  }
  const std::string dir = argv[1];
  const int64_t block = argc > 2 ? std::stoll(argv[2]) : 512;
  const int count = argc > 3 ? std::stoi(argv[3]) : 200;
  std::mt19937 rng(argc > 4 ? static_cast<uint32_t>(std::stoul(argv[4])) : 1u);
  const int bursts = argc > 5 ? std::stoi(argv[5]) : 0;
  std::filesystem::create_directories(dir);

  std::vector<Picture> pictures;
  Disk disk(block, rng);
  for (int i = 0; i < count; ++i) {
    Picture p;
    p.bytes = Encode(RandomScene(rng, i), rng, 0, true, &p.layout);
    disk.Fill(static_cast<int64_t>(rng() % 3), static_cast<unsigned>(rng() % 3), pictures);
    const size_t data = ScanData(p.bytes);
    const auto first_seam = (static_cast<int64_t>(data) / block + 1) * block;
    const auto last_seam = (static_cast<int64_t>(p.bytes.size()) - 1) / block * block;
    if (rng() % 3 == 0 && last_seam > first_seam) {
      p.split = true;
      p.before = rng() % 2 == 0;
      const int64_t seam =
          first_seam + static_cast<int64_t>(
                           rng() % static_cast<unsigned>((last_seam - first_seam) / block + 1)) *
                           block;
      const auto s = static_cast<size_t>(seam);
      const int64_t gap = 1 + rng() % 64;
      const unsigned kind = rng() % 4;
      p.gap_kind = kind;
      p.gap = gap;
      if (p.before) {
        const int64_t second = disk.Place(p.bytes, s, p.bytes.size());
        disk.Fill(gap, kind, pictures);
        const int64_t first = disk.Place(p.bytes, 0, s);
        p.pieces = {{first, seam}, {second, static_cast<int64_t>(p.bytes.size()) - seam}};
      } else {
        const int64_t first = disk.Place(p.bytes, 0, s);
        disk.Fill(gap, kind, pictures);
        const int64_t second = disk.Place(p.bytes, s, p.bytes.size());
        p.pieces = {{first, seam}, {second, static_cast<int64_t>(p.bytes.size()) - seam}};
      }
    } else {
      p.pieces = {{disk.Place(p.bytes, 0, p.bytes.size()), static_cast<int64_t>(p.bytes.size())}};
    }
    pictures.push_back(std::move(p));
  }
  // Bursts of eight frames of one scene, one size, one set of tables, each frame with its
  // own noise and moved by up to two pixels; restart markers every row, every 8 MCUs, or none.
  // Laid as a camera card keeps them after a few deletions: F0-head F1 F0-tail, F2-head F3
  // F4-head F5 F4-tail F2-tail (a sibling's tail nearer than the true one), F6-head F7 with
  // F6's tail gone (overwritten: F6 cannot be recovered, and counts nowhere).
  for (int k = 0; k < bursts; ++k) {
    Scene scene = RandomScene(rng, count + k);
    scene.components = 3;
    scene.quality = 85;
    scene.noise = std::max(scene.noise, 5);  // frames of their own, never two alike
    scene.layout = k % 3 == 2 ? 0 : 2;
    scene.restart_rows = k % 3 == 0 ? 1 : 0;
    scene.restart_mcus = k % 3 == 1 ? 8 : 0;
    std::vector<Picture> frames(8);
    for (int f = 0; f < 8; ++f) {
      frames[static_cast<size_t>(f)].bytes = Encode(scene, rng, f % 3);
      frames[static_cast<size_t>(f)].burst = true;
    }
    auto seam_of = [&](const Picture& p) {
      const auto data = static_cast<int64_t>(ScanData(p.bytes));
      const int64_t first = (data / block + 1) * block;
      const int64_t last = (static_cast<int64_t>(p.bytes.size()) - 1) / block * block;
      if (last <= first) return int64_t{0};
      return first +
             static_cast<int64_t>(rng() % static_cast<unsigned>((last - first) / block + 1)) *
                 block;
    };
    int64_t seams[8] = {};
    for (const int f : {0, 2, 4, 6}) seams[f] = seam_of(frames[static_cast<size_t>(f)]);
    auto head = [&](int f) {
      Picture& p = frames[static_cast<size_t>(f)];
      if (seams[f] == 0) {
        p.pieces = {{disk.Place(p.bytes, 0, p.bytes.size()), static_cast<int64_t>(p.bytes.size())}};
        return;
      }
      p.split = true;
      p.pieces = {{disk.Place(p.bytes, 0, static_cast<size_t>(seams[f])), seams[f]}};
    };
    auto whole = [&](int f) {
      Picture& p = frames[static_cast<size_t>(f)];
      p.pieces = {{disk.Place(p.bytes, 0, p.bytes.size()), static_cast<int64_t>(p.bytes.size())}};
    };
    auto tail = [&](int f) {
      Picture& p = frames[static_cast<size_t>(f)];
      if (seams[f] == 0) return;
      const auto size = static_cast<int64_t>(p.bytes.size());
      p.pieces.push_back(
          {disk.Place(p.bytes, static_cast<size_t>(seams[f]), p.bytes.size()), size - seams[f]});
    };
    head(0), whole(1), tail(0);
    head(2), whole(3), head(4), whole(5), tail(4), tail(2);
    head(6), whole(7);
    for (int f = 0; f < 8; ++f) {
      if (f == 6 && seams[6] != 0) continue;  // its tail is gone
      pictures.push_back(std::move(frames[static_cast<size_t>(f)]));
    }
  }
  disk.Fill(4, 0, pictures);

  const std::string name = dir + "/disk-" + std::to_string(block);
  {
    std::ofstream img(name + ".img", std::ios::binary);
    img.write(reinterpret_cast<const char*>(disk.bytes().data()),
              static_cast<std::streamsize>(disk.bytes().size()));
    std::ofstream manifest(name + ".manifest");
    for (const Picture& p : pictures) {
      char hash[32];
      std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv(p.bytes)));
      manifest << hash << " " << p.bytes.size();
      for (const carving::Fragment& f : p.pieces) manifest << " " << f.offset << "+" << f.length;
      manifest << "\n";
    }
  }

  std::map<uint64_t, const Picture*> by_hash;
  int split_after = 0, split_before = 0, whole = 0, burst_whole = 0, burst_split = 0;
  for (const Picture& p : pictures) {
    by_hash[Fnv(p.bytes)] = &p;
    if (p.burst) {
      (p.split ? burst_split : burst_whole) += 1;
      continue;
    }
    (p.split ? (p.before ? split_before : split_after) : whole) += 1;
  }

  try {
    const Timed plain = Carve(name + ".img", name + ".structure", nullptr, block);
    carving::DecodeValidator judge;
    const Timed joined = Carve(name + ".img", name + ".fragments", &judge, block);
    for (const auto* run : {&plain, &joined}) {
      // A file that matches no picture is wrong, unless it says it is not whole (a whole
      // walk the decoder refuses is written marked damaged, as structure mode writes it).
      int got_whole = 0, got_after = 0, got_before = 0, wrong = 0, marked = 0;
      int got_burst_whole = 0, got_burst_split = 0;
      std::set<const Picture*> found_set;
      const std::string out = run == &plain ? name + ".structure" : name + ".fragments";
      for (const carving::ImageRecord& r : run->images) {
        const auto found = by_hash.find(Fnv(ReadFile(out + "/" + r.file)));
        if (found == by_hash.end() && (!r.damage.empty() || r.partial)) {
          ++marked;
          continue;
        }
        if (found == by_hash.end()) {
          ++wrong;
          if (std::getenv("KORVEX_FRAGMENT_BENCH_VERBOSE") != nullptr && run == &joined) {
            std::printf("wrong: %s at %lld, %lld bytes, %zu pieces%s\n", r.file.c_str(),
                        static_cast<long long>(r.offset), static_cast<long long>(r.length),
                        r.fragments.size(), r.partial ? ", partial" : "");
          }
          continue;
        }
        const Picture& p = *found->second;
        if (p.burst) {
          (p.split ? got_burst_split : got_burst_whole) += 1;
        } else {
          (p.split ? (p.before ? got_before : got_after) : got_whole) += 1;
        }
        found_set.insert(&p);
      }
      if (std::getenv("KORVEX_FRAGMENT_BENCH_VERBOSE") != nullptr && run == &joined) {
        for (const Picture& p : pictures) {
          if (!p.split || found_set.count(&p) != 0) continue;
          std::printf(
              "missed: at %lld seam %lld of %zu, %s, gap %lld blocks of kind %u, layout %d\n",
              static_cast<long long>(p.pieces[0].offset),
              static_cast<long long>(p.pieces[0].length), p.bytes.size(),
              p.before ? "before" : "after", static_cast<long long>(p.gap), p.gap_kind, p.layout);
        }
      }
      std::printf(
          "%-10s block %5lld  %7.1f MB  contiguous %d/%d  two-piece after %d/%d  before %d/%d  "
          "wrong %d  damaged (marked) %d  wall %.3f s  cpu %.3f s\n",
          run == &plain ? "structure" : "fragments", static_cast<long long>(block),
          static_cast<double>(disk.bytes().size()) / 1e6, got_whole, whole, got_after, split_after,
          got_before, split_before, wrong, marked, run->wall, run->cpu);
      if (bursts > 0) {
        std::printf("           bursts: frames in one piece %d/%d  split, tail present %d/%d\n",
                    got_burst_whole, burst_whole, got_burst_split, burst_split);
      }
      if (run == &joined) {
        std::printf(
            "           %lld searches, %lld joined, %lld stopped by a cap, %lld decodes, "
            "%.1f MB examined\n",
            static_cast<long long>(run->searches), static_cast<long long>(run->joined),
            static_cast<long long>(run->capped), static_cast<long long>(run->decodes),
            static_cast<double>(run->bytes) / 1e6);
      }
    }
  } catch (const carving::FileError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %.1f MiB (the generator's pictures included)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
