// Whole pages, read back by html5lib in strict mode (any parse error fails the test): the
// demo input's page shows one tile per image with the right facts and previews that
// decode; hostile names stay text; repeated pictures are grouped; nothing is fetched.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carving/extraction_pass.h"
#include "carving/file_system.h"
#include "carving/progress.h"
#include "cli/gallery.h"
#include "cli/html_text.h"
#include "cli/inputs.h"
#include "cli/sha256.h"
#include "page_reader.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using gallery_test::DecodesCleanly;
using gallery_test::FromBase64;
using gallery_test::PercentDecode;
using gallery_test::ReadPage;
using nlohmann::json;

// A fresh folder, removed with its contents.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "korvex-gallery-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// What the parser gives back for a name: the escaped text with its references resolved.
std::string AsParsed(const std::string& name) {
  std::string text = EscapeHtml(name);
  for (const auto& [reference, character] :
       {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (size_t at; (at = text.find(reference)) != std::string::npos;) {
      text.replace(at, std::string_view(reference).size(), character);
    }
  }
  return text;
}

// Elements a gallery page may hold: nothing that runs, embeds or fetches.
const std::set<std::string> kAllowedElements = {
    "html",   "head",       "meta", "title", "style", "body", "header",  "h1",
    "h2",     "dl",         "dt",   "dd",    "ul",    "li",   "section", "div",
    "figure", "figcaption", "img",  "a",     "span",  "p",    "br"};

void ExpectInert(const json& page) {
  for (const auto& element : page["elements"]) {
    EXPECT_TRUE(kAllowedElements.count(element.get<std::string>())) << element;
  }
  for (const auto& attribute : page["attributes"]) {
    EXPECT_NE(attribute.get<std::string>().rfind("on", 0), 0u) << attribute;  // no handlers
  }
  for (const auto& address : page["addresses"]) {
    const std::string a = address.get<std::string>();
    const bool inline_picture = a.rfind("data:image/jpeg;base64,", 0) == 0;
    const bool on_page = a.rfind("#", 0) == 0;
    const bool local = a.find(':') == std::string::npos || a.rfind("file:///", 0) == 0;
    EXPECT_TRUE(inline_picture || on_page || local) << a;
  }
}

// Carves the demo input into `folder` as the command line does, one tile per image.
class GalleryObserver final : public carving::PassObserver {
 public:
  GalleryObserver(GalleryWriter& writer, std::string folder, bool verify)
      : writer_(writer), folder_(std::move(folder)), verify_(verify) {}
  void ImageWritten(const carving::ImageRecord& record) override {
    const ImageSpan span{&carving::RealFileSystem(), JoinPath(folder_, record.file),
                         carving::kNoFile, 0, record.length};
    std::string error;
    std::optional<JpegCheck> check;
    if (verify_) check = CheckJpeg(span);
    writer_.Tile(MakeTile(record, span, folder_, Sha256Of(span, &error), check));
    records.push_back(record);
  }
  std::vector<carving::ImageRecord> records;

 private:
  GalleryWriter& writer_;
  std::string folder_;
  bool verify_;
};

TEST(GalleryPage, TheDemoInputShowsOneTilePerImageWithItsFactsAndAPreviewThatDecodes) {
  Scratch scratch;
  const fs::path out = scratch / "out";
  fs::create_directories(out);
  const fs::path page_path = scratch / "pages" / "demo.html";
  fs::create_directories(page_path.parent_path());

  std::ofstream page(page_path, std::ios::binary);
  GalleryWriter writer(page, page_path.string());
  writer.Begin({.inputs = {KORVEX_DEMO_INPUT},
                .mode = "recipes",
                .output_folder = out.string(),
                .verify = true,
                .started = "2026-12-16 03:00:00 UTC"});
  writer.BeginInput(KORVEX_DEMO_INPUT);
  GalleryObserver observer(writer, out.string(), true);
  carving::NullProgress progress;
  carving::ExtractionPass pass(carving::RealFileSystem(), progress, {.output_folder = out.string()},
                               &observer);
  pass.QuerySize(KORVEX_DEMO_INPUT);
  pass.Load();
  pass.Walk();
  pass.Release();
  int64_t image_bytes = 0;
  for (const auto& r : observer.records) image_bytes += r.length;
  writer.EndInput(
      {.size = pass.InputSize(), .images = static_cast<int64_t>(observer.records.size())});
  writer.Finish({.files = 1,
                 .input_bytes = pass.InputSize(),
                 .images = static_cast<int64_t>(observer.records.size()),
                 .image_bytes = image_bytes,
                 .seconds = 0.25,
                 .checks = {11, 0, 0, 0}});
  page.close();

  ASSERT_EQ(observer.records.size(), 11u);
  const json parsed = ReadPage(page_path);
  ASSERT_FALSE(parsed.empty());
  ExpectInert(parsed);
  EXPECT_EQ(parsed["inputs"], json::array({KORVEX_DEMO_INPUT}));
  EXPECT_EQ(parsed["header"]["mode"], "recipes, verified");
  EXPECT_EQ(parsed["header"]["output"], out.string());
  EXPECT_EQ(parsed["summary"]["images"], "11 images (13,293 bytes) written");
  EXPECT_EQ(parsed["summary"]["files"], "1 file (26,993 bytes)");
  EXPECT_EQ(parsed["summary"]["verified"], "11 complete, 0 truncated, 0 corrupt");
  EXPECT_EQ(parsed["summary"]["repeats"], "every picture found once");
  ASSERT_EQ(parsed["sections"].size(), 1u);
  const json& section = parsed["sections"][0];
  EXPECT_EQ(section["input"], KORVEX_DEMO_INPUT);
  EXPECT_EQ(section["end"], "26,993 bytes, 11 images written");
  ASSERT_EQ(section["tiles"].size(), 11u);

  for (size_t i = 0; i < 11; ++i) {
    const carving::ImageRecord& record = observer.records[i];
    const json& tile = section["tiles"][i];
    SCOPED_TRACE(record.file);
    EXPECT_EQ(tile["offset"], record.offset);
    EXPECT_EQ(tile["length"], record.length);
    EXPECT_EQ(tile["file"], record.file);
    EXPECT_EQ(tile["kind"], "recipe " + std::to_string(record.recipe));
    EXPECT_EQ(tile["badge"], "complete");
    EXPECT_EQ(tile["badge_class"], "badge complete");
    EXPECT_TRUE(tile["same_as"].is_null());
    std::string error;
    EXPECT_EQ(tile["title"],
              "SHA-256 " + *Sha256Of({&carving::RealFileSystem(), (out / record.file).string(),
                                      carving::kNoFile, 0, record.length},
                                     &error));
    // The link leads from the page's folder to the carved file.
    const std::string href = tile["href"];
    EXPECT_EQ(href, "../out/" + record.file);
    EXPECT_TRUE(fs::equivalent(page_path.parent_path() / PercentDecode(href), out / record.file));

    const std::string src = tile["thumbnail"];
    ASSERT_EQ(src.rfind("data:image/jpeg;base64,", 0), 0u);
    int width = 0, height = 0;
    EXPECT_TRUE(DecodesCleanly(FromBase64(src.substr(23)), &width, &height));
    // The demo's pictures are small: shown at their own size, which the tile states.
    EXPECT_EQ(tile["dims"], std::to_string(width) + " \u00d7 " + std::to_string(height));
    EXPECT_LE(std::max(width, height), kThumbnailSide);
  }
}

TEST(GalleryPage, HostileNamesStayTextAndCannotAddMarkup) {
  const std::vector<std::string> names = {
      "\"><script>alert(1)</script>", "<img src=x onerror=alert(1)>.jpg",
      "a' onmouseover='alert(1)",     "</title></style><iframe src=//evil>",
      "javascript:alert(1)",          std::string("bad\xFF\xFE utf8 \xC3 and \x01 control\n.jpg"),
      "<!-- unclosed comment",        "]]><![CDATA[ x",
  };
  Scratch scratch;
  const fs::path folder = scratch / "out \"<b>\" 'x' & y";
  fs::create_directories(folder);
  const fs::path page_path = scratch / "page.html";
  std::ofstream page(page_path, std::ios::binary);
  GalleryWriter writer(page, page_path.string());
  writer.Begin(
      {.inputs = names, .mode = "<b>mode</b>", .output_folder = names[0], .started = names[3]});
  for (const std::string& name : names) {
    writer.BeginInput(name);
    GalleryTile tile;
    tile.file = name;
    tile.path = (folder / name.substr(0, name.find('/'))).string();
    tile.kind = name;
    tile.sha256 = name;  // not a digest: shown, never grouped
    tile.thumbnail.note = name;
    tile.check = JpegCheck{.status = JpegCheck::Status::kCorrupt, .message = name};
    writer.Tile(tile);
    writer.EndInput({.size = 1, .error = name});
  }
  writer.Finish({.files = static_cast<int>(names.size())});
  page.close();

  const json parsed = ReadPage(page_path);
  ASSERT_FALSE(parsed.empty());
  ExpectInert(parsed);
  ASSERT_EQ(parsed["sections"].size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string shown = AsParsed(names[i]);
    SCOPED_TRACE(shown);
    EXPECT_EQ(parsed["inputs"][i], shown);
    const json& section = parsed["sections"][i];
    EXPECT_EQ(section["input"], shown);
    EXPECT_EQ(section["error"], shown);
    ASSERT_EQ(section["tiles"].size(), 1u);
    const json& tile = section["tiles"][0];
    EXPECT_EQ(tile["file"], shown);
    EXPECT_EQ(tile["kind"], shown);
    EXPECT_EQ(tile["title"], "SHA-256 " + shown);
    EXPECT_EQ(tile["no_preview"], "no preview" + shown);
    EXPECT_EQ(tile["badge"], "corrupt (" + shown + ")");
    // The link, decoded, names exactly the file's bytes.
    const std::string href = tile["href"];
    EXPECT_EQ(PercentDecode(href), "out \"<b>\" 'x' & y/" + names[i].substr(0, names[i].find('/')));
  }
  EXPECT_EQ(parsed["header"]["mode"], "<b>mode</b>");
  EXPECT_EQ(parsed["header"]["started"], AsParsed(names[3]));
}

TEST(GalleryPage, RepeatedPicturesAreGroupedAcrossInputsAndDryRunsLinkNothing) {
  const std::string a(64, 'a'), b(64, 'b');
  Scratch scratch;
  const fs::path page_path = scratch / "page.html";
  std::ofstream page(page_path, std::ios::binary);
  GalleryWriter writer(page, page_path.string());
  writer.Begin({.inputs = {"one.bin", "two.bin"}, .mode = "recipes", .dry_run = true});
  const auto tile = [](const char* file, const std::string& sha) {
    GalleryTile t;
    t.file = file;
    t.sha256 = sha;
    t.thumbnail.note = "cannot be decoded (Bogus marker length)";
    return t;
  };
  writer.BeginInput("one.bin");
  writer.Tile(tile("image1.jpg", a));
  writer.Tile(tile("image2.jpg", b));
  writer.EndInput({.size = 10, .images = 2});
  writer.BeginInput("two.bin");
  writer.Tile(tile("image1.jpg", a));
  writer.Tile(tile("image2.jpg", a));
  writer.EndInput({.size = 20, .images = 2, .stopped = true, .stop_offset = 1234});
  writer.Finish({.files = 2, .images = 4, .stopped = true});
  page.close();

  const json parsed = ReadPage(page_path);
  ASSERT_FALSE(parsed.empty());
  EXPECT_EQ(parsed["header"]["mode"], "recipes, dry run (nothing written)");
  EXPECT_FALSE(parsed["header"].contains("output"));
  const json& one = parsed["sections"][0]["tiles"];
  const json& two = parsed["sections"][1]["tiles"];
  EXPECT_EQ(one[0]["id"], "t1");
  EXPECT_TRUE(one[0]["same_as"].is_null());
  EXPECT_TRUE(one[1]["same_as"].is_null());
  EXPECT_EQ(two[0]["same_as"], "#t1");
  EXPECT_EQ(two[1]["same_as"], "#t1");
  EXPECT_EQ(parsed["repeats"], json::array({json::array({"#t1", "#t3", "#t4"})}));
  EXPECT_EQ(parsed["summary"]["repeats"], "1 picture found more than once");
  EXPECT_EQ(parsed["summary"]["time"], "0.00 s; stopped on request");
  EXPECT_EQ(parsed["sections"][1]["end"],
            "20 bytes, 2 images found; stopped on request at offset 1,234");
  for (const json& t : {one[0], one[1], two[0], two[1]}) {
    EXPECT_TRUE(t["href"].is_null());  // nothing was written, nothing to link to
    EXPECT_TRUE(t["thumbnail"].is_null());
    EXPECT_EQ(t["no_preview"], "no previewcannot be decoded (Bogus marker length)");
  }
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

// Tiles go out in blocks the browser can skip while they are out of view: a long run is
// still one well-formed page with every tile in order.
TEST(GalleryPage, AThousandTilesStayInOrderAcrossTheirBlocks) {
  Scratch scratch;
  const fs::path page_path = scratch / "page.html";
  std::ofstream page(page_path, std::ios::binary);
  GalleryWriter writer(page, page_path.string());
  writer.Begin({.inputs = {"big.bin"}, .mode = "recipes"});
  for (const char* input : {"big.bin", "small.bin"}) {
    writer.BeginInput(input);
    for (int i = 0; i < (input[0] == 'b' ? 1000 : 3); ++i) {
      GalleryTile tile;
      tile.file = "image" + std::to_string(i + 1) + ".jpg";
      tile.offset = i * 10;
      writer.Tile(tile);
    }
    writer.EndInput({});
  }
  writer.Finish({});
  page.close();

  const json parsed = ReadPage(page_path);
  ASSERT_FALSE(parsed.empty());
  ASSERT_EQ(parsed["sections"].size(), 2u);
  const json& big = parsed["sections"][0]["tiles"];
  ASSERT_EQ(big.size(), 1000u);
  for (size_t i = 0; i < big.size(); ++i) {
    EXPECT_EQ(big[i]["id"], "t" + std::to_string(i + 1));
    EXPECT_EQ(big[i]["offset"], i * 10);
  }
  EXPECT_EQ(parsed["sections"][1]["tiles"].size(), 3u);
}

}  // namespace
}  // namespace cli
