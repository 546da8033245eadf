// The --dfxml carve report: valid against the DFXML schema (checked by xmllint), and read
// back with libxml2 it names the same pictures as the JSON line of the same run: names,
// sizes, byte runs in the input, hashes, and how each was found.
#include "cli/dfxml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/names.h"
#include "cli_run.h"
#include "cli_spawn.h"
#include "tests/fragments/disk_builder.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// xmllint's verdict on the file: empty when it validates, else what it said.
std::string SchemaProblems(const fs::path& file) {
  // Both paths stand in single quotes for the shell, so a path that itself holds a single quote
  // would break the command. popen reads standard output alone; 2>&1 folds xmllint's messages,
  // which go to standard error, into what is read.
  const std::string command = "xmllint --noout --nonet --schema '" +
                              std::string(KORVEX_DFXML_SCHEMA) + "' '" + file.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run xmllint";
  std::string said;
  char block[4096];
  // Reads to the end of the output before pclose, so xmllint can finish writing and leave with its
  // own exit status.
  for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) said.append(block, n);
  const int status = ::pclose(pipe);
  // The exit status decides, not the text: xmllint also prints a line when the file validates, and
  // that is dropped. A failure without output still gives a non-empty string, since callers take
  // an empty one as success.
  return status == 0 ? std::string() : said.empty() ? "xmllint failed" : said;
}

// ---------------------------------------------------------------------------------------
// A small reader of what the report says, by namespace and element name.

struct Piece {
  // -1 is what Number gives for an absent attribute, so a missing offset cannot pass for a real
  // offset of 0.
  int64_t file_offset = -1, img_offset = -1, len = -1;
  // Compares all three numbers, which lets whole vectors of runs be compared with EXPECT_EQ.
  friend bool operator==(const Piece&, const Piece&) = default;
};

// The common form for both sides of the comparison: ReadPicture fills it from the XML, PicturesOf
// from the JSON line.
struct Picture {
  std::string filename;        // as the parser gives it
  std::string filename_bytes;  // korvex:bytes, when the name was not written as it is
  int64_t size = -1;
  std::vector<Piece> runs;
  std::string sha256;
  std::map<std::string, std::string> found;  // the attributes of korvex:found
};

struct Input {
  std::string filename;
  int64_t size = -1;
  std::vector<Picture> pictures;
  std::string error;
};

// Image names and inputs come from different parts of the report (the source element and the disk
// image objects). Both lists keep document order, so index i in one should match index i in the
// other.
struct Report {
  std::string program, version, command_line;
  std::vector<std::string> image_filenames;
  std::vector<Input> inputs;
};

constexpr const char* kKorvex = cli::kKorvexNamespace;

// Matches on the namespace's URI, not its prefix, so the report may bind any prefix to it. An
// element in no namespace matches nothing here, even when its name is right.
bool Is(const xmlNode* node, const char* ns, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         xmlStrEqual(node->ns->href, BAD_CAST ns) && xmlStrEqual(node->name, BAD_CAST name);
}
bool IsDfxml(const xmlNode* node, const char* name) { return Is(node, cli::kDfxmlNamespace, name); }

std::string Content(const xmlNode* node) {
  // libxml2 returns a newly allocated copy that the caller must free, so the text is copied into a
  // std::string first. A null result becomes an empty string.
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

std::string Attribute(const xmlNode* node, const char* name, const char* ns = nullptr) {
  // Without `ns`, xmlGetNoNsProp finds just attributes that carry no namespace, so a prefixed
  // attribute of the same name is not taken by mistake. An absent attribute and an empty one both
  // come back as "".
  xmlChar* value = ns != nullptr ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST ns)
                                 : xmlGetNoNsProp(node, BAD_CAST name);
  std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

// Empty text, which is how Attribute and Content report something absent, becomes -1. Text that
// does not start with a number makes stoll throw, which fails the running test.
int64_t Number(const std::string& text) { return text.empty() ? -1 : std::stoll(text); }

// Drops the whitespace text nodes that indentation leaves between elements. The pointers belong to
// the document and are valid until xmlFreeDoc.
std::vector<const xmlNode*> Children(const xmlNode* node) {
  std::vector<const xmlNode*> children;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) children.push_back(c);
  }
  return children;
}

// Elements it does not know are passed over without complaint; judging the structure is left to
// the schema check. A field whose element is missing keeps its default and so shows up as a
// mismatch later.
Picture ReadPicture(const xmlNode* object) {
  Picture p;
  for (const xmlNode* c : Children(object)) {
    if (IsDfxml(c, "filename")) {
      p.filename = Content(c);
      p.filename_bytes = Attribute(c, "bytes", kKorvex);
    } else if (IsDfxml(c, "filesize")) {
      p.size = Number(Content(c));
    } else if (IsDfxml(c, "byte_runs")) {
      for (const xmlNode* r : Children(c)) {
        if (!IsDfxml(r, "byte_run")) continue;
        p.runs.push_back({Number(Attribute(r, "file_offset")), Number(Attribute(r, "img_offset")),
                          Number(Attribute(r, "len"))});
      }
    } else if (IsDfxml(c, "hashdigest") && Attribute(c, "type") == "SHA256") {
      // A digest of another type is ignored, so a report without a SHA256 digest leaves this
      // empty.
      p.sha256 = Content(c);
    } else if (Is(c, kKorvex, "found")) {
      // Takes whatever attributes are there instead of looking for known names, so an unexpected
      // one makes the map comparison fail. Namespace declarations are not in this list, as libxml2
      // keeps them apart from properties.
      for (const xmlAttr* a = c->properties; a != nullptr; a = a->next) {
        p.found[reinterpret_cast<const char*>(a->name)] =
            Attribute(c, reinterpret_cast<const char*>(a->name));
      }
    }
  }
  return p;
}

// Reads the report; a failure to parse fails the test.
Report ReadReport(const fs::path& file) {
  Report report;
  xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr) << file;
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded above
  // and an empty report goes back; the callers' size assertions then stop the test.
  if (doc == nullptr) return report;
  const xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_TRUE(IsDfxml(root, "dfxml"));
  for (const xmlNode* part : Children(root)) {
    if (IsDfxml(part, "creator")) {
      for (const xmlNode* c : Children(part)) {
        if (IsDfxml(c, "program")) report.program = Content(c);
        if (IsDfxml(c, "version")) report.version = Content(c);
        if (!IsDfxml(c, "execution_environment")) continue;
        for (const xmlNode* e : Children(c)) {
          if (IsDfxml(e, "command_line")) report.command_line = Content(e);
        }
      }
    } else if (IsDfxml(part, "source")) {
      // Children of the source element are taken whatever their name, so an extra element there
      // would upset the comparison with the input names.
      for (const xmlNode* c : Children(part)) report.image_filenames.push_back(Content(c));
    } else if (IsDfxml(part, "diskimageobject")) {
      Input input;
      for (const xmlNode* c : Children(part)) {
        // The input's name and size stand in korvex:image, beside the file objects. Without that
        // element the name is empty and the size -1.
        if (Is(c, kKorvex, "image")) {
          input.filename = Attribute(c, "filename");
          input.size = Number(Attribute(c, "size"));
        } else if (IsDfxml(c, "fileobject")) {
          input.pictures.push_back(ReadPicture(c));
        } else if (IsDfxml(c, "error")) {
          input.error = Content(c);
        }
      }
      report.inputs.push_back(input);
    }
  }
  // Everything in the report has been copied into strings and numbers by now; no node pointer
  // outlives the document.
  xmlFreeDoc(doc);
  return report;
}

// The pictures of a JSON line as the report should tell them.
std::vector<Picture> PicturesOf(const json& line, const std::string& mode) {
  std::vector<Picture> pictures;
  for (const json& image : line["images"]) {
    Picture p;
    p.filename = line["output_folder"].get<std::string>() + "/" + image["file"].get<std::string>();
    p.size = image["length"];
    if (image.contains("fragments")) {
      // A JSON fragment gives its place in the input but not in the picture, so the latter is
      // summed up here. Pieces of 4096 and 904 bytes get file offsets 0 and 4096, and `at` ends at
      // 5000.
      int64_t at = 0;
      for (const json& f : image["fragments"]) {
        p.runs.push_back({at, f["offset"], f["length"]});
        at += f["length"].get<int64_t>();
      }
    } else {
      p.runs.push_back({0, image["offset"], image["length"]});
    }
    p.sha256 = image["sha256"];
    p.found = {{"method", "carving"}, {"mode", mode}};
    // An image found by recipe is described by its recipe number alone; the others carry a layout,
    // dimensions and flags instead. XML attributes are text, so numbers are turned into strings
    // and the boolean into "1" or "0".
    if (image.contains("recipe")) {
      p.found["recipe"] = std::to_string(image["recipe"].get<int>());
    } else {
      p.found["layout"] = image["layout"];
      p.found["width"] = std::to_string(image["width"].get<int>());
      p.found["height"] = std::to_string(image["height"].get<int>());
      p.found["components"] = std::to_string(image["components"].get<int>());
      p.found["partial"] = image["partial"].get<bool>() ? "1" : "0";
      // These two are expected just when the JSON line has them. Since the maps are compared
      // whole, an attribute in the report with no counterpart in the JSON fails the test.
      if (image.contains("damaged")) p.found["damaged"] = image["damaged"];
      if (image.contains("unjudged")) p.found["unjudged"] = image["unjudged"];
    }
    pictures.push_back(p);
  }
  return pictures;
}

void ExpectSamePictures(const std::vector<Picture>& told, const std::vector<Picture>& expected,
                        const std::string& what) {
  // Guards the indexing of `expected` below. A failed ASSERT leaves this helper only; the calling
  // test goes on. filename_bytes is not compared, as the JSON side never fills it.
  ASSERT_EQ(told.size(), expected.size()) << what;
  for (size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(what + ", picture " + std::to_string(i + 1));
    EXPECT_EQ(told[i].filename, expected[i].filename);
    EXPECT_EQ(told[i].size, expected[i].size);
    EXPECT_EQ(told[i].runs, expected[i].runs);
    EXPECT_EQ(told[i].sha256, expected[i].sha256);
    EXPECT_EQ(told[i].found, expected[i].found);
  }
}

// The picture's bytes gathered from the input by its runs.
Bytes Gathered(const Bytes& input, const Picture& picture) {
  Bytes bytes;
  // Runs are joined in the order listed and their file_offset is not looked at. They must lie
  // inside the input: the iterators are not range-checked.
  for (const Piece& run : picture.runs) {
    bytes.insert(bytes.end(), input.begin() + run.img_offset,
                 input.begin() + run.img_offset + run.len);
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------

struct DemoCase {
  // The arguments are added to a common set, and `mode` is the word the report should give for
  // them.
  const char* name;
  std::vector<std::string> args;  // before the input
  std::string mode;
};

TEST(CliDfxml, ADemoCarveValidatesAndReadsBackAsItsJsonLine) {
  const DemoCase cases[] = {
      {"recipes", {}, "recipes"},
      {"structure, dry run", {"-m", "structure", "-n"}, "structure"},
  };
  const Bytes demo = ReadFile(KORVEX_DEMO_INPUT);
  for (const DemoCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "demo.bin", demo);
    std::vector<std::string> args = {"-q", "--json", "-o", "out", "--dfxml", "carve.xml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("demo.bin");
    const CliResult run = RunCli(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SchemaProblems(dir / "carve.xml"), "");
    // One input gives one JSON line, so the whole output parses as a single value.
    const json line = json::parse(run.out);
    const Report report = ReadReport(dir / "carve.xml");
    EXPECT_EQ(report.program, "korvex-cli");
    EXPECT_FALSE(report.version.empty());
    EXPECT_NE(report.command_line.find("--dfxml carve.xml"), std::string::npos);
    EXPECT_EQ(report.image_filenames, std::vector<std::string>{"demo.bin"});
    ASSERT_EQ(report.inputs.size(), 1u);
    EXPECT_EQ(report.inputs[0].filename, "demo.bin");
    EXPECT_EQ(report.inputs[0].size, static_cast<int64_t>(demo.size()));
    ASSERT_EQ(line["images"].size(), 11u);
    ExpectSamePictures(report.inputs[0].pictures, PicturesOf(line, c.mode), c.name);
    for (const Picture& p : report.inputs[0].pictures) {
      // The dry run writes no pictures, so this byte check applies to the case that does write
      // them; there the runs must rebuild each file exactly.
      if (fs::exists(dir / p.filename)) {
        EXPECT_EQ(ReadFile(dir / p.filename), Gathered(demo, p));
      }
    }
  }
}

TEST(CliDfxml, AJoinedPictureHasOneByteRunPerPieceInThePicturesOrder) {
  using carving::testing::DiskBuilder;
  using carving::testing::Gap;
  using carving::testing::GapKind;
  // A picture in one piece, then one in two pieces with random blocks between them.
  const Bytes whole = carving::testing::Encode({.seed = 8, .width = 128, .height = 96});
  const Bytes joined = carving::testing::Encode({.seed = 7});
  // Integer division cuts the picture at a 512-byte block boundary near its middle. For 10,000
  // bytes: 19 whole blocks, half of that is 9, so the cut is at 4608.
  const auto seam = static_cast<std::ptrdiff_t>(joined.size()) / 512 / 2 * 512;
  DiskBuilder disk(512);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 61));
  disk.Place(whole);
  disk.Place(Gap(GapKind::kRandom, 1, 512, 62));
  // Place returns where the piece was put in the disk image; the two offsets are the expected
  // img_offset values below.
  const int64_t first = disk.Place(Bytes(joined.begin(), joined.begin() + seam));
  disk.Place(Gap(GapKind::kRandom, 3, 512, 63));
  const int64_t second = disk.Place(Bytes(joined.begin() + seam, joined.end()));
  disk.Place(Gap(GapKind::kRandom, 1, 512, 64));

  TempDir dir;
  WriteFile(dir / "disk.img", disk.bytes());
  WriteFile(dir / "demo.bin", ReadFile(KORVEX_DEMO_INPUT));
  const CliResult run = RunCli(
      {"-q", "--json", "--fragments", "-o", "out", "--dfxml", "f.xml", "disk.img", "demo.bin"},
      dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SchemaProblems(dir / "f.xml"), "");
  const Report report = ReadReport(dir / "f.xml");
  // Two inputs: one source entry and one disk image object each, in order; the demo's
  // pictures are numbered from 1 again, so the names tell the inputs apart only by the
  // object they lie in.
  EXPECT_EQ(report.image_filenames, (std::vector<std::string>{"disk.img", "demo.bin"}));
  ASSERT_EQ(report.inputs.size(), 2u);
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_EQ(lines.size(), 2u);
  // Each output line belongs to the input at the same position, and both inputs were carved in the
  // same mode.
  for (size_t i = 0; i < 2; ++i) {
    ExpectSamePictures(report.inputs[i].pictures, PicturesOf(json::parse(lines[i]), "fragments"),
                       report.image_filenames[i]);
  }
  const std::vector<Picture>& pictures = report.inputs[0].pictures;
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].runs.size(), 1u);
  // The second piece starts in the picture where the first one ends, at `seam`, and runs to the
  // picture's end, so the two lengths add up to its size.
  const std::vector<Piece> pieces = {
      {0, first, seam},
      {seam, second, static_cast<int64_t>(joined.size()) - seam},
  };
  EXPECT_EQ(pictures[1].runs, pieces);
  EXPECT_EQ(ReadFile(dir / "out" / "image2.jpg"), joined);
  EXPECT_EQ(Gathered(disk.bytes(), pictures[1]), joined);
}

TEST(CliDfxml, NamesXmlCannotHoldKeepTheirExactBytes) {
  TempDir dir;
  // 0x01 is a character XML 1.0 forbids and 0xFF is not valid UTF-8, so neither can be written as
  // it is. The ampersand, the less-than sign and the quote can, once escaped.
  const std::string folder = std::string("o\x01\xff&<\"\t\r") + "x";
  const std::string input = "in \xfe'.bin";
  WriteFile(dir / input, Concat({Zeros(3), Hex("FF D8 FF DB 00 43 00 01 02 03 FF D9")}));
  const CliResult run = RunCli({"-q", "-o", folder, "--dfxml", "n.xml", input}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SchemaProblems(dir / "n.xml"), "");
  const Report report = ReadReport(dir / "n.xml");
  ASSERT_EQ(report.inputs.size(), 1u);
  ASSERT_EQ(report.inputs[0].pictures.size(), 1u);
  const Picture& p = report.inputs[0].pictures[0];
  EXPECT_EQ(p.filename_bytes, cli::HexOfBytes(folder + "/image1.jpg"));
  // Each of the two impossible bytes becomes one U+FFFD. A parser turns a literal carriage return
  // into a line feed, so a CR read back here must have been written as a character reference.
  EXPECT_EQ(p.filename, "o\uFFFD\uFFFD&<\"\t\rx/image1.jpg") << "tab and CR survive parsing";
  EXPECT_TRUE(fs::exists(dir / folder / "image1.jpg"));
  EXPECT_EQ(report.image_filenames, std::vector<std::string>{"in \uFFFD'.bin"});
  // The command line reads back as the words given, quoted for a shell.
  EXPECT_NE(report.command_line.find("'in \uFFFD'\\''.bin'"), std::string::npos)
      << report.command_line;
}

TEST(CliDfxml, AFailedInputIsToldInItsObject) {
  TempDir dir;
  WriteFile(dir / "a.bin", Concat({Zeros(3), Hex("FF D8 FF DB 00 43 00 01 02 03 FF D9")}));
  const CliResult run =
      RunCli({"-q", "-o", "out", "--dfxml", "e.xml", "missing.bin", "a.bin"}, dir.path());
  // The missing input comes first: the run still carves the second one, fails at its end, and
  // publishes a valid report covering both.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(SchemaProblems(dir / "e.xml"), "");
  const Report report = ReadReport(dir / "e.xml");
  ASSERT_EQ(report.inputs.size(), 2u);
  EXPECT_EQ(report.inputs[0].error, "File not found");
  EXPECT_TRUE(report.inputs[0].pictures.empty());
  EXPECT_EQ(report.inputs[1].error, "");
  EXPECT_EQ(report.inputs[1].pictures.size(), 1u);
}

// A target that exists, or that another output of the run claims, is a usage error before
// anything runs; what is there stays as it was.
TEST(CliDfxml, ATargetThatIsTakenIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string told;
  };
  const Case cases[] = {
      {"an existing file", {"--dfxml", "keep"}, "--dfxml: keep exists; it is not replaced"},
      {"a link", {"--dfxml", "link"}, "--dfxml: link exists and is not a regular file"},
      {"the input", {"--dfxml", "in.bin"}, "--dfxml: in.bin is an input; it would be overwritten"},
      {"the output folder", {"--dfxml", "out"}, "--dfxml: out is the output folder"},
      {"the report too",
       {"--report", "r.txt", "--dfxml", "r.txt"},
       "--dfxml: r.txt is the --report file too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "in.bin", Concat({Zeros(3), Hex("FF D8 FF DB 00 43 00 01 02 03 FF D9")}));
    WriteFile(dir / "keep", {'k'});
    // The link leads to an ordinary file, yet the expected message says it is not a regular file:
    // the link itself is judged, not its target.
    fs::create_symlink("keep", dir / "link");
    std::vector<std::string> args = {"-q", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("in.bin");
    const CliResult run = RunCli(args, dir.path());
    // Status 2 marks a usage error, as opposed to the 1 of a run that started and failed.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "korvex-cli: " + c.told + "\n");
    EXPECT_EQ(ReadFile(dir / "keep"), Bytes{'k'});
    // Because the folder does not exist beforehand, the "output folder" case above must be refused
    // by comparing names, not by finding something there.
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing ran";
  }
}

// Without scratch space the report cannot be trusted whole: none is published, and the run
// says why and fails.
TEST(CliDfxml, AReportWithoutScratchSpaceIsNotPublished) {
  TempDir dir;
  WriteFile(dir / "in.bin", Concat({Zeros(3), Hex("FF D8 FF DB 00 43 00 01 02 03 FF D9")}));
  Wiring wiring;
  // A TMPDIR that does not exist makes creating the temporary file fail, hence "No such file or
  // directory" in the message.
  wiring.environment = {"TMPDIR=" + (dir / "no such folder").string()};
  const SpawnResult run =
      WaitCli(SpawnCli({"-q", "--dfxml", "r.xml", "in.bin"}, dir.path(), wiring));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.ends_with(
      "korvex-cli: no DFXML report written to r.xml: cannot write to the DFXML report's "
      "temporary file: No such file or directory\n"))
      << run.err;
  // The picture is still carved, into the working folder as no -o is given. Neither the report nor
  // a leftover temporary file may be beside it.
  EXPECT_EQ(FileNames(dir.path()), (std::vector<std::string>{"image1.jpg", "in.bin"}));
}

// A picture found through a file system's records: the schema's own alloc, inode and times
// (a time no date can hold left out), and the path it had there.
TEST(CliDfxml, APictureFromAFileSystemRecordValidates) {
  // Drives the writer directly, without running the program, so that the record's values can be
  // chosen freely.
  cli::DfxmlWriter writer({.creator = {.program = "korvex-cli"}, .mode = "recipes"});
  // The runs add up to the size, 4096 + 904 = 5000, and the second starts at file offset 4096. The
  // ctime of 2^50 seconds lies some 35 million years ahead, which is the time no date can hold.
  cli::DfxmlPicture picture{
      .filename = "out/IMG_0001.JPG",
      .size = 5000,
      .runs = {{0, 40960, 4096}, {4096, 90112, 904}},
      .sha256 = std::string(64, 'a'),
      .error = "",
      .source = cli::FileRecordSource{.path = "DCIM/100CANON/IMG_0001.JPG",
                                      .deleted = true,
                                      .inode = 1234,
                                      .mtime = cli::FileTime{1556964672, 500000000},
                                      .ctime = cli::FileTime{int64_t{1} << 50, 0},
                                      .atime = cli::FileTime{1556964672, 0},
                                      .crtime = std::nullopt}};
  writer.Picture(picture);
  cli::FileResult result;
  result.input = "card.img";
  result.size = 1 << 20;
  result.output_folder = "out";
  result.image_count = 1;
  writer.End(result);
  TempDir dir;
  std::string text;
  // The text arrives in blocks, which are appended in order before the whole is written out and
  // validated.
  writer.Drain([&](std::string_view block) { text += block; });
  WriteFile(dir / "fs.xml", Bytes(text.begin(), text.end()));
  EXPECT_EQ(SchemaProblems(dir / "fs.xml"), "") << text;
  // Searching for one unbroken stretch also pins the order and shows that nothing stands between
  // mtime and atime, where the ctime was left out. A deleted file gives alloc 0, and half a second
  // is written as .5 without trailing zeros.
  EXPECT_NE(text.find("<alloc>0</alloc>\n      <inode>1234</inode>\n"
                      "      <mtime>2019-05-04T10:11:12.5Z</mtime>\n"
                      "      <atime>2019-05-04T10:11:12Z</atime>\n"),
            std::string::npos)
      << text;
  const Report report = ReadReport(dir / "fs.xml");
  ASSERT_EQ(report.inputs.size(), 1u);
  ASSERT_EQ(report.inputs[0].pictures.size(), 1u);
  const Picture& p = report.inputs[0].pictures[0];
  EXPECT_EQ(p.runs, (std::vector<Piece>{{0, 40960, 4096}, {4096, 90112, 904}}));
  // The map is compared whole, so a picture from a record must not carry a mode, although the
  // writer was given "recipes".
  EXPECT_EQ(p.found, (std::map<std::string, std::string>{{"method", "file_system"},
                                                         {"path", "DCIM/100CANON/IMG_0001.JPG"},
                                                         {"deleted", "1"}}));
}

}  // namespace
}  // namespace cli_test
