// TNode: one B-tree page in memory.

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDiskCache.h"
#include "engine/storage/zelIndexTree.h"

namespace zel {

using ix::LoadU16;
using ix::LoadU32;
using ix::StoreU32;

namespace {

// Whether the Count length words at Q, Q + Length, Q + 2 Length ... all say
// Length: eight a step, each at an offset held from the start, without the
// chain of loads a walk over the entries makes.
bool LengthWordsSay(const uint8_t* Q, uint32_t Length, int32_t Count) {
  const uint32_t f = Length;
  const size_t at[8] = {0,
                        f,
                        2 * size_t{f},
                        3 * size_t{f},
                        4 * size_t{f},
                        5 * size_t{f},
                        6 * size_t{f},
                        7 * size_t{f}};
  // Any word that differs leaves a bit set.
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8, Q += 8 * size_t{f})
    if (((LoadU16(Q) ^ f) | (LoadU16(Q + at[1]) ^ f) | (LoadU16(Q + at[2]) ^ f) |
         (LoadU16(Q + at[3]) ^ f) | (LoadU16(Q + at[4]) ^ f) | (LoadU16(Q + at[5]) ^ f) |
         (LoadU16(Q + at[6]) ^ f) | (LoadU16(Q + at[7]) ^ f)) != 0)
      return false;
  uint32_t differ = 0;
  for (; i < Count; ++i, Q += f) differ |= LoadU16(Q) ^ f;
  return differ == 0;
}

[[noreturn]] void NodeError(const TNode* Node, const char* Context, const std::string& Detail) {
  ZelDatabaseError(ZelErrInternal, Context, Detail, Node);
}

}  // namespace

void TNode::CheckOpen(const char* Context) const {
  if (!IsOpen()) NodeError(this, Context, "Node Buffer not allocated");
}

void TNode::Open(TBTree* Tree, TBaseIOInterface* IOInterface, int32_t PageSize) {
  Tree_ = Tree;
  IOInterface_ = IOInterface;
  PageSize_ = PageSize;
  SlotSize_ = Tree->Format().MaximumKeySize();
  MinKeySize_ = Tree->Format().MinimumKeySize();
  const size_t size = static_cast<size_t>(PageSize) + 2 * static_cast<size_t>(SlotSize_);
  // A buffer of the same size is cleared now; another is made when used.
  if (Buffer_.size() == size)
    std::fill(Buffer_.begin(), Buffer_.end(), uint8_t{0});
  else
    Buffer_.clear();
  BufferSize_ = size;
  DropView();
  BufferStamp_ = 0;
  Address_ = 0;
  Cursor_ = 0;
  PositionsValid_ = false;
}

void TNode::MakeBuffer() const {
  Buffer_.assign(BufferSize_, 0);
}

void TNode::CheckHeader() const {
  const uint8_t* page = View_ != nullptr ? View_ : Buffer();
  const uint32_t leaf = LoadU32(page + ndLeaf);
  const int64_t used = LoadU32(page + ndUsed);
  if (leaf > 1)
    ZelDatabaseErrorFmt(ZelErrIndexCorrupt, "TNode.ReadNode", "Page %u has leaf flag %u",
                        {Address_, leaf}, this);
  if (used > PageSize_ - NodeHeaderSize)
    ZelDatabaseErrorFmt(ZelErrIndexCorrupt, "TNode.ReadNode", "Page %u has %d bytes used",
                        {Address_, static_cast<int32_t>(std::min<int64_t>(used, INT32_MAX))}, this);
  if (Tree_->Format().KeyType() == ikFixed && used % SlotSize_ != 0)
    ZelDatabaseErrorFmt(ZelErrIndexCorrupt, "TNode.ReadNode",
                        "Page %u has %d bytes used in slots of %d",
                        {Address_, static_cast<int32_t>(used), SlotSize_}, this);
}

void TNode::ReadNode(uint32_t Addr, bool Force) {
  CheckOpen("TNode.ReadNode");
  // A page already here keeps its cursor: the tree's path relies on it.
  if (!Force && Addr != 0 && Addr == Address_) return;
  Cursor_ = 0;
  // Read again, a page viewed in the cache unchanged since is what the
  // store holds: no lookup.
  if (Addr != 0 && Addr == Address_ && View_ != nullptr && (ViewCurrent() || ConfirmView())) return;
  const uint64_t kept = LeaveView();
  const bool same = Addr == Address_;
  Address_ = 0;
  PositionsValid_ = false;
  Load(Addr, same ? kept : 0);
}

bool TNode::TakeView(uint32_t Addr, TPageNotes*& Notes) {
  Notes = nullptr;
  View_ = IOInterface_->BlockInPlace(Addr, PageSize_, Notes, Changes_, Slots_);
  if (View_ == nullptr || Slots_ == nullptr) {
    View_ = nullptr;
    ViewNotes_ = nullptr;
    Changes_.reset();
    Slots_.reset();
    Notes = nullptr;
    return false;
  }
  Seen_ = *Changes_;
  SeenSlots_ = *Slots_;
  ViewNotes_ = Notes;
  ViewStamp_ = Notes != nullptr ? Notes->Stamp : 0;
  return true;
}

void TNode::Load(uint32_t Addr, uint64_t Kept) {
  TPageNotes* notes = nullptr;
  BufferStamp_ = 0;
  if (!TakeView(Addr, notes)) IOInterface_->ReadBlock(Addr, PageSize_, Buffer());
  Address_ = Addr;
  try {
    CheckHeader();
  } catch (...) {
    Address_ = 0;
    DropView();
    throw;
  }
  if (Tree_->Format().KeyType() == ikFixed) return;
  // Entry positions are worked out, or taken from the page's notes, when
  // first asked for (Positions): many loads only step to a child or read a
  // key or a link.
  if (notes == nullptr) {
    notes = IOInterface_->BlockNotes(Addr);
    if (notes == nullptr) return;
    BufferStamp_ = notes->Stamp;
  }
  // The page's bytes are those the node last saw: so are its positions.
  if (Kept != 0 && notes->Stamp == Kept) PositionsValid_ = true;
}

TPageNotes* TNode::NotesOfBytes() const {
  if (View_ != nullptr) {
    // Not while a change in place is under way: its bytes are not yet the
    // page's as its stamp tells.
    if (InPlace_) return nullptr;
    TPageNotes* notes = HeldNotes();
    return notes != nullptr && notes->Stamp == ViewStamp_ ? notes : nullptr;
  }
  if (BufferStamp_ == 0 || Address_ == 0) return nullptr;
  TPageNotes* notes = IOInterface_->BlockNotes(Address_);
  return notes != nullptr && notes->Stamp == BufferStamp_ ? notes : nullptr;
}

void TNode::TakeViewAgain() const {
  // The cache changed since the page was taken: unless the page kept its
  // buffer and its bytes, the buffer may hold another page now, or this
  // page with other bytes. Take it again, positions too.
  if (ConfirmView()) return;
  auto* self = const_cast<TNode*>(this);
  const uint32_t addr = Address_;
  const int32_t cursor = Cursor_;
  const uint64_t kept = self->LeaveView();
  self->PositionsValid_ = false;
  self->Load(addr, kept);
  self->Cursor_ = cursor;
}

void TNode::Own() {
  const uint8_t* page = Page();
  if (View_ == nullptr) return;
  std::memcpy(Buffer(), page, static_cast<size_t>(PageSize_));
  DropView();
}

uint8_t* TNode::MutableEntryAt(int32_t Pos) {
  EntryLength(Pos);
  return Entries() + Pos;
}

bool TNode::SetCountInPlace(int32_t Pos, uint32_t Count) {
  if (View_ == nullptr && !Synced_) return false;
  EntryLength(Pos);
  if (View_ != nullptr) {
    // Read in place (a run of deletes sets the same parents' counts at
    // every step): the cached page takes the count, nothing is looked up.
    StoreU32(View_ + NodeHeaderSize + Pos + keCount, Count);
    MarkCountWritten(HeldNotes(), View_);
    SeeOwnWrite();
    return true;
  }
  if (!Synced_) return false;
  // The cached page holds the buffer's bytes: both take the count.
  TPageNotes* notes = nullptr;
  std::shared_ptr<uint64_t> changes, slots;
  uint8_t* page = IOInterface_->BlockInPlace(Address_, PageSize_, notes, changes, slots);
  if (page == nullptr) return false;
  StoreU32(Buffer() + NodeHeaderSize + Pos + keCount, Count);
  StoreU32(page + NodeHeaderSize + Pos + keCount, Count);
  // A page the transaction changed already is read in place from now on,
  // so that the next count needs no lookup of the page.
  if (MarkCountWritten(notes, page)) AdoptView(page, notes, changes, slots);
  return true;
}

bool TNode::MarkCountWritten(TPageNotes* Notes, const uint8_t* Page) {
  // The entries stay where they are: their known positions stay with the
  // page when it is marked written.
  if (Notes == nullptr) Notes = IOInterface_->BlockNotes(Address_);
  const bool known = Notes != nullptr && Notes->Valid;
  const bool rewritten = MarkWritten(Notes, Page);
  if (known) Notes->Valid = true;
  return rewritten;
}

bool TNode::ChangeInPlace() {
  if (View_ == nullptr) {
    // A buffer that holds what the node last wrote holds what the cached
    // page holds: the page is read in place again, so that this change and
    // the next are not made in the buffer and copied back whole.
    TPageNotes* notes = nullptr;
    if (!Synced_ || Address_ == 0 || !TakeView(Address_, notes)) return false;
    Synced_ = false;
  }
  const uint8_t* page = Page();
  if (View_ == nullptr || page != View_) return false;
  InPlace_ = true;
  ChangedInPlace_ = false;
  return true;
}

bool TNode::MarkWritten(TPageNotes* Notes, const uint8_t* Page) {
  // A page the transaction changed before is marked written again without
  // a lookup or the checks its first write made.
  if (Notes != nullptr && IOInterface_->RewriteBlockByRef(Address_, *Notes)) return true;
  IOInterface_->WriteBlockByRef(Address_, PageSize_, Page);
  return false;
}

void TNode::AdoptView(uint8_t* Page, TPageNotes* Notes, std::shared_ptr<uint64_t>& Changes,
                      std::shared_ptr<uint64_t>& Slots) {
  if (Notes == nullptr || Changes == nullptr || Slots == nullptr) return;
  View_ = Page;
  ViewNotes_ = Notes;
  Changes_ = std::move(Changes);
  Slots_ = std::move(Slots);
  Synced_ = false;
  SeeOwnWrite();
}

void TNode::WriteNode() {
  CheckOpen("TNode.WriteNode");
  if (InPlace_) {
    InPlace_ = false;
    if (!ChangedInPlace_) return;
    ChangedInPlace_ = false;
    // The page is where the changes left it, whatever the cache counted
    // since (a sibling changed in place alongside may have been written
    // first): it is not taken again.
    PLAT_ASSERT(static_cast<int32_t>(LoadU32(View_ + ndUsed)) <= PageSize_ - NodeHeaderSize,
                "Index page overflow on write");
    MarkWritten(HeldNotes(), View_);
    // The change is this node's own: its view stays, with the positions,
    // which the node holds for the page's notes until it leaves the page
    // or another node reads it (a run of deletes writes the same pages at
    // every step: no copy of them each time).
    SeeOwnWrite();
    if (ViewNotes_ == nullptr && PositionsValid_ && Tree_->Format().KeyType() != ikFixed) {
      if (TPageNotes* notes = IOInterface_->BlockNotes(Address_)) KeepPositions(*notes);
    }
    return;
  }
  // A page read in place and not changed is the cached page itself; a
  // buffer not changed since it was written is what the page holds.
  if (View_ != nullptr || Synced_) return;
  PLAT_ASSERT(Used() <= PageSize_ - NodeHeaderSize, "Index page overflow on write");
  IOInterface_->WriteBlock(Address_, PageSize_, Buffer());
  Synced_ = true;
  // A memory store's block now holds the buffer's bytes: read in place
  // again, later count changes and inserts go straight into it instead of
  // through the buffer and a copy of the whole page. (A cached disk page
  // is changed through the buffer again more often than not: it stays
  // there.)
  TPageNotes* notes = nullptr;
  if (IOInterface_->IOMode() == iomMemory && TakeView(Address_, notes)) return;
  // The page's entry positions, when known, go with it; a node reading the
  // page in place holds them for it instead.
  notes = IOInterface_->BlockNotes(Address_);
  if (notes == nullptr || Tree_->Format().KeyType() == ikFixed) return;
  if (PositionsValid_)
    KeepPositions(*notes);
  else
    BufferStamp_ = notes->Stamp;
}

void TNode::SetAddress(uint32_t Addr) {
  CheckOpen("TNode.SetAddress");
  if (Addr == Address_) return;
  Wipe(CheckIsLeaf());
  Address_ = Addr;
  Cursor_ = 0;
}

void TNode::ClearNode() {
  CheckOpen("TNode.ClearNode");
  Wipe(CheckIsLeaf());
  Cursor_ = 0;
}

void TNode::Wipe(bool Leaf) {
  DropView();
  if (!Buffer_.empty()) std::fill(Buffer_.begin(), Buffer_.end(), uint8_t{0});
  SetLeaf(Leaf);
  // An empty page: no entries, so their positions are known (slots of one
  // size need none).
  Positions_.clear();
  PositionsValid_ = Tree_->Format().KeyType() != ikFixed;
}

void TNode::SetLeaf(bool Leaf) {
  StoreU32(MutablePage() + ndLeaf, Leaf ? 1 : 0);
}

void TNode::CopyFrom(const TNode& Source) {
  const uint8_t* from = Source.Page();
  const size_t size = Source.View_ != nullptr ? static_cast<size_t>(Source.PageSize_)
                                              : std::min(BufferSize_, Source.BufferSize_);
  DropView();
  std::memcpy(Buffer(), from, std::min(BufferSize_, size));
  BufferStamp_ = 0;
  Cursor_ = 0;
  PositionsValid_ = false;
}

// ---------------------------------------------------------------- entries

void TNode::BadEntry(int32_t Pos) const {
  const int32_t used = Used();
  if (Pos < 0 || Pos + MinKeySize_ > used)
    ZelDatabaseErrorFmt(ZelErrIndexCorrupt, "TNode.EntryLength",
                        "Entry at %d of page %u past %d used", {Pos, Address_, used}, this);
  ZelDatabaseErrorFmt(ZelErrIndexCorrupt, "TNode.EntryLength",
                      "Entry at %d of page %u has length %d",
                      {Pos, Address_, static_cast<int32_t>(LoadU16(Entries() + Pos))}, this);
}

const TEntryPositions& TNode::Positions() const {
  if (PositionsValid_) return Positions_;
  // A view the cache moved is taken again first, with the positions the
  // node kept for its bytes, if any.
  Page();
  if (PositionsValid_) return Positions_;
  // Worked out once per cached page image and kept with it: another node
  // that changed the page in place may hold them still.
  TPageNotes* notes = NotesOfBytes();
  if (notes != nullptr && !notes->Valid) {
    if (const TNode* holder = Tree_->PositionsHolder(notes, this)) {
      notes->Offsets = holder->Positions_;
      notes->Valid = true;
    }
  }
  if (notes != nullptr && notes->Valid) {
    Positions_ = notes->Offsets;
    PositionsValid_ = true;
    return Positions_;
  }
  const int32_t used = Used();
  const int32_t min = std::max(MinKeySize_, 1);
  const uint8_t* e = Entries();
  // Room for the most entries the used bytes can hold, so that the walk
  // stores without a check of room per entry.
  const size_t most = static_cast<size_t>(used / min) + 1;
  // Every position lies below used.
  if (used > 0x10000) NodeError(this, "TNode.Positions", "Index page too large");
  if (Positions_.size() < most) Positions_.resize(most);
  uint16_t* out = Positions_.data();
  size_t n = 0;
  // The checks of EntryLength, on every entry once: a length within the
  // slot's bounds here (the two bytes read lie within the page, as used
  // does), one reaching past the used bytes after the walk.
  const uint32_t span = static_cast<uint32_t>(SlotSize_ - min);
  // Entries of one length (keys of fixed-size fields) lie at multiples of
  // the first one's length: when the used bytes are such a multiple and the
  // length word at every multiple says that length, the walk below would
  // step on exactly those places. Checked without the walk's chain of
  // loads, each position known before its length is read.
  if (used > 0) {
    const int32_t first = LoadU16(e);
    if (static_cast<uint32_t>(first - min) <= span && used % first == 0) {
      const int32_t count = used / first;
      if (LengthWordsSay(e, static_cast<uint32_t>(first), count)) {
        // Eight positions a step, each lane moving on by eight entries.
        uint16_t lane[8];
        for (int32_t j = 0; j < 8; ++j) lane[j] = static_cast<uint16_t>(j * first);
        const auto eight = static_cast<uint16_t>(8 * first);
        int32_t k = 0;
        for (; k + 8 <= count; k += 8) {
          for (int32_t j = 0; j < 8; ++j) {
            out[k + j] = lane[j];
            lane[j] = static_cast<uint16_t>(lane[j] + eight);
          }
        }
        for (; k < count; ++k) out[k] = static_cast<uint16_t>(k * first);
        Positions_.resize(static_cast<size_t>(count));
        PositionsValid_ = true;
        if (notes != nullptr) KeepPositions(*notes);
        return Positions_;
      }
    }
  }
  int32_t pos = 0;
  while (pos < used) {
    const int32_t len = LoadU16(e + pos);
    if (static_cast<uint32_t>(len - min) > span) BadEntry(pos);
    out[n++] = static_cast<uint16_t>(pos);
    pos += len;
  }
  // Past the used bytes, the walk stepped over one entry at least.
  if (pos > used) BadEntry(out[n - 1]);
  Positions_.resize(n);
  PositionsValid_ = true;
  if (notes != nullptr) KeepPositions(*notes);
  return Positions_;
}

int32_t TNode::PositionOfIndex(int32_t Index) const {
  if (Tree_->Format().KeyType() == ikFixed) return std::min(Index * SlotSize_, Used());
  if (Index <= 0) return 0;
  const TEntryPositions& p = Positions();
  return static_cast<size_t>(Index) < p.size() ? p[static_cast<size_t>(Index)] : Used();
}

namespace {

// The index of the first of the page's entry positions not below Pos. The
// entries of one index are mostly of one length, so the index is first
// guessed from Pos's share of the span of positions and taken when its
// neighbours confirm it; only a missed guess searches, on its side.
int32_t FirstPositionNotBelow(const TEntryPositions& P, int32_t Pos) {
  const size_t n = P.size();
  if (n == 0 || Pos <= P.front()) return 0;
  if (Pos > P.back()) return static_cast<int32_t>(n);
  // Here n >= 2 and P.front() < Pos <= P.back(); page offsets keep the
  // product within 32 bits.
  const uint32_t span = static_cast<uint32_t>(P.back() - P.front());
  const size_t g = static_cast<uint32_t>(Pos - P.front()) * static_cast<uint32_t>(n - 1) / span;
  const auto begin = P.begin();
  if (P[g] >= Pos) {
    if (g == 0 || P[g - 1] < Pos) return static_cast<int32_t>(g);
    return static_cast<int32_t>(std::lower_bound(begin, begin + static_cast<ptrdiff_t>(g), Pos) -
                                begin);
  }
  if (P[g + 1] >= Pos) return static_cast<int32_t>(g + 1);
  return static_cast<int32_t>(
      std::lower_bound(begin + static_cast<ptrdiff_t>(g) + 2, P.end(), Pos) - begin);
}

}  // namespace

int32_t TNode::IndexOfPosition(int32_t Pos) const {
  if (Tree_->Format().KeyType() == ikFixed) return Pos / SlotSize_;
  return FirstPositionNotBelow(Positions(), Pos);
}

bool TNode::EntryLeadsTo(int32_t Pos, uint32_t Child) const {
  const uint8_t* page = Page();
  const int32_t used = static_cast<int32_t>(LoadU32(page + ndUsed));
  if (LoadU32(page + ndLeaf) == 1 || Pos < 0 || Pos >= used) return false;
  if (Tree_->Format().KeyType() == ikFixed) {
    if (Pos % SlotSize_ != 0) return false;
  } else {
    const TEntryPositions& p = Positions();
    const size_t i = IndexNotBelow(p, Pos);
    if (i == p.size() || p[i] != Pos) return false;
  }
  LengthIn(page, Pos);
  return LoadU32(page + NodeHeaderSize + Pos + keAddress) == Child;
}

bool TNode::EntryStartsAt(int32_t Pos, int32_t& Prior) const {
  if (Pos < 0 || Pos >= Used()) return false;
  if (Tree_->Format().KeyType() == ikFixed) {
    if (Pos % SlotSize_ != 0) return false;
    Prior = Pos > 0 ? Pos - SlotSize_ : -1;
    return true;
  }
  // One look at the positions for both answers.
  const TEntryPositions& p = Positions();
  const size_t i = IndexNotBelow(p, Pos);
  if (i == p.size() || p[i] != Pos) return false;
  Prior = i > 0 ? p[i - 1] : -1;
  return true;
}

int32_t TNode::LastPosition() const {
  if (Used() == 0) return 0;
  return FindKeyByPosition(ksLE, Used() - 1);
}

int32_t TNode::EntryBefore(int32_t Pos) const {
  if (Pos <= 0 || Tree_->Format().KeyType() == ikFixed) return FindKeyByPosition(ksLE, Pos - 1);
  // Taken first, as FindKeyByPosition does: a view the cache moved is taken
  // again, positions too.
  Page();
  const TEntryPositions& p = Positions();
  const size_t i = IndexNotBelow(p, Pos);
  return i == 0 ? -1 : p[i - 1];
}

size_t TNode::IndexNotBelow(const TEntryPositions& P, int32_t Pos) const {
  // The positions ascend: one index has its entry not below Pos and the
  // one before it below.
  const size_t h = IndexHint_;
  if (h <= P.size() && (h == P.size() || P[h] >= Pos) && (h == 0 || P[h - 1] < Pos)) return h;
  IndexHint_ = static_cast<size_t>(FirstPositionNotBelow(P, Pos));
  return IndexHint_;
}

int32_t TNode::FindKeyByPosition(TKeySearchType Type, int32_t Pos) const {
  const int32_t used = Used();
  if (Tree_->Format().KeyType() == ikFixed) {
    switch (Type) {
      case ksLE:
        if (used == 0 || Pos < 0) return -1;
        return (std::min(Pos, used - 1) / SlotSize_) * SlotSize_;
      case ksEQ:
        return Pos >= 0 && Pos < used && Pos % SlotSize_ == 0 ? Pos : -1;
      case ksGE:
        if (Pos <= 0) return 0;
        return std::min(((Pos + SlotSize_ - 1) / SlotSize_) * SlotSize_, used);
    }
    return -1;
  }
  const TEntryPositions& p = Positions();
  const int32_t n = static_cast<int32_t>(p.size());
  switch (Type) {
    case ksLE: {
      // The last position not above Pos: the one before the first above it.
      if (Pos < 0) return -1;
      const int32_t i = FirstPositionNotBelow(p, Pos + 1);
      return i == 0 ? -1 : p[static_cast<size_t>(i) - 1];
    }
    case ksEQ: {
      const int32_t i = FirstPositionNotBelow(p, Pos);
      return i < n && p[static_cast<size_t>(i)] == Pos ? Pos : -1;
    }
    case ksGE: {
      const int32_t i = FirstPositionNotBelow(p, Pos);
      return i == n ? used : p[static_cast<size_t>(i)];
    }
  }
  return -1;
}

void TNode::InsertKey(int32_t Pos, const uint8_t* Key) {
  CheckOpen("TNode.InsertKey");
  const int32_t len = Tree_->Format().CheckedLength(Key, "TNode.InsertKey");
  const int32_t used = Used();
  PLAT_ASSERT(Pos >= 0 && Pos <= used, "Insert position outside the page");
  PLAT_ASSERT(static_cast<size_t>(NodeHeaderSize + used + len) <= BufferSize_,
              "Index page buffer overflow");
  // Known entry positions follow the insert instead of being walked again.
  const int32_t at = PositionsValid_ ? EntryIndexAt(Pos, used) : -1;
  uint8_t* e = Entries();
  std::memmove(e + Pos + len, e + Pos, static_cast<size_t>(used - Pos));
  std::memcpy(e + Pos, Key, static_cast<size_t>(len));
  SetUsed(used + len);
  if (at >= 0) NoteInsertedEntry(at, Pos, len);
}

void TNode::NoteInsertedEntry(int32_t At, int32_t Pos, int32_t Len) {
  const auto it = Positions_.insert(Positions_.begin() + At, Pos);
  for (auto next = it + 1; next != Positions_.end(); ++next) *next += Len;
  PositionsValid_ = true;
}

bool TNode::InsertKeyInPlace(int32_t Pos, const uint8_t* Key) {
  CheckOpen("TNode.InsertKeyInPlace");
  // A memory store's block is the page itself: no copy to change and copy
  // back. So is a cached disk page the running transaction changed already:
  // the file still holds what it held, and a rollback drops the page. A page
  // that splits takes the buffer path, so that a failed split leaves the
  // stored page as it was.
  const bool memory = IOInterface_->IOMode() == iomMemory;
  if (View_ == nullptr && (memory || !Synced_)) return false;
  // Taking a changed page again may lose the view.
  Page();
  if (View_ == nullptr && (memory || !Synced_)) return false;
  const int32_t len = Tree_->Format().CheckedLength(Key, "TNode.InsertKeyInPlace");
  const int32_t used = Used();
  PLAT_ASSERT(Pos >= 0 && Pos <= used, "Insert position outside the page");
  if (used + len + NodeHeaderSize + SlotSize_ >= PageSize_) return false;
  uint8_t* target = View_;
  TPageNotes* notes = nullptr;
  if (!memory) {
    std::shared_ptr<uint64_t> changes, slots;
    if (target == nullptr) {
      // The buffer holds what this node last wrote, which the cached page
      // holds.
      target = IOInterface_->BlockInPlace(Address_, PageSize_, notes, changes, slots);
      if (target == nullptr || changes == nullptr || slots == nullptr) return false;
    } else {
      notes = HeldNotes();
    }
    // Marked written before the key goes in, which nothing reads in between:
    // the mark is what tells whether the transaction changed the page
    // already.
    if (notes == nullptr) return false;
    if (!IOInterface_->RewriteBlockByRef(Address_, *notes)) return false;
    // The node reads the cached page from now on, not the buffer.
    if (View_ == nullptr) AdoptView(target, notes, changes, slots);
  }
  const int32_t at = PositionsValid_ ? EntryIndexAt(Pos, used) : -1;
  uint8_t* e = target + NodeHeaderSize;
  std::memmove(e + Pos + len, e + Pos, static_cast<size_t>(used - Pos));
  std::memcpy(e + Pos, Key, static_cast<size_t>(len));
  ix::StoreU32(target + ndUsed, static_cast<uint32_t>(used + len));
  PositionsValid_ = false;
  if (memory) IOInterface_->WriteBlockByRef(Address_, PageSize_, View_);
  // The change is this node's own: its view stays, with the positions.
  SeeOwnWrite();
  if (at < 0) return true;
  NoteInsertedEntry(at, Pos, len);
  // The node reading the page in place holds the positions for its notes
  // (see WriteNode).
  if (ViewNotes_ != nullptr) return true;
  if (notes == nullptr) notes = IOInterface_->BlockNotes(Address_);
  if (notes != nullptr) KeepPositions(*notes);
  return true;
}

bool TNode::HoldsPositionsOf(const TPageNotes* Notes) const {
  // Not while a change in place is under way: its bytes are not yet the
  // page's as its stamp tells.
  return PositionsValid_ && !InPlace_ && Notes != nullptr && HeldNotes() == Notes &&
         Notes->Stamp == ViewStamp_;
}

uint64_t TNode::LeaveView() {
  uint64_t kept = 0;
  if (View_ != nullptr && Tree_->Format().KeyType() != ikFixed) {
    TPageNotes* notes = HeldNotes();
    if (notes == nullptr) {
      // The cache moved pages since: the notes may be another page's now.
      if (PositionsValid_ && !InPlace_) kept = ViewStamp_;
    } else if (!notes->Valid && HoldsPositionsOf(notes)) {
      notes->Offsets.swap(Positions_);
      notes->Valid = true;
      PositionsValid_ = false;
    }
  }
  DropView();
  return kept;
}

void TNode::KeepPositions(TPageNotes& Notes) const {
  // A page taking one key after another grows its positions by one each
  // time: the notes get the node's room, not a new copy at every insert.
  if (Notes.Offsets.capacity() < Positions_.size()) Notes.Offsets.reserve(Positions_.capacity());
  Notes.Offsets = Positions_;
  Notes.Valid = true;
}

int32_t TNode::EntryIndexAt(int32_t Pos, int32_t Used) const {
  const int32_t i = FirstPositionNotBelow(Positions_, Pos);
  if (static_cast<size_t>(i) == Positions_.size() ? Pos != Used
                                                  : Positions_[static_cast<size_t>(i)] != Pos)
    return -1;
  return i;
}

int32_t TNode::EntryIndexFrom(int32_t From, int32_t Pos, int32_t Used) const {
  // A block of entries ends a few entries on, where its first one starts:
  // a step over them, no search of the page.
  size_t i = static_cast<size_t>(From);
  const size_t n = Positions_.size();
  while (i < n && Positions_[i] < Pos) ++i;
  if (i == n ? Pos != Used : Positions_[i] != Pos) return -1;
  return static_cast<int32_t>(i);
}

void TNode::DeleteKey(int32_t Pos) {
  CheckOpen("TNode.DeleteKey");
  const int32_t used = Used();
  if (Pos < 0 || Pos + 2 > used)
    NodeError(this, "TNode.DeleteKey", "ReadPos is out of range: " + std::to_string(Pos));
  const int32_t len = LoadU16(Entries() + Pos);
  if (len == 0 || len > SlotSize_ || Pos + len > used)
    NodeError(this, "TNode.DeleteKey", "Invalid key size in Delete key: " + std::to_string(len));
  BlockDelete(Pos, len);
  if (Cursor_ > Pos) Cursor_ = std::max(Pos, Cursor_ - len);
}

void TNode::UpdateKey(int32_t Pos, const uint8_t* Key) {
  CheckOpen("TNode.UpdateKey");
  const int32_t oldLen = EntryLength(Pos);
  const int32_t newLen = Tree_->Format().CheckedLength(Key, "TNode.UpdateKey");
  const int32_t used = Used();
  uint8_t* e = Entries();
  if (newLen != oldLen) {
    PLAT_ASSERT(static_cast<size_t>(NodeHeaderSize + used + newLen - oldLen) <= BufferSize_,
                "Index page buffer overflow");
    std::memmove(e + Pos + newLen, e + Pos + oldLen, static_cast<size_t>(used - Pos - oldLen));
    if (newLen < oldLen)
      std::memset(e + used - (oldLen - newLen), 0, static_cast<size_t>(oldLen - newLen));
    const int32_t at = PositionsValid_ ? EntryIndexAt(Pos, used) : -1;
    SetUsed(used + newLen - oldLen);
    if (at >= 0) {
      // The entries after this one move by the change of its length.
      for (size_t i = static_cast<size_t>(at) + 1; i < Positions_.size(); ++i)
        Positions_[i] += newLen - oldLen;
      PositionsValid_ = true;
    }
  }
  std::memcpy(e + Pos, Key, static_cast<size_t>(newLen));
}

void TNode::ReadKey(int32_t Pos, uint8_t* Key) const {
  CheckOpen("TNode.ReadKey");
  const uint8_t* page = Page();
  if (Pos < 0 || Pos >= static_cast<int32_t>(LoadU32(page + ndUsed)))
    NodeError(this, "TNode.ReadKey", "ReadPos is out of range: " + std::to_string(Pos));
  const int32_t len = LengthIn(page, Pos);
  std::memcpy(Key, page + NodeHeaderSize + Pos, static_cast<size_t>(len));
}

void TNode::BlockInsert(int32_t Pos, int32_t Size, const TNode& Source, int32_t SourcePos) {
  const int32_t used = Used();
  const int32_t sourceUsed = Source.Used();
  PLAT_ASSERT(
      Pos >= 0 && Pos <= used && Size >= 0 && SourcePos >= 0 && SourcePos + Size <= sourceUsed,
      "Block move outside the pages");
  PLAT_ASSERT(static_cast<size_t>(NodeHeaderSize + used + Size) <= BufferSize_,
              "Index page buffer overflow");
  // Whole entries between pages whose entry positions are known keep them
  // known: a page is not walked again after each move.
  const int32_t at = PositionsValid_ && &Source != this ? EntryIndexAt(Pos, used) : -1;
  int32_t first = -1;
  int32_t last = -1;
  if (at >= 0 && Source.PositionsValid_) {
    first = Source.EntryIndexAt(SourcePos, sourceUsed);
    if (first >= 0) last = Source.EntryIndexFrom(first, SourcePos + Size, sourceUsed);
  }
  uint8_t* e = Entries();
  std::memmove(e + Pos + Size, e + Pos, static_cast<size_t>(used - Pos));
  std::memcpy(e + Pos, Source.Entries() + SourcePos, static_cast<size_t>(Size));
  SetUsed(used + Size);
  if (last < 0) return;
  for (auto it = Positions_.begin() + at; it != Positions_.end(); ++it) *it += Size;
  const auto from = Source.Positions_.begin();
  const auto to = Positions_.insert(Positions_.begin() + at, from + first, from + last);
  for (auto it = to; it != to + (last - first); ++it) *it += Pos - SourcePos;
  PositionsValid_ = true;
}

void TNode::BlockDelete(int32_t Pos, int32_t Size) {
  const int32_t used = Used();
  PLAT_ASSERT(Pos >= 0 && Size >= 0 && Pos + Size <= used, "Block delete outside the page");
  // Known entry positions follow when whole entries go.
  const int32_t first = PositionsValid_ ? EntryIndexAt(Pos, used) : -1;
  const int32_t last = first >= 0 ? EntryIndexFrom(first, Pos + Size, used) : -1;
  uint8_t* e = Entries();
  std::memmove(e + Pos, e + Pos + Size, static_cast<size_t>(used - Pos - Size));
  std::memset(e + used - Size, 0, static_cast<size_t>(Size));
  SetUsed(used - Size);
  if (last < 0) return;
  const auto it = Positions_.erase(Positions_.begin() + first, Positions_.begin() + last);
  for (auto next = it; next != Positions_.end(); ++next) *next -= Size;
  PositionsValid_ = true;
}

void TNode::MoveBlock(int32_t Pos, int32_t Size, TNode& Dest, int32_t DestPos) {
  Dest.BlockInsert(DestPos, Size, *this, Pos);
  BlockDelete(Pos, Size);
}

const uint8_t* TNode::GetCurrentKey() const {
  CheckOpen("TNode.GetCurrentKey");
  if (Cursor_ < 0 || Cursor_ >= Used())
    NodeError(this, "TNode.GetCurrentKey", "Node cursor out of range");
  return EntryAt(Cursor_);
}

int64_t TNode::GetKeyNo() const {
  return RecordsBefore(Cursor_) + (CheckIsLeaf() ? 1 : 0);
}

// ---------------------------------------------------------------- counting

int64_t TNode::GetRecordCount(int32_t UpTo) const {
  const int32_t used = Used();
  const bool all = UpTo < 0 || UpTo >= used;
  if (CheckIsLeaf()) {
    if (all) return GetCount();
    return IndexOfPosition(UpTo) + 1;
  }
  int64_t n = 0;
  if (Tree_->Format().KeyType() == ikFixed) {
    // Slots of one size: the used bytes were checked to be whole slots.
    const int32_t end = all ? used : std::min(used, (UpTo / SlotSize_ + 1) * SlotSize_);
    for (int32_t pos = 0; pos < end; pos += SlotSize_) n += LoadU32(Entries() + pos + keCount);
    return n;
  }
  for (const int32_t pos : Positions()) {
    n += LoadU32(Entries() + pos + keCount);
    if (!all && pos >= UpTo) break;
  }
  return n;
}

int64_t TNode::RecordsBefore(int32_t Pos) const {
  if (CheckIsLeaf()) return IndexOfPosition(Pos);
  int64_t n = 0;
  if (Tree_->Format().KeyType() == ikFixed) {
    const int32_t end = std::min(Pos, Used());
    for (int32_t pos = 0; pos < end; pos += SlotSize_) n += LoadU32(Entries() + pos + keCount);
    return n;
  }
  for (const int32_t pos : Positions()) {
    if (pos >= Pos) break;
    n += LoadU32(Entries() + pos + keCount);
  }
  return n;
}

// ---------------------------------------------------------------- cursor

bool TNode::NextRecord() {
  if (Cursor_ >= Used()) return false;
  const int32_t next = Cursor_ + EntryLength(Cursor_);
  if (next >= Used()) return false;
  Cursor_ = next;
  return true;
}

bool TNode::PriorRecord() {
  if (Cursor_ <= 0 || Used() == 0) return false;
  Cursor_ = FindKeyByPosition(ksLE, std::min(Cursor_, Used()) - 1);
  return true;
}

void TNode::SetCursorToEnd(bool First) {
  Cursor_ = First ? 0 : LastPosition();
}

void TNode::ForceCursorToPhysicalKey() {
  if (Used() == 0) NodeError(this, "TNode.ForceCursorToPhysicalKey", "Node is empty");
  if (Cursor_ >= Used()) Cursor_ = LastPosition();
}

// ---------------------------------------------------------------- search

int32_t TNode::CompareAt(const TOptimizedSearchKey& Key, int32_t FieldCount, int32_t Pos) const {
  return Tree_->Format().CompareToOptimizedKey(FieldCount, Key, Entries() + Pos);
}

int32_t TNode::FreshStride(int32_t& Count, TPageNotes*& Notes) const {
  Notes = nullptr;
  if (PositionsValid_) return 0;
  const uint8_t* page = Page();
  // Taking the page again may have brought its positions.
  if (PositionsValid_) return 0;
  TPageNotes* notes = NotesOfBytes();
  if (notes == nullptr || notes->Valid || !notes->FromFile) return 0;
  const int32_t used = static_cast<int32_t>(LoadU32(page + ndUsed));
  const int32_t min = std::max(MinKeySize_, 1);
  if (used <= 0) return 0;
  const int32_t first = LoadU16(page + NodeHeaderSize);
  if (static_cast<uint32_t>(first - min) > static_cast<uint32_t>(SlotSize_ - min) ||
      used % first != 0)
    return 0;
  Count = used / first;
  Notes = notes;
  return first;
}

namespace {

// Where a search of a page's entries ends: K, the first entry the search key
// does not lie beyond, with the comparisons at K - 1 (Left) and at K
// (Right); Broken when a length word of a stride did not say it, with
// Checked how far the words were found to say it.
struct TEntrySearch {
  int32_t K = 0;
  int32_t Left = 1;
  int32_t Right = -1;
  int32_t Checked = 0;
  bool Broken = false;
};

// Searches the Count entries at Entries for the first the search key does
// not lie beyond (lower bound, or upper bound when ties go right). With
// Stride the entries lie at multiples of Step, whose length words are
// checked from Checked on as far as the compared entries need; otherwise at
// Positions. Kept apart per kind, so that the search by worked-out positions
// carries nothing of the checks.
template <bool Stride>
TEntrySearch SearchEntries(const TKeyFormat& Format, const TOptimizedSearchKey& Key,
                           int32_t FieldCount, bool UpperBound, const uint8_t* Entries,
                           int32_t Used, int32_t Count, const uint16_t* Positions, int32_t Step,
                           int32_t Checked) {
  TEntrySearch s;
  s.Checked = Checked;
  const auto position = [&](int32_t I) {
    if constexpr (Stride)
      return I * Step;
    else
      return static_cast<int32_t>(Positions[I]);
  };
  int32_t lead = 0;
  const bool led = Format.SearchLead(Key, lead);
  // The search key against the entry of index I, and whether that puts the
  // key beyond it.
  const auto compare = [&] [[gnu::always_inline]] (int32_t I) {
    if constexpr (Stride) {
      if (I >= s.Checked) {
        const auto f = static_cast<uint32_t>(Step);
        if (s.Broken ||
            !LengthWordsSay(Entries + static_cast<size_t>(s.Checked) * f, f, I + 1 - s.Checked)) {
          s.Broken = true;
          return 0;
        }
        s.Checked = I + 1;
      }
    }
    const uint8_t* entry = Entries + position(I);
    // Keys whose leading numbers differ are ordered by them.
    const int32_t c = led ? Format.CompareLead(lead, entry) : 0;
    return c != 0 ? c : Format.CompareToOptimizedKey(FieldCount, Key, entry);
  };
  const auto beyond = [UpperBound](int32_t C) { return C > 0 || (UpperBound && C == 0); };
  // Entries below lo lie before the search key, s.Left the comparison with
  // the one at lo - 1; entries from hi on do not, s.Right the comparison at
  // hi.
  int32_t lo = 0;
  int32_t hi = Count;
  // Keys led by an integer mostly spread evenly over a page: the search
  // starts where the key's share of the page's span of leading numbers
  // points, and closes in on k with steps that double from there (so a
  // wrong guess costs at most twice a plain binary search). With a stride
  // the last entry, not checked yet, serves only the guess, read where its
  // number lies within the used bytes.
  int32_t low = 0;
  int32_t high = 0;
  const int32_t last = Count > 8 ? position(Count - 1) : 0;
  if (Count > 8 && led && Format.StoredLead(Entries, low) &&
      last + Format.MinimumKeySize() + 4 <= Used && Format.StoredLead(Entries + last, high) &&
      low < lead && lead < high) {
    const auto guess =
        static_cast<int32_t>((int64_t{lead} - low) * (Count - 1) / (int64_t{high} - low));
    int32_t c = 0;
    if (beyond(c = compare(guess))) {
      lo = guess + 1;
      s.Left = c;
      for (int32_t step = 1; lo < Count && !s.Broken; step *= 2) {
        const int32_t probe = std::min(guess + step, Count - 1);
        if (!beyond(c = compare(probe))) {
          hi = probe;
          s.Right = c;
          break;
        }
        lo = probe + 1;
        s.Left = c;
      }
    } else {
      hi = guess;
      s.Right = c;
      for (int32_t step = 1; hi > 0 && !s.Broken; step *= 2) {
        const int32_t probe = std::max(guess - step, 0);
        if (beyond(c = compare(probe))) {
          lo = probe + 1;
          s.Left = c;
          break;
        }
        hi = probe;
        s.Right = c;
      }
    }
  }
  while (lo < hi && !s.Broken) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t c = compare(mid);
    if (beyond(c)) {
      lo = mid + 1;
      s.Left = c;
    } else {
      hi = mid;
      s.Right = c;
    }
  }
  s.K = lo;
  return s;
}

}  // namespace

int32_t TNode::SearchNode(const TOptimizedSearchKey& Key, int32_t FieldCount, bool UpperBound,
                          int32_t& Pos) {
  CheckOpen("TNode.SearchNode");
  const TKeyFormat& format = Tree_->Format();
  int32_t count = 0;
  int32_t stride = 0;
  TEntrySearch s;
  if (format.KeyType() == ikFixed) {
    // Slots of one size: a stride with nothing to check.
    stride = SlotSize_;
    count = Used() / SlotSize_;
    s = SearchEntries<true>(format, Key, FieldCount, UpperBound, std::as_const(*this).Entries(),
                            Used(), count, nullptr, stride, count);
  } else if (TPageNotes* notes = nullptr;
             !PositionsValid_ && (stride = FreshStride(count, notes)) != 0) {
    // A page fresh from the file whose first entry's length divides its
    // used bytes is searched at multiples of that length without working
    // out every position: the length words up to each entry compared are
    // checked on the way, as Positions checks them all, and a word of
    // another length sends the search back to the worked-out positions. A
    // search mostly checks part of the page, and the next search of the
    // page goes on from there. A page that changed keeps its positions up
    // to date instead.
    const int32_t checked = notes->Stride == stride ? std::max(notes->Checked, 1) : 1;
    s = SearchEntries<true>(format, Key, FieldCount, UpperBound, std::as_const(*this).Entries(),
                            Used(), count, nullptr, stride, checked);
    if (s.Broken) {
      stride = 0;
    } else {
      notes->Stride = stride;
      notes->Checked = s.Checked;
    }
  }
  if (stride == 0) {
    count = static_cast<int32_t>(Positions().size());
    // Taken after the positions, which may take the page again.
    s = SearchEntries<false>(format, Key, FieldCount, UpperBound, std::as_const(*this).Entries(),
                             Used(), count, Positions_.data(), 0, 0);
  }
  const auto position = [&](int32_t I) {
    return stride != 0 ? I * stride : static_cast<int32_t>(Positions_[static_cast<size_t>(I)]);
  };
  const int32_t k = s.K;
  int32_t r;
  if (CheckIsLeaf()) {
    if (k < count) {
      Pos = position(k);
      r = s.Right;
    } else {
      Pos = Used();
      r = 1;
    }
  } else if (k > 0) {
    Pos = position(k - 1);
    r = s.Left;
  } else {
    Pos = 0;
    r = count > 0 ? s.Right : 1;
  }
  Cursor_ = Pos;
  return r;
}

}  // namespace zel
