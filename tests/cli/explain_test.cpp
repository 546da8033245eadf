// --explain: every candidate that wrote no image, with the step that failed in each recipe
// tried and where. One input per row of the table, all carved in one run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_run.h"

namespace cli_test {
namespace {

using nlohmann::json;

struct Candidate {
  const char* name;
  Bytes input;
  int64_t offset;
  std::vector<std::string> reasons;
};

std::vector<Candidate> Candidates() {
  return {
      {"marker_without_group",
       Concat({Hex("FF D8 FF C4"), Zeros(4)}),
       0,
       {"no recipe for marker C4"}},
      {"no_fourth_byte", Concat({Zeros(5), Hex("FF D8 FF")}), 5, {"no fourth byte"}},
      {"recipe11_without_end",
       Concat({Zeros(10), Hex("FF D8 FF DB 00 43 00")}),
       10,
       {"Recipe 11: no FF D9 after 10"}},
      // APP1 of length 8, then APP2 where every APP1 recipe wants its next marker.
      {"app1_then_app2",
       Concat({Hex("FF D8 FF E1 00 08"), Zeros(6), Hex("FF E2 00 02"), Zeros(4)}),
       0,
       {"APP1 group: Recipe 7: expected DQT at 12, found FF E2",
        "APP1 group: Recipe 8: expected COM at 12, found FF E2",
        "APP1 group: Recipe 9: expected APP13 at 12, found FF E2",
        "APP1 group: Recipe 10: expected SOF0 at 12, found FF E2"}},
      // An APP1 length that hops past the end of the input.
      {"app1_length_past_end",
       Concat({Hex("FF D8 FF E1 01 00"), Zeros(4)}),
       0,
       {"APP1 group: Recipe 7: expected DQT at 260, found the end of the input",
        "APP1 group: Recipe 8: expected COM at 260, found the end of the input",
        "APP1 group: Recipe 9: expected APP13 at 260, found the end of the input",
        "APP1 group: Recipe 10: expected SOF0 at 260, found the end of the input"}},
      // APP0 of length 16, then COM of length 4 followed by no DQT, and no DQT anywhere.
      {"app0_then_com",
       Concat({Hex("FF D8 FF E0 00 10"), Zeros(14), Hex("FF FE 00 04 00 00"), Zeros(4)}),
       0,
       {"APP0 group: Recipe 1: expected APP1 at 20, found FF FE",
        "APP0 group: Recipe 2: expected APP1 at 20, found FF FE",
        "APP0 group: Recipe 3: expected DQT at 26, found 00 00",
        "APP0 group: Recipe 4: expected APP12 at 20, found FF FE",
        "APP0 group: Recipe 5: expected DQT at 20, found FF FE",
        "APP0 group: Recipe 6: no FF DB after 0"}},
      // APP0 whose length is not 16: Recipes 3 to 5 fail on its second length byte.
      {"app0_length_not_16",
       Concat({Hex("FF D8 FF E0 00 11"), Zeros(20)}),
       0,
       {"APP0 group: Recipe 1: expected APP1 at 20, found 00 00",
        "APP0 group: Recipe 2: expected APP1 at 20, found 00 00",
        "APP0 group: Recipe 3: expected 10 at 5, found 11",
        "APP0 group: Recipe 4: expected 10 at 5, found 11",
        "APP0 group: Recipe 5: expected 10 at 5, found 11",
        "APP0 group: Recipe 6: no FF DB after 0"}},
  };
}

TEST(CliExplain, TellsWhyEachCandidateYieldedNothing) {
  TempDir dir;
  const std::vector<Candidate> candidates = Candidates();
  std::vector<std::string> args = {"-q", "--json", "--explain", "--dry-run"};
  for (const Candidate& c : candidates) {
    WriteFile(dir / c.name, c.input);
    args.push_back(c.name);
  }
  const CliResult run = RunCli(args, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = run.OutLines();
  ASSERT_EQ(lines.size(), candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    const json j = json::parse(lines[i]);
    EXPECT_EQ(j["count"], 0) << c.name;
    ASSERT_EQ(j["rejected"].size(), 1u) << c.name << ": " << lines[i];
    const json& rejected = j["rejected"][0];
    EXPECT_EQ(rejected["offset"], c.offset) << c.name;
    EXPECT_EQ(rejected["reasons"].get<std::vector<std::string>>(), c.reasons) << c.name;
    EXPECT_EQ(rejected["tried"].size(), rejected["group"].is_null() ? 0u : c.reasons.size())
        << c.name;
  }
}

TEST(CliExplain, HumanLinesNameTheCandidateAndLeaveWrittenImagesOut) {
  TempDir dir;
  // A rejected candidate, then an image that holds a stream of its own: the walk resumes
  // behind the image, so the inner stream is no candidate and is not explained.
  WriteFile(dir / "in.bin", Concat({Zeros(10), Hex("FF D8 FF C0 00"),
                                    Hex("FF D8 FF DB FF D8 FF C4 FF D9"), Zeros(2)}));
  const CliResult run = RunCli({"-q", "--explain", "in.bin"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "no image from the candidate at 10: no recipe for marker C0\n"
            "Extracted 1 jpegs total\n");
}

}  // namespace
}  // namespace cli_test
