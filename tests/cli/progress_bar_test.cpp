// The progress bar: its line, and that it shows on a terminal only.
#include "cli/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "cli_run.h"

namespace cli {
namespace {

TEST(ProgressLine, ShowsPercentThroughputAndTimeLeftWithinTheWidth) {
  struct Case {
    int percent;
    double elapsed;
    int64_t size;
    int width;
    std::string expected;
  };
  const Case cases[] = {
      {0, 0.0, 1000, 60, "disk.img [..............................]   0%"},
      {25, 2.0, 800'000'000, 80,
       "disk.img [#######.......................]  25%  100 MB/s  0:06 left"},
      {50, 30.0, 6'000'000'000, 80,
       "disk.img [###############...............]  50%  100 MB/s  0:30 left"},
      {1, 40.0, 1'000'000'000'000, 80,
       "disk.img [..............................]   1%  250 MB/s  1:06:00 left"},
      {100, 4.0, 4'000, 60, "disk.img [##############################] 100%  1.0 KB/s"},
      // Narrow terminals drop the bar, then shorten the name from its start.
      {50, 1.0, 2'000'000, 35, "disk.img  50%  1.0 MB/s  0:01 left"},
      {50, 1.0, 2'000'000, 33, "...img  50%  1.0 MB/s  0:01 left"},
  };
  for (const Case& c : cases) {
    const std::string line = FormatProgressLine("disk.img", c.percent, c.elapsed, c.size, c.width);
    EXPECT_EQ(line, c.expected) << c.percent << "% at width " << c.width;
    EXPECT_LT(static_cast<int>(line.size()), c.width);
  }
}

TEST(ProgressBar, IsDrawnOnATerminalAndNotWithQuiet) {
  using namespace cli_test;
  const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminal here";
  ::close(probe);
  TempDir dir;
  WriteFile(dir / "in.bin", Concat({Zeros(300), Hex("FF D8 FF DB FF D9"), Zeros(300)}));
  auto run_on_terminal = [&](std::vector<std::string> args) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    const std::string slave = ::ptsname(master);
    TempDir capture;
    const CliResult run = Finish(StartCli(args, dir.path(), capture.path(), slave));
    std::string seen;
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    while (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
    EXPECT_EQ(run.status, 0) << seen;
    return seen;
  };
  const std::string with_bar = run_on_terminal({"-o", "a", "in.bin"});
  EXPECT_NE(with_bar.find("100%"), std::string::npos) << with_bar;
  EXPECT_NE(with_bar.find("in.bin ["), std::string::npos) << with_bar;
  EXPECT_NE(with_bar.find("\r\033[K"), std::string::npos) << "the bar is wiped at the end";
  EXPECT_EQ(run_on_terminal({"-q", "-o", "b", "in.bin"}), "");
}

}  // namespace
}  // namespace cli
