// Writes the benchmark corpora into a folder (never into the repository):
//
//   korvex-make-corpus DIR [NAME...]
//
//   mixed-1g.bin        1 GiB: 2,000 real JPEGs in all eleven layouts, planted in filler
//                       that mixes random bytes, zeros, text and FF-dense stretches
//   random-256m.bin     256 MiB of random bytes with 200 JPEGs planted
//   adversarial-64m.bin 64 MiB holding FF D8 FF DB every 16 bytes and no FF D9
//   sparse-4g.bin       4 GiB + 1 MiB, sparse (zeros), with JPEGs beyond 2^31 and 2^32
//
// Each NAME.bin comes with NAME.planted: one line "offset length recipe" per picture.
// The same arguments always give the same bytes. Filler never holds FF D8 FF, so every
// image the engine finds is a planted one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "samples/jpeg_layouts.h"

namespace {

using korvex::samples::Bytes;
using korvex::samples::EncodePicture;
using korvex::samples::Filler;
using korvex::samples::PictureSpec;
using korvex::samples::WithLayout;

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

struct Planted {
  int64_t offset;
  int64_t length;
  int recipe;
};

// A pool of pictures of about 150 KB each, each laid out for every recipe on demand.
class PicturePool {
 public:
  explicit PicturePool(int count) {
    for (int i = 0; i < count; ++i) {
      PictureSpec spec;
      spec.width = 640 + 32 * (i % 9);
      spec.height = 480 + 24 * (i % 7);
      spec.quality = 82 + i % 8;
      spec.seed = 7000 + static_cast<uint64_t>(i);
      spec.noise = 10 + (i * 7) % 25;
      plain_.push_back(EncodePicture(spec));
    }
  }
  // Picture k of a corpus, laid out for recipe 1 + k mod 11.
  Bytes Picture(int k) const {
    const int recipe = 1 + k % 11;
    return WithLayout(plain_[static_cast<size_t>(k) % plain_.size()], recipe);
  }
  static int RecipeOf(int k) { return 1 + k % 11; }

 private:
  std::vector<Bytes> plain_;
};

class CorpusFile {
 public:
  CorpusFile(const std::string& dir, const std::string& name)
      : path_(dir + "/" + name + ".bin"), planted_path_(dir + "/" + name + ".planted") {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot create " + path_ + ": " + std::strerror(errno));
  }
  ~CorpusFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  void WriteAt(int64_t offset, const uint8_t* data, size_t n) {
    while (n > 0) {
      const ssize_t done = ::pwrite(fd_, data, n, offset);
      if (done <= 0)
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
      data += done, offset += done, n -= static_cast<size_t>(done);
    }
  }
  void Append(const uint8_t* data, size_t n) {
    WriteAt(end_, data, n);
    end_ += static_cast<int64_t>(n);
  }
  void Plant(const Bytes& picture, int recipe, int64_t offset) {
    WriteAt(offset, picture.data(), picture.size());
    planted_.push_back({offset, static_cast<int64_t>(picture.size()), recipe});
  }
  void PlantHere(const Bytes& picture, int recipe) {
    Plant(picture, recipe, end_);
    end_ += static_cast<int64_t>(picture.size());
  }
  int64_t end() const { return end_; }

  void Finish(int64_t size) {
    if (::ftruncate(fd_, size) != 0) throw std::runtime_error("cannot size " + path_);
    if (::close(fd_) != 0) throw std::runtime_error("cannot close " + path_);
    fd_ = -1;
    std::ofstream list(planted_path_);
    for (const Planted& p : planted_)
      list << p.offset << ' ' << p.length << ' ' << p.recipe << '\n';
    if (!list) throw std::runtime_error("cannot write " + planted_path_);
    int64_t bytes = 0;
    for (const Planted& p : planted_) bytes += p.length;
    std::printf("%s: %lld bytes, %zu pictures, %lld bytes of pictures\n", path_.c_str(),
                static_cast<long long>(size), planted_.size(), static_cast<long long>(bytes));
  }

 private:
  std::string path_, planted_path_;
  int fd_ = -1;
  int64_t end_ = 0;
  std::vector<Planted> planted_;
};

enum class FillKind { kRandom, kZeros, kText, kFFDense };

// Writes n filler bytes of one kind, in blocks. Its first and last bytes are 00 so that
// the filler never joins a neighbouring picture's markers.
void AppendFiller(CorpusFile& file, Filler& filler, FillKind kind, int64_t n) {
  static std::vector<uint8_t> block(static_cast<size_t>(4 * kMiB));
  int64_t left = n;
  bool first = true;
  while (left > 0) {
    const size_t count =
        static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    switch (kind) {
      case FillKind::kRandom:
        filler.Random(block.data(), count);
        break;
      case FillKind::kZeros:
        std::fill_n(block.data(), count, 0);
        break;
      case FillKind::kText:
        filler.Text(block.data(), count);
        break;
      case FillKind::kFFDense:  // every other byte FF, as in markers and stuffed scans
        filler.Random(block.data(), count);
        for (size_t i = 0; i < count; i += 2) block[i] = 0xFF;
        korvex::samples::ScrubCandidates(block.data(), count);
        break;
    }
    // Blocks meet without forming a candidate across their seam: keep the edges at 00.
    if (first) block[0] = 0x00;
    block[count - 1] = 0x00;
    if (count > 1) block[count - 2] = 0x00;
    first = false;
    file.Append(block.data(), count);
    left -= static_cast<int64_t>(count);
  }
}

// `pictures` pictures spread over `size` bytes, with gaps of filler between them.
void PlantedCorpus(const std::string& dir, const std::string& name, int64_t size, int pictures,
                   bool mixed, const PicturePool& pool, uint64_t seed) {
  CorpusFile file(dir, name);
  Filler filler(seed);
  std::vector<Bytes> chosen;
  int64_t picture_bytes = 0;
  for (int k = 0; k < pictures; ++k) {
    chosen.push_back(pool.Picture(k));
    picture_bytes += static_cast<int64_t>(chosen.back().size());
  }
  if (picture_bytes >= size) throw std::runtime_error("pictures do not fit in " + name);
  // Gap k gets a share of the filler between 0.5 and 1.5 of the mean.
  std::vector<int64_t> weights;
  int64_t total_weight = 0;
  for (int k = 0; k <= pictures; ++k) {
    weights.push_back(512 + static_cast<int64_t>(filler.Next() % 1024));
    total_weight += weights.back();
  }
  const int64_t filler_bytes = size - picture_bytes;
  int64_t given = 0;
  for (int k = 0; k <= pictures; ++k) {
    int64_t gap = k == pictures ? filler_bytes - given
                                : filler_bytes * weights[static_cast<size_t>(k)] / total_weight;
    given += gap;
    FillKind kind = FillKind::kRandom;
    if (mixed) {
      static constexpr FillKind kKinds[] = {FillKind::kRandom, FillKind::kZeros,  FillKind::kText,
                                            FillKind::kRandom, FillKind::kZeros,  FillKind::kText,
                                            FillKind::kRandom, FillKind::kFFDense};
      kind = kKinds[k % 8];
    }
    if (gap > 0) AppendFiller(file, filler, kind, gap);
    if (k < pictures) file.PlantHere(chosen[static_cast<size_t>(k)], PicturePool::RecipeOf(k));
  }
  file.Finish(size);
}

// Four million candidates that each start an end search, and no end anywhere.
void Adversarial(const std::string& dir) {
  CorpusFile file(dir, "adversarial-64m");
  std::vector<uint8_t> block(static_cast<size_t>(kMiB), 0);
  for (size_t i = 0; i < block.size(); i += 16) {
    block[i] = 0xFF, block[i + 1] = 0xD8, block[i + 2] = 0xFF, block[i + 3] = 0xDB;
  }
  for (int i = 0; i < 64; ++i) file.Append(block.data(), block.size());
  file.Finish(64 * kMiB);
}

// Zeros with a few pictures: one at the start, one across 2^31, others beyond 2^31 and 2^32.
void Sparse(const std::string& dir, const PicturePool& pool) {
  CorpusFile file(dir, "sparse-4g");
  const int64_t size = 4 * kGiB + kMiB;
  const int64_t offsets[] = {4096,         2 * kGiB - 40000,  2 * kGiB + 400000,
                             3 * kGiB + 1, 4 * kGiB - 400000, 4 * kGiB + 4096};
  int64_t free_from = 0;
  int k = 0;
  for (int64_t offset : offsets) {
    const Bytes picture = pool.Picture(k);
    if (offset < free_from) throw std::runtime_error("pictures overlap in sparse-4g");
    file.Plant(picture, PicturePool::RecipeOf(k), offset);
    free_from = offset + static_cast<int64_t>(picture.size()) + 1;
    ++k;
  }
  file.Finish(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr
        << "usage: korvex-make-corpus DIR [mixed-1g|random-256m|adversarial-64m|sparse-4g]...\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::set<std::string> wanted(argv + 2, argv + argc);
  auto want = [&](const char* name) { return wanted.empty() || wanted.count(name) != 0; };
  try {
    const PicturePool pool(48);
    if (want("adversarial-64m")) Adversarial(dir);
    if (want("random-256m")) PlantedCorpus(dir, "random-256m", 256 * kMiB, 200, false, pool, 256);
    if (want("mixed-1g")) PlantedCorpus(dir, "mixed-1g", kGiB, 2000, true, pool, 1024);
    if (want("sparse-4g")) Sparse(dir, pool);
  } catch (const std::exception& e) {
    std::cerr << "korvex-make-corpus: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
