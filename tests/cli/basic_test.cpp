// One input at a time: the result text, the JSON line, the exit statuses, the output
// folder, the audit report and the dry run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_run.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Forty bytes: an image of Recipe 11 at 10..21, then a candidate whose marker C4 selects
// no recipe.
Bytes WorkedExample() {
  return Concat({Zeros(10), Hex("FF D8 FF DB 00 43 00 01 02 03 FF D9 FF D8 FF C4"), Zeros(14)});
}
const Bytes kImage = Hex("FF D8 FF DB 00 43 00 01 02 03 FF D9");
// sha256sum of kImage.
constexpr const char* kImageSha256 =
    "ecb95fcd5094390cbfff0b90eeaf7cb75710311c39227fb10c8567aaff4bb824";

TEST(CliBasic, CarvesIntoTheCurrentFolderAndPrintsTheResultText) {
  TempDir dir;
  WriteFile(dir / "input.bin", WorkedExample());
  const CliResult run = RunCli({"--quiet", "input.bin"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Extracted 1 jpegs total\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "image1.jpg"), kImage);
  EXPECT_EQ(FileNames(dir.path()), (std::vector<std::string>{"image1.jpg", "input.bin"}));
}

// Standard error is for errors and the bar: a carve that goes well, in any mode, leaves it
// empty. The input: a disk image holding a picture in two pieces (a fuzzer seed, less its
// first byte).
TEST(CliBasic, NoModeWritesToStandardErrorWhenAllGoesWell) {
  TempDir dir;
  const Bytes seed = ReadFile(std::filesystem::path(KORVEX_FUZZ_CORPUS) / "two_pieces");
  ASSERT_FALSE(seed.empty());
  WriteFile(dir / "disk.img", Bytes(seed.begin() + 1, seed.end()));
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-m", "structure"}, {"--fragments"}}) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"--quiet", "-o", "out", "disk.img"});
    const CliResult run = RunCli(args, dir.path());
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.err, "") << args[0];
    std::filesystem::remove_all(dir / "out");
  }
}

TEST(CliBasic, ShowsNoBarWhenStderrIsNotATerminalAndEndsWithASummary) {
  TempDir dir;
  WriteFile(dir / "input.bin", WorkedExample());
  const CliResult run = RunCli({"input.bin"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.OutLines().size(), 2u);
  EXPECT_EQ(run.OutLines()[0], "Extracted 1 jpegs total");
  EXPECT_EQ(
      run.OutLines()[1].rfind("Summary: 1 file (40 bytes), 1 image (12 bytes) written in ", 0), 0u)
      << run.out;
}

TEST(CliBasic, JsonGivesOneObjectPerInputWithProvenance) {
  TempDir dir;
  WriteFile(dir / "input.bin", WorkedExample());
  WriteFile(dir / "empty.bin", {});
  const CliResult run = RunCli({"--json", "-q", "-o", "out", "input.bin", "empty.bin"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = run.OutLines();
  ASSERT_EQ(lines.size(), 2u) << run.out;
  const json first = json::parse(lines[0]);
  EXPECT_EQ(first["input"], "input.bin");
  EXPECT_EQ(first["size"], 40);
  EXPECT_EQ(first["count"], 1);
  EXPECT_EQ(first["output_folder"], "out");
  EXPECT_EQ(first["images"], json::parse(R"([{"number":1,"file":"image1.jpg","offset":10,
      "length":12,"recipe":11,"sha256":")" +
                                         std::string(kImageSha256) + R"("}])"));
  EXPECT_FALSE(first.contains("error"));
  const json second = json::parse(lines[1]);
  EXPECT_EQ(second["size"], 0);
  EXPECT_EQ(second["count"], 0);
  EXPECT_EQ(second["images"], json::array());
}

TEST(CliBasic, CreatesTheOutputFolderWithItsParents) {
  TempDir dir;
  WriteFile(dir / "input.bin", WorkedExample());
  const CliResult run = RunCli({"-q", "--output-dir", "a/b/c", "input.bin"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "a/b/c/image1.jpg"), kImage);
}

TEST(CliBasic, AnOutputFolderThatIsAFileFailsBeforeAnyPass) {
  TempDir dir;
  WriteFile(dir / "input.bin", WorkedExample());
  WriteFile(dir / "taken", {});
  const CliResult run = RunCli({"-q", "-o", "taken", "input.bin"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot create the output folder taken"), std::string::npos) << run.err;
}

TEST(CliBasic, AFailedPassIsToldAndTheOthersStillRun) {
  TempDir dir;
  WriteFile(dir / "input.bin", WorkedExample());
  const CliResult run = RunCli({"-q", "missing.bin", "input.bin", "nofolder/x.bin"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "input.bin: Extracted 1 jpegs total\n");
  EXPECT_EQ(run.err,
            "korvex-cli: missing.bin: File not found\n"
            "korvex-cli: nofolder/x.bin: Invalid filename\n");
  EXPECT_EQ(ReadFile(dir / "image1.jpg"), kImage);
}

TEST(CliBasic, AFailedPassIsAJsonObjectWithItsError) {
  TempDir dir;
  const CliResult run = RunCli({"-q", "--json", "missing.bin"}, dir.path());
  EXPECT_EQ(run.status, 1);
  const json j = json::parse(run.out);
  EXPECT_EQ(j["input"], "missing.bin");
  EXPECT_EQ(j["error"], "File not found");
  EXPECT_EQ(j["count"], 0);
}

TEST(CliBasic, ExitStatusesOfTheCommandLineItself) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string in_out, in_err;
  };
  const Case cases[] = {
      {{}, 2, "", "FILE is required"},
      {{"--no-such-option", "x"}, 2, "", "--no-such-option"},
      {{"-o", "", "x"}, 2, "", "--output-dir"},
      {{"--help"}, 0, "Usage: korvex-cli [OPTIONS] FILE...", ""},
      {{"--version"}, 0, "korvex-cli 2.0.0", ""},
      {{"--fragments", "--block-size", "10", "x"}, 2, "", "--block-size"},
      {{"--fragments", "--max-gap", "0", "x"}, 2, "", "--max-gap"},
      // --fragments implies structure mode, so --keep-partial is no usage error with it.
      {{"--fragments", "--keep-partial", "--block-size", "4096", "missing.bin"},
       1,
       "",
       "missing.bin"},
  };
  for (const Case& c : cases) {
    const CliResult run = RunCli(c.args, dir.path());
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_NE(run.out.find(c.in_out), std::string::npos) << what << ": " << run.out;
    EXPECT_NE(run.err.find(c.in_err), std::string::npos) << what << ": " << run.err;
  }
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{});
}

TEST(CliBasic, DryRunReportsTheNamesItWouldUseAndWritesNothing) {
  TempDir dir;
  WriteFile(dir / "input.bin", Concat({WorkedExample(), kImage}));
  WriteFile(dir / "image1.jpg", Hex("01"));  // so image 1 would take its fallback name
  const CliResult run = RunCli({"-q", "--dry-run", "--json", "input.bin"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json j = json::parse(run.out);
  EXPECT_EQ(j["dry_run"], true);
  ASSERT_EQ(j["count"], 2);
  EXPECT_EQ(j["images"][0]["file"], "image-rename-pls-1.jpg");
  EXPECT_EQ(j["images"][0]["sha256"], kImageSha256);  // hashed from the input's span
  EXPECT_EQ(j["images"][1]["file"], "image2.jpg");
  EXPECT_EQ(j["images"][1]["offset"], 40);
  EXPECT_EQ(FileNames(dir.path()), (std::vector<std::string>{"image1.jpg", "input.bin"}));

  const CliResult human = RunCli({"-n", "-o", "new/folder", "input.bin"}, dir.path());
  EXPECT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.OutLines().at(0),
            "would write new/folder/image1.jpg: offset 10, 12 bytes, recipe 11");
  EXPECT_EQ(human.OutLines().at(2), "Extracted 2 jpegs total");
  EXPECT_NE(human.out.find("dry run, nothing written"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(CliBasic, ReportListsEveryImageWithItsHash) {
  TempDir dir;
  WriteFile(dir / "input.bin", Concat({WorkedExample(), Hex("FF D8 FF DB FF D9")}));
  const CliResult run =
      RunCli({"-q", "-o", "out", "--report", "audit.txt", "input.bin", "missing"}, dir.path());
  EXPECT_EQ(run.status, 1);
  const Bytes report = ReadFile(dir / "audit.txt");
  EXPECT_EQ(std::string(report.begin(), report.end()),
            "# file\toffset\tlength\trecipe\tsha256\n"
            "# input input.bin, 46 bytes, 2 images\n"
            "out/image1.jpg\t10\t12\t11\t" +
                std::string(kImageSha256) +
                "\n"
                "out/"
                "image2."
                "jpg\t40\t6\t11\ta1002133320ca63440b3721b58f7aa39b00f3c2339e345d0c5e9b7cbe8ed722b\n"
                "# input missing, 0 bytes, 0 images, failed: File not found\n");
}

TEST(CliBasic, ReportNeverOverwritesAnInput) {
  TempDir dir;
  WriteFile(dir / "input.bin", WorkedExample());
  const CliResult run = RunCli({"-q", "--report", "./input.bin", "input.bin"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("is an input"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir / "input.bin"), WorkedExample());
  EXPECT_FALSE(fs::exists(dir / "image1.jpg"));
}

}  // namespace
}  // namespace cli_test
