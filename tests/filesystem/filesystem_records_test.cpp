// The file systems' records first (--filesystem), on small FAT and ext2 images made here
// with dosfstools, mtools and e2fsprogs: a live photo comes back with its name, a deleted
// photo in pieces comes back byte for byte from its blocks, blocks that are no longer the
// photo's give no picture, and a picture that both the records and carving find is written
// once, the carving pass numbering on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

#include "carving/file_system.h"
#include "carving_jpeg/decode_validator.h"
#include "carving_tsk/recorded_pictures.h"
#include "cli/batch.h"
#include "tests/fragments/disk_builder.h"

namespace {

namespace stdfs = std::filesystem;
using carving::testing::Bytes;
using carving::testing::Encode;
using Json = nlohmann::json;

std::string Quoted(const stdfs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command, with the folders of the system's tools on PATH; returns what it wrote
// on stdout. A failure throws, with its stderr, which fails the test.
std::string Sh(const std::string& command) {
  const std::string full =
      "export PATH=\"$PATH:/sbin:/usr/sbin\" MTOOLS_SKIP_CHECK=1; " + command +
      " 2>/tmp/sh-err-$$ "
      "|| { cat /tmp/sh-err-$$; rm -f /tmp/sh-err-$$; exit 1; }; rm -f /tmp/sh-err-$$";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

void WriteBytes(const stdfs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A photo-sized picture: some tens of kilobytes, many clusters.
Bytes Photo(int seed) { return Encode({.seed = seed, .width = 640, .height = 480, .quality = 92}); }

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/korvex-fs-test-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~Scratch() { stdfs::remove_all(path_); }
  stdfs::path operator/(const std::string& name) const { return path_ / name; }
  // A file of these bytes, for a tool to copy into an image.
  stdfs::path File(const Bytes& bytes) {
    const stdfs::path path = path_ / ("src" + std::to_string(++files_));
    WriteBytes(path, bytes);
    return path;
  }

 private:
  stdfs::path path_;
  int files_ = 0;
};

// A FAT image of 2 MiB with clusters of 2 KiB, written with mtools.
class FatImage {
 public:
  FatImage(Scratch& scratch, const std::string& name) : scratch_(scratch), path_(scratch / name) {
    Sh("truncate -s 2M " + Quoted(path_) + " && mkfs.fat -s 4 -S 512 " + Quoted(path_) +
       " >/dev/null");
  }
  const stdfs::path& path() const { return path_; }
  void MakeFolder(const std::string& name) { Sh("mmd -i " + Quoted(path_) + " ::" + name); }
  void Write(const std::string& name, const Bytes& bytes) {
    Sh("mcopy -i " + Quoted(path_) + " " + Quoted(scratch_.File(bytes)) + " ::" + name);
  }
  void Delete(const std::string& name) { Sh("mdel -i " + Quoted(path_) + " ::" + name); }
  // Bytes put straight into the image, past everything the file system holds.
  void Place(int64_t offset, const Bytes& bytes) {
    Sh("dd if=" + Quoted(scratch_.File(bytes)) + " of=" + Quoted(path_) +
       " bs=1 conv=notrunc status=none seek=" + std::to_string(offset));
  }

 private:
  Scratch& scratch_;
  stdfs::path path_;
};

// An ext2 image of 4 MiB with blocks of 1 KiB, written with debugfs.
class Ext2Image {
 public:
  Ext2Image(Scratch& scratch, const std::string& name) : scratch_(scratch), path_(scratch / name) {
    Sh("mke2fs -q -t ext2 -b 1024 -F " + Quoted(path_) + " 4096 >/dev/null");
  }
  const stdfs::path& path() const { return path_; }
  void Debugfs(const std::string& request) {
    Sh("debugfs -w -R " + Quoted(request) + " " + Quoted(path_) + " >/dev/null");
  }
  void MakeFolder(const std::string& name) { Debugfs("mkdir " + name); }
  void Write(const std::string& name, const Bytes& bytes) {
    Debugfs("write " + scratch_.File(bytes).string() + " " + name);
  }
  void Delete(const std::string& name) { Debugfs("rm " + name); }
  std::vector<int64_t> Blocks(const std::string& name) {
    std::istringstream out(Sh("debugfs -R " + Quoted("blocks " + name) + " " + Quoted(path_)));
    std::vector<int64_t> blocks;
    for (int64_t b; out >> b;) blocks.push_back(b);
    return blocks;
  }

 private:
  Scratch& scratch_;
  stdfs::path path_;
};

struct CliRun {
  int status = -1;
  std::string out, err;
  Json line;  // with --json: the input's line
};

// Runs "korvex-cli -q ARGS" in-process on the real file system.
CliRun Carve(std::vector<std::string> args) {
  args.insert(args.begin(), {"korvex-cli", "-q"});
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  int status = 0;
  const std::optional<cli::Options> options =
      cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), &status);
  EXPECT_TRUE(options) << "usage error";
  if (!options) return {};
  std::ostringstream out, err;
  const std::atomic<bool> stop{false};
  CliRun run;
  run.status = cli::RunBatch(*options, carving::RealFileSystem(), stop, {out, err, nullptr});
  run.out = out.str();
  run.err = err.str();
  if (options->json) run.line = Json::parse(run.out.substr(0, run.out.find('\n')));
  return run;
}

// The images of a JSON line that came from the file systems' records.
std::vector<Json> FromRecords(const Json& line) {
  std::vector<Json> images;
  for (const Json& image : line["images"]) {
    if (image.value("source", "") == "filesystem") images.push_back(image);
  }
  return images;
}

// Fragments a file system's free space: `count` small files, every other one deleted.
template <typename Image>
void Fragment(Image& image, int count, size_t size) {
  for (int i = 1; i <= count; ++i) {
    image.Write("f" + std::to_string(i), Random(size, static_cast<uint32_t>(i)));
  }
  for (int i = 2; i <= count; i += 2) image.Delete("f" + std::to_string(i));
}

// A disk with an MBR partition table whose one partition, from `start` (in bytes), holds the
// file system image `volume`.
stdfs::path Partitioned(Scratch& scratch, const stdfs::path& volume, int64_t start) {
  Bytes disk = ReadBytes(volume);
  disk.insert(disk.begin(), static_cast<size_t>(start), 0);
  const auto sectors = static_cast<uint32_t>((disk.size() - static_cast<size_t>(start)) / 512);
  const auto first = static_cast<uint32_t>(start / 512);
  uint8_t* entry = disk.data() + 446;
  entry[4] = 0x06;  // FAT16
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<uint8_t>(first >> (8 * i));
    entry[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  disk[510] = 0x55;
  disk[511] = 0xAA;
  const stdfs::path path = scratch / "partitioned.img";
  WriteBytes(path, disk);
  return path;
}

TEST(FileSystemRecords, ALivePhotoIsWrittenFromItsRecordWithItsName) {
  const Bytes photo = Photo(1);
  ASSERT_GT(photo.size(), 16u * 2048) << "the photo should span many clusters";
  enum class Layout { kFat, kExt2, kFatInAPartition };
  for (const Layout layout : {Layout::kFat, Layout::kExt2, Layout::kFatInAPartition}) {
    SCOPED_TRACE(layout == Layout::kFat    ? "FAT"
                 : layout == Layout::kExt2 ? "ext2"
                                           : "FAT in a partition at 1 MiB");
    Scratch scratch;
    stdfs::path image;
    if (layout == Layout::kExt2) {
      Ext2Image disk(scratch, "disk.img");
      disk.MakeFolder("DCIM");
      disk.Write("DCIM/IMG_0001.JPG", photo);
      image = disk.path();
    } else {
      FatImage disk(scratch, "disk.img");
      disk.MakeFolder("DCIM");
      disk.Write("DCIM/IMG_0001.JPG", photo);
      image = disk.path();
    }
    const int64_t volume_at = layout == Layout::kFatInAPartition ? int64_t{1} << 20 : 0;
    if (volume_at > 0) image = Partitioned(scratch, image, volume_at);
    const CliRun run =
        Carve({"--filesystem", "--json", "-o", (scratch / "out").string(), image.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Json> recorded = FromRecords(run.line);
    ASSERT_EQ(recorded.size(), 1u) << run.out;
    EXPECT_EQ(recorded[0]["path"], "/DCIM/IMG_0001.JPG");
    EXPECT_EQ(recorded[0]["name"], "IMG_0001.JPG");
    EXPECT_EQ(recorded[0]["deleted"], false);
    EXPECT_TRUE(recorded[0]["mtime"].is_string()) << recorded[0];
    EXPECT_EQ(recorded[0]["file_system_offset"], volume_at);
    EXPECT_EQ(recorded[0]["file"], "image1.jpg");
    EXPECT_EQ(recorded[0]["width"], 640);
    EXPECT_EQ(run.line["images"].size(), 1u) << "carving found the photo a second time";
    EXPECT_EQ(ReadBytes(scratch / "out" / "image1.jpg"), photo);
  }
}

TEST(FileSystemRecords, ADeletedPhotoInPiecesComesBackByteForByteFromItsBlocks) {
  // ext2 keeps a deleted file's block pointers: every piece is where they say.
  Scratch scratch;
  Ext2Image disk(scratch, "disk.img");
  Fragment(disk, 16, 3 * 1024);
  const Bytes photo = Photo(2);
  disk.Write("photo.jpg", photo);
  disk.Delete("photo.jpg");
  const CliRun run =
      Carve({"--filesystem", "--json", "-o", (scratch / "out").string(), disk.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json> recorded = FromRecords(run.line);
  ASSERT_EQ(recorded.size(), 1u) << run.out;
  EXPECT_EQ(recorded[0]["deleted"], true);
  EXPECT_GE(recorded[0]["fragments"].size(), 4u) << "the photo should lie in the holes";
  EXPECT_EQ(ReadBytes(scratch / "out" / recorded[0]["file"].get<std::string>()), photo);
  // A dry run reads the same pieces back, through the input it opened, for the same hash.
  const CliRun dry = Carve(
      {"--filesystem", "--json", "-n", "-o", (scratch / "dry").string(), disk.path().string()});
  ASSERT_EQ(dry.status, 0) << dry.err;
  ASSERT_EQ(FromRecords(dry.line).size(), 1u) << dry.out;
  EXPECT_EQ(FromRecords(dry.line)[0]["sha256"], recorded[0]["sha256"]);
  EXPECT_FALSE(stdfs::exists(scratch / "dry"));
}

TEST(FileSystemRecords, BlocksThatAreNoLongerThePhotosGiveNoPicture) {
  const Bytes photo = Photo(3);
  struct Case {
    const char* name;
    std::function<stdfs::path(Scratch&)> make;
  };
  const Case cases[] = {
      // FAT keeps only a deleted file's first cluster and size: libtsk takes the free
      // clusters from there on, which are the small files' between the pieces.
      {"FAT, a deleted photo in pieces",
       [&](Scratch& scratch) {
         FatImage disk(scratch, "disk.img");
         Fragment(disk, 12, 2048);
         disk.Write("photo.jpg", photo);
         disk.Delete("photo.jpg");
         for (int i = 1; i <= 11; i += 2) disk.Delete("f" + std::to_string(i));
         return disk.path();
       }},
      // The blocks after its first third were given to another file since.
      {"ext2, a deleted photo whose later blocks another file took",
       [&](Scratch& scratch) {
         Ext2Image disk(scratch, "disk.img");
         disk.Write("spare", {});  // takes the first inode, so that the photo's stays as it is
         disk.Write("photo.jpg", photo);
         const std::vector<int64_t> blocks = disk.Blocks("photo.jpg");
         disk.Delete("photo.jpg");
         disk.Delete("spare");
         const std::string head =
             std::to_string(blocks.at(0)) + " " + std::to_string(blocks.size() / 3);
         disk.Debugfs("setb " + head);
         disk.Write("other.bin", Random(photo.size() / 2, 7));
         disk.Debugfs("freeb " + head);
         return disk.path();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const stdfs::path image = c.make(scratch);
    const CliRun run = Carve({"--filesystem", "--explain", "--json", "-m", "structure", "-o",
                              (scratch / "out").string(), image.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.line["images"].size(), 0u) << run.out;
    std::vector<Json> refused;
    for (const Json& r : run.line["rejected"]) {
      if (r.value("source", "") == "filesystem") refused.push_back(r);
    }
    ASSERT_EQ(refused.size(), 1u) << run.out;
    EXPECT_EQ(refused[0]["deleted"], true);
    EXPECT_EQ(refused[0]["length"], photo.size());
    EXPECT_EQ(refused[0]["reasons"][0].get<std::string>().rfind("does not decode", 0), 0u)
        << refused[0];
  }
}

// A deleted photo whose blocks another file took since, one that holds a smaller picture and
// then other data, and whose own record is gone: the photo's record now begins with that
// picture, which decodes, but the bytes are not the photo. Nothing is written under the
// photo's name; carving finds the smaller picture.
TEST(FileSystemRecords, ADeletedPhotoWhoseBlocksAnotherFileTookIsNotWrittenUnderItsName) {
  // Small enough for the direct blocks of its inode (no indirect block to be overwritten).
  const Bytes photo = Encode({.seed = 6, .width = 240, .height = 180, .quality = 80});
  const Bytes small = Encode({.seed = 7, .width = 80, .height = 60});
  ASSERT_LT(photo.size(), 12u * 1024);
  Bytes other = small;
  const Bytes rest = Random(photo.size() - small.size(), 9);
  other.insert(other.end(), rest.begin(), rest.end());
  Scratch scratch;
  Ext2Image disk(scratch, "disk.img");
  disk.Write("spare", {});  // takes the first inode, so that the photo's stays as it is
  disk.Write("photo.jpg", photo);
  const std::vector<int64_t> blocks = disk.Blocks("photo.jpg");
  disk.Delete("photo.jpg");
  disk.Debugfs("seti <13>");  // the photo's record stays; its blocks are free
  disk.Write("other.bin", other);
  ASSERT_EQ(disk.Blocks("other.bin").at(0), blocks.at(0)) << "the file took the photo's blocks";
  // The other file's record goes too (its inode reused by a text), its blocks kept as they are.
  const std::string taken = std::to_string(blocks.at(0)) + " " + std::to_string(blocks.size());
  disk.Delete("other.bin");
  disk.Debugfs("setb " + taken);
  disk.Write("notes.txt", Bytes{'h', 'i'});
  disk.Debugfs("freeb " + taken);
  disk.Debugfs("freei <13>");
  const CliRun run = Carve({"--filesystem", "--explain", "--json", "-m", "structure", "-o",
                            (scratch / "out").string(), disk.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Json& image : run.line["images"]) {
    EXPECT_NE(image.value("source", ""), "filesystem") << image;
  }
  std::vector<Json> refused;
  for (const Json& r : run.line["rejected"]) {
    if (r.value("source", "") == "filesystem") refused.push_back(r);
  }
  ASSERT_EQ(refused.size(), 1u) << run.out;
  EXPECT_EQ(refused[0]["deleted"], true);
  EXPECT_EQ(refused[0]["reasons"][0].get<std::string>().rfind("holds other data after", 0), 0u)
      << refused[0];
  ASSERT_EQ(run.line["images"].size(), 1u) << run.out;
  EXPECT_EQ(ReadBytes(scratch / "out" / run.line["images"][0]["file"].get<std::string>()), small);
}

TEST(FileSystemRecords, APictureFoundBothWaysIsWrittenOnceAndCarvingNumbersOn) {
  const Bytes photo = Photo(4);
  const Bytes inside = Encode({.seed = 5, .width = 160, .height = 120});
  const Bytes loose = Encode({.seed = 6, .width = 200, .height = 100});
  Scratch scratch;
  FatImage disk(scratch, "disk.img");
  disk.Write("A.JPG", photo);
  // A picture inside a live file that is no JPEG, and one in free space that no record tells.
  const Bytes container = [&] {
    Bytes bytes = Random(1000, 1);
    bytes.insert(bytes.end(), inside.begin(), inside.end());
    const Bytes tail = Random(3000, 2);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  }();
  disk.Write("CONTAIN.BIN", container);
  constexpr int64_t kLooseAt = int64_t{3} << 19;
  disk.Place(kLooseAt, loose);

  const CliRun carved =
      Carve({"--json", "-n", "-o", (scratch / "plain").string(), disk.path().string()});
  ASSERT_EQ(carved.status, 0) << carved.err;
  ASSERT_EQ(carved.line["images"].size(), 3u) << "carving alone finds all three";

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, Bytes>> written;  // source, bytes; image1.jpg on
  };
  const Case cases[] = {
      {"every block no record claims",
       {},
       {{"filesystem", photo}, {"carving", inside}, {"carving", loose}}},
      {"only the free blocks", {"--unallocated-only"}, {{"filesystem", photo}, {"carving", loose}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path out = scratch / (c.options.empty() ? "all" : "free");
    std::vector<std::string> args = {"--filesystem", "--json",
                                     "-o",           out.string(),
                                     "--report",     out.string() + ".tsv",
                                     "--dfxml",      out.string() + ".xml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(disk.path().string());
    const CliRun run = Carve(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json& images = run.line["images"];
    ASSERT_EQ(images.size(), c.written.size()) << run.out;
    for (size_t i = 0; i < c.written.size(); ++i) {
      const std::string file = "image" + std::to_string(i + 1) + ".jpg";
      EXPECT_EQ(images[i]["file"], file);
      EXPECT_EQ(images[i]["source"], c.written[i].first);
      EXPECT_EQ(ReadBytes(out / file), c.written[i].second) << file;
    }
    const std::string report = [&] {
      std::ifstream in(out.string() + ".tsv");
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(report.find("\tsha256\tsource\tpath\tdeleted\tmtime\tcrtime\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\tfilesystem\t/A.JPG\tlive\t20"), std::string::npos) << report;
    EXPECT_NE(report.find("\tcarving\t-\t-\t-\t-\n"), std::string::npos) << report;
    // The DFXML report tells each picture's source likewise.
    const std::string dfxml = [&] {
      std::ifstream in(out.string() + ".xml");
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(dfxml.find("<korvex:found method=\"file_system\" path=\"/A.JPG\" deleted=\"0\"/>"),
              std::string::npos)
        << dfxml;
    EXPECT_NE(dfxml.find("<korvex:found method=\"carving\""), std::string::npos) << dfxml;
  }
}

TEST(FileSystemRecords, AnInputWithoutAFileSystemIsCarvedAsBefore) {
  Scratch scratch;
  const Bytes picture = Encode({.seed = 7, .width = 96, .height = 96});
  WriteBytes(scratch / "picture.jpg", picture);
  const CliRun run = Carve({"--filesystem", "--explain", "-o", (scratch / "out").string(),
                            (scratch / "picture.jpg").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("no file system that libtsk knows in this raw image"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Extracted 1 jpegs total, 0 of them from the file system's records"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadBytes(scratch / "out" / "image1.jpg"), picture);
}

// A stop request between two pictures ends the step: the picture written stays, whole, and
// the carving pass would number on from it.
TEST(FileSystemRecords, AStopRequestEndsTheStepBetweenPictures) {
  Scratch scratch;
  FatImage disk(scratch, "disk.img");
  const Bytes first = Photo(8);
  disk.Write("A.JPG", first);
  disk.Write("B.JPG", Photo(9));
  stdfs::create_directory(scratch / "out");
  std::atomic<bool> stop{false};
  struct StopAfterOne final : carving::RecordsObserver {
    explicit StopAfterOne(std::atomic<bool>& s) : stop(s) {}
    void RecordWritten(const carving::ImageRecord&, const carving::RecordedFile&,
                       carving::FileHandle) override {
      stop = true;
    }
    std::atomic<bool>& stop;
  } observer(stop);
  carving::DecodeValidator judge;
  const carving::RecordsOutcome outcome = carving::WriteRecordedPictures(
      carving::RealFileSystem(), disk.path().string(),
      {.output_folder = (scratch / "out").string(), .stop_requested = &stop}, judge, observer);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.written, 1);
  EXPECT_EQ(outcome.next_number, 2);
  ASSERT_EQ(outcome.claimed.size(), 1u);
  EXPECT_EQ(outcome.claimed[0].length, static_cast<int64_t>(first.size()));
  EXPECT_EQ(ReadBytes(scratch / "out" / "image1.jpg"), first);
  EXPECT_FALSE(stdfs::exists(scratch / "out" / "image2.jpg"));
}

}  // namespace
