// What the command line writes besides the images, under attack or careless use: a report
// that never clobbers what is at its name, writes that fail loudly (or quietly, when the
// reader went away), and names that cannot forge or confuse a record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "cli_spawn.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const Bytes kImage = Hex("FF D8 FF DB 00 43 00 01 02 03 FF D9");
const Bytes kPrecious = {'k', 'e', 'e', 'p'};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool NoTemporaryFileIn(const fs::path& folder) {
  for (const std::string& name : FileNames(folder)) {
    if (name.rfind(".korvex-", 0) == 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The report is created like an image: never over something that exists, unless asked.

struct ReportCase {
  const char* name;
  std::function<void(const fs::path&)> setup;  // in the run's folder
  std::vector<std::string> args;               // before "in.bin"
  int status;
  std::string kept;  // a file whose bytes must still be kPrecious, if any
};

TEST(CliReportFile, NothingThatExistsIsOpenedEmptiedOrFollowed) {
  const auto precious = [](const fs::path& dir) { WriteFile(dir / "precious", kPrecious); };
  const auto link_to_precious = [&](const fs::path& dir) {
    precious(dir);
    fs::create_symlink("precious", dir / "link");
  };
  const auto carved_before = [](const fs::path& dir) {
    fs::create_directory(dir / "out");
    WriteFile(dir / "out" / "image1.jpg", kPrecious);
  };
  const auto nothing = [](const fs::path&) {};
  const ReportCase cases[] = {
      {"an existing file", precious, {"-o", "out", "--report", "precious"}, 2, "precious"},
      {"an existing file, dry run", precious, {"-n", "--report", "precious"}, 2, "precious"},
      {"a link to a file", link_to_precious, {"-o", "out", "--report", "link"}, 2, "precious"},
      {"a link, even when forced",
       link_to_precious,
       {"-o", "out", "--force-report", "--report", "link"},
       2,
       "precious"},
      {"an image carved before",
       carved_before,
       {"-o", "out", "--report", "out/image1.jpg"},
       2,
       "out/image1.jpg"},
      {"an output folder that cannot be made",
       precious,
       {"-o", "precious/sub", "--report", "precious"},
       2,
       "precious"},
      {"an empty name", nothing, {"-o", "out", "--report", ""}, 2, ""},
      {"a folder", nothing, {"-o", "out", "--report", "."}, 2, ""},
  };
  for (const ReportCase& c : cases) {
    TempDir dir;
    WriteFile(dir / "in.bin", Concat({Zeros(3), kImage}));
    c.setup(dir.path());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "in.bin"});
    const CliResult run = RunCli(args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("--report"), std::string::npos) << c.name << ": " << run.err;
    if (!c.kept.empty()) {
      EXPECT_EQ(ReadFile(dir / c.kept), kPrecious) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "image2.jpg")) << c.name << ": carved after a refusal";
  }
}

TEST(CliReportFile, AFifoIsRefusedWithoutWaitingForAReader) {
  TempDir dir;
  WriteFile(dir / "in.bin", kImage);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const SpawnResult run =
      WaitCli(SpawnCli({"-q", "-n", "--report", "fifo", "in.bin"}, dir.path(), {}),
              /*deadline_seconds=*/20);
  ASSERT_NE(run.status, -1) << "still waiting on the FIFO after 20 s";
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
}

TEST(CliReportFile, ForcedReplacesARegularFileAndAFreshNameMayLieInANewOutputFolder) {
  TempDir dir;
  WriteFile(dir / "in.bin", Concat({Zeros(3), kImage}));
  WriteFile(dir / "old.txt", kPrecious);
  const CliResult forced =
      RunCli({"-q", "-o", "a", "--force-report", "--report", "old.txt", "in.bin"}, dir.path());
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Text(ReadFile(dir / "old.txt")).rfind("# file\toffset", 0), 0u);

  const CliResult inside =
      RunCli({"-q", "-o", "new/out", "--report", "new/out/r.txt", "in.bin"}, dir.path());
  ASSERT_EQ(inside.status, 0) << inside.err;
  EXPECT_NE(Text(ReadFile(dir / "new/out/r.txt")).find("new/out/image1.jpg\t3\t12\t"),
            std::string::npos);
  EXPECT_TRUE(NoTemporaryFileIn(dir.path()));
  EXPECT_TRUE(NoTemporaryFileIn(dir / "new/out"));
}

// ---------------------------------------------------------------------------------------
// Every write is checked.

struct FullCase {
  const char* name;
  const char* stdout_path;
  const char* stderr_path;  // empty: captured
  std::vector<std::string> args;
  const char* told;  // in stderr; empty when stderr is the full device
};

TEST(CliOutputFailure, AFullDeviceIsAnErrorWithItsCause) {
  const FullCase cases[] = {
      {"JSON lines on stdout",
       "/dev/full",
       "",
       {"--json", "-q"},
       "cannot write to standard output: No space left on device"},
      {"result text on stdout",
       "/dev/full",
       "",
       {"-q"},
       "cannot write to standard output: No space left on device"},
      {"summary on stderr", "/dev/null", "/dev/full", {"--json"}, ""},
  };
  for (const FullCase& c : cases) {
    TempDir dir;
    WriteFile(dir / "in.bin", Concat({Zeros(3), kImage}));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out", "in.bin"});
    Wiring wiring;
    wiring.stdout_path = c.stdout_path;
    wiring.stderr_path = c.stderr_path;
    const SpawnResult run = WaitCli(SpawnCli(args, dir.path(), wiring));
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.told), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(ReadFile(dir / "out" / "image1.jpg"), kImage) << c.name;
  }
}

TEST(CliOutputFailure, AClosedPipeEndsTheRunQuietlyWithTheImagesWhole) {
  TempDir dir;
  // Enough JSON to fill the pipe many times over, in three inputs.
  Bytes many;
  for (int i = 0; i < 3000; ++i) many.insert(many.end(), kImage.begin(), kImage.end());
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFile(dir / name, many);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  Wiring wiring;
  wiring.stdout_fd = pipe_ends[1];
  wiring.close_in_child = pipe_ends[0];
  const Spawned spawned =
      SpawnCli({"--json", "-q", "-o", "out", "a.bin", "b.bin", "c.bin"}, dir.path(), wiring);
  ::close(pipe_ends[1]);
  char head[10];
  ASSERT_EQ(::read(pipe_ends[0], head, sizeof head), 10);  // as `head -c 10` would
  ::close(pipe_ends[0]);
  const SpawnResult run = WaitCli(spawned);
  EXPECT_EQ(run.status, 1) << "not killed by SIGPIPE, and not a success either";
  EXPECT_EQ(run.err, "") << "quietly";
  const std::vector<std::string> images = FileNames(dir / "out");
  EXPECT_LT(images.size(), 9000u) << "the run went on after the reader left";
  for (const std::string& name : images) EXPECT_EQ(ReadFile(dir / "out" / name), kImage) << name;
}

TEST(CliOutputFailure, AReportWithoutScratchSpaceIsNotPublishedHalf) {
  TempDir dir;
  WriteFile(dir / "in.bin", Concat({Zeros(3), kImage, Hex("FF D8 FF C4")}));
  Wiring wiring;
  wiring.stdout_path = (dir / "out.json").string();
  wiring.environment = {"TMPDIR=" + (dir / "no such folder").string()};
  const SpawnResult run = WaitCli(
      SpawnCli({"-q", "--json", "--explain", "--report", "r.txt", "in.bin"}, dir.path(), wiring));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no report written to r.txt: cannot write to the report's temporary "
                         "file: No such file or directory"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "r.txt"));
  const std::string out = Text(ReadFile(dir / "out.json"));
  const json line = json::parse(out);  // whole, with its error
  EXPECT_EQ(line["count"], 1) << out;
  EXPECT_TRUE(line.contains("error")) << out;
  EXPECT_EQ(ReadFile(dir / "image1.jpg"), kImage);
}

// ---------------------------------------------------------------------------------------
// Names cannot forge a record or reach the terminal raw.

TEST(CliNames, ANewlineInANameCannotForgeAReportLine) {
  TempDir dir;
  const std::string forged = "x.bin\nimage9.jpg\t0\t12\t11\tfake";
  WriteFile(dir / forged, Concat({Zeros(3), kImage}));
  const CliResult run = RunCli({"-q", "-o", "out", "--report", "r.txt", forged}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string report = Text(ReadFile(dir / "r.txt"));
  EXPECT_EQ(report.substr(report.find("# input")),
            "# input x.bin\\nimage9.jpg\\t0\\t12\\t11\\tfake, 15 bytes, 1 image\n"
            "out/image1.jpg\t3\t12\t11\t"
            "ecb95fcd5094390cbfff0b90eeaf7cb75710311c39227fb10c8567aaff4bb824\n");
  EXPECT_NE(report.find("\n# in names, \\\\ \\t \\n \\r stand for"), std::string::npos) << report;
}

TEST(CliNames, NamesThatAreNotUtf8KeepTheirExactBytesInJson) {
  TempDir dir;
  const std::string first = "\xFF.bin", second = "\xFE.bin", plain = "caf\xC3\xA9.bin";
  for (const std::string& name : {first, second, plain}) WriteFile(dir / name, kImage);
  const CliResult run =
      RunCli({"-q", "-n", "--json", "-o", "o\xFD", first, second, plain}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_EQ(lines.size(), 3u) << run.out;
  const json a = json::parse(lines[0]), b = json::parse(lines[1]), c = json::parse(lines[2]);
  EXPECT_EQ(a["input"], b["input"]) << "both lossy texts read U+FFFD.bin";
  EXPECT_EQ(a["input_bytes"], "ff2e62696e");
  EXPECT_EQ(b["input_bytes"], "fe2e62696e");
  EXPECT_EQ(c["input"], "caf\xC3\xA9.bin");
  EXPECT_FALSE(c.contains("input_bytes")) << "UTF-8 names need no bytes beside them";
  EXPECT_EQ(c["output_folder_bytes"], "6ffd");
  EXPECT_EQ(a["count"], 1) << "the count closes the line";
}

TEST(CliNames, ControlCharactersReachNoTerminalRaw) {
  TempDir dir;
  const std::string red = "\x1b[31mred\r.bin";
  WriteFile(dir / red, Concat({Zeros(2), kImage}));
  const CliResult run = RunCli({"-q", "-n", "-o", red + "-out", red, "missing\x07"}, dir.path());
  EXPECT_EQ(run.status, 1);
  for (const std::string& text : {run.out, run.err}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  }
  EXPECT_NE(run.out.find("would write \\x1b[31mred\\r.bin-out/image1.jpg"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("korvex-cli: missing\\x07: "), std::string::npos) << run.err;
}

// A direction override would show "photo\u202egpj.bin" as "photonib.jpg": every output
// meant for a person shows its code point instead (JSON, for programs, keeps the name).
TEST(CliNames, InvisibleCharactersReachNoPersonRaw) {
  TempDir dir;
  const std::string rlo = "\xE2\x80\xAE";  // U+202E RIGHT-TO-LEFT OVERRIDE
  const std::string input = "photo" + rlo + "gpj.bin";
  WriteFile(dir / input, Concat({Zeros(2), kImage}));
  const CliResult run =
      RunCli({"--verify", "-o", rlo + "out", "--report", "r.txt", "--gallery", "g.html", input},
             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string report = Text(ReadFile(dir / "r.txt"));
  const std::string gallery = Text(ReadFile(dir / "g.html"));
  for (const std::string& text : {run.out, run.err, report, gallery}) {
    EXPECT_EQ(text.find(rlo), std::string::npos) << text;
  }
  EXPECT_NE(run.out.find("wrote \\u202eout/image1.jpg: "), std::string::npos) << run.out;
  EXPECT_NE(report.find("\n# input photo\\u202egpj.bin, "), std::string::npos) << report;
  EXPECT_NE(report.find(", \\uHHHH for an invisible or direction-changing character\n"),
            std::string::npos)
      << report;
  EXPECT_NE(gallery.find(">photo\\u202egpj.bin<"), std::string::npos) << gallery;
  const CliResult json_run = RunCli({"-n", "--json", input}, dir.path());
  EXPECT_NE(json_run.out.find("\"input\":\"photo" + rlo + "gpj.bin\""), std::string::npos)
      << json_run.out;
}

}  // namespace
}  // namespace cli_test
