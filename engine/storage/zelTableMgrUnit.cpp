/*
 * Keeps one master TTableDef per table open in this process, plus a TTableHeaderMgr that owns the
 * table map and the per-table headers. Creating a table adds a map entry and, on disk, empty index
 * roots inside an implicit transaction. Opening a connection finds or builds the master, opens its
 * stores once, then copies the store and header pointers into the caller's definition and counts
 * one more user. Closing a connection lowers that count; the disk manager also frees the master at
 * zero. Deleting or restructuring refuses a master that has users and frees an idle one first.
 */
#include "engine/storage/zelTableMgrUnit.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelCommonText.h"
#include "engine/storage/zelDisk.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Keeps a table header opened for one step and closes it again; on the way
// out of a failed step the header is not written.
class THeaderScope {
 public:
  // OpenTable runs in the member initializer, so if it throws the object is never built and its
  // destructor never runs. Exceptions_ is taken after the header is open.
  THeaderScope(TTableHeaderMgr& Mgr, uint32_t TableID)
      : Mgr_(Mgr), Header_(Mgr.OpenTable(TableID)), Exceptions_(std::uncaught_exceptions()) {}
  THeaderScope(const THeaderScope&) = delete;
  THeaderScope& operator=(const THeaderScope&) = delete;
  // Header_ is null once Close has run, so the header is never closed twice. Any error from
  // CloseTable is swallowed, because this destructor may run during unwinding, where a second
  // exception would end the program.
  ~THeaderScope() {
    if (Header_ == nullptr) return;
    try {
      if (std::uncaught_exceptions() > Exceptions_) Header_->SetDirty(false);
      Mgr_.CloseTable(Header_);
    } catch (...) {
    }
  }

  TTableHeader& operator*() const { return *Header_; }
  TTableHeader* operator->() const { return Header_; }
  // Closes now, so that a failure to write is reported.
  void Close() {
    // Header_ is cleared before CloseTable is called. If CloseTable throws, the destructor then
    // finds nothing left to close.
    TTableHeader* header = std::exchange(Header_, nullptr);
    Mgr_.CloseTable(header);
  }

 private:
  TTableHeaderMgr& Mgr_;
  TTableHeader* Header_;
  // Exceptions on their way when the step began: a scope opened while
  // unwinding (in a destructor) still writes what its own step did.
  int Exceptions_;
};

// Opens a master's stores. When that fails, the header is closed again if
// this connection opened it (CloseHeader).
void OpenMaster(TTableHeaderMgr& Headers, TTableDef& Master, bool CloseHeader, TDiskMgr* Disk) {
  // Runs only when InternalOpen throws. The master's header pointer is cleared before CloseTable,
  // so the master never holds a header that has been closed.
  const auto closeHeader = plat::OnScopeFailure([&] {
    if (!CloseHeader) return;
    TTableHeader* header = Master.TableHeader();
    Master.SetTableHeader(nullptr);
    Headers.CloseTable(header);
  });
  Master.InternalOpen(Disk);
}

}  // namespace

// ---------------------------------------------------------------------------
// TBaseTableDefMgr

TBaseTableDefMgr::TBaseTableDefMgr() = default;

// Only the masters are closed here. HeaderMgr_ is not closed by this destructor; it is destroyed
// along with the member.
TBaseTableDefMgr::~TBaseTableDefMgr() {
  CloseMasters();
}

void TBaseTableDefMgr::InitializeIndexInterface(TTableDef&) {}

int32_t TBaseTableDefMgr::CreateTableDef(const std::string&, TTableDef&) {
  return -1;
}

void TBaseTableDefMgr::CloseTableDefConnection(int32_t) {}

void TBaseTableDefMgr::OpenTableDefConnection(const std::string&, TTableDef&) {}

int32_t TBaseTableDefMgr::DeleteTableDef(const std::string&, TTableDef&) {
  return 0;
}

void TBaseTableDefMgr::RestructureTableDef(TTableDef&, const TInternalRestructureRecord&) {}

void TBaseTableDefMgr::Open() {}

void TBaseTableDefMgr::Close() {
  CloseMasters();
}

// Linear scan over Defs_. AnsiSameText ignores case, so "parts" finds a master named "Parts".
int32_t TBaseTableDefMgr::IndexOfTableName(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (plat::AnsiSameText(Items(i)->TableName(), Name)) return i;
  }
  return -1;
}

// Linear scan by ID. Both lookups return a position that stays valid only until Defs_ changes.
int32_t TBaseTableDefMgr::IndexOfTableDef(int32_t TableID) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (Items(i)->TableID() == TableID) return i;
  }
  return -1;
}

int32_t TBaseTableDefMgr::CheckTableUserCount(const std::string& Name) const {
  const int32_t i = IndexOfTableName(Name);
  // A table with no master here counts as having 0 users, the same as an idle master.
  return i < 0 ? 0 : Items(i)->UserCount();
}

void TBaseTableDefMgr::GetCurrentTableNames(plat::TStrings& Strings) const {
  // Names come out in the order the masters were appended to Defs_.
  for (const auto& def : Defs_) Strings.Add(def->TableName());
}

std::unique_ptr<TTableDef> TBaseTableDefMgr::MakeMaster(const TTableDef& Def) const {
  auto master = std::make_unique<TTableDef>();
  master->Assign(&Def);
  // The owner flag is the table ID shifted left by four bits, so ID 3 gives 48 and the low four
  // bits stay clear. The create methods set it again once the header manager has handed out the
  // real ID.
  master->SetOwnerFlag(static_cast<uint32_t>(Def.TableID()) << 4);
  master->SetInternalTable(Def.InternalTable());
  master->SetMasterDef(true);
  return master;
}

void TBaseTableDefMgr::FreeMaster(int32_t Index) {
  // The master is moved out and erased before it is closed. If InternalClose or CloseTable throws,
  // Defs_ no longer lists it and the unique_ptr still frees it. An Index out of range makes at()
  // throw std::out_of_range.
  std::unique_ptr<TTableDef> master = std::move(Defs_.at(static_cast<size_t>(Index)));
  Defs_.erase(Defs_.begin() + Index);
  master->InternalClose();
  // With no header manager, the header pointer stays on the master and goes away with it.
  if (TTableHeader* header = master->TableHeader(); header != nullptr && HeaderMgr_ != nullptr) {
    master->SetTableHeader(nullptr);
    HeaderMgr_->CloseTable(header);
  }
}

// The master is dropped only if no cursor uses it. The header manager is told to forget the ID in
// every case, even when no master matched.
void TBaseTableDefMgr::ForgetTableDef(int32_t TableID) noexcept {
  const int32_t i = IndexOfTableDef(TableID);
  if (i >= 0 && Items(i)->UserCount() == 0) {
    std::unique_ptr<TTableDef> master = std::move(Defs_.at(static_cast<size_t>(i)));
    Defs_.erase(Defs_.begin() + i);
    if (TTableHeader* header = master->TableHeader(); header != nullptr) {
      master->SetTableHeader(nullptr);
      // The header's user count is lowered in memory instead of calling CloseTable, so nothing is
      // written back.
      header->SetUserCount(header->UserCount() - 1);
    }
    master->InternalClose();
  }
  if (HeaderMgr_ != nullptr) HeaderMgr_->ForgetTable(static_cast<uint32_t>(TableID));
}

void TBaseTableDefMgr::CloseMasters() noexcept {
  for (auto& master : Defs_) {
    master->InternalClose();
    TTableHeader* header = master->TableHeader();
    master->SetTableHeader(nullptr);
    if (header != nullptr && HeaderMgr_ != nullptr) {
      // A failure while closing one header is swallowed, so the loop still reaches every later
      // master before the list is cleared.
      try {
        HeaderMgr_->CloseTable(header);
      } catch (...) {
      }
    }
  }
  Defs_.clear();
}

// Def receives the master's store and header pointers without owning them. The master still closes
// them in FreeMaster or CloseMasters, so Def must be disconnected before that happens.
void TBaseTableDefMgr::ConnectCopy(TTableDef& Master, TTableDef& Def) {
  Def.SetRecordInterface(Master.RecordInterface());
  Def.SetBlobInterface(Master.BlobInterface());
  Def.SetIndexInterface(Master.IndexInterface());
  Def.SetTableHeader(Master.TableHeader());
  Master.SetUserCount(Master.UserCount() + 1);
}

// ---------------------------------------------------------------------------
// TDiskTableDefMgr

TDiskTableDefMgr::~TDiskTableDefMgr() {
  // Close may throw; a destructor must not. The base destructor then calls CloseMasters again on
  // what is by then an empty list.
  try {
    Close();
  } catch (...) {
  }
}

// HeaderMgr_ is set by Open or SetHeaderMgr and cleared by Close, so this check fails before Open
// and after Close.
void TDiskTableDefMgr::CheckOpen(const char* Context) const {
  if (HeaderMgr_ == nullptr)
    ZelDatabaseError(ZelErrNotInitialized, Context, "Table header manager", this);
}

// Both the header store and the disk manager behind it must be set. Neither pointer is owned here.
TDiskMgr& TDiskTableDefMgr::DiskMgr(const char* Context) const {
  if (HdrDiskInterface_ == nullptr || HdrDiskInterface_->DiskMgr() == nullptr)
    ZelDatabaseError(ZelErrNotInitialized, Context, "Disk manager", this);
  return *HdrDiskInterface_->DiskMgr();
}

// Access flags follow the definition's encryption level. Only stores of index pages get
// IndexesFirstEmptyOffset as their global free-chain location.
std::unique_ptr<TDiskIOInterface> TDiskTableDefMgr::MakeTableStore(const TTableDef& Def,
                                                                   uint16_t Usage,
                                                                   uint32_t BlockSize,
                                                                   const char* Context) const {
  auto store = std::make_unique<TDiskIOInterface>();
  store->SetDiskMgr(&DiskMgr(Context));
  store->SetTableID(static_cast<uint16_t>(Def.TableID()));
  store->SetUsage(Usage);
  store->SetBlockSize(BlockSize);
  store->SetAccessFlags(EncryptionAccessFlags(Def.EncryptionLevel()));
  if (Usage == iuIndexPages) store->SetGlobalFirstEmptyOffset(IndexesFirstEmptyOffset);
  return store;
}

void TDiskTableDefMgr::Open() {
  static const char* const Context = "TDiskTableDefMgr.Open";
  // Calling Open on a manager that is already open first drops all of its masters and its old
  // header manager.
  Close();
  if (HdrDiskInterface_ == nullptr)
    ZelDatabaseError(ZelErrObjectNotFound, Context, "Header store", this);
  if (BaseDefMgrAddress_ == 0)
    ZelDatabaseError(ZelErrNotInitialized, Context, "Table map address", this);
  auto mgr = std::make_unique<TTableHeaderMgr>();
  mgr->SetBaseAddress(BaseDefMgrAddress_);
  mgr->SetBaseTableID(BaseTableID());
  mgr->Open(HdrDiskInterface_);
  // HeaderMgr_ is assigned only after mgr->Open succeeds. A failed Open therefore leaves the
  // manager closed, and CheckOpen keeps failing.
  HeaderMgr_ = std::move(mgr);
}

void TDiskTableDefMgr::Close() {
  CloseMasters();
  if (HeaderMgr_ != nullptr) {
    // HeaderMgr_ is moved out before mgr->Close is called. Even if Close throws, the manager
    // counts as closed and the old header manager is destroyed when the block is left.
    std::unique_ptr<TTableHeaderMgr> mgr = std::move(HeaderMgr_);
    mgr->Close();
  }
}

void TDiskTableDefMgr::InitializeIndexInterface(TTableDef& Def) {
  static const char* const Context = "TDiskTableDefMgr.InitializeIndexInterface";
  CheckOpen(Context);
  // If any step below throws, this scope closes the header without writing it, so the table keeps
  // its previous roots.
  THeaderScope header(*HeaderMgr_, static_cast<uint32_t>(Def.TableID()));
  const int32_t pageSize = Def.IndexBlockSize();
  std::unique_ptr<TDiskIOInterface> store =
      MakeTableStore(Def, iuIndexPages, static_cast<uint32_t>(pageSize), Context);
  store->Open();
  CreateEmptyIndexRoots(Def, *store, *header, pageSize);
  // The header is written while the index store is still open; the store closes before the header.
  header->WriteHeader();
  store->Close();
  header.Close();
}

int32_t TDiskTableDefMgr::CreateTableDef(const std::string& Name, TTableDef& Def) {
  static const char* const Context = "TDiskTableDefMgr.CreateTableDef";
  // Memory definitions belong to TMemoryTableDefMgr; this manager rejects them.
  if (Def.Memory()) ZelDatabaseError(ZelErrInvalidOperation, Context, Name, this);
  CheckOpen(Context);
  if (IndexOfTableName(Name) >= 0) ZelDatabaseError(ZelErrObjectExists, Context, Name, this);
  // A crash leaves the table whole or not there.
  TDiskMgr::TImplicitTransaction atomic(DiskMgr(Context));

  std::unique_ptr<TTableDef> master = MakeMaster(Def);
  // AddTable takes the index count and returns the new ID. That ID replaces whatever ID Def
  // carried.
  const uint32_t id = HeaderMgr_->AddTable(Def.InternalIndexDefs().Count());
  master->SetTableID(static_cast<int32_t>(id));
  master->SetOwnerFlag(id << 4);
  {
    // Leave no half-made table behind.
    const auto removeTable = plat::OnScopeFailure([&] {
      // Reached only if InitializeIndexInterface throws. The pages already owned by the new ID,
      // and its map entry, are removed while the transaction is still uncommitted.
      DiskMgr(Context).DeleteOwnedPages(id, 0, false);
      HeaderMgr_->DeleteTable(id);
    });
    InitializeIndexInterface(*master);
  }
  {
    // At this point the master is not yet in Defs_. If Commit throws, ForgetTableDef finds no
    // master and only tells the header manager to forget the ID.
    const auto forget = plat::OnScopeFailure([&] { ForgetTableDef(static_cast<int32_t>(id)); });
    atomic.Commit();
  }
  // Def learns its ID only after the commit, so a failed create leaves Def's ID as it was.
  // Creating does not connect Def; a cursor still needs OpenTableDefConnection.
  Def.SetTableID(static_cast<int32_t>(id));
  Def.SetOwnerFlag(id << 4);
  Defs_.push_back(std::move(master));
  return 0;
}

void TDiskTableDefMgr::OpenTableDefConnection(const std::string& Name, TTableDef& Def) {
  static const char* const Context = "TDiskTableDefMgr.OpenTableDefConnection";
  CheckOpen(Context);
  TDiskMgr& diskMgr = DiskMgr(Context);
  std::unique_ptr<TTableDef> fresh;
  TTableDef* master = nullptr;
  const int32_t i = IndexOfTableName(Name);
  if (i >= 0) {
    master = Items(i);
  } else {
    // With no master under this name, the header is opened by Def's ID. Def must therefore already
    // carry the table's ID, for example the one CreateTableDef gave it earlier.
    TTableHeader* header = HeaderMgr_->OpenTable(static_cast<uint32_t>(Def.TableID()));
    fresh = MakeMaster(Def);
    fresh->SetTableHeader(header);
    master = fresh.get();
  }
  // A master that is already active just gets another user. openedHeader and fresh tell OpenMaster
  // whether this call opened the header and so must close it again on failure.
  if (!master->Active()) {
    const bool openedHeader = master->TableHeader() == nullptr;
    if (openedHeader)
      master->SetTableHeader(HeaderMgr_->OpenTable(static_cast<uint32_t>(master->TableID())));
    OpenMaster(*HeaderMgr_, *master, openedHeader || fresh != nullptr, &diskMgr);
  }
  // A fresh master joins Defs_ only after its stores have opened. If OpenMaster throws, fresh is
  // freed and its header has already been closed.
  if (fresh != nullptr) Defs_.push_back(std::move(fresh));
  ConnectCopy(*master, Def);
}

void TDiskTableDefMgr::CloseTableDefConnection(int32_t TableID) {
  static const char* const Context = "TDiskTableDefMgr.CloseTableDefConnection";
  const int32_t i = IndexOfTableDef(TableID);
  if (i < 0) ZelDatabaseErrorFmt(ZelErrObjectNotFound, Context, "Table ID %d", {TableID}, this);
  TTableDef& master = *Items(i);
  // The count never drops below 0. With UserCount 2, the first close leaves 1 and keeps the
  // master; the second leaves 0 and frees the master, its stores and its header.
  master.SetUserCount(std::max(master.UserCount() - 1, 0));
  if (master.UserCount() == 0) FreeMaster(i);
}

int32_t TDiskTableDefMgr::DeleteTableDef(const std::string& Name, TTableDef& Def) {
  static const char* const Context = "TDiskTableDefMgr.DeleteTableDef";
  CheckOpen(Context);
  TDiskMgr& diskMgr = DiskMgr(Context);
  TDiskMgr::TImplicitTransaction atomic(diskMgr);
  // A nonzero Def.TableID() takes precedence over Name. With ID 0 the name finds the master and
  // its ID; if neither finds one, id stays 0 and the map check below fails.
  const int32_t i = Def.TableID() != 0 ? IndexOfTableDef(Def.TableID()) : IndexOfTableName(Name);
  const int32_t id = Def.TableID() != 0 ? Def.TableID() : (i >= 0 ? Items(i)->TableID() : 0);
  // A table in use keeps everything: its master, its user count, its pages.
  if (i >= 0 && Items(i)->UserCount() > 0) ZelDatabaseError(ZelErrObjectInUse, Context, Name, this);
  // The table map is read again before the entry is looked up.
  HeaderMgr_->InternalReadMap();
  int32_t entry = -1;
  if (id <= 0 || !HeaderMgr_->FindTableHeaderInMap(static_cast<uint32_t>(id), entry))
    ZelDatabaseError(ZelErrObjectNotFound, Context, "Delete table", this);
  if (i >= 0) FreeMaster(i);
  // Once an idle master has been freed, a header still listed by the header manager is taken to
  // mean the table is in use, and deletion stops before any page is touched.
  if (HeaderMgr_->FindHdrItemByID(static_cast<uint32_t>(id)) != nullptr)
    ZelDatabaseError(ZelErrObjectInUse, Context, Name, this);

  // The pages go before the map entry, so that a table that gets the ID
  // next never finds pages of this one.
  diskMgr.DeleteOwnedPages(static_cast<uint32_t>(id), 0, false);
  HeaderMgr_->DeleteTable(static_cast<uint32_t>(id));
  atomic.Commit();
  // Def is left detached, with no header and ID 0.
  Def.SetTableHeader(nullptr);
  Def.SetTableID(0);
  return 0;
}

void TDiskTableDefMgr::RestructureTableDef(TTableDef& Def,
                                           const TInternalRestructureRecord& Restructure) {
  static const char* const Context = "TDiskTableDefMgr.RestructureTableDef";
  if (Def.Memory()) ZelDatabaseError(ZelErrInvalidOperation, Context, Def.TableName(), this);
  CheckOpen(Context);
  TDiskMgr& diskMgr = DiskMgr(Context);
  const uint32_t id = static_cast<uint32_t>(Def.TableID());

  const int32_t indexCount = Def.InternalIndexDefs().Count();
  int32_t headerSize = 0;
  // CalcTableHeaderSize throws when there are too many indexes. Its message is reported again
  // under the engine's too-many-indexes code.
  try {
    headerSize = CalcTableHeaderSize(indexCount);
  } catch (const plat::Exception& e) {
    ZelDatabaseError(ZelErrTooManyIndexes, Context, e.Message(), this);
  }
  // An idle master is freed so that the next connection rebuilds it from the new definition.
  const int32_t m = IndexOfTableDef(Def.TableID());
  if (m >= 0) {
    if (Items(m)->UserCount() > 0)
      ZelDatabaseError(ZelErrObjectInUse, Context, Def.TableName(), this);
    // An unused master still holds the old definition.
    FreeMaster(m);
  }

  const TDefChangeType fieldStatus =
      Restructure.NewFieldDefs != nullptr ? Restructure.NewFieldDefs->ChangeStatus() : dcNoChange;
  const TDefChangeType indexStatus =
      Restructure.NewIndexDefs != nullptr ? Restructure.NewIndexDefs->ChangeStatus() : dcNoChange;
  const bool recordsChange = IsDataChangeStatus(fieldStatus);
  const bool rebuild = recordsChange || IsDataChangeStatus(indexStatus);
  // A change to the records drops every tree; an index-only change keeps the leading trees. For
  // example, 3 indexes in Def and 5 entries in KeptIndexTrees give kept = 3.
  const int32_t kept =
      recordsChange ? 0
                    : std::min(static_cast<int32_t>(Restructure.KeptIndexTrees.size()), indexCount);

  THeaderScope header(*HeaderMgr_, id);
  // Each counter keeps its old value unless the restructure asks for a reset.
  const int32_t autoInc =
      Restructure.ResetAutoIncValue ? Restructure.AutoIncValue : header->GetRecordAutoIncVal();
  const int32_t generator1 =
      Restructure.ResetGenerator1 ? Restructure.Generator1 : header->GetGenerator1();
  const int32_t generator2 =
      Restructure.ResetGenerator2 ? Restructure.Generator2 : header->GetGenerator2();

  // The old trees are replaced by empty ones. Index blocks of a page or more
  // go back to the page map when released, so none of them is on the
  // free-block chain that all tables share, and the table's index pages can
  // be given back whole; otherwise they are left where they are.
  std::vector<uint32_t> oldIndexPages;
  const int32_t indexBlock = Def.IndexBlockSize();
  const int32_t pageSize = diskMgr.PageSize();
  // Example: with 4096-byte pages, 8192-byte index blocks give 8192 % 4096 = 0, so the old pages
  // are listed; 2048-byte blocks leave a remainder, so nothing is listed. The pageSize > 0 check
  // keeps the modulo from dividing by zero.
  if (rebuild && kept == 0 && pageSize > 0 && indexBlock % pageSize == 0)
    diskMgr.ListAllocatedFixedBlocks(static_cast<uint32_t>(pageSize), id, iuIndexPages,
                                     oldIndexPages);

  if (rebuild) {
    // Everything to be carried over is read before ResetHeaderSize, because the values are put
    // back into the header afterwards.
    const uint32_t modified = header->GetModifiedFlag();
    const int32_t logicalRecordNo = header->GetLogicalRecordNo();
    const uint32_t recordFirstEmpty = header->GetRecordFirstEmpty();
    const uint32_t blobFirstEmpty = header->GetBlobFirstEmpty();
    const int32_t internalGenerator = header->GetInternalGenerator();
    std::vector<std::pair<uint32_t, uint16_t>> keptTrees;
    for (int32_t i = 0; i < kept; ++i) {
      const int32_t from = Restructure.KeptIndexTrees[static_cast<size_t>(i)];
      keptTrees.emplace_back(header->GetIndexRoot(from), header->GetIndexDepth(from));
    }
    header->ResetHeaderSize(headerSize, true);
    header->SetTableID(id);
    header->SetIndexCount(indexCount);
    // The modified flag is kept even when the records change.
    header->SetModifiedFlag(modified);
    if (!recordsChange) {
      // The records stay: so do their free blocks and their numbers, or new
      // records would repeat numbers that non-unique keys rely on.
      header->SetLogicalRecordNo(logicalRecordNo);
      header->SetRecordFirstEmpty(recordFirstEmpty);
      header->SetBlobFirstEmpty(blobFirstEmpty);
      header->SetInternalGenerator(internalGenerator);
    }
    // Kept tree i goes into slot i, whatever its old position was.
    for (int32_t i = 0; i < kept; ++i) {
      header->SetIndexRoot(i, keptTrees[static_cast<size_t>(i)].first);
      header->SetIndexDepth(i, keptTrees[static_cast<size_t>(i)].second);
    }
  }
  // The counters are written whether or not a rebuild happens.
  header->SetRecordAutoIncVal(autoInc);
  header->SetGenerator1(generator1);
  header->SetGenerator2(generator2);

  if (rebuild) {
    std::unique_ptr<TDiskIOInterface> store =
        MakeTableStore(Def, iuIndexPages, static_cast<uint32_t>(indexBlock), Context);
    store->Open();
    store->GetGlobalFirstEmpty();
    CreateEmptyIndexRoots(Def, *store, *header, indexBlock, kept);
    store->Close();
  }
  header->WriteHeader();
  header.Close();

  // Pages are given back only once the header no longer names them: a
  // failure before this point leaves the old table as it was.
  for (size_t i = 0; i < oldIndexPages.size();) {
    // Adjacent pages are released as one run. With 4096-byte pages, offsets 8192, 12288, 16384 and
    // 40960 give a run of 3 from 8192 and a run of 1 from 40960.
    size_t n = 1;
    while (i + n < oldIndexPages.size() &&
           oldIndexPages[i + n] == oldIndexPages[i] + n * static_cast<uint32_t>(pageSize))
      ++n;
    diskMgr.ReleasePages(oldIndexPages[i], static_cast<int32_t>(n));
    i += n;
  }
  if (recordsChange) {
    // The records are copied in again from the backup; their blob chains
    // would be reachable from nothing.
    diskMgr.DeleteOwnedPages(id, iuRecords, true);
    diskMgr.DeleteOwnedPages(id, iuBlobBlocks, true);
  }
}

// ---------------------------------------------------------------------------
// TMemoryTableDefMgr

TMemoryTableDefMgr::~TMemoryTableDefMgr() {
  try {
    Close();
  } catch (...) {
  }
}

// Builds an in-memory header store, reserves a zero-filled table map of TableMapSize bytes in it,
// and opens a header manager on that store; after the first call HeaderMgr_ is set, so later calls
// return at once.
void TMemoryTableDefMgr::PrepareHeaderMgr() {
  if (HeaderMgr_ != nullptr) return;
  auto store = std::make_unique<TMemoryIOInterface>();
  store->SetBlockSize(DefaultIndexPageSize);
  store->SetUsage(iuTableHeaders);
  store->Open();
  const std::vector<uint8_t> map(TableMapSize, 0);
  const uint32_t address = store->AllocateNewAddress(TableMapSize, map.data());
  auto mgr = std::make_unique<TTableHeaderMgr>();
  mgr->SetBaseAddress(address);
  mgr->SetBaseTableID(BaseTableID());
  mgr->Open(store.get());
  // The header manager holds only a raw pointer to the store, and MemoryInterface_ keeps the store
  // alive. Both move into members only after Open succeeds; on failure both locals are destroyed.
  MemoryInterface_ = std::move(store);
  HeaderMgr_ = std::move(mgr);
}

// No transaction is used and no index roots are made here. The name check runs before
// PrepareHeaderMgr, so a duplicate name builds nothing.
int32_t TMemoryTableDefMgr::CreateTableDef(const std::string& Name, TTableDef& Def) {
  static const char* const Context = "TMemoryTableDefMgr.CreateTableDef";
  if (!Def.Memory()) ZelDatabaseError(ZelErrInvalidOperation, Context, Name, this);
  if (IndexOfTableName(Name) >= 0) ZelDatabaseError(ZelErrObjectExists, Context, Name, this);
  PrepareHeaderMgr();
  std::unique_ptr<TTableDef> master = MakeMaster(Def);
  const uint32_t id = HeaderMgr_->AddTable(Def.InternalIndexDefs().Count());
  master->SetTableID(static_cast<int32_t>(id));
  master->SetOwnerFlag(id << 4);
  Def.SetTableID(static_cast<int32_t>(id));
  Def.SetOwnerFlag(id << 4);
  Defs_.push_back(std::move(master));
  return 0;
}

void TMemoryTableDefMgr::OpenTableDefConnection(const std::string& Name, TTableDef& Def) {
  static const char* const Context = "TMemoryTableDefMgr.OpenTableDefConnection";
  const int32_t i = IndexOfTableName(Name);
  // An unknown name is an error here, because a memory table exists only as a master made by
  // CreateTableDef.
  if (i < 0 || HeaderMgr_ == nullptr) ZelDatabaseError(ZelErrObjectNotFound, Context, Name, this);
  TTableDef& master = *Items(i);
  if (!master.Active()) {
    const bool openedHeader = master.TableHeader() == nullptr;
    if (openedHeader)
      master.SetTableHeader(HeaderMgr_->OpenTable(static_cast<uint32_t>(master.TableID())));
    // The header is closed on failure only if this call opened it. nullptr is passed because
    // memory stores need no disk manager.
    OpenMaster(*HeaderMgr_, master, openedHeader, nullptr);
  }
  ConnectCopy(master, Def);
}

void TMemoryTableDefMgr::CloseTableDefConnection(int32_t TableID) {
  static const char* const Context = "TMemoryTableDefMgr.CloseTableDefConnection";
  const int32_t i = IndexOfTableDef(TableID);
  if (i < 0) ZelDatabaseErrorFmt(ZelErrObjectNotFound, Context, "Table ID %d", {TableID}, this);
  // The table and its data stay until it is deleted.
  TTableDef& master = *Items(i);
  // At 0 users the master stays listed, unlike a disk master.
  master.SetUserCount(std::max(master.UserCount() - 1, 0));
}

int32_t TMemoryTableDefMgr::DeleteTableDef(const std::string& Name, TTableDef& Def) {
  static const char* const Context = "TMemoryTableDefMgr.DeleteTableDef";
  // The lookup is the same as for a disk delete. There is no transaction, no page release and no
  // fresh read of the map.
  const int32_t i = Def.TableID() != 0 ? IndexOfTableDef(Def.TableID()) : IndexOfTableName(Name);
  const int32_t id = Def.TableID() != 0 ? Def.TableID() : (i >= 0 ? Items(i)->TableID() : 0);
  if (i >= 0 && Items(i)->UserCount() > 0) ZelDatabaseError(ZelErrObjectInUse, Context, Name, this);
  int32_t entry = -1;
  if (HeaderMgr_ == nullptr || id <= 0 ||
      !HeaderMgr_->FindTableHeaderInMap(static_cast<uint32_t>(id), entry))
    ZelDatabaseError(ZelErrObjectNotFound, Context, "Delete table", this);
  if (i >= 0) FreeMaster(i);
  HeaderMgr_->DeleteTable(static_cast<uint32_t>(id));
  Def.SetTableHeader(nullptr);
  Def.SetTableID(0);
  return 0;
}

void TMemoryTableDefMgr::RestructureTableDef(TTableDef& Def, const TInternalRestructureRecord&) {
  // Always throws; memory tables cannot be restructured.
  ZelDatabaseError(ZelErrWrongTableType, "TMemoryTableDefMgr.RestructureTableDef", Def.TableName(),
                   this);
}

void TMemoryTableDefMgr::Close() {
  CloseMasters();
  // Both members are moved out first, so the manager counts as closed even if Close throws.
  // mgr->Close then runs while the store is still alive.
  std::unique_ptr<TTableHeaderMgr> mgr = std::move(HeaderMgr_);
  std::unique_ptr<TMemoryIOInterface> store = std::move(MemoryInterface_);
  if (mgr != nullptr) mgr->Close();
}

}  // namespace zel
