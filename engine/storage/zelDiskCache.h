#pragma once
// Page caches of the database file. A page cache holds whole pages keyed by
// (upper address, lower address), fetches missing pages through a read
// callback and writes through a write callback: at once outside a transaction,
// at commit inside one. Victims are chosen by least recent use, inside a
// transaction too. A changed page chosen goes to the spill file when the
// cache has one (SetSpillIO) and comes back from there when asked for;
// without one the victim is the least recent clean page, and a transaction
// that changes more pages than the cache holds makes it grow until it ends.
// Two caches may share their sizes (ShareSizes): either holds more pages
// than its own size while the other leaves part of its own unused.
// Finding a page, a free slot or
// the victim takes constant time: pages are found through an address table
// of their own, free slots through a bit per slot, and the pages in use are
// kept in a list in order of use. The cache knows nothing of
// encryption: the callbacks do that, driven by the access flags kept with
// each page.
//
// The block buffer (TCacheBlockMgr) holds blocks of any size during a
// transaction and writes them at commit.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/zelCommon.h"
#include "platform/rtl/Collections.h"
#include "platform/rtl/Lists.h"

namespace zel {

enum TCachePageState : uint8_t { cpEmpty, cpClean, cpDirty };

// Moves one page between a cache and the file: buffer, owner (table ID),
// upper address, lower address (the page's file position), access flags.
using TIOTransferPageProc = std::function<void(uint8_t* Buffer, uint32_t Owner, uint32_t Upper,
                                               uint32_t Lower, uint32_t AccessFlags)>;
// Writes Count bytes of a page's plain bytes from Buffer at file position
// Lower: the changed part of a page that needs no encryption.
using TIOWriteRangeProc = std::function<void(const uint8_t* Buffer, uint32_t Lower, int32_t Count)>;
// Reads Count bytes of consecutive pages from the file at Lower, in plain;
// the number of bytes read, fewer (or -1) when the file would not give them.
using TIOReadRunProc = std::function<int64_t(uint8_t* Buffer, uint32_t Lower, int32_t Count)>;
// The same for a block of Size bytes.
using TIOTransferBlockProc =
    std::function<void(uint8_t* Buffer, uint32_t Owner, uint32_t Size, uint32_t Upper,
                       uint32_t Lower, uint32_t AccessFlags)>;

// Moves a changed page between a cache and the connection's spill file
// (the file's callbacks encrypt and decrypt as the page's owner and access
// flags ask, so that the spill file holds a page as it goes to the
// database).
struct TSpillIO {
  // Writes the page into Slot, or into a new slot when Slot is negative;
  // the slot written.
  std::function<int64_t(const uint8_t* Buffer, uint32_t Owner, uint32_t AccessFlags, int64_t Slot)>
      Put;
  std::function<void(uint8_t* Buffer, uint32_t Owner, uint32_t AccessFlags, int64_t Slot)> Get;
  // The slot's page came back: the slot may be used again.
  std::function<void(int64_t Slot)> Free;
  // At commit: Count bytes of the slot's page from Offset go to file
  // position Lower (the slot stays as it is until the commit is done).
  std::function<void(int64_t Slot, uint32_t Offset, uint32_t Lower, int32_t Count)> Write;
};

// Count bytes of the file from Position.
struct TByteSpan {
  uint32_t Position = 0;
  uint32_t Count = 0;
};

// The byte ranges [first, second) of a page, ascending, apart and not
// touching.
using TDirtyRanges = std::vector<std::pair<uint32_t, uint32_t>>;

// The spill index of a page cache: for every changed page that waits in the
// spill file, what its cache slot held besides the bytes. A transaction may
// spill many times the cache's pages, so an entry is small and of one size
// (a page's one dirty range is kept in it, several apart), the entries lie
// in blocks that never move (an array grown by doubling would hold half
// again as much, and twice that while it moves) and the addresses are found
// through an open-addressing table of entry numbers: some 40 bytes a
// spilled page.
class TSpillIndex {
 public:
  struct TEntry {
    uint32_t Lower = 0;
    uint32_t Upper = 0;
    uint32_t Owner = 0;
    uint32_t AccessFlags = 0;
    // The page's slot in the spill file.
    uint32_t Slot = 0;
    // The one dirty range, unless MoreRanges; From == To: none.
    uint16_t From = 0;
    uint16_t To = 0;
    bool Used = false;
    bool RemoveAfterWrite = false;
    bool MoreRanges = false;
  };

  bool Empty() const { return Count_ == 0; }
  size_t Count() const { return Count_; }
  // The entry of the page under (Lower, Upper), or null; valid until the
  // next Add or Remove.
  const TEntry* Find(uint32_t Lower, uint32_t Upper) const;
  TEntry* Find(uint32_t Lower, uint32_t Upper) {
    return const_cast<TEntry*>(std::as_const(*this).Find(Lower, Upper));
  }
  // Lists a page that is not listed, with its dirty ranges.
  void Add(const TEntry& Entry, const TDirtyRanges& Ranges);
  void Remove(TEntry* Entry);
  TDirtyRanges Ranges(const TEntry& Entry) const;
  // Calls Visit on every entry listed.
  template <class TVisit>
  void ForEach(TVisit Visit) {
    for (uint32_t n = 0; n < Made_; ++n)
      if (TEntry& entry = At(n); entry.Used) Visit(entry);
  }
  // Frees the address table: Find finds nothing from now on (until the
  // next Add), ForEach still visits every entry.
  void DropAddresses();
  // Makes the address table anew after DropAddresses.
  void Readdress();
  // Forgets every entry and frees the memory.
  void Clear();

 private:
  static uint64_t Key(uint32_t Lower, uint32_t Upper) { return (uint64_t{Upper} << 32) | Lower; }
  size_t Home(uint64_t Key) const;
  // The table position of the entry under Key, or of the free place where
  // it would go.
  size_t Probe(uint64_t Key) const;
  void Grow();

  static constexpr uint32_t kBlockShift = 10;
  static constexpr uint32_t kNone = UINT32_MAX;
  TEntry& At(uint32_t N) const {
    return Blocks_[N >> kBlockShift][N & ((uint32_t{1} << kBlockShift) - 1)];
  }

  std::vector<std::unique_ptr<TEntry[]>> Blocks_;
  // Entries made so far, in use or not.
  uint32_t Made_ = 0;
  // The first entry not in use, taken before a new one is made; an entry
  // not in use holds the next one's number in its Slot.
  uint32_t FreeEntry_ = kNone;
  // Entry number + 1 by address (0: a free place), linear probing; at most
  // half full.
  std::vector<uint32_t> Table_;
  int32_t TableShift_ = 64;
  size_t Count_ = 0;
  // Ranges of the entries with MoreRanges, by address.
  std::unordered_map<uint64_t, TDirtyRanges> More_;
};

class TCacheMgr;
class TCachePage;

// What a reader worked out from a cached page's bytes (such as where its
// entries start), kept with the page so that the next reader need not work
// it out again. The cache drops it (Valid false) whenever the page's bytes
// change or the page leaves the cache.
// Where a page's entries start, in bytes from the first entry: 16 bits
// hold any position of a page of up to 64 KiB.
using TEntryPositions = std::vector<uint16_t>;

struct TPageNotes {
  TEntryPositions Offsets;
  bool Valid = false;
  // The bytes are those read from the file, unchanged since. Such a page
  // of entries of one length may be searched at multiples of it without
  // Offsets (a page that changes keeps its Offsets up to date instead): the
  // length words of the entries below Checked were found to say Stride (0:
  // none checked yet), so the next search of it starts checking there.
  bool FromFile = false;
  int32_t Stride = 0;
  int32_t Checked = 0;
  // Taken anew whenever the page's bytes change or it comes in, from one
  // count for the whole process: a page that shows the stamp a reader saw
  // still holds the bytes that reader saw.
  uint64_t Stamp = 0;
  // The cached page these notes belong to (null for a store without a
  // page cache), so that a reader holding them finds the page again
  // without a lookup.
  TCachePage* Page = nullptr;
  // The page's bytes changed.
  void Drop() {
    Valid = false;
    FromFile = false;
    Stride = Checked = 0;
    Stamp = NewStamp();
  }
  // A reader used the page in place again, without a lookup (the stamp it
  // saw still stands): the page counts as used now in its cache.
  void NoteUse();
  static uint64_t NewStamp();
};

// One cached page. Invariant: Buffer holds PageSize bytes from Open until
// Close; a page whose State is not cpEmpty is in its cache's hash under
// (UpperAddress, LowerAddress), and an empty page is not.
class TCachePage : public THashCollectionItem {
 public:
  explicit TCachePage(plat::TCollection* Collection);
  ~TCachePage() override;

  std::string ClassName() const override { return "TCachePage"; }
  // "index,lower,upper, ID id".
  std::string DisplayName() const override;

  uint8_t* Buffer() const { return Buffer_; }
  uint32_t LowerAddress() const { return LowerAddress_; }
  uint32_t PageOwner() const { return PageOwner_; }
  int32_t PageSize() const { return PageSize_; }
  uint32_t LRUFlag() const { return LRUFlag_; }
  TCachePageState State() const { return State_; }
  uint32_t AccessFlags() const { return AccessFlags_; }
  uint32_t UpperAddress() const { return UpperAddress_; }
  bool RemoveAfterWrite() const { return RemoveAfterWrite_; }
  // The byte ranges [first, second) of the page changed in the running
  // transaction, ascending, apart and not touching; empty unless dirty.
  const TDirtyRanges& DirtyRanges() const { return DirtyRanges_; }

  // Only while no buffer is allocated.
  void SetPageSize(int32_t Value);
  void SetRemoveAfterWrite(bool Value) { RemoveAfterWrite_ = Value; }

  // Allocates the zero-filled buffer of PageSize bytes.
  void OpenPage();
  // Frees the buffer; the page becomes empty.
  void ClosePage();

 private:
  friend class TCacheMgr;

  // Buffer_ is Owned_, or PageSize bytes of a block of its cache's.
  uint8_t* Buffer_ = nullptr;
  std::unique_ptr<uint8_t[]> Owned_;
  uint32_t LowerAddress_ = 0;
  uint32_t PageOwner_ = 0;
  int32_t PageSize_ = 0;
  uint32_t LRUFlag_ = 0;
  TCachePageState State_ = cpEmpty;
  uint32_t AccessFlags_ = 0;
  uint32_t UpperAddress_ = 0;
  bool RemoveAfterWrite_ = false;
  TDirtyRanges DirtyRanges_;
  // The page's position in its cache (pages leave a cache only from the end).
  int32_t Slot_ = -1;
  // Listed in the cache's address table under (UpperAddress, LowerAddress).
  bool Keyed_ = false;
  // Neighbours in the cache's list of pages in use, least recent first.
  TCachePage* Older_ = nullptr;
  TCachePage* Newer_ = nullptr;
  bool Listed_ = false;
  // Neighbours among the clean pages of CleanOwner_, while InCleanList_.
  TCachePage* CleanPrev_ = nullptr;
  TCachePage* CleanNext_ = nullptr;
  uint32_t CleanOwner_ = 0;
  bool InCleanList_ = false;
  TPageNotes Notes_;
};

// A page cache. Invariants:
//  1. Every page has a buffer of PageSize bytes while the cache is open.
//  2. The address table holds exactly the pages that are not cpEmpty, each
//     under its (UpperAddress, LowerAddress); no two such pages share a key.
//  3. Dirty pages exist only while InTransaction, in the cache or spilled
//     (listed in the spill index under their key, and not in the address
//     table); the spill index is empty outside a transaction.
//  4. The use list holds exactly the pages that are not cpEmpty, in the
//     order of their LRUFlag; the empty bits are set exactly for the empty
//     pages' slots.
//  5. The clean lists hold exactly the cpClean pages, each in the list of
//     its PageOwner.
//  6. A dirty page's DirtyRanges cover every byte the transaction wrote into
//     it, and nothing else unless the page was written whole. With a range
//     writer, commit writes only those ranges of a page that needs no
//     encryption: bytes the transaction did not write (a neighbour's block,
//     such as another table's header in a shared page, which that table's
//     own writer may change meanwhile) never go back to the file from this
//     cache, and the commit journal holds only the originals of the ranges
//     written, so that playing it back restores nothing but this commit's
//     own blocks.
class TCacheMgr : public THashCollection {
 public:
  explicit TCacheMgr(
      plat::TCollectionItemClass ItemClass = plat::CollectionItemClass<TCachePage>());
  ~TCacheMgr() override;

  std::string ClassName() const override { return "TCacheMgr"; }

  void SetReadIO(TIOTransferPageProc Value) { ReadIO_ = std::move(Value); }
  void SetWriteIO(TIOTransferPageProc Value) { WriteIO_ = std::move(Value); }
  // With a range writer, commit writes the changed ranges of a page that
  // needs no encryption, not the whole page (invariant 6).
  void SetWriteRangeIO(TIOWriteRangeProc Value) { WriteRangeIO_ = std::move(Value); }
  // With a run reader, a transfer that misses several neighbouring pages
  // reads them in one go (pages that need no decryption only).
  void SetReadRunIO(TIOReadRunProc Value) { ReadRunIO_ = std::move(Value); }
  // With a spill file, a transaction's changed pages beyond the cache's size
  // wait there for the commit.
  void SetSpillIO(TSpillIO Value) { Spill_ = std::move(Value); }
  void SetLog(plat::TStrings* Value) { Log_ = Value; }
  void SetHits(int32_t Value) { Hits_ = Value; }
  void SetMisses(int32_t Value) { Misses_ = Value; }
  // The two caches share the sum of their sizes from now on, so that the
  // memory one leaves unused serves the other:
  //  1. A cache with no empty slot adds one while the two together hold
  //     fewer pages than their two sizes; else the other gives it an empty
  //     slot from its end, if it has one there.
  //  2. A cache below its own size always adds a slot: the other, which then
  //     holds more than its own size, gives back the slot at its end, a clean
  //     page dropped, a changed one spilled (never dropped).
  //  3. Otherwise the cache evicts as it would alone; so does a cache at or
  //     beyond its own size that holds changed pages (a transaction's
  //     changed pages take no more memory than the cache's own size).
  // The buffers of slots given back serve the other cache's next slots. A
  // transaction's end trims a cache to what it may hold (Trim). Either cache
  // may be destroyed first.
  static void ShareSizes(TCacheMgr& First, TCacheMgr& Second);

  int32_t PageCount() const { return PageCount_; }
  int32_t PageSize() const { return PageSize_; }
  uint32_t AddressMask() const { return AddressMask_; }
  uint32_t LRUCounter() const { return LRUCounter_; }
  bool InTransaction() const { return InTransaction_; }
  // Whether the transaction has changed a page that commit would write.
  bool HasDirtyPages() const { return DirtyCount_ > 0 || !Spilled_.Empty(); }
  // The transaction's changed pages that wait in the spill file.
  int32_t SpilledCount() const { return static_cast<int32_t>(Spilled_.Count()); }
  // The transaction's changed pages, in the cache or spilled.
  size_t DirtyPageCount() const { return static_cast<size_t>(DirtyCount_) + Spilled_.Count(); }
  plat::TStrings* Log() const { return Log_; }
  int32_t Hits() const { return Hits_; }
  int32_t Misses() const { return Misses_; }
  TCachePage* Pages(int32_t Index) const { return static_cast<TCachePage*>(Items(Index)); }
  // Counts every change of a cached page's bytes or of the page a buffer
  // holds: a reader that keeps a pointer into a page takes it again when the
  // count moved. Shared, so that such a reader may outlive the cache.
  const std::shared_ptr<uint64_t>& Changes() const { return Changes_; }
  // Counts only the slots that went (and the cache's opening, closing and
  // clearing): while it stands, the notes a reader holds are still a slot's
  // of this cache, and their stamp, taken anew whenever the slot's page or
  // its bytes change, tells whether the slot still holds what the reader
  // saw. So a miss elsewhere in the cache costs the reader no lookup.
  const std::shared_ptr<uint64_t>& Slots() const { return Slots_; }
  // The page was used through a pointer kept from before (TPageNotes::NoteUse).
  void NoteUse(TCachePage* Page) {
    if (Page->State_ != cpEmpty) Touch(Page);
  }

  void Open(int32_t Count, int32_t PageSize);
  void Close();

  int32_t ReadCache(void* Buf, uint32_t Owner, uint32_t Upper, uint32_t Position, int32_t Count,
                    uint32_t AccessFlags);
  // The spans, ascending and apart, one after the other into Buf. The
  // pages they miss are read from the file in runs that may pass over
  // pages between the spans (read, not kept): a scan whose pages lie among
  // other pages takes few reads.
  void ReadCacheSpans(uint8_t* Buf, uint32_t Owner, const std::vector<TByteSpan>& Spans,
                      uint32_t AccessFlags);
  int32_t WriteCache(const void* Buf, uint32_t Owner, uint32_t Upper, uint32_t Position,
                     int32_t Count, uint32_t AccessFlags);
  // A range inside one page: Pointer is set into the cached page. Notes,
  // when given, takes the page's notes when the page is Owner's (PageNotes
  // without a second lookup), else null.
  int32_t ReadCacheByRef(uint32_t Owner, uint32_t Upper, uint32_t Position, int32_t Count,
                         uint32_t AccessFlags, uint8_t*& Pointer, TPageNotes** Notes = nullptr);
  // Marks as written a whole page changed through a pointer from
  // ReadCacheByRef.
  int32_t WriteCacheByRef(const void* Buf, uint32_t Owner, uint32_t Upper, uint32_t Position,
                          int32_t Count, uint32_t AccessFlags);
  // WriteCacheByRef for the page whose notes these are, found through them,
  // when the running transaction changed it already: the page stays dirty
  // and only its change is counted. False (nothing done) when the notes'
  // page is not Owner's page at Position, dirty in the transaction.
  bool RewriteDirtyByRef(TPageNotes& Notes, uint32_t Owner, uint32_t Position,
                         uint32_t AccessFlags);
  // Each page touched is keyed with the upper address of its own end (base
  // address plus PageSize): the transaction cache's keys.
  int32_t ReadCacheToPageBoundary(void* Buf, uint32_t Owner, uint32_t Position, int32_t Count,
                                  uint32_t AccessFlags);
  int32_t WriteCacheToPageBoundary(const void* Buf, uint32_t Owner, uint32_t Position,
                                   int32_t Count, uint32_t AccessFlags);

  int32_t FindPage(uint32_t Lower, uint32_t Upper) const;
  // The notes of the page cached for Owner under (Upper, the base of
  // Position); null when it is not cached. Valid until the next access.
  TPageNotes* PageNotes(uint32_t Owner, uint32_t Upper, uint32_t Position);
  uint32_t GetBaseAddress(uint32_t Position) const { return Position & AddressMask_; }
  bool IsBaseAddrInCache(uint32_t Position) const;
  void RemovePage(uint32_t Lower, uint32_t Upper);
  void RemoveAfterWrite(uint32_t Lower, uint32_t Upper);
  void ClearCache();
  // Drops the clean pages of Owner; its dirty pages stay.
  void ClearOwnedPages(uint32_t Owner);
  // Drops every clean page; the dirty pages stay.
  void ClearCleanPages();
  // Drops every clean page and reads again the bytes of each dirty page
  // that the transaction did not write, keeping those it wrote: what was
  // read before a lock was taken is not served once it is held.
  void RefreshUnwritten();

  void StartTransaction();
  // Writes the dirty pages through the write callback. With KeepSize a cache
  // that grew keeps its pages, and their buffers hold the bytes handed to
  // the callback, until Trim.
  void Commit(bool KeepSize = false);
  void Rollback();
  // Outside a transaction, a cache that grew goes back to the most it may
  // hold: its size, and what a cache it shares sizes with leaves unused.
  void Trim();

  // The cache's size from now on: pages are added or dropped (clean and
  // empty ones from the end) and the memory of dropped ones freed. The end
  // of every transaction brings a cache that grew back to this size, or to
  // the most it may hold when it shares sizes.
  void ResetPageCount(int32_t Count);
  int64_t TotalCacheSize() const { return int64_t{Count()} * PageSize_; }
  void DumpState();

 private:
  // How PageFor found the page for an access.
  enum TSlotKind : uint8_t {
    skHit,           // cached for this owner
    skForeignDirty,  // changed in this transaction on behalf of another owner
    skReuse,         // cached clean for another owner: reused in place
    skVictim         // not cached: a free or evicted slot, not in the hash
  };
  struct TSlot {
    TCachePage* Page;
    TSlotKind Kind;
  };

  // The page cached under (Upper, Lower) whatever its owner, or null.
  TCachePage* Lookup(uint32_t Lower, uint32_t Upper) const;
  TSlot PageFor(uint32_t Lower, uint32_t Upper, uint32_t Owner);
  // Reads a page from the file into Page, or takes its bytes from Ahead
  // when given (read with its neighbours), and keys it; on failure the page
  // is left empty.
  void Fetch(TCachePage* Page, uint32_t Owner, uint32_t Upper, uint32_t Base, uint32_t AccessFlags,
             const uint8_t* Ahead = nullptr);
  // The bytes of the uncached page at Base read ahead for a transfer that
  // goes on to Last (a base address): the page's run of uncached neighbours
  // read in one go, kept in Ahead_ from AheadBase_; null where no run was
  // read. Across, the run goes on over cached pages to the last uncached
  // one.
  const uint8_t* ReadAhead(uint32_t Base, uint32_t Last, uint32_t Upper, uint32_t AccessFlags,
                           bool Across = false);
  // Count bytes from Position into Out, pages read ahead up to Last.
  void TransferReadPages(uint8_t* Out, uint32_t Owner, uint32_t Upper, bool UpperPerPage,
                         uint32_t Position, int32_t Count, uint32_t AccessFlags, uint32_t Last,
                         bool Across);
  // A slot for a page that is not cached: an empty one, a new one, or the
  // least recent page's (a changed one spilled). The caller fills it at
  // once, or empties it when that fails: a clean page's slot comes as Evict
  // leaves it.
  TCachePage* GetNextEmptyPage();
  // Takes a clean page out of the address table and the lists for its slot
  // to be filled at once: as Empty, but the slot is not marked empty and
  // keeps its state until the caller sets it.
  void Evict(TCachePage* Page);
  TCachePage* AddPage();
  // Whether a cache that shares sizes may add a slot now (rules 1 and 2 of
  // ShareSizes); the other gives one up where the rules ask for it.
  bool TakeRoom();
  // Gives up the slot at the end for the other cache of the pair: an empty
  // one, or with Force (the other is below its own size) a clean page
  // dropped or a changed one spilled; false when it cannot.
  bool GiveBack(bool Force);
  // Drops the slot at the end, which is empty; the buffer block it leaves
  // unused goes to the pair's spare blocks when Spare, else is freed.
  void DropLastPage(bool Spare);
  // Drops clean and empty pages from the end down to Count.
  void ShrinkTo(int32_t Count);
  void HashInsert(TCachePage* Page, uint32_t Lower, uint32_t Upper);
  void Rekey(TCachePage* Page, uint32_t Lower, uint32_t Upper);
  void Empty(TCachePage* Page);
  // Sets a page's state, keeping the empty bits and the clean lists (the
  // page's owner is set first).
  void SetState(TCachePage* Page, TCachePageState State);
  // Adds [Offset, Offset + Count) to the page's dirty ranges.
  static void AddDirtyRange(TCachePage* Page, uint32_t Offset, uint32_t Count);
  // Whether a dirty page with these ranges was written whole in the
  // transaction.
  bool WrittenWhole(const TDirtyRanges& Ranges) const;
  // Whether commit writes a dirty page whole rather than its ranges.
  bool WritesWhole(const TDirtyRanges& Ranges, uint32_t AccessFlags) const;
  // Sends a dirty page to the spill file and empties its slot; on failure
  // the page stays as it was.
  void SpillPage(TCachePage* Page);
  // The spilled page under (Upper, Lower) read back into a slot, dirty as it
  // was; null when it is not spilled.
  TCachePage* Unspill(uint32_t Lower, uint32_t Upper);
  bool IsSpilled(uint32_t Lower, uint32_t Upper) const {
    return !Spilled_.Empty() && Spilled_.Find(Lower, Upper) != nullptr;
  }
  // Forgets the spilled pages (Free: their slots may be used again).
  void DropSpilled(bool Free);
  // Writes a dirty page at commit: its dirty ranges, or the whole page.
  void WriteDirty(TCachePage* Page);
  void UnlistClean(TCachePage* Page);
  // The head of Owner's clean list (made null when missing); the last
  // owner's is held, so that a run of pages of one owner takes no hashing.
  TCachePage*& CleanHead(uint32_t Owner);
  void SetEmptyBit(int32_t Slot, bool Empty);
  void Touch(TCachePage* Page);
  void MoveToNewest(TCachePage* Page);
  void Unlist(TCachePage* Page);
  // Ends the transaction; the pages it used stand in the use list in order of
  // use already. Trims the cache unless KeepSize.
  void EndTransaction(bool KeepSize = false);
  // Calls Visit on every dirty page in slot order; Visit leaves it clean or
  // empty.
  template <class TVisit>
  void ForEachDirty(TVisit Visit);
  // The address table: open addressing with linear probing.
  static uint64_t TableKey(uint32_t Lower, uint32_t Upper) {
    return (uint64_t{Upper} << 32) | Lower;
  }
  size_t TableHome(uint64_t Key) const;
  void TableInsert(TCachePage* Page);
  void TableRemove(TCachePage* Page);
  void TableGrow();
  void Trace(const std::string& Line);
  int32_t TransferRead(void* Buf, uint32_t Owner, uint32_t Upper, bool UpperPerPage,
                       uint32_t Position, int32_t Count, uint32_t AccessFlags);
  int32_t TransferWrite(const void* Buf, uint32_t Owner, uint32_t Upper, bool UpperPerPage,
                        uint32_t Position, int32_t Count, uint32_t AccessFlags);

  struct TTableEntry {
    uint64_t Key;      // upper address in the high half, lower in the low half
    TCachePage* Page;  // null: a free entry
  };
  std::vector<TTableEntry> Table_;
  // The clean pages of each owner, so that dropping an owner's pages does
  // not walk a cache that a long transaction has filled with dirty ones.
  std::unordered_map<uint32_t, TCachePage*> CleanPages_;
  // The entry of CleanPages_ last asked for (entries stay where they are
  // until erased), or null.
  TCachePage** Head_ = nullptr;
  uint32_t HeadOwner_ = 0;
  std::shared_ptr<uint64_t> Changes_ = std::make_shared<uint64_t>(0);
  std::shared_ptr<uint64_t> Slots_ = std::make_shared<uint64_t>(0);
  // Page buffers come from blocks of several pages, freed at Close.
  std::vector<std::unique_ptr<uint8_t[]>> BufferBlocks_;
  int32_t BlockPagesLeft_ = 0;
  // The cache this one shares its size with (ShareSizes), or null.
  TCacheMgr* Partner_ = nullptr;
  // Blocks of a pair that shares sizes left unused by slots given back, for
  // the next slots either cache adds: a pointer that a reader kept into a
  // slot given back meets another page's bytes, as after an eviction,
  // never freed memory. Each with its size in bytes.
  using TSpareBlocks = std::vector<std::pair<size_t, std::unique_ptr<uint8_t[]>>>;
  std::shared_ptr<TSpareBlocks> SpareBlocks_;
  int32_t TableShift_ = 64;
  int32_t TableUsed_ = 0;
  TCachePage* Oldest_ = nullptr;
  TCachePage* Newest_ = nullptr;
  std::vector<uint64_t> EmptyBits_;
  int32_t EmptyCount_ = 0;
  // Pages in cpDirty: commit and rollback skip the walk when there are none.
  int32_t DirtyCount_ = 0;
  // The slots of the pages that turned dirty, in that order: every dirty
  // page's slot, some more than once or no longer dirty; empty when no page
  // is dirty.
  std::vector<int32_t> DirtySlots_;
  // No empty bit is set in the words before this one.
  size_t EmptyWordHint_ = 0;
  int32_t PageCount_ = 0;
  int32_t PageSize_ = 0;
  uint32_t AddressMask_ = 0;
  uint32_t LRUCounter_ = 0;
  bool InTransaction_ = false;
  plat::TStrings* Log_ = nullptr;
  int32_t Misses_ = 0;
  int32_t Hits_ = 0;
  TIOTransferPageProc WriteIO_;
  TIOTransferPageProc ReadIO_;
  TIOWriteRangeProc WriteRangeIO_;
  TIOReadRunProc ReadRunIO_;
  TSpillIO Spill_;
  // The spill index.
  TSpillIndex Spilled_;
  std::vector<uint8_t> Ahead_;
  uint32_t AheadBase_ = 0;
  uint32_t AheadBytes_ = 0;
  // Bit k: page k of the run was not cached when the run was read.
  uint32_t AheadUncached_ = 0;
};

// One buffered block. Invariant: Buffer holds BlockSize bytes once opened.
class TCacheBlock : public plat::TCollectionItem {
 public:
  explicit TCacheBlock(plat::TCollection* Collection) : plat::TCollectionItem(Collection) {}

  std::string ClassName() const override { return "TCacheBlock"; }

  uint8_t* Buffer() const { return Buffer_.get(); }
  uint32_t LowAddress() const { return LowAddress_; }
  uint32_t BlockOwner() const { return BlockOwner_; }
  uint32_t BlockSize() const { return BlockSize_; }
  TCachePageState State() const { return State_; }
  uint32_t AccessFlags() const { return AccessFlags_; }
  uint32_t HighAddress() const { return HighAddress_; }

  // Only while no buffer is allocated.
  void SetBlockSize(uint32_t Value);

 private:
  friend class TCacheBlockMgr;

  std::unique_ptr<uint8_t[]> Buffer_;
  uint32_t LowAddress_ = 0;
  uint32_t BlockOwner_ = 0;
  uint32_t BlockSize_ = 0;
  TCachePageState State_ = cpEmpty;
  uint32_t AccessFlags_ = 0;
  uint32_t HighAddress_ = 0;
};

// Blocks written during a transaction, written at commit and dropped at
// rollback. Outside a transaction a write goes straight through.
class TCacheBlockMgr : public plat::TCollection {
 public:
  explicit TCacheBlockMgr(
      plat::TCollectionItemClass ItemClass = plat::CollectionItemClass<TCacheBlock>());
  ~TCacheBlockMgr() override;

  std::string ClassName() const override { return "TCacheBlockMgr"; }

  void SetReadIO(TIOTransferBlockProc Value) { ReadIO_ = std::move(Value); }
  void SetWriteIO(TIOTransferBlockProc Value) { WriteIO_ = std::move(Value); }
  void SetLog(plat::TStrings* Value) { Log_ = Value; }
  bool InTransaction() const { return InTransaction_; }
  int32_t Hits() const { return Hits_; }
  int32_t Misses() const { return Misses_; }
  TCacheBlock* Blocks(int32_t Index) const { return static_cast<TCacheBlock*>(Items(Index)); }

  void Open();
  void Close();
  void StartTransaction();
  void Commit();
  void Rollback();

  void ReadBlock(void* Buf, uint32_t Owner, uint32_t Size, uint32_t High, uint32_t Low,
                 uint32_t AccessFlags);
  void WriteBlock(const void* Buf, uint32_t Owner, uint32_t Size, uint32_t High, uint32_t Low,
                  uint32_t AccessFlags);
  int32_t FindBlock(uint32_t Low, uint32_t High);
  bool IsBaseAddrInCache(uint32_t Low) { return FindBlock(Low, 0) >= 0; }
  void DumpState();

 private:
  bool InTransaction_ = false;
  plat::TStrings* Log_ = nullptr;
  int32_t Misses_ = 0;
  int32_t Hits_ = 0;
  TIOTransferBlockProc WriteIO_;
  TIOTransferBlockProc ReadIO_;
};

}  // namespace zel
