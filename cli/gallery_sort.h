// Sorting more records than memory should hold, for the gallery's index of repeated
// pictures. Records gather in memory up to a run of a few MiB; each full run is sorted and
// spooled to scratch space on disk, and the runs are merged at the end, a bounded number at
// a time, so memory stays the same whatever the count. Records are byte strings in
// lexicographic (memcmp) order: callers put the key first, big-endian where it is a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/checked_output.h"

namespace cli {

class RecordSorter {
 public:
  // `spool_target` names the scratch space in an OutputError; a run holds about `run_bytes`
  // of records, and a merge reads at most `fan_in` runs at once.
  explicit RecordSorter(std::string spool_target, size_t run_bytes = size_t{4} << 20,
                        size_t fan_in = 32);
  ~RecordSorter();
  RecordSorter(const RecordSorter&) = delete;
  RecordSorter& operator=(const RecordSorter&) = delete;

  void Add(std::string_view record);
  // Hands every record to `visit` in order; the sorter is then empty.
  void Drain(const std::function<void(std::string_view)>& visit);

 private:
  struct Run {
    size_t offset;
    size_t size;
  };
  void SpillRun();
  // Merges `runs` of `from` into one ordered stream of records.
  void Merge(Spool& from, const std::vector<Run>& runs,
             const std::function<void(std::string_view)>& visit) const;

  std::string target_;
  size_t run_bytes_;
  size_t fan_in_;
  std::string held_;             // the current run's records, one after another
  std::vector<size_t> starts_;   // where each record of held_ starts
  std::unique_ptr<Spool> runs_;  // the spilled runs, one after another
  std::vector<Run> run_list_;
};

// Big-endian bytes of `value`, so that numbers in a key sort as numbers.
void AppendKey(std::string& record, uint32_t value);
uint32_t ReadKey(std::string_view record, size_t at);

}  // namespace cli
