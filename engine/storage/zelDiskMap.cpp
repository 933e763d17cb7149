/*
 * Keeps the database's page map and the header it is reached through. The map is a chain of map
 * pages, each with a two-byte entry per file page after its header area, linked by next-page
 * addresses and numbered by sequence. The free entries of each map page form a linked list in
 * ascending offset order. Buffer_ holds one map page at a time: SearchMapsForMapPage loads it, and
 * the free-list, run and flag methods act on whatever it holds, so calls must come in order.
 * Chain_ caches map page addresses by sequence and Known_ caches free lists by page image. Map
 * pages appended during a change wait in Pending_ until their own entries are marked.
 */
#include "engine/storage/zelDiskMap.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/zelDisk.h"

namespace zel {

namespace {

// Map pages are the file's own: uncached and never encrypted, so each change
// is read fresh under the header lock.
constexpr uint32_t kMapAccessFlags = 0;
// A free entry carries ocFree plus, in these low 15 bits, the offset of the next free entry on the
// same map page; zero ends the list.
constexpr uint32_t kFreeLinkMask = 0x7FFF;

// A power of two from 256 to 32768, so PageShift_ is exact and a byte address splits into a page
// number by shifting.
bool ValidPageSize(int32_t PageSize) {
  return PageSize >= 256 && PageSize <= 32768 && (PageSize & (PageSize - 1)) == 0;
}

}  // namespace

// ---------------------------------------------------------------- TGlobalHdr

void TGlobalHdr::Initialize() {
  // HdrSize_ must be set first; any earlier contents are dropped for all-zero bytes.
  if (HdrSize_ <= 0)
    ZelDatabaseError(ZelErrInternal, "TGlobalHdr.Initialize",
                     "Unable to initialize header - size not set", this);
  Buffer_.assign(static_cast<size_t>(HdrSize_), 0);
}

// Valid offsets run from 1 to size minus 4: with a 64-byte header, 60 passes and 61 fails.
void TGlobalHdr::CheckOffset(int32_t Offset, const char* Context) const {
  // A field must lie wholly inside the header.
  if (Offset < 1 || static_cast<size_t>(Offset) + 4 > Buffer_.size())
    ZelDatabaseError(ZelErrInternal, Context, "DB Header. Item offset is out of range", this);
}

uint32_t TGlobalHdr::Get(int32_t Offset) const {
  CheckOffset(Offset, "TGlobalHdr.GlobalInterfaceGetHdrItem");
  return ix::LoadU32(Buffer_.data() + Offset);
}

void TGlobalHdr::Set(uint32_t Value, int32_t Offset) {
  CheckOffset(Offset, "TGlobalHdr.GlobalInterfaceSetHdrItem");
  // Storing the value already there leaves Dirty_ as it was, so Dirty_ is raised only when a byte
  // really changes.
  if (ix::LoadU32(Buffer_.data() + Offset) == Value) return;
  ix::StoreU32(Buffer_.data() + Offset, Value);
  Dirty_ = true;
}

uint32_t TGlobalHdr::GlobalInterfaceGetHdrItem(int32_t Offset) const {
  return Get(Offset);
}

void TGlobalHdr::GlobalInterfaceSetHdrItem(uint32_t Value, int32_t Offset) {
  Set(Value, Offset);
}

// ---------------------------------------------------------------- TMapPageMgr

TMapPageMgr::TMapPageMgr(int32_t PageSize)
    : EntriesPerPage_((PageSize - mpEntries) >> 1), PageShift_(0), PageSize_(PageSize) {
  // Entries take two bytes each after the mpEntries area, hence the halving in EntriesPerPage_.
  if (!ValidPageSize(PageSize))
    ZelDatabaseError(ZelErrInternal, "TMapPageMgr.Create", "Invalid database page size", this);
  // Counts halvings down to 1: for 4096 the loop runs at 2048, 1024 … 1, twelve times, so
  // PageShift_ is 12.
  for (int32_t size = PageSize / 2; size > 0; size /= 2) ++PageShift_;
  Buffer_.assign(static_cast<size_t>(PageSize), 0);
  List_.reserve(static_cast<size_t>(EntriesPerPage_));
  Work_.reserve(static_cast<size_t>(EntriesPerPage_) + 1);
}

void TMapPageMgr::Corrupt(const char* Context, const char* Message) const {
  ZelDatabaseError(ZelErrCorruption, Context, Message, this);
}

int64_t TMapPageMgr::FileEnd() const {
  return DiskMgr_->GetFileSize();
}

// An entry offset lies in the entry area at an even distance from mpEntries, as every free-list
// link must.
bool TMapPageMgr::ValidEntryOffset(uint32_t Offset) const {
  return Offset >= static_cast<uint32_t>(mpEntries) &&
         Offset < static_cast<uint32_t>(mpEntries + 2 * EntriesPerPage_) &&
         (Offset - mpEntries) % 2 == 0;
}

void TMapPageMgr::ReadMapPage(uint32_t Address) {
  DiskMgr_->ReadPages(Address, 1, Buffer_.data(), 0, kMapAccessFlags);
}

void TMapPageMgr::WriteMapPage(uint32_t Address) {
  DiskMgr_->WritePages(Address, 1, Buffer_.data(), 0, kMapAccessFlags);
}

// A map page must be page-aligned, lie past the system area and fit wholly inside the file; a link
// or hint naming anything else is treated as corruption.
void TMapPageMgr::CheckMapAddress(uint32_t Address, int64_t End) const {
  if (Address % static_cast<uint32_t>(PageSize_) != 0 ||
      Address < SystemAreaPages * static_cast<uint32_t>(PageSize_) ||
      int64_t{Address} + PageSize_ > End)
    Corrupt("TMapPageMgr.SearchMapsForMapPage", "Map Page address invalid");
}

void TMapPageMgr::CheckMapEntries(uint32_t N, int64_t End) const {
  const char* const context = "TMapPageMgr.SearchMapsForMapPage";
  // firstPage is the file page that entry 0 of map page N describes; endPage rounds a partial last
  // page up; past counts the entries naming pages that exist. Example: N 0 and End ten pages plus
  // one byte give endPage 11 and past 11, so entries from the twelfth on must be zero.
  const int64_t firstPage = int64_t{N} * EntriesPerPage_;
  const int64_t endPage = (End + PageSize_ - 1) >> PageShift_;
  const int64_t past = std::clamp<int64_t>(endPage - firstPage, 0, EntriesPerPage_);
  // The tail is all zero when its first byte is and every byte equals the
  // next: one memcmp instead of a byte loop on every map read.
  const uint8_t* tail = Buffer_.data() + mpEntries + 2 * past;
  const auto tailSize = static_cast<size_t>(2 * (EntriesPerPage_ - past));
  if (tailSize > 0 && (tail[0] != 0 || std::memcmp(tail, tail + 1, tailSize - 1) != 0))
    Corrupt(context, "Map entry names a page beyond the end of the file");
  // A new file is exactly its system area and first map page while that
  // page is being marked.
  if (N != 0 || End <= int64_t{SystemAreaPages + 1} * PageSize_) return;
  // On the first map page each system-area page must read ocSystemArea, and the entry right after
  // them ocMapPage, since that page is the first map page itself.
  for (uint32_t page = 0; page < SystemAreaPages; ++page)
    if (Entry(mpEntries + 2 * page) != ocSystemArea)
      Corrupt(context, "Map page does not mark the system area");
  if (Entry(mpEntries + 2 * SystemAreaPages) != ocMapPage)
    Corrupt(context, "Map page does not mark itself");
}

void TMapPageMgr::CollectFreeList(std::vector<uint16_t>& List) const {
  List.clear();
  // The list's head link lives at mpFirstFree; zero means the page has no free entry.
  uint32_t offset = ix::LoadU16(Buffer_.data() + mpFirstFree);
  if (offset == 0) return;
  if (!ValidEntryOffset(offset))
    Corrupt("TMapPageMgr.FindEmptyPages", "Empty segment found is invalid");
  // Strictly ascending links inside the entry area: the walk ends within
  // EntriesPerPage steps whatever the page holds.
  for (;;) {
    const uint16_t entry = Entry(offset);
    // Every listed entry must still carry ocFree, or the links and the entries disagree.
    if ((entry & ocFree) == 0)
      Corrupt("TMapPageMgr.FindEmptyPages", "Free list holds a page in use");
    List.push_back(static_cast<uint16_t>(offset));
    const uint32_t next = entry & kFreeLinkMask;
    if (next == 0) return;
    if (!ValidEntryOffset(next) || next <= offset)
      Corrupt("TMapPageMgr.FindEmptyPages", "Free list is out of order");
    offset = next;
  }
}

void TMapPageMgr::FreeListOfBuffer(std::vector<uint16_t>& List, int32_t& LongestRun) {
  if (ix::LoadU16(Buffer_.data() + mpFirstFree) == 0) {
    List.clear();
    LongestRun = 0;
    return;
  }
  const uint32_t seq = CurrentMapPageID();
  // Known_ is indexed by the buffered page's sequence and reused only when the stored page image
  // equals Buffer_ byte for byte, so any change to the page forces a fresh walk.
  if (seq < Known_.size()) {
    const TKnownFreeList& known = Known_[seq];
    if (!known.Page.empty() && std::equal(known.Page.begin(), known.Page.end(), Buffer_.begin())) {
      List = known.Free;
      LongestRun = known.LongestRun;
      return;
    }
  }
  CollectFreeList(List);
  RememberFreeList(List);
  // The head was non-zero, so the walk found at least one entry and RememberFreeList has filled
  // Known_[seq].
  LongestRun = Known_[seq].LongestRun;
}

void TMapPageMgr::RememberFreeList(const std::vector<uint16_t>& List) {
  const uint32_t seq = CurrentMapPageID();
  if (List.empty()) {
    // A page without free entries needs no walk: nothing to keep.
    if (seq < Known_.size()) Known_[seq] = TKnownFreeList{};
    return;
  }
  if (seq >= Known_.size()) Known_.resize(size_t{seq} + 1);
  TKnownFreeList& known = Known_[seq];
  // The snapshot is of Buffer_ as it stands, so callers remember a list only after storing its
  // links, or the next lookup would not match.
  known.Page = Buffer_;
  known.Free = List;
  int32_t run = 0;
  known.LongestRun = 0;
  // A run is a stretch of offsets 2 apart: [o, o+2, o+4, o+10] gives runs 1, 2, 3, 1 and
  // LongestRun 3.
  for (size_t i = 0; i < List.size(); ++i) {
    run = i > 0 && List[i] == List[i - 1] + 2 ? run + 1 : 1;
    known.LongestRun = std::max(known.LongestRun, run);
  }
}

void TMapPageMgr::StoreFreeList(const std::vector<uint16_t>& List, size_t Begin, size_t End) {
  // The head moves only when the change starts at the list's first element.
  if (Begin == 0) ix::StoreU16(Buffer_.data() + mpFirstFree, List.empty() ? 0 : List.front());
  // The entry before the changed span links into it.
  for (size_t i = Begin > 0 ? Begin - 1 : 0; i < std::min(End, List.size()); ++i) {
    // Each entry rewritten becomes ocFree plus the next offset, the last one 0; entries at or
    // after End keep their old links, so List must already match the page there.
    const uint16_t next = i + 1 < List.size() ? List[i + 1] : 0;
    SetEntry(List[i], static_cast<uint16_t>(ocFree | next));
  }
}

int32_t TMapPageMgr::TakeRun(int32_t Count) {
  int32_t longest = 0;
  FreeListOfBuffer(List_, longest);
  // The cached longest run turns a page down without scanning it.
  if (longest < Count) return -1;
  const auto size = static_cast<int32_t>(List_.size());
  int32_t runStart = 0;
  int32_t found = -1;
  // The first run long enough, so the lowest free pages of the page are taken.
  for (int32_t i = 0; i < size; ++i) {
    if (i > 0 && List_[i] != List_[i - 1] + 2) runStart = i;
    if (i - runStart + 1 >= Count) {
      found = runStart;
      break;
    }
  }
  if (found < 0) return -1;
  const int32_t index = (List_[found] - mpEntries) / 2;
  const int64_t firstPage = int64_t{CurrentMapPageID()} * EntriesPerPage_ + index;
  // (firstPage + Count) << PageShift_ is the byte just past the run, which must not pass the
  // file's end.
  if ((firstPage + Count) << PageShift_ > FileEnd())
    Corrupt("TMapPageMgr.FindEmptyPages", "Free page lies beyond the end of the file");
  // The entries before the run stay on the list: its predecessor now links
  // past it.
  Work_.clear();
  // Example: list [o, o+4, o+6, o+8] and Count 2 give found 1, Work_ [o, o+8], and StoreFreeList
  // relinks only o to o+8. The taken entries leave the list but keep their values, and Buffer_
  // stays unwritten for the caller.
  Work_.insert(Work_.end(), List_.begin(), List_.begin() + found);
  Work_.insert(Work_.end(), List_.begin() + found + Count, List_.end());
  StoreFreeList(Work_, static_cast<size_t>(found), static_cast<size_t>(found));
  RememberFreeList(Work_);
  return index;
}

int64_t TMapPageMgr::FindEmptyPages(int32_t Count) {
  // A run must fit within one map page.
  if (Count <= 0 || Count > EntriesPerPage_) return -1;
  const uint32_t hinted = GlobalHdr_->GetFirstMapPageEmpty();
  // A zero hint means no map page has a free entry, so nothing is read.
  if (hinted == 0) return -1;
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  // The hint must name a page of the chain; anything else is not followed.
  uint32_t hintedSeq = count;
  const auto known = std::find(Chain_.begin(), Chain_.end(), hinted);
  // The cached chain is trusted only when it starts at the header's first map page; reading the
  // hinted page still checks its sequence.
  if (known != Chain_.end() && Chain_.front() == GlobalHdr_->GetFirstMapPage() &&
      static_cast<uint32_t>(known - Chain_.begin()) < count) {
    hintedSeq = static_cast<uint32_t>(known - Chain_.begin());
    SearchMapsForMapPage(hintedSeq);
  } else {
    // Otherwise map pages are read in order until the hint's address turns up. Either way Buffer_
    // ends holding the hinted page for TakeRun.
    for (uint32_t n = 0; n < count && hintedSeq == count; ++n)
      if (SearchMapsForMapPage(n) == hinted) hintedSeq = n;
  }
  if (hintedSeq == count) Corrupt("TMapPageMgr.FindEmptyPages", "Illegal map page address");
  int32_t index = TakeRun(Count);
  uint32_t seq = hintedSeq;
  uint32_t address = hinted;
  // The other map pages follow in sequence order; each SearchMapsForMapPage loads the page TakeRun
  // then examines.
  for (uint32_t n = 0; index < 0 && n < count; ++n) {
    if (n == hintedSeq) continue;
    address = SearchMapsForMapPage(n);
    seq = n;
    index = TakeRun(Count);
  }
  if (index < 0) return -1;
  // Buffer_ holds the page TakeRun changed, and address is where that page lies.
  WriteMapPage(address);
  // Example: with 4096-byte pages, seq 1 and index 3 give (EntriesPerPage_ + 3) << 12.
  return (int64_t{seq} * EntriesPerPage_ + index) << PageShift_;
}

uint32_t TMapPageMgr::GetNextEmptyPageAddress(int32_t Count) {
  const int64_t address = FindEmptyPages(Count);
  // No run found comes back as 0.
  return address < 0 ? 0 : static_cast<uint32_t>(address);
}

void TMapPageMgr::CheckFileCoversMap() {
  const int64_t end = FileEnd();
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  // mapNo is the map page covering the file's end: a file of 2 × EntriesPerPage_ + 5 pages gives
  // mapNo 2, so a count of up to 3 passes and 4 is corruption.
  const int64_t mapNo = (end >> PageShift_) / EntriesPerPage_;
  // Map pages are appended when the pages they cover begin to be given
  // out: one past the end's lies outside the file.
  if (mapNo + 1 < int64_t{count})
    Corrupt("TMapPageMgr.CheckFileCoversMap", "The file is shorter than its page map says");
  // The entries of the end's map page past the end are checked as it is
  // read.
  if (mapNo < int64_t{count}) SearchMapsForMapPage(static_cast<uint32_t>(mapNo));
}

uint32_t TMapPageMgr::SearchMapsForMapPage(uint32_t N) {
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  if (N >= count)
    ZelDatabaseError(ZelErrInternal, "TMapPageMgr.SearchMapsForMapPage", "Map Page pageno invalid",
                     this);
  const int64_t end = FileEnd();
  // A cheap bound: there cannot be more map pages than pages in the file.
  if (int64_t{count} > end / PageSize_)
    Corrupt("TMapPageMgr.SearchMapsForMapPage", "Map Page address invalid");
  const uint32_t first = GlobalHdr_->GetFirstMapPage();
  // The cache is dropped when the header's first map page changes.
  if (Chain_.empty() || Chain_.front() != first) Chain_.assign(1, first);
  // The walk starts from the furthest cached address at or below N; Buffer_ ends holding page N.
  uint32_t n = std::min<uint32_t>(N, static_cast<uint32_t>(Chain_.size()) - 1);
  uint32_t address = Chain_[n];
  // Each step reads the next page and checks its sequence number, so the
  // walk takes at most N + 1 reads and cannot loop.
  for (;;) {
    CheckMapAddress(address, end);
    ReadMapPage(address);
    if (CurrentMapPageID() != n)
      Corrupt("TMapPageMgr.SearchMapsForMapPage", "Map Page address invalid");
    CheckMapEntries(n, end);
    if (n == N) return address;
    const uint32_t next = ix::LoadU32(Buffer_.data() + mpNextMapPage);
    if (next == 0) Corrupt("TMapPageMgr.SearchMapsForMapPage", "Map Page address invalid");
    ++n;
    // The cache grows only by the next sequence number, so Chain_[i] is always page i.
    if (Chain_.size() == n) Chain_.push_back(next);
    address = next;
  }
}

uint32_t TMapPageMgr::SearchMapsForFirstEmptyMapPage() {
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t address = SearchMapsForMapPage(n);
    // The first map page whose free list is non-empty; 0 when none has one.
    if (ix::LoadU16(Buffer_.data() + mpFirstFree) != 0) return address;
  }
  return 0;
}

uint32_t TMapPageMgr::AddNewMapPage() {
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  // With no map page there is no chain to append to.
  if (count == 0) Corrupt("TMapPageMgr.AddNewMapPage", "Map Page address invalid");
  std::fill(Buffer_.begin(), Buffer_.end(), 0);
  ix::StoreU32(Buffer_.data() + mpSequence, count);
  const uint32_t address = DiskMgr_->AppendNewPages(Buffer_.data(), 1, 0, kMapAccessFlags);
  // Reading the predecessor replaces Buffer_, so its link is set there and written back.
  const uint32_t previous = SearchMapsForMapPage(count - 1);
  ix::StoreU32(Buffer_.data() + mpNextMapPage, address);
  WriteMapPage(previous);
  if (Chain_.size() == count) Chain_.push_back(address);
  // Buffer_ becomes the new empty page again, as if it had been read, for the caller to change;
  // its own entry is still unmarked.
  std::fill(Buffer_.begin(), Buffer_.end(), 0);
  ix::StoreU32(Buffer_.data() + mpSequence, count);
  return address;
}

void TMapPageMgr::UpdateFirstMapPageEmpty(uint32_t MapAddress, bool ListEmpty) {
  const uint32_t hinted = GlobalHdr_->GetFirstMapPageEmpty();
  if (ListEmpty) {
    // Pages before the hinted one have no free entries, so only emptying
    // the hinted page moves the hint.
    if (hinted == MapAddress) GlobalHdr_->SetFirstMapPageEmpty(SearchMapsForFirstEmptyMapPage());
    return;
  }
  // Map pages are appended, so a lower address is an earlier page.
  if (hinted == 0 || MapAddress < hinted) GlobalHdr_->SetFirstMapPageEmpty(MapAddress);
}

void TMapPageMgr::SetFlagsInPage(uint32_t Flags, uint32_t Address, int32_t Count) {
  if (Count <= 0) return;
  const char* context = "TMapPageMgr.SetMapEntryFlags";
  const char* corrupted = "Error in setting map flags - mapping corrupted";
  if (Address % static_cast<uint32_t>(PageSize_) != 0)
    ZelDatabaseError(ZelErrInternal, context, corrupted, this);
  const uint32_t pageNo = Address >> PageShift_;
  const uint32_t mapNo = pageNo / static_cast<uint32_t>(EntriesPerPage_);
  const uint32_t index = pageNo % static_cast<uint32_t>(EntriesPerPage_);
  // The run must lie within one map page.
  if (index + static_cast<uint32_t>(Count) > static_cast<uint32_t>(EntriesPerPage_))
    ZelDatabaseError(ZelErrInternal, context, corrupted, this);
  const bool freeing = (Flags & ocFree) != 0;
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  // Freeing needs an existing map page; setting may name map page count, which is then appended.
  if (freeing ? mapNo >= count : mapNo > count)
    ZelDatabaseError(ZelErrInternal, context, corrupted, this);
  if (freeing) {
    // The system area stays put, and only pages that exist can be free.
    if (pageNo < SystemAreaPages || (int64_t{pageNo} + Count) * PageSize_ > FileEnd())
      ZelDatabaseError(ZelErrInternal, context, corrupted, this);
  }

  uint32_t mapAddress;
  if (mapNo == count) {
    mapAddress = AddNewMapPage();
    GlobalHdr_->SetMapPageCount(count + 1);
    // Queued so the new map page's own entry is marked once this change is written.
    Pending_.push_back(mapAddress);
  } else {
    mapAddress = SearchMapsForMapPage(mapNo);
  }

  int32_t longest = 0;
  FreeListOfBuffer(List_, longest);
  const auto first = static_cast<uint16_t>(mpEntries + 2 * index);
  const auto end = static_cast<uint16_t>(first + 2 * Count);
  Work_.clear();
  size_t p = 0;
  while (p < List_.size() && List_[p] < first) Work_.push_back(List_[p++]);
  const size_t changedFrom = Work_.size();
  if (freeing) {
    for (uint16_t offset = first; offset < end; offset += 2) {
      // A map page's own entry is never freed.
      if (Entry(offset) == ocMapPage) ZelDatabaseError(ZelErrInternal, context, corrupted, this);
      Work_.push_back(offset);
    }
  }
  const size_t changedTo = Work_.size();
  while (p < List_.size() && List_[p] < end) ++p;
  while (p < List_.size()) Work_.push_back(List_[p++]);
  // Links outside the changed span are as they were.
  StoreFreeList(Work_, changedFrom, changedTo);
  // Only setting stores Flags; freed entries get ocFree plus their link, so other bits of Flags
  // are not kept.
  if (!freeing) {
    for (uint16_t offset = first; offset < end; offset += 2)
      SetEntry(offset, static_cast<uint16_t>(Flags));
  }
  WriteMapPage(mapAddress);
  RememberFreeList(Work_);
  UpdateFirstMapPageEmpty(mapAddress, Work_.empty());
}

void TMapPageMgr::MarkNewMapPages() {
  // Marking a map page's own entry may itself need the next map page.
  while (!Pending_.empty()) {
    const uint32_t address = Pending_.front();
    // First in, first out: a map page appended while marking is marked after the ones before it.
    Pending_.erase(Pending_.begin());
    SetFlagsInPage(ocMapPage, address, 1);
  }
}

void TMapPageMgr::SetMapEntryFlags(uint32_t Flags, uint32_t Address, int32_t Count) {
  try {
    SetFlagsInPage(Flags, Address, Count);
    MarkNewMapPages();
  } catch (...) {
    // Addresses queued by the failed change are not marked by a later call.
    Pending_.clear();
    throw;
  }
}

void TMapPageMgr::AdjustMapPageFlags(uint32_t Flags, uint32_t Address, int32_t Count) {
  if (Address % static_cast<uint32_t>(PageSize_) != 0)
    ZelDatabaseError(ZelErrInternal, "TMapPageMgr.AdjustMapPageFlags",
                     "Error in setting map flags - mapping corrupted", this);
  try {
    uint32_t pageNo = Address >> PageShift_;
    while (Count > 0) {
      // The span is split at map-page edges: pageNo EntriesPerPage_ − 2 with Count 5 gives 2
      // entries on map page 0, then 3 on map page 1.
      const auto index = static_cast<int32_t>(pageNo % static_cast<uint32_t>(EntriesPerPage_));
      const int32_t n = std::min(Count, EntriesPerPage_ - index);
      SetFlagsInPage(Flags, pageNo << PageShift_, n);
      pageNo += static_cast<uint32_t>(n);
      Count -= n;
    }
    // New map pages are marked once, after every chunk is set.
    MarkNewMapPages();
  } catch (...) {
    Pending_.clear();
    throw;
  }
}

bool TMapPageMgr::Matches(uint16_t Entry, uint32_t PageNo, uint32_t Code, uint32_t Usage,
                          bool Exact) const {
  if (Entry == 0 || (Entry & ocFree) != 0) return false;
  // The system area and the map itself belong to no table, whatever their
  // codes look like.
  if (PageNo < SystemAreaPages || Entry == ocMapPage) return false;
  // The entry holds a code above four low usage bits: Exact needs both to match, otherwise the
  // code alone decides.
  if (Exact) return Entry == static_cast<uint16_t>((Code << 4) | Usage);
  return static_cast<uint32_t>(Entry >> 4) == Code;
}

void TMapPageMgr::ListPagesUsedByOwner(uint32_t Code, uint32_t Usage, bool Exact,
                                       std::vector<uint32_t>& List) {
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  // List is added to, not cleared, in ascending address order.
  for (uint32_t n = 0; n < count; ++n) {
    SearchMapsForMapPage(n);
    for (int32_t i = 0; i < EntriesPerPage_; ++i) {
      const uint32_t pageNo = n * static_cast<uint32_t>(EntriesPerPage_) + static_cast<uint32_t>(i);
      if (Matches(Entry(static_cast<uint32_t>(mpEntries + 2 * i)), pageNo, Code, Usage, Exact))
        List.push_back(pageNo << PageShift_);
    }
  }
}

void TMapPageMgr::DeleteOwnedPages(uint32_t Code, uint32_t Usage, bool Exact,
                                   std::vector<uint32_t>& List) {
  const uint32_t count = GlobalHdr_->GetMapPageCount();
  uint32_t firstWithFree = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t address = SearchMapsForMapPage(n);
    int32_t longest = 0;
    FreeListOfBuffer(List_, longest);
    Work_.clear();
    bool changed = false;
    size_t p = 0;
    // Scanning the entries in order merges the existing free offsets with the freed ones, so Work_
    // stays strictly ascending, as CollectFreeList requires.
    for (int32_t i = 0; i < EntriesPerPage_; ++i) {
      const auto offset = static_cast<uint16_t>(mpEntries + 2 * i);
      if (p < List_.size() && List_[p] == offset) {
        Work_.push_back(List_[p++]);
        continue;
      }
      const uint32_t pageNo = n * static_cast<uint32_t>(EntriesPerPage_) + static_cast<uint32_t>(i);
      if (!Matches(Entry(offset), pageNo, Code, Usage, Exact)) continue;
      List.push_back(pageNo << PageShift_);
      Work_.push_back(offset);
      changed = true;
    }
    // Only pages that changed are written back.
    if (changed) {
      StoreFreeList(Work_);
      WriteMapPage(address);
      RememberFreeList(Work_);
    }
    if (firstWithFree == 0 && !Work_.empty()) firstWithFree = address;
  }
  // The hint is worked out afresh over every map page: the first with a free entry left, or 0.
  GlobalHdr_->SetFirstMapPageEmpty(firstWithFree);
}

}  // namespace zel
