#include "engine/storage/zelDiskCache.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/rtl/Format.h"

namespace zel {

namespace {

// Page buffers are allocated this many at a time.
constexpr int32_t kBlockPages = 16;

// Access flag bits that ask the write callback to encrypt.
constexpr uint32_t kEncryptionFlags = 2 | 4;

const char* StateName(TCachePageState State) {
  switch (State) {
    case cpEmpty:
      return "Empty";
    case cpClean:
      return "Clean";
    case cpDirty:
      return "Dirty";
  }
  return "Empty";
}

// Number of shifts that turn an all-ones word into the mask of a page's base
// address: log2 of the page size, rounded down.
uint32_t MaskFor(int32_t PageSize) {
  uint32_t mask = 0xFFFFFFFFu;
  for (uint32_t size = static_cast<uint32_t>(PageSize); size > 1; size >>= 1) mask <<= 1;
  return mask;
}

}  // namespace

uint64_t TPageNotes::NewStamp() {
  // Unique in the whole process, so that a page of a store opened anew never
  // shows a stamp a reader saw before. Every write of a page takes one: each
  // thread takes a block of them from the shared count at a time, instead of
  // a locked step (which waits for every store before it) per stamp. Stamps
  // are only ever compared for equality.
  constexpr uint64_t kBlock = uint64_t{1} << 16;
  static std::atomic<uint64_t> blocks{0};
  thread_local uint64_t next = 0;
  thread_local uint64_t end = 0;
  if (next == end) {
    next = blocks.fetch_add(kBlock, std::memory_order_relaxed);
    end = next + kBlock;
  }
  return ++next;
}

void TPageNotes::NoteUse() {
  if (Page != nullptr) static_cast<TCacheMgr*>(Page->Collection())->NoteUse(Page);
}

// ---------------------------------------------------------------- TCachePage

TCachePage::TCachePage(plat::TCollection* Collection) : THashCollectionItem(Collection) {
  Notes_.Page = this;
}

TCachePage::~TCachePage() = default;

std::string TCachePage::DisplayName() const {
  return plat::Format("%d,%d,%d, ID %d",
                      {Index(), int64_t{LowerAddress_}, int64_t{UpperAddress_}, ID()});
}

void TCachePage::SetPageSize(int32_t Value) {
  if (Buffer_)
    ZelDatabaseError(ZelErrInternal, "TCachePage.SetPageSize",
                     "Cannot set page size on opened cache page", this);
  PageSize_ = Value;
}

void TCachePage::OpenPage() {
  if (PageSize_ <= 0)
    ZelDatabaseError(ZelErrInternal, "TCachePage.OpenPage", "Page size = 0", this);
  Owned_ = std::make_unique<uint8_t[]>(static_cast<size_t>(PageSize_));  // zero-filled
  Buffer_ = Owned_.get();
  State_ = cpEmpty;
}

void TCachePage::ClosePage() {
  Owned_.reset();
  Buffer_ = nullptr;
  State_ = cpEmpty;
  LowerAddress_ = UpperAddress_ = PageOwner_ = 0;
  RemoveAfterWrite_ = false;
}

// ---------------------------------------------------------------- TSpillIndex

size_t TSpillIndex::Home(uint64_t Key) const {
  return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> TableShift_);
}

size_t TSpillIndex::Probe(uint64_t Key) const {
  const size_t mask = Table_.size() - 1;
  for (size_t i = Home(Key);; i = (i + 1) & mask) {
    const uint32_t at = Table_[i];
    if (at == 0) return i;
    const TEntry& entry = At(at - 1);
    if (entry.Lower == static_cast<uint32_t>(Key) && entry.Upper == Key >> 32) return i;
  }
}

const TSpillIndex::TEntry* TSpillIndex::Find(uint32_t Lower, uint32_t Upper) const {
  if (Count_ == 0 || Table_.empty()) return nullptr;
  const uint32_t at = Table_[Probe(Key(Lower, Upper))];
  return at == 0 ? nullptr : &At(at - 1);
}

void TSpillIndex::Grow() {
  size_t size = std::max<size_t>(Table_.size(), 64);
  while (size / 2 < Count_ + 1) size *= 2;
  if (size == Table_.size()) return;
  Table_.assign(size, 0);
  Table_.shrink_to_fit();
  TableShift_ = 64 - std::countr_zero(size);
  const size_t mask = size - 1;
  for (uint32_t n = 0; n < Made_; ++n) {
    const TEntry& entry = At(n);
    if (!entry.Used) continue;
    size_t i = Home(Key(entry.Lower, entry.Upper));
    while (Table_[i] != 0) i = (i + 1) & mask;
    Table_[i] = n + 1;
  }
}

void TSpillIndex::Add(const TEntry& Entry, const TDirtyRanges& Ranges) {
  // What may fail comes first: a failure leaves the index as it was.
  if ((Count_ + 1) * 2 > Table_.size()) Grow();
  if (FreeEntry_ == kNone) {
    if (Made_ >= kNone - 1)
      ZelDatabaseError(ZelErrInternal, "TSpillIndex.Add", "Too many spilled pages");
    if ((Made_ >> kBlockShift) == Blocks_.size())
      Blocks_.push_back(std::make_unique<TEntry[]>(size_t{1} << kBlockShift));
  }
  const uint64_t key = Key(Entry.Lower, Entry.Upper);
  // A page's one range, the common case, stays in its entry.
  const bool inEntry = Ranges.size() == 1 && Ranges[0].second <= UINT16_MAX;
  if (!inEntry && !Ranges.empty()) More_[key] = Ranges;
  uint32_t n = FreeEntry_;
  if (n == kNone) {
    n = Made_++;
  } else {
    FreeEntry_ = At(n).Slot;
  }
  TEntry& entry = At(n);
  entry = Entry;
  entry.Used = true;
  entry.From = inEntry ? static_cast<uint16_t>(Ranges[0].first) : 0;
  entry.To = inEntry ? static_cast<uint16_t>(Ranges[0].second) : 0;
  entry.MoreRanges = !inEntry && !Ranges.empty();
  Table_[Probe(key)] = n + 1;
  ++Count_;
}

TDirtyRanges TSpillIndex::Ranges(const TEntry& Entry) const {
  if (Entry.MoreRanges) return More_.at(Key(Entry.Lower, Entry.Upper));
  if (Entry.To > Entry.From) return {{Entry.From, Entry.To}};
  return {};
}

void TSpillIndex::Remove(TEntry* Entry) {
  const uint64_t key = Key(Entry->Lower, Entry->Upper);
  const size_t mask = Table_.size() - 1;
  size_t i = Probe(key);
  const uint32_t n = Table_[i] - 1;
  // Shifts back the entries of the run after i that may not stay behind the
  // hole, so that every probe still reaches its entry.
  for (size_t j = (i + 1) & mask; Table_[j] != 0; j = (j + 1) & mask) {
    const TEntry& moved = At(Table_[j] - 1);
    const size_t home = Home(Key(moved.Lower, moved.Upper));
    if (((j - home) & mask) >= ((j - i) & mask)) {
      Table_[i] = Table_[j];
      i = j;
    }
  }
  Table_[i] = 0;
  if (Entry->MoreRanges) More_.erase(key);
  *Entry = TEntry{};
  Entry->Slot = FreeEntry_;
  FreeEntry_ = n;
  --Count_;
}

void TSpillIndex::DropAddresses() {
  std::vector<uint32_t>().swap(Table_);
  TableShift_ = 64;
}

void TSpillIndex::Readdress() {
  if (Table_.empty()) Grow();
}

void TSpillIndex::Clear() {
  std::vector<std::unique_ptr<TEntry[]>>().swap(Blocks_);
  Made_ = 0;
  FreeEntry_ = kNone;
  std::vector<uint32_t>().swap(Table_);
  // Its room goes too: clearing would wipe every bucket the largest spill
  // grew it to, at every later commit.
  decltype(More_)().swap(More_);
  TableShift_ = 64;
  Count_ = 0;
}

// ---------------------------------------------------------------- TCacheMgr

TCacheMgr::TCacheMgr(plat::TCollectionItemClass ItemClass)
    : THashCollection(std::move(ItemClass)) {}

TCacheMgr::~TCacheMgr() {
  Close();
  if (Partner_ != nullptr) Partner_->Partner_ = nullptr;
}

void TCacheMgr::ShareSizes(TCacheMgr& First, TCacheMgr& Second) {
  if (&First == &Second) return;
  // A cache shares with one other at most.
  for (TCacheMgr* cache : {&First, &Second})
    if (cache->Partner_ != nullptr) cache->Partner_->Partner_ = nullptr;
  First.Partner_ = &Second;
  Second.Partner_ = &First;
  First.SpareBlocks_ = Second.SpareBlocks_ = std::make_shared<TSpareBlocks>();
}

void TCacheMgr::Trace(const std::string& Line) {
  if (Log_ != nullptr) Log_->Add(Line);
}

void TCacheMgr::Open(int32_t Count, int32_t PageSize) {
  Close();
  ++*Changes_;
  ++*Slots_;
  PageCount_ = Count;
  PageSize_ = PageSize;
  LRUCounter_ = 0;
  if (!ReadIO_) ZelDatabaseError(ZelErrInvalidProcedure, "TCacheMgr.Open", "ReadIO", this);
  if (!WriteIO_) ZelDatabaseError(ZelErrInvalidProcedure, "TCacheMgr.Open", "WriteIO", this);
  if (PageSize <= 0) ZelDatabaseError(ZelErrInternal, "TCacheMgr.Open", "Page size = 0", this);
  AddressMask_ = MaskFor(PageSize);
  for (int32_t i = 0; i < Count; ++i) AddPage();
  Hits_ = 0;
  Misses_ = 0;
}

void TCacheMgr::Close() {
  ++*Changes_;
  ++*Slots_;
  Clear();
  CleanPages_.clear();
  Head_ = nullptr;
  BufferBlocks_.clear();
  if (SpareBlocks_ != nullptr) SpareBlocks_->clear();
  BlockPagesLeft_ = 0;
  Table_.clear();
  TableShift_ = 64;
  TableUsed_ = 0;
  Oldest_ = Newest_ = nullptr;
  EmptyBits_.clear();
  EmptyCount_ = 0;
  DirtyCount_ = 0;
  DirtySlots_.clear();
  Spilled_.Clear();
  EmptyWordHint_ = 0;
  InTransaction_ = false;
  PageSize_ = 0;
}

TCachePage* TCacheMgr::AddPage() {
  auto* page = static_cast<TCachePage*>(Add());
  try {
    page->SetPageSize(PageSize_);
    if (PageSize_ <= 0) page->OpenPage();  // raises
    // One allocation per kBlockPages pages: a cache that grows page by page
    // inside a transaction would otherwise spend its time in the allocator.
    if (BlockPagesLeft_ == 0) {
      const size_t bytes = static_cast<size_t>(PageSize_) * kBlockPages;
      // Not cleared: a slot's bytes are always filled whole (read from the
      // file or written) before anything reads them.
      if (SpareBlocks_ != nullptr && !SpareBlocks_->empty() &&
          SpareBlocks_->back().first == bytes) {
        BufferBlocks_.push_back(std::move(SpareBlocks_->back().second));
        SpareBlocks_->pop_back();
      } else {
        BufferBlocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(bytes));
      }
      BlockPagesLeft_ = kBlockPages;
    }
    const auto used = static_cast<size_t>(kBlockPages - BlockPagesLeft_--);
    page->Buffer_ = BufferBlocks_.back().get() + static_cast<size_t>(PageSize_) * used;
    page->State_ = cpEmpty;
  } catch (...) {
    delete page;
    throw;
  }
  page->Slot_ = Count() - 1;
  SetEmptyBit(page->Slot_, true);
  // Room for every page at half load keeps probes short.
  if (static_cast<size_t>(Count()) * 2 > Table_.size()) TableGrow();
  Trace("Add cache page");
  return page;
}

void TCacheMgr::SetEmptyBit(int32_t Slot, bool Empty) {
  const size_t word = static_cast<size_t>(Slot) / 64;
  const uint64_t bit = uint64_t{1} << (static_cast<uint32_t>(Slot) % 64);
  if (word >= EmptyBits_.size()) EmptyBits_.resize(word + 1, 0);
  const bool was = (EmptyBits_[word] & bit) != 0;
  if (was == Empty) return;
  if (Empty) {
    EmptyBits_[word] |= bit;
    ++EmptyCount_;
    EmptyWordHint_ = std::min(EmptyWordHint_, word);
  } else {
    EmptyBits_[word] &= ~bit;
    --EmptyCount_;
  }
}

void TCacheMgr::SetState(TCachePage* Page, TCachePageState State) {
  if ((Page->State_ == cpEmpty) != (State == cpEmpty)) SetEmptyBit(Page->Slot_, State == cpEmpty);
  if ((Page->State_ == cpDirty) != (State == cpDirty)) {
    DirtyCount_ += State == cpDirty ? 1 : -1;
    if (State == cpDirty) {
      DirtySlots_.push_back(Page->Slot_);
      // Pages that spill and come back turn dirty again and again: the list
      // is made anew from the slots before it outgrows them.
      if (DirtySlots_.size() > 2 * static_cast<size_t>(Count()) + 64) {
        DirtySlots_.clear();
        for (int32_t i = 0; i < Count(); ++i)
          if (Pages(i)->State_ == cpDirty || Pages(i) == Page) DirtySlots_.push_back(i);
      }
    } else if (DirtyCount_ == 0) {
      DirtySlots_.clear();
    }
  }
  Page->State_ = State;
  if (State != cpDirty) Page->DirtyRanges_.clear();
  if (State != cpClean) {
    UnlistClean(Page);
    return;
  }
  if (Page->InCleanList_) {
    if (Page->CleanOwner_ == Page->PageOwner_) return;
    UnlistClean(Page);
  }
  TCachePage*& head = CleanHead(Page->PageOwner_);
  Page->CleanPrev_ = nullptr;
  Page->CleanNext_ = head;
  if (head != nullptr) head->CleanPrev_ = Page;
  head = Page;
  Page->CleanOwner_ = Page->PageOwner_;
  Page->InCleanList_ = true;
}

TCachePage*& TCacheMgr::CleanHead(uint32_t Owner) {
  if (Head_ == nullptr || HeadOwner_ != Owner) {
    Head_ = &CleanPages_[Owner];
    HeadOwner_ = Owner;
  }
  return *Head_;
}

void TCacheMgr::UnlistClean(TCachePage* Page) {
  if (!Page->InCleanList_) return;
  if (Page->CleanNext_ != nullptr) Page->CleanNext_->CleanPrev_ = Page->CleanPrev_;
  if (Page->CleanPrev_ != nullptr) {
    Page->CleanPrev_->CleanNext_ = Page->CleanNext_;
  } else if (Page->CleanNext_ != nullptr) {
    CleanHead(Page->CleanOwner_) = Page->CleanNext_;
  } else {
    if (Page->CleanOwner_ == HeadOwner_) Head_ = nullptr;
    CleanPages_.erase(Page->CleanOwner_);
  }
  Page->CleanPrev_ = Page->CleanNext_ = nullptr;
  Page->InCleanList_ = false;
}

void TCacheMgr::Unlist(TCachePage* Page) {
  if (!Page->Listed_) return;
  (Page->Older_ != nullptr ? Page->Older_->Newer_ : Oldest_) = Page->Newer_;
  (Page->Newer_ != nullptr ? Page->Newer_->Older_ : Newest_) = Page->Older_;
  Page->Older_ = Page->Newer_ = nullptr;
  Page->Listed_ = false;
}

void TCacheMgr::Touch(TCachePage* Page) {
  Page->LRUFlag_ = LRUCounter_++;
  // Also inside a transaction: its end then finds the use list in order
  // without a walk over every cached page.
  MoveToNewest(Page);
}

void TCacheMgr::MoveToNewest(TCachePage* Page) {
  if (Page->Listed_ && Page == Newest_) return;
  Unlist(Page);
  Page->Older_ = Newest_;
  (Newest_ != nullptr ? Newest_->Newer_ : Oldest_) = Page;
  Newest_ = Page;
  Page->Listed_ = true;
}

size_t TCacheMgr::TableHome(uint64_t Key) const {
  return static_cast<size_t>((Key * 0x9E3779B97F4A7C15ull) >> TableShift_);
}

void TCacheMgr::TableInsert(TCachePage* Page) {
  const size_t mask = Table_.size() - 1;
  const uint64_t key = TableKey(Page->LowerAddress_, Page->UpperAddress_);
  size_t i = TableHome(key);
  while (Table_[i].Page != nullptr) i = (i + 1) & mask;
  Table_[i] = {key, Page};
  ++TableUsed_;
}

void TCacheMgr::TableRemove(TCachePage* Page) {
  const size_t mask = Table_.size() - 1;
  size_t i = TableHome(TableKey(Page->LowerAddress_, Page->UpperAddress_));
  while (Table_[i].Page != Page) {
    PLAT_ASSERT(Table_[i].Page != nullptr, "Cache page missing from its address table");
    i = (i + 1) & mask;
  }
  // Shifts back the entries of the run after i that may not stay behind the
  // hole, so that every probe still reaches its entry.
  for (size_t j = (i + 1) & mask; Table_[j].Page != nullptr; j = (j + 1) & mask) {
    const size_t home = TableHome(Table_[j].Key);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      Table_[i] = Table_[j];
      i = j;
    }
  }
  Table_[i] = {0, nullptr};
  --TableUsed_;
}

void TCacheMgr::TableGrow() {
  size_t size = std::max<size_t>(Table_.size(), 64);
  while (size / 2 < static_cast<size_t>(std::max(TableUsed_ + 1, Count()))) size *= 2;
  if (size == Table_.size()) return;
  std::vector<TTableEntry> old;
  old.swap(Table_);
  Table_.assign(size, TTableEntry{0, nullptr});
  TableShift_ = 64;
  for (size_t s = size; s > 1; s >>= 1) --TableShift_;
  TableUsed_ = 0;
  for (const TTableEntry& entry : old)
    if (entry.Page != nullptr) TableInsert(entry.Page);
}

void TCacheMgr::HashInsert(TCachePage* Page, uint32_t Lower, uint32_t Upper) {
  Page->LowerAddress_ = Lower;
  Page->UpperAddress_ = Upper;
  if (TableUsed_ + 1 > static_cast<int32_t>(Table_.size() / 2)) TableGrow();
  TableInsert(Page);
  Page->Keyed_ = true;
}

void TCacheMgr::Rekey(TCachePage* Page, uint32_t Lower, uint32_t Upper) {
  if (Page->Keyed_) {
    if (Page->LowerAddress_ == Lower && Page->UpperAddress_ == Upper) return;
    TableRemove(Page);
    Page->Keyed_ = false;
  }
  HashInsert(Page, Lower, Upper);
}

void TCacheMgr::Empty(TCachePage* Page) {
  Evict(Page);
  SetState(Page, cpEmpty);
  Page->PageOwner_ = 0;
  Page->LowerAddress_ = 0;
  Page->UpperAddress_ = 0;
  Page->RemoveAfterWrite_ = false;
}

TCachePage* TCacheMgr::Lookup(uint32_t Lower, uint32_t Upper) const {
  if (TableUsed_ == 0) return nullptr;
  const size_t mask = Table_.size() - 1;
  const uint64_t key = TableKey(Lower, Upper);
  for (size_t i = TableHome(key);; i = (i + 1) & mask) {
    const TTableEntry& entry = Table_[i];
    if (entry.Page == nullptr) return nullptr;
    if (entry.Key == key) return entry.Page;
  }
}

TPageNotes* TCacheMgr::PageNotes(uint32_t Owner, uint32_t Upper, uint32_t Position) {
  TCachePage* page = Lookup(GetBaseAddress(Position), Upper);
  return page != nullptr && page->PageOwner_ == Owner ? &page->Notes_ : nullptr;
}

int32_t TCacheMgr::FindPage(uint32_t Lower, uint32_t Upper) const {
  const TCachePage* page = Lookup(Lower, Upper);
  return page == nullptr ? -1 : page->Slot_;
}

bool TCacheMgr::IsBaseAddrInCache(uint32_t Position) const {
  return Lookup(GetBaseAddress(Position), 0) != nullptr;
}

TCachePage* TCacheMgr::GetNextEmptyPage() {
  if (EmptyCount_ > 0) {
    while (EmptyBits_[EmptyWordHint_] == 0) ++EmptyWordHint_;
    const int32_t slot =
        static_cast<int32_t>(EmptyWordHint_ * 64) + std::countr_zero(EmptyBits_[EmptyWordHint_]);
    if (Log_ != nullptr) Trace("GetNextEmptyPage. EmptyPage: " + std::to_string(slot));
    return Pages(slot);
  }
  if (Partner_ != nullptr && TakeRoom()) {
    Trace("GetNextEmptyPage. Adding new page");
    return AddPage();
  }
  // The least recent page goes, a changed one to the spill file; without a
  // spill file changed pages stay and the cache grows when all are changed.
  TCachePage* oldest = Oldest_;
  const bool spill = oldest != nullptr && oldest->State_ == cpDirty && Spill_.Put;
  if (!spill)
    while (oldest != nullptr && oldest->State_ != cpClean) oldest = oldest->Newer_;
  if (oldest == nullptr) {
    Trace("GetNextEmptyPage. Adding new page");
    return AddPage();
  }
  if (Log_ != nullptr)
    Trace("GetNextEmptyPage. Replacing OldestPage: " + std::to_string(oldest->Slot_));
  if (spill) {
    SpillPage(oldest);
  } else {
    Evict(oldest);
  }
  return oldest;
}

void TCacheMgr::Evict(TCachePage* Page) {
  ++*Changes_;
  if (Page->Keyed_) {
    TableRemove(Page);
    Page->Keyed_ = false;
  }
  Unlist(Page);
  UnlistClean(Page);
  Page->Notes_.Drop();
}

bool TCacheMgr::TakeRoom() {
  TCacheMgr& other = *Partner_;
  const bool own = Count() < PageCount_;
  // A transaction's changed pages keep to the cache's own size, beyond
  // which they spill: a large transaction holds no more memory for them
  // than the cache alone would.
  if (!own && HasDirtyPages()) return false;
  if (Count() + other.Count() < PageCount_ + other.PageCount_) return true;
  // Below its own size the other holds more than its own: it gives back.
  return other.GiveBack(own) || own;
}

bool TCacheMgr::GiveBack(bool Force) {
  if (Count() == 0) return false;
  TCachePage* last = Pages(Count() - 1);
  if (last->State_ != cpEmpty) {
    if (!Force) return false;
    if (last->State_ == cpClean) {
      Empty(last);
    } else if (Spill_.Put) {
      SpillPage(last);
    } else {
      return false;
    }
  }
  DropLastPage(true);
  return true;
}

void TCacheMgr::DropLastPage(bool Spare) {
  TCachePage* last = Pages(Count() - 1);
  // Its buffer and its notes go: a reader holding them takes its page anew.
  ++*Changes_;
  ++*Slots_;
  SetEmptyBit(last->Slot_, false);
  Delete(Count() - 1);
  // Slot i's buffer lies in block i / kBlockPages (pages come and go only
  // at the end): the blocks past the last page's are given up.
  const auto blocks = static_cast<size_t>((Count() + kBlockPages - 1) / kBlockPages);
  while (BufferBlocks_.size() > blocks) {
    if (Spare && SpareBlocks_ != nullptr)
      SpareBlocks_->emplace_back(static_cast<size_t>(PageSize_) * kBlockPages,
                                 std::move(BufferBlocks_.back()));
    BufferBlocks_.pop_back();
  }
  // The next page takes the slot after the last one, also where pages went
  // from inside the last block.
  BlockPagesLeft_ = static_cast<int32_t>(blocks) * kBlockPages - Count();
}

TCacheMgr::TSlot TCacheMgr::PageFor(uint32_t Lower, uint32_t Upper, uint32_t Owner) {
  if (PageSize_ <= 0)
    ZelDatabaseError(ZelErrInternal, "TCacheMgr.PageFor", "Object not initialized", this);
  TCachePage* page = Lookup(Lower, Upper);
  if (page != nullptr) {
    if (page->PageOwner_ == Owner) return {page, skHit};
    // A page changed in the running transaction holds the only copy of its
    // data: it is never re-read over, whoever asks for it.
    if (page->State_ == cpDirty) return {page, skForeignDirty};
    return {page, skReuse};
  }
  if (!Spilled_.Empty())
    if (TCachePage* back = Unspill(Lower, Upper))
      return {back, back->PageOwner_ == Owner ? skHit : skForeignDirty};
  return {GetNextEmptyPage(), skVictim};
}

void TCacheMgr::SpillPage(TCachePage* Page) {
  TSpillIndex::TEntry entry;
  entry.Lower = Page->LowerAddress_;
  entry.Upper = Page->UpperAddress_;
  entry.Owner = Page->PageOwner_;
  entry.AccessFlags = Page->AccessFlags_;
  entry.RemoveAfterWrite = Page->RemoveAfterWrite_;
  const int64_t slot = Spill_.Put(Page->Buffer(), Page->PageOwner_, Page->AccessFlags_, -1);
  if (slot > UINT32_MAX) {
    Spill_.Free(slot);
    ZelDatabaseError(ZelErrInternal, "TCacheMgr.SpillPage", "Spill slot out of range", this);
  }
  entry.Slot = static_cast<uint32_t>(slot);
  try {
    Spilled_.Add(entry, Page->DirtyRanges_);
  } catch (...) {
    Spill_.Free(slot);
    throw;
  }
  Empty(Page);
}

TCachePage* TCacheMgr::Unspill(uint32_t Lower, uint32_t Upper) {
  if (Spilled_.Find(Lower, Upper) == nullptr) return nullptr;
  // Taking a slot may spill another page, which moves the entries.
  TCachePage* page = GetNextEmptyPage();
  TSpillIndex::TEntry* entry = Spilled_.Find(Lower, Upper);
  ++Misses_;
  ++*Changes_;
  try {
    Spill_.Get(page->Buffer(), entry->Owner, entry->AccessFlags, entry->Slot);
    // Dirty keeps the ranges (invariant 6).
    page->DirtyRanges_ = Spilled_.Ranges(*entry);
  } catch (...) {
    // Still spilled, and still there to be read again.
    Empty(page);
    throw;
  }
  page->Notes_.Drop();
  page->PageOwner_ = entry->Owner;
  page->AccessFlags_ = entry->AccessFlags;
  page->RemoveAfterWrite_ = entry->RemoveAfterWrite;
  SetState(page, cpDirty);
  Rekey(page, Lower, Upper);
  const uint32_t slot = entry->Slot;
  Spilled_.Remove(entry);
  Spill_.Free(slot);
  return page;
}

void TCacheMgr::DropSpilled(bool Free) {
  if (Free) Spilled_.ForEach([this](const TSpillIndex::TEntry& Entry) { Spill_.Free(Entry.Slot); });
  Spilled_.Clear();
}

void TCacheMgr::Fetch(TCachePage* Page, uint32_t Owner, uint32_t Upper, uint32_t Base,
                      uint32_t AccessFlags, const uint8_t* Ahead) {
  ++Misses_;
  ++*Changes_;
  try {
    if (Ahead != nullptr)
      std::memcpy(Page->Buffer(), Ahead, static_cast<size_t>(PageSize_));
    else
      ReadIO_(Page->Buffer(), Owner, Upper, Base, AccessFlags);
  } catch (...) {
    Empty(Page);
    throw;
  }
  Page->Notes_.Drop();
  Page->Notes_.FromFile = true;
  Page->PageOwner_ = Owner;
  SetState(Page, cpClean);
  Page->AccessFlags_ = AccessFlags;
  Rekey(Page, Base, Upper);
}

const uint8_t* TCacheMgr::ReadAhead(uint32_t Base, uint32_t Last, uint32_t Upper,
                                    uint32_t AccessFlags, bool Across) {
  if (Base - AheadBase_ < AheadBytes_ &&
      (AheadUncached_ >> ((Base - AheadBase_) / static_cast<uint32_t>(PageSize_)) & 1U) != 0)
    return Ahead_.data() + (Base - AheadBase_);
  AheadBytes_ = 0;
  if (!ReadRunIO_ || (AccessFlags & kEncryptionFlags) != 0 || Last <= Base) return nullptr;
  // A run long enough to spare most of a scan's reads, short enough to stay
  // in the processor's caches.
  constexpr uint32_t kMostPages = 32;
  const auto page = static_cast<uint32_t>(PageSize_);
  uint32_t pages = 1;
  // Only the pages not cached when the run is read may be taken from it: a
  // cached one passed over may be written to the file before it is asked
  // for again.
  uint32_t uncached = 1;
  for (uint32_t k = 1; k < kMostPages && Base + k * page <= Last; ++k) {
    if (Lookup(Base + k * page, Upper) == nullptr && !IsSpilled(Base + k * page, Upper)) {
      pages = k + 1;
      uncached |= 1U << k;
    } else if (!Across) {
      break;
    }
  }
  if (pages == 1) return nullptr;
  if (Ahead_.size() < size_t{pages} * page) Ahead_.resize(size_t{pages} * page);
  // A short or failed read leaves the pages it did not give to be read one
  // by one, which reports what is wrong.
  const int64_t read = ReadRunIO_(Ahead_.data(), Base, static_cast<int32_t>(pages * page));
  if (read < static_cast<int64_t>(page)) return nullptr;
  AheadBase_ = Base;
  AheadBytes_ = static_cast<uint32_t>(read) / page * page;
  AheadUncached_ = uncached;
  return Ahead_.data();
}

void TCacheMgr::TransferReadPages(uint8_t* Out, uint32_t Owner, uint32_t Upper, bool UpperPerPage,
                                  uint32_t Position, int32_t Count, uint32_t AccessFlags,
                                  uint32_t Last, bool Across) {
  int32_t remaining = Count;
  uint32_t pos = Position;
  while (remaining > 0) {
    const uint32_t base = GetBaseAddress(pos);
    const uint32_t offset = pos - base;
    const uint32_t upper = UpperPerPage ? base + static_cast<uint32_t>(PageSize_) : Upper;
    const TSlot slot = PageFor(base, upper, Owner);
    if (slot.Kind == skHit || slot.Kind == skForeignDirty) {
      ++Hits_;
    } else {
      Fetch(slot.Page, Owner, upper, base, AccessFlags,
            UpperPerPage ? nullptr : ReadAhead(base, Last, upper, AccessFlags, Across));
    }
    const int32_t n = std::min<int32_t>(remaining, PageSize_ - static_cast<int32_t>(offset));
    std::memcpy(Out, slot.Page->Buffer() + offset, static_cast<size_t>(n));
    Touch(slot.Page);
    Out += n;
    pos += static_cast<uint32_t>(n);
    remaining -= n;
  }
}

int32_t TCacheMgr::TransferRead(void* Buf, uint32_t Owner, uint32_t Upper, bool UpperPerPage,
                                uint32_t Position, int32_t Count, uint32_t AccessFlags) {
  // Pages read ahead serve this transfer only: what follows may change them.
  AheadBytes_ = 0;
  const uint32_t last = Count > 0 ? GetBaseAddress(Position + static_cast<uint32_t>(Count - 1)) : 0;
  TransferReadPages(static_cast<uint8_t*>(Buf), Owner, Upper, UpperPerPage, Position, Count,
                    AccessFlags, last, false);
  return Count;
}

void TCacheMgr::ReadCacheSpans(uint8_t* Buf, uint32_t Owner, const std::vector<TByteSpan>& Spans,
                               uint32_t AccessFlags) {
  if (Spans.empty()) return;
  AheadBytes_ = 0;
  const TByteSpan& end = Spans.back();
  const uint32_t last = end.Count > 0 ? GetBaseAddress(end.Position + end.Count - 1) : 0;
  for (const TByteSpan& span : Spans) {
    TransferReadPages(Buf, Owner, 0, false, span.Position, static_cast<int32_t>(span.Count),
                      AccessFlags, last, true);
    Buf += span.Count;
  }
  AheadBytes_ = 0;
}

int32_t TCacheMgr::TransferWrite(const void* Buf, uint32_t Owner, uint32_t Upper, bool UpperPerPage,
                                 uint32_t Position, int32_t Count, uint32_t AccessFlags) {
  const auto* in = static_cast<const uint8_t*>(Buf);
  int32_t remaining = Count;
  uint32_t pos = Position;
  while (remaining > 0) {
    const uint32_t base = GetBaseAddress(pos);
    const uint32_t offset = pos - base;
    const uint32_t upper = UpperPerPage ? base + static_cast<uint32_t>(PageSize_) : Upper;
    const int32_t n = std::min<int32_t>(remaining, PageSize_ - static_cast<int32_t>(offset));
    const bool whole = n == PageSize_;
    const TSlot slot = PageFor(base, upper, Owner);
    TCachePage* page = slot.Page;
    // A part written into another owner's changed page joins that page, which
    // keeps its owner and encryption unless the writer asks for encryption
    // itself: either way no byte that was to be encrypted reaches the disk
    // in plain.
    const bool keepOwner =
        slot.Kind == skForeignDirty && !whole && (AccessFlags & kEncryptionFlags) == 0;
    if (slot.Kind == skHit || slot.Kind == skForeignDirty || whole) {
      ++Hits_;
    } else {
      Fetch(page, Owner, upper, base, AccessFlags);
    }
    std::memcpy(page->Buffer() + offset, in, static_cast<size_t>(n));
    ++*Changes_;
    page->Notes_.Drop();
    if (!keepOwner) {
      page->PageOwner_ = Owner;
      page->AccessFlags_ = AccessFlags;
    }
    if (InTransaction_) {
      SetState(page, cpDirty);
      AddDirtyRange(page, offset, static_cast<uint32_t>(n));
    } else {
      try {
        WriteIO_(page->Buffer(), page->PageOwner_, upper, base, page->AccessFlags_);
      } catch (...) {
        // The cache must not serve bytes the file never got.
        Empty(page);
        throw;
      }
      SetState(page, cpClean);
    }
    Rekey(page, base, upper);
    Touch(page);
    in += n;
    pos += static_cast<uint32_t>(n);
    remaining -= n;
  }
  return Count;
}

int32_t TCacheMgr::ReadCache(void* Buf, uint32_t Owner, uint32_t Upper, uint32_t Position,
                             int32_t Count, uint32_t AccessFlags) {
  return TransferRead(Buf, Owner, Upper, false, Position, Count, AccessFlags);
}

int32_t TCacheMgr::WriteCache(const void* Buf, uint32_t Owner, uint32_t Upper, uint32_t Position,
                              int32_t Count, uint32_t AccessFlags) {
  return TransferWrite(Buf, Owner, Upper, false, Position, Count, AccessFlags);
}

int32_t TCacheMgr::ReadCacheToPageBoundary(void* Buf, uint32_t Owner, uint32_t Position,
                                           int32_t Count, uint32_t AccessFlags) {
  return TransferRead(Buf, Owner, 0, true, Position, Count, AccessFlags);
}

int32_t TCacheMgr::WriteCacheToPageBoundary(const void* Buf, uint32_t Owner, uint32_t Position,
                                            int32_t Count, uint32_t AccessFlags) {
  return TransferWrite(Buf, Owner, 0, true, Position, Count, AccessFlags);
}

int32_t TCacheMgr::ReadCacheByRef(uint32_t Owner, uint32_t Upper, uint32_t Position, int32_t Count,
                                  uint32_t AccessFlags, uint8_t*& Pointer, TPageNotes** Notes) {
  const uint32_t base = GetBaseAddress(Position);
  const uint32_t offset = Position - base;
  if (Count < 0 || offset + static_cast<uint32_t>(Count) > static_cast<uint32_t>(PageSize_))
    ZelDatabaseError(ZelErrInternal, "TCacheMgr.ReadCacheByRef",
                     "ReadCacheByRef - range crosses a page", this);
  const TSlot slot = PageFor(base, Upper, Owner);
  if (slot.Kind == skHit || slot.Kind == skForeignDirty) {
    ++Hits_;
  } else {
    Fetch(slot.Page, Owner, Upper, base, AccessFlags);
  }
  Touch(slot.Page);
  Pointer = slot.Page->Buffer() + offset;
  if (Notes != nullptr) *Notes = slot.Page->PageOwner_ == Owner ? &slot.Page->Notes_ : nullptr;
  return Count;
}

int32_t TCacheMgr::WriteCacheByRef(const void* /*Buf*/, uint32_t Owner, uint32_t Upper,
                                   uint32_t Position, int32_t Count, uint32_t AccessFlags) {
  if (Count != PageSize_)
    ZelDatabaseError(ZelErrInternal, "TCacheMgr.WriteCacheByRef",
                     "WriteCacheByRef - error in write size", this);
  const uint32_t base = GetBaseAddress(Position);
  TCachePage* page = Lookup(base, Upper);
  if (page == nullptr || page->PageOwner_ != Owner)
    ZelDatabaseError(ZelErrInternal, "TCacheMgr.WriteCacheByRef",
                     "WriteCacheByRef - page not found", this);
  page->AccessFlags_ = AccessFlags;
  ++*Changes_;
  page->Notes_.Drop();
  if (InTransaction_) {
    SetState(page, cpDirty);
    AddDirtyRange(page, 0, static_cast<uint32_t>(PageSize_));
  } else {
    try {
      WriteIO_(page->Buffer(), Owner, Upper, base, AccessFlags);
    } catch (...) {
      Empty(page);
      throw;
    }
    SetState(page, cpClean);
  }
  Touch(page);
  return Count;
}

bool TCacheMgr::RewriteDirtyByRef(TPageNotes& Notes, uint32_t Owner, uint32_t Position,
                                  uint32_t AccessFlags) {
  TCachePage* page = Notes.Page;
  // A dirty page stays in the cache, under its key, until the transaction
  // ends: the notes' page is the one a lookup would find.
  if (page == nullptr || &page->Notes_ != &Notes || !InTransaction_ || page->State_ != cpDirty ||
      !page->Keyed_ || page->UpperAddress_ != 0 || page->LowerAddress_ != Position ||
      page->PageOwner_ != Owner)
    return false;
  page->AccessFlags_ = AccessFlags;
  ++*Changes_;
  page->Notes_.Drop();
  AddDirtyRange(page, 0, static_cast<uint32_t>(PageSize_));
  Touch(page);
  return true;
}

void TCacheMgr::RemovePage(uint32_t Lower, uint32_t Upper) {
  if (TCachePage* page = Lookup(Lower, Upper)) Empty(page);
  if (TSpillIndex::TEntry* entry = Spilled_.Find(Lower, Upper)) {
    const uint32_t slot = entry->Slot;
    Spilled_.Remove(entry);
    Spill_.Free(slot);
  }
}

void TCacheMgr::RemoveAfterWrite(uint32_t Lower, uint32_t Upper) {
  if (TCachePage* page = Lookup(Lower, Upper)) page->RemoveAfterWrite_ = true;
  if (TSpillIndex::TEntry* entry = Spilled_.Find(Lower, Upper)) entry->RemoveAfterWrite = true;
}

void TCacheMgr::ClearCache() {
  ++*Changes_;
  ++*Slots_;
  DropSpilled(true);
  // The use list holds every page that is not empty: a cache that holds a
  // few pages is cleared without a walk over all its slots.
  for (TCachePage* page = Oldest_; page != nullptr;) {
    TCachePage* newer = page->Newer_;
    Empty(page);
    page = newer;
  }
  if (EmptyCount_ == Count()) return;
  for (int32_t i = 0; i < Count(); ++i) Empty(Pages(i));
}

void TCacheMgr::ClearOwnedPages(uint32_t Owner) {
  // Only what was read can be stale: a dirty page holds this connection's
  // own change, not yet in the file, and dropping it would lose that change.
  // Emptying a page takes it out of its list, and the last one the entry.
  for (auto found = CleanPages_.find(Owner); found != CleanPages_.end();
       found = CleanPages_.find(Owner))
    Empty(found->second);
}

void TCacheMgr::ClearCleanPages() {
  while (!CleanPages_.empty()) Empty(CleanPages_.begin()->second);
}

void TCacheMgr::RefreshUnwritten() {
  ClearCleanPages();
  if (DirtyCount_ == 0 && Spilled_.Empty()) return;
  std::vector<uint8_t> fresh(static_cast<size_t>(PageSize_));
  if (!Spilled_.Empty()) {
    std::vector<uint8_t> spilled(static_cast<size_t>(PageSize_));
    Spilled_.ForEach([&](const TSpillIndex::TEntry& Entry) {
      const TDirtyRanges ranges = Spilled_.Ranges(Entry);
      if (WrittenWhole(ranges)) return;
      Spill_.Get(spilled.data(), Entry.Owner, Entry.AccessFlags, Entry.Slot);
      ReadIO_(fresh.data(), Entry.Owner, Entry.Upper, Entry.Lower, Entry.AccessFlags);
      for (const auto& [from, to] : ranges)
        std::memcpy(fresh.data() + from, spilled.data() + from, to - from);
      Spill_.Put(fresh.data(), Entry.Owner, Entry.AccessFlags, Entry.Slot);
    });
  }
  ForEachDirty([&](TCachePage* Page) {
    if (WrittenWhole(Page->DirtyRanges_)) return;
    // Written in part, so read from the file before: it is there still.
    ReadIO_(fresh.data(), Page->PageOwner_, Page->UpperAddress_, Page->LowerAddress_,
            Page->AccessFlags_);
    for (const auto& [from, to] : Page->DirtyRanges_)
      std::memcpy(fresh.data() + from, Page->Buffer() + from, to - from);
    std::memcpy(Page->Buffer(), fresh.data(), fresh.size());
    ++*Changes_;
    Page->Notes_.Drop();
  });
}

void TCacheMgr::StartTransaction() {
  InTransaction_ = true;
}

void TCacheMgr::EndTransaction(bool KeepSize) {
  InTransaction_ = false;
  if (!KeepSize) Trim();
}

void TCacheMgr::Trim() {
  // A transaction may have grown the cache past its size: no page is dirty
  // now, so it goes back, and its memory with it.
  if (InTransaction_) return;
  int32_t room = PageCount_;
  if (Partner_ != nullptr) room += std::max(0, Partner_->PageCount_ - Partner_->Count());
  if (Count() > room) ShrinkTo(room);
}

template <class TVisit>
void TCacheMgr::ForEachDirty(TVisit Visit) {
  // A transaction that changed a few pages of a large cache visits their
  // slots alone, in the order a walk over all slots would find them. Visit
  // only cleans, empties or reads again pages, which adds no slot to the
  // list; the last one cleaned empties it.
  if (DirtySlots_.size() * 8 < static_cast<size_t>(Count())) {
    std::sort(DirtySlots_.begin(), DirtySlots_.end());
    DirtySlots_.erase(std::unique(DirtySlots_.begin(), DirtySlots_.end()), DirtySlots_.end());
    for (size_t k = 0; k < DirtySlots_.size() && DirtyCount_ > 0; ++k) {
      const int32_t slot = DirtySlots_[k];
      if (slot >= Count()) break;
      TCachePage* page = Pages(slot);
      if (page->State_ == cpDirty) Visit(page);
    }
    return;
  }
  for (int32_t i = 0; i < Count() && DirtyCount_ > 0; ++i) {
    TCachePage* page = Pages(i);
    if (page->State_ == cpDirty) Visit(page);
  }
}

void TCacheMgr::AddDirtyRange(TCachePage* Page, uint32_t Offset, uint32_t Count) {
  auto& ranges = Page->DirtyRanges_;
  uint32_t from = Offset;
  uint32_t to = Offset + Count;
  // The ranges that overlap or touch the new one merge into it.
  auto first = std::lower_bound(ranges.begin(), ranges.end(), from,
                                [](const auto& Range, uint32_t At) { return Range.second < At; });
  auto last = first;
  while (last != ranges.end() && last->first <= to) {
    from = std::min(from, last->first);
    to = std::max(to, last->second);
    ++last;
  }
  ranges.insert(ranges.erase(first, last), {from, to});
}

bool TCacheMgr::WrittenWhole(const TDirtyRanges& Ranges) const {
  return Ranges.empty() || (Ranges.size() == 1 && Ranges[0].first == 0 &&
                            Ranges[0].second == static_cast<uint32_t>(PageSize_));
}

bool TCacheMgr::WritesWhole(const TDirtyRanges& Ranges, uint32_t AccessFlags) const {
  return WrittenWhole(Ranges) || !WriteRangeIO_ || (AccessFlags & kEncryptionFlags) != 0;
}

void TCacheMgr::WriteDirty(TCachePage* Page) {
  if (WritesWhole(Page->DirtyRanges_, Page->AccessFlags_)) {
    WriteIO_(Page->Buffer(), Page->PageOwner_, Page->UpperAddress_, Page->LowerAddress_,
             Page->AccessFlags_);
    return;
  }
  for (const auto& [from, to] : Page->DirtyRanges_)
    WriteRangeIO_(Page->Buffer() + from, Page->LowerAddress_ + from,
                  static_cast<int32_t>(to - from));
}

void TCacheMgr::Commit(bool KeepSize) {
  if (!InTransaction_) ZelDatabaseError(ZelErrNoTransaction, "TCachePage.Commit", "", this);
  ForEachDirty([this](TCachePage* Page) {
    WriteDirty(Page);
    if (Page->RemoveAfterWrite_) {
      Empty(Page);
    } else {
      SetState(Page, cpClean);
    }
  });
  // A spilled page goes from the spill file, as it would from its slot;
  // the spill file keeps it until the commit is done. Nothing looks a
  // spilled page up any more: the address table goes before the commit's
  // list of writes grows.
  Spilled_.DropAddresses();
  try {
    Spilled_.ForEach([this](const TSpillIndex::TEntry& Entry) {
      const TDirtyRanges ranges = Spilled_.Ranges(Entry);
      if (WritesWhole(ranges, Entry.AccessFlags)) {
        Spill_.Write(Entry.Slot, 0, Entry.Lower, PageSize_);
        return;
      }
      for (const auto& [from, to] : ranges)
        Spill_.Write(Entry.Slot, from, Entry.Lower + from, static_cast<int32_t>(to - from));
    });
  } catch (...) {
    // The transaction goes on (to its rollback): its spilled pages are
    // found again.
    Spilled_.Readdress();
    throw;
  }
  DropSpilled(false);
  EndTransaction(KeepSize);
}

void TCacheMgr::Rollback() {
  if (!InTransaction_) ZelDatabaseError(ZelErrNoTransaction, "TCacheMgr.Rollback", "", this);
  ForEachDirty([this](TCachePage* Page) { Empty(Page); });
  DropSpilled(true);
  EndTransaction();
}

void TCacheMgr::ResetPageCount(int32_t Count) {
  PageCount_ = Count;
  while (this->Count() < Count) AddPage();
  ShrinkTo(Count);
}

void TCacheMgr::ShrinkTo(int32_t Count) {
  while (this->Count() > Count) {
    TCachePage* last = Pages(this->Count() - 1);
    if (last->State_ == cpDirty) break;
    Empty(last);
    DropLastPage(false);
  }
}

void TCacheMgr::DumpState() {
  if (Log_ == nullptr) return;
  Log_->Add(plat::Format("Cache dump: Hits %d  Misses %d", {Hits_, Misses_}));
  for (int32_t i = 0; i < Count(); ++i) {
    const TCachePage* page = Pages(i);
    Log_->Add(plat::Format("Page %d: Addr %d  Owner %d State %s LRUFlag %d",
                           {i, int64_t{page->LowerAddress_}, int64_t{page->PageOwner_},
                            StateName(page->State_), int64_t{page->LRUFlag_}}));
  }
}

// ---------------------------------------------------------------- TCacheBlock

void TCacheBlock::SetBlockSize(uint32_t Value) {
  if (Buffer_)
    ZelDatabaseError(ZelErrInternal, "TCacheBlock.SetBlockSize",
                     "Cannot set Block size on opened cache Block", this);
  BlockSize_ = Value;
}

// ---------------------------------------------------------------- TCacheBlockMgr

TCacheBlockMgr::TCacheBlockMgr(plat::TCollectionItemClass ItemClass)
    : plat::TCollection(std::move(ItemClass)) {}

TCacheBlockMgr::~TCacheBlockMgr() {
  Clear();
}

void TCacheBlockMgr::Open() {
  if (!ReadIO_) ZelDatabaseError(ZelErrInvalidProcedure, "TCacheBlockMgr.Open", "ReadIO", this);
  if (!WriteIO_) ZelDatabaseError(ZelErrInvalidProcedure, "TCacheBlockMgr.Open", "WriteIO", this);
}

void TCacheBlockMgr::Close() {
  Clear();
  InTransaction_ = false;
}

void TCacheBlockMgr::StartTransaction() {
  Open();
  InTransaction_ = true;
}

int32_t TCacheBlockMgr::FindBlock(uint32_t Low, uint32_t High) {
  for (int32_t i = 0; i < Count(); ++i) {
    const TCacheBlock* block = Blocks(i);
    if (block->HighAddress_ != High) continue;
    if (block->LowAddress_ == Low) {
      if (Log_ != nullptr) Log_->Add("Find Block: " + std::to_string(i));
      return i;
    }
    if (block->LowAddress_ < Low && uint64_t{block->LowAddress_} + block->BlockSize_ > Low)
      ZelDatabaseError(ZelErrObjectNotFound, "TCacheBlockMgr.FindBlock", "", this);
  }
  return -1;
}

void TCacheBlockMgr::ReadBlock(void* Buf, uint32_t Owner, uint32_t Size, uint32_t High,
                               uint32_t Low, uint32_t AccessFlags) {
  const int32_t index = FindBlock(Low, High);
  if (index < 0) {
    ++Misses_;
    ReadIO_(static_cast<uint8_t*>(Buf), Owner, Size, High, Low, AccessFlags);
    return;
  }
  const TCacheBlock* block = Blocks(index);
  if (block->BlockOwner_ != Owner || block->BlockSize_ != Size)
    ZelDatabaseError(ZelErrInternal, "TCacheBlockMgr.ReadBlock", "CacheBlock invalid", this);
  ++Hits_;
  std::memcpy(Buf, block->Buffer(), Size);
}

void TCacheBlockMgr::WriteBlock(const void* Buf, uint32_t Owner, uint32_t Size, uint32_t High,
                                uint32_t Low, uint32_t AccessFlags) {
  // Blocks reach the file as they are: data that asks for encryption must
  // take the page path.
  if ((AccessFlags & kEncryptionFlags) != 0)
    ZelDatabaseError(ZelErrInternal, "TCacheBlockMgr.WriteBlock",
                     "Encrypted data cannot be written as a block", this);
  // Nothing would ever write a block held outside a transaction.
  if (!InTransaction_) {
    WriteIO_(static_cast<uint8_t*>(const_cast<void*>(Buf)), Owner, Size, High, Low, AccessFlags);
    return;
  }
  TCacheBlock* block = nullptr;
  const int32_t index = FindBlock(Low, High);
  if (index < 0) {
    // Two buffered blocks over the same bytes would overwrite each other at
    // commit in an order that has nothing to do with the writes.
    for (int32_t i = 0; i < Count(); ++i) {
      const TCacheBlock* other = Blocks(i);
      if (other->HighAddress_ == High && uint64_t{other->LowAddress_} < uint64_t{Low} + Size &&
          uint64_t{Low} < uint64_t{other->LowAddress_} + other->BlockSize_)
        ZelDatabaseError(ZelErrObjectNotFound, "TCacheBlockMgr.WriteBlock", "", this);
    }
    ++Misses_;
    block = static_cast<TCacheBlock*>(Add());
    block->SetBlockSize(Size);
    block->Buffer_ = std::make_unique<uint8_t[]>(Size);
    block->LowAddress_ = Low;
    block->HighAddress_ = High;
    block->BlockOwner_ = Owner;
  } else {
    block = Blocks(index);
    if (block->BlockOwner_ != Owner || block->BlockSize_ != Size)
      ZelDatabaseError(ZelErrInternal, "TCacheBlockMgr.WriteBlock", "CacheBlock invalid", this);
    ++Hits_;
  }
  std::memcpy(block->Buffer(), Buf, Size);
  block->AccessFlags_ = AccessFlags;
  block->State_ = cpDirty;
}

void TCacheBlockMgr::Commit() {
  if (!InTransaction_) ZelDatabaseError(ZelErrNoTransaction, "TCacheBlockMgr.Commit", "", this);
  for (int32_t i = 0; i < Count(); ++i) {
    TCacheBlock* block = Blocks(i);
    if (block->State_ != cpDirty) continue;
    WriteIO_(block->Buffer(), block->BlockOwner_, block->BlockSize_, block->HighAddress_,
             block->LowAddress_, block->AccessFlags_);
    block->State_ = cpClean;
  }
  Clear();
  InTransaction_ = false;
}

void TCacheBlockMgr::Rollback() {
  if (!InTransaction_) ZelDatabaseError(ZelErrNoTransaction, "TCacheBlockMgr.Rollback", "", this);
  Clear();
  InTransaction_ = false;
}

void TCacheBlockMgr::DumpState() {
  if (Log_ == nullptr) return;
  Log_->Add(plat::Format("Block cache dump: Hits %d  Misses %d", {Hits_, Misses_}));
  for (int32_t i = 0; i < Count(); ++i) {
    const TCacheBlock* block = Blocks(i);
    Log_->Add(plat::Format("Block %d: Addr %d  Size %d  Owner %d State %s",
                           {i, int64_t{block->LowAddress_}, int64_t{block->BlockSize_},
                            int64_t{block->BlockOwner_}, StateName(block->State_)}));
  }
}

}  // namespace zel
