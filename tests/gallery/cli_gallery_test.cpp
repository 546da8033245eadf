// korvex-cli --gallery, run as a user would: the page for the demo input, a name that is
// taken, a dry run, and the same input carved twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_run.h"
#include "page_reader.h"

namespace {

namespace fs = std::filesystem;
using cli_test::FileNames;
using cli_test::ReadFile;
using cli_test::RunCli;
using cli_test::TempDir;
using gallery_test::DecodesCleanly;
using gallery_test::FromBase64;
using gallery_test::ReadPage;

// Images the demo input yields. It is also the distance between twin ids when the input is carved
// twice. The summary strings below spell the count out as text, so a change of the demo input has
// to change them as well.
constexpr size_t kDemoImages = 11;

TEST(CliGallery, TheDemoPageLinksEveryCarvedImageAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir / "pages");
  const auto run =
      RunCli({"-q", "--verify", "-o", "out", "--gallery", "pages/demo.html", KORVEX_DEMO_INPUT},
             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The folder was empty before the run, so comparing its whole listing also catches a temporary
  // file left beside the page.
  EXPECT_EQ(FileNames(dir / "pages"), std::vector<std::string>{"demo.html"});
  const auto page = ReadPage(dir / "pages/demo.html");
  // Indexing a const JSON object by a key it lacks is undefined in nlohmann's library, so the test
  // stops here if nothing was read.
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page["header"]["mode"], "recipes, verified");
  ASSERT_EQ(page["sections"].size(), 1u);
  const auto& tiles = page["sections"][0]["tiles"];
  ASSERT_EQ(tiles.size(), kDemoImages);
  // Starts below zero so that an image at offset 0 passes the strict comparison.
  int64_t last_offset = -1;
  for (const auto& tile : tiles) {
    const std::string file = tile["file"];
    // Links are relative to the page's folder, not to the working directory: from pages/ the way
    // to out/ goes up one level.
    EXPECT_EQ(tile["href"], "../out/" + file);
    EXPECT_EQ(ReadFile(dir / "pages" / tile["href"].get<std::string>()).size(),
              tile["length"].get<size_t>());
    EXPECT_GT(tile["offset"].get<int64_t>(), last_offset);  // in offset order
    last_offset = tile["offset"];
    EXPECT_EQ(tile["badge"], "complete");
    EXPECT_EQ(tile["title"].get<std::string>().size(), 8 + 64u);  // "SHA-256 " and the hex
    // The first 23 characters of the thumbnail are cut off before decoding, so text of another
    // length ahead of the base64 would break this check.
    int width = 0, height = 0;
    EXPECT_TRUE(DecodesCleanly(FromBase64(tile["thumbnail"].get<std::string>().substr(23)), &width,
                               &height));
  }
  EXPECT_EQ(page["summary"]["images"], "11 images (13,293 bytes) written");
}

TEST(CliGallery, ANameThatIsTakenIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  cli_test::WriteFile(dir / "precious.html", {'k', 'e', 'e', 'p'});
  fs::create_symlink(dir / "precious.html", dir / "link.html");
  // A link to nothing: fs::exists follows links and reports it as absent, yet the name is taken.
  fs::create_symlink(dir / "nowhere", dir / "dangling.html");
  for (const char* taken : {"precious.html", "link.html", "dangling.html"}) {
    SCOPED_TRACE(taken);
    const auto run = RunCli({"-o", "out", "--gallery", taken, KORVEX_DEMO_INPUT}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(" exists"), std::string::npos) << run.err;
    // Checked for each name, as the refusal has to come before the output folder is made.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  // Covers link.html too, since writing through it would change this file. The extra parentheses
  // keep the macro from splitting its argument at the commas in the braces.
  EXPECT_EQ(ReadFile(dir / "precious.html"), (cli_test::Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(RunCli({"--gallery", "", KORVEX_DEMO_INPUT}, dir.path()).status, 2);
}

TEST(CliGallery, ADryRunPreviewsFromTheInputAndLinksNothing) {
  TempDir dir;
  const auto run =
      RunCli({"-q", "-n", "-o", "out", "--gallery", "dry.html", KORVEX_DEMO_INPUT}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
  const auto page = ReadPage(dir / "dry.html");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page["header"]["mode"], "recipes, dry run (nothing written)");
  const auto& tiles = page["sections"][0]["tiles"];
  ASSERT_EQ(tiles.size(), kDemoImages);
  for (const auto& tile : tiles) {
    // With no carved file there is nothing to link to, but the thumbnail must still be there.
    EXPECT_TRUE(tile["href"].is_null());
    EXPECT_FALSE(tile["thumbnail"].is_null());
  }
}

TEST(CliGallery, TheSameInputTwiceGroupsEveryPictureWithItsTwin) {
  TempDir dir;
  fs::copy_file(KORVEX_DEMO_INPUT, dir / "copy.bin");
  const auto run = RunCli({"-q", "--per-input-folders", "-o", "out", "--gallery", "g.html",
                           KORVEX_DEMO_INPUT, "copy.bin"},
                          dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto page = ReadPage(dir / "g.html");
  ASSERT_FALSE(page.empty());
  ASSERT_EQ(page["sections"].size(), 2u);
  EXPECT_EQ(page["summary"]["repeats"], "11 pictures found more than once");
  ASSERT_EQ(page["repeats"].size(), kDemoImages);
  // Tile ids run on from one section to the next: i = 0 pairs #t1 with #t12, and i = 10 pairs #t11
  // with #t22.
  for (size_t i = 0; i < kDemoImages; ++i) {
    const std::string first = "#t" + std::to_string(i + 1);
    const std::string twin = "#t" + std::to_string(i + 1 + kDemoImages);
    EXPECT_EQ(page["repeats"][i], (nlohmann::json::array({first, twin})));
    EXPECT_EQ(page["sections"][1]["tiles"][i]["same_as"], first);
    // Each input's folder: the links tell the twins apart.
    EXPECT_NE(page["sections"][0]["tiles"][i]["href"], page["sections"][1]["tiles"][i]["href"]);
  }
}

}  // namespace
