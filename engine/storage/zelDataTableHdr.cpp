/*
 * Keeps each table's header block and the table map that ties table ids to header addresses, on
 * top of a block store. TTableHeaderMgr reads and checks the 1000-entry map, allocates or releases
 * header blocks in AddTable and DeleteTable, and hands out one shared TTableHeader per open table,
 * counted by its user count. The last CloseTable writes a dirty header and records its address,
 * size, flag and unread write in Closed_, so a reopen needs no map read. TTableHeader holds the
 * header bytes: ReadHeader reads, checks and swaps them in and tells the store to drop cached
 * pages when needed, and WriteHeader raises the flag and writes. Open must come before the
 * manager's other store calls, which raise a not-initialized error without a store.
 */
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "engine/storage/zelBytes.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataTableHdr.h"

namespace zel {

namespace {

// Indexes a header has room for.
constexpr int32_t kMaxIndexes = (TableHeaderBlockSize - TableHeaderFixedSize) / thIndexSlotSize;
// The part of a header block read to learn its size.
constexpr int32_t kSizeProbe = 64;

using ix::LoadU32;
using ix::StoreU32;

std::string TableHeaderText(const char* Resource) {
  return std::string("Table header: ") + Resource;
}

}  // namespace

// ---------------------------------------------------------------- TTableHeader

TTableHeader::TTableHeader(plat::TCollection* Collection) : plat::TCollectionItem(Collection) {}

// Headers are made by their manager's Add only, so the collection is one;
// the header is reached on every lock of a table, too often for a cast that
// checks.
TTableHeaderMgr* TTableHeader::Mgr() const {
  return static_cast<TTableHeaderMgr*>(Collection());
}

void TTableHeader::OffsetError(const char* Context) const {
  ZelDatabaseError(ZelErrInternal, Context, TableHeaderText(SzelOffsetValueIsOutOfRange), this);
}

void TTableHeader::SlotError(const char* Context) const {
  ZelDatabaseError(ZelErrInternal, Context, TableHeaderText(SzelIndexFieldOutOfRange), this);
}

void TTableHeader::SetHeaderSize(int32_t Size) {
  ResetHeaderSize(Size, true);
}

// The new buffer starts zeroed; without Clear the old bytes are copied up to the smaller size, so
// growing from 48 to 60 bytes keeps 48 and leaves the 12 bytes of two new slots zero. Size is then
// stored at offset 8, over whatever was copied there; the lower bound of 48 keeps that offset
// inside the buffer.
void TTableHeader::ResetHeaderSize(int32_t Size, bool Clear) {
  // The size is stored inside the header, so the header holds at least its
  // fixed fields; it lives in one block.
  if (Size < TableHeaderFixedSize || Size > TableHeaderBlockSize)
    ZelDatabaseError(ZelErrInternal, "TTableHeader.SetHeaderSize",
                     TableHeaderText(SzelOffsetValueIsOutOfRange), this);
  std::vector<uint8_t> buffer(static_cast<size_t>(Size), 0);
  if (!Clear) std::copy_n(Buffer_.begin(), std::min(Buffer_.size(), buffer.size()), buffer.begin());
  Buffer_.swap(buffer);
  StoreU32(Buffer_.data() + thHeaderSize, static_cast<uint32_t>(Size));
}

void TTableHeader::ClearHeader() {
  std::fill(Buffer_.begin(), Buffer_.end(), 0);
}

// ReadHeader and WriteHeader both go through here, so neither runs on a header whose buffer was
// never sized or whose manager has no store.
TBaseIOInterface& TTableHeader::Store(const char* Context) const {
  TTableHeaderMgr* mgr = Mgr();
  if (Buffer_.empty() || mgr == nullptr || mgr->IOInterface() == nullptr)
    ZelDatabaseError(ZelErrNotInitialized, Context, "", this);
  return *mgr->IOInterface();
}

void TTableHeader::CheckIndexSlots(const std::vector<uint8_t>& Buffer) const {
  const uint32_t count = LoadU32(Buffer.data() + thIndexCount);
  // Computed in 64 bits so a corrupt count cannot wrap: 48 + 6 * 0xFFFFFFFF stays above any buffer
  // size. A 60-byte header passes counts up to 2 (48 + 12 = 60).
  const uint64_t end = thIndexSlots + uint64_t{thIndexSlotSize} * count;
  if (end > Buffer.size())
    ZelDatabaseError(ZelErrCorruption, "TTableHeader.ReadHeader",
                     "Table header index count " + std::to_string(count) + " is out of range",
                     this);
  // A tree has a root page and a depth, an unused slot neither.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* slot = Buffer.data() + thIndexSlots + thIndexSlotSize * i;
    // Bytes 4 and 5 of a slot hold the depth; both zero or both nonzero pass.
    if ((LoadU32(slot) == 0) != ((slot[4] | slot[5]) == 0))
      ZelDatabaseError(ZelErrCorruption, "TTableHeader.ReadHeader",
                       "Table header index slot " + std::to_string(i) + " is damaged", this);
  }
}

bool TTableHeader::ReadHeader() {
  TBaseIOInterface& store = Store("TTableHeader.ReadHeader");
  // Taken from the bytes in memory before the read; a header fresh from SetHeaderSize has 0 here,
  // which later forces a notify.
  const uint32_t oldFlag = LoadU32(Buffer_.data() + thModifiedFlag);
  // Read into the spare buffer, kept from read to read: a header read at
  // every table lock allocates nothing, and a bad one leaves Buffer_ as it was.
  std::vector<uint8_t>& buffer = ReadBuffer_;
  buffer.resize(Buffer_.size());
  store.ReadBlock(BaseAddress_, static_cast<int32_t>(buffer.size()), buffer.data());
  // A header whose stored size disagrees with the block it was opened with
  // is not this table's header any more.
  if (LoadU32(buffer.data() + thHeaderSize) != Buffer_.size())
    ZelDatabaseError(ZelErrCorruption, "TTableHeader.ReadHeader", "Table header size is invalid",
                     this);
  CheckIndexSlots(buffer);
  // After the swap ReadBuffer_ holds the old bytes, reused next time; any unwritten change in
  // memory is dropped, so Dirty_ is cleared.
  Buffer_.swap(buffer);
  Dirty_ = false;
  const uint32_t newFlag = LoadU32(Buffer_.data() + thModifiedFlag);
  const uint64_t undo = store.UndoCount();
  // A recorded write whose undo count differs from the store's current count may have been rolled
  // back.
  const bool undone = UnreadWrite_ && *UnreadWrite_ != undo;
  // Inside a transaction the header read may hold its own writes, which a
  // rollback can still take back: they stay marked.
  if (!store.InTransaction()) {
    // Outside a transaction the read reflects what the file holds, so the mark is cleared; inside
    // one, an undone mark is moved to the current count so only a further rollback is caught
    // again.
    UnreadWrite_.reset();
  } else if (undone) {
    UnreadWrite_ = undo;
  }
  // Flag 0 counts as never seen. Example: old 7, new 7, nothing undone gives false; old 7, new 8
  // notifies.
  if (oldFlag != 0 && oldFlag == newFlag && !undone) return false;
  store.NotifyPageChange(GetTableID());
  return true;
}

void TTableHeader::WriteHeader() {
  TBaseIOInterface& store = Store("TTableHeader.WriteHeader");
  SetModifiedFlag(GetModifiedFlag() + 1);
  // The first write since the header was read outside a transaction
  // counts: a rollback of any later one finds the count moved on from it.
  if (!UnreadWrite_) UnreadWrite_ = store.UndoCount();
  // SetModifiedFlag above set Dirty_; if WriteBlock throws it stays set, with the flag already
  // raised in memory.
  store.WriteBlock(BaseAddress_, static_cast<int32_t>(Buffer_.size()), Buffer_.data());
  Dirty_ = false;
}

// ---------------------------------------------------------------- TTableHeaderMgr

TTableHeaderMgr::TTableHeaderMgr() : plat::TCollection(plat::CollectionItemClass<TTableHeader>()) {}

TTableHeaderMgr::~TTableHeaderMgr() {
  Clear();
}

uint32_t TTableHeaderMgr::MapTableID(int32_t I) const {
  PLAT_ASSERT(I >= 0 && I < TableMapEntries, "Table map entry out of range");
  return LoadU32(Map_.data() + I * TableMapEntrySize);
}

uint32_t TTableHeaderMgr::MapAddress(int32_t I) const {
  PLAT_ASSERT(I >= 0 && I < TableMapEntries, "Table map entry out of range");
  return LoadU32(Map_.data() + I * TableMapEntrySize + 4);
}

void TTableHeaderMgr::CheckOpen(const char* Context) const {
  if (IOInterface_ == nullptr) ZelDatabaseError(ZelErrNotInitialized, Context, "", this);
}

// The base address must be set before Open; a null store is kept, then raised by CheckOpen before
// any map read.
void TTableHeaderMgr::Open(TBaseIOInterface* IOInterface) {
  if (BaseAddress_ == 0)
    ZelDatabaseError(ZelErrInternal, "TTableHeaderMgr.Open",
                     "Base address of table header mapper has not been set", this);
  IOInterface_ = IOInterface;
  CheckOpen("TTableHeaderMgr.Open");
  InternalReadMap();
}

void TTableHeaderMgr::Close() {
  // Every header is freed even when writing one fails; the first failure
  // is reported afterwards.
  std::exception_ptr failure;
  for (int32_t i = 0; i < Count(); ++i) {
    TTableHeader* header = Items(i);
    if (!header->Dirty()) continue;
    try {
      header->WriteHeader();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  Clear();
  if (failure) std::rethrow_exception(failure);
}

// Walks all 1000 entries; once an id 0 is seen, any later nonzero id breaks packing. The id <
// BaseTableID_ and range tests short-circuit before used[offset] is indexed. Example with base
// 100: id 1100 gives offset 1000 and is rejected, as is a second 102.
void TTableHeaderMgr::CheckMap() const {
  std::array<bool, TableMapEntries> used{};
  bool ended = false;
  for (int32_t i = 0; i < TableMapEntries; ++i) {
    const uint32_t id = MapTableID(i);
    if (id == 0) {
      ended = true;
      continue;
    }
    const uint32_t offset = id - BaseTableID_;
    if (ended || id < BaseTableID_ || offset >= TableMapEntries || used[offset] ||
        MapAddress(i) == 0)
      ZelDatabaseError(ZelErrCorruption, "TTableHeaderMgr.InternalReadMap",
                       "Table map entry " + std::to_string(i) + " is invalid", this);
    used[offset] = true;
  }
}

// The new bytes are swapped in so CheckMap reads them through MapTableID; on failure they are
// swapped back and Map_ keeps the last good map.
void TTableHeaderMgr::InternalReadMap() {
  CheckOpen("TTableHeaderMgr.InternalReadMap");
  std::array<uint8_t, TableMapSize> map{};
  IOInterface_->ReadBlock(BaseAddress_, TableMapSize, map.data());
  Map_.swap(map);
  try {
    CheckMap();
  } catch (...) {
    Map_.swap(map);
    throw;
  }
}

void TTableHeaderMgr::InternalWriteMap() {
  CheckOpen("TTableHeaderMgr.InternalWriteMap");
  IOInterface_->WriteBlock(BaseAddress_, TableMapSize, Map_.data());
}

// Stops at the first free entry, relying on the packing rule; Index is -1 on a miss.
bool TTableHeaderMgr::FindTableHeaderInMap(uint32_t TableID, int32_t& Index) const {
  for (int32_t i = 0; i < TableMapEntries; ++i) {
    const uint32_t id = MapTableID(i);
    if (id == 0) break;
    if (id == TableID) {
      Index = i;
      return true;
    }
  }
  Index = -1;
  return false;
}

// Only headers with an allocated buffer are matched; a linear scan over the open headers.
TTableHeader* TTableHeaderMgr::FindHdrItemByID(uint32_t TableID) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i)->Buffer().empty() && Items(i)->GetTableID() == TableID) return Items(i);
  return nullptr;
}

int32_t TTableHeaderMgr::ReadHeaderSize(uint32_t Addr) {
  CheckOpen("TTableHeaderMgr.ReadHeaderSize");
  uint8_t probe[kSizeProbe];
  // The size field sits at offset 8, so 64 bytes are enough to learn a size of 48 to 256.
  IOInterface_->ReadBlock(Addr, kSizeProbe, probe);
  const uint32_t size = LoadU32(probe + thHeaderSize);
  if (size < TableHeaderFixedSize || size > TableHeaderBlockSize)
    ZelDatabaseError(ZelErrCorruption, "TTableHeaderMgr.ReadHeaderSize",
                     "Table header size " + std::to_string(size) + " is invalid", this);
  return static_cast<int32_t>(size);
}

// Relies on a map that passed CheckMap, so id - BaseTableID_ is below 1000. Example with base 100:
// ids 100, 101, 103 in entries 0 to 2 give freeEntry 3 and id 102.
uint32_t TTableHeaderMgr::AddTableHeaderToMap(uint32_t Addr) {
  std::array<bool, TableMapEntries> used{};
  int32_t freeEntry = -1;
  for (int32_t i = 0; i < TableMapEntries; ++i) {
    const uint32_t id = MapTableID(i);
    if (id == 0) {
      if (freeEntry < 0) freeEntry = i;
      continue;
    }
    used[id - BaseTableID_] = true;
  }
  const auto lowest = std::find(used.begin(), used.end(), false);
  if (freeEntry < 0 || lowest == used.end())
    ZelDatabaseError(ZelErrTableLimit, "TTableHeaderMgr.AddTable", "", this);
  const uint32_t tableID = BaseTableID_ + static_cast<uint32_t>(lowest - used.begin());
  uint8_t* entry = Map_.data() + freeEntry * TableMapEntrySize;
  StoreU32(entry, tableID);
  StoreU32(entry + 4, Addr);
  InternalWriteMap();
  return tableID;
}

uint32_t TTableHeaderMgr::AddTable(int32_t IndexCount) {
  CheckOpen("TTableHeaderMgr.AddTable");
  // Read again so ids taken since the last read are seen; with entries packed, a nonzero last
  // entry means the map is full.
  InternalReadMap();
  if (MapTableID(TableMapEntries - 1) != 0)
    ZelDatabaseError(ZelErrTableLimit, "TTableHeaderMgr.AddTable", "", this);
  // With 256-byte blocks and 48 fixed bytes, kMaxIndexes is 208 / 6 = 34.
  if (IndexCount < 0 || IndexCount > kMaxIndexes)
    ZelDatabaseErrorFmt(ZelErrTooManyIndexesInCreate, "TTableHeaderMgr.AddTable", SzelMaxLimitFmt,
                        {kMaxIndexes}, this);
  const int32_t size = CalcTableHeaderSize(IndexCount);
  IOInterface_->SetFirstEmptyValid(false);
  const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
  const uint32_t addr = IOInterface_->AllocateNewAddress(size, zeros.data());
  uint32_t tableID = 0;
  try {
    tableID = AddTableHeaderToMap(addr);
    // A record left by a deleted table whose id is now reused must not feed OpenTable.
    Closed_.erase(tableID);
    auto* header = static_cast<TTableHeader*>(Add());
    // The header object only serves to write the new block: owner frees it on return as well as on
    // a throw, so the table is not left open.
    std::unique_ptr<TTableHeader> owner(header);
    header->SetBaseAddress(addr);
    header->SetHeaderSize(size);
    header->SetIndexCount(IndexCount);
    header->SetTableID(tableID);
    header->WriteHeader();
  } catch (...) {
    // The block (and the map entry, when it was made) are given back, so a
    // failed add leaves no table behind.
    try {
      int32_t index = -1;
      // tableID 0 here means no map entry was made.
      if (tableID != 0 && FindTableHeaderInMap(tableID, index)) {
        std::memset(Map_.data() + index * TableMapEntrySize, 0, TableMapEntrySize);
        InternalWriteMap();
      }
      IOInterface_->SetFirstEmptyValid(false);
      IOInterface_->ReleaseBlock(addr, size);
    } catch (...) {
    }
    // Failures of the cleanup above are swallowed so the first error is the one rethrown.
    throw;
  }
  return tableID;
}

TTableHeader* TTableHeaderMgr::OpenTable(uint32_t TableID) {
  // An open header is shared: only its user count rises.
  if (TTableHeader* open = FindHdrItemByID(TableID)) {
    open->SetUserCount(open->UserCount() + 1);
    return open;
  }
  CheckOpen("TTableHeaderMgr.OpenTable");
  const auto closed = Closed_.find(TableID);
  uint32_t addr = 0;
  int32_t size = 0;
  // A closed record gives address and size without reading the map or probing the block.
  if (closed != Closed_.end()) {
    addr = closed->second.Address;
    size = closed->second.Size;
  } else {
    InternalReadMap();
    int32_t index = -1;
    if (!FindTableHeaderInMap(TableID, index))
      ZelDatabaseError(ZelErrInternal, "TTableHeaderMgr.OpenTable",
                       "The TableID could not be found: " + std::to_string(TableID), this);
    addr = MapAddress(index);
    size = ReadHeaderSize(addr);
  }
  auto* header = static_cast<TTableHeader*>(Add());
  std::unique_ptr<TTableHeader> owner(header);
  // The buffer must exist before any field is set; without a closed record the flag stays 0, so
  // ReadHeader notifies.
  header->SetHeaderSize(size);
  header->SetBaseAddress(addr);
  header->SetTableID(TableID);
  // As if the header had stayed open: the cached pages are dropped only
  // when the table changed since.
  if (closed != Closed_.end()) {
    header->SetModifiedFlag(closed->second.ModifiedFlag);
    header->SetUnreadWrite(closed->second.UnreadWrite);
  }
  // The read replaces the id just set with the file's, which is then compared.
  header->ReadHeader();
  if (header->GetTableID() != TableID)
    ZelDatabaseError(ZelErrCorruption, "TTableHeaderMgr.OpenTable",
                     "Table header of " + std::to_string(TableID) + " names another table", this);
  header->SetUserCount(1);
  header->SetDirty(false);
  // On any throw above, owner frees the object instead.
  return owner.release();
}

void TTableHeaderMgr::CloseTable(TTableHeader* Header) {
  if (Header == nullptr)
    ZelDatabaseError(ZelErrInternal, "TTableHeaderMgr.CloseTable", SzelObjectNotAssigned, this);
  Header->SetUserCount(Header->UserCount() - 1);
  if (Header->UserCount() > 0) return;
  // The last closer takes ownership; if WriteHeader throws, the object is freed and no closed
  // record is made.
  std::unique_ptr<TTableHeader> owner(Header);
  if (Header->Dirty()) Header->WriteHeader();
  if (!Header->Buffer().empty())
    Closed_[Header->GetTableID()] = {Header->BaseAddress(), Header->GetHeaderSize(),
                                     Header->GetModifiedFlag(), Header->UnreadWrite()};
}

void TTableHeaderMgr::ForgetTable(uint32_t TableID) noexcept {
  Closed_.erase(TableID);
  // Backwards, so Delete does not shift entries still to be visited; headers still in use are
  // kept.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i)->UserCount() <= 0 && !Items(i)->Buffer().empty() &&
        Items(i)->GetTableID() == TableID)
      Delete(i);
}

void TTableHeaderMgr::DeleteTable(uint32_t TableID) {
  CheckOpen("TTableHeaderMgr.DeleteTable");
  InternalReadMap();
  int32_t index = -1;
  if (!FindTableHeaderInMap(TableID, index))
    ZelDatabaseError(ZelErrObjectNotFound, "TTableHeaderMgr.DeleteTable", "Delete table", this);
  const uint32_t addr = MapAddress(index);
  const int32_t size = ReadHeaderSize(addr);
  Closed_.erase(TableID);
  IOInterface_->SetFirstEmptyValid(false);
  // The map is changed only after the block is released; open header objects of the table are not
  // touched.
  IOInterface_->ReleaseBlock(addr, size);
  const int32_t last = TableMapEntries - 1;
  uint8_t* base = Map_.data();
  // Later entries move down one to keep the map packed: deleting entry 2 moves entries 3 to 999
  // into 2 to 998, (999 - 2) * 8 bytes, and entry 999 is zeroed.
  std::memmove(base + index * TableMapEntrySize, base + (index + 1) * TableMapEntrySize,
               static_cast<size_t>((last - index) * TableMapEntrySize));
  std::memset(base + last * TableMapEntrySize, 0, TableMapEntrySize);
  InternalWriteMap();
}

}  // namespace zel
