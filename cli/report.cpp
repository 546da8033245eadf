#include "cli/report.h"

#include "cli/inputs.h"
#include "cli/numbers.h"

namespace cli {

int64_t FileResult::ImageBytes() const {
  int64_t total = 0;
  for (const ImageResult& image : images) total += image.record.length;
  return total;
}

namespace {

// "recipe 3", or in structure mode "APP0 DQT SOF0 DHT SOS EOI, 70 x 46, 3 components" with
// ", partial" for an image cut short.
std::string ModeDetails(const carving::ImageRecord& record) {
  if (record.layout.empty()) return "recipe " + std::to_string(record.recipe);
  return record.layout + ", " + std::to_string(record.width) + " x " + std::to_string(record.height) +
         ", " + std::to_string(record.components) +
         (record.components == 1 ? " component" : " components") + (record.partial ? ", partial" : "");
}

nlohmann::ordered_json CheckJson(const JpegCheck& check) {
  nlohmann::ordered_json j = {{"status", StatusName(check.status)}};
  if (check.status == JpegCheck::Status::kTruncated) {
    j["rows_decoded"] = check.rows_decoded;
    j["rows_expected"] = check.rows_expected;
  }
  if (!check.message.empty() && check.status != JpegCheck::Status::kComplete) {
    j["message"] = check.message;
  }
  return j;
}

nlohmann::ordered_json RejectionJson(const Rejection& r) {
  nlohmann::ordered_json tried = nlohmann::ordered_json::array();
  for (const RecipeReason& reason : r.tried) {
    tried.push_back({{"recipe", reason.recipe}, {"at", reason.at}, {"reason", reason.reason}});
  }
  return {{"offset", r.offset},
          {"marker", r.marker ? nlohmann::ordered_json(HexByte(*r.marker)) : nlohmann::ordered_json()},
          {"group", r.group.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.group)},
          {"tried", tried},
          {"reasons", ReasonLines(r)}};
}

}  // namespace

nlohmann::ordered_json ToJson(const FileResult& result, bool with_rejections) {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  bool any_check = false;
  for (const ImageResult& image : result.images) {
    nlohmann::ordered_json j = {{"number", image.record.number},
                        {"file", image.record.file},
                        {"offset", image.record.offset},
                        {"length", image.record.length},
                        {"recipe", image.record.recipe},
                        {"sha256", image.sha256 ? nlohmann::ordered_json(*image.sha256) : nlohmann::ordered_json()}};
    if (!image.record.layout.empty()) {
      // Structure mode: the layout in place of a recipe number, and the frame.
      j.erase("recipe");
      j["layout"] = image.record.layout;
      j["width"] = image.record.width;
      j["height"] = image.record.height;
      j["components"] = image.record.components;
      j["partial"] = image.record.partial;
    }
    if (!image.sha256) j["read_error"] = image.read_error;
    if (image.check) {
      j["verify"] = CheckJson(*image.check);
      any_check = true;
    }
    images.push_back(std::move(j));
  }
  nlohmann::ordered_json j = {{"input", result.input},
                      {"size", result.size},
                      {"count", static_cast<int64_t>(result.images.size())},
                      {"images", images},
                      {"output_folder", result.output_folder}};
  if (result.dry_run) j["dry_run"] = true;
  if (any_check) {
    int counts[4] = {0, 0, 0, 0};
    for (const ImageResult& image : result.images) {
      if (image.check) ++counts[static_cast<int>(image.check->status)];
    }
    j["verified"] = {{"complete", counts[0]}, {"truncated", counts[1]}, {"corrupt", counts[2]},
                     {"unreadable", counts[3]}};
  }
  if (with_rejections) {
    nlohmann::ordered_json rejected = nlohmann::ordered_json::array();
    for (const Rejection& r : result.rejected) rejected.push_back(RejectionJson(r));
    j["rejected"] = rejected;
  }
  if (result.stopped) j["stopped_at"] = result.stop_offset;
  if (result.error) j["error"] = *result.error;
  return j;
}

void WriteHumanDetails(std::ostream& out, const FileResult& result, bool explain,
                       bool list_images) {
  if (explain) {
    for (const Rejection& r : result.rejected) {
      for (const std::string& line : ReasonLines(r)) {
        out << "no image from the candidate at " << WithThousands(r.offset) << ": " << line << "\n";
      }
    }
  }
  if (!list_images) return;
  for (const ImageResult& image : result.images) {
    out << (result.dry_run ? "would write " : "wrote ") << JoinPath(result.output_folder, image.record.file)
        << ": offset " << WithThousands(image.record.offset) << ", "
        << WithThousands(image.record.length) << " bytes, " << ModeDetails(image.record);
    if (image.check) out << ", " << Describe(*image.check);
    out << "\n";
  }
}

void WriteAuditHeader(std::ostream& out, bool structure) {
  if (structure) {
    out << "# file\toffset\tlength\tlayout\twidth\theight\tcomponents\tpartial\tsha256\n";
  } else {
    out << "# file\toffset\tlength\trecipe\tsha256\n";
  }
}

void WriteAuditSection(std::ostream& out, const FileResult& result) {
  out << "# input " << result.input << ", " << result.size << " bytes, " << result.images.size()
      << (result.images.size() == 1 ? " image" : " images") << (result.dry_run ? " (dry run)" : "");
  if (result.stopped) out << ", stopped at offset " << result.stop_offset;
  if (result.error) out << ", failed: " << *result.error;
  out << "\n";
  for (const ImageResult& image : result.images) {
    out << JoinPath(result.output_folder, image.record.file) << '\t' << image.record.offset << '\t'
        << image.record.length << '\t';
    if (image.record.layout.empty()) {
      out << image.record.recipe;
    } else {
      out << image.record.layout << '\t' << image.record.width << '\t' << image.record.height << '\t'
          << image.record.components << '\t' << (image.record.partial ? "partial" : "complete");
    }
    out << '\t' << (image.sha256 ? *image.sha256 : "-") << "\n";
  }
}

}  // namespace cli
