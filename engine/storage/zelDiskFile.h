#pragma once
// The open database file. It is the only class that reads or writes the
// file; every access names an owner (table ID) and access flags and is routed
// to the page cache (cache A), to the transaction cache (cache B) or straight
// to the file. Pages are encrypted on their way from cache A to the disk and
// decrypted on the way back.
//
// Access flags: 1 use the page cache, 2 XOR scrambling, 4 Blowfish (XOR wins
// when both are set). Tables use 1, 3 or 5.
//
// Invariants:
//  1. ScratchBuffer holds PageSize bytes exactly while the file is open.
//  2. TransactionActive only while open; TransactionFileEnd is 0 outside a
//     transaction and, inside one, at least the file's size when it began.
//  3. A page whose access flags ask for encryption reaches the disk only
//     through the page-write callback, which encrypts it.
//  4. What may be cached across a lock: another process can change any
//     page whose lock this handle does not hold. So
//     a. the transaction cache (cache B: table headers, the table maps, the
//        global header, map pages; blocks that several tables share a page
//        with) serves nothing read before the latest lock was taken afresh:
//        LockTaken drops its clean pages and reads again the bytes of its
//        dirty pages that the transaction did not write; and at commit it
//        writes only the bytes the transaction wrote (TCacheMgr
//        invariant 6);
//     b. the page cache (cache A) keeps a table's pages across its locks;
//        they are checked by the table header's change count, read under
//        the table's lock (TTableHeader::ReadHeader drops the table's pages
//        when it moved, or when this handle's last write of it may have
//        been undone since: UndoCount), and a journal played back drops
//        them all;
//     c. the file size seen (SizeCovering) is forgotten at every lock taken
//        afresh and whenever the file may have shrunk;
//     d. inside a transaction that holds the header write lock, the file's
//        logical end (TransactionFileEnd) is settled (HoldEnd): every process
//        grows the file only under that lock, so the end is not asked of the
//        file again until the transaction ends or a journal is played back.
//  e. plain reads a grouped lock expects (PrefetchPlain: the headers of
//     the tables just locked) are served from one read made after that
//     lock was taken, each once, and only while no lock was taken afresh
//     and ChangeStamp has not moved since (every write, transaction end,
//     lock released and journal played back moves it).
//  5. A transaction's changed pages beyond a page cache's size wait in the
//     connection's spill file (TSpillFile), encrypted as in the database;
//     commit writes them from there through the journal, and the spill file
//     goes at the end of every transaction.
//  6. The two page caches share their sizes (TCacheMgr::ShareSizes): cache A
//     reads into the slots cache B leaves unused, which are all of them
//     outside a transaction, and gives them back as cache B needs them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/zelCrypt.h"
#include "engine/storage/zelDiskCache.h"
#include "engine/storage/zelDiskJournal.h"
#include "engine/storage/zelDiskSpill.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/Object.h"

namespace zel {

// Access flag bits.
inline constexpr uint32_t afCached = 1;
inline constexpr uint32_t afXOR = 2;
inline constexpr uint32_t afBlowfish = 4;

class TZelFile : public plat::TObject {
 public:
  TZelFile();
  TZelFile(const TZelFile&) = delete;
  TZelFile& operator=(const TZelFile&) = delete;
  ~TZelFile() override;

  std::string ClassName() const override { return "TZelFile"; }

  // 1 while the file is open, 0 when closed (the file system behind it need
  // not be the operating system's, so there is no descriptor to give).
  int32_t Handle() const;
  bool CheckOpen() const { return Handle() > 0; }

  bool OpenRead() const { return OpenRead_; }
  bool OpenWrite() const { return OpenWrite_; }
  bool OpenReadExclusive() const { return OpenReadExclusive_; }
  bool OpenWriteExclusive() const { return OpenWriteExclusive_; }
  void SetOpenRead(bool Value) { OpenRead_ = Value; }
  void SetOpenWrite(bool Value) { OpenWrite_ = Value; }
  void SetOpenReadExclusive(bool Value) { OpenReadExclusive_ = Value; }
  void SetOpenWriteExclusive(bool Value) { OpenWriteExclusive_ = Value; }
  int32_t PageSize() const { return PageSize_; }
  void SetPageSize(int32_t Value) { PageSize_ = Value; }
  bool CacheActive() const { return CacheActive_; }
  void SetCacheActive(bool Value) { CacheActive_ = Value; }
  bool GetTransactionActive() const { return CheckOpen() && TransactionActive_; }
  uint32_t TransactionFileEnd() const { return TransactionFileEnd_; }

  TCacheMgr& PageCache() { return *PageCache_; }
  // The open file itself: the lock file's parent lock is a byte lock on it.
  plat::TFile& OSFile() { return *File_; }
  TCacheBlockMgr& BlockCache() { return *BlockCache_; }
  TCacheMgr& TransactionCache() { return *TransactionCache_; }
  TSpillFile& Spill() { return Spill_; }

  // Only while the file is closed.
  void SetXORKeyBuf(const void* Buf, int32_t Len);
  // At any time. A key longer than the cipher takes (56 bytes) is used up to
  // that length.
  void SetBlowKeyBuf(const void* Buf, int32_t Len);

  // Creates Name empty, read-write and exclusive; returns the handle, or 0 or
  // less when the file could not be created. With FailIfExists an existing
  // file is left alone and the call fails.
  int32_t CreateZelFile(const std::string& Name, bool FailIfExists = false);
  int32_t OpenZelFile(const std::string& Name);
  void CloseZelFile();

  int32_t SeekAndReadZelFile(void* Buf, uint32_t Position, int32_t Count, uint32_t TableID,
                             uint32_t AccessFlags);
  int32_t SeekAndWriteZelFile(const void* Buf, uint32_t Position, int32_t Count, uint32_t TableID,
                              uint32_t AccessFlags);
  // Cached accesses only: Pointer is set into the cached page (Notes as
  // TCacheMgr::ReadCacheByRef).
  int32_t SeekAndReadZelFileByRef(uint32_t Position, int32_t Count, uint32_t TableID,
                                  uint32_t AccessFlags, uint8_t*& Pointer,
                                  TPageNotes** Notes = nullptr);
  // The notes kept with the page cached at Position, null when the access
  // does not go through the page cache or the page is not there.
  TPageNotes* PageNotes(uint32_t Position, uint32_t TableID, uint32_t AccessFlags) {
    return UsesPageCache(AccessFlags) ? PageCache_->PageNotes(TableID, 0, Position) : nullptr;
  }
  // The page cache an access of AccessFlags goes through, null when none.
  TCacheMgr* PageCacheFor(uint32_t AccessFlags) {
    return UsesPageCache(AccessFlags) ? PageCache_.get() : nullptr;
  }
  // Marks a page changed through such a pointer as written.
  int32_t SeekAndWriteZelFileByRef(const void* Buf, uint32_t Position, int32_t Count,
                                   uint32_t TableID, uint32_t AccessFlags);
  // The same for a whole page that the running transaction changed already,
  // found through its notes (TCacheMgr::RewriteDirtyByRef); false, nothing
  // done, when it is not such a page.
  // Inline, as UsesPageCache: a B-tree delete marks pages written this way
  // several times for each key.
  bool RewriteDirtyPageByRef(TPageNotes& Notes, uint32_t Position, uint32_t TableID,
                             uint32_t AccessFlags) {
    // The page was read and written through the cache at this position in
    // the transaction: the checks of the first write hold.
    if (!UsesPageCache(AccessFlags) ||
        !PageCache_->RewriteDirtyByRef(Notes, TableID, Position, AccessFlags))
      return false;
    ++ChangeStamp_;
    return true;
  }
  // Writes at the logical end of the file; returns the position written.
  uint32_t SeekAndAppendZelFile(const void* Buf, int32_t Count, uint32_t TableID,
                                uint32_t AccessFlags);
  // Uncached, unencrypted accesses for the file's own headers.
  int32_t ReadThroughZelFile(void* Buf, uint32_t Position, int32_t Count);
  int32_t WriteThroughZelFile(const void* Buf, uint32_t Position, int32_t Count);
  // Writes one whole page unencrypted and drops it from the page cache.
  void ReleasePage(uint32_t Position, const void* Buf);

  int64_t SeekZelBof() { return 0; }
  // The file's size, or the logical end during a transaction; -1 when the
  // size cannot be read.
  int64_t SeekZelEof();
  // SeekZelEof as last seen, when that reaches End; otherwise asked again.
  // For range checks of addresses read under a lock: what was seen is
  // forgotten whenever a lock is taken afresh, and when the file may have
  // shrunk (rollback, a commit played back).
  int64_t SizeCovering(uint64_t End);
  // Inside a transaction that holds the header write lock: its logical end
  // can no longer move under another process, so SeekZelEof answers without
  // asking the file (invariant 4d). Nothing outside a transaction.
  void HoldEnd();
  int64_t SeekZelPosition(int64_t Pos) { return Pos; }

  void StartTransaction();
  // The transaction's pages reach the file through the commit journal; with
  // Durable the journal and then the file are flushed to the disk before the
  // journal goes.
  void Commit(bool Durable = false);
  void Rollback();
  // Whether the transaction holds a change that its commit would write.
  bool HasPendingWrites() const {
    return PageCache_->HasDirtyPages() || BlockCache_->Count() > 0 ||
           TransactionCache_->HasDirtyPages();
  }
  // Off only in the benchmark that measures what the journal costs.
  void SetJournalled(bool Value) { Journalled_ = Value; }
  // Moves on with every write, transaction boundary and journal played back
  // through this handle: what was read at an equal stamp is still what the
  // file holds, as long as no other process could write meanwhile (the
  // table's lock held throughout: TDiskMgr::TableStamp).
  uint64_t ChangeStamp() const { return ChangeStamp_; }
  void NoteChange() { ++ChangeStamp_; }
  // Moves on with every transaction taken back (a rollback, a failed
  // commit): what this handle wrote before may not be in the file.
  uint64_t UndoCount() const { return UndoCount_; }

  // Plays back the journal of a commit whose process died half-way, if
  // there is one; called as locks are taken, before pages are read. False
  // while another process may be playing it back: nothing may be read yet.
  bool RecoverJournal();
  // A lock was taken afresh: what the transaction cache read before is
  // read again before it is served (invariant 4).
  void LockTaken();
  // Outside a transaction, right after locks were taken: reads the bytes of
  // [Position, Position + Count) at once for the plain reads of exactly
  // Spans that follow (invariant 4e). Nothing when the read fails: each
  // span is then read on its own and reports its own error.
  void PrefetchPlain(uint32_t Position, int32_t Count, std::span<const TByteSpan> Spans);

  void FlushBuffers();
  void CopyZelFile(const std::string& Name);

 private:
  // Closes the caches and the handle; CloseZelFile also drops the keys.
  void Shutdown(bool DropKeys);
  // After a playback of a dead writer's journal: drops the cached pages
  // but what this connection's transaction changed.
  void DropCachedPages();
  // Page callbacks of the two page caches.
  void ReadPage(uint8_t* Buffer, uint32_t Owner, uint32_t Upper, uint32_t Position,
                uint32_t AccessFlags);
  void WritePage(uint8_t* Buffer, uint32_t Owner, uint32_t Upper, uint32_t Position,
                 uint32_t AccessFlags);
  // Block callbacks: plain positioned reads and writes.
  void ReadBlockIO(uint8_t* Buffer, uint32_t Owner, uint32_t Size, uint32_t Upper,
                   uint32_t Position, uint32_t AccessFlags);
  void WriteBlockIO(uint8_t* Buffer, uint32_t Owner, uint32_t Size, uint32_t Upper,
                    uint32_t Position, uint32_t AccessFlags);
  void ReadPlain(void* Buf, uint32_t Position, int32_t Count, const char* Context);
  // Copies a span PrefetchPlain read into Buf and forgets it; false when it
  // holds no such span (any more).
  bool ServePrefetched(void* Buf, uint32_t Position, int32_t Count);
  // The spill file's callbacks of the two page caches.
  TSpillIO SpillIO();
  void WritePlain(const void* Buf, uint32_t Position, int32_t Count, const char* Context);
  // Scrambles or enciphers one page from Source into Target.
  void EncryptPage(const uint8_t* Source, uint8_t* Target, uint32_t Owner, uint32_t AccessFlags);
  void DecryptPage(const uint8_t* Source, uint8_t* Target, uint32_t Owner, uint32_t AccessFlags);
  void CryptPage(const uint8_t* Source, uint8_t* Target, uint32_t Owner, uint32_t AccessFlags,
                 bool Encrypt);
  // True when the access goes through cache A.
  bool UsesPageCache(uint32_t AccessFlags) const {
    // Only the page-write callback encrypts, so an access that asks for
    // encryption goes through the page cache whatever else its flags say.
    if ((AccessFlags & (afXOR | afBlowfish)) != 0) return true;
    return (AccessFlags & afCached) != 0 && (CacheActive_ || TransactionActive_);
  }
  // Refuses a range past the file size limit; logs a table ID out of range.
  void CheckAccess(uint32_t TableID, uint32_t Position, int32_t Count, const char* Context) const;

  // Puts a page or block write in place, or into Pending_ while a commit
  // gathers its writes: a copy of Buf, or Buf itself when Stable (its bytes
  // stay until the commit is done).
  void WriteOut(const void* Buf, uint32_t Position, int32_t Count, const char* Context,
                bool Stable = false);

  // Made by the installed file system at each open or create.
  std::unique_ptr<plat::TFile> File_;
  std::unique_ptr<uint8_t[]> ScratchBuffer_;
  std::vector<uint8_t> XORKey_;
  std::vector<uint8_t> BlowKey_;
  uint32_t TransactionFileEnd_ = 0;
  // TransactionFileEnd_ is the logical end, settled (invariant 4d).
  bool EndHeld_ = false;
  // What SizeCovering saw last; 0 when forgotten.
  uint64_t SeenSize_ = 0;
  std::unique_ptr<TCacheMgr> PageCache_;
  std::unique_ptr<TCacheBlockMgr> BlockCache_;
  std::unique_ptr<TCacheMgr> TransactionCache_;
  TSpillFile Spill_;
  bool OpenWrite_ = false;
  bool OpenRead_ = false;
  bool OpenReadExclusive_ = false;
  bool OpenWriteExclusive_ = false;
  int32_t PageSize_ = 4096;
  bool CacheActive_ = false;
  bool TransactionActive_ = false;
  TBlowfishData BlowfishData_ = {};
  std::string FileName_;
  // The commit journal beside FileName_, named once per open.
  std::string JournalName_;
  // The writes of the commit under way, gathered before any is made.
  TJournalWrites* Pending_ = nullptr;
  bool Journalled_ = true;
  uint64_t ChangeStamp_ = 0;
  uint64_t UndoCount_ = 0;
  // What PrefetchPlain read, from PrefetchPosition_ at PrefetchStamp_, and
  // the spans still to serve from it (invariant 4e).
  std::vector<uint8_t> Prefetched_;
  uint32_t PrefetchPosition_ = 0;
  uint64_t PrefetchStamp_ = 0;
  std::vector<TByteSpan> PrefetchSpans_;
};

}  // namespace zel
