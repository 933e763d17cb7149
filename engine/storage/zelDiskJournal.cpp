#include "engine/storage/zelDiskJournal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/storage/zelBytes.h"
#include "engine/storage/zelCommonError.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Header offsets.
constexpr int64_t jhMagic = 0;
constexpr int64_t jhOriginalLength = 8;
constexpr int64_t jhBodyLength = 16;
constexpr int64_t jhEntryCount = 24;
constexpr int64_t jhBodyCRC = 28;
constexpr int64_t jhHeaderCRC = 32;
constexpr int64_t kHeaderSize = 64;
// Entry: position, length, then the bytes.
constexpr int64_t kEntryHead = 8;
// A journal of the first kind checks its body with CRC-32; the second with
// BodySum, which costs a fifth of the instructions on every commit. Both
// are played back.
constexpr char kMagic[8] = {'Z', 'E', 'L', 'J', 'N', 'L', '0', '2'};
constexpr char kMagicCrc[8] = {'Z', 'E', 'L', 'J', 'N', 'L', '0', '1'};
// Nothing in a database lies past 2 GiB; a journal holds at most the file.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 31;
// Another process's commit holds the journal while it writes its pages.
constexpr uint32_t kLockWaitMs = 20000;
// The journal's locks: its writer's, and the check's (see the header).
constexpr uint64_t kWriterByte = 0;
constexpr uint64_t kCheckByte = 1;

using ix::LoadU32;
using ix::LoadU64;
using ix::StoreU32;
using ix::StoreU64;

// The most bytes one read or write of adjacent pages takes at once.
constexpr uint64_t kStretchLimit = uint64_t{1} << 20;

// The indexes of the writes that start before Limit: in file order when no
// two of them overlap (the order in which they are made then does not
// matter), else in the order given.
std::vector<size_t> FileOrder(const std::vector<TJournalWrite>& Writes, uint64_t Limit) {
  std::vector<size_t> order;
  order.reserve(Writes.size());
  for (size_t i = 0; i < Writes.size(); ++i)
    if (Writes[i].Position < Limit) order.push_back(i);
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end(),
            [&Writes](size_t A, size_t B) { return Writes[A].Position < Writes[B].Position; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    const TJournalWrite& prior = Writes[sorted[i - 1]];
    if (prior.Position + prior.Size() > Writes[sorted[i]].Position) return order;
  }
  return sorted;
}

// Hands each stretch of Order whose writes follow one another there and meet
// end to end in the file (at most kStretchLimit bytes unless one write is
// larger) to Visit as the range [From, To) of Order, its position and its
// size, each write counting Length(write) bytes; false as soon as Visit
// fails.
template <class TLength, class TVisit>
bool ForEachStretch(const std::vector<TJournalWrite>& Writes, const std::vector<size_t>& Order,
                    TLength Length, TVisit Visit) {
  size_t from = 0;
  while (from < Order.size()) {
    const uint64_t start = Writes[Order[from]].Position;
    uint64_t size = Length(Writes[Order[from]]);
    size_t to = from + 1;
    for (; to < Order.size(); ++to) {
      const TJournalWrite& w = Writes[Order[to]];
      if (w.Position != start + size || size + Length(w) > kStretchLimit) break;
      size += Length(w);
    }
    if (!Visit(from, to, start, size)) return false;
    from = to;
  }
  return true;
}

// Room for the bytes of a stretch, which overwrite it whole: grown without
// being filled first.
class TStretchBuffer {
 public:
  uint8_t* Get(uint64_t Size) {
    if (Size > size_) {
      data_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Size));
      size_ = Size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint64_t size_ = 0;
};

uint32_t Crc(const uint8_t* Data, uint64_t Length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (Length > 0) {
    const uInt n = static_cast<uInt>(std::min<uint64_t>(Length, 1u << 30));
    crc = crc32(crc, Data, n);
    Data += n;
    Length -= n;
  }
  return static_cast<uint32_t>(crc);
}

// Fletcher's two sums over the body's 8-byte words in four lanes, folded
// to 32 bits with the length: a torn write, which leaves zeros or older
// bytes in some part of the body, changes it but for one chance in 2^32,
// as CRC-32 would.
uint32_t BodySum(const uint8_t* Data, uint64_t Length) {
  uint64_t a[4] = {}, b[4] = {};
  const auto add = [&a, &b](const uint8_t* Words) {
    for (int k = 0; k < 4; ++k) {
      a[k] += LoadU64(Words + 8 * k);
      b[k] += a[k];
    }
  };
  uint64_t at = 0;
  for (; Length - at >= 32; at += 32) add(Data + at);
  uint8_t tail[32] = {};
  std::memcpy(tail, Data + at, static_cast<size_t>(Length - at));
  add(tail);
  uint64_t h = Length;
  for (int k = 0; k < 4; ++k) h = (h * 0x9E3779B97F4A7C15ull) ^ a[k] ^ (b[k] << 1);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

[[noreturn]] void JournalError(int32_t Code, const char* Context, const std::string& Message) {
  ZelDatabaseError(Code, Context, Message);
}

}  // namespace

std::string FileNameBeside(const std::string& DatabaseName, const char* Extension) {
  if (plat::SameText(plat::ExtractFileExt(DatabaseName), ".zel"))
    return plat::ChangeFileExt(DatabaseName, Extension);
  // Another extension stays part of the name, so that orders.dat and
  // orders.idx do not share one file.
  std::string name = plat::ExtractFileName(DatabaseName);
  std::replace(name.begin(), name.end(), '.', '_');
  return plat::ExtractFilePath(DatabaseName) + name + Extension;
}

bool IsFileNamed(plat::TFile& File, const std::string& Name) {
  uint64_t device = 0, inode = 0, pathDevice = 0, pathInode = 0;
  return File.Identity(device, inode) &&
         plat::FileSystem().FileIdentity(Name, pathDevice, pathInode) && device == pathDevice &&
         inode == pathInode;
}

std::string JournalFileName(const std::string& DatabaseName) {
  return FileNameBeside(DatabaseName, ".jnl");
}

bool TJournalWrite::CopyTo(uint8_t* Target) const {
  if (From == nullptr) {
    std::copy(Data(), Data() + Size(), Target);
    return true;
  }
  const auto n = static_cast<int64_t>(SharedSize);
  return From->ReadAt(FromAt, Target, n) == n;
}

TDiskJournal::TDiskJournal(plat::TFile& Database, std::string Name)
    : Database_(Database), Name_(std::move(Name)) {}

TDiskJournal::~TDiskJournal() {
  Close();
}

void TDiskJournal::Close() {
  if (!File_) return;
  if (Locked_) File_->UnlockRange(kWriterByte, 1);
  if (Checking_) File_->UnlockRange(kCheckByte, 1);
  Locked_ = Checking_ = false;
  File_->Close();
  File_.reset();
}

void TDiskJournal::EndCheck() {
  if (Checking_) File_->UnlockRange(kCheckByte, 1);
  Checking_ = false;
}

TDiskJournal::TOpened TDiskJournal::TryOpenLocked(bool Create) {
  File_ = plat::FileSystem().NewFile();
  const bool opened =
      Create ? File_->Create(Name_, true, plat::TFileShare::fsDenyNone)
             : File_->Open(Name_, plat::TFileAccess::faReadWrite, plat::TFileShare::fsDenyNone);
  if (!opened) {
    const int error = File_->LastError();
    File_.reset();
    if (Create ? plat::IsAlreadyExistsError(error) : plat::IsNotFoundError(error))
      return TOpened::Absent;
    if (Create)
      JournalError(ZelErrDiskWrite, "TDiskJournal.Acquire",
                   "Unable to create the commit journal " + Name_);
    JournalError(ZelErrCannotOpenFile, "TDiskJournal.Open",
                 "Unable to open the commit journal " + Name_);
  }
  if (!File_->LockRange(kCheckByte, 1)) {
    // Another process checks it: that can be a playback only while it holds
    // a journal's header.
    const bool pending = File_->Size() >= kHeaderSize;
    Close();
    return pending ? TOpened::Busy : TOpened::Committing;
  }
  Checking_ = true;
  if (!File_->LockRange(kWriterByte, 1)) {
    Close();
    return TOpened::Committing;
  }
  Locked_ = true;
  // Removed (and perhaps made anew) by another process between the open and
  // the lock: a writer removes its journal whole once its pages are written,
  // holding byte 0 alone, so only a check made under byte 0 tells a spent
  // journal from a dead writer's.
  if (!IsFileNamed(*File_, Name_)) {
    Close();
    return TOpened::Busy;
  }
  return TOpened::Locked;
}

bool TDiskJournal::Acquire() {
  plat::TFileSystem& files = plat::FileSystem();
  const uint32_t start = files.TickCount();
  // Most commits find no journal: the one they make is theirs to lock at
  // once, without opening it again.
  while (TryOpenLocked(true) != TOpened::Locked && TryOpenLocked(false) != TOpened::Locked) {
    // Removed between the two tries: made anew at once.
    if (!files.FileExists(Name_)) continue;
    if (files.TickCount() - start > kLockWaitMs)
      JournalError(ZelErrDiskWrite, "TDiskJournal.Acquire",
                   "The commit journal stays locked: " + Name_);
    files.Sleep(1);
  }
  // Left by a writer that died half-way through its commit (one that took
  // even a journal just made before this lock did).
  const bool playBack = File_->Size() != 0;
  if (playBack) {
    if (!PlayBack())
      JournalError(ZelErrDiskWrite, "TDiskJournal.Acquire",
                   "The database could not be restored from its commit journal");
    if (!File_->SetSize(0))
      JournalError(ZelErrDiskWrite, "TDiskJournal.Acquire", "Unable to empty the commit journal");
  }
  // What goes into the journal from here on is this commit's own.
  EndCheck();
  return playBack;
}

bool TDiskJournal::Hold() {
  return Acquire();
}

void TDiskJournal::Release() {
  if (File_) Remove();
}

bool TDiskJournal::PlayBack() {
  const int64_t size = File_->Size();
  if (size < 0) return false;
  uint8_t header[kHeaderSize] = {};
  if (size < kHeaderSize) return true;
  // A header that cannot be read is not a torn one: the journal stays for
  // a later playback.
  if (File_->ReadAt(0, header, kHeaderSize) != kHeaderSize) return false;
  const bool crc = std::equal(kMagicCrc, kMagicCrc + 8, header + jhMagic);
  if (!crc && !std::equal(kMagic, kMagic + 8, header + jhMagic)) return true;
  if (LoadU32(header + jhHeaderCRC) != Crc(header, jhHeaderCRC)) return true;
  const uint64_t original = LoadU64(header + jhOriginalLength);
  const uint64_t bodyLength = LoadU64(header + jhBodyLength);
  const uint32_t count = LoadU32(header + jhEntryCount);
  if (original > kMaxFileSize || bodyLength != static_cast<uint64_t>(size - kHeaderSize) ||
      bodyLength > 2 * kMaxFileSize)
    return true;
  std::vector<uint8_t> body(bodyLength);
  if (bodyLength > 0 && File_->ReadAt(kHeaderSize, body.data(), static_cast<int64_t>(bodyLength)) !=
                            static_cast<int64_t>(bodyLength))
    return false;
  const uint32_t check = crc ? Crc(body.data(), bodyLength) : BodySum(body.data(), bodyLength);
  if (check != LoadU32(header + jhBodyCRC)) return true;
  // Checked whole before a byte is written back.
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (bodyLength - at < kEntryHead) return true;
    const uint64_t position = LoadU32(body.data() + at);
    const uint64_t length = LoadU32(body.data() + at + 4);
    if (length > bodyLength - at - kEntryHead || position + length > original) return true;
    at += kEntryHead + length;
  }
  if (at != bodyLength) return true;
  at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t position = LoadU32(body.data() + at);
    const int64_t length = LoadU32(body.data() + at + 4);
    if (Database_.WriteAt(position, body.data() + at + kEntryHead, length) != length) return false;
    at += kEntryHead + static_cast<uint64_t>(length);
  }
  return Database_.SetSize(static_cast<int64_t>(original)) && Database_.Flush();
}

void TDiskJournal::Save(const std::vector<TJournalWrite>& Writes, int64_t OriginalLength,
                        bool Durable) {
  const auto original = static_cast<uint64_t>(OriginalLength);
  const auto length = [original](const TJournalWrite& W) {
    return std::min<uint64_t>(W.Size(), original - W.Position);
  };
  uint64_t bodyLength = 0;
  uint32_t count = 0;
  // Where each write's original bytes go in the body.
  std::vector<uint64_t> offsets(Writes.size(), 0);
  for (size_t i = 0; i < Writes.size(); ++i) {
    if (Writes[i].Position >= original) continue;
    offsets[i] = bodyLength + kEntryHead;
    bodyLength += kEntryHead + length(Writes[i]);
    ++count;
  }
  // Every byte of the body is written below.
  std::unique_ptr<uint8_t[]> body(new uint8_t[std::max<uint64_t>(bodyLength, 1)]);
  for (size_t i = 0; i < Writes.size(); ++i) {
    if (Writes[i].Position >= original) continue;
    StoreU32(body.get() + offsets[i] - kEntryHead, Writes[i].Position);
    StoreU32(body.get() + offsets[i] - kEntryHead + 4, static_cast<uint32_t>(length(Writes[i])));
  }
  const auto readError = [] {
    JournalError(ZelErrDiskRead, "TDiskJournal.Save", "Unable to complete file read operation");
  };
  const std::vector<size_t> order = FileOrder(Writes, original);
  // Pages that lie side by side in the file are read at once.
  TStretchBuffer stretch;
  ForEachStretch(Writes, order, length, [&](size_t From, size_t To, uint64_t Start, uint64_t Size) {
    const auto n = static_cast<int64_t>(Size);
    if (To - From == 1) {
      if (Database_.ReadAt(static_cast<int64_t>(Start), body.get() + offsets[order[From]], n) != n)
        readError();
      return true;
    }
    uint8_t* bytes = stretch.Get(Size);
    if (Database_.ReadAt(static_cast<int64_t>(Start), bytes, n) != n) readError();
    for (size_t k = From; k < To; ++k) {
      const TJournalWrite& w = Writes[order[k]];
      std::memcpy(body.get() + offsets[order[k]], bytes + (w.Position - Start),
                  static_cast<size_t>(length(w)));
    }
    return true;
  });
  uint8_t header[kHeaderSize] = {};
  std::copy(kMagic, kMagic + 8, header + jhMagic);
  StoreU64(header + jhOriginalLength, static_cast<uint64_t>(OriginalLength));
  StoreU64(header + jhBodyLength, bodyLength);
  StoreU32(header + jhEntryCount, count);
  StoreU32(header + jhBodyCRC, BodySum(body.get(), bodyLength));
  StoreU32(header + jhHeaderCRC, Crc(header, jhHeaderCRC));
  // The header last: until it is whole the journal reads as torn.
  const bool saved = (bodyLength == 0 ||
                      File_->WriteAt(kHeaderSize, body.get(), static_cast<int64_t>(bodyLength)) ==
                          static_cast<int64_t>(bodyLength)) &&
                     File_->WriteAt(0, header, kHeaderSize) == kHeaderSize &&
                     (!Durable || File_->Flush());
  if (!saved) {
    File_->SetSize(0);
    JournalError(ZelErrDiskWrite, "TDiskJournal.Save",
                 "Unable to write the commit journal " + Name_);
  }
}

bool TDiskJournal::Remove() {
  // A journal gone cannot be played back; where it cannot be removed, an
  // empty one is not played back either.
  const bool spent = plat::FileSystem().DeleteFile(Name_) || File_->SetSize(0);
  Close();
  return spent;
}

void TDiskJournal::Apply(const std::vector<TJournalWrite>& Writes, bool Durable) {
  if (Writes.empty()) return;
  Acquire();
  const int64_t original = Database_.Size();
  if (original < 0)
    JournalError(ZelErrSystemFileIO, "TDiskJournal.Apply", "Unable to get file size");
  Save(Writes, original, Durable);
  int32_t code = 0;
  const std::vector<size_t> order = FileOrder(Writes, UINT64_MAX);
  // Pages that lie side by side in the file go out at once.
  TStretchBuffer stretch;
  const auto length = [](const TJournalWrite& W) { return W.Size(); };
  bool readFailed = false;
  const bool written = ForEachStretch(
      Writes, order, length, [&](size_t From, size_t To, uint64_t Start, uint64_t Size) {
        const uint8_t* bytes = Writes[order[From]].Data();
        if (To - From > 1 || !Writes[order[From]].InMemory()) {
          uint8_t* joined = stretch.Get(Size);
          for (size_t k = From; k < To; ++k) {
            const TJournalWrite& w = Writes[order[k]];
            if (!w.CopyTo(joined + (w.Position - Start))) {
              readFailed = true;
              return false;
            }
          }
          bytes = joined;
        }
        const auto n = static_cast<int64_t>(Size);
        return Database_.WriteAt(static_cast<int64_t>(Start), bytes, n) == n;
      });
  if (!written) code = readFailed ? ZelErrDiskRead : ZelErrDiskWrite;
  if (code == 0 && Durable && !Database_.Flush()) code = ZelErrSystemFileIO;
  if (code == 0) {
    // The pages are in the file: a crash from here on keeps the commit.
    if (Durable && !(File_->SetSize(0) && File_->Flush()))
      JournalError(ZelErrDiskWrite, "TDiskJournal.Apply",
                   "Unable to empty the commit journal " + Name_);
    if (plat::FileSystem().DeleteFile(Name_) || File_->SetSize(0)) {
      Close();
      return;
    }
    // Left whole, the journal would take the commit back at the next
    // opening, after it was reported done: it fails now instead.
    code = ZelErrDiskWrite;
  }
  // The file is part new, part old: put the old back now, or leave the
  // journal to whoever opens the database next.
  if (PlayBack()) {
    Remove();
  } else {
    Close();
  }
  if (code == ZelErrSystemFileIO)
    JournalError(code, "TDiskJournal.Apply", "The file buffers could not be flushed");
  if (code == ZelErrDiskRead)
    JournalError(code, "TDiskJournal.Apply", "Unable to complete file read operation");
  JournalError(code, "TDiskJournal.Apply", "Unable to complete file write operation");
}

TDiskJournal::TRecovery TDiskJournal::Recover(plat::TFile& Database, const std::string& Name) {
  if (!plat::FileSystem().FileExists(Name)) return TRecovery::Clear;
  TDiskJournal journal(Database, Name);
  switch (journal.TryOpenLocked(false)) {
    case TOpened::Locked:
      break;
    case TOpened::Busy:
      return TRecovery::Pending;
    case TOpened::Absent:
    case TOpened::Committing:
      return TRecovery::Clear;
  }
  if (!journal.PlayBack())
    JournalError(
        ZelErrCannotOpenFile, "TDiskJournal.Recover",
        "The database must be restored from its commit journal " + Name + " and cannot be written");
  journal.Remove();
  return TRecovery::PlayedBack;
}

void TDiskJournal::Discard(plat::TFile& Database, const std::string& Name) {
  if (!plat::FileSystem().FileExists(Name)) return;
  TDiskJournal journal(Database, Name);
  if (journal.TryOpenLocked(false) == TOpened::Locked) journal.Remove();
}

}  // namespace zel
