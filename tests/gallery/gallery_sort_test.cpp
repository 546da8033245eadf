// The sort behind the index of repeated pictures: whatever the size of its runs and how
// many it merges at once, it hands back exactly the records it was given, in order.
#include "cli/gallery_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace cli {
namespace {

struct SortCase {
  const char* name;
  size_t run_bytes;
  size_t fan_in;
  size_t records;
};

TEST(GallerySort, HandsBackEveryRecordInOrderWhateverTheRunsAndMerges) {
  const SortCase cases[] = {
      {"all in memory", size_t{4} << 20, 32, 2'000},
      {"one merge", 4'096, 64, 2'000},        // tens of runs, merged at once
      {"merges of merges", 1'000, 3, 2'000},  // hundreds of runs, several passes
      {"a run a record", 1, 2, 300},          // every record spilled alone
      {"nothing", 1'000, 3, 0},
  };
  for (const SortCase& c : cases) {
    std::mt19937 random(7);
    std::vector<std::string> given;
    for (size_t i = 0; i < c.records; ++i) {
      std::string record;
      if (i % 5 == 0 && i > 0) {
        record = given[random() % given.size()];  // the same record again
      } else {
        // Keys of mixed lengths, with zero and 0xFF bytes, now and then longer than a block
        // that the reader takes back at once.
        const size_t length = i % 97 == 3 ? (size_t{70} << 10) : random() % 40;
        for (size_t k = 0; k < length; ++k) record.push_back(static_cast<char>(random() % 256));
      }
      given.push_back(record);
    }
    RecordSorter sorter("the test's scratch space", c.run_bytes, c.fan_in);
    for (const std::string& r : given) sorter.Add(r);
    std::vector<std::string> back;
    sorter.Drain([&](std::string_view r) { back.emplace_back(r); });
    std::sort(given.begin(), given.end());
    EXPECT_EQ(back, given) << c.name;

    // Drained, it is empty and can be used again.
    sorter.Add("b");
    sorter.Add("a");
    back.clear();
    sorter.Drain([&](std::string_view r) { back.emplace_back(r); });
    EXPECT_EQ(back, (std::vector<std::string>{"a", "b"})) << c.name;
  }
}

TEST(GallerySort, KeysSortAsNumbers) {
  std::string low, high;
  AppendKey(low, 255);
  AppendKey(high, 256);
  EXPECT_LT(low, high);  // as bytes, the way the sorter compares them
  EXPECT_EQ(ReadKey(high, 0), 256u);
  std::string many;
  AppendKey(many, 0);
  AppendKey(many, 0xFFFFFFFFu);
  EXPECT_EQ(ReadKey(many, 4), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace cli
