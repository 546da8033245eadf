// Trust on a real disk, as an attacker or a careless user would try it: an input swapped
// for a link to another file, an output folder exchanged for a link, inputs that are not
// files, a file size limit, leftovers of a killed run, a stop asked for in a long search,
// and recursive runs over their own output. The engine runs on RealFileSystem(), and the
// command line end to end when it is part of the build.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "carving/extraction_pass.h"
#include "carving/file_error.h"
#include "testing/builders.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/pass_harness.h"

namespace carving::testing {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `needle` occurs anywhere in `haystack`.
bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvex-trust-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root_ = pattern;
    out_ = root_ / "out";
    fs::create_directory(out_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path out_;
};

// Carving a user-writable dir/evidence.bin while someone replaces it with a link to a file
// they may not read (ln -s ../secret t && mv -T t dir/evidence.bin): no image holds a byte
// of the secret. Swapped before an image, the pass ends with the file error at that image;
// swapped during a copy, that copy still comes from the file the load opened, and the
// next image's look at the name ends the pass.
TEST_F(Trust, AnInputSwappedForALinkLeaksNothing) {
  struct Case {
    const char* when;
    Op op;
    int nth;
    int images_before;
  } cases[] = {
      {"before the second image", Op::kExamine, 2, 1},
      {"during the second image's copy", Op::kCopy, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(root_ / "dir");
    fs::remove_all(out_);
    fs::create_directories(root_ / "dir");
    fs::create_directory(out_);
    const fs::path evidence = root_ / "dir/evidence.bin";
    const PlantedInput input = MakeInput({60, 3000, 90});
    Write(evidence, input.bytes);
    // The secret is laid out like the evidence, so that a copy by name would find images.
    PlantedInput secret = MakeInput({60, 3000, 90});
    for (size_t i = 0; i < secret.bytes.size(); ++i) {
      if (secret.bytes[i] != 0xFF && secret.bytes[i] != 0xD8) secret.bytes[i] ^= 0x40;
    }
    Write(root_ / "secret", secret.bytes);

    FaultyFileSystem faulty(RealFileSystem());
    faulty.Add({c.op, c.nth, Fault::Kind::kBefore, 0, [&] {
                  fs::create_symlink("../secret", root_ / "dir/t");
                  fs::rename(root_ / "dir/t", evidence);
                }});
    const PassRun outcome = CarvePass(faulty, evidence.string(), {.output_folder = out_.string()});
    EXPECT_EQ(outcome.error, "The file was replaced while it was being carved");
    ASSERT_EQ(outcome.written, c.images_before);
    std::vector<std::string> expected;
    for (int i = 1; i <= c.images_before; ++i)
      expected.push_back("image" + std::to_string(i) + ".jpg");
    EXPECT_EQ(Names(out_), expected);
    for (size_t i = 0; i < expected.size(); ++i) {
      const Bytes image = Read(out_ / expected[i]);
      EXPECT_EQ(image, input.ImageBytes(i)) << expected[i];
      EXPECT_FALSE(Contains(image, secret.ImageBytes(i))) << expected[i] << " leaks the secret";
    }
  }
}

// Exchanging the output folder for a link to another folder mid-run sends no image there:
// every image goes into the folder the first one went into.
TEST_F(Trust, AnOutputFolderExchangedForALinkSendsNothingElsewhere) {
  const PlantedInput input = MakeInput({60, 70, 80});
  Write(root_ / "in.bin", input.bytes);
  fs::create_directory(root_ / "elsewhere");
  FaultyFileSystem faulty(RealFileSystem());
  faulty.Add({Op::kCreateTemp, 2, Fault::Kind::kBefore, 0, [&] {
                fs::rename(out_, root_ / "out.old");
                fs::create_directory_symlink(root_ / "elsewhere", out_);
              }});
  const PassRun outcome =
      CarvePass(faulty, (root_ / "in.bin").string(), {.output_folder = out_.string()});
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.written, 3);
  EXPECT_EQ(Names(root_ / "elsewhere"), std::vector<std::string>{});
  EXPECT_EQ(Names(root_ / "out.old"),
            (std::vector<std::string>{"image1.jpg", "image2.jpg", "image3.jpg"}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Read(root_ / "out.old" / ("image" + std::to_string(i + 1) + ".jpg")),
              input.ImageBytes(i));
  }
}

// A temporary file whose process is gone is removed by the next pass into its folder; one
// whose process lives (or may: pid 1 always does) and names that are not ours are kept.
TEST_F(Trust, LeftoverTemporaryFilesOfDeadProcessesAreSwept) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // now a process id that runs nothing
  const std::string dead = ".korvex-" + std::to_string(child) + "-7.part";
  const std::vector<std::string> kept = {".korvex-1-7.part", ".korvex-x-1.part", "notes.part"};
  Write(out_ / dead, {1, 2, 3});
  for (const std::string& name : kept) Write(out_ / name, {4});
  Write(root_ / "in.bin", MakeInput({60}).bytes);
  const PassRun outcome =
      CarvePass(RealFileSystem(), (root_ / "in.bin").string(), {.output_folder = out_.string()});
  EXPECT_EQ(outcome.error, "");
  EXPECT_FALSE(fs::exists(out_ / dead));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out_ / name)) << name;
}

// What a signal handler calls before ending the program at once: the image being written
// is removed, so only whole images are left.
TEST_F(Trust, TheUnfinishedImageIsRemovedForAnAbruptEnd) {
  FileSystem& real = RealFileSystem();
  FileHandle folder = kNoFile, temp = kNoFile;
  std::string temp_name;
  ASSERT_EQ(real.OpenFolder(out_.string(), &folder), 0);
  ASSERT_EQ(real.CreateTemp(folder, &temp, &temp_name), 0);
  ASSERT_EQ(Names(out_), std::vector<std::string>{temp_name});
  RemoveUnfinishedFiles();
  EXPECT_EQ(Names(out_), std::vector<std::string>{});
  real.Close(temp);
  real.Close(folder);
}

// A stop asked for while a search runs through a long stretch without an end marker ends
// the pass there, long before the end of the input.
TEST(TrustStop, AStopIsSeenInsideALongSearch) {
  MemoryFileSystem memory;
  memory.AddFolder("out");
  Bytes bytes = {0xFF, 0xD8, 0xFF, 0xDB};  // a candidate whose end marker never comes
  bytes.resize(size_t{4} << 20, 0x11);
  memory.AddFile("in.bin", bytes);
  std::atomic<bool> stop{false};
  FaultyFileSystem faulty(memory);
  faulty.Add({Op::kReadAt, 3, Fault::Kind::kBefore, 0, [&] { stop = true; }});
  NullProgress progress;
  ExtractionPass pass(faulty, progress,
                      {.output_folder = "out", .stop_requested = &stop, .read_chunk_size = 4096});
  pass.Run("in.bin");
  EXPECT_TRUE(pass.Stopped());
  EXPECT_EQ(pass.StopOffset(), 0);
  EXPECT_LT(faulty.Calls(Op::kReadAt), 10) << "the search ran on to the end of the input";
}

#ifdef KORVEX_CLI
struct CliRun {
  int status = -1;
  std::string err;
};

// Runs a shell command line in `folder` with korvex-cli as $K; stdout is dropped.
CliRun Shell(const std::string& command, const fs::path& folder) {
  const fs::path err_file = folder / ".stderr";
  const std::string line = "cd '" + folder.string() + "' && K='" KORVEX_CLI "' && " + command +
                           " > /dev/null 2> '" + err_file.string() + "'";
  const int status = std::system(line.c_str());
  const Bytes err = Read(err_file);
  fs::remove(err_file);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

// Inputs that are not files are told as such, not as a denied access or a bare error code,
// and not carved as if empty.
TEST_F(Trust, InputsThatAreNotFilesAreRefusedForWhatTheyAre) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root_ / "sock").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* what;
    std::string command;
    std::string name;
  } cases[] = {
      {"a FIFO", "$K pipe", "pipe"},
      {"a socket", "$K sock", "sock"},
      {"a character device", "$K /dev/null", "/dev/null"},
      {"piped standard input", "echo data | $K /dev/stdin", "/dev/stdin"},
      {"a size-0 stream under /proc", "$K /proc/self/status", "/proc/self/status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliRun run = Shell(c.command + " -q -o out", root_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "korvex-cli: " + c.name + ": Not a regular file or disk image\n");
  }
  ::close(sock);
}

// Refusals that carry the program's name and come before anything is written.
TEST_F(Trust, RefusalsSayWhoRefusesAndWriteNothing) {
  Write(root_ / "a.bin", MakeInput({60}).bytes);
  struct Case {
    std::string command;
    int status;
    std::string err;
  } cases[] = {
      {"$K -o '' a.bin", 2, "korvex-cli: --output-dir: the folder name is empty\n"},
      {"$K -o new --report new a.bin", 2, "korvex-cli: --report: new is the output folder\n"},
      {"$K -o new --report new/ a.bin", 2, "korvex-cli: --report: new/ is the output folder\n"},
      {"echo data | $K -q -o new -", 1,
       "korvex-cli: -: standard input is not carved (save it to a file and name that)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CliRun run = Shell(c.command, root_);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(root_ / "new/image1.jpg"));
  }
}

// Past the file size limit (ulimit -f) an image is "Disk full" for the output folder, the
// images before it stay whole and no temporary file is left.
TEST_F(Trust, AFileSizeLimitIsADiskFullWithNothingLeftBehind) {
  const PlantedInput input = MakeInput({300, 8000});
  Write(root_ / "in.bin", input.bytes);
  const CliRun run = Shell("(ulimit -f 4 && exec $K -q -o out in.bin)", root_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "korvex-cli: out: Disk full\n");
  EXPECT_EQ(Names(out_), std::vector<std::string>{"image1.jpg"});
  EXPECT_EQ(Read(out_ / "image1.jpg"), input.ImageBytes(0));
}

// `korvex-cli -r .` into the folder it walks carves its inputs, never the images that it or
// earlier runs wrote there; links are followed only when asked.
TEST_F(Trust, RecursiveRunsIntoTheFolderTheyWalkCarveOnlyTheirInputs) {
  fs::create_directories(root_ / "tree");
  Write(root_ / "tree/a.bin", MakeInput({60, 70}).bytes);
  Write(root_ / "outside.bin", MakeInput({50}).bytes);
  fs::create_symlink("../outside.bin", root_ / "tree/link.bin");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const CliRun result = Shell("cd tree && $K -q -r .", root_);
    EXPECT_EQ(result.status, 0) << result.err;
    // a.bin and the link, and two more images per run, never more.
    EXPECT_EQ(Names(root_ / "tree").size(), 2u + 2u * static_cast<size_t>(run))
        << "a run carved images of its own, or the link";
  }
  for (const char* name : {"tree/image1.jpg", "tree/image2.jpg", "tree/image-rename-pls-1.jpg",
                           "tree/image-rename-pls-2.jpg", "tree/image-rename-pls-1-2.jpg",
                           "tree/image-rename-pls-2-2.jpg"}) {
    fs::remove(root_ / name);
  }
  const CliRun followed = Shell("$K -q -r --follow-links -o out tree", root_);
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(Names(out_),
            (std::vector<std::string>{"image-rename-pls-1.jpg", "image1.jpg", "image2.jpg"}));
}
#endif

}  // namespace
}  // namespace carving::testing
