#include "cli/gallery.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <utility>

#include "cli/html_text.h"
#include "cli/inputs.h"
#include "cli/numbers.h"

namespace cli {

namespace {

constexpr int kTilesPerBlock = 240;
constexpr size_t kDigestSize = 32;

// The header and the totals come first on screen, though the totals are written last:
// the page is a column of blocks, and the totals' block is ordered before the tiles.
constexpr char kStyle[] = R"css(
body{margin:0;padding:16px;display:flex;flex-direction:column;gap:14px;
 font:14px/1.4 system-ui,"DejaVu Sans",sans-serif;background:#f3f3f1;color:#222}
header.run{order:-2}section.summary{order:-1}
h1{font-size:20px;margin:0 0 6px}h2{font-size:16px;margin:0 0 8px;overflow-wrap:anywhere}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:0}
dt{color:#666}dd{margin:0;overflow-wrap:anywhere}dd ul{margin:0;padding-left:18px}
section{background:#fff;border:1px solid #ddd;border-radius:6px;padding:12px}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:10px;
 margin-bottom:10px;content-visibility:auto;contain-intrinsic-size:auto 12000px}
figure.tile{margin:0;border:1px solid #e2e2e2;border-radius:6px;padding:8px;background:#fafafa;
 }
.thumb{height:120px;display:flex;align-items:center;justify-content:center;
 background:repeating-conic-gradient(#e8e8e8 0 25%,#f6f6f6 0 50%) 0 0/16px 16px}
.thumb img{width:100%;height:100%;object-fit:contain}
.none{color:#777;font-size:12px;text-align:center;padding:6px;overflow-wrap:anywhere}
figcaption{margin-top:6px;font-size:13px}
.file{font-weight:600;overflow-wrap:anywhere}
ul.facts{list-style:none;margin:4px 0 0;padding:0;color:#444}
.badge{display:inline-block;margin-top:4px;padding:0 7px;border-radius:9px;font-size:12px;color:#fff}
.complete{background:#2e7d32}.truncated{background:#e65100}.corrupt{background:#c62828}
.unreadable{background:#555}.too-large{background:#555}.suspect{background:#6a1b9a}.partial{color:#e65100;font-size:12px}
.same{display:block;font-size:12px}.error{color:#c62828}.end{color:#555;margin:8px 0 0}
)css";

bool ParseDigest(const std::string& hex, std::array<unsigned char, 32>* digest) {
  if (hex.size() != 64) return false;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    const int high = value(hex[2 * i]);
    const int low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

std::string Plural(int64_t count, const char* one, const char* many) {
  return WithThousands(count) + " " + (count == 1 ? one : many);
}

}  // namespace

GalleryTile MakeTile(const carving::ImageRecord& record, const ImageSpan& bytes,
                     const std::string& folder, std::optional<std::string> sha256,
                     std::optional<JpegCheck> check) {
  GalleryTile tile;
  tile.number = record.number;
  tile.file = record.file;
  if (!folder.empty()) tile.path = JoinPath(folder, record.file);
  tile.offset = record.offset;
  tile.length = record.length;
  // Structure mode names the marker layout where the recipes mode names its recipe.
  tile.kind = record.layout.empty()      ? "recipe " + std::to_string(record.recipe)
              : record.partial           ? record.layout + " (partial)"
              : !record.damage.empty()   ? record.layout + " (damaged)"
              : !record.unjudged.empty() ? record.layout + " (unjudged)"
                                         : record.layout;
  tile.sha256 = std::move(sha256);
  tile.check = std::move(check);
  tile.thumbnail = MakeThumbnail(bytes);
  return tile;
}

size_t GalleryWriter::DigestHash::operator()(const Digest& d) const {
  // FNV-1a over every byte: a digest is uniform, but a hash must not trust its bytes.
  uint64_t h = 0xCBF29CE484222325ull;
  for (const unsigned char byte : d) h = (h ^ byte) * 0x100000001B3ull;
  return static_cast<size_t>(h);
}

GalleryWriter::GalleryWriter(std::ostream& out, std::string page_path, std::string scratch)
    : out_(out), scratch_(std::move(scratch)), tiles_by_picture_(scratch_) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path page = fs::absolute(fs::path(std::move(page_path)), ec);
  if (!ec) page_folder_ = fs::weakly_canonical(page.parent_path(), ec).string();
  if (ec) page_folder_.clear();
}

std::string GalleryWriter::Href(const std::string& path) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = fs::absolute(fs::path(path), ec);
  if (ec) return PercentEncodePath(path);
  const fs::path resolved = fs::weakly_canonical(target, ec);
  if (!ec) target = resolved;
  if (!page_folder_.empty()) {
    const fs::path relative = target.lexically_relative(page_folder_);
    if (!relative.empty()) return PercentEncodePath(relative.generic_string());
  }
  return "file://" + PercentEncodePath(target.lexically_normal().generic_string());
}

void GalleryWriter::Begin(const GalleryRun& run) {
  dry_run_ = run.dry_run;
  std::string title = "Korvex gallery";
  if (!run.inputs.empty()) {
    title += ": " + run.inputs.front();
    if (run.inputs.size() > 1)
      title += " and " + Plural(static_cast<int64_t>(run.inputs.size() - 1), "more", "more");
  }
  out_ << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
       << "<title>" << EscapeHtml(title) << "</title>\n<style>" << kStyle << "</style>\n</head>\n"
       << "<body>\n<header class=\"run\">\n<h1>" << EscapeHtml(title)
       << "</h1>\n<dl class=\"facts\">\n"
       << "<dt>Inputs</dt><dd class=\"inputs\"><ul>";
  for (const std::string& input : run.inputs) out_ << "<li>" << EscapeHtml(input) << "</li>";
  std::string mode = run.mode;
  if (run.dry_run) mode += ", dry run (nothing written)";
  if (run.verify) mode += ", verified";
  out_ << "</ul></dd>\n<dt>Mode</dt><dd class=\"mode\">" << EscapeHtml(mode) << "</dd>\n";
  if (!run.dry_run) {
    out_ << "<dt>Output folder</dt><dd class=\"output\">" << EscapeHtml(run.output_folder)
         << "</dd>\n";
  }
  out_ << "<dt>Started</dt><dd class=\"started\">" << EscapeHtml(run.started) << "</dd>\n"
       << "</dl>\n</header>\n";
}

void GalleryWriter::BeginInput(const std::string& input) {
  ++inputs_;
  in_input_ = true;
  out_ << "<section class=\"input\" id=\"in" << inputs_ << "\">\n<h2>" << EscapeHtml(input)
       << "</h2>\n<div class=\"tiles\">\n";
  in_block_ = 0;
}

void GalleryWriter::Tile(const GalleryTile& tile) {
  const uint32_t id = ++tiles_;
  // Tiles go in blocks of kTilesPerBlock: the browser lays out and paints only the blocks
  // in view, so a page of 100,000 tiles scrolls as one of a few hundred.
  if (in_block_ == kTilesPerBlock) {
    out_ << "</div>\n<div class=\"tiles\">\n";
    in_block_ = 0;
  }
  ++in_block_;
  const std::string name = EscapeHtml(tile.file);
  out_ << "<figure class=\"tile\" id=\"t" << id << "\" data-offset=\"" << tile.offset
       << "\" data-length=\"" << tile.length << "\"";
  if (tile.sha256) out_ << " title=\"SHA-256 " << EscapeHtml(*tile.sha256) << "\"";
  out_ << ">\n<div class=\"thumb\">";
  if (!tile.thumbnail.jpeg.empty()) {
    out_ << "<img src=\"data:image/jpeg;base64," << Base64(tile.thumbnail.jpeg)
         << "\" alt=\"preview of " << name << "\" decoding=\"async\" loading=\"lazy\">";
  } else {
    out_ << "<div class=\"none\">no preview<br>" << EscapeHtml(tile.thumbnail.note) << "</div>";
  }
  out_ << "</div>\n<figcaption>";
  if (tile.path.empty()) {
    out_ << "<span class=\"file\">" << name << "</span>";
  } else {
    out_ << "<a class=\"file\" href=\"" << Href(tile.path) << "\">" << name << "</a>";
  }
  out_ << "\n<ul class=\"facts\"><li class=\"offset\">offset " << WithThousands(tile.offset)
       << "</li><li class=\"length\">" << Plural(tile.length, "byte", "bytes")
       << "</li><li class=\"kind\">" << EscapeHtml(tile.kind) << "</li>";
  if (tile.thumbnail.width > 0 && tile.thumbnail.height > 0) {
    out_ << "<li class=\"dims\">" << tile.thumbnail.width << " \u00d7 " << tile.thumbnail.height
         << "</li>";
  }
  out_ << "</ul>";
  if (tile.thumbnail.partial) out_ << "<span class=\"partial\">partly decoded</span>";
  if (tile.check) {
    std::string badge = StatusName(tile.check->status);  // "too large": class too-large
    std::replace(badge.begin(), badge.end(), ' ', '-');
    out_ << "<span class=\"badge " << badge << "\">" << EscapeHtml(Describe(*tile.check))
         << "</span>";
  }
  Digest digest;
  if (tile.sha256 && ParseDigest(*tile.sha256, &digest)) {
    const auto first = first_tiles_.find(digest);
    if (first != first_tiles_.end()) {
      out_ << "<a class=\"same\" href=\"#t" << first->second.tile << "\">same picture as "
           << EscapeHtml(first->second.file) << "</a>";
    } else if (first_tiles_.size() < kLinkedPictures) {
      first_tiles_.emplace(digest, Member{id, tile.file});
    }
    std::string record(digest.begin(), digest.end());
    AppendKey(record, id);
    record += tile.file;
    tiles_by_picture_.Add(record);
  }
  out_ << "</figcaption>\n</figure>\n";
}

void GalleryWriter::EndInput(const GalleryInputEnd& end) {
  if (!in_input_) return;
  in_input_ = false;
  out_ << "</div>\n<p class=\"end\">" << Plural(end.size, "byte", "bytes") << ", "
       << Plural(end.images, "image", "images") << (dry_run_ ? " found" : " written");
  if (end.stopped) out_ << "; stopped on request at offset " << WithThousands(end.stop_offset);
  out_ << "</p>\n";
  if (end.error) out_ << "<p class=\"error\">" << EscapeHtml(*end.error) << "</p>\n";
  out_ << "</section>\n";
  out_.flush();
}

void GalleryWriter::Finish(const GallerySummary& summary) {
  // The tiles in order of their picture find the repeats; each group of them is then put
  // in order of its first tile, as (first tile, 0, count) and (first tile, tile, name).
  RecordSorter groups(scratch_);
  int64_t repeated = 0;
  {
    std::string first;  // the first tile of the current picture, as spooled
    uint32_t count = 0;
    const auto close = [&] {
      if (count < 2) return;
      std::string header;
      AppendKey(header, ReadKey(first, kDigestSize));
      AppendKey(header, 0);
      AppendKey(header, count);
      groups.Add(header);
      ++repeated;
    };
    const auto member = [&](std::string_view record) {
      std::string key;
      AppendKey(key, ReadKey(first, kDigestSize));
      AppendKey(key, ReadKey(record, kDigestSize));
      key += record.substr(kDigestSize + 4);
      groups.Add(key);
    };
    tiles_by_picture_.Drain([&](std::string_view record) {
      if (count > 0 &&
          record.substr(0, kDigestSize) == std::string_view(first).substr(0, kDigestSize)) {
        if (++count == 2) member(first);
        member(record);
      } else {
        close();
        first.assign(record);
        count = 1;
      }
    });
    close();
  }

  out_ << "<section class=\"summary\">\n<h2>Summary</h2>\n<dl class=\"facts\">\n"
       << "<dt>Files</dt><dd class=\"files\">" << Plural(summary.files, "file", "files") << " ("
       << Plural(summary.input_bytes, "byte", "bytes") << ")";
  if (summary.failed > 0) out_ << ", " << summary.failed << " failed";
  out_ << "</dd>\n<dt>Images</dt><dd class=\"images\">" << Plural(summary.images, "image", "images")
       << " (" << Plural(summary.image_bytes, "byte", "bytes") << ") "
       << (dry_run_ ? "found" : "written") << "</dd>\n";
  if (std::accumulate(std::begin(summary.checks), std::end(summary.checks), int64_t{0}) > 0) {
    out_ << "<dt>Verified</dt><dd class=\"verified\">" << summary.checks[0] << " complete, "
         << summary.checks[1] << " truncated, " << summary.checks[2] << " corrupt";
    if (summary.checks[3] > 0) out_ << ", " << summary.checks[3] << " unreadable";
    if (summary.checks[4] > 0) out_ << ", " << summary.checks[4] << " suspect";
    if (summary.checks[5] > 0) out_ << ", " << summary.checks[5] << " too large";
    out_ << "</dd>\n";
  }
  out_ << "<dt>Same picture</dt><dd class=\"repeats\">";
  if (repeated == 0) {
    out_ << "every picture found once";
  } else {
    out_ << "<a href=\"#same\">" << Plural(repeated, "picture", "pictures")
         << " found more than once</a>";
  }
  out_ << "</dd>\n<dt>Time</dt><dd class=\"time\">" << Duration(summary.seconds);
  if (summary.stopped) out_ << "; stopped on request";
  out_ << "</dd>\n</dl>\n</section>\n";

  if (repeated > 0) {
    out_ << "<section class=\"repeats\" id=\"same\">\n<h2>Pictures found more than "
            "once</h2>\n<ul>\n";
    bool open = false;          // an item is being written
    bool first_member = false;  // and none of its tiles yet
    groups.Drain([&](std::string_view record) {
      const uint32_t tile = ReadKey(record, 4);
      if (tile == 0) {  // a group begins: its count
        if (open) out_ << "</li>\n";
        out_ << "<li>" << ReadKey(record, 8) << " \u00d7: ";
        open = first_member = true;
        return;
      }
      out_ << (first_member ? "" : ", ") << "<a href=\"#t" << tile << "\">"
           << EscapeHtml(std::string(record.substr(8))) << "</a>";
      first_member = false;
    });
    if (open) out_ << "</li>\n";
    out_ << "</ul>\n</section>\n";
  }
  out_ << "</body>\n</html>\n";
  out_.flush();
}

}  // namespace cli
