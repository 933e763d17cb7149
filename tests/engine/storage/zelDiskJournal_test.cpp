// The commit journal on a plain file: a commit cut short by a failing disk
// leaves a journal that puts the original bytes and length back, unless it
// is torn or its writer still holds it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/StorageTestSupport.h"
#include "engine/storage/zelBytes.h"
#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelDiskJournal.h"
#include "platform/os/Files.h"
#include "support/FaultingFileSystem.h"
#include "support/TestDir.h"

namespace zel {
namespace {

using storagetest::FileBytes;
using TRecovery = TDiskJournal::TRecovery;

constexpr uint32_t kPage = 4096;

std::unique_ptr<plat::TFile> OpenFile(const std::string& Name) {
  std::unique_ptr<plat::TFile> file = plat::FileSystem().NewFile();
  EXPECT_TRUE(file->Open(Name, plat::TFileAccess::faReadWrite, plat::TFileShare::fsDenyNone));
  return file;
}

// Applies Writes to the database Name while its second write fails, which
// raises the write error and leaves the journal behind.
void ApplyFailingAtTheSecondWrite(const std::string& Name, const std::string& Journal,
                                  const std::vector<TJournalWrite>& Writes) {
  testsupport::FaultingFileSystem files;
  files.SetTarget(Name);
  files.FailAt(testsupport::FaultingFileSystem::opWrite, 2);
  testsupport::InstalledFileSystem installed(files);
  std::unique_ptr<plat::TFile> file = OpenFile(Name);
  try {
    TDiskJournal(*file, Journal).Apply(Writes, false);
    ADD_FAILURE() << "no error raised";
  } catch (const EZelDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2402);
  }
}

TEST(DiskJournal, NamedBesideTheDatabase) {
  EXPECT_EQ(JournalFileName("/d/orders.dat"), "/d/orders_dat.jnl");
  EXPECT_EQ(JournalFileName("/d/orders.zel"), "/d/orders.jnl");
}

TEST(DiskJournal, WritesReachTheFileAndTheJournalGoes) {
  testsupport::TempDir dir;
  const std::string name = dir.File("db.dat");
  { std::ofstream(name, std::ios::binary) << std::string(2 * kPage, 'o'); }
  std::unique_ptr<plat::TFile> file = OpenFile(name);
  for (const bool durable : {false, true}) {
    TDiskJournal(*file, JournalFileName(name))
        .Apply({{kPage, std::vector<uint8_t>(kPage, durable ? 'd' : 'n')},
                {2 * kPage, std::vector<uint8_t>(kPage, 'x')}},
               durable);
    const std::vector<uint8_t> bytes = FileBytes(name);
    ASSERT_EQ(bytes.size(), 3 * kPage);
    EXPECT_EQ(bytes[kPage], durable ? 'd' : 'n');
    EXPECT_FALSE(plat::FileExists(JournalFileName(name)));
  }
}

// A journal that cannot be removed after the pages are written is left
// empty, so that the commit stands: not played back on open, and the next
// commit takes the journal as it finds it.
TEST(DiskJournal, AJournalThatCannotBeRemovedIsLeftEmpty) {
  testsupport::TempDir dir;
  const std::string name = dir.File("db.dat");
  const std::string journal = JournalFileName(name);
  { std::ofstream(name, std::ios::binary) << std::string(2 * kPage, 'o'); }
  std::unique_ptr<plat::TFile> file = OpenFile(name);
  {
    testsupport::FaultingFileSystem files;
    files.SetTarget(journal);
    files.FailAt(testsupport::FaultingFileSystem::opRemove, 1);
    testsupport::InstalledFileSystem installed(files);
    TDiskJournal(*file, journal).Apply({{kPage, std::vector<uint8_t>(kPage, 'n')}}, false);
    EXPECT_TRUE(files.Struck());
  }
  EXPECT_EQ(FileBytes(name)[kPage], 'n');
  ASSERT_TRUE(plat::FileExists(journal));
  EXPECT_TRUE(FileBytes(journal).empty());

  TDiskJournal(*file, journal).Apply({{kPage, std::vector<uint8_t>(kPage, 'm')}}, false);
  EXPECT_EQ(FileBytes(name)[kPage], 'm');
  EXPECT_FALSE(plat::FileExists(journal));
}

// A journal that can be neither removed nor emptied would take the commit
// back at the next opening: the commit fails, and the file reads as before.
TEST(DiskJournal, ACommitWhoseJournalStaysWholeFails) {
  testsupport::TempDir dir;
  const std::string name = dir.File("db.dat");
  const std::string journal = JournalFileName(name);
  { std::ofstream(name, std::ios::binary) << std::string(2 * kPage, 'o'); }
  const std::vector<uint8_t> original = FileBytes(name);
  std::unique_ptr<plat::TFile> file = OpenFile(name);
  {
    testsupport::FaultingFileSystem files;
    files.SetTarget(journal);
    files.FailAt(testsupport::FaultingFileSystem::opRemove, 1);
    files.FailAt(testsupport::FaultingFileSystem::opTruncate, 1);
    testsupport::InstalledFileSystem installed(files);
    try {
      TDiskJournal(*file, journal).Apply({{kPage, std::vector<uint8_t>(kPage, 'n')}}, false);
      ADD_FAILURE() << "no error raised";
    } catch (const EZelDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x2402);
    }
    EXPECT_TRUE(files.Struck());
  }
  EXPECT_EQ(FileBytes(name), original);
  TDiskJournal::Recover(*file, journal);
  EXPECT_EQ(FileBytes(name), original);
  EXPECT_FALSE(plat::FileExists(journal));
}

// Writes reach the file as if made one by one in the order given, whether
// they lie side by side (out of order), overlap or run past the end.
TEST(DiskJournal, WritesLandAsIfMadeInTheirOrder) {
  using TWrites = std::vector<TJournalWrite>;
  const auto fill = [](uint32_t Position, size_t Size, char Byte) {
    return TJournalWrite{Position, std::vector<uint8_t>(Size, static_cast<uint8_t>(Byte))};
  };
  struct Case {
    const char* Name;
    TWrites Writes;
  };
  const Case cases[] = {
      {"side by side", {fill(2 * kPage, kPage, 'x'), fill(0, kPage, 'y'), fill(kPage, kPage, 'z')}},
      {"overlapping", {fill(0, kPage, 'p'), fill(100, 10, 'q'), fill(50, 100, 'r')}},
      {"past the end",
       {fill(4 * kPage, kPage, 'e'), fill(3 * kPage, kPage, 'f'), fill(kPage + 7, 9, 'g')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    const std::string name = dir.File("db.dat");
    { std::ofstream(name, std::ios::binary) << std::string(4 * kPage, 'o'); }
    std::vector<uint8_t> expected = FileBytes(name);
    for (const TJournalWrite& w : c.Writes) {
      if (expected.size() < w.Position + w.Bytes.size())
        expected.resize(w.Position + w.Bytes.size());
      std::copy(w.Bytes.begin(), w.Bytes.end(), expected.begin() + w.Position);
    }
    std::unique_ptr<plat::TFile> file = OpenFile(name);
    TDiskJournal(*file, JournalFileName(name)).Apply(c.Writes, false);
    EXPECT_EQ(FileBytes(name), expected);
    EXPECT_FALSE(plat::FileExists(JournalFileName(name)));
  }
}

// Pages side by side are journalled and written together: a commit whose
// later write fails leaves a journal that holds the original of each and
// puts them back.
TEST(DiskJournal, PagesSideBySideAreJournalledEachWithItsOriginal) {
  testsupport::TempDir dir;
  const std::string name = dir.File("db.dat");
  const std::string journal = JournalFileName(name);
  {
    std::ofstream out(name, std::ios::binary);
    for (const char c : {'a', 'b', 'c', 'd'}) out << std::string(kPage, c);
  }
  const std::vector<uint8_t> original = FileBytes(name);
  ApplyFailingAtTheSecondWrite(name, journal,
                               {{2 * kPage, std::vector<uint8_t>(kPage, 'x')},
                                {3 * kPage + 100, std::vector<uint8_t>(50, 'w')},
                                {0, std::vector<uint8_t>(kPage, 'y')},
                                {kPage, std::vector<uint8_t>(kPage, 'z')}});
  ASSERT_NE(FileBytes(name), original);
  ASSERT_TRUE(plat::FileExists(journal));
  std::unique_ptr<plat::TFile> file = OpenFile(name);
  EXPECT_EQ(TDiskJournal::Recover(*file, journal), TRecovery::PlayedBack);
  EXPECT_EQ(FileBytes(name), original);
  EXPECT_FALSE(plat::FileExists(journal));
}

// A commit that overwrites more of the file than one batch of the journal
// holds (pairs of whole pages out of order, then short writes: batches that
// end anywhere in a word of the body's check): its journal, written batch
// by batch, puts every original back.
TEST(DiskJournal, AJournalOfManyBatchesPutsEveryOriginalBack) {
  constexpr uint32_t kPages = 1100;
  testsupport::TempDir dir;
  const std::string name = dir.File("db.dat");
  const std::string journal = JournalFileName(name);
  {
    std::string bytes(kPages * kPage, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
    std::ofstream(name, std::ios::binary) << bytes;
  }
  const std::vector<uint8_t> original = FileBytes(name);
  std::vector<TJournalWrite> writes;
  for (uint32_t page = 900; page-- > 0;)
    if (page % 3 != 0) writes.push_back({page * kPage, std::vector<uint8_t>(kPage, 'x')});
  for (uint32_t page = 900; page < kPages; ++page)
    writes.push_back({page * kPage + 7, std::vector<uint8_t>(13 + page % 5, 'y')});
  ApplyFailingAtTheSecondWrite(name, journal, writes);
  ASSERT_NE(FileBytes(name), original);
  ASSERT_TRUE(plat::FileExists(journal));
  ASSERT_GT(plat::FileSizeByName(journal), int64_t{2} << 20);
  std::unique_ptr<plat::TFile> file = OpenFile(name);
  EXPECT_EQ(TDiskJournal::Recover(*file, journal), TRecovery::PlayedBack);
  EXPECT_EQ(FileBytes(name), original);
  EXPECT_FALSE(plat::FileExists(journal));
}

// A commit of two writes (one past the end) whose second write fails leaves
// the file part new and a complete journal; each case then changes the
// journal or holds it before a recovery. A gap lies between the writes, so
// that they are not made as one. A writer that lives holds byte 0 of the
// journal; a process playing it back holds byte 1 as well, and whoever
// recovers then must wait.
TEST(DiskJournal, RecoveryPlaysBackOnlyACompleteJournalOfADeadWriter) {
  // dEarlier: the journal rewritten as an earlier build wrote it (its body
  // checked by CRC-32); dLaneSum: the journal as it is, its body check
  // worked out word by word as earlier builds did; dZeroed: a run
  // of the body's bytes never written.
  enum Damage {
    dNone,
    dTornBody,
    dZeroed,
    dTornHeader,
    dWriterAlive,
    dPlayingBack,
    dEarlier,
    dEarlierTorn,
    dLaneSum
  };
  struct Case {
    const char* Name;
    Damage Kind;
    bool Restored;
  };
  const Case cases[] = {{"complete", dNone, true},
                        {"torn body", dTornBody, false},
                        {"zeroed sector of the body", dZeroed, false},
                        {"torn header", dTornHeader, false},
                        {"writer alive", dWriterAlive, false},
                        {"played back by another process", dPlayingBack, false},
                        {"earlier kind", dEarlier, true},
                        {"earlier kind, torn body", dEarlierTorn, false},
                        {"summed lane by lane", dLaneSum, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TempDir dir;
    const std::string name = dir.File("db.dat");
    const std::string journal = JournalFileName(name);
    { std::ofstream(name, std::ios::binary) << std::string(2 * kPage, 'o'); }
    const std::vector<uint8_t> original = FileBytes(name);
    ApplyFailingAtTheSecondWrite(
        name, journal,
        {{0, std::vector<uint8_t>(kPage / 2, 'n')}, {kPage, std::vector<uint8_t>(2 * kPage, 'n')}});
    const std::vector<uint8_t> torn = FileBytes(name);
    ASSERT_NE(torn, original);
    ASSERT_TRUE(plat::FileExists(journal));
    std::unique_ptr<plat::TFile> holder;
    std::unique_ptr<plat::TFile> j = OpenFile(journal);
    const int64_t size = j->Size();
    if (c.Kind == dEarlier || c.Kind == dEarlierTorn) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      ASSERT_EQ(j->ReadAt(0, bytes.data(), size), size);
      std::copy_n("ZELJNL01", 8, bytes.begin());
      const auto crc = [&](size_t From, size_t Length) {
        return static_cast<uint32_t>(crc32(0L, bytes.data() + From, static_cast<uInt>(Length)));
      };
      ix::StoreU32(bytes.data() + 28, crc(64, bytes.size() - 64));
      ix::StoreU32(bytes.data() + 32, crc(0, 32));
      ASSERT_EQ(j->WriteAt(0, bytes.data(), size), size);
    }
    if (c.Kind == dLaneSum) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      ASSERT_EQ(j->ReadAt(0, bytes.data(), size), size);
      // Fletcher's sums over the body's 8-byte words in four lanes, the
      // last words padded with zeros, folded with the length.
      const uint64_t length = bytes.size() - 64;
      uint64_t a[4] = {}, b[4] = {};
      for (uint64_t at = 0; at < length + 32 - length % 32; at += 32) {
        for (uint64_t k = 0; k < 4; ++k) {
          uint8_t word[8] = {};
          for (uint64_t i = 0; i < 8; ++i)
            if (at + 8 * k + i < length) word[i] = bytes[64 + at + 8 * k + i];
          a[k] += ix::LoadU64(word);
          b[k] += a[k];
        }
      }
      uint64_t h = length;
      for (int k = 0; k < 4; ++k) h = (h * 0x9E3779B97F4A7C15ull) ^ a[k] ^ (b[k] << 1);
      // The check the commit wrote is that one, so that either build plays
      // back the other's journals.
      EXPECT_EQ(ix::LoadU32(bytes.data() + 28), static_cast<uint32_t>(h ^ (h >> 32)));
    }
    if (c.Kind == dTornBody || c.Kind == dEarlierTorn) {
      const uint8_t byte = 'x';
      ASSERT_EQ(j->WriteAt(size - 1, &byte, 1), 1);
    }
    if (c.Kind == dZeroed) {
      const std::vector<uint8_t> zeros(512, 0);
      ASSERT_EQ(j->WriteAt(1024, zeros.data(), 512), 512);
    }
    if (c.Kind == dTornHeader) {
      ASSERT_TRUE(j->SetSize(40));
    }
    const bool held = c.Kind == dWriterAlive || c.Kind == dPlayingBack;
    if (held) {
      if (c.Kind == dPlayingBack) {
        ASSERT_TRUE(j->LockRange(1, 1));
      }
      ASSERT_TRUE(j->LockRange(0, 1));
      holder = std::move(j);
    }
    j.reset();

    std::unique_ptr<plat::TFile> file = OpenFile(name);
    EXPECT_EQ(TDiskJournal::Recover(*file, journal), c.Kind == dWriterAlive ? TRecovery::Clear
                                                     : c.Kind == dPlayingBack
                                                         ? TRecovery::Pending
                                                         : TRecovery::PlayedBack);
    EXPECT_EQ(FileBytes(name), c.Restored ? original : torn);
    EXPECT_EQ(plat::FileExists(journal), held);
    if (held) {
      // Once the holder is gone, the next recovery plays it back.
      holder.reset();
      EXPECT_EQ(TDiskJournal::Recover(*file, journal), TRecovery::PlayedBack);
      EXPECT_EQ(FileBytes(name), original);
      EXPECT_FALSE(plat::FileExists(journal));
    }
  }
}

// A commit that finds a dead writer's journal plays it back before it
// journals its own originals; the journal it leaves behind is gone, and
// the next commit takes a journal of its own at once.
TEST(DiskJournal, ACommitPlaysBackADeadWritersJournalFirst) {
  testsupport::TempDir dir;
  const std::string name = dir.File("db.dat");
  const std::string journal = JournalFileName(name);
  { std::ofstream(name, std::ios::binary) << std::string(2 * kPage, 'o'); }
  std::vector<uint8_t> expected = FileBytes(name);
  ApplyFailingAtTheSecondWrite(
      name, journal,
      {{0, std::vector<uint8_t>(kPage / 2, 'n')}, {kPage, std::vector<uint8_t>(2 * kPage, 'n')}});
  ASSERT_NE(FileBytes(name), expected);
  ASSERT_TRUE(plat::FileExists(journal));
  std::unique_ptr<plat::TFile> file = OpenFile(name);
  struct Step {
    uint32_t Position;
    char Byte;
  };
  for (const Step& step : {Step{kPage / 2, 'm'}, Step{0, 'z'}}) {
    SCOPED_TRACE(step.Byte);
    TDiskJournal(*file, journal)
        .Apply({{step.Position, std::vector<uint8_t>(16, step.Byte)}}, false);
    std::fill_n(expected.begin() + step.Position, 16, static_cast<uint8_t>(step.Byte));
    EXPECT_EQ(FileBytes(name), expected);
    EXPECT_FALSE(plat::FileExists(journal));
  }
}

}  // namespace
}  // namespace zel
