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
// matter), else in the order given. Four bytes a write, as the list.
std::vector<uint32_t> FileOrder(const TJournalWrites& Writes, uint64_t Limit) {
  std::vector<uint32_t> order;
  const auto given = [&] {
    order.clear();
    for (size_t i = 0; i < Writes.Count(); ++i)
      if (Writes.Position(i) < Limit) order.push_back(static_cast<uint32_t>(i));
  };
  given();
  std::sort(order.begin(), order.end(),
            [&Writes](uint32_t A, uint32_t B) { return Writes.Position(A) < Writes.Position(B); });
  for (size_t i = 1; i < order.size(); ++i) {
    if (uint64_t{Writes.Position(order[i - 1])} + Writes.Size(order[i - 1]) >
        Writes.Position(order[i])) {
      given();
      break;
    }
  }
  return order;
}

// Hands each stretch of Order whose writes follow one another there and meet
// end to end in the file (at most kStretchLimit bytes unless one write is
// larger) to Visit as the range [From, To) of Order, its position and its
// size, each write counting Length(index) bytes; false as soon as Visit
// fails.
template <class TLength, class TVisit>
bool ForEachStretch(const TJournalWrites& Writes, const std::vector<uint32_t>& Order,
                    TLength Length, TVisit Visit) {
  size_t from = 0;
  while (from < Order.size()) {
    const uint64_t start = Writes.Position(Order[from]);
    uint64_t size = Length(Order[from]);
    size_t to = from + 1;
    for (; to < Order.size(); ++to) {
      const uint32_t w = Order[to];
      if (Writes.Position(w) != start + size || size + Length(w) > kStretchLimit) break;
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

// A commit's batch of originals: grows like a vector but without filling
// its new room first, which the originals read from the file overwrite.
class TBatch {
 public:
  explicit TBatch(size_t Capacity)
      : data_(std::make_unique_for_overwrite<uint8_t[]>(Capacity)), capacity_(Capacity) {}
  uint8_t* Data() { return data_.get(); }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  void Clear() { size_ = 0; }
  void Resize(size_t Size) {
    if (Size > capacity_) {
      const size_t capacity = std::max(Size, capacity_ * 2);
      auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
      std::memcpy(data.get(), data_.get(), size_);
      data_ = std::move(data);
      capacity_ = capacity;
    }
    size_ = Size;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_;
  size_t size_ = 0;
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
// as CRC-32 would. Taken piece by piece as the body is written.
class TBodySum {
 public:
  void Add(const uint8_t* Data, uint64_t Length) {
    if (Length == 0) return;
    length_ += Length;
    if (held_ > 0) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(Length, 32 - held_));
      std::memcpy(tail_ + held_, Data, n);
      held_ += n;
      Data += n;
      Length -= n;
      if (held_ < 32) return;
      AddWords(tail_);
      held_ = 0;
    }
    for (; Length >= 32; Data += 32, Length -= 32) AddWords(Data);
    std::memcpy(tail_, Data, static_cast<size_t>(Length));
    held_ = static_cast<size_t>(Length);
  }
  // The sum of what was added: the last words filled up with zeros.
  uint32_t Value() const {
    TBodySum last = *this;
    std::memset(last.tail_ + held_, 0, 32 - held_);
    last.AddWords(last.tail_);
    uint64_t h = length_;
    for (int k = 0; k < 4; ++k) h = (h * 0x9E3779B97F4A7C15ull) ^ last.a_[k] ^ (last.b_[k] << 1);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

 private:
  void AddWords(const uint8_t* Words) {
    for (int k = 0; k < 4; ++k) {
      a_[k] += LoadU64(Words + 8 * k);
      b_[k] += a_[k];
    }
  }

  uint64_t a_[4] = {};
  uint64_t b_[4] = {};
  uint8_t tail_[32] = {};
  size_t held_ = 0;
  uint64_t length_ = 0;
};

uint32_t BodySum(const uint8_t* Data, uint64_t Length) {
  TBodySum sum;
  sum.Add(Data, Length);
  return sum.Value();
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

bool IsFileNamed(plat::TFile& File, const std::string& Name, int64_t* Size) {
  uint64_t device = 0, inode = 0, pathDevice = 0, pathInode = 0;
  int64_t size = -1;
  if (!File.Identity(device, inode, size)) return false;
  if (Size != nullptr) *Size = size;
  return plat::FileSystem().FileIdentity(Name, pathDevice, pathInode) && device == pathDevice &&
         inode == pathInode;
}

std::string JournalFileName(const std::string& DatabaseName) {
  return FileNameBeside(DatabaseName, ".jnl");
}

void TJournalWrites::Add(uint32_t Position, uint32_t Size, uint64_t Source, bool InFile) {
  // The size's top bit marks bytes in the file.
  if ((Size & kInFile) != 0)
    JournalError(ZelErrInternal, "TJournalWrites.Add", "A write of 2 GiB or more");
  Writes_.push_back({Position, InFile ? Size | kInFile : Size, Source});
}

void TJournalWrites::AddReferenced(uint32_t Position, const uint8_t* Data, uint32_t Size) {
  Add(Position, Size, reinterpret_cast<uint64_t>(Data), false);
}

void TJournalWrites::AddCopy(uint32_t Position, const uint8_t* Data, uint32_t Size) {
  // Blocks of a quarter MiB, or one of its own for a larger write.
  constexpr size_t kCopyBlock = size_t{1} << 18;
  if (Size == 0) return AddReferenced(Position, Data, 0);
  if (Size > CopyRoom_ - CopyUsed_) {
    CopyRoom_ = std::max<size_t>(kCopyBlock, Size);
    Copies_.push_back(std::make_unique_for_overwrite<uint8_t[]>(CopyRoom_));
    CopyUsed_ = 0;
  }
  uint8_t* copy = Copies_.back().get() + CopyUsed_;
  std::copy(Data, Data + Size, copy);
  CopyUsed_ += Size;
  AddReferenced(Position, copy, Size);
}

void TJournalWrites::AddInFile(uint32_t Position, plat::TFile& File, int64_t At, uint32_t Size) {
  if (File_ != nullptr && File_ != &File)
    JournalError(ZelErrInternal, "TJournalWrites.AddInFile", "Writes from two files");
  File_ = &File;
  Add(Position, Size, static_cast<uint64_t>(At), true);
}

bool TJournalWrites::CopyTo(size_t Index, uint8_t* Target) const {
  const uint32_t size = Size(Index);
  if (InMemory(Index)) {
    std::copy(Data(Index), Data(Index) + size, Target);
    return true;
  }
  const auto n = static_cast<int64_t>(size);
  return File_->ReadAt(static_cast<int64_t>(Writes_[Index].Source), Target, n) == n;
}

TDiskJournal::TDiskJournal(plat::TFile& Database, std::string Name)
    : Database_(Database), Name_(std::move(Name)) {}

TDiskJournal::~TDiskJournal() {
  Close();
}

void TDiskJournal::Close(bool Removed) {
  if (!File_) return;
  // A removed journal's locks keep nobody out any more: whoever opened it
  // before finds, once it holds them, that the name no longer names it
  // (TryOpenLocked). Closing the handle lets them go.
  if (Locked_ && !Removed) File_->UnlockRange(kWriterByte, 1);
  if (Checking_ && !Removed) File_->UnlockRange(kCheckByte, 1);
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
  if (!IsFileNamed(*File_, Name_, &LockedSize_)) {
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
  const bool playBack = LockedSize_ != 0;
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

void TDiskJournal::Save(const TJournalWrites& Writes, int64_t OriginalLength, bool Durable) {
  const auto original = static_cast<uint64_t>(OriginalLength);
  const auto length = [&Writes, original](uint32_t W) {
    return std::min<uint64_t>(Writes.Size(W), original - Writes.Position(W));
  };
  const auto failed = [this](int32_t Code, const std::string& Message) {
    // Without its header the journal reads as torn; emptied all the same.
    File_->SetSize(0);
    JournalError(Code, "TDiskJournal.Save", Message);
  };
  // The entries go in file order, pages side by side read at once, and
  // reach the journal in batches of about kStretchLimit bytes: a commit
  // that overwrites much of the file holds no copy of it all.
  const std::vector<uint32_t> order = FileOrder(Writes, original);
  uint64_t body = 0;
  for (const uint32_t w : order) body += kEntryHead + length(w);
  // Room for the whole body when it is small, else for a batch and some
  // heads: the batch is not grown by doubling.
  TBatch batch(static_cast<size_t>(std::min(body, kStretchLimit + kStretchLimit / 8)));
  TBodySum sum;
  uint64_t bodyLength = 0;
  const auto flush = [&] {
    const auto n = static_cast<int64_t>(batch.Size());
    if (n > 0 &&
        File_->WriteAt(kHeaderSize + static_cast<int64_t>(bodyLength), batch.Data(), n) != n)
      failed(ZelErrDiskWrite, "Unable to write the commit journal " + Name_);
    sum.Add(batch.Data(), batch.Size());
    bodyLength += batch.Size();
    batch.Clear();
  };
  ForEachStretch(Writes, order, length, [&](size_t From, size_t To, uint64_t Start, uint64_t Size) {
    const uint64_t heads = (To - From) * kEntryHead;
    if (!batch.Empty() && batch.Size() + heads + Size > kStretchLimit) flush();
    // The stretch is read behind room for its entries' heads, and each
    // entry's bytes moved down in turn to follow its head: none lands on
    // bytes not yet moved.
    const size_t at = batch.Size();
    batch.Resize(at + heads + Size);
    const auto n = static_cast<int64_t>(Size);
    if (Database_.ReadAt(static_cast<int64_t>(Start), batch.Data() + at + heads, n) != n)
      failed(ZelErrDiskRead, "Unable to complete file read operation");
    size_t to = at;
    for (size_t k = From; k < To; ++k) {
      const uint32_t w = order[k];
      const auto bytes = static_cast<size_t>(length(w));
      StoreU32(batch.Data() + to, Writes.Position(w));
      StoreU32(batch.Data() + to + 4, static_cast<uint32_t>(bytes));
      std::memmove(batch.Data() + to + kEntryHead,
                   batch.Data() + at + heads + (Writes.Position(w) - Start), bytes);
      to += kEntryHead + bytes;
    }
    return true;
  });
  flush();
  uint8_t header[kHeaderSize] = {};
  std::copy(kMagic, kMagic + 8, header + jhMagic);
  StoreU64(header + jhOriginalLength, static_cast<uint64_t>(OriginalLength));
  StoreU64(header + jhBodyLength, bodyLength);
  StoreU32(header + jhEntryCount, static_cast<uint32_t>(order.size()));
  StoreU32(header + jhBodyCRC, sum.Value());
  StoreU32(header + jhHeaderCRC, Crc(header, jhHeaderCRC));
  // The header last: until it is whole the journal reads as torn.
  if (File_->WriteAt(0, header, kHeaderSize) != kHeaderSize || (Durable && !File_->Flush()))
    failed(ZelErrDiskWrite, "Unable to write the commit journal " + Name_);
}

bool TDiskJournal::Remove() {
  // A journal gone cannot be played back; where it cannot be removed, an
  // empty one is not played back either.
  const bool removed = plat::FileSystem().DeleteFile(Name_);
  const bool spent = removed || File_->SetSize(0);
  Close(removed);
  return spent;
}

void TDiskJournal::Apply(const std::vector<TJournalWrite>& Writes, bool Durable) {
  TJournalWrites writes;
  writes.Reserve(Writes.size());
  for (const TJournalWrite& w : Writes)
    writes.AddReferenced(w.Position, w.Bytes.data(), static_cast<uint32_t>(w.Bytes.size()));
  Apply(writes, Durable);
}

void TDiskJournal::Apply(const TJournalWrites& Writes, bool Durable) {
  if (Writes.Empty()) return;
  Acquire();
  const int64_t original = Database_.Size();
  if (original < 0)
    JournalError(ZelErrSystemFileIO, "TDiskJournal.Apply", "Unable to get file size");
  Save(Writes, original, Durable);
  int32_t code = 0;
  const std::vector<uint32_t> order = FileOrder(Writes, UINT64_MAX);
  // Pages that lie side by side in the file go out at once.
  TStretchBuffer stretch;
  const auto length = [&Writes](uint32_t W) { return uint64_t{Writes.Size(W)}; };
  bool readFailed = false;
  const bool written = ForEachStretch(
      Writes, order, length, [&](size_t From, size_t To, uint64_t Start, uint64_t Size) {
        const uint8_t* bytes = Writes.Data(order[From]);
        if (To - From > 1 || !Writes.InMemory(order[From])) {
          uint8_t* joined = stretch.Get(Size);
          for (size_t k = From; k < To; ++k) {
            const uint32_t w = order[k];
            if (!Writes.CopyTo(w, joined + (Writes.Position(w) - Start))) {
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
    if (plat::FileSystem().DeleteFile(Name_)) {
      Close(true);
      return;
    }
    if (File_->SetSize(0)) {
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
