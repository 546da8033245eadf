#include "cli/report.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/inputs.h"
#include "cli/names.h"
#include "cli/numbers.h"

namespace cli {

void FileResult::Count(const ImageResult& image) {
  ++image_count;
  image_bytes += image.record.length;
  if (image.record.partial) ++partial;
  if (!image.record.damage.empty()) ++damaged;
  if (!image.record.unjudged.empty()) ++unjudged;
  if (image.record.thumbnail_of >= 0) ++thumbnails;
  if (image.check) {
    ++checks[static_cast<int>(image.check->status)];
    any_check = true;
  }
}

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& j) {
  // Names need not be UTF-8; a byte that is not becomes U+FFFD rather than an exception
  // (the exact bytes travel beside the text, see NameFields).
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "key":"text" and, for a name that is not UTF-8, "key_bytes":"hex".
std::string NameFields(const char* key, const std::string& name) {
  std::string text = Dump(Json(key)) + ":" + Dump(Json(name));
  if (!IsUtf8(name))
    text += "," + Dump(Json(std::string(key) + "_bytes")) + ":\"" + HexOfBytes(name) + "\"";
  return text;
}

Json CheckJson(const JpegCheck& check) {
  Json j = {{"status", StatusName(check.status)}};
  if (check.status == JpegCheck::Status::kTruncated) {
    j["rows_decoded"] = check.rows_decoded;
    j["rows_expected"] = check.rows_expected;
  }
  if (check.status == JpegCheck::Status::kSuspect || check.status == JpegCheck::Status::kTooLarge) {
    j["width"] = check.width;
    j["height"] = check.height;
  }
  if (!check.message.empty() && check.status != JpegCheck::Status::kComplete) {
    j["message"] = check.message;
  }
  return j;
}

// ", partial", ", damaged (the decoder's words)", ", unjudged (why)", or nothing.
std::string StatusDetails(const carving::ImageRecord& record) {
  if (record.partial) return ", partial";
  if (!record.damage.empty()) return ", damaged (" + record.damage + ")";
  if (!record.unjudged.empty()) return ", unjudged (" + record.unjudged + ")";
  if (record.thumbnail_of >= 0) {
    return ", thumbnail of the picture at " + WithThousands(record.thumbnail_of) +
           ", which was not recovered";
  }
  return "";
}

// "complete", or how a picture written is not: "partial", "damaged", "unjudged".
const char* StatusWord(const carving::ImageRecord& record) {
  if (record.partial) return "partial";
  if (!record.damage.empty()) return "damaged";
  if (!record.unjudged.empty()) return "unjudged";
  if (record.thumbnail_of >= 0) return "thumbnail";
  return "complete";
}

// "recipe 3", or in structure mode "APP0 DQT SOF0 DHT SOS EOI, 70 x 46, 3 components" with
// ", partial" for an image cut short.
std::string ModeDetails(const carving::ImageRecord& record) {
  if (record.layout.empty()) return "recipe " + std::to_string(record.recipe);
  return record.layout + ", " + std::to_string(record.width) + " x " +
         std::to_string(record.height) + ", " + std::to_string(record.components) +
         (record.components == 1 ? " component" : " components") + StatusDetails(record);
}

// The audit's columns for the recipe, or in structure mode for the layout and frame.
std::string ModeColumns(const carving::ImageRecord& record) {
  if (record.layout.empty()) return std::to_string(record.recipe);
  return record.layout + '\t' + std::to_string(record.width) + '\t' +
         std::to_string(record.height) + '\t' + std::to_string(record.components) + '\t' +
         StatusWord(record);
}

// "2027-01-02T18:02:58Z"
std::string UtcText(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A picture written from a file system's record: "from the file system's record of
// /DCIM/IMG_1.JPG (deleted), 640 x 480, 3 components".
std::string RecordDetails(const carving::ImageRecord& record, const carving::RecordedFile& file) {
  std::string text = "from the file system's record of " + EscapeName(file.path) +
                     (file.deleted ? " (deleted)" : "");
  if (record.width > 0) {
    text += ", " + std::to_string(record.width) + " x " + std::to_string(record.height) + ", " +
            std::to_string(record.components) +
            (record.components == 1 ? " component" : " components");
  }
  return text;
}

// "OFFSET+LENGTH,OFFSET+LENGTH" for a joined picture, "-" for one in one piece.
std::string PiecesColumn(const carving::ImageRecord& record) {
  if (record.fragments.empty()) return "-";
  std::string text;
  for (const carving::Fragment& f : record.fragments) {
    if (!text.empty()) text += ',';
    text += std::to_string(f.offset) + '+' + std::to_string(f.length);
  }
  return text;
}

// Attempts told in full; the rest are counted.
constexpr size_t kAttemptsTold = 8;

std::string AttemptText(const carving::JoinAttempt& attempt) {
  std::string text = "continuation at " + WithThousands(attempt.continuation) + " " +
                     (attempt.continuation > attempt.seam ? "after" : "before") + " the seam at " +
                     WithThousands(attempt.seam) + ": " + carving::RefusalText(attempt.refusal);
  if (!attempt.problem.empty()) text += " (" + attempt.problem + ")";
  return text;
}

// The attempts told in full, in the order tried: the join taken among them, whatever its
// place, and the first others.
std::vector<const carving::JoinAttempt*> AttemptsTold(const carving::FragmentResult& search) {
  std::vector<const carving::JoinAttempt*> told;
  const auto taken = std::find_if(
      search.attempts.begin(), search.attempts.end(),
      [](const carving::JoinAttempt& a) { return a.refusal == carving::Refusal::kNone; });
  size_t others = taken == search.attempts.end() ? kAttemptsTold : kAttemptsTold - 1;
  for (auto it = search.attempts.begin(); it != search.attempts.end(); ++it) {
    if (it == taken) {
      told.push_back(&*it);
    } else if (others > 0) {
      told.push_back(&*it);
      --others;
    }
  }
  return told;
}

std::string PiecesText(const std::vector<carving::Fragment>& pieces) {
  std::string text;
  for (const carving::Fragment& f : pieces) {
    if (!text.empty()) text += " and ";
    text += WithThousands(f.offset) + "+" + WithThousands(f.length);
  }
  return text;
}

Json SearchJson(const carving::FragmentResult& search) {
  Json tried = Json::array();
  const std::vector<const carving::JoinAttempt*> told = AttemptsTold(search);
  for (const carving::JoinAttempt* attempt : told) {
    const carving::JoinAttempt& a = *attempt;
    Json j = {
        {"seam", a.seam},
        {"continuation", a.continuation},
        {"refusal",
         a.refusal == carving::Refusal::kNone ? Json() : Json(carving::RefusalText(a.refusal))}};
    if (!a.problem.empty()) j["problem"] = a.problem;
    tried.push_back(j);
  }
  Json j = {{"joined", search.joined},
            {"tried", tried},
            {"more", search.attempts_total - static_cast<int64_t>(told.size())},
            {"blocks_refused", search.blocks_refused},
            {"decodes", search.decodes},
            {"bytes_examined", search.bytes_examined},
            {"capped", search.capped}};
  if (search.cap != nullptr) j["cap"] = search.cap;
  if (!search.problem.empty()) j["problem"] = search.problem;
  return j;
}

// The fields that tell a file system's record: "source":"filesystem", its path and name
// (with their bytes in hex beside them when not UTF-8), whether it was deleted, its times.
void AddRecordFields(const carving::RecordedFile& file, Json* j) {
  (*j)["source"] = "filesystem";
  (*j)["path"] = file.path;
  if (!IsUtf8(file.path)) (*j)["path_bytes"] = HexOfBytes(file.path);
  (*j)["name"] = file.name;
  (*j)["deleted"] = file.deleted;
  (*j)["mtime"] = file.mtime ? Json(UtcText(*file.mtime)) : Json();
  (*j)["crtime"] = file.crtime ? Json(UtcText(*file.crtime)) : Json();
  (*j)["inode"] = file.inode;
  (*j)["file_system_offset"] = file.file_system_offset;
}

// A picture written from a file system's record: where it lies and what the record says.
Json RecordImageJson(const ImageResult& image) {
  const carving::ImageRecord& r = image.record;
  Json j = {{"number", r.number}, {"file", r.file}, {"offset", r.offset}, {"length", r.length}};
  AddRecordFields(*image.recorded, &j);
  if (r.width > 0) {
    j["width"] = r.width;
    j["height"] = r.height;
    j["components"] = r.components;
  }
  if (!r.fragments.empty()) {
    Json pieces = Json::array();
    for (const carving::Fragment& f : r.fragments) {
      pieces.push_back({{"offset", f.offset}, {"length", f.length}});
    }
    j["fragments"] = pieces;
  }
  j["sha256"] = image.sha256 ? Json(*image.sha256) : Json();
  if (!image.sha256) j["read_error"] = image.read_error;
  if (image.check) j["verify"] = CheckJson(*image.check);
  return j;
}

Json ImageJson(const FileResult& so_far, const ImageResult& image) {
  if (image.recorded != nullptr) return RecordImageJson(image);
  Json j = {
      {"number", image.record.number}, {"file", image.record.file},
      {"offset", image.record.offset}, {"length", image.record.length},
      {"recipe", image.record.recipe}, {"sha256", image.sha256 ? Json(*image.sha256) : Json()}};
  if (!image.record.layout.empty()) {
    // Structure mode: the layout in place of a recipe number, and the frame.
    j.erase("recipe");
    j["layout"] = image.record.layout;
    j["width"] = image.record.width;
    j["height"] = image.record.height;
    j["components"] = image.record.components;
    j["partial"] = image.record.partial;
    // With --fragments: a whole picture written though the decoder refuses it, or cannot
    // judge it.
    if (!image.record.damage.empty()) j["damaged"] = image.record.damage;
    if (!image.record.unjudged.empty()) j["unjudged"] = image.record.unjudged;
    // A preview inside a picture that was not written: that picture's offset.
    if (image.record.thumbnail_of >= 0) j["thumbnail_of"] = image.record.thumbnail_of;
    if (!image.record.fragments.empty()) {
      // A picture put back together from pieces of a disk image: each piece, in order.
      Json pieces = Json::array();
      for (const carving::Fragment& f : image.record.fragments) {
        pieces.push_back({{"offset", f.offset}, {"length", f.length}});
      }
      j["fragments"] = pieces;
    }
  }
  if (image.search != nullptr) j["search"] = SearchJson(*image.search);
  if (!image.sha256) j["read_error"] = image.read_error;
  if (image.check) j["verify"] = CheckJson(*image.check);
  if (so_far.filesystem) j["source"] = "carving";
  return j;
}

Json RejectionJson(const Rejection& r) {
  Json tried = Json::array();
  for (const RecipeReason& reason : r.tried) {
    tried.push_back({{"recipe", reason.recipe}, {"at", reason.at}, {"reason", reason.reason}});
  }
  Json j = {{"offset", r.offset},
            {"marker", r.marker ? Json(HexByte(*r.marker)) : Json()},
            {"group", r.group.empty() ? Json() : Json(r.group)},
            {"tried", tried},
            {"reasons", ReasonLines(r)}};
  if (r.search != nullptr) j["search"] = SearchJson(*r.search);
  return j;
}

}  // namespace

JsonLineWriter::JsonLineWriter(std::ostream& out, bool with_rejections)
    : out_(out), with_rejections_(with_rejections) {}

void JsonLineWriter::Open(const FileResult& result) {
  if (open_) return;
  open_ = true;
  out_ << "{" << NameFields("input", result.input) << ",\"size\":" << result.size;
  if (result.block_size > 0) out_ << ",\"block_size\":" << result.block_size;
  out_ << ",\"images\":[";
}

void JsonLineWriter::Image(const FileResult& so_far, const ImageResult& image) {
  Open(so_far);
  if (!first_image_) out_ << ',';
  first_image_ = false;
  out_ << Dump(ImageJson(so_far, image));
}

void JsonLineWriter::RecordRefused(const FileResult& so_far, const carving::RecordedFile& file,
                                   const std::string& why) {
  if (!with_rejections_) return;
  Open(so_far);
  Json j = {{"offset", file.runs.empty() ? Json() : Json(file.runs.front().offset)},
            {"length", file.size}};
  AddRecordFields(file, &j);
  j["reasons"] = Json::array({why});
  rejected_.Append(rejected_.Empty() ? "" : ",");
  rejected_.Append(Dump(j));
}

void JsonLineWriter::Rejected(const FileResult& so_far, const Rejection& rejection) {
  if (!with_rejections_) return;
  Open(so_far);
  rejected_.Append(rejected_.Empty() ? "" : ",");
  rejected_.Append(Dump(RejectionJson(rejection)));
}

void JsonLineWriter::End(const FileResult& result) {
  Open(result);
  out_ << "]," << NameFields("output_folder", result.output_folder);
  if (result.dry_run) out_ << ",\"dry_run\":true";
  if (result.any_check) {
    Json verified = {{"complete", result.checks[0]},
                     {"truncated", result.checks[1]},
                     {"corrupt", result.checks[2]},
                     {"unreadable", result.checks[3]}};
    if (result.checks[4] > 0) verified["suspect"] = result.checks[4];
    if (result.checks[5] > 0) verified["too large"] = result.checks[5];
    out_ << ",\"verified\":" << Dump(verified);
  }
  if (with_rejections_) {
    out_ << ",\"rejected\":[";
    rejected_.Drain([this](std::string_view block) { out_ << block; });
    out_ << "]";
  }
  out_ << ",\"count\":" << result.image_count;
  if (result.stopped) out_ << ",\"stopped_at\":" << result.stop_offset;
  if (result.error) out_ << ",\"error\":" << Dump(Json(*result.error));
  out_ << "}\n";
  open_ = false;
  first_image_ = true;
}

void WriteRejectionLines(std::ostream& out, const Rejection& rejection) {
  for (const std::string& line : ReasonLines(rejection)) {
    out << "no image from the candidate at " << WithThousands(rejection.offset) << ": " << line
        << "\n";
  }
}

void WriteSearchLines(std::ostream& out, int64_t offset, const carving::FragmentResult& search) {
  const std::string prefix = "fragment search at " + WithThousands(offset) + ": ";
  out << prefix
      << (search.joined ? "joined from " + PiecesText(search.fragments)
                        : std::string("no continuation fits"))
      << "; " << WithThousands(search.attempts_total)
      << (search.attempts_total == 1 ? " continuation" : " continuations") << " tried, "
      << WithThousands(search.blocks_refused) << (search.blocks_refused == 1 ? " block" : " blocks")
      << " refused by the index, " << search.decodes
      << (search.decodes == 1 ? " decode" : " decodes") << "\n";
  const std::vector<const carving::JoinAttempt*> told = AttemptsTold(search);
  for (const carving::JoinAttempt* attempt : told) out << prefix << AttemptText(*attempt) << "\n";
  const int64_t more = search.attempts_total - static_cast<int64_t>(told.size());
  if (more > 0) out << prefix << "\u2026 and " << WithThousands(more) << " more\n";
  if (search.capped) {
    out << prefix << "stopped by its cap on " << (search.cap != nullptr ? search.cap : "work")
        << "\n";
  }
}

void WriteBlockSizeLine(std::ostream& out, const carving::BlockSizeChoice& choice) {
  out << "block size " << choice.block_size;
  if (choice.detected) {
    out << ", shared by " << choice.sharing << " of " << choice.starts << " picture starts";
  } else if (choice.given) {
    out << ", as given";
  } else {
    out << ", the default: " << choice.starts
        << (choice.starts == 1 ? " picture start" : " picture starts")
        << (choice.starts < carving::kBlockSizeMinStarts ? ", too few to tell"
                                                         : ", no larger size shared by 9 in 10");
  }
  if (!choice.given && choice.inside > 0) {
    out << " (and " << choice.inside << (choice.inside == 1 ? " start" : " starts")
        << " off every 512-byte boundary, inside "
        << (choice.inside == 1 ? "another picture or file" : "other pictures or files") << ")";
  }
  out << "\n";
}

void WriteImageLine(std::ostream& out, const FileResult& result, const ImageResult& image) {
  out << (result.dry_run ? "would write " : "wrote ")
      << EscapeName(JoinPath(result.output_folder, image.record.file)) << ": offset "
      << WithThousands(image.record.offset) << ", " << WithThousands(image.record.length)
      << " bytes, "
      << (image.recorded != nullptr ? RecordDetails(image.record, *image.recorded)
                                    : ModeDetails(image.record));
  if (image.check) out << ", " << Describe(*image.check);
  out << "\n";
}

void WriteRecordsLines(std::ostream& out, const carving::FileRecords& records) {
  if (records.file_systems.empty()) {
    out << "no file system that libtsk knows in this " << records.image_type
        << " image: it is carved whole\n";
    return;
  }
  for (const carving::FoundFileSystem& found : records.file_systems) {
    out << "file system " << found.type << " at offset " << WithThousands(found.offset)
        << ", blocks of " << WithThousands(found.block_size) << " bytes: " << found.pictures
        << (found.pictures == 1 ? " file begins" : " files begin") << " like a JPEG\n";
  }
}

void WriteRecordRefusedLine(std::ostream& out, const carving::RecordedFile& file,
                            const std::string& why) {
  out << "no image from the file system's record of " << EscapeName(file.path)
      << (file.deleted ? " (deleted)" : "");
  if (!file.runs.empty()) out << " at offset " << WithThousands(file.runs.front().offset);
  out << ": " << EscapeName(why) << "\n";
}

std::string AuditWriter::Name(std::string_view name) {
  if (NeedsEscape(name)) escaped_ = true;
  if (HasInvisibleCharacter(name)) invisible_escaped_ = true;
  return EscapeName(name);
}

void AuditWriter::Image(const FileResult& so_far, const ImageResult& image) {
  const carving::ImageRecord& r = image.record;
  std::string mode = ModeColumns(r);
  std::string source;
  if (filesystem_) {
    const carving::RecordedFile* file = image.recorded;
    if (file == nullptr) {
      source = "\tcarving\t-\t-\t-\t-";
    } else {
      // What only carving tells (the recipe, the layout) is "-"; the frame is read from
      // the picture.
      mode = !structure_ ? "-"
                         : "-\t" + std::to_string(r.width) + '\t' + std::to_string(r.height) +
                               '\t' + std::to_string(r.components) + "\tcomplete";
      source = "\tfilesystem\t" + Name(file->path) + '\t' + (file->deleted ? "deleted" : "live") +
               '\t' + (file->mtime ? UtcText(*file->mtime) : "-") + '\t' +
               (file->crtime ? UtcText(*file->crtime) : "-");
    }
  }
  section_.Append(Name(JoinPath(so_far.output_folder, r.file)) + '\t' + std::to_string(r.offset) +
                  '\t' + std::to_string(r.length) + '\t' + mode + '\t' +
                  (image.sha256 ? *image.sha256 : "-") +
                  (fragments_ ? '\t' + PiecesColumn(r) : std::string()) + source + "\n");
}

void AuditWriter::End(const FileResult& result) {
  std::string heading = "# input " + Name(result.input) + ", " + std::to_string(result.size) +
                        " bytes, " + std::to_string(result.image_count) +
                        (result.image_count == 1 ? " image" : " images") +
                        (result.dry_run ? " (dry run)" : "");
  if (result.stopped) heading += ", stopped at offset " + std::to_string(result.stop_offset);
  if (result.error) heading += ", failed: " + Name(*result.error);
  body_.Append(heading + "\n");
  section_.Drain([this](std::string_view block) { body_.Append(block); });
}

std::string AuditWriter::Heading() const {
  std::string heading =
      fragments_   ? "# file\toffset\tlength\tlayout\twidth\theight\tcomponents\tpartial\tsha256"
                     "\tfragments\n"
      : structure_ ? "# file\toffset\tlength\tlayout\twidth\theight\tcomponents\tpartial\tsha256\n"
                   : "# file\toffset\tlength\trecipe\tsha256\n";
  if (filesystem_) heading.insert(heading.size() - 1, "\tsource\tpath\tdeleted\tmtime\tcrtime");
  if (escaped_) {
    heading +=
        "# in names, \\\\ \\t \\n \\r stand for a backslash, a tab, a newline and a carriage "
        "return, \\xHH for any other control byte";
    // Said only when such an escape was made, so that reports without one read as before.
    if (invisible_escaped_) {
      heading += ", \\uHHHH for an invisible or direction-changing character";
    }
    heading += "\n";
  }
  return heading;
}

}  // namespace cli
