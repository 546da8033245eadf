// korvex-cli --mode structure and --keep-partial, as a user runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"

namespace {

using cli_test::Bytes;
using cli_test::RunCli;
using cli_test::TempDir;

Bytes Fixture(const std::string& name) {
  return cli_test::ReadFile(std::filesystem::path(KORVEX_STRUCTURE_FIXTURES) / name);
}

Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// A JFIF picture with an Exif thumbnail, one cut short by the next, a CMYK one.
Bytes Mixed() {
  // The pictures start at 100, 3,145 and 4,345: the first is 3,045 bytes long and the second is
  // cut to 1,200. The tests below rely on this order and on these offsets.
  return cli_test::Concat({cli_test::Zeros(100), Fixture("jfif-exif-thumbnail.jpg"),
                           Cut(Fixture("cjpeg-baseline.jpg"), 1200),
                           Fixture("imagemagick-cmyk.jpg"), cli_test::Zeros(10)});
}

TEST(CliMode, StructureJsonGivesLayoutFrameAndPartial) {
  TempDir dir;
  cli_test::WriteFile(dir / "in.bin", Mixed());
  // The whole of stdout is parsed as one JSON document below, so any other text printed there
  // would make the parse throw.
  const auto run = RunCli(
      {"-q", "-m", "structure", "--keep-partial", "--json", "-o", "out", "in.bin"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto j = nlohmann::json::parse(run.out);
  ASSERT_EQ(j["count"], 3);
  const auto& images = j["images"];
  EXPECT_EQ(images[0]["offset"], 100);
  EXPECT_EQ(images[0]["layout"], "APP0 APP1 DQT\u00d72 SOF0 DHT\u00d74 SOS EOI");
  // An image found by structure carries `layout` in place of `recipe`; the last test checks the
  // reverse for the default mode.
  EXPECT_FALSE(images[0].contains("recipe"));
  EXPECT_EQ(images[0]["width"], 70);
  EXPECT_EQ(images[0]["height"], 46);
  EXPECT_EQ(images[0]["components"], 3);
  EXPECT_EQ(images[0]["partial"], false);
  EXPECT_EQ(images[1]["partial"], true);
  // The partial image ends where the SOI of the CMYK picture begins, so its length is exactly the
  // 1,200 bytes kept by the cut.
  EXPECT_EQ(images[1]["length"], 1200);
  EXPECT_EQ(images[2]["components"], 4);
  EXPECT_TRUE(cli_test::ReadFile(dir / "out" / "image1.jpg") == Fixture("jfif-exif-thumbnail.jpg"));
}

TEST(CliMode, ExplainGivesTheStructuralReasonAndSummaryCountsPartial) {
  TempDir dir;
  cli_test::WriteFile(dir / "in.bin", Mixed());
  const auto plain = RunCli({"-m", "structure", "--explain", "-o", "out", "in.bin"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The picture cut short starts behind the first; the next one's SOI breaks its scan.
  const size_t cut_at = 100 + Fixture("jfif-exif-thumbnail.jpg").size();
  // Ties the literal offsets in the message below to the fixture's size: if the fixture changes,
  // the test stops here rather than at a puzzling text mismatch. 4,345 is 3,145 + 1,200.
  ASSERT_EQ(cut_at, 3145u);
  EXPECT_NE(plain.out.find("no image from the candidate at 3,145: SOI at 4,345 after scan 1, "
                           "where it cannot be"),
            std::string::npos)
      << plain.out;
  // Without --keep-partial only the two whole pictures count; the run below adds the cut one and
  // reaches three.
  EXPECT_NE(plain.out.find("Extracted 2 jpegs total"), std::string::npos);

  const auto kept =
      RunCli({"-m", "structure", "--keep-partial", "-o", "kept", "in.bin"}, dir.path());
  // Both streams are joined, so the checks hold whichever of them carries the summary.
  const std::string said = kept.out + kept.err;
  EXPECT_NE(said.find("3 images"), std::string::npos) << said;
  EXPECT_NE(said.find("; 1 partial"), std::string::npos) << said;
}

TEST(CliMode, RecipesStayTheDefaultAndKeepPartialNeedsStructure) {
  TempDir dir;
  cli_test::WriteFile(dir / "in.bin", Mixed());
  const auto by_default = RunCli({"-q", "--json", "-o", "a", "in.bin"}, dir.path());
  const auto named =
      RunCli({"-q", "--json", "--mode", "recipes", "-o", "a2", "in.bin"}, dir.path());
  ASSERT_EQ(by_default.status, 0);
  auto a = nlohmann::json::parse(by_default.out), b = nlohmann::json::parse(named.out);
  // The two runs write to different folders, so this field must differ; everything else in the
  // reports has to be equal.
  a.erase("output_folder");
  b.erase("output_folder");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a["images"][0].contains("recipe"));
  EXPECT_FALSE(a["images"][0].contains("layout"));

  // Status 2 is expected for a refused command line, here an option without the mode it needs and
  // below a mode name that does not exist.
  const auto refused = RunCli({"--keep-partial", "in.bin"}, dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--keep-partial: only with --mode structure"), std::string::npos);
  EXPECT_EQ(RunCli({"-m", "fast", "in.bin"}, dir.path()).status, 2);
}

}  // namespace
