#pragma once
// The paged database file: page caches (zelDiskCache.h), the file with its
// routing and page encryption (zelDiskFile.h), the global header and page map
// (zelDiskMap.h), and the disk manager, the storage engine's door to one
// database file.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/zelApi.h"
#include "engine/storage/zelDiskCache.h"
#include "engine/storage/zelDiskFile.h"
#include "engine/storage/zelDiskMap.h"
#include "engine/storage/zelLockMgrUnit.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Object.h"

namespace zel {

// OpenFlags: access in bits 0 to 2, sharing in bits 4 to 6.
inline constexpr int32_t ofReadOnly = 0x00;
inline constexpr int32_t ofWrite = 0x01;
inline constexpr int32_t ofReadWrite = 0x02;
inline constexpr int32_t ofExclusive = 0x10;
inline constexpr int32_t ofShared = 0x40;

// The security header: 40 bytes at file offset 0x300, written and read past
// the page cache.
//   0x00 u32 size (40)   0x04 f64 creation time   0x0C u16 1   0x0E u16 1
//   0x10 SHA-1 digest of the master key, five u32 words
//   0x24 u32 CRC-32 of the 40 bytes with this field 0
inline constexpr uint32_t SecurityHeaderAddress = 0x300;
inline constexpr int32_t SecurityHeaderSize = 40;
inline constexpr int32_t shSize = 0x00;
inline constexpr int32_t shCreationTime = 0x04;
inline constexpr int32_t shWord0C = 0x0C;
inline constexpr int32_t shWord0E = 0x0E;
inline constexpr int32_t shDigest = 0x10;
inline constexpr int32_t shCRC = 0x24;

struct TSecurityHeader {
  uint32_t Size = SecurityHeaderSize;
  double CreationTime = 0;
  uint16_t Word0C = 1;
  uint16_t Word0E = 1;
  TSha1Digest Digest = {};
  uint32_t CRC = 0;
};

// The header's 40 bytes, and back.
void StoreSecurityHeader(const TSecurityHeader& Header, uint8_t* Buf);
void LoadSecurityHeader(const uint8_t* Buf, TSecurityHeader& Header);

// One database file. Invariants: GlobalHdr and MapPageMgr exist exactly
// while the file is open (or being created); HeaderWriteLocked implies
// HeaderReadLocked; the user monitor and the three lock managers exist
// together, only while a file that takes locks is open, and the header flags
// are set only while the table lock manager (when there is one) holds a lock
// of table 0.
class ZEL_API TDiskMgr : public plat::TObject {
 public:
  TDiskMgr();
  TDiskMgr(const TDiskMgr&) = delete;
  TDiskMgr& operator=(const TDiskMgr&) = delete;
  ~TDiskMgr() override;

  std::string ClassName() const override { return "TDiskMgr"; }

  TZelFile& File() { return *File_; }
  int32_t PageSize() const { return PageSize_; }
  void SetPageSize(int32_t Value) { PageSize_ = Value; }
  int32_t OpenFlags() const { return OpenFlags_; }
  void SetOpenFlags(int32_t Value) { OpenFlags_ = Value; }
  const std::string& FileName() const { return FileName_; }
  void SetFileName(const std::string& Value) { FileName_ = Value; }
  TGlobalHdr* GlobalHdr() const { return GlobalHdr_.get(); }
  TMapPageMgr* MapPageMgr() const { return MapPageMgr_.get(); }
  plat::TStrings* DebugStrings() const { return DebugStrings_; }
  void SetDebugStrings(plat::TStrings* Value) { DebugStrings_ = Value; }
  bool Exclusive() const { return Exclusive_; }
  bool ReadOnly() const { return ReadOnly_; }
  void SetReadOnly(bool Value) { ReadOnly_ = Value; }
  bool HeaderReadLocked() const { return HeaderReadLocked_; }
  bool HeaderWriteLocked() const { return HeaderWriteLocked_; }
  int32_t LockRetryInterval() const { return LockRetryInterval_; }
  void SetLockRetryInterval(int32_t Ms) { LockRetryInterval_ = Ms; }
  int32_t LockRetryCount() const { return LockRetryCount_; }
  void SetLockRetryCount(int32_t N) { LockRetryCount_ = N; }
  bool UseLocks() const { return UseLocks_; }
  bool SkipTransactionLock() const { return SkipTransactionLock_; }
  bool IsOpen() const { return File_->CheckOpen() && GlobalHdr_ != nullptr; }
  TDBUserMonitor* UserMonitor() const { return UserMonitor_.get(); }
  TBaseLockMgr* TableLockMgr() const { return TableLockMgr_.get(); }
  TBaseLockMgr* RecordLockMgr() const { return RecordLockMgr_.get(); }
  TBaseLockMgr* TransactionLockMgr() const { return TransactionLockMgr_.get(); }
  const std::string& MasterKey() const { return MasterKey_; }

  // The lock file of a database file: the extension ".zel" (in any case)
  // becomes ".lck"; with any other name every "." of the name becomes "_"
  // before ".lck" is added (orders.dat gets orders_dat.lck).
  static std::string GetLockFileName(const std::string& DatabaseName);

  // Creates the file with its system area and first map page; leaves it
  // closed.
  void CreateNewFile();
  void Open();
  void Close();

  // The file's size, or its logical end during a transaction.
  int64_t GetFileSize();
  // GetFileSize as last seen when that reaches End (see TZelFile::SizeCovering).
  int64_t FileSizeCovering(uint64_t End);
  void CopyCurrentFile(const std::string& Name);
  static bool DoCopyFile(const std::string& Source, const std::string& Target, bool FailIfExists);
  // Bytes held by the page cache, 0 when closed.
  int64_t DiskCacheSize();
  // Writes what a running transaction changed and goes on with it (its locks
  // kept), then flushes the file's buffers.
  void ForceToDisk();

  void ReadPages(uint32_t Address, int32_t Count, void* Buffer, uint32_t TableID,
                 uint32_t AccessFlags);
  void WritePages(uint32_t Address, int32_t Count, const void* Buffer, uint32_t TableID,
                  uint32_t AccessFlags);
  // Writes Count pages at the end of the file; returns their address.
  uint32_t AppendNewPages(const void* Buffer, int32_t Count, uint32_t TableID,
                          uint32_t AccessFlags);
  // Takes Count pages for the owner (TableID shl 4) or Usage, free ones when
  // the map has a run, else new ones at the end, and writes Buffer there.
  uint32_t WriteNewPages(uint32_t TableID, uint32_t AccessFlags, int32_t Count, const void* Buffer,
                         uint32_t Usage);
  void ReleasePages(uint32_t Address, int32_t Count);
  void DeleteOwnedPages(uint32_t TableID, uint32_t Usage, bool Exact);
  // Any size at any address; the ByRef forms (cached accesses only) hand out
  // or take back a pointer into the page cache.
  void ReadCustomSize(uint32_t Address, int32_t Size, uint32_t TableID, uint32_t AccessFlags,
                      void* Buffer);
  void WriteCustomSize(uint32_t Address, int32_t Size, uint32_t TableID, uint32_t AccessFlags,
                       const void* Buffer);
  // Notes as TCacheMgr::ReadCacheByRef.
  void ReadCustomSizeByRef(uint32_t Address, int32_t Size, uint32_t TableID, uint32_t AccessFlags,
                           uint8_t*& Pointer, TPageNotes** Notes = nullptr);
  void WriteCustomSizeByRef(uint32_t Address, int32_t Size, uint32_t TableID, uint32_t AccessFlags,
                            const void* Buffer);
  // The notes the page cache keeps with the page at Address, if it has it.
  TPageNotes* PageNotes(uint32_t Address, uint32_t TableID, uint32_t AccessFlags);
  // Clears List and adds the address of every block of a fixed-size store:
  // the store takes pages in runs of GetBestPageRequestSize bytes and packs
  // blocks from the start of each run.
  void ListAllocatedFixedBlocks(uint32_t BlockSize, uint32_t TableID, uint32_t Usage,
                                std::vector<uint32_t>& List);
  // The bytes a store of BlockSize blocks requests at a time: one page's
  // worth when little is wasted, else the run of up to ten times that which
  // leaves the smallest rest.
  static uint32_t GetBestPageRequestSize(uint32_t BlockSize, uint32_t PageSize);

  void ReadHeader();
  void WriteHeader();
  void SetHeaderReadLock();
  void SetHeaderWriteLock();
  void ReleaseHeaderLock();
  // The digest check of ReadSecurityHeader compares with MasterKey.
  void ReadSecurityHeader(TSecurityHeader& Header);
  void WriteSecurityHeader(TSecurityHeader& Header);
  // The master key, and the Blowfish key of strongly encrypted tables; an
  // empty key stands for the built-in default key.
  void SetCryptKey(const std::string& Key);

  void DiskStartTransaction(bool Skip);
  void DiskCommit();
  // Undoes the transaction and lets its locks go; raises only what the
  // undo itself met.
  void DiskRollback();
  // A transaction the host started (the implicit one below does not count).
  bool IsTransactionActive() const { return File_->GetTransactionActive() && !ImplicitActive_; }

  // Outside a host transaction every change runs in an implicit one, so
  // that after a crash it is all there or not there at all:
  //  1. The first table write lock (the header's included) taken outside a
  //     host transaction, or the first TImplicitTransaction, starts it. A
  //     write lock the host keeps leaves it at once (HoldTableLock).
  //  2. Meanwhile every table lock released is kept until it ends: nobody
  //     reads a page or a map entry that the file does not hold yet.
  //  3. It ends when the last of those write locks is released and the last
  //     scope is left: its pages reach the file through the commit journal,
  //     then the kept locks go. A failed scope or header write rolls it back
  //     instead.
  //  4. A host transaction that starts meanwhile commits it first and keeps
  //     its locks.
  bool ImplicitTransactionActive() const { return ImplicitActive_; }
  // One change that must be atomic also where it takes no write lock of its
  // own (or takes and gives back several): scopes nest; Commit ends this
  // one and raises what the commit met; leaving without Commit rolls the
  // implicit transaction back once the last scope ends.
  class TImplicitTransaction {
   public:
    explicit TImplicitTransaction(TDiskMgr& Disk) : Disk_(Disk), Joined_(Disk.JoinImplicit()) {}
    ~TImplicitTransaction();
    TImplicitTransaction(const TImplicitTransaction&) = delete;
    TImplicitTransaction& operator=(const TImplicitTransaction&) = delete;
    void Commit();

   private:
    TDiskMgr& Disk_;
    bool Joined_;
  };

  // A cursor's write (Held: under a table write lock the host keeps, so
  // that the implicit transaction would otherwise last until the host lets
  // the lock go: one failed write would undo every earlier one, and a crash
  // would lose them all). A held write is a step of its own: BeginWrite
  // makes sure an implicit transaction runs and says whether the write is a
  // step; EndWrite of a step commits it, or rolls it back after a
  // low-level failure, unless another write is under way, and says whether
  // it rolled back. Every write counts, so that a step inside another
  // write never commits half of that one.
  bool BeginWrite(bool Held);
  bool EndWrite(bool Step);
  // The write lock of TableID, just taken, is the host's from now on: it
  // keeps no implicit transaction open (each write under it is a step of
  // its own, BeginWrite), so it holds back no other table's writes or
  // locks. Inside a host transaction nothing changes.
  void HoldTableLock(uint32_t TableID);

  // Lock types ltRead and ltWrite. Without locks every request is granted as
  // asked and every query answers ltRead. Inside a transaction a table or
  // record lock first takes the table's transaction lock, a table write lock
  // is granted as a read lock (commit upgrades it), and releases wait for
  // the end of the transaction.
  int32_t SetTableLock(uint32_t TableID, int32_t LockType);
  void ReleaseTableLock(uint32_t TableID);
  int32_t QueryTableLockStatus(uint32_t TableID) const;
  // This handle holds a lock of the table (inside a transaction it is kept
  // until the end); no other process can commit to the table meanwhile.
  bool TableLockHeld(uint32_t TableID) const;
  // The file handle's change stamp (TZelFile::ChangeStamp).
  uint64_t ChangeStamp() const { return File_->ChangeStamp(); }
  // What this handle read of table TableID under its lock is still what the
  // file holds while Stamp stays: it moves with ChangeStamp and whenever the
  // table's lock is taken afresh (until then another process could commit
  // to the table), not when another table's is. False, no stamp, while the
  // lock is not held.
  bool TableStamp(uint32_t TableID, uint64_t& Stamp) const;
  // Read holds (a statement's run): while one is open, outside a
  // transaction, a table read lock that a cursor gives back is kept, and a
  // cursor that asks again takes it over at no cost; the change stamp stays.
  // When the last hold ends the kept locks go. A write lock asked for a
  // table whose read lock only the hold keeps starts from no lock, as it
  // would without the hold, so that two processes that both hold and both
  // want to write cannot wait on each other.
  void BeginReadHold() { ++ReadHoldDepth_; }
  void EndReadHold();
  // A table a statement's run reads, and where its header lies (0 and 0
  // when unknown).
  struct TRunTable {
    uint32_t TableID;
    uint32_t HeaderAddress;
    uint32_t HeaderSize;
  };
  // Inside a read hold, outside any transaction: read-locks the tables of a
  // run that this handle does not hold yet, before any of them is read, and
  // looks for a dead writer's journal once for all of them; the hold keeps
  // the locks, so the cursors' own lock calls cost nothing. The headers of
  // the tables locked here are read at once when they lie within a page.
  // Nothing otherwise. When a lock cannot be had, those taken here go again.
  void TakeReadLocks(std::span<const TRunTable> Tables);
  int32_t SetRecordLock(uint32_t RecordAddress, uint32_t TableID);
  void ReleaseRecordLock(uint32_t RecordAddress);
  int32_t QueryRecordLockStatus(uint32_t RecordAddress) const;
  // Every lock of the three managers, the header lock included.
  void ReleaseAllLocks();
  // One line per slot of the lock file; 0x2905 for a file without locks.
  void GetCurrentUsers(plat::TStrings& List);

 private:
  class THeaderWriteScope;
  class THeaderReadScope;

  // Implicit transactions (see TImplicitTransaction).
  bool CanStartImplicit() const;
  void StartImplicit();
  bool JoinImplicit();
  void LeaveImplicit(bool Failed);
  // Commits (or, after a failure, rolls back) the implicit transaction and
  // lets the kept locks go; with KeepLocks a commit hands them on to the host
  // transaction starting now.
  void FinishImplicit(bool KeepLocks = false);
  void ReleaseTableLockNow(uint32_t TableID);

  // Size, or the engine error for a size the file would not give.
  int64_t CheckedFileSize(int64_t Size);

  void CheckPageSize(const char* Context) const;
  void CheckPageCount(int32_t Count, const char* Context) const;
  void CreateHeaderObjects();
  void FreeHeaderObjects();
  void OpenLocks();
  void CloseLocks();
  bool LocksActive() const;
  // Plays back a dead writer's journal, waiting while another process does,
  // as for a lock; false once the lock retry bound has passed.
  bool AwaitJournal();
  // Removes TableID from the tables only a read hold keeps; whether it was
  // there.
  bool TakeHeldReadLock(uint32_t TableID);
  void CheckSize(int32_t Size, const char* Context) const;
  // Before a commit writes: raises the lock file error when the lock file
  // this connection locks in is no longer the database's.
  void CheckLocksStillCount(const char* Context);

  std::unique_ptr<TZelFile> File_;
  int32_t PageSize_ = 0;
  int32_t OpenFlags_ = ofReadWrite | ofShared;
  std::string FileName_;
  std::unique_ptr<TGlobalHdr> GlobalHdr_;
  std::unique_ptr<TMapPageMgr> MapPageMgr_;
  plat::TStrings* DebugStrings_ = nullptr;
  bool Exclusive_ = false;
  bool ReadOnly_ = false;
  bool HeaderReadLocked_ = false;
  bool HeaderWriteLocked_ = false;
  int32_t LockRetryInterval_ = 200;
  int32_t LockRetryCount_ = 10;
  bool UseLocks_ = false;
  bool SkipTransactionLock_ = false;
  std::unique_ptr<TDBUserMonitor> UserMonitor_;
  std::unique_ptr<TBaseLockMgr> TableLockMgr_;
  std::unique_ptr<TBaseLockMgr> RecordLockMgr_;
  std::unique_ptr<TBaseLockMgr> TransactionLockMgr_;
  std::string MasterKey_;
  // Open read holds, and the tables whose read lock only they keep.
  int32_t ReadHoldDepth_ = 0;
  std::vector<uint32_t> HeldReadTables_;
  // The tables TakeReadLocks locked, and their headers, kept for their room.
  std::vector<uint32_t> RunLocked_;
  std::vector<TByteSpan> RunHeaders_;
  // Per table, the count of locks taken afresh (FreshLocks_) at its latest
  // one: both only grow, so a table's stamp (the file's change stamp plus
  // this) is equal at two times only when neither moved.
  std::unordered_map<uint32_t, uint64_t> LockedAfresh_;
  uint64_t FreshLocks_ = 0;
  // The implicit transaction: whether it runs, its open scopes, the tables
  // whose write lock it started with or took since, the locks to let go at
  // its end (with whether only an upgrade goes), and whether it must be
  // rolled back.
  bool ImplicitActive_ = false;
  int32_t ImplicitScopes_ = 0;
  std::vector<uint32_t> ImplicitWriters_;
  std::vector<std::pair<uint32_t, bool>> KeptReleases_;
  bool ImplicitFailed_ = false;
  // Cursor writes under way (BeginWrite).
  int32_t Writes_ = 0;
  // One page of zeros that released pages are overwritten with.
  std::vector<uint8_t> ZeroPage_;
};

}  // namespace zel
