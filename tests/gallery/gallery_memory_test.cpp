// The gallery's memory does not grow with the pictures it shows: tiles go out as they come
// and the index of repeated pictures is sorted on disk. Dry runs over many distinct tiny
// images, with a few repeats at the end, peak under 64 MiB, the peak does not grow with the
// count, and every repeat is still found.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/gallery.h"
#include "cli_run.h"
#include "cli_spawn.h"

namespace cli_test {
namespace {

constexpr long kPeakLimitKib = 64 * 1024;

// The `i`th of many distinct 10-byte images: a start, a table marker, four bytes of the
// number that are never 0xFF, an end.
std::string TinyImage(size_t i) {
  std::string image("\xFF\xD8\xFF\xDB", 4);
  for (int k = 0; k < 4; ++k, i /= 255) image.push_back(static_cast<char>(i % 255));
  return image + "\xFF\xD9";
}

// The text of tile `id`, from its start to its end.
std::string TileText(const std::string& page, size_t id) {
  const size_t start = page.find("id=\"t" + std::to_string(id) + "\"");
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</figure>", start) - start);
}

// A dry run with --gallery over `distinct` tiny images, then the first one three more times
// (those tiles can link to the first) and the last once (seen after the table of first tiles
// was full: only the index tells). The peak resident size, and the page if `keep_page`
// (the next run's peak would count this process's memory at the fork).
struct GalleryRun {
  long peak_kib;
  std::string page;
};
GalleryRun RunOver(size_t distinct, bool keep_page) {
  TempDir dir;
  {
    std::ofstream in(dir / "in.bin", std::ios::binary);
    std::string block;
    for (size_t i = 0; i < distinct; ++i) {
      block += TinyImage(i);
      if (block.size() > (size_t{1} << 20)) in << block, block.clear();
    }
    in << block + TinyImage(0) + TinyImage(0) + TinyImage(0) + TinyImage(distinct - 1);
  }
  const SpawnResult run =
      WaitCli(SpawnCli({"-q", "-n", "--gallery", "g.html", "in.bin"}, dir.path(), {}));
  EXPECT_EQ(run.status, 0) << run.err;
  if (!keep_page) return {run.peak_kib, ""};
  std::ifstream file(dir / "g.html", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return {run.peak_kib, text.str()};
}

TEST(GalleryMemory, PeakStaysBoundedWhateverTheDistinctPicturesAndRepeatsAreAllFound) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory and quarantine are part of the peak, and its checks make
  // the large run take many minutes: the bound is measured by the ordinary build.
  GTEST_SKIP() << "peak memory is measured in the build without sanitizers";
#endif
  // Both past the table of first tiles; the larger spills several runs of the sort to disk.
  // Kept in memory, the index grew by about 180 bytes a distinct picture: 21 MB from one
  // run to the other. A million distinct images were measured by hand the same way.
  const size_t small = 40'000, n = 160'000;
  static_assert(cli::GalleryWriter::kLinkedPictures < small);
  const GalleryRun base = RunOver(small, false);
  const GalleryRun run = RunOver(n, true);
  EXPECT_GT(base.peak_kib, 0);
  EXPECT_LT(run.peak_kib, kPeakLimitKib) << "peak " << run.peak_kib << " KiB";
  EXPECT_LT(run.peak_kib - base.peak_kib, 10 * 1024)
      << "peak " << base.peak_kib << " KiB, then " << run.peak_kib << " KiB";

  const std::string& page = run.page;
  ASSERT_NE(page.find("</html>"), std::string::npos);
  EXPECT_NE(page.find("2 pictures found more than once"), std::string::npos);
  const auto tile = [](size_t id) {
    return "<a href=\"#t" + std::to_string(id) + "\">image" + std::to_string(id) + ".jpg</a>";
  };
  EXPECT_NE(
      page.find("<li>4 \u00d7: " + tile(1) + ", " + tile(n + 1) + ", " + tile(n + 2) + ", " +
                tile(n + 3) + "</li>\n<li>2 \u00d7: " + tile(n) + ", " + tile(n + 4) + "</li>"),
      std::string::npos);
  for (size_t id : {n + 1, n + 2, n + 3}) {
    EXPECT_NE(TileText(page, id).find("<a class=\"same\" href=\"#t1\">same picture as image1.jpg"),
              std::string::npos)
        << id;
  }
  EXPECT_EQ(TileText(page, n + 4).find("class=\"same\""), std::string::npos);
  EXPECT_NE(TileText(page, n + 4), "");
}

}  // namespace
}  // namespace cli_test
