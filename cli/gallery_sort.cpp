#include "cli/gallery_sort.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <utility>

namespace cli {

namespace {

// A run as it is spooled: each record as its length (4 bytes, big-endian), then its bytes.
void AppendRecord(Spool& spool, std::string_view record) {
  std::string length;
  AppendKey(length, static_cast<uint32_t>(record.size()));
  spool.Append(length);
  spool.Append(record);
}

// Reads one spooled run back, a block at a time.
class RunReader {
 public:
  RunReader(Spool& spool, size_t offset, size_t size)
      : spool_(spool), next_(offset), end_(offset + size) {}

  // The next record, or false at the run's end.
  bool Next(std::string& record) {
    if (at_ == have_ && next_ == end_) return false;
    char length[4];
    Take(length, sizeof length);
    record.resize(ReadKey(std::string_view(length, sizeof length), 0));
    Take(record.data(), record.size());
    return true;
  }

 private:
  void Take(char* out, size_t count) {
    while (count > 0) {
      if (at_ == have_) {
        have_ = spool_.ReadAt(next_, block_.data(), std::min(block_.size(), end_ - next_));
        next_ += have_;
        at_ = 0;
      }
      const size_t n = std::min(count, have_ - at_);
      std::memcpy(out, block_.data() + at_, n);
      at_ += n;
      out += n;
      count -= n;
    }
  }

  Spool& spool_;
  size_t next_;
  size_t end_;
  std::vector<char> block_ = std::vector<char>(size_t{64} << 10);
  size_t at_ = 0;
  size_t have_ = 0;
};

}  // namespace

void AppendKey(std::string& record, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    record.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t ReadKey(std::string_view record, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(record[at + i]);
  return value;
}

RecordSorter::RecordSorter(std::string spool_target, size_t run_bytes, size_t fan_in)
    : target_(std::move(spool_target)),
      run_bytes_(run_bytes),
      fan_in_(std::max<size_t>(fan_in, 2)) {}

RecordSorter::~RecordSorter() = default;

void RecordSorter::Add(std::string_view record) {
  // The run's room at once: grown by doubling, it would briefly hold three runs' worth.
  if (held_.capacity() < run_bytes_ && run_bytes_ <= (size_t{64} << 20)) held_.reserve(run_bytes_);
  starts_.push_back(held_.size());
  held_.append(record);
  if (held_.size() >= run_bytes_) SpillRun();
}

void RecordSorter::SpillRun() {
  if (starts_.empty()) return;
  const auto record = [&](size_t i) {
    const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : held_.size();
    return std::string_view(held_).substr(starts_[i], end - starts_[i]);
  };
  std::vector<size_t> order(starts_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return record(a) < record(b); });
  if (runs_ == nullptr) runs_ = std::make_unique<Spool>(target_);
  const size_t offset = runs_->Size();
  for (const size_t i : order) AppendRecord(*runs_, record(i));
  run_list_.push_back({offset, runs_->Size() - offset});
  held_.clear();
  held_.shrink_to_fit();
  starts_.clear();
  starts_.shrink_to_fit();
}

void RecordSorter::Merge(Spool& from, const std::vector<Run>& runs,
                         const std::function<void(std::string_view)>& visit) const {
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  for (const Run& run : runs) readers.emplace_back(from, run.offset, run.size);
  std::vector<std::string> heads(runs.size());
  using Entry = std::pair<std::string_view, size_t>;  // a run's next record, and the run
  const auto later = [](const Entry& a, const Entry& b) { return a.first > b.first; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
  for (size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].Next(heads[i])) queue.push({heads[i], i});
  }
  while (!queue.empty()) {
    const size_t i = queue.top().second;
    queue.pop();
    visit(heads[i]);
    if (readers[i].Next(heads[i])) queue.push({heads[i], i});
  }
}

void RecordSorter::Drain(const std::function<void(std::string_view)>& visit) {
  if (run_list_.empty()) {
    // Everything fits in one run: no need for the disk.
    std::vector<std::string_view> records;
    records.reserve(starts_.size());
    for (size_t i = 0; i < starts_.size(); ++i) {
      const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : held_.size();
      records.push_back(std::string_view(held_).substr(starts_[i], end - starts_[i]));
    }
    std::sort(records.begin(), records.end());
    for (const std::string_view r : records) visit(r);
  } else {
    SpillRun();
    // Merge fan_in_ runs into one until few enough are left to merge in a single pass.
    std::unique_ptr<Spool> from = std::move(runs_);
    std::vector<Run> runs = std::move(run_list_);
    while (runs.size() > fan_in_) {
      auto into = std::make_unique<Spool>(target_);
      std::vector<Run> merged;
      for (size_t first = 0; first < runs.size(); first += fan_in_) {
        const std::vector<Run> group(
            runs.begin() + static_cast<std::ptrdiff_t>(first),
            runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs.size(), first + fan_in_)));
        const size_t offset = into->Size();
        Merge(*from, group, [&](std::string_view r) { AppendRecord(*into, r); });
        merged.push_back({offset, into->Size() - offset});
      }
      from = std::move(into);
      runs = std::move(merged);
    }
    Merge(*from, runs, visit);
  }
  held_.clear();
  held_.shrink_to_fit();
  starts_.clear();
  starts_.shrink_to_fit();
  runs_.reset();
  run_list_.clear();
}

}  // namespace cli
