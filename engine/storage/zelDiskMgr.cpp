// The disk manager's share of multi-process work: the lock file and the lock
// managers, lock routing, the security header and encryption key, and the
// block-level services the block stores build on.

#include <algorithm>
#include <cstring>

#include "engine/storage/zelDisk.h"
#include "engine/storage/zelDiskJournal.h"
#include "platform/os/FileSystem.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

constexpr uint32_t kTransactionLockRetries = 20;

void StoreDigest(uint8_t* P, const TSha1Digest& Digest) {
  for (size_t i = 0; i < Digest.size(); ++i) ix::StoreU32(P + 4 * i, Digest[i]);
}

}  // namespace

// Holds the header read lock for one walk of the map: takes it when no
// header lock is held and gives it back at the end, also on failure.
class TDiskMgr::THeaderReadScope {
 public:
  explicit THeaderReadScope(TDiskMgr& Mgr)
      : mgr_(Mgr), heldBefore_(Mgr.HeaderReadLocked_ || Mgr.HeaderWriteLocked_) {
    if (!heldBefore_) mgr_.SetHeaderReadLock();
  }
  THeaderReadScope(const THeaderReadScope&) = delete;
  THeaderReadScope& operator=(const THeaderReadScope&) = delete;
  ~THeaderReadScope() {
    if (heldBefore_) return;
    try {
      mgr_.ReleaseHeaderLock();
    } catch (...) {
      // Releasing a read lock writes nothing; there is nothing to report.
    }
  }

 private:
  TDiskMgr& mgr_;
  bool heldBefore_;
};

void TDiskMgr::CheckSize(int32_t Size, const char* Context) const {
  if (Size <= 0) ZelDatabaseError(ZelErrInternal, Context, "Invalid transfer size", this);
}

// ---------------------------------------------------------------- security header

void StoreSecurityHeader(const TSecurityHeader& Header, uint8_t* Buf) {
  std::fill(Buf, Buf + SecurityHeaderSize, uint8_t{0});
  ix::StoreU32(Buf + shSize, Header.Size);
  uint64_t bits = 0;
  static_assert(sizeof(bits) == sizeof(Header.CreationTime));
  std::memcpy(&bits, &Header.CreationTime, sizeof(bits));
  ix::StoreU32(Buf + shCreationTime, static_cast<uint32_t>(bits));
  ix::StoreU32(Buf + shCreationTime + 4, static_cast<uint32_t>(bits >> 32));
  ix::StoreU16(Buf + shWord0C, Header.Word0C);
  ix::StoreU16(Buf + shWord0E, Header.Word0E);
  StoreDigest(Buf + shDigest, Header.Digest);
  ix::StoreU32(Buf + shCRC, Header.CRC);
}

void LoadSecurityHeader(const uint8_t* Buf, TSecurityHeader& Header) {
  Header.Size = ix::LoadU32(Buf + shSize);
  const uint64_t bits = uint64_t{ix::LoadU32(Buf + shCreationTime)} |
                        (uint64_t{ix::LoadU32(Buf + shCreationTime + 4)} << 32);
  std::memcpy(&Header.CreationTime, &bits, sizeof(bits));
  Header.Word0C = ix::LoadU16(Buf + shWord0C);
  Header.Word0E = ix::LoadU16(Buf + shWord0E);
  for (size_t i = 0; i < Header.Digest.size(); ++i)
    Header.Digest[i] = ix::LoadU32(Buf + shDigest + 4 * i);
  Header.CRC = ix::LoadU32(Buf + shCRC);
}

void TDiskMgr::WriteSecurityHeader(TSecurityHeader& Header) {
  Header.Size = SecurityHeaderSize;
  Header.CreationTime = plat::Now();
  Header.Word0C = 1;
  Header.Word0E = 1;
  GetSHA1FromString(MasterKey_, Header.Digest);
  Header.CRC = 0;
  uint8_t buffer[SecurityHeaderSize];
  StoreSecurityHeader(Header, buffer);
  Header.CRC = CalcCRC(buffer, SecurityHeaderSize);
  ix::StoreU32(buffer + shCRC, Header.CRC);
  File_->WriteThroughZelFile(buffer, SecurityHeaderAddress, SecurityHeaderSize);
}

void TDiskMgr::ReadSecurityHeader(TSecurityHeader& Header) {
  static const char* const kContext = "TDiskMgr.ReadSecurityHeader";
  uint8_t buffer[SecurityHeaderSize];
  File_->ReadThroughZelFile(buffer, SecurityHeaderAddress, SecurityHeaderSize);
  const uint32_t stored = ix::LoadU32(buffer + shCRC);
  ix::StoreU32(buffer + shCRC, 0);
  if (CalcCRC(buffer, SecurityHeaderSize) != stored)
    ZelDatabaseError(ZelErrCorruption, kContext, "The Security Header CRC is incorrect", this);
  ix::StoreU32(buffer + shCRC, stored);
  LoadSecurityHeader(buffer, Header);
  TSha1Digest expected;
  GetSHA1FromString(MasterKey_, expected);
  if (Header.Digest != expected)
    ZelDatabaseError(ZelErrCorruption, kContext, "The MasterKey is incorrect", this);
}

void TDiskMgr::SetCryptKey(const std::string& Key) {
  MasterKey_ = Key.empty() ? std::string(DefaultBlowfishKey) : Key;
  File_->SetBlowKeyBuf(MasterKey_.data(), static_cast<int32_t>(MasterKey_.size()));
}

// ---------------------------------------------------------------- lock file and managers

std::string TDiskMgr::GetLockFileName(const std::string& DatabaseName) {
  return FileNameBeside(DatabaseName, ".lck");
}

void TDiskMgr::OpenLocks() {
  UserMonitor_ = std::make_unique<TDBUserMonitor>(&File_->OSFile(), GetLockFileName(FileName_));
  UserMonitor_->Open(GetCurrentUser(), GetCurrentComputer());
  plat::TFile* lockFile = UserMonitor_->LockFileHandle();

  TableLockMgr_ = TBaseLockMgr::GetLockManager(lockFile, TableLockBase, TableLockRegion);
  TableLockMgr_->SetLockRetryCount(LockRetryCount_);
  TableLockMgr_->SetLockRetryInterval(LockRetryInterval_);
  TableLockMgr_->SetReadLockErrMsg(SzelTableReadLockErr);
  TableLockMgr_->SetWriteLockErrMsg(SzelTableWriteLockErr);

  RecordLockMgr_ = TBaseLockMgr::GetLockManager(lockFile, RecordLockBase, 1);
  RecordLockMgr_->SetLockRetryCount(LockRetryCount_);
  RecordLockMgr_->SetLockRetryInterval(LockRetryInterval_);
  RecordLockMgr_->SetReadLockErrMsg(SzelRecordLockErr);
  RecordLockMgr_->SetWriteLockErrMsg(SzelRecordLockErr);

  // Writers of one table queue on its transaction lock; a jittered interval
  // keeps two waiting processes from retrying in step.
  TransactionLockMgr_ = TBaseLockMgr::GetLockManager(lockFile, TransactionLockBase, 1);
  TransactionLockMgr_->SetLockRetryCount(kTransactionLockRetries);
  TransactionLockMgr_->SetLockRetryInterval(80 + plat::Random(40));
  TransactionLockMgr_->SetReadLockErrMsg(SzelTransactionLockErr);
  TransactionLockMgr_->SetWriteLockErrMsg(SzelTransactionLockErr);
}

void TDiskMgr::CloseLocks() {
  HeldReadTables_.clear();
  // Managers first: their locks live on the monitor's handle.
  TableLockMgr_.reset();
  RecordLockMgr_.reset();
  TransactionLockMgr_.reset();
  if (UserMonitor_) {
    std::unique_ptr<TDBUserMonitor> monitor = std::move(UserMonitor_);
    monitor->Close();
  }
}

bool TDiskMgr::LocksActive() const {
  return UseLocks_ && TableLockMgr_ != nullptr;
}

// ---------------------------------------------------------------- lock routing

int32_t TDiskMgr::SetTableLock(uint32_t TableID, int32_t LockType) {
  if (LockType != ltRead && LockType != ltWrite)
    ZelDatabaseError(ZelErrInternal, "TDiskMgr.SetTableLock", "Invalid lock type", this);
  // A lock the implicit transaction keeps is the caller's again; when this
  // request fails the caller does not know it holds it, so the transaction
  // keeps it to let it go as before.
  std::vector<std::pair<uint32_t, bool>> taken;
  for (const auto& kept : KeptReleases_)
    if (kept.first == TableID) taken.push_back(kept);
  std::erase_if(KeptReleases_, [TableID](const auto& kept) { return kept.first == TableID; });
  const auto keepAgain = plat::OnScopeFailure(
      [&] { KeptReleases_.insert(KeptReleases_.end(), taken.begin(), taken.end()); });
  if (!IsTransactionActive() && LocksActive() && TakeHeldReadLock(TableID)) {
    if (LockType == ltRead) return ltRead;
    // A writer starts from no lock of the table, as without the hold.
    TableLockMgr_->ReleaseLock(TableID);
    File_->NoteChange();
  }
  // A writer that locked a lock file nobody else uses would write beside
  // them: each write lock taken afresh asks that it still is the file.
  if (LockType == ltWrite && LocksActive() &&
      (IsTransactionActive() && !SkipTransactionLock_
           ? TransactionLockMgr_->QueryLockType(TableID) == ltNone
           : TableLockMgr_->QueryLockType(TableID) != ltWrite))
    UserMonitor_->CheckLockFileCurrent("TDiskMgr.SetTableLock");
  int32_t type = LockType;
  if (IsTransactionActive() && LocksActive() && !SkipTransactionLock_) {
    // Writers of a table are serialised by its transaction lock; the table
    // itself stays readable until commit upgrades the read locks.
    TransactionLockMgr_->SetWriteLock(TableID, 0);
    if (type == ltWrite) type = ltRead;
  }
  if (!LocksActive()) return type;
  // While this handle holds the table, no other process can have committed
  // to it, so a journal left by a dead one cannot hold its pages.
  const int32_t held = TableLockMgr_->QueryLockType(TableID);
  if (type == ltRead) {
    TableLockMgr_->SetReadLock(TableID, 1);
  } else {
    TableLockMgr_->SetWriteLock(TableID, 0);
  }
  if (held == ltNone || (type == ltWrite && held != ltWrite)) {
    // A process that died committing let its locks go with its pages half
    // written. Another process playing its journal back holds no lock of
    // those pages: nothing is read or written until it is done, waiting as
    // for the lock itself.
    if (!AwaitJournal()) {
      if (held == ltNone) {
        TableLockMgr_->ReleaseLock(TableID);
      } else {
        TableLockMgr_->ReleaseUpgrade(TableID);
      }
      ZelDatabaseError(
          ZelErrLockTimeout, "TDiskMgr.SetTableLock",
          type == ltWrite ? TableLockMgr_->WriteLockErrMsg() : TableLockMgr_->ReadLockErrMsg(),
          this);
    }
  }
  // Until now another process could change what this lock guards: a header
  // read before (as when a statement opens its tables inside its
  // transaction) is read again.
  if (held == ltNone) {
    File_->LockTaken();
    LockedAfresh_[TableID] = ++FreshLocks_;
  }
  if (type == ltWrite && !IsTransactionActive() && CanStartImplicit()) {
    if (std::find(ImplicitWriters_.begin(), ImplicitWriters_.end(), TableID) ==
        ImplicitWriters_.end())
      ImplicitWriters_.push_back(TableID);
    if (!ImplicitActive_) StartImplicit();
  }
  return TableLockMgr_->QueryLockType(TableID);
}

void TDiskMgr::ReleaseTableLock(uint32_t TableID) {
  // Inside a transaction every lock is kept until commit or rollback.
  if (IsTransactionActive() || !LocksActive()) return;
  if (ImplicitActive_) {
    KeptReleases_.emplace_back(TableID, false);
    const auto writer = std::find(ImplicitWriters_.begin(), ImplicitWriters_.end(), TableID);
    if (writer == ImplicitWriters_.end()) return;
    ImplicitWriters_.erase(writer);
    if (ImplicitWriters_.empty() && ImplicitScopes_ == 0) FinishImplicit();
    return;
  }
  ReleaseTableLockNow(TableID);
}

void TDiskMgr::ReleaseTableLockNow(uint32_t TableID) {
  // A read hold keeps a plain read lock; a write lock goes as always.
  if (ReadHoldDepth_ > 0 && TableLockMgr_->QueryLockType(TableID) == ltRead &&
      !TableLockMgr_->LockExists(TableID, ltWrite)) {
    if (std::find(HeldReadTables_.begin(), HeldReadTables_.end(), TableID) == HeldReadTables_.end())
      HeldReadTables_.push_back(TableID);
    return;
  }
  TableLockMgr_->ReleaseLock(TableID);
  File_->NoteChange();
}

bool TDiskMgr::TakeHeldReadLock(uint32_t TableID) {
  const auto it = std::find(HeldReadTables_.begin(), HeldReadTables_.end(), TableID);
  if (it == HeldReadTables_.end()) return false;
  HeldReadTables_.erase(it);
  return true;
}

bool TDiskMgr::AwaitJournal() {
  TLockBackOff backOff(TableLockMgr_->LockRetryCount(),
                       static_cast<uint32_t>(std::max(TableLockMgr_->LockRetryInterval(), 0)));
  while (!File_->RecoverJournal())
    if (!backOff.Pause()) return false;
  return true;
}

void TDiskMgr::TakeReadLocks(std::span<const TRunTable> Tables) {
  if (ReadHoldDepth_ == 0 || File_->GetTransactionActive() || !LocksActive()) return;
  std::vector<uint32_t>& taken = RunLocked_;
  taken.clear();
  // Until the journal was looked for under them, the locks taken here
  // guard nothing: on failure they go again.
  const auto release = plat::OnScopeFailure([&] {
    TableLockMgr_->ReleaseLocks(taken);
    File_->NoteChange();
  });
  for (const TRunTable& table : Tables) {
    if (TableLockMgr_->QueryLockType(table.TableID) != ltNone) continue;
    TableLockMgr_->SetReadLock(table.TableID, 1);
    taken.push_back(table.TableID);
  }
  if (taken.empty()) return;
  // No page of these tables is read before this check: a writer of any of
  // them has either finished, its journal gone, or died holding its lock,
  // its journal left to be found here (as SetTableLock does per table).
  if (!AwaitJournal())
    ZelDatabaseError(ZelErrLockTimeout, "TDiskMgr.TakeReadLocks", TableLockMgr_->ReadLockErrMsg(),
                     this);
  File_->LockTaken();
  // Each table locked afresh gets a new stamp: its cursor reads its header
  // again.
  for (const uint32_t table : taken) LockedAfresh_[table] = ++FreshLocks_;
  RunHeaders_.clear();
  uint64_t low = UINT64_MAX, high = 0;
  for (const TRunTable& table : Tables) {
    if (table.HeaderSize == 0 ||
        std::find(taken.begin(), taken.end(), table.TableID) == taken.end())
      continue;
    RunHeaders_.push_back({table.HeaderAddress, table.HeaderSize});
    low = std::min<uint64_t>(low, table.HeaderAddress);
    high = std::max<uint64_t>(high, uint64_t{table.HeaderAddress} + table.HeaderSize);
  }
  // Each header read under its new lock would cost a read of its own.
  if (RunHeaders_.size() > 1 && high - low <= static_cast<uint64_t>(PageSize_))
    File_->PrefetchPlain(static_cast<uint32_t>(low), static_cast<int32_t>(high - low), RunHeaders_);
  // The hold keeps the locks for the cursors to take over; nothing fails
  // once the first is listed.
  HeldReadTables_.reserve(HeldReadTables_.size() + taken.size());
  for (const uint32_t table : taken) HeldReadTables_.push_back(table);
}

void TDiskMgr::EndReadHold() {
  if (ReadHoldDepth_ > 0) --ReadHoldDepth_;
  if (ReadHoldDepth_ > 0) return;
  std::vector<uint32_t> held;
  held.swap(HeldReadTables_);
  // Inside a transaction the locks stay until its end.
  if (!held.empty() && !IsTransactionActive() && LocksActive()) {
    TableLockMgr_->ReleaseLocks(held);
    File_->NoteChange();
  }
  // The list's room serves the next hold.
  held.clear();
  if (HeldReadTables_.empty()) HeldReadTables_.swap(held);
}

bool TDiskMgr::TableLockHeld(uint32_t TableID) const {
  return LocksActive() && TableLockMgr_->QueryLockType(TableID) != ltNone;
}

bool TDiskMgr::TableStamp(uint32_t TableID, uint64_t& Stamp) const {
  if (!TableLockHeld(TableID)) return false;
  const auto it = LockedAfresh_.find(TableID);
  Stamp = File_->ChangeStamp() + (it != LockedAfresh_.end() ? it->second : 0);
  return true;
}

int32_t TDiskMgr::QueryTableLockStatus(uint32_t TableID) const {
  if (!LocksActive()) return ltRead;
  return TableLockMgr_->QueryLockType(TableID);
}

int32_t TDiskMgr::SetRecordLock(uint32_t RecordAddress, uint32_t TableID) {
  if (!LocksActive()) return ltWrite;
  if (IsTransactionActive()) TransactionLockMgr_->SetWriteLock(TableID, 0);
  RecordLockMgr_->SetWriteLock(RecordAddress, 0);
  return RecordLockMgr_->QueryLockType(RecordAddress);
}

void TDiskMgr::ReleaseRecordLock(uint32_t RecordAddress) {
  if (IsTransactionActive() || !LocksActive()) return;
  RecordLockMgr_->ReleaseLock(RecordAddress);
}

int32_t TDiskMgr::QueryRecordLockStatus(uint32_t RecordAddress) const {
  if (!LocksActive()) return ltRead;
  return RecordLockMgr_->QueryLockType(RecordAddress);
}

// ---------------------------------------------------------------- implicit transactions

bool TDiskMgr::CanStartImplicit() const {
  return File_->CheckOpen() && File_->OpenWrite() && !ReadOnly_ && GlobalHdr_ != nullptr;
}

void TDiskMgr::StartImplicit() {
  File_->StartTransaction();
  ImplicitActive_ = true;
  ImplicitFailed_ = false;
}

bool TDiskMgr::JoinImplicit() {
  if (IsTransactionActive() || (!ImplicitActive_ && !CanStartImplicit())) return false;
  if (!ImplicitActive_) StartImplicit();
  ++ImplicitScopes_;
  return true;
}

void TDiskMgr::LeaveImplicit(bool Failed) {
  if (ImplicitScopes_ > 0) --ImplicitScopes_;
  if (Failed) ImplicitFailed_ = true;
  if (ImplicitActive_ && ImplicitScopes_ == 0 && ImplicitWriters_.empty()) FinishImplicit();
}

bool TDiskMgr::BeginWrite(bool Held) {
  ++Writes_;
  return Held && LocksActive() && JoinImplicit();
}

bool TDiskMgr::EndWrite(bool Step) {
  if (Writes_ > 0) --Writes_;
  if (!Step) return false;
  if (ImplicitScopes_ > 0) --ImplicitScopes_;
  if (!ImplicitActive_ || ImplicitScopes_ > 0 || Writes_ > 0) return false;
  // The locks the host keeps stay; the next step starts a new transaction.
  const bool rollBack = ImplicitFailed_;
  FinishImplicit();
  return rollBack;
}

void TDiskMgr::HoldTableLock(uint32_t TableID) {
  if (!ImplicitActive_) return;
  const auto writer = std::find(ImplicitWriters_.begin(), ImplicitWriters_.end(), TableID);
  if (writer == ImplicitWriters_.end()) return;
  ImplicitWriters_.erase(writer);
  // Started by this lock alone: nothing was written under it yet.
  if (ImplicitWriters_.empty() && ImplicitScopes_ == 0) FinishImplicit();
}

TDiskMgr::TImplicitTransaction::~TImplicitTransaction() {
  if (!Joined_) return;
  try {
    Disk_.LeaveImplicit(true);
  } catch (...) {
    // Left without Commit: the failure that got here is the one to report.
  }
}

void TDiskMgr::TImplicitTransaction::Commit() {
  if (!Joined_) return;
  Joined_ = false;
  Disk_.LeaveImplicit(false);
}

void TDiskMgr::FinishImplicit(bool KeepLocks) {
  std::exception_ptr failure;
  const bool commit = !ImplicitFailed_;
  ImplicitActive_ = false;
  ImplicitScopes_ = 0;
  ImplicitWriters_.clear();
  ImplicitFailed_ = false;
  try {
    if (!File_->GetTransactionActive()) {
      // Closed under it: nothing is left to write.
    } else if (commit) {
      CheckLocksStillCount("TDiskMgr.FinishImplicit");
      File_->Commit();
    } else {
      File_->Rollback();
    }
  } catch (...) {
    failure = std::current_exception();
    try {
      if (File_->GetTransactionActive()) File_->Rollback();
    } catch (...) {
      // The caches are dropped all the same; the commit's error is reported.
    }
  }
  if (failure || !commit) {
    // The header in memory may hold what never reached the file.
    if (GlobalHdr_) {
      GlobalHdr_->SetDirty(false);
      GlobalHdr_->SetHeaderValid(false);
    }
    try {
      if (HeaderReadLocked_ || HeaderWriteLocked_) ReadHeader();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  std::vector<std::pair<uint32_t, bool>> kept;
  kept.swap(KeptReleases_);
  // Locks handed on to a host transaction go with its failure all the same.
  if (KeepLocks && commit && !failure) kept.clear();
  for (const auto& [table, upgradeOnly] : kept) {
    if (!LocksActive()) break;
    if (upgradeOnly) {
      TableLockMgr_->ReleaseUpgrade(table);
    } else {
      ReleaseTableLockNow(table);
    }
  }
  File_->NoteChange();
  if (failure) std::rethrow_exception(failure);
}

void TDiskMgr::ReleaseAllLocks() {
  if (ImplicitActive_) {
    // The locks go below whatever the commit meets.
    KeptReleases_.clear();
    try {
      FinishImplicit();
    } catch (...) {
      ReleaseAllLocks();
      throw;
    }
  }
  if (File_->CheckOpen() && LocksActive()) {
    TableLockMgr_->ReleaseAllLocks();
    RecordLockMgr_->ReleaseAllLocks();
    TransactionLockMgr_->ReleaseAllLocks();
  }
  // The header lock and the read holds' locks went with the table locks.
  HeaderReadLocked_ = HeaderWriteLocked_ = false;
  HeldReadTables_.clear();
  File_->NoteChange();
}

void TDiskMgr::GetCurrentUsers(plat::TStrings& List) {
  if (!LocksActive() || !UserMonitor_)
    ZelDatabaseError(ZelErrReadOnlyDatabase, "TDiskMgr.GetCurrentUsers",
                     "Connection details unavailable for read only database files", this);
  UserMonitor_->GetCurrentUsers(List);
}

// ---------------------------------------------------------------- blocks

void TDiskMgr::ReadCustomSize(uint32_t Address, int32_t Size, uint32_t TableID,
                              uint32_t AccessFlags, void* Buffer) {
  CheckSize(Size, "TDiskMgr.ReadCustomSize");
  File_->SeekAndReadZelFile(Buffer, Address, Size, TableID, AccessFlags);
}

void TDiskMgr::WriteCustomSize(uint32_t Address, int32_t Size, uint32_t TableID,
                               uint32_t AccessFlags, const void* Buffer) {
  CheckSize(Size, "TDiskMgr.WriteCustomSize");
  File_->SeekAndWriteZelFile(Buffer, Address, Size, TableID, AccessFlags);
}

void TDiskMgr::ReadCustomSizeByRef(uint32_t Address, int32_t Size, uint32_t TableID,
                                   uint32_t AccessFlags, uint8_t*& Pointer, TPageNotes** Notes) {
  CheckSize(Size, "TDiskMgr.ReadCustomSizeByRef");
  File_->SeekAndReadZelFileByRef(Address, Size, TableID, AccessFlags, Pointer, Notes);
}

void TDiskMgr::WriteCustomSizeByRef(uint32_t Address, int32_t Size, uint32_t TableID,
                                    uint32_t AccessFlags, const void* Buffer) {
  CheckSize(Size, "TDiskMgr.WriteCustomSizeByRef");
  File_->SeekAndWriteZelFileByRef(Buffer, Address, Size, TableID, AccessFlags);
}

TPageNotes* TDiskMgr::PageNotes(uint32_t Address, uint32_t TableID, uint32_t AccessFlags) {
  return File_->PageNotes(Address, TableID, AccessFlags);
}

uint32_t TDiskMgr::GetBestPageRequestSize(uint32_t BlockSize, uint32_t PageSize) {
  if (BlockSize == 0 || PageSize == 0)
    ZelDatabaseError(ZelErrInternal, "TDiskMgr.GetBestPageRequestSize", "Block or page size is 0");
  const uint64_t block = BlockSize, page = PageSize;
  const uint64_t rounded = (block + page - 1) / page * page;
  if (page >= block && rounded % block <= page / 4) return static_cast<uint32_t>(rounded);
  // Several pages at once waste less of the last block's room.
  uint64_t best = rounded;
  for (uint64_t x = rounded; x < 10 * rounded; x += page)
    if (x % block < best % block) best = x;
  return static_cast<uint32_t>(best);
}

void TDiskMgr::ListAllocatedFixedBlocks(uint32_t BlockSize, uint32_t TableID, uint32_t Usage,
                                        std::vector<uint32_t>& List) {
  static const char* const kContext = "TDiskMgr.ListAllocatedFixedBlocks";
  if (BlockSize == 0) ZelDatabaseError(ZelErrInternal, kContext, "Block size is 0", this);
  List.clear();
  THeaderReadScope scope(*this);
  const uint32_t page = static_cast<uint32_t>(PageSize_);
  const uint32_t request = GetBestPageRequestSize(BlockSize, page);
  const uint32_t pagesPerRun = request / page;
  const uint32_t blocksPerRun = request / BlockSize;
  std::vector<uint32_t> pages;
  MapPageMgr_->ListPagesUsedByOwner(TableID, Usage, true, pages);
  // A store takes its pages in runs of one request; a run that is cut short
  // or not consecutive means the map and the store disagree.
  for (size_t i = 0; i < pages.size(); i += pagesPerRun) {
    const uint32_t runStart = pages[i];
    for (uint32_t k = 1; k < pagesPerRun; ++k) {
      if (i + k >= pages.size() || pages[i + k] != runStart + k * page)
        ZelDatabaseError(ZelErrCorruption, kContext, "A run of a fixed block store is incomplete",
                         this);
    }
    for (uint32_t b = 0; b < blocksPerRun; ++b) List.push_back(runStart + b * BlockSize);
  }
}

// ---------------------------------------------------------------- file services

void TDiskMgr::CopyCurrentFile(const std::string& Name) {
  File_->CopyZelFile(Name);
}

bool TDiskMgr::DoCopyFile(const std::string& Source, const std::string& Target, bool FailIfExists) {
  plat::TFileSystem& files = plat::FileSystem();
  const std::unique_ptr<plat::TFile> source = files.NewFile();
  const std::unique_ptr<plat::TFile> target = files.NewFile();
  // As a connection's copy: never in the middle of another process's
  // commit, nor half a commit a dead writer's journal would undo.
  const bool writable =
      source->Open(Source, plat::TFileAccess::faReadWrite, plat::TFileShare::fsDenyNone);
  if (!writable && !source->Open(Source, plat::TFileAccess::faRead, plat::TFileShare::fsDenyNone))
    return false;
  TDiskJournal journal(*source, JournalFileName(Source));
  if (writable) journal.Hold();
  const bool copied = target->Create(Target, FailIfExists, plat::TFileShare::fsDenyNone) &&
                      plat::CopyFileContent(*source, *target);
  journal.Release();
  return copied;
}

int64_t TDiskMgr::DiskCacheSize() {
  return File_->CheckOpen() ? File_->PageCache().TotalCacheSize() : 0;
}

void TDiskMgr::ForceToDisk() {
  if (!File_->CheckOpen()) return;
  if (IsTransactionActive()) {
    // The work so far reaches the file, but the transaction, with its locks,
    // goes on: readers must be shut out as at a commit.
    if (GlobalHdr_ && GlobalHdr_->Dirty()) WriteHeader();
    if (LocksActive()) TableLockMgr_->UpgradeReadLocks();
    File_->Commit(true);
    File_->StartTransaction();
  }
  File_->FlushBuffers();
}

}  // namespace zel
