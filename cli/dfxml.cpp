/*
 * Builds the carve report as XML text while the passes run, holding it in three spools because the
 * document's order is not the order in which things become known. Each picture becomes a
 * fileobject in section_; End, called once the input's pictures are in, writes the input's opening
 * lines to body_ and moves section_ in behind them. It also adds the input's name to sources_, as
 * all names stand ahead of the first diskimageobject. Drain finally joins Head, sources_ and body_
 * and closes the elements Head left open.
 */
#include "cli/dfxml.h"

#include <ctime>

#include "cli/inputs.h"
#include "cli/names.h"
#include "cli/xml_text.h"

namespace cli {

namespace {

// ` name="text"`, and ` name_bytes="hex"` when the text cannot be written as it is.
std::string NameAttribute(const std::string& name, std::string_view text) {
  // The leading space lets calls be chained directly after a tag name or another attribute.
  std::string out = ' ' + name + "=\"" + EscapeXml(text) + '"';
  if (XmlLosesBytes(text)) out += ' ' + name + "_bytes=\"" + HexOfBytes(text) + '"';
  return out;
}

// `<tag>text</tag>`, with korvex:bytes="hex" when the text cannot be written as it is;
// `attributes` go in the opening tag.
std::string TextElement(const std::string& tag, std::string_view text,
                        const std::string& attributes = "") {
  std::string out = '<' + tag + attributes;
  if (XmlLosesBytes(text)) out += " korvex:bytes=\"" + HexOfBytes(text) + '"';
  return out + '>' + EscapeXml(text) + "</" + tag + ">";
}

// Depth is the nesting in the finished document, two spaces a level: 1 for diskimageobject, 2 for
// fileobject, 3 for its children, 4 for a byte_run.
std::string Indented(int depth, const std::string& line) {
  return std::string(static_cast<size_t>(depth) * 2, ' ') + line + '\n';
}

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string FoundElement(const CarvedSource& carved) {
  std::string out = "<korvex:found method=\"carving\"" + NameAttribute("mode", carved.mode);
  // An empty layout is what marks a picture taken by a recipe; the frame's fields are left out
  // then, so they never appear as zeros.
  if (carved.layout.empty()) return out + " recipe=\"" + std::to_string(carved.recipe) + "\"/>";
  out += NameAttribute("layout", carved.layout) + " width=\"" + std::to_string(carved.width) +
         "\" height=\"" + std::to_string(carved.height) + "\" components=\"" +
         std::to_string(carved.components) + "\" partial=\"" + Flag(carved.partial) + '"';
  if (!carved.damage.empty()) out += NameAttribute("damaged", carved.damage);
  if (!carved.unjudged.empty()) out += NameAttribute("unjudged", carved.unjudged);
  return out + "/>";
}

std::string FoundElement(const FileRecordSource& record) {
  return "<korvex:found method=\"file_system\"" + NameAttribute("path", record.path) +
         " deleted=\"" + Flag(record.deleted) + "\"/>";
}

// What DFXML itself says of a file from a file system's records, between filesize and
// byte_runs, in the schema's order.
std::string RecordElements(const FileRecordSource& record) {
  // alloc is the reverse of deleted: a deleted file gets 0 here and deleted="1" in its
  // korvex:found.
  std::string out = Indented(3, "<alloc>" + Flag(!record.deleted) + "</alloc>");
  if (record.inode) out += Indented(3, "<inode>" + std::to_string(*record.inode) + "</inode>");
  // Pointers to the optionals, so that one loop covers the four times; the order of this table is
  // the order of the elements in the document.
  const std::pair<const char*, const std::optional<FileTime>*> times[] = {
      {"mtime", &record.mtime},
      {"ctime", &record.ctime},
      {"atime", &record.atime},
      {"crtime", &record.crtime}};
  for (const auto& [tag, time] : times) {
    // Both a time that was not recorded and one DateTimeText rejects come out as empty text, and
    // the element is then dropped rather than written empty.
    const std::string text = *time ? DateTimeText(**time) : "";
    if (!text.empty()) out += Indented(3, std::string("<") + tag + ">" + text + "</" + tag + ">");
  }
  return out;
}

}  // namespace

DfxmlPicture CarvedPicture(const FileResult& so_far, const ImageResult& image,
                           const std::string& mode) {
  const carving::ImageRecord& record = image.record;
  DfxmlPicture picture;
  picture.filename = JoinPath(so_far.output_folder, record.file);
  picture.size = record.length;
  // A record without fragments lies in one piece, so its own offset and length make the single
  // run.
  if (record.fragments.empty()) {
    picture.runs.push_back({0, record.offset, record.length});
  } else {
    // Running sum of the lengths so far: fragments of 4096 and 1000 bytes get file offsets 0 and
    // 4096, wherever they lie in the input. The fragments must therefore come in the picture's
    // order.
    int64_t file_offset = 0;
    for (const carving::Fragment& f : record.fragments) {
      picture.runs.push_back({file_offset, f.offset, f.length});
      file_offset += f.length;
    }
  }
  picture.sha256 = image.sha256;
  picture.error = image.read_error;
  picture.source = CarvedSource{.mode = mode,
                                .recipe = record.recipe,
                                .layout = record.layout,
                                .width = record.width,
                                .height = record.height,
                                .components = record.components,
                                .partial = record.partial,
                                .damage = record.damage,
                                .unjudged = record.unjudged};
  return picture;
}

std::string DateTimeText(const FileTime& time) {
  const auto seconds = static_cast<std::time_t>(time.seconds);
  // gmtime_r keeps the result in UTC, which the closing Z promises. tm_year counts from 1900, so
  // the accepted years are -900 to 8099 in the test below.
  std::tm utc{};
  // xs:dateTime wants a year of four digits at least; a record's time outside 1000-9999 is
  // damage, not a date.
  if (gmtime_r(&seconds, &utc) == nullptr || utc.tm_year < 1000 - 1900 ||
      utc.tm_year > 9999 - 1900) {
    return "";
  }
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = text;
  if (time.nanoseconds > 0) {
    // Adding 1000000000 and cutting the first digit keeps the leading zeros: 50000000 becomes
    // 1050000000, then "050000000", and ends as ".05". This needs nanoseconds below 1000000000.
    // The trimming loop stops because a value above 0 has a digit that is not zero.
    std::string fraction = std::to_string(1000000000 + time.nanoseconds).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.' + fraction;
  }
  return out + 'Z';
}

void DfxmlWriter::Image(const FileResult& so_far, const ImageResult& image) {
  // Size, runs, hash and error come from the image's record in either case; for a file known from
  // file system records only the source is replaced below.
  DfxmlPicture picture = CarvedPicture(so_far, image, run_.mode);
  if (const carving::RecordedFile* file = image.recorded) {
    FileRecordSource source;
    source.path = file->path;
    source.deleted = file->deleted;
    source.inode = file->inode;
    // These times come in whole seconds, hence the 0 nanoseconds. ctime and atime stay unset here,
    // so their elements are left out.
    if (file->mtime) source.mtime = FileTime{*file->mtime, 0};
    if (file->crtime) source.crtime = FileTime{*file->crtime, 0};
    picture.source = std::move(source);
  }
  Picture(picture);
}

void DfxmlWriter::Picture(const DfxmlPicture& picture) {
  std::string out = Indented(2, "<fileobject>");
  out += Indented(3, TextElement("filename", picture.filename));
  // The error explains a missing hash, so it is written only when there is none; an empty one adds
  // nothing.
  if (!picture.sha256 && !picture.error.empty()) {
    out += Indented(3, TextElement("error", picture.error));
  }
  out += Indented(3, "<filesize>" + std::to_string(picture.size) + "</filesize>");
  // Null means the picture was carved: the variant has just two alternatives, which is why the
  // std::get further down cannot throw. The pointer leads into picture.source.
  const auto* record = std::get_if<FileRecordSource>(&picture.source);
  if (record != nullptr) out += RecordElements(*record);
  out += Indented(3, "<byte_runs>");
  for (const ByteRun& run : picture.runs) {
    out += Indented(4, "<byte_run file_offset=\"" + std::to_string(run.file_offset) +
                           "\" img_offset=\"" + std::to_string(run.img_offset) + "\" len=\"" +
                           std::to_string(run.len) + "\"/>");
  }
  out += Indented(3, "</byte_runs>");
  if (picture.sha256) {
    out += Indented(3, "<hashdigest type=\"SHA256\">" + *picture.sha256 + "</hashdigest>");
  }
  out += Indented(3, record != nullptr ? FoundElement(*record)
                                       : FoundElement(std::get<CarvedSource>(picture.source)));
  out += Indented(2, "</fileobject>");
  // Appended as one finished text; it waits in section_ until End places it under its input.
  section_.Append(out);
}

void DfxmlWriter::End(const FileResult& result) {
  sources_.Append(Indented(2, TextElement("image_filename", result.input,
                                          " korvex:size=\"" + std::to_string(result.size) + '"')));
  std::string image = "<korvex:image" + NameAttribute("filename", result.input) + " size=\"" +
                      std::to_string(result.size) + '"' +
                      NameAttribute("output_folder", result.output_folder) + " images=\"" +
                      std::to_string(result.image_count) + '"';
  // Present only for a pass that stopped, so a reader can tell a stop at offset 0 from a pass that
  // ran through.
  if (result.stopped) image += " stopped_at=\"" + std::to_string(result.stop_offset) + '"';
  // The korvex:image line holds the image count and the stop offset, known only after the pass,
  // yet it must precede the pictures; this is why they were kept apart in section_.
  body_.Append(Indented(1, "<diskimageobject>") + Indented(2, image + "/>"));
  // Moves the text in blocks, so memory stays level however many pictures there are, and leaves
  // section_ empty for the next input. With no pictures nothing is copied.
  section_.Drain([this](std::string_view block) { body_.Append(block); });
  if (result.error) body_.Append(Indented(2, TextElement("error", *result.error)));
  body_.Append(Indented(1, "</diskimageobject>"));
}

// Returns the document up to and including the opening source tag; dfxml and source stay open for
// Drain to close, so a change to the end of this text must be matched there.
std::string DfxmlWriter::Head() const {
  const DfxmlCreator& c = run_.creator;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += std::string("<dfxml xmlns=\"") + kDfxmlNamespace +
         "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:korvex=\"" + kKorvexNamespace +
         "\" version=\"" + kDfxmlVersion + "\">\n";
  out += Indented(1, "<metadata>");
  out += Indented(2, "<dc:type>Carve Report</dc:type>");
  out += Indented(2, "<korvex:run" + NameAttribute("mode", run_.mode) + " dry_run=\"" +
                         Flag(run_.dry_run) + "\"/>");
  out += Indented(1, "</metadata>");
  out += Indented(1, "<creator>");
  if (!c.program.empty()) out += Indented(2, TextElement("program", c.program));
  if (!c.version.empty()) out += Indented(2, TextElement("version", c.version));
  // The build_environment element is written only if it would have content, whereas
  // execution_environment below always appears, even with every field empty.
  if (!c.compiler.empty() || !c.libraries.empty()) {
    out += Indented(2, "<build_environment>");
    if (!c.compiler.empty()) out += Indented(3, TextElement("compiler", c.compiler));
    for (const auto& [name, version] : c.libraries) {
      out += Indented(
          3, "<library" + NameAttribute("name", name) + NameAttribute("version", version) + "/>");
    }
    out += Indented(2, "</build_environment>");
  }
  out += Indented(2, "<execution_environment>");
  // The tags in document order, each with a pointer to its value, so the loop can skip the empty
  // ones.
  const std::pair<const char*, const std::string*> fields[] = {{"os_sysname", &c.os_sysname},
                                                               {"os_release", &c.os_release},
                                                               {"os_version", &c.os_version},
                                                               {"host", &c.host},
                                                               {"arch", &c.arch},
                                                               {"command_line", &c.command_line},
                                                               {"uid", &c.uid},
                                                               {"start_time", &c.start_time}};
  for (const auto& [tag, value] : fields) {
    if (!value->empty()) out += Indented(3, TextElement(tag, *value));
  }
  out += Indented(2, "</execution_environment>");
  out += Indented(1, "</creator>");
  out += Indented(1, "<source>");
  return out;
}

}  // namespace cli
