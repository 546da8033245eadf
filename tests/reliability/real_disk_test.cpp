// Faults on a real disk, end to end: the engine on RealFileSystem() over temporary
// folders, and the command line when it is built. A full disk and a read-only input need
// a small tmpfs, which root can mount; where it cannot, those tests skip and say why.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "testing/builders.h"
#include "testing/faulty_file_system.h"
#include "testing/pass_harness.h"

namespace carving::testing {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every name in a folder, hidden ones (a left temporary file) included, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

PassRun RunPass(const fs::path& input, const fs::path& folder, FileSystem& fs = RealFileSystem()) {
  return CarvePass(fs, input.string(), {.output_folder = folder.string()});
}

class RealDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvex-reliability-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root_ = pattern;
    out_ = root_ / "out";
    fs::create_directory(out_);
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Mounts a tmpfs of `size` bytes at a new folder; false (with the reason in *why) when
  // this machine does not let us.
  bool MountTmpfs(const fs::path& at, size_t size, std::string* why) {
    fs::create_directory(at);
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("korvex-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      *why = "cannot mount a tmpfs (" + std::string(std::strerror(errno)) +
             "): needs root with the right to mount";
      return false;
    }
    mounts_.push_back(at);
    return true;
  }

  // The input, with its images, written to `path`.
  PlantedInput Place(const fs::path& path, const std::vector<size_t>& lengths) {
    PlantedInput input = MakeInput(lengths);
    WriteFile(path, input.bytes);
    return input;
  }

  void ExpectImages(const fs::path& folder, const std::vector<std::string>& names,
                    const PlantedInput& input) {
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(ReadFile(folder / names[i]), input.ImageBytes(i)) << names[i] << " is not whole";
    }
  }

  fs::path root_;
  fs::path out_;
  std::vector<fs::path> mounts_;
};

TEST_F(RealDisk, FullDiskEndsWithDiskFullAndKeepsTheImagesBefore) {
  std::string why;
  const fs::path small = root_ / "small";
  if (!MountTmpfs(small, 64 * 1024, &why)) GTEST_SKIP() << why;
  const PlantedInput input = Place(root_ / "input.bin", {24000, 24000, 24000});
  const PassRun outcome = RunPass(root_ / "input.bin", small);
  EXPECT_EQ(outcome.error, "Disk full");
  EXPECT_EQ(outcome.written, 2);
  EXPECT_EQ(Names(small), (std::vector<std::string>{"image1.jpg", "image2.jpg"}))
      << "a partial or temporary file was left";
  ExpectImages(small, {"image1.jpg", "image2.jpg"}, input);
}

TEST_F(RealDisk, InputOnAReadOnlyMountIsCarved) {
  std::string why;
  const fs::path medium = root_ / "medium";
  if (!MountTmpfs(medium, 1 << 20, &why)) GTEST_SKIP() << why;
  const PlantedInput input = Place(medium / "input.bin", {100, 3000});
  ::chmod((medium / "input.bin").c_str(), 0444);
  if (::mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
  }
  const PassRun outcome = RunPass(medium / "input.bin", out_);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.written, 2);
  ExpectImages(out_, {"image1.jpg", "image2.jpg"}, input);
}

TEST_F(RealDisk, BadPlacesEndThePassWithTheirMessage) {
  WriteFile(root_ / "a-file", {'x'});
  fs::create_directory(root_ / "a-folder");
  Place(root_ / "input.bin", {100});
  struct Case {
    const char* what;
    fs::path input;
    fs::path folder;
    const char* message;
  } cases[] = {
      {"output folder is a file", root_ / "input.bin", root_ / "a-file", "Invalid filename"},
      {"output folder missing", root_ / "input.bin", root_ / "nowhere", "Invalid filename"},
      {"input is a folder", root_ / "a-folder", out_, "File access denied"},
      {"input missing", root_ / "nothing.bin", out_, "File not found"},
      {"input's folder missing", root_ / "nowhere" / "input.bin", out_, "Invalid filename"},
  };
  for (const Case& c : cases) {
    const PassRun outcome = RunPass(c.input, c.folder);
    EXPECT_EQ(outcome.error, c.message) << c.what;
    EXPECT_EQ(outcome.written, 0) << c.what;
  }
  EXPECT_EQ(ReadFile(root_ / "a-file"), Bytes{'x'});
  EXPECT_TRUE(Names(out_).empty());
  EXPECT_TRUE(Names(root_ / "a-folder").empty());
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(RealDisk, NamesFullOfOddBytesAndSpaces) {
  const std::string odd = std::string(" odd \x01\x7f\xff\xe9 name\twith\nbreaks ") + "-- *?[] ";
  const fs::path folder = root_ / (odd + "folder");
  fs::create_directory(folder);
  const PlantedInput input = Place(root_ / (odd + ".bin"), {50, 60});
  const PassRun outcome = RunPass(root_ / (odd + ".bin"), folder);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"image1.jpg", "image2.jpg"}));
  ExpectImages(folder, {"image1.jpg", "image2.jpg"}, input);
}

TEST_F(RealDisk, LinksNamedLikeImagesAreNeverFollowed) {
  const Bytes target_bytes = {'t', 'a', 'r', 'g', 'e', 't'};
  WriteFile(root_ / "target.txt", target_bytes);
  fs::create_symlink(root_ / "target.txt", out_ / "image1.jpg");
  fs::create_symlink(root_ / "target.txt", out_ / "image-rename-pls-1.jpg");
  fs::create_symlink(root_ / "ghost.jpg", out_ / "image2.jpg");  // dangling
  fs::create_directory_symlink(root_, out_ / "image3.jpg");
  const PlantedInput input = Place(root_ / "input.bin", {40, 50, 60});
  const PassRun outcome = RunPass(root_ / "input.bin", out_);
  EXPECT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.written, 3);
  const std::vector<std::string> written = {"image-rename-pls-1-2.jpg", "image-rename-pls-2.jpg",
                                            "image-rename-pls-3.jpg"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outcome.records[i].file, written[i]);
  ExpectImages(out_, written, input);
  EXPECT_EQ(ReadFile(root_ / "target.txt"), target_bytes);
  EXPECT_FALSE(fs::exists(root_ / "ghost.jpg"));
  for (const char* link : {"image1.jpg", "image-rename-pls-1.jpg", "image2.jpg", "image3.jpg"}) {
    EXPECT_TRUE(fs::is_symlink(out_ / link)) << link;
  }
}

TEST_F(RealDisk, RepeatedPassesIntoOneFolderOverwriteNothing) {
  const PlantedInput input = Place(root_ / "input.bin", {40, 2048, 60});
  const std::vector<std::vector<std::string>> names = {
      {"image1.jpg", "image2.jpg", "image3.jpg"},
      {"image-rename-pls-1.jpg", "image-rename-pls-2.jpg", "image-rename-pls-3.jpg"},
      {"image-rename-pls-1-2.jpg", "image-rename-pls-2-2.jpg", "image-rename-pls-3-2.jpg"},
      {"image-rename-pls-1-3.jpg", "image-rename-pls-2-3.jpg", "image-rename-pls-3-3.jpg"},
  };
  std::map<std::string, ino_t> inodes;  // a replaced file would get a new one
  std::vector<std::string> all;
  for (const auto& pass_names : names) {
    const PassRun outcome = RunPass(root_ / "input.bin", out_);
    EXPECT_EQ(outcome.error, "");
    ASSERT_EQ(outcome.written, 3);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outcome.records[i].file, pass_names[i]);
    all.insert(all.end(), pass_names.begin(), pass_names.end());
    for (const std::string& name : all) {
      struct stat st;
      ASSERT_EQ(::lstat((out_ / name).c_str(), &st), 0) << name;
      if (inodes.count(name)) {
        EXPECT_EQ(inodes[name], st.st_ino) << name << " was replaced";
      }
      inodes[name] = st.st_ino;
    }
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(Names(out_), all);
  for (const auto& pass_names : names) ExpectImages(out_, pass_names, input);
}

TEST_F(RealDisk, InputInsideTheOutputFolderIsNeverWrittenOver) {
  // The input bears the fallback name of image 1, whose own name is taken.
  WriteFile(out_ / "image1.jpg", {'j', 'u', 'n', 'k'});
  const PlantedInput input = Place(out_ / "image-rename-pls-1.jpg", {40});
  const PassRun outcome = RunPass(out_ / "image-rename-pls-1.jpg", out_);
  EXPECT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.written, 1);
  EXPECT_EQ(outcome.records[0].file, "image-rename-pls-1-2.jpg");
  EXPECT_EQ(ReadFile(out_ / "image-rename-pls-1.jpg"), input.bytes);
  EXPECT_EQ(ReadFile(out_ / "image1.jpg"), (Bytes{'j', 'u', 'n', 'k'}));
  ExpectImages(out_, {"image-rename-pls-1-2.jpg"}, input);
}

// Changes behind the pass's back between its file operations, on the real disk.
TEST_F(RealDisk, InputOrFolderChangedWhileThePassRuns) {
  const fs::path input_path = root_ / "input.bin";
  const fs::path moved = root_ / "out.moved";
  struct Case {
    const char* what;
    Fault fault;
    const char* message;
    int images_before;
    std::vector<std::string> left;  // in the folder the images went to, if it is still there
  } cases[] = {
      {"input deleted after the load",
       {Op::kExamine, 2, Fault::Kind::kBefore, 0, [&] { fs::remove(input_path); }},
       "File not found",
       1,
       {"image1.jpg"}},
      {"input shortened into the second image",
       {Op::kCopy, 2, Fault::Kind::kBefore, 0,
        [&] { fs::resize_file(input_path, fs::file_size(input_path) - 2100); }},
       "Read beyond end of file",
       1,
       {"image1.jpg"}},
      // The folder is held open from the first image on: the second follows the first.
      {"output folder moved away",
       {Op::kCreateTemp, 2, Fault::Kind::kBefore, 0, [&] { fs::rename(out_, moved); }},
       "",
       2,
       {"image1.jpg", "image2.jpg"}},
      {"output folder removed during the copy",
       {Op::kPublish, 2, Fault::Kind::kBefore, 0, [&] { fs::remove_all(out_); }},
       "Invalid filename",
       1,
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::remove_all(moved);
    fs::create_directory(out_);
    // The second image's span, 4096 bytes, is a whole number of blocks of the sizes block
    // copies use.
    const PlantedInput input = Place(input_path, {40, 4096});
    FaultyFileSystem faulty(RealFileSystem());
    faulty.Add(c.fault);
    const PassRun outcome = RunPass(input_path, out_, faulty);
    EXPECT_EQ(outcome.error, c.message);
    EXPECT_EQ(outcome.written, c.images_before);
    const fs::path folder = fs::exists(moved) ? moved : out_;
    if (fs::exists(folder)) {
      EXPECT_EQ(Names(folder), c.left) << "a partial or temporary file was left";
      ExpectImages(folder, c.left, input);
    }
    if (fs::exists(moved) || c.left.empty()) {
      EXPECT_FALSE(fs::exists(out_)) << "the folder was made again";
    }
  }
}

// A file, or a link, that takes the image's name between the test and the naming is
// neither replaced nor followed: the image gets the next free name.
TEST_F(RealDisk, NameTakenJustBeforeTheNamingIsKept) {
  const PlantedInput input = Place(root_ / "input.bin", {40, 50});
  WriteFile(root_ / "target.txt", {'t'});
  FaultyFileSystem faulty(RealFileSystem());
  faulty.Add({Op::kPublish, 1, Fault::Kind::kBefore, 0, [&] {
                WriteFile(out_ / "image1.jpg", {'m', 'i', 'n', 'e'});
              }});
  faulty.Add({Op::kPublish, 2, Fault::Kind::kBefore, 0,
              [&] { fs::create_symlink(root_ / "target.txt", out_ / "image2.jpg"); }});
  const PassRun outcome = RunPass(root_ / "input.bin", out_, faulty);
  EXPECT_EQ(outcome.error, "");
  ASSERT_EQ(outcome.written, 2);
  EXPECT_EQ(outcome.records[0].file, "image-rename-pls-1.jpg");
  EXPECT_EQ(outcome.records[1].file, "image-rename-pls-2.jpg");
  ExpectImages(out_, {"image-rename-pls-1.jpg", "image-rename-pls-2.jpg"}, input);
  EXPECT_EQ(ReadFile(out_ / "image1.jpg"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(ReadFile(root_ / "target.txt"), Bytes{'t'});
  EXPECT_EQ(Names(out_).size(), 4u) << "a temporary file was left";
}

// The folder moved away during an image's copy: the image is named inside the folder it was
// copied into, wherever that is now, and nothing is made where the folder was.
TEST_F(RealDisk, OutputFolderMovedDuringTheCopyKeepsItsImagesTogether) {
  const fs::path moved = root_ / "out.moved";
  const PlantedInput input = Place(root_ / "input.bin", {40, 4096});
  FaultyFileSystem faulty(RealFileSystem());
  faulty.Add({Op::kPublish, 2, Fault::Kind::kBefore, 0, [&] { fs::rename(out_, moved); }});
  const PassRun outcome = RunPass(root_ / "input.bin", out_, faulty);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(Names(moved), (std::vector<std::string>{"image1.jpg", "image2.jpg"}));
  ExpectImages(moved, {"image1.jpg", "image2.jpg"}, input);
  EXPECT_FALSE(fs::exists(out_));
}

// The command line, end to end, when it is part of the build.
#ifdef KORVEX_CLI
// Runs the command line with its stderr in a file of `scratch`; its exit status.
int RunCli(const std::string& arguments, const fs::path& scratch, std::string* error_text) {
  const std::string err_file = (scratch / "cli-stderr.txt").string();
  const std::string command =
      std::string("'") + KORVEX_CLI + "' " + arguments + " > /dev/null 2> '" + err_file + "'";
  const int status = std::system(command.c_str());
  const Bytes err = ReadFile(err_file);
  *error_text = std::string(err.begin(), err.end());
  fs::remove(err_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
#endif

TEST_F(RealDisk, CommandLineGivenOneInputTwiceAndBadPlaces) {
#ifndef KORVEX_CLI
  GTEST_SKIP() << "korvex-cli is not part of this build";
#else
  if (!fs::exists(KORVEX_CLI)) GTEST_SKIP() << "korvex-cli is not built at " << KORVEX_CLI;
  const PlantedInput input = Place(root_ / "input file.bin", {40, 3000});
  WriteFile(root_ / "a-file", {'x'});
  fs::create_directory(root_ / "a-folder");
  std::string err;
  const std::string in = Quoted(root_ / "input file.bin");
  EXPECT_EQ(RunCli("--quiet --output-dir " + Quoted(out_) + " " + in + " " + in, root_, &err), 0)
      << err;
  EXPECT_EQ(Names(out_),
            (std::vector<std::string>{"image-rename-pls-1.jpg", "image-rename-pls-2.jpg",
                                      "image1.jpg", "image2.jpg"}));
  ExpectImages(out_, {"image1.jpg", "image2.jpg"}, input);
  ExpectImages(out_, {"image-rename-pls-1.jpg", "image-rename-pls-2.jpg"}, input);

  // An output folder that is a file, an input that is a folder: how the command line words
  // them is its own business; it must fail and change nothing.
  EXPECT_EQ(RunCli("--quiet --output-dir " + Quoted(root_ / "a-file") + " " + in, root_, &err), 1);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(ReadFile(root_ / "a-file"), Bytes{'x'});

  EXPECT_EQ(RunCli("--quiet --output-dir " + Quoted(out_) + " " + Quoted(root_ / "a-folder"), root_,
                   &err),
            1);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(Names(out_).size(), 4u);
#endif
}

}  // namespace
}  // namespace carving::testing
