/*
 * Tests TTrevCompress, which packs listed files into a zlib-compressed archive and extracts them
 * again, by checking the archive bytes directly. The archive starts with a little-endian 32-bit
 * record count and a layout byte. The byte is 0 when each record is followed by its data and 1 for
 * disks, where all records come first. Each record is 176 bytes, with fields the tests read at
 * fixed offsets. FilesToProcess is filled before each Compress or Extract and is empty afterwards.
 * ArchiveTest gives each test a new archive at C:\dist\files.1; FloppyTest adds disks for A: kept
 * as folders and swapped in through OnNewDisk.
 */
#include "setup/library/cmp_TTrevCompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinPaths.h"
#include "platform/win/WinSystem.h"
#include "platform/win/WinTestRoot.h"

namespace setup {
namespace {

namespace w = plat::win;
namespace fs = std::filesystem;

// Reads four bytes at `at` as a little-endian number: bytes 01 00 00 00 give 1. string::at throws
// when reading past the end.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s.at(at + static_cast<size_t>(i)));
  return v;
}
// Writes v little-endian over four existing bytes; it never grows the string.
void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.at(at + static_cast<size_t>(i)) = static_cast<char>(v >> (8 * i));
}

// Bytes that deflate hardly shrinks, from a fixed seed.
std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    // A linear congruential step. The top byte of each state becomes one output byte, so the same
    // seed gives the same bytes on every run.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string Text(size_t size) {
  std::string s;
  while (s.size() < size) s += "the kit installs its engine, " + std::to_string(s.size()) + "\n";
  s.resize(size);
  return s;
}

class ArchiveTest : public wintest::WinRootTest {
 protected:
  void SetUp() override {
    wintest::WinRootTest::SetUp();
    ASSERT_TRUE(w::ForceDirectories("C:\\src\\sub"));
    ASSERT_TRUE(w::ForceDirectories("C:\\out"));
    archive_ = std::make_unique<TTrevCompress>(nullptr);
    archive_->SetCompressedFile("C:\\dist\\files.1");
  }

  // A tree of sources: binary, text, empty, one larger than an input block
  // and one of exactly one block.
  void MakeSources() {
    // The order here is the member order in the archive, which the layout checks rely on.
    sources_ = {
        {"C:\\src\\noise.bin", Noise(100000, 1)},
        {"C:\\src\\readme.txt", Text(200000)},
        {"C:\\src\\empty.dat", ""},
        {"C:\\src\\sub\\large.bin", Noise(70000, 2) + Text(30000)},
        {"C:\\src\\block.bin", Noise(65536, 3)},
        {"C:\\src\\sub\\empty2.dat", ""},
    };
    for (const auto& [path, content] : sources_) WriteFile(path, content);
  }

  // Every member in one call gets the same id, 7 by default, which the layout test reads back at
  // record offset 148.
  void CompressSources(TCompressionLevel level, bool append = false, int32_t id = 7) {
    archive_->SetCompressionLevel(level);
    for (const auto& [path, content] : sources_) archive_->FilesToProcess().Add(path);
    archive_->Compress(append, id);
  }

  void ExtractAll(const std::string& dir = "C:\\out") {
    archive_->SetExtractDirectory(dir);
    for (const auto& [path, content] : sources_) archive_->FilesToProcess().Add(path);
    // Extract finds each member by its stored source path and writes it in the extract directory
    // under its file name.
    archive_->Extract();
  }

  static std::string HostRead(const std::string& winPath) { return ReadFile(winPath); }
  static void HostWrite(const std::string& winPath, const std::string& content) {
    WriteFile(winPath, content);
  }
  // The file names of a folder, so a test sees that nothing was left behind.
  static std::vector<std::string> Folder(const std::string& dir) {
    std::vector<std::string> names;
    // Directories are skipped, so sub folders do not count as leftovers.
    for (const w::TWinFindData& f : w::FindFiles(dir + "\\*.*")) {
      if ((f.Attributes & w::FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(f.Name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The message an operation fails with.
  static std::string ErrorOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const plat::Exception& e) {
      // Returns class and message, so a test checks both the exception type and its text.
      return e.ClassName() + ": " + e.Message();
    }
    return "no error";
  }

  std::vector<std::pair<std::string, std::string>> sources_;
  std::unique_ptr<TTrevCompress> archive_;
};

TEST_F(ArchiveTest, RoundTripsATreeAtEveryLevelWithTheFixedLayout) {
  MakeSources();
  struct Case {
    TCompressionLevel level;
    uint8_t second;  // the zlib header's flag byte
  };
  // colNone and colFastest both give the flag byte 0x01 after the 0x78 header byte.
  const Case cases[] = {{colNone, 0x01}, {colFastest, 0x01}, {colDefault, 0x9C}, {colMax, 0xDA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    CompressSources(c.level);
    const std::string bytes = HostRead("C:\\dist\\files.1");
    // The count field holds the number of members; byte 4 is 0 for the layout in which each record
    // precedes its data.
    ASSERT_EQ(U32(bytes, 0), sources_.size());
    EXPECT_EQ(bytes[4], 0);
    // Each record at its place, followed by its data; the next record after it.
    size_t at = 5;
    for (size_t i = 0; i < sources_.size(); ++i) {
      EXPECT_EQ(U32(bytes, at + 0), i + 1);
      const std::string& path = sources_[i].first;
      EXPECT_EQ(static_cast<uint8_t>(bytes[at + 24]), path.size());
      EXPECT_EQ(bytes.substr(at + 25, path.size()), path);
      // The data starts right after its 176-byte record; for the first record, at 5, that is 181.
      EXPECT_EQ(U32(bytes, at + 136), at + 176);
      EXPECT_EQ(static_cast<uint8_t>(bytes[at + 176]), 0x78);
      EXPECT_EQ(static_cast<uint8_t>(bytes[at + 177]), c.second);
      EXPECT_EQ(U32(bytes, at + 132), sources_[i].second.size());
      EXPECT_EQ(U32(bytes, at + 148), 7u);
      EXPECT_EQ(U32(bytes, at + 16), 1u);
      EXPECT_EQ(U32(bytes, at + 144), 1u);
      const uint32_t next = U32(bytes, at + 128);
      // Offset 20 holds the position of the member's last byte, one before the next record.
      EXPECT_EQ(U32(bytes, at + 20), next - 1);
      EXPECT_EQ(U32(bytes, at + 140), next - (at + 176));
      at = next;
    }
    // The last record's next position is the end of the file, so nothing trails the archive.
    EXPECT_EQ(at, bytes.size());

    // The output folder is removed first, so each level's extraction writes new files.
    fs::remove_all(w::HostPath("C:\\out"));
    TlzhFileStats last;
    archive_->OnStatus = [&](plat::TObject*, TlzhFileStats& s) { last = s; };
    ExtractAll();
    archive_->OnStatus = nullptr;
    EXPECT_TRUE(last.Finished);
    EXPECT_EQ(last.OverallPercentDone, 100);
    for (const auto& [path, content] : sources_) {
      const std::string out = "C:\\out\\" + w::ExtractWinFileName(path);
      EXPECT_EQ(HostRead(out), content) << path;
      // Extraction gives each file the modification time of its source.
      EXPECT_EQ(w::FileAge(out), w::FileAge(path)) << path;
    }
    // Extract empties FilesToProcess, so the next level starts from an empty list.
    EXPECT_EQ(archive_->FilesToProcess().Count(), 0);
  }
}

TEST_F(ArchiveTest, AppendsLooksUpByIdAndPathAndRefusesLongPaths) {
  MakeSources();
  archive_->FilesToProcess().Add("C:\\src\\noise.bin");
  archive_->Compress(false, 7);
  // An entry's path is compared ignoring case and with anything after ';' dropped. This entry
  // therefore matches noise.bin, which is already stored, and is not added again.
  archive_->FilesToProcess().Add("c:\\SRC\\noise.bin;ignored");  // already there
  archive_->FilesToProcess().Add("C:\\src\\readme.txt;field2;field3");
  archive_->Compress(true, 9);

  TTrevCompress reader(nullptr);
  reader.SetCompressedFile("C:\\dist\\files.1");
  EXPECT_EQ(reader.FileCount(), 2);
  EXPECT_EQ(reader.IndexOfID(7), 0);
  EXPECT_EQ(reader.IndexOfID(9), 1);
  // IDs 8, -1 and 2000 are absent, and each gives -1.
  EXPECT_EQ(reader.IndexOfID(8), -1);  // unknown: no answer, never member 0
  EXPECT_EQ(reader.IndexOfID(-1), -1);
  EXPECT_EQ(reader.IndexOfID(2000), -1);
  // IndexOfFile uses the same case-insensitive comparison and cut at ';'.
  EXPECT_EQ(reader.IndexOfFile("C:\\SRC\\README.TXT;x"), 1);
  EXPECT_EQ(reader.IndexOfFile("C:\\src\\other.txt"), -1);
  EXPECT_EQ(reader.IndexOfFile(""), -1);
  // FileNumber counts from 1, so member index 1 is file number 2.
  EXPECT_EQ(reader.FileStats(1).FileHeader.FileNumber, 2);
  EXPECT_EQ(reader.FileStats(1).UncompressedSize, 200000);
  EXPECT_EQ(ErrorOf([&] { reader.FileStats(2); }),
            "ETrevCompress: Tried to access the 2th file. This file is not defined");
  EXPECT_EQ(ErrorOf([&] { reader.FileHeaders().FileHeaders(-1); }),
            "ETrevCompress: -1 is an invalid TFileHeader index in TFileHeaders.GetFileHeaders");
  std::vector<std::string> listed;
  // List reports every record through OnListing in archive order without extracting.
  reader.OnListing = [&](plat::TObject*, TlzhFileStats& s) { listed.push_back(s.FileName); };
  reader.List();
  EXPECT_EQ(listed, (std::vector<std::string>{"C:\\src\\noise.bin", "C:\\src\\readme.txt"}));

  // A path longer than a record holds is refused, and the archive stays.
  const std::string before = HostRead("C:\\dist\\files.1");
  // 6 + 90 + 9 characters make 105, more than the 100 a record holds.
  const std::string longDir = "C:\\src\\" + std::string(90, 'd');
  ASSERT_TRUE(w::ForceDirectories(longDir));
  const std::string longPath = longDir + "\\long.bin";
  WriteFile(longPath, "x");
  archive_->FilesToProcess().Add(longPath);
  EXPECT_EQ(ErrorOf([&] { archive_->Compress(true, 1); }),
            "ETrevCompress: The path " + longPath +
                " is longer than the 100 characters an archive can hold");
  archive_->FilesToProcess().Add("C:\\src\\missing.bin");
  EXPECT_EQ(ErrorOf([&] { archive_->Compress(true, 1); }),
            "ETrevCompress: Cannot open the file C:\\src\\missing.bin");
  // The archive is byte for byte unchanged, and the list was cleared after each failure.
  EXPECT_EQ(HostRead("C:\\dist\\files.1"), before);
  EXPECT_EQ(archive_->FilesToProcess().Count(), 0);

  // Another archive name drops the records read; the same one under another
  // volume number keeps them.
  archive_->SetCompressedFile("C:\\dist\\files.2");
  // files.2 differs from files.1 only in its volume number, so the two records stay loaded and
  // FileCount answers although files.2 does not exist.
  EXPECT_EQ(archive_->FileCount(), 2);
  // other.1 is another name, so the records are dropped and FileCount must open it, which fails.
  archive_->SetCompressedFile("C:\\dist\\other.1");
  EXPECT_EQ(ErrorOf([&] { archive_->FileCount(); }),
            "ETrevCompress: Cannot open the compressed file C:\\dist\\other.1");
}

TEST_F(ArchiveTest, ReadsAndWritesAnArchiveBehindAProgram) {
  // A self-extracting program carries its archive after its own bytes.
  WriteFile("C:\\src\\a.txt", Text(5000));
  // A 1000-byte program starting with "MZ", in front of which nothing else is written.
  const std::string program = "MZ" + Noise(998, 9);
  ASSERT_TRUE(w::ForceDirectories("C:\\dist"));
  WriteFile("C:\\dist\\setup.exe", program);
  archive_->SetCompressedFile("C:\\dist\\setup.exe");
  // With an offset, the archive begins at byte 1000, and append mode writes after the program.
  archive_->SetOffset(1000);
  archive_->FilesToProcess().Add("C:\\src\\a.txt");
  archive_->Compress(true, 4);
  const std::string bytes = HostRead("C:\\dist\\setup.exe");
  EXPECT_EQ(bytes.substr(0, 1000), program);
  EXPECT_EQ(U32(bytes, 1000), 1u);
  // The data start reads 181, not 1181, because positions are relative to the offset.
  EXPECT_EQ(U32(bytes, 1005 + 136), 181u);  // positions count from the archive's start
  // Made anew, the archive still leaves the program alone.
  archive_->FilesToProcess().Add("C:\\src\\a.txt");
  // Rebuilding with the same member at the same offset must give exactly the same file.
  archive_->Compress(false, 4);
  EXPECT_EQ(HostRead("C:\\dist\\setup.exe"), bytes);

  TTrevCompress reader(nullptr);
  reader.SetCompressedFile("C:\\dist\\setup.exe");
  // The reader needs the same offset to find the record count.
  reader.SetOffset(1000);
  EXPECT_EQ(reader.IndexOfID(4), 0);
  reader.SetExtractDirectory("C:\\out");
  reader.FilesToProcess().Add("C:\\src\\a.txt");
  reader.Extract();
  EXPECT_EQ(HostRead("C:\\out\\a.txt"), Text(5000));
}

TEST_F(ArchiveTest, OverwriteModesReplaceHooksAndFilesInUse) {
  MakeSources();
  CompressSources(colDefault);
  archive_->SetExtractDirectory("C:\\out");
  WriteFile("C:\\out\\readme.txt", "existing");
  std::vector<std::string> statuses;
  archive_->OnStatus = [&](plat::TObject*, TlzhFileStats& s) {
    if (s.Finished) statuses.push_back(s.FileName);
  };

  // owNever keeps the existing file, yet OnStatus still reports the member as finished.
  archive_->SetOverwrite(owNever);
  archive_->FilesToProcess().Add("C:\\src\\readme.txt");
  archive_->Extract();
  EXPECT_EQ(HostRead("C:\\out\\readme.txt"), "existing");
  EXPECT_EQ(statuses, std::vector<std::string>{"C:\\src\\readme.txt"});

  // OnReplace may skip the file or give it another name.
  archive_->SetOverwrite(owAlways);
  // Setting SkipFile in OnReplace leaves the existing file even under owAlways.
  archive_->OnReplace = [&](plat::TObject*, TlzhFileStats&) { archive_->SetSkipFile(true); };
  archive_->FilesToProcess().Add("C:\\src\\readme.txt");
  archive_->Extract();
  EXPECT_EQ(HostRead("C:\\out\\readme.txt"), "existing");
  archive_->OnReplace = [&](plat::TObject*, TlzhFileStats&) {
    // ExtractAsName writes the member under another name beside the existing file.
    archive_->SetExtractAsName("renamed.txt");
  };
  archive_->FilesToProcess().Add("C:\\src\\readme.txt");
  archive_->Extract();
  EXPECT_EQ(HostRead("C:\\out\\readme.txt"), "existing");
  EXPECT_EQ(HostRead("C:\\out\\renamed.txt"), Text(200000));
  archive_->OnReplace = nullptr;

  // A destination held open elsewhere cannot be compared by date or replaced;
  // it keeps its content and nothing is left beside it.
  {
    plat::TOSFile holder;
    // An exclusive open keeps the extractor from reading the file's date or replacing it.
    ASSERT_TRUE(holder.Open(w::HostPath("C:\\out\\readme.txt"), plat::TFileAccess::faReadWrite,
                            plat::TFileShare::fsExclusive));
    archive_->SetOverwrite(owDate);
    archive_->FilesToProcess().Add("C:\\src\\readme.txt");
    EXPECT_EQ(ErrorOf([&] { archive_->Extract(); }),
              "ETrevCompress: Error comparing file versions in TTrevCompress");
    archive_->SetOverwrite(owAlways);
    archive_->FilesToProcess().Add("C:\\src\\readme.txt");
    EXPECT_EQ(ErrorOf([&] { archive_->Extract(); }),
              "ETrevCompress: Cannot create the file C:\\out\\readme.txt");
  }
  EXPECT_EQ(HostRead("C:\\out\\readme.txt"), "existing");
  EXPECT_EQ(Folder("C:\\out"), (std::vector<std::string>{"readme.txt", "renamed.txt"}));

  // A path not in the archive fails with both names in the message.
  archive_->FilesToProcess().Add("C:\\src\\nothere.txt");
  EXPECT_EQ(ErrorOf([&] { archive_->Extract(); }),
            "ETrevCompress: The file <C:\\src\\nothere.txt> was not found in the archive "
            "<C:\\dist\\files.1>");
}

TEST_F(ArchiveTest, NamesNeverLeaveTheExtractDirectory) {
  MakeSources();
  CompressSources(colFastest);
  // The trailing backslash on the directory is accepted.
  archive_->SetExtractDirectory("C:\\out\\");
  struct Case {
    std::string name;
    const char* result;  // the file written in C:\out, or the refusal
  };
  // Names are reduced to their last component, so parent references, drives and absolute paths
  // stay in C:\out. A name ending in a separator or a dot part, "..", or one with an embedded NUL
  // is refused.
  const Case cases[] = {
      {"..\\evil.bin", "evil.bin"},
      {"C:\\WINDOWS\\system32\\kernel.dll", "kernel.dll"},
      {"sub/../up.bin", "up.bin"},
      {"D:drive.bin", "drive.bin"},
      {"..", "refused"},
      {"a\\.", "refused"},
      {"dir\\", "refused"},
      {std::string("ok\0.bin", 7), "refused"},  // the file system would see "ok"
      {"", "block.bin"},                        // no name: the stored path's name
  };
  for (const Case& c : cases) {
    fs::remove_all(w::HostPath("C:\\out"));
    // OnBeforeExtracting runs for the member, and the name it sets replaces the stored one.
    archive_->OnBeforeExtracting = [&](plat::TObject*, TlzhFileStats&) {
      archive_->SetExtractAsName(c.name);
    };
    archive_->FilesToProcess().Add("C:\\src\\block.bin");
    const std::string error = ErrorOf([&] { archive_->Extract(); });
    if (std::string(c.result) == "refused") {
      EXPECT_EQ(error, std::string("ETrevCompress: The name <") + c.name +
                           "> cannot be used for a file extracted from the archive");
      // A refused name creates nothing, not even the extract directory.
      EXPECT_FALSE(w::DirectoryExists("C:\\out"));
    } else {
      EXPECT_EQ(error, "no error") << c.name;
      EXPECT_EQ(Folder("C:\\out"), std::vector<std::string>{c.result}) << c.name;
    }
  }
  // Neither escaping name produced a file above C:\out.
  EXPECT_FALSE(w::FileExists("C:\\evil.bin"));
  EXPECT_FALSE(w::FileExists("C:\\up.bin"));
}

TEST_F(ArchiveTest, CorruptArchivesFailWithTheirMessageAndLeaveNoFile) {
  // One member, 20000 bytes of text; its record at 5, its data at 181.
  WriteFile("C:\\src\\one.txt", Text(20000));
  archive_->FilesToProcess().Add("C:\\src\\one.txt");
  archive_->Compress(false, 3);
  const std::string good = HostRead("C:\\dist\\files.1");
  // The real compressed size, used below to shorten the stream while keeping the fields
  // consistent.
  const uint32_t compressed = U32(good, 5 + 140);
  const std::string corrupt =
      "ETrevCompress: Could not read the file headers for the compressed file. The Archive file "
      "could possible be corrupt";
  const std::string mismatch =
      "ETrevCompress: The decompressed file's size does not match with the actual size of the "
      "file.  The file is C:\\src\\one.txt";
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    std::string error;
  };
  // Each case damages one thing. Structural damage is caught while reading the records, before any
  // output; damage that only decompression can find reports the size mismatch.
  const std::vector<Case> cases = {
      {"too short for a head", [](std::string& s) { s.resize(3); },
       "ETrevCompress: Could not read the file header count for the compressed file"},
      {"negative count", [](std::string& s) { PutU32(s, 0, 0xFFFFFFFF); }, corrupt},
      {"more records than the file holds", [](std::string& s) { PutU32(s, 0, 1000000); }, corrupt},
      {"unknown layout flag", [](std::string& s) { s[4] = 2; }, corrupt},
      {"record cut short", [](std::string& s) { s.resize(100); }, corrupt},
      {"path longer than its field", [](std::string& s) { s[5 + 24] = static_cast<char>(101); },
       corrupt},
      {"version longer than its field", [](std::string& s) { s[5 + 152] = static_cast<char>(21); },
       corrupt},
      {"blank path", [](std::string& s) { s[5 + 24] = 0; }, corrupt},
      {"data before its record", [](std::string& s) { PutU32(s, 5 + 136, 5); }, corrupt},
      {"data beyond the end",
       [](std::string& s) {
         // Start and end move together, so the fields agree and only the file's length shows that
         // the data is missing.
         PutU32(s, 5 + 136, 181 + 1000000);
         PutU32(s, 5 + 20, 181 + 1000000 + U32(s, 5 + 140) - 1);
       },
       corrupt},
      {"sizes that disagree", [](std::string& s) { PutU32(s, 5 + 140, U32(s, 5 + 140) + 1); },
       corrupt},
      {"next record not after the data", [](std::string& s) { PutU32(s, 5 + 128, 5); }, corrupt},
      {"a second volume in a one-file archive",
       [](std::string& s) {
         // Last volume 2 with end 10 claims a second volume, which a layout-0 archive cannot have.
         PutU32(s, 5 + 16, 2);
         PutU32(s, 5 + 20, 10);
       },
       corrupt},
      {"damaged data",
       [](std::string& s) {
         // Flipping bytes 190 to 229 corrupts the stream after its zlib header at 181.
         for (size_t i = 190; i < 230; ++i) s[i] ^= 0x5A;
       },
       mismatch},
      {"recorded size too large", [](std::string& s) { PutU32(s, 5 + 132, 20001); }, mismatch},
      {"recorded size too small", [](std::string& s) { PutU32(s, 5 + 132, 19999); }, mismatch},
      {"stream cut short",
       [compressed](std::string& s) {
         // Compressed size, end, next record and file length all shrink by 10, so the records pass
         // every check and only decompression comes up short.
         const uint32_t shorter = compressed - 10;
         PutU32(s, 5 + 140, shorter);
         PutU32(s, 5 + 20, 181 + shorter - 1);
         PutU32(s, 5 + 128, 181 + shorter);
         s.resize(181 + shorter);
       },
       mismatch},
  };
  // An old destination that must survive each failure untouched, with nothing beside it.
  WriteFile("C:\\out\\one.txt", "the old one");
  for (const Case& c : cases) {
    std::string bytes = good;
    c.change(bytes);
    WriteFile("C:\\dist\\bad.1", bytes);
    // A new reader for each case, so no records are carried over.
    TTrevCompress reader(nullptr);
    reader.SetCompressedFile("C:\\dist\\bad.1");
    reader.SetExtractDirectory("C:\\out");
    reader.FilesToProcess().Add("C:\\src\\one.txt");
    EXPECT_EQ(ErrorOf([&] { reader.Extract(); }), c.error) << c.what;
    EXPECT_EQ(HostRead("C:\\out\\one.txt"), "the old one") << c.what;
    EXPECT_EQ(Folder("C:\\out"), std::vector<std::string>{"one.txt"}) << c.what;
  }
  TTrevCompress missing(nullptr);
  missing.SetCompressedFile("C:\\dist\\nothing.1");
  EXPECT_EQ(ErrorOf([&] { missing.FileCount(); }),
            "ETrevCompress: Cannot open the compressed file C:\\dist\\nothing.1");
}

// Record sizes are input: a ratio far outside 32 bits is clamped, not
// converted out of range.
TEST_F(ArchiveTest, StatisticsOfExtremeRecordedSizes) {
  WriteFile("C:\\src\\one.txt", Text(2000));
  archive_->FilesToProcess().Add("C:\\src\\one.txt");
  archive_->Compress(false, 3);
  std::string bytes = HostRead("C:\\dist\\files.1");
  // 30 MB of recorded data (a sparse tail) that unpacks to one byte.
  const uint32_t compressed = 30u << 20;
  // Size, end and next record move together, so the record stays consistent with a 30 MiB data
  // area.
  PutU32(bytes, 5 + 140, compressed);
  PutU32(bytes, 5 + 20, 181 + compressed - 1);
  PutU32(bytes, 5 + 128, 181 + compressed);
  // With one byte of original data the ratio falls far outside 32 bits and is expected to be
  // clamped to INT32_MAX.
  PutU32(bytes, 5 + 132, 1);
  WriteFile("C:\\dist\\big.1", bytes);
  // resize_file extends the file without writing data, so the recorded data area exists on disk.
  fs::resize_file(w::HostPath("C:\\dist\\big.1"), 181 + uint64_t{compressed});
  TTrevCompress reader(nullptr);
  reader.SetCompressedFile("C:\\dist\\big.1");
  const TlzhFileStats stats = reader.FileStats(0);
  EXPECT_EQ(stats.CompressionRatio, INT32_MAX);
  EXPECT_EQ(stats.CompressedSize, int64_t{compressed});
  // An empty member has no ratio.
  PutU32(bytes, 5 + 132, 0);
  WriteFile("C:\\dist\\big.1", bytes);
  fs::resize_file(w::HostPath("C:\\dist\\big.1"), 181 + uint64_t{compressed});
  // Opening another name and then big.1 again drops the loaded records, so the changed size is
  // read.
  reader.SetCompressedFile("C:\\dist\\other.1");
  reader.SetCompressedFile("C:\\dist\\big.1");
  // An original size of 0 gives a ratio of 0.
  EXPECT_EQ(reader.FileStats(0).CompressionRatio, 0);
}

TEST_F(ArchiveTest, AbortsLeaveTheOldFileAndAWholeArchive) {
  WriteFile("C:\\src\\first.bin", Noise(30000, 5));
  WriteFile("C:\\src\\second.bin", Noise(300000, 6));
  int aborted = 0;
  archive_->OnAborted = [&](plat::TObject*) { ++aborted; };
  archive_->OnStatus = [&](plat::TObject*, TlzhFileStats& s) {
    // Abort is requested when second.bin is first reported, before it is finished.
    if (s.FileName == "C:\\src\\second.bin" && !s.Finished) archive_->SetAbort(true);
  };
  archive_->FilesToProcess().Add("C:\\src\\first.bin");
  archive_->FilesToProcess().Add("C:\\src\\second.bin");
  archive_->Compress(false, 1);
  // OnAborted fires once, and Abort stays set after Compress returns.
  EXPECT_EQ(aborted, 1);
  EXPECT_TRUE(archive_->Abort());
  EXPECT_EQ(archive_->FilesToProcess().Count(), 0);

  // The archive holds the first member, whole.
  TTrevCompress reader(nullptr);
  reader.SetCompressedFile("C:\\dist\\files.1");
  // Only first.bin is counted, so the stopped member left no record behind.
  ASSERT_EQ(reader.FileCount(), 1);
  reader.SetExtractDirectory("C:\\out");
  reader.FilesToProcess().Add("C:\\src\\first.bin");
  reader.Extract();
  EXPECT_EQ(HostRead("C:\\out\\first.bin"), Noise(30000, 5));

  // An extraction stopped in its first blocks keeps the old file.
  archive_->OnStatus = nullptr;
  archive_->FilesToProcess().Add("C:\\src\\second.bin");
  archive_->Compress(true, 2);
  WriteFile("C:\\out\\second.bin", "old");
  // Switching names makes the reader reload the records, which now include second.bin.
  reader.SetCompressedFile("C:\\dist\\other.1");
  reader.SetCompressedFile("C:\\dist\\files.1");
  reader.OnAborted = [&](plat::TObject*) { ++aborted; };
  // Aborts on the first status report, within the member's first blocks.
  reader.OnStatus = [&](plat::TObject*, TlzhFileStats&) { reader.SetAbort(true); };
  reader.FilesToProcess().Add("C:\\src\\second.bin");
  reader.Extract();
  EXPECT_EQ(aborted, 2);
  EXPECT_EQ(HostRead("C:\\out\\second.bin"), "old");
  // No partial output or temporary file remains.
  EXPECT_EQ(Folder("C:\\out"), (std::vector<std::string>{"first.bin", "second.bin"}));

  // A cancel while a small member's only block is reported comes after the
  // last check inside it: the extraction still ends as aborted, so the next
  // one cannot clear it unseen.
  WriteFile("C:\\src\\small.txt", "a few bytes");
  archive_->FilesToProcess().Add("C:\\src\\small.txt");
  archive_->Compress(true, 3);
  reader.SetCompressedFile("C:\\dist\\other.1");
  reader.SetCompressedFile("C:\\dist\\files.1");
  reader.OnStatus = [&](plat::TObject*, TlzhFileStats& s) {
    // The only block of small.txt is reported not finished; aborting then must still count as an
    // abort.
    if (!s.Finished) reader.SetAbort(true);
  };
  reader.FilesToProcess().Add("C:\\src\\small.txt");
  reader.Extract();
  EXPECT_EQ(aborted, 3);
}

// Disks for the floppy drive A:: each is a folder of the test, moved into
// A: when the drive asks for it.
class FloppyTest : public ArchiveTest {
 protected:
  // Each disk's folder under the test root, outside the simulated drives.
  std::string Box(int disk) const { return Root() + "/box" + std::to_string(disk); }

  // Takes the disk out of the drive (into its box) and puts another in.
  void Swap(int in) {
    const fs::path drive = w::HostPath("A:\\");
    // When a disk is in the drive (current_ not 0), the drive's files first move into that disk's
    // box.
    if (current_ != 0) {
      fs::create_directories(Box(current_));
      for (const auto& entry : fs::directory_iterator(drive)) {
        fs::rename(entry.path(), fs::path(Box(current_)) / entry.path().filename());
      }
    }
    // A disk never used has no box and goes in empty.
    if (fs::exists(Box(in))) {
      for (const auto& entry : fs::directory_iterator(Box(in))) {
        fs::rename(entry.path(), drive / entry.path().filename());
      }
    }
    current_ = in;
  }

  // Disk 1 is in the drive at the start, so spreading writes to A: before asking for any disk.
  int current_ = 1;
};

TEST_F(FloppyTest, SpreadsOverCapacityLimitedDisksAndExtractsAcrossThem) {
  sources_ = {{"C:\\src\\one.bin", Noise(20000, 11)},
              {"C:\\src\\two.bin", Noise(50000, 12)},
              {"C:\\src\\empty.dat", ""},
              {"C:\\src\\three.bin", Noise(9000, 13)}};
  for (const auto& [path, content] : sources_) WriteFile(path, content);
  CompressSources(colMax);
  // The first member's compressed size, taken from the headers of the archive just made.
  const uint32_t first = archive_->FileHeaders().FileHeaders(0).CompressedSize;
  // Disk 1 takes the records and exactly the first member.
  const uint32_t capacity = 5 + 4 * 176 + first;
  w::SetFloppyCapacity(capacity);

  std::vector<int> asked;
  archive_->OnNewDisk = [&](plat::TObject*, int32_t disk, std::string& path) {
    asked.push_back(disk);
    EXPECT_EQ(path, "A:");
    Swap(disk);
  };
  // Spreading asks for disks 2 onward as each one fills, then for disk 1 again to write the
  // records with their volume fields.
  archive_->SpreadOntoDisks("A:\\files.1");
  // Disk 1 again at the end, for the records.
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked.front(), 2);
  EXPECT_EQ(asked.back(), 1);
  // The disk asked for before the final disk 1 is the last one written.
  const int disks = asked[asked.size() - 2];

  const std::string volume1 = HostRead("A:\\files.1");
  EXPECT_EQ(volume1.size(), capacity);
  EXPECT_EQ(U32(volume1, 0), 4u);
  // Layout byte 1 means the records are contiguous, each next record 176 bytes on.
  EXPECT_EQ(volume1[4], 1);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(U32(volume1, 5 + i * 176 + 128), 5 + (i + 1) * 176);
  // The first member ends exactly at the end of disk 1; the second begins disk 2.
  EXPECT_EQ(U32(volume1, 5 + 16), 1u);
  EXPECT_EQ(U32(volume1, 5 + 20), capacity - 1);
  EXPECT_EQ(U32(volume1, 5 + 176 + 144), 2u);
  // The second member starts at position 0 of disk 2: first volume 2, start 0.
  EXPECT_EQ(U32(volume1, 5 + 176 + 136), 0u);
  EXPECT_GT(U32(volume1, 5 + 176 + 16), 2u);  // the second member spans disks

  // Extraction asks for each disk in turn.
  TTrevCompress floppy(nullptr);
  floppy.SetCompressedFile("A:\\files.1");
  std::vector<int> wanted;
  floppy.OnNewDisk = [&](plat::TObject*, int32_t disk, std::string& path) {
    wanted.push_back(disk);
    EXPECT_EQ(path, "A:");
    Swap(disk);
  };
  floppy.SetExtractDirectory("C:\\out");
  for (const auto& [path, content] : sources_) floppy.FilesToProcess().Add(path);
  // Disk 1 is in the drive after spreading, so extraction asks for disks 2 up to the last one, in
  // order.
  floppy.Extract();
  for (const auto& [path, content] : sources_) {
    EXPECT_EQ(HostRead("C:\\out\\" + w::ExtractWinFileName(path)), content) << path;
  }
  std::vector<int> expected;
  for (int d = 2; d <= disks; ++d) expected.push_back(d);
  EXPECT_EQ(wanted, expected);
}

TEST_F(FloppyTest, MissingDisksAndDisksTooSmall) {
  sources_ = {{"C:\\src\\one.bin", Noise(5000, 21)}, {"C:\\src\\two.bin", Noise(5000, 22)}};
  for (const auto& [path, content] : sources_) WriteFile(path, content);
  CompressSources(colMax);

  // One byte short of the head and two records.
  w::SetFloppyCapacity(5 + 2 * 176 - 1);
  EXPECT_EQ(ErrorOf([&] { archive_->SpreadOntoDisks("A:\\files.1"); }),
            "ETrevCompress: There is too little space on this disk to operate");
  // Disk 1 now has room, but the rest needs a second disk and there is no handler.
  w::SetFloppyCapacity(6000);
  EXPECT_EQ(ErrorOf([&] { archive_->SpreadOntoDisks("A:\\files.1"); }),
            "ETrevCompress: There was no event handler for the OnNewDisk event, therefore no new "
            "disk could be inserted");
  // A new disk must take at least the rest of the block being written.
  archive_->OnNewDisk = [&](plat::TObject*, int32_t disk, std::string&) {
    Swap(disk);
    // Each new disk then reports 100 bytes, less than the rest of the block being written.
    w::SetFloppyCapacity(100);
  };
  EXPECT_EQ(ErrorOf([&] { archive_->SpreadOntoDisks("A:\\files.1"); }),
            "ETrevCompress: There is too little space on this disk to operate");

  w::SetFloppyCapacity(6000);
  // Resets the drive: disk 2's box is removed, A: is emptied and disk 1 is marked as inserted, so
  // the failed runs leave nothing behind.
  fs::remove_all(Box(2));
  current_ = 1;
  for (const auto& entry : fs::directory_iterator(w::HostPath("A:\\"))) fs::remove(entry.path());
  archive_->OnNewDisk = [&](plat::TObject*, int32_t disk, std::string&) { Swap(disk); };
  archive_->SpreadOntoDisks("A:\\files.1");
  // Spreading ends with disk 1 back in the drive.
  ASSERT_EQ(current_, 1);

  // Reading without a handler, and with one that never finds the disk.
  TTrevCompress floppy(nullptr);
  floppy.SetCompressedFile("A:\\files.1");
  floppy.SetExtractDirectory("C:\\out");
  floppy.FilesToProcess().Add("C:\\src\\two.bin");
  // Without OnNewDisk the reader cannot reach disk 2, where two.bin is stored.
  EXPECT_EQ(ErrorOf([&] { floppy.Extract(); }),
            "ETrevCompress: Could not open the correct disk file 2");
  int calls = 0;
  floppy.OnNewDisk = [&](plat::TObject*, int32_t, std::string& path) {
    ++calls;
    // The handler may change the path, and the reader then looks for files.2 in that folder.
    path = "C:\\nowhere";
  };
  floppy.FilesToProcess().Add("C:\\src\\two.bin");
  EXPECT_EQ(ErrorOf([&] { floppy.Extract(); }),
            "ETrevCompress: Cannot open the compressed file C:\\nowhere\\files.2");
  // The handler is called 4 times before the reader gives up.
  EXPECT_EQ(calls, 4);
  // Failed reads leave no file in C:\out.
  EXPECT_TRUE(Folder("C:\\out").empty());

  // A spanning member's recorded size is bounded by the volumes it spans:
  // the rest of its first volume, whole volumes between, and its last
  // volume up to its last byte.
  {
    const std::string good = HostRead("A:\\files.1");
    ASSERT_EQ(U32(good, 5 + 176 + 144) & 0xFF, 1u);
    ASSERT_EQ(U32(good, 5 + 176 + 16), 2u);  // the second member spans disks 1 and 2
    // The bytes from the data start to the end of disk 1, plus disk 2 up to and including the last
    // byte; with two volumes no whole volume lies between.
    const uint32_t exact =
        static_cast<uint32_t>(good.size()) - U32(good, 5 + 176 + 136) + U32(good, 5 + 176 + 20) + 1;
    ASSERT_EQ(U32(good, 5 + 176 + 140), exact);
    // One more than exact, and two large sizes with the high bit set, must each be rejected while
    // the records are read.
    for (const uint32_t size : {exact + 1, 0xFFFFFF00u, 0x80000000u}) {
      std::string bytes = good;
      PutU32(bytes, 5 + 176 + 140, size);
      WriteFile("A:\\files.1", bytes);
      TTrevCompress reader(nullptr);
      reader.SetCompressedFile("A:\\files.1");
      EXPECT_EQ(ErrorOf([&] { reader.FileCount(); }),
                "ETrevCompress: Could not read the file headers for the compressed file. The "
                "Archive file could possible be corrupt")
          << size;
    }
    // Restores the good volume for the last part.
    WriteFile("A:\\files.1", good);
  }

  // A first-volume field of 0 reads as volume 1.
  std::string bytes = HostRead("A:\\files.1");
  PutU32(bytes, 5 + 144, 0);
  WriteFile("A:\\files.1", bytes);
  // Switching names and back makes the reader see the changed field.
  floppy.SetCompressedFile("C:\\dist\\other.1");
  floppy.SetCompressedFile("A:\\files.1");
  floppy.FilesToProcess().Add("C:\\src\\one.bin");
  floppy.Extract();
  EXPECT_EQ(HostRead("C:\\out\\one.bin"), Noise(5000, 21));
}

}  // namespace
}  // namespace setup
