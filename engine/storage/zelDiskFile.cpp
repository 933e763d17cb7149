#include "engine/storage/zelDiskFile.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace zel {

namespace {

// The longest key the cipher's schedule takes, in bytes.
constexpr int32_t kMaxBlowfishKeyBytes = 56;
// Positions are 32-bit and stored as signed values in places: the file ends
// at 2 GiB.
constexpr int64_t kMaxFileSize = int64_t{1} << 31;
// Table IDs fit in 11 bits of a page's owner code; a larger one is logged.
constexpr uint32_t kMaxTableID = 2048;

plat::TFileAccess AccessFor(bool Read, bool Write) {
  if (Read && Write) return plat::TFileAccess::faReadWrite;
  if (Write) return plat::TFileAccess::faWrite;
  return plat::TFileAccess::faRead;
}

plat::TFileShare ShareFor(bool ReadExclusive, bool WriteExclusive) {
  if (ReadExclusive && WriteExclusive) return plat::TFileShare::fsExclusive;
  if (WriteExclusive) return plat::TFileShare::fsDenyWrite;
  if (ReadExclusive) return plat::TFileShare::fsDenyRead;
  return plat::TFileShare::fsDenyNone;
}

}  // namespace

TZelFile::TZelFile()
    : File_(plat::FileSystem().NewFile()),
      PageCache_(std::make_unique<TCacheMgr>()),
      BlockCache_(std::make_unique<TCacheBlockMgr>()),
      TransactionCache_(std::make_unique<TCacheMgr>()) {
  auto readPage = [this](uint8_t* Buffer, uint32_t Owner, uint32_t Upper, uint32_t Position,
                         uint32_t AccessFlags) {
    ReadPage(Buffer, Owner, Upper, Position, AccessFlags);
  };
  auto writePage = [this](uint8_t* Buffer, uint32_t Owner, uint32_t Upper, uint32_t Position,
                          uint32_t AccessFlags) {
    WritePage(Buffer, Owner, Upper, Position, AccessFlags);
  };
  PageCache_->SetReadIO(readPage);
  PageCache_->SetWriteIO(writePage);
  PageCache_->SetReadRunIO([this](uint8_t* Buffer, uint32_t Position, int32_t Count) {
    return File_->ReadAt(Position, Buffer, Count);
  });
  TransactionCache_->SetReadIO(readPage);
  TransactionCache_->SetWriteIO(writePage);
  // The transaction cache holds the blocks that several tables share a page
  // with (table headers, the global header, the table maps): a commit
  // writes the bytes it changed, never a neighbour's as it read them. Its
  // pages are never encrypted and keep their buffers until the commit is
  // done.
  TransactionCache_->SetWriteRangeIO(
      [this](const uint8_t* Buffer, uint32_t Position, int32_t Count) {
        WriteOut(Buffer, Position, Count, "TZelFile.WritePage", true);
      });
  PageCache_->SetSpillIO(SpillIO());
  TransactionCache_->SetSpillIO(SpillIO());
  // The transaction cache holds a few pages but in large transactions: the
  // page cache reads into what it leaves unused.
  TCacheMgr::ShareSizes(*PageCache_, *TransactionCache_);
  BlockCache_->SetReadIO([this](uint8_t* Buffer, uint32_t Owner, uint32_t Size, uint32_t Upper,
                                uint32_t Position, uint32_t AccessFlags) {
    ReadBlockIO(Buffer, Owner, Size, Upper, Position, AccessFlags);
  });
  BlockCache_->SetWriteIO([this](uint8_t* Buffer, uint32_t Owner, uint32_t Size, uint32_t Upper,
                                 uint32_t Position, uint32_t AccessFlags) {
    WriteBlockIO(Buffer, Owner, Size, Upper, Position, AccessFlags);
  });
}

TZelFile::~TZelFile() {
  CloseZelFile();
}

int32_t TZelFile::Handle() const {
  return File_->IsOpen() ? 1 : 0;
}

// ---------------------------------------------------------------- keys

void TZelFile::SetXORKeyBuf(const void* Buf, int32_t Len) {
  if (CheckOpen())
    ZelDatabaseError(ZelErrInternal, "TZelFile.SetXORKeyBuf",
                     "Cannot set Crypt key on an opened file", this);
  if (Len < 0 || (Len > 0 && Buf == nullptr))
    ZelDatabaseError(ZelErrInternal, "TZelFile.SetXORKeyBuf",
                     "Error when setting XOR crypt key: Message was - Invalid key buffer", this);
  const auto* bytes = static_cast<const uint8_t*>(Buf);
  XORKey_.assign(bytes, bytes + Len);
}

void TZelFile::SetBlowKeyBuf(const void* Buf, int32_t Len) {
  if (Len <= 0 || Buf == nullptr)
    ZelDatabaseError(ZelErrInternal, "TZelFile.SetBlowKeyBuf",
                     "Crypt key error (blowfish): Message was - Invalid key length", this);
  const auto* bytes = static_cast<const uint8_t*>(Buf);
  BlowKey_.assign(bytes, bytes + Len);
  // The schedule ignores a key it cannot take, which would leave pages under
  // an old or empty state: a long key is used up to the cipher's limit.
  const int32_t used = std::min(Len, kMaxBlowfishKeyBytes);
  BlowfishInit(BlowfishData_, BlowKey_.data(), used * 8, nullptr);
}

// ---------------------------------------------------------------- open and close

int32_t TZelFile::CreateZelFile(const std::string& Name, bool FailIfExists) {
  ++ChangeStamp_;
  Shutdown(false);
  File_ = plat::FileSystem().NewFile();
  if (!File_->Create(Name, FailIfExists)) return -1;
  FileName_ = Name;
  JournalName_ = JournalFileName(FileName_);
  TDiskJournal::Discard(*File_, JournalName_);
  Spill_.Reset(FileName_, PageSize_);
  TSpillFile::RemoveLeftovers(FileName_);
  return Handle();
}

int32_t TZelFile::OpenZelFile(const std::string& Name) {
  ++ChangeStamp_;
  if (PageSize_ <= 0)
    ZelDatabaseError(ZelErrInternal, "TZelFile.OpenZelFile",
                     "Database page size not set on opening", this);
  if (XORKey_.empty())
    ZelDatabaseError(ZelErrInternal, "TZelFile.OpenZelFile", "Crypt key not set before opening",
                     this);
  Shutdown(false);
  File_ = plat::FileSystem().NewFile();
  if (!File_->Open(Name, AccessFor(OpenRead_, OpenWrite_),
                   ShareFor(OpenReadExclusive_, OpenWriteExclusive_)))
    ZelDatabaseError(ZelErrCannotOpenFile, "TZelFile.OpenZelFile",
                     "Unable to open file. Error type of: " + GetOSErrorMsg(), this);
  FileName_ = Name;
  JournalName_ = JournalFileName(FileName_);
  try {
    // Before a page is read: a commit cut short leaves its journal. One that
    // another process is playing back is waited for at the first lock.
    TDiskJournal::Recover(*File_, JournalName_);
    // What a connection that died in a large transaction left.
    Spill_.Reset(FileName_, PageSize_);
    TSpillFile::RemoveLeftovers(FileName_);
    const int64_t size = File_->Size();
    const int64_t quarter = size < 0 ? 0 : (size / PageSize_) / 4;
    const int32_t cacheSize = static_cast<int32_t>(std::clamp<int64_t>(quarter, 50, 1000));
    PageCache_->Open(cacheSize, PageSize_);
    BlockCache_->Open();
    TransactionCache_->Open(cacheSize, PageSize_);
    ScratchBuffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(PageSize_));
  } catch (...) {
    Shutdown(false);
    throw;
  }
  return Handle();
}

void TZelFile::CloseZelFile() {
  ++ChangeStamp_;
  Shutdown(true);
}

void TZelFile::Shutdown(bool DropKeys) {
  SeenSize_ = 0;
  PrefetchSpans_.clear();
  PageCache_->Close();
  BlockCache_->Close();
  TransactionCache_->Close();
  Spill_.Drop();
  TransactionActive_ = false;
  TransactionFileEnd_ = 0;
  EndHeld_ = false;
  File_->Close();
  ScratchBuffer_.reset();
  if (!DropKeys) return;
  XORKey_.clear();
  BlowKey_.clear();
  BlowfishBurn(BlowfishData_);
}

// ---------------------------------------------------------------- routing

void TZelFile::CheckAccess(uint32_t TableID, uint32_t Position, int32_t Count,
                           const char* Context) const {
  // No page of the file lies at or past its size limit, and positions must
  // not wrap round into the start of the file.
  if (Count < 0 || int64_t{Position} + Count > kMaxFileSize)
    ZelDatabaseError(ZelErrInternal, Context, "Invalid file position", this);
  if (TableID <= kMaxTableID) return;
  if (TDBLogger* logger = GDBLogger()) logger->LogItem("ZelFile", "Invalid table id");
}

int32_t TZelFile::SeekAndReadZelFile(void* Buf, uint32_t Position, int32_t Count, uint32_t TableID,
                                     uint32_t AccessFlags) {
  CheckAccess(TableID, Position, Count, "TZelFile.SeekAndReadZelFile");
  if (UsesPageCache(AccessFlags))
    return PageCache_->ReadCache(Buf, TableID, 0, Position, Count, AccessFlags);
  if (!TransactionActive_) {
    if (PrefetchSpans_.empty() || !ServePrefetched(Buf, Position, Count))
      ReadPlain(Buf, Position, Count, "TZelFile.SeekAndReadZelFile");
    return Count;
  }
  return TransactionCache_->ReadCacheToPageBoundary(Buf, 0, Position, Count, 0);
}

int32_t TZelFile::SeekAndWriteZelFile(const void* Buf, uint32_t Position, int32_t Count,
                                      uint32_t TableID, uint32_t AccessFlags) {
  ++ChangeStamp_;
  CheckAccess(TableID, Position, Count, "TZelFile.SeekAndWriteZelFile");
  if (UsesPageCache(AccessFlags))
    return PageCache_->WriteCache(Buf, TableID, 0, Position, Count, AccessFlags);
  if (!TransactionActive_) {
    WritePlain(Buf, Position, Count, "TZelFile.SeekAndWriteZelFile");
    return Count;
  }
  return TransactionCache_->WriteCacheToPageBoundary(Buf, 0, Position, Count, 0);
}

int32_t TZelFile::SeekAndReadZelFileByRef(uint32_t Position, int32_t Count, uint32_t TableID,
                                          uint32_t AccessFlags, uint8_t*& Pointer,
                                          TPageNotes** Notes) {
  CheckAccess(TableID, Position, Count, "TZelFile.SeekAndReadZelFileByRef");
  if (!UsesPageCache(AccessFlags))
    ZelDatabaseError(ZelErrInternal, "TZelFile.SeekAndReadZelFileByRef",
                     "SeekAndReadZelFileByRef failed to access cache", this);
  return PageCache_->ReadCacheByRef(TableID, 0, Position, Count, AccessFlags, Pointer, Notes);
}

int32_t TZelFile::SeekAndWriteZelFileByRef(const void* Buf, uint32_t Position, int32_t Count,
                                           uint32_t TableID, uint32_t AccessFlags) {
  ++ChangeStamp_;
  CheckAccess(TableID, Position, Count, "TZelFile.SeekAndWriteZelFileByRef");
  if (!UsesPageCache(AccessFlags))
    ZelDatabaseError(ZelErrInternal, "TZelFile.SeekAndWriteZelFileByRef",
                     "SeekAndWriteZelFileByRef accessed in error", this);
  return PageCache_->WriteCacheByRef(Buf, TableID, 0, Position, Count, AccessFlags);
}

uint32_t TZelFile::SeekAndAppendZelFile(const void* Buf, int32_t Count, uint32_t TableID,
                                        uint32_t AccessFlags) {
  ++ChangeStamp_;
  const int64_t position = SeekZelEof();
  if (position < 0)
    ZelDatabaseError(ZelErrSystemFileIO, "TZelFile.SeekAndAppendZelFile",
                     "Unable to seek for file write operation", this);
  if (position + std::max(Count, 0) > kMaxFileSize)
    ZelDatabaseError(ZelErrFileSizeLimit, "TZelFile.SeekAndAppendZelFile", "", this);
  SeekAndWriteZelFile(Buf, static_cast<uint32_t>(position), Count, TableID, AccessFlags);
  if (TransactionActive_)
    TransactionFileEnd_ = static_cast<uint32_t>(position + std::max(Count, 0));
  return static_cast<uint32_t>(position);
}

int64_t TZelFile::SeekZelEof() {
  if (EndHeld_) return TransactionFileEnd_;
  const int64_t size = File_->Size();
  if (size < 0 || !TransactionActive_) return size;
  // Another process may have appended since the transaction began; what this
  // transaction appends goes after that.
  return std::max<int64_t>(size, TransactionFileEnd_);
}

int64_t TZelFile::SizeCovering(uint64_t End) {
  if (SeenSize_ != 0 && End <= SeenSize_) return static_cast<int64_t>(SeenSize_);
  const int64_t size = SeekZelEof();
  SeenSize_ = size < 0 ? 0 : static_cast<uint64_t>(size);
  return size;
}

void TZelFile::HoldEnd() {
  if (!TransactionActive_ || EndHeld_) return;
  const int64_t size = File_->Size();
  // A size the file would not give, or one past the limit, is left to
  // SeekZelEof's callers to report.
  if (size < 0 || size > kMaxFileSize) return;
  TransactionFileEnd_ = std::max(TransactionFileEnd_, static_cast<uint32_t>(size));
  EndHeld_ = true;
}

int32_t TZelFile::ReadThroughZelFile(void* Buf, uint32_t Position, int32_t Count) {
  CheckAccess(0, Position, Count, "TZelFile.ReadThroughZelFile");
  if (!TransactionActive_) {
    ReadPlain(Buf, Position, Count, "TZelFile.ReadThroughZelFile");
    return Count;
  }
  return TransactionCache_->ReadCacheToPageBoundary(Buf, 0, Position, Count, 0);
}

int32_t TZelFile::WriteThroughZelFile(const void* Buf, uint32_t Position, int32_t Count) {
  ++ChangeStamp_;
  CheckAccess(0, Position, Count, "TZelFile.WriteThroughZelFile");
  if (!TransactionActive_) {
    WritePlain(Buf, Position, Count, "TZelFile.WriteThroughZelFile");
    return Count;
  }
  return TransactionCache_->WriteCacheToPageBoundary(Buf, 0, Position, Count, 0);
}

void TZelFile::ReleasePage(uint32_t Position, const void* Buf) {
  ++ChangeStamp_;
  const uint32_t base = PageCache_->GetBaseAddress(Position);
  if (!TransactionActive_) {
    WritePlain(Buf, Position, PageSize_, "TZelFile.ReleasePage");
    PageCache_->RemovePage(base, 0);
    return;
  }
  PageCache_->WriteCache(Buf, 0, 0, Position, PageSize_, 0);
  PageCache_->RemoveAfterWrite(base, 0);
}

// ---------------------------------------------------------------- transactions

void TZelFile::StartTransaction() {
  // Starting changes nothing in the file: what was read under a lock still
  // held stays current.
  if (TransactionActive_)
    ZelDatabaseError(ZelErrTransactionAlreadyActive, "TZelFile.StartTransaction", "", this);
  if (!CheckOpen()) ZelDatabaseError(ZelErrCannotOpenFile, "TZelFile.StartTransaction", "", this);
  // A size seen since the last lock was taken will do: SeekZelEof asks the
  // file again and appends after whichever end is further.
  const int64_t size = SeenSize_ != 0 ? static_cast<int64_t>(SeenSize_) : File_->Size();
  if (size < 0)
    ZelDatabaseError(ZelErrSystemFileIO, "TZelFile.StartTransaction", "Unable to get file size",
                     this);
  if (size > kMaxFileSize)
    ZelDatabaseError(ZelErrFileSizeLimit, "TZelFile.StartTransaction", "", this);
  PageCache_->StartTransaction();
  BlockCache_->StartTransaction();
  TransactionCache_->StartTransaction();
  TransactionFileEnd_ = static_cast<uint32_t>(size);
  EndHeld_ = false;
  TransactionActive_ = true;
}

void TZelFile::Commit(bool Durable) {
  ++ChangeStamp_;
  if (!TransactionActive_) ZelDatabaseError(ZelErrNoTransaction, "TZelFile.Commit", "", this);
  // The caches hand over their writes first, so that the journal can hold
  // the original of every byte before the first one is overwritten.
  TJournalWrites writes;
  // One write a page mostly: a large transaction's list is not grown, and
  // copied, step by step.
  writes.Reserve(PageCache_->DirtyPageCount() + TransactionCache_->DirtyPageCount());
  {
    Pending_ = &writes;
    struct TPendingGuard {
      TJournalWrites*& Pending;
      ~TPendingGuard() { Pending = nullptr; }
    } guard{Pending_};
    // The page caches keep what they grew to (and so the buffers the
    // writes point into) until the writes are made.
    PageCache_->Commit(true);
    BlockCache_->Commit();
    TransactionCache_->Commit(true);
  }
  struct TTrimGuard {
    TZelFile& File;
    ~TTrimGuard() {
      File.PageCache_->Trim();
      File.TransactionCache_->Trim();
      // The spilled pages are in the file, or the commit failed.
      File.Spill_.Drop();
    }
  } trim{*this};
  try {
    if (Journalled_) {
      // A transaction that only read has nothing to journal.
      if (!writes.Empty()) TDiskJournal(*File_, JournalName_).Apply(writes, Durable);
    } else {
      std::vector<uint8_t> copy;
      for (size_t i = 0; i < writes.Count(); ++i) {
        const auto length = static_cast<int64_t>(writes.Size(i));
        const uint8_t* bytes = writes.Data(i);
        if (!writes.InMemory(i)) {
          copy.resize(writes.Size(i));
          if (!writes.CopyTo(i, copy.data()))
            ZelDatabaseError(ZelErrDiskRead, "TZelFile.Commit", "", this);
          bytes = copy.data();
        }
        if (File_->WriteAt(writes.Position(i), bytes, length) != length)
          ZelDatabaseError(ZelErrDiskWrite, "TZelFile.Commit", "", this);
      }
      if (Durable && !File_->Flush())
        ZelDatabaseError(ZelErrSystemFileIO, "TZelFile.Commit", "", this);
    }
  } catch (...) {
    // The caches hold the commit's pages as written: they must not be
    // served when the file kept (or got back) the old ones.
    ++UndoCount_;
    SeenSize_ = 0;
    EndHeld_ = false;
    PageCache_->ClearCache();
    throw;
  }
  TransactionCache_->ClearCache();
  TransactionFileEnd_ = 0;
  EndHeld_ = false;
  TransactionActive_ = false;
}

void TZelFile::Rollback() {
  ++ChangeStamp_;
  if (!TransactionActive_) ZelDatabaseError(ZelErrNoTransaction, "TZelFile.Rollback", "", this);
  ++UndoCount_;
  SeenSize_ = 0;
  std::exception_ptr failure;
  auto step = [&failure](auto&& Action) {
    try {
      Action();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // A commit that failed half-way leaves some caches out of their
  // transaction already.
  step([this] {
    if (PageCache_->InTransaction()) PageCache_->Rollback();
  });
  step([this] {
    if (BlockCache_->InTransaction()) BlockCache_->Rollback();
  });
  step([this] {
    if (TransactionCache_->InTransaction()) TransactionCache_->Rollback();
    TransactionCache_->ClearCache();
  });
  Spill_.Drop();
  TransactionFileEnd_ = 0;
  EndHeld_ = false;
  TransactionActive_ = false;
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- file maintenance

bool TZelFile::RecoverJournal() {
  // Nothing this handle read moves unless a journal is played back (which
  // drops the cached pages and moves the stamp); that another process may
  // have committed to the table being locked is the lock's own stamp
  // (TDiskMgr::TableStamp).
  SeenSize_ = 0;
  if (!CheckOpen() || FileName_.empty()) return true;
  const TDiskJournal::TRecovery recovery = TDiskJournal::Recover(*File_, JournalName_);
  if (recovery == TDiskJournal::TRecovery::PlayedBack) {
    // A transaction that has not taken the header write lock appended
    // nothing: its end is the file's as played back, not the one a dead
    // commit had grown it to as the transaction began. Appending after that
    // would leave pages nobody was given.
    if (TransactionActive_ && !EndHeld_) {
      const int64_t size = File_->Size();
      if (size >= 0 && size <= kMaxFileSize) TransactionFileEnd_ = static_cast<uint32_t>(size);
    }
    EndHeld_ = false;
    DropCachedPages();
  }
  return recovery != TDiskJournal::TRecovery::Pending;
}

void TZelFile::DropCachedPages() {
  ++ChangeStamp_;
  SeenSize_ = 0;
  // A cached page may hold bytes the dead commit left, or bytes older than
  // what the playback restored. What this connection has pending is its own
  // and stays: it holds write locks no dead commit could have passed.
  if (TransactionActive_) {
    PageCache_->ClearCleanPages();
  } else {
    PageCache_->ClearCache();
  }
}

void TZelFile::LockTaken() {
  SeenSize_ = 0;
  PrefetchSpans_.clear();
  if (TransactionActive_) TransactionCache_->RefreshUnwritten();
}

void TZelFile::PrefetchPlain(uint32_t Position, int32_t Count, std::span<const TByteSpan> Spans) {
  PrefetchSpans_.clear();
  if (TransactionActive_ || !CheckOpen() || Count <= 0) return;
  Prefetched_.resize(static_cast<size_t>(Count));
  if (File_->ReadAt(Position, Prefetched_.data(), Count) != Count) return;
  PrefetchPosition_ = Position;
  PrefetchStamp_ = ChangeStamp_;
  for (const TByteSpan& span : Spans)
    if (span.Position >= Position && span.Count > 0 &&
        uint64_t{span.Position} + span.Count <= uint64_t{Position} + static_cast<uint32_t>(Count))
      PrefetchSpans_.push_back(span);
}

bool TZelFile::ServePrefetched(void* Buf, uint32_t Position, int32_t Count) {
  if (PrefetchStamp_ != ChangeStamp_) {
    PrefetchSpans_.clear();
    return false;
  }
  const auto it =
      std::find_if(PrefetchSpans_.begin(), PrefetchSpans_.end(), [&](const TByteSpan& S) {
        return S.Position == Position && static_cast<int64_t>(S.Count) == Count;
      });
  if (it == PrefetchSpans_.end()) return false;
  std::memcpy(Buf, Prefetched_.data() + (Position - PrefetchPosition_), static_cast<size_t>(Count));
  PrefetchSpans_.erase(it);
  return true;
}

void TZelFile::FlushBuffers() {
  if (!CheckOpen()) return;
  if (!File_->Flush())
    ZelDatabaseError(ZelErrSystemFileIO, "TZelFile.FlushBuffers",
                     "The file buffers could not be flushed", this);
}

void TZelFile::CopyZelFile(const std::string& Name) {
  if (!CheckOpen()) ZelDatabaseError(ZelErrCannotOpenFile, "TZelFile.CopyZelFile", "", this);
  // A copy made while another process commits, or beside a dead writer's
  // journal, would hold half a commit: the journal is held as a commit
  // holds it until the copy is made.
  TDiskJournal journal(*File_, JournalName_);
  if (OpenWrite_ && journal.Hold()) DropCachedPages();
  const std::unique_ptr<plat::TFile> target = plat::FileSystem().NewFile();
  if (!target->Create(Name))
    ZelDatabaseError(ZelErrSystemFileIO, "TZelFile.CopyZelFile",
                     "The file could not be copied correctly", this);
  if (!plat::CopyFileContent(*File_, *target))
    ZelDatabaseError(ZelErrSystemFileIO, "TZelFile.CopyZelFile",
                     "The file could not be copied correctly", this);
  journal.Release();
}

// ---------------------------------------------------------------- page and block I/O

void TZelFile::EncryptPage(const uint8_t* Source, uint8_t* Target, uint32_t Owner,
                           uint32_t AccessFlags) {
  CryptPage(Source, Target, Owner, AccessFlags, true);
}

void TZelFile::DecryptPage(const uint8_t* Source, uint8_t* Target, uint32_t Owner,
                           uint32_t AccessFlags) {
  CryptPage(Source, Target, Owner, AccessFlags, false);
}

void TZelFile::CryptPage(const uint8_t* Source, uint8_t* Target, uint32_t Owner,
                         uint32_t AccessFlags, bool Encrypt) {
  // The XOR scheme is its own inverse.
  if ((AccessFlags & afXOR) != 0) {
    XORCryptBuf(Source, Target, XORKey_.data(), static_cast<int32_t>(Owner),
                static_cast<int32_t>(XORKey_.size()), PageSize_);
    return;
  }
  if (BlowKey_.empty())
    ZelDatabaseError(ZelErrInternal, Encrypt ? "TZelFile.EncryptPage" : "TZelFile.DecryptPage",
                     "Crypt key error (blowfish): Message was - Key not set", this);
  // Every page starts from the same vector, so a page encrypts the same way
  // whatever was written before it.
  BlowfishReset(BlowfishData_);
  if (Encrypt) {
    BlowfishEncryptCFB(BlowfishData_, Source, Target, PageSize_);
  } else {
    BlowfishDecryptCFB(BlowfishData_, Source, Target, PageSize_);
  }
  BlowfishReset(BlowfishData_);
}

void TZelFile::ReadPage(uint8_t* Buffer, uint32_t Owner, uint32_t /*Upper*/, uint32_t Position,
                        uint32_t AccessFlags) {
  const bool crypt = (AccessFlags & (afXOR | afBlowfish)) != 0;
  if (crypt && (!ScratchBuffer_ || ((AccessFlags & afXOR) != 0 && XORKey_.empty())))
    ZelDatabaseError(ZelErrInternal, "TZelFile.ReadPage", "Object not initialized", this);
  uint8_t* target = crypt ? ScratchBuffer_.get() : Buffer;
  if (File_->ReadAt(Position, target, PageSize_) != PageSize_)
    ZelDatabaseError(ZelErrDiskRead, "TZelFile.ReadPage", "Unable to complete file read operation",
                     this);
  if (crypt) DecryptPage(target, Buffer, Owner, AccessFlags);
}

void TZelFile::WritePage(uint8_t* Buffer, uint32_t Owner, uint32_t /*Upper*/, uint32_t Position,
                         uint32_t AccessFlags) {
  const bool crypt = (AccessFlags & (afXOR | afBlowfish)) != 0;
  if (crypt && (!ScratchBuffer_ || ((AccessFlags & afXOR) != 0 && XORKey_.empty())))
    ZelDatabaseError(ZelErrInternal, "TZelFile.WritePage", "Object not initialized", this);
  const uint8_t* source = Buffer;
  if (crypt) {
    EncryptPage(Buffer, ScratchBuffer_.get(), Owner, AccessFlags);
    source = ScratchBuffer_.get();
  }
  // A plain page is written from its cache slot, which keeps its bytes
  // until the commit is done; an encrypted one passes through the scratch
  // buffer and is copied.
  WriteOut(source, Position, PageSize_, "TZelFile.WritePage", !crypt);
}

void TZelFile::WriteOut(const void* Buf, uint32_t Position, int32_t Count, const char* Context,
                        bool Stable) {
  if (Pending_ != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(Buf);
    const auto size = static_cast<uint32_t>(Count);
    if (Stable) {
      Pending_->AddReferenced(Position, bytes, size);
    } else {
      Pending_->AddCopy(Position, bytes, size);
    }
    return;
  }
  if (File_->WriteAt(Position, Buf, Count) != Count)
    ZelDatabaseError(ZelErrDiskWrite, Context, "Unable to complete file write operation", this);
}

TSpillIO TZelFile::SpillIO() {
  TSpillIO io;
  io.Put = [this](const uint8_t* Buffer, uint32_t Owner, uint32_t AccessFlags, int64_t Slot) {
    const uint8_t* source = Buffer;
    if ((AccessFlags & (afXOR | afBlowfish)) != 0) {
      // Encrypted pages stay encrypted on the disk, in the spill file too.
      EncryptPage(Buffer, ScratchBuffer_.get(), Owner, AccessFlags);
      source = ScratchBuffer_.get();
    }
    return Spill_.Put(source, Slot);
  };
  io.Get = [this](uint8_t* Buffer, uint32_t Owner, uint32_t AccessFlags, int64_t Slot) {
    const bool crypt = (AccessFlags & (afXOR | afBlowfish)) != 0;
    Spill_.Get(Slot, crypt ? ScratchBuffer_.get() : Buffer);
    if (crypt) DecryptPage(ScratchBuffer_.get(), Buffer, Owner, AccessFlags);
  };
  io.Free = [this](int64_t Slot) { Spill_.Free(Slot); };
  io.Write = [this](int64_t Slot, uint32_t Offset, uint32_t Lower, int32_t Count) {
    const int64_t at = Spill_.Position(Slot) + Offset;
    if (Pending_ != nullptr && Spill_.File() != nullptr) {
      Pending_->AddInFile(Lower, *Spill_.File(), at, static_cast<uint32_t>(Count));
      return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(Count));
    if (Spill_.File() == nullptr || Spill_.File()->ReadAt(at, bytes.data(), Count) != Count)
      ZelDatabaseError(ZelErrDiskRead, "TZelFile.WritePage", "Unable to read a spilled page", this);
    WriteOut(bytes.data(), Lower, Count, "TZelFile.WritePage");
  };
  return io;
}

void TZelFile::ReadPlain(void* Buf, uint32_t Position, int32_t Count, const char* Context) {
  if (Count <= 0) return;
  if (File_->ReadAt(Position, Buf, Count) != Count)
    ZelDatabaseError(ZelErrDiskRead, Context, "Unable to complete file read operation", this);
}

void TZelFile::WritePlain(const void* Buf, uint32_t Position, int32_t Count, const char* Context) {
  if (Count <= 0) return;
  WriteOut(Buf, Position, Count, Context);
}

void TZelFile::ReadBlockIO(uint8_t* Buffer, uint32_t /*Owner*/, uint32_t Size, uint32_t /*Upper*/,
                           uint32_t Position, uint32_t /*AccessFlags*/) {
  ReadPlain(Buffer, Position, static_cast<int32_t>(Size), "TZelFile.ReadBlock");
}

void TZelFile::WriteBlockIO(uint8_t* Buffer, uint32_t /*Owner*/, uint32_t Size, uint32_t /*Upper*/,
                            uint32_t Position, uint32_t /*AccessFlags*/) {
  WritePlain(Buffer, Position, static_cast<int32_t>(Size), "TZelFile.WriteBlock");
}

}  // namespace zel
