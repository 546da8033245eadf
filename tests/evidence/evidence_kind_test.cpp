// Which inputs are evidence, and how a numbered segment's successor is named; raw inputs
// read through the evidence file system reach the file system beneath untouched.
#include "evidence/evidence_kind.h"

#include <gtest/gtest.h>

#include "evidence/evidence_file_system.h"
#include "testing/memory_file_system.h"

namespace evidence {
namespace {

using Bytes = std::vector<uint8_t>;

// Pads the text with 0x5a up to `size`, so a signature sits at the front of an otherwise
// meaningless file. The text must not be longer than `size`, since the copy does not check.
Bytes Text(std::string_view text, size_t size = 4096) {
  Bytes bytes(size, 0x5a);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// Digits count up first, then letters: E99 goes on to EAA, EAZ carries into EBA, and EZZ carries
// into the leading letter to give FAA. The case of the extension is kept.
TEST(EvidenceKindTest, NextSegmentNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"disk.001", "disk.002"},
      {"d/disk.009", "d/disk.010"},
      {"disk.E01", "disk.E02"},
      {"disk.e09", "disk.e10"},
      {"disk.E99", "disk.EAA"},
      {"disk.EAZ", "disk.EBA"},
      {"disk.EZZ", "disk.FAA"},
      {"disk.999", ""},
      {"disk", ""},
      {"disk.raw", "disk.rax"},  // a name that counts in letters has a successor too
  };
  for (const auto& [name, next] : cases) EXPECT_EQ(NextSegmentName(name), next) << name;
}

// The number goes back to 1 at its own width, so 0010 gives 0001 and not 001, and e17 keeps its
// small letter.
TEST(EvidenceKindTest, FirstSegmentNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"disk.002", "disk.001"}, {"d/disk.0010", "d/disk.0001"},
      {"disk.001", ""},         {"disk.E02", "disk.E01"},
      {"disk.e17", "disk.e01"}, {"disk.E01", ""},
      {"notes.txt", ""},        {"disk.EAB", ""},
      {"photo.jpg", ""},
  };
  for (const auto& [name, first] : cases) EXPECT_EQ(FirstSegmentName(name), first) << name;
}

TEST(EvidenceKindTest, FormatsAreToldByTheirBytesAndSplitRawByItsNames) {
  Bytes fixed_vhd(8192, 0x11);
  const std::string_view footer = "conectix";
  // The footer starts at byte 7680 of 8192, with only filler before it, so this case passes only
  // if detection looks at the end of the file too.
  std::copy(footer.begin(), footer.end(), fixed_vhd.end() - 512);
  // Used unpadded: a six-byte input, shorter than some of the signatures it is compared with.
  const Bytes jpeg_start = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};
  struct Case {
    std::string name;
    Bytes bytes;
    EvidenceKind kind;
  };
  // The signatures with zero bytes inside are given explicit lengths; taken as a C string, the EVF
  // one would end after 7 of its 11 bytes.
  const std::vector<Case> cases = {
      {"a.bin", Text(std::string_view("EVF\x09\x0d\x0a\xff\x00\x01\x01\x00", 11)),
       EvidenceKind::kEwf},
      {"a.bin", Text(std::string_view("AFF10\r\n\0", 8)), EvidenceKind::kAff},
      {"a.bin", Text("KDMV"), EvidenceKind::kVmdk},
      {"a.bin", Text("# Disk DescriptorFile\n"), EvidenceKind::kVmdk},
      {"a.bin", Text("conectix"), EvidenceKind::kVhd},
      {"a.bin", fixed_vhd, EvidenceKind::kVhd},
      {"a.bin", Bytes(jpeg_start), EvidenceKind::kPlain},
      {"a.bin", Bytes(), EvidenceKind::kPlain},
      {"set.001", Text(""), EvidenceKind::kSplitRaw},  // set.002 exists
      {"alone.001", Text(""), EvidenceKind::kPlain},   // no alone.002: a raw file
      {"set.002", Text(""), EvidenceKind::kPlain},     // a later segment is read as it is
  };
  carving::MemoryFileSystem memory;
  // Has to be there before the loop, because set.001 counts as split only when its successor can
  // be found.
  memory.AddFile("set.002", Text(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.bytes.size()));
    memory.AddFile(c.name, c.bytes);
    carving::FileHandle handle = carving::kNoFile;
    ASSERT_EQ(memory.OpenRead(c.name, &handle), 0);
    // The size goes in with the handle, and the handle is still the caller's to close afterwards.
    EXPECT_EQ(DetectEvidence(memory, c.name, handle, static_cast<int64_t>(c.bytes.size())), c.kind);
    memory.Close(handle);
  }
}

TEST(EvidenceKindTest, ARawInputIsReadFromTheFileSystemBeneath) {
  carving::MemoryFileSystem memory;
  const Bytes bytes = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 0xFF, 0xD9};
  // Named like a first segment, but with no photo.002 beside it.
  memory.AddFile("photo.001", bytes);
  EvidenceFileSystem evidence(memory);
  carving::FileHandle handle = carving::kNoFile;
  ASSERT_EQ(evidence.OpenRead("photo.001", &handle), 0);
  EXPECT_FALSE(evidence.IsEvidence(handle));
  int64_t size = 0;
  ASSERT_EQ(evidence.Size(handle, &size), 0);
  EXPECT_EQ(size, 10);
  Bytes read(10);
  size_t got = 0;
  ASSERT_EQ(evidence.ReadAt(handle, 0, read.data(), read.size(), &got), 0);
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(evidence.Close(handle), 0);
  // Zero shows that the close reached the file system beneath and that detection left no handle of
  // its own open.
  EXPECT_EQ(memory.OpenCount(), 0);
}

}  // namespace
}  // namespace evidence
