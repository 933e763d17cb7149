// TBTree: search, navigation, insert with splits, delete with merge and
// redistribution, record numbers.

#include "engine/storage/zelIndexTree.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataReadAhead.h"
#include "platform/rtl/ScopeGuard.h"

namespace zel {

using ix::LoadU32;
using ix::StoreU32;

namespace {

// No tree in a 32-bit file needs more levels than this; a deeper stored
// depth is corruption.
constexpr uint32_t MaxDepth = 32;

// DeleteKeys walks the leaves once it deletes at least one key in this many
// of the tree's: a leaf holds about a hundred, so most leaves lose one then.
constexpr int64_t BulkShare = 64;

}  // namespace

TBTree::TBTree() : Spare_(std::make_unique<TNode>()), Scratch_(std::make_unique<TNode>()) {}

TBTree::~TBTree() = default;

void TBTree::Corrupt(const char* Context, const std::string& Detail) const {
  ZelDatabaseError(ZelErrIndexCorrupt, Context, Detail, this);
}

void TBTree::CheckOpen(const char* Context) const {
  if (!Open_) ZelDatabaseError(ZelErrInternal, Context, "BTree is not open", this);
}

void TBTree::ConnectToIFace(TBaseIOInterface* IOInterface, uint32_t PageSize, uint32_t* RootRef,
                            uint32_t* DepthRef) {
  IOInterface_ = IOInterface;
  PageSize_ = static_cast<int32_t>(PageSize);
  RootRef_ = RootRef;
  DepthRef_ = DepthRef;
  InvalidateInternalBuffers();
}

void TBTree::SetKeyFields(const TKeyFields& Fields) {
  KeyFields_.Assign(&Fields);
}

void TBTree::SetMaximumKeySize(int32_t Value) {
  MaximumKeySize_ = Value;
  const size_t size = static_cast<size_t>(std::max(Value, 0)) + 1;
  SearchKey_.assign(size, 0);
  WorkKey_.assign(size, 0);
  TempKey_.assign(size, 0);
  PendingKey_.assign(size, 0);
  SiblingKey_.assign(size, 0);
  RestoreKey_.assign(size, 0);
}

void TBTree::Open() {
  if (DBStringCompare_ == nullptr)
    ZelDatabaseError(ZelErrInternal, "TBTree.Open", "No sort order function assigned", this);
  if (IOInterface_ == nullptr)
    ZelDatabaseError(ZelErrInternal, "TBTree.Open", "IO Interface is unassigned", this);
  Close();
  Format_.Setup(KeyFields_, KeyFields_.DataOffset(), MaximumKeySize_, IndexKeyType_,
                DBStringCompare_);
  if (MaximumKeySize_ != Format_.MaximumKeySize()) SetMaximumKeySize(Format_.MaximumKeySize());
  // A split must leave keys on both pages and a merge must fit, whatever
  // the keys' sizes.
  if (PageSize_ - NodeHeaderSize < 4 * MaximumKeySize_)
    ZelDatabaseErrorFmt(ZelErrInternal, "TBTree.Open", "Page size %d too small for keys of %d",
                        {PageSize_, MaximumKeySize_}, this);
  const size_t n = static_cast<size_t>(Format_.FieldCount());
  Optimized_.Fields.assign(n, {});
  RestoreOptimized_.Fields.assign(n, {});
  Spare_->Open(this, IOInterface_, PageSize_);
  Scratch_->Open(this, IOInterface_, PageSize_);
  Open_ = true;
}

void TBTree::Close() {
  Levels_.clear();
  Positions_.clear();
  SiblingNotes_.clear();
  Spare_ = std::make_unique<TNode>();
  Scratch_ = std::make_unique<TNode>();
  Open_ = false;
  Positioned_ = false;
  PathPrepared_ = false;
  PathStale_ = false;
  DescentValidForInsert_ = false;
}

void TBTree::InvalidateInternalBuffers() {
  // A positioned cursor keeps its place by key: the next move searches the
  // key it stood on.
  if (Positioned_ && !PathStale_ && !Levels_.empty()) {
    try {
      const uint8_t* cur = Leaf().EntryAt(Positions_.back());
      std::memcpy(RestoreKey_.data(), cur, ix::LoadU16(cur));
      PathStale_ = true;
    } catch (...) {
      Positioned_ = false;
    }
  }
  for (auto& level : Levels_) level->Invalidate();
  if (Spare_) Spare_->Invalidate();
  if (Scratch_) Scratch_->Invalidate();
  std::fill(SiblingNotes_.begin(), SiblingNotes_.end(), TSiblingNote{});
  PathPrepared_ = false;
  DescentValidForInsert_ = false;
  AppendStamp_ = 0;
}

// ---------------------------------------------------------------- pages

uint32_t TBTree::AllocatePage(TNode& Node) {
  const uint32_t addr = IOInterface_->AllocateNewAddress(PageSize_, Node.Data());
  for (auto& level : Levels_)
    if (level->Address() == addr) level->Invalidate();
  if (Spare_->Address() == addr) Spare_->Invalidate();
  if (Scratch_->Address() == addr) Scratch_->Invalidate();
  Node.Address_ = addr;
  return addr;
}

void TBTree::ReleasePage(uint32_t Addr) {
  IOInterface_->ReleaseBlock(Addr, PageSize_);
  for (auto& level : Levels_)
    if (level->Address() == Addr) level->Invalidate();
  if (Spare_->Address() == Addr) Spare_->Invalidate();
  if (Scratch_->Address() == Addr) Scratch_->Invalidate();
}

const TNode* TBTree::PositionsHolder(const TPageNotes* Notes, const TNode* Except) const {
  for (const auto& level : Levels_)
    if (level.get() != Except && level->HoldsPositionsOf(Notes)) return level.get();
  for (const TNode* node : {Spare_.get(), Scratch_.get()})
    if (node != nullptr && node != Except && node->HoldsPositionsOf(Notes)) return node;
  return nullptr;
}

void TBTree::PatchLink(uint32_t Addr, int32_t Offset, uint32_t Value) {
  const auto patch = [&](TNode& node) {
    // A node read in place sees the patched cached page.
    if (node.Address() == Addr && !node.InPlace()) StoreU32(node.Data() + Offset, Value);
  };
  for (auto& level : Levels_) patch(*level);
  patch(*Spare_);
  patch(*Scratch_);
  uint8_t header[NodeHeaderSize] = {};
  IOInterface_->ReadBlockHeader(Addr, NodeHeaderSize, header);
  StoreU32(header + Offset, Value);
  IOInterface_->WriteBlockHeader(Addr, NodeHeaderSize, header);
}

void TBTree::CreateTree() {
  CheckOpen("TBTree.CreateTree");
  TNode& root = *Scratch_;
  root.Invalidate();
  root.Wipe(true);
  const uint32_t addr = AllocatePage(root);
  *RootRef_ = addr;
  *DepthRef_ = 1;
  Positioned_ = false;
  PathStale_ = false;
  InvalidateInternalBuffers();
}

uint8_t* TBTree::MemoryBlock(uint32_t Addr) {
  if (IOInterface_->IOMode() != iomMemory) return nullptr;
  TPageNotes* notes = nullptr;
  std::shared_ptr<uint64_t> changes, slots;
  return IOInterface_->BlockInPlace(Addr, PageSize_, notes, changes, slots);
}

void TBTree::WriteLoneLeaf(uint32_t Root, uint8_t* Block, int32_t Used) {
  StoreU32(Block + ndUsed, static_cast<uint32_t>(Used));
  StoreU32(Block + ndNext, 0);
  StoreU32(Block + ndPrior, 0);
  IOInterface_->WriteBlockByRef(Root, PageSize_, Block);
}

void TBTree::EmptyTree(bool DropRoot) {
  CheckOpen("TBTree.EmptyTree");
  const uint32_t root = *RootRef_;
  const uint32_t depth = root != 0 ? *DepthRef_ : 0;
  if (root != 0 && (depth == 0 || depth > MaxDepth))
    Corrupt("TBTree.EmptyTree", "Invalid tree depth");
  if (depth == 1 && !DropRoot && IOInterface_->IOMode() == iomMemory) {
    // A memory store's lone root (a kept statement's result table, emptied
    // on every run) is emptied where it stands instead of being released
    // and made again: zeroing its entries leaves the bytes a new empty root
    // has, since a page is zero past its used bytes. The tree keeps no
    // place: there is nothing left to find again.
    Positioned_ = false;
    PathStale_ = false;
    InvalidateInternalBuffers();
    uint8_t* page = MemoryBlock(root);
    const uint32_t used = page != nullptr ? LoadU32(page + ndUsed) : 0;
    if (page != nullptr && LoadU32(page + ndLeaf) == 1 &&
        used <= static_cast<uint32_t>(PageSize_ - NodeHeaderSize)) {
      std::memset(page + NodeHeaderSize, 0, used);
      WriteLoneLeaf(root, page, 0);
      return;
    }
  }
  if (depth == 1) {
    // The root alone: nothing to gather.
    InvalidateInternalBuffers();
    ReleasePage(root);
  } else if (root != 0) {
    // Gather every page first, so that a damaged tree is found out before
    // anything is released; a page met twice means the tree is corrupt.
    std::vector<uint32_t> pages;
    std::unordered_set<uint32_t> seen;
    std::vector<std::pair<uint32_t, uint32_t>> todo{{root, 0}};
    while (!todo.empty()) {
      const auto [addr, level] = todo.back();
      todo.pop_back();
      if (!seen.insert(addr).second) Corrupt("TBTree.EmptyTree", "Index page met twice");
      pages.push_back(addr);
      if (level + 1 >= depth) continue;
      Scratch_->ReadNode(addr, true);
      if (Scratch_->CheckIsLeaf()) Corrupt("TBTree.EmptyTree", "Leaf page above the leaf level");
      for (int32_t pos = 0; pos < Scratch_->Used(); pos += Scratch_->EntryLength(pos))
        todo.emplace_back(Scratch_->EntryAddress(pos), level + 1);
    }
    InvalidateInternalBuffers();
    for (uint32_t addr : pages) ReleasePage(addr);
  }
  Positioned_ = false;
  PathStale_ = false;
  if (DropRoot) {
    *RootRef_ = 0;
    *DepthRef_ = 0;
    InvalidateInternalBuffers();
  } else {
    CreateTree();
  }
}

// ---------------------------------------------------------------- keys

void TBTree::TakeSearchKey(const TComparisonMarkers* Markers) {
  if (Markers != nullptr)
    SearchMarkers_ = *Markers;
  else
    SearchMarkers_.clear();
  Format_.Decode(SearchKey_.data(), Markers, Optimized_);
  DescentValidForInsert_ = false;
}

void TBTree::ConstructKeyBufFromRecBuf(const uint8_t* RecBuf, const TComparisonMarkers* Markers) {
  CheckOpen("TBTree.ConstructKeyBufFromRecBuf");
  Format_.BuildFromRecord(SearchKey_.data(), RecBuf);
  TakeSearchKey(Markers);
}

void TBTree::ConstructTempKeyBufFromRecBuf(uint8_t* Dest, const uint8_t* RecBuf,
                                           const TComparisonMarkers*) {
  CheckOpen("TBTree.ConstructTempKeyBufFromRecBuf");
  Format_.BuildFromRecord(Dest, RecBuf);
}

void TBTree::ConstructKeyBufFromKeyBuf(const uint8_t* Key, const TComparisonMarkers* Markers) {
  CheckOpen("TBTree.ConstructKeyBufFromKeyBuf");
  const int32_t len = Format_.CheckedLength(Key, "TBTree.ConstructKeyBufFromKeyBuf");
  if (Key != SearchKey_.data()) {
    std::memset(SearchKey_.data(), 0, SearchKey_.size());
    std::memcpy(SearchKey_.data(), Key, static_cast<size_t>(len));
  }
  TakeSearchKey(Markers);
}

void TBTree::ConstructKeyBufFromVariants(const plat::Variant& Values,
                                         const TComparisonMarkers* Markers) {
  CheckOpen("TBTree.ConstructKeyBufFromVariants");
  Format_.BuildFromVariants(SearchKey_.data(), Values, "TBTree.ConstructKeyBufFromVariants");
  TakeSearchKey(Markers);
}

void TBTree::SetKeyBufAddr(uint32_t Addr) {
  StoreU32(SearchKey_.data() + keAddress, Addr);
}

int32_t TBTree::CompareKeys(int32_t FieldCount, const TComparisonMarkers* MarkersA,
                            const TComparisonMarkers* MarkersB, const uint8_t* KeyA,
                            const uint8_t* KeyB) const {
  return Format_.CompareKeys(FieldCount, MarkersA, MarkersB, KeyA, KeyB);
}

int32_t TBTree::CompareToOptimizedKey(int32_t FieldCount, const uint8_t* Key) const {
  return Format_.CompareToOptimizedKey(FieldCount, Optimized_, Key);
}

std::string TBTree::DecodeKeyBufAsStrings(const uint8_t* Key) const {
  return Format_.KeyAsStrings(Key);
}

std::string TBTree::DecodeRecKeyBufAsStrings(const uint8_t* RecBuf) {
  Format_.BuildFromRecord(TempKey_.data(), RecBuf);
  return Format_.KeyAsStrings(TempKey_.data());
}

std::string TBTree::CurrentKeyAsStrings() {
  const uint8_t* key = GetCurrentKeyBuf();
  return key != nullptr ? Format_.KeyAsStrings(key) : std::string();
}

// ---------------------------------------------------------------- descent

void TBTree::PreparePath() {
  CheckOpen("TBTree.PreparePath");
  const uint32_t root = RootRef_ != nullptr ? *RootRef_ : 0;
  const uint32_t depth = DepthRef_ != nullptr ? *DepthRef_ : 0;
  if (root == 0 || depth == 0)
    ZelDatabaseError(ZelErrInternal, "TBTree.PreparePath", "Index has no root", this);
  if (depth > MaxDepth) Corrupt("TBTree.PreparePath", "Invalid tree depth");
  if (Levels_.size() != depth) {
    while (Levels_.size() > depth) Levels_.pop_back();
    while (Levels_.size() < depth) {
      Levels_.push_back(std::make_unique<TNode>());
      Levels_.back()->Open(this, IOInterface_, PageSize_);
    }
    Positions_.assign(depth, 0);
    SiblingNotes_.assign(depth, {});
    Positioned_ = false;
  }
  Levels_[0]->ReadNode(root);
  if (Levels_[0]->CheckIsLeaf() != (depth == 1))
    Corrupt("TBTree.PreparePath", "Root page does not match the tree depth");
  PathPrepared_ = true;
}

int32_t TBTree::InternalSearch(const TOptimizedSearchKey& Key, int32_t FieldCount, bool UpperBound,
                               bool ForceToKey) {
  PreparePath();
  PathStale_ = false;
  DescentValidForInsert_ = false;
  Positioned_ = false;
  const int32_t leafLevel = LeafLevel();
  int32_t r = 1;
  int32_t pos = 0;
  for (int32_t level = 0; level <= leafLevel; ++level) {
    TNode& node = *Levels_[static_cast<size_t>(level)];
    if (level > 0) {
      const TNode& parent = *Levels_[static_cast<size_t>(level) - 1];
      node.ReadNode(parent.EntryAddress(Positions_[static_cast<size_t>(level) - 1]));
      if (node.CheckIsLeaf() != (level == leafLevel))
        Corrupt("TBTree.InternalSearch", "Page level does not match the tree depth");
      if (node.CheckNodeEmpty()) Corrupt("TBTree.InternalSearch", "Empty page below the root");
    } else if (level < leafLevel && node.CheckNodeEmpty()) {
      Corrupt("TBTree.InternalSearch", "Empty internal root");
    }
    r = node.SearchNode(Key, FieldCount, UpperBound, pos);
    Positions_[static_cast<size_t>(level)] = pos;
  }
  TNode& leaf = Leaf();
  if (leaf.CheckNodeEmpty()) return 1;
  if (pos >= leaf.Used()) {
    // Every key of this leaf lies below the search key; the answer is the
    // first key of the next leaf, if there is one.
    if (StepLeaf(true)) {
      pos = 0;
      r = CompareAt0(Key, FieldCount);
      if (UpperBound && r == 0) r = -1;
    } else if (ForceToKey) {
      pos = leaf.LastPosition();
      leaf.SetCursor(pos);
      Positions_[static_cast<size_t>(leafLevel)] = pos;
    }
  }
  Positioned_ = pos < Leaf().Used();
  InsertPos_ = pos;
  return r;
}

int32_t TBTree::CompareAt0(const TOptimizedSearchKey& Key, int32_t FieldCount) const {
  const TNode& leaf = *Levels_.back();
  return Format_.CompareToOptimizedKey(FieldCount, Key, leaf.EntryAt(0));
}

bool TBTree::StepLeaf(bool Forward) {
  DescentValidForInsert_ = false;
  const int32_t leafLevel = LeafLevel();
  TNode& leaf = Leaf();
  const uint32_t from = leaf.Address();
  const uint32_t link = Forward ? leaf.GetNext() : leaf.GetPrior();
  int32_t level = leafLevel - 1;
  for (; level >= 0; --level) {
    TNode& node = *Levels_[static_cast<size_t>(level)];
    int32_t& p = Positions_[static_cast<size_t>(level)];
    if (Forward) {
      const int32_t next = p + node.EntryLength(p);
      if (next < node.Used()) {
        p = next;
        break;
      }
    } else if (p > 0) {
      p = node.FindKeyByPosition(ksLE, p - 1);
      break;
    }
  }
  if (level < 0) {
    if (link != 0) Corrupt("TBTree.StepLeaf", "Leaf link points past the end of the index");
    return false;
  }
  for (int32_t l = level + 1; l <= leafLevel; ++l) {
    TNode& parent = *Levels_[static_cast<size_t>(l) - 1];
    TNode& node = *Levels_[static_cast<size_t>(l)];
    node.ReadNode(parent.EntryAddress(Positions_[static_cast<size_t>(l) - 1]));
    if (node.CheckIsLeaf() != (l == leafLevel))
      Corrupt("TBTree.StepLeaf", "Page level does not match the tree depth");
    if (node.CheckNodeEmpty()) Corrupt("TBTree.StepLeaf", "Empty page below the root");
    const int32_t p = Forward ? 0 : node.LastPosition();
    Positions_[static_cast<size_t>(l)] = p;
    node.SetCursor(p);
  }
  // The leaf chain must agree with the tree: this is what catches a loop or
  // a stray link in the sibling pointers.
  const TNode& now = Leaf();
  if (now.Address() != link || (Forward ? now.GetPrior() : now.GetNext()) != from)
    Corrupt("TBTree.StepLeaf", "Leaf links disagree with the tree");
  return true;
}

void TBTree::EnsurePath() {
  if (!PathStale_) {
    if (Positioned_ && !PathPrepared_) PreparePath();
    return;
  }
  Format_.Decode(RestoreKey_.data(), nullptr, RestoreOptimized_);
  InternalSearch(RestoreOptimized_, 0, false, true);
}

// ---------------------------------------------------------------- search

int32_t TBTree::IndexSearch(TIndexSearchType SearchType, const TSearchModifier* Modifier) {
  CheckOpen("TBTree.IndexSearch");
  int32_t fieldCount = 0;
  if (Modifier != nullptr && Modifier->LimitedSearch)
    fieldCount = Modifier->IncludedKeyFieldCount >= 1 ? Modifier->IncludedKeyFieldCount
                                                      : Format_.VisibleFieldCount();
  if (fieldCount >= Format_.FieldCount()) fieldCount = 0;
  // stGT and stLE look for the first key above the search key, so that keys
  // equal on the compared fields are all passed.
  const bool upper = SearchType == stGT || SearchType == stLE;
  const bool plainKey = fieldCount == 0 && !upper &&
                        std::all_of(SearchMarkers_.begin(), SearchMarkers_.end(),
                                    [](TFieldComparisonValue m) { return m == fcDefault; });
  // Rows added in key order each go after the last key: no descent then.
  int32_t r = 1;
  bool found = plainKey && SearchPastEnd();
  // A scattered key mostly lies on another leaf: trying the kept one first
  // (and its neighbours) costs more than its rare hit saves.
  const bool scattered = Modifier != nullptr && Modifier->Scattered;
  if (plainKey && !found && !scattered && KeptLeafMisses_ < 2) {
    found = SearchKeptLeaf(r);
    KeptLeafMisses_ = found ? 0 : KeptLeafMisses_ + 1;
  }
  if (!found) {
    const uint32_t from = Levels_.empty() ? 0 : Leaf().Address();
    r = InternalSearch(Optimized_, fieldCount, upper, true);
    if (plainKey && from != 0 && !Levels_.empty() && Leaf().Address() == from) KeptLeafMisses_ = 0;
  }
  if (!Positioned_) return r != 0 ? r : 1;
  if (plainKey) {
    InsertPos_ = r > 0 ? Leaf().Used() : Positions_.back();
    DescentValidForInsert_ = true;
  }
  switch (SearchType) {
    case stEQ:
      return r;
    case stGE:
      return r <= 0 ? 0 : r;
    case stGT:
      return r < 0 ? 0 : 1;
    case stLT:
    case stLE:
      if (r > 0) return 0;
      return PriorRecord() ? 0 : -1;
    case stLEG:
      return 0;
  }
  return r;
}

bool TBTree::SearchPastEnd() {
  const uint64_t stamp = AppendStamp_;
  AppendStamp_ = 0;
  if (stamp == 0 || !PathPrepared_ || IOInterface_->Changes() != stamp) return false;
  const int32_t leafLevel = LeafLevel();
  if (Levels_.empty() || static_cast<uint32_t>(Levels_.size()) != Depth() ||
      Levels_[0]->Address() != Root())
    return false;
  for (int32_t level = 0; level < leafLevel; ++level) {
    const TNode& node = *Levels_[static_cast<size_t>(level)];
    const int32_t pos = Positions_[static_cast<size_t>(level)];
    if (node.CheckNodeEmpty() || pos != node.LastPosition() ||
        node.EntryAddress(pos) != Levels_[static_cast<size_t>(level) + 1]->Address())
      return false;
  }
  TNode& leaf = Leaf();
  if (leaf.CheckNodeEmpty() || leaf.GetNext() != 0 || !leaf.CheckIsLeaf()) return false;
  const int32_t last = leaf.LastPosition();
  if (Format_.CompareToOptimizedKey(0, Optimized_, leaf.EntryAt(last)) <= 0) return false;
  for (int32_t level = 0; level < leafLevel; ++level)
    Levels_[static_cast<size_t>(level)]->SetCursor(Positions_[static_cast<size_t>(level)]);
  leaf.SetCursor(last);
  Positions_.back() = last;
  PathStale_ = false;
  Positioned_ = true;
  return true;
}

bool TBTree::SearchKeptLeaf(int32_t& Result) {
  if (!PathPrepared_ || Levels_.empty() || static_cast<uint32_t>(Levels_.size()) != Depth() ||
      Levels_[0]->Address() != Root())
    return false;
  TNode& leaf = Leaf();
  if (leaf.Address() == 0 || !leaf.CheckIsLeaf() || leaf.CheckNodeEmpty()) return false;
  // Keys taken in order (a run of deletes or inserts) are found at or just
  // after where the last change left the cursor: a key above one entry and
  // not above the next has the next one's place, in this leaf.
  const int32_t used = leaf.Used();
  int32_t at = Positions_.back();
  int32_t result = 0;
  bool placed = false;
  int32_t prior = -1;
  // The search key against the leaf's first entry, once it is known.
  std::optional<int32_t> first;
  if (leaf.EntryStartsAt(at, prior)) {
    const int32_t c = Format_.CompareToOptimizedKey(0, Optimized_, leaf.EntryAt(at));
    if (at == 0) first = c;
    if (c > 0) {
      const int32_t next = at + leaf.EntryLength(at);
      if (next < used) {
        at = next;
        result = Format_.CompareToOptimizedKey(0, Optimized_, leaf.EntryAt(at));
        placed = result <= 0;
      }
    } else if (prior >= 0) {
      result = c;
      placed = Format_.CompareToOptimizedKey(0, Optimized_, leaf.EntryAt(prior)) > 0;
    }
  }
  // Above the leaf's first key and not above its last, a descent chooses
  // this leaf on every level: each entry of the path holds a key not above
  // the leaf's first, and the entry after it one not below the leaf's last.
  int32_t neighbour = 0;
  if (!placed) {
    if (Format_.CompareToOptimizedKey(0, Optimized_, leaf.EntryAt(leaf.LastPosition())) > 0) {
      neighbour = 1;
    } else {
      if (!first) first = Format_.CompareToOptimizedKey(0, Optimized_, leaf.EntryAt(0));
      if (*first <= 0) neighbour = -1;
    }
  }
  // The path left by the last search or change must still lead from the
  // root to the leaf, entry by entry.
  const int32_t leafLevel = LeafLevel();
  for (int32_t level = 0; level < leafLevel; ++level) {
    if (!Levels_[static_cast<size_t>(level)]->EntryLeadsTo(
            Positions_[static_cast<size_t>(level)],
            Levels_[static_cast<size_t>(level) + 1]->Address()))
      return false;
  }
  // The first comparison is known whenever the prior leaf is to be asked
  // (neighbour -1); the next leaf's search does not use it.
  if (placed) {
    leaf.SetCursor(at);
    Result = result;
  } else if (neighbour == 0) {
    Result = leaf.SearchNode(Optimized_, 0, false, at);
  } else if (!SearchNeighbourLeaf(neighbour > 0, first.value_or(0), Result, at)) {
    return false;
  }
  for (int32_t level = 0; level < leafLevel; ++level)
    Levels_[static_cast<size_t>(level)]->SetCursor(Positions_[static_cast<size_t>(level)]);
  Positions_.back() = at;
  PathStale_ = false;
  DescentValidForInsert_ = false;
  Positioned_ = true;
  InsertPos_ = at;
  return true;
}

bool TBTree::SearchNeighbourLeaf(bool Next, int32_t First, int32_t& Result, int32_t& At) {
  // A descent ends in the last leaf whose first key lies below the search
  // key (the first leaf when none does), every entry above carrying its
  // child's first key; when every key of that leaf lies below the search
  // key, it steps on to the next leaf's first entry.
  TNode& leaf = Leaf();
  const auto compare = [this](const TNode& Node, int32_t Pos) {
    return Format_.CompareToOptimizedKey(0, Optimized_, Node.EntryAt(Pos));
  };
  if (Next) {
    // Above every key of this leaf, whose first key lies below the search
    // key: the descent ends here or further on.
    if (leaf.GetNext() == 0 || !StepLeaf(true)) return false;
    TNode& next = Leaf();
    const int32_t first = compare(next, 0);
    if (first <= 0) {
      // The descent ends on the leaf before and steps on to this one.
      At = 0;
      Result = first;
      return true;
    }
    if (compare(next, next.LastPosition()) > 0) return false;
    Result = next.SearchNode(Optimized_, 0, false, At);
    return true;
  }
  // Not above this leaf's first key: the descent ends on the prior leaf,
  // and stays there unless every key of it lies below the search key.
  const uint32_t prior = leaf.GetPrior();
  if (prior == 0) {
    At = 0;
    Result = First;
    return true;
  }
  TNode& peek = *Spare_;
  peek.ReadNode(prior, true);
  if (!peek.CheckIsLeaf() || peek.CheckNodeEmpty() || peek.GetNext() != leaf.Address())
    return false;
  if (compare(peek, peek.LastPosition()) > 0) {
    At = 0;
    Result = First;
    return true;
  }
  if (peek.GetPrior() != 0 && compare(peek, 0) <= 0) return false;
  if (!StepLeaf(false)) return false;
  Result = Leaf().SearchNode(Optimized_, 0, false, At);
  return true;
}

bool TBTree::NextRecord() {
  return StepRecord(true, "TBTree.NextRecord");
}

bool TBTree::PriorRecord() {
  return StepRecord(false, "TBTree.PriorRecord");
}

bool TBTree::StepRecord(bool Forward, const char* Caller) {
  CheckOpen(Caller);
  EnsurePath();
  if (!Positioned_) return false;
  DescentValidForInsert_ = false;
  TNode& leaf = Leaf();
  leaf.SetCursor(Positions_.back());
  if (Forward ? leaf.NextRecord() : leaf.PriorRecord()) {
    Positions_.back() = leaf.Cursor();
    return true;
  }
  return StepLeaf(Forward);
}

bool TBTree::SetCursorToEnd(bool First) {
  CheckOpen("TBTree.SetCursorToEnd");
  PreparePath();
  PathStale_ = false;
  DescentValidForInsert_ = false;
  Positioned_ = false;
  const int32_t leafLevel = LeafLevel();
  for (int32_t level = 0; level <= leafLevel; ++level) {
    TNode& node = *Levels_[static_cast<size_t>(level)];
    if (level > 0) {
      node.ReadNode(Levels_[static_cast<size_t>(level) - 1]->EntryAddress(
          Positions_[static_cast<size_t>(level) - 1]));
      if (node.CheckIsLeaf() != (level == leafLevel) || node.CheckNodeEmpty())
        Corrupt("TBTree.SetCursorToEnd", "Page does not match the tree");
    }
    const int32_t p = First ? 0 : node.LastPosition();
    node.SetCursor(p);
    Positions_[static_cast<size_t>(level)] = p;
  }
  Positioned_ = !Leaf().CheckNodeEmpty();
  return Positioned_;
}

uint32_t TBTree::GetRecAddr() {
  CheckOpen("TBTree.GetRecAddr");
  EnsurePath();
  if (!Positioned_) return 0;
  // Asked after every search of a row's delete: the page is taken once.
  const TNode& leaf = Leaf();
  const uint8_t* page = leaf.Page();
  if (LoadU32(page + ndLeaf) != 1)
    ZelDatabaseError(ZelErrInternal, "TBTree.GetRecAddr",
                     "Attempt to read record address from non-leaf node", this);
  const int32_t pos = Positions_.back();
  leaf.LengthIn(page, pos);
  return LoadU32(page + NodeHeaderSize + pos + keAddress);
}

const uint8_t* TBTree::GetCurrentKeyBuf() {
  CheckOpen("TBTree.GetCurrentKeyBuf");
  EnsurePath();
  if (!Positioned_) return nullptr;
  // The caller keeps the key while it reads other pages: it must not point
  // into a cached page that may be dropped meanwhile.
  TNode& leaf = Leaf();
  leaf.MutablePage();
  return leaf.EntryAt(Positions_.back());
}

const uint8_t* TBTree::PeekLeafKey(bool Next) {
  CheckOpen("TBTree.PeekLeafKey");
  EnsurePath();
  if (!Positioned_) return nullptr;
  const TNode& leaf = Leaf();
  int32_t pos = Positions_.back();
  if (Next) {
    pos += leaf.EntryLength(pos);
    if (pos >= leaf.Used()) return nullptr;
  }
  return leaf.EntryAt(pos);
}

int32_t TBTree::CompareKeyToCurrentKeyBuf(int32_t FieldCount, const uint8_t* Key,
                                          const TComparisonMarkers* Markers) {
  const uint8_t* current = GetCurrentKeyBuf();
  if (current == nullptr)
    ZelDatabaseError(ZelErrInternal, "TBTree.CompareKeyToCurrentKeyBuf", "Cursor is out of range",
                     this);
  return Format_.CompareKeys(FieldCount, Markers, nullptr, Key, current);
}

// ---------------------------------------------------------------- counts

int32_t TBTree::GetRecordCount(bool Refresh) {
  CheckOpen("TBTree.GetRecordCount");
  const uint32_t root = *RootRef_;
  if (root == 0) return 0;
  if (!Levels_.empty() && Levels_[0]->Address() != 0 && Levels_[0]->Address() != root) {
    if (TDBLogger* log = GDBLogger()) log->NamedMonitorDelta("ROOTADDRNOTVALID", 1);
  }
  if (Refresh && !Levels_.empty()) {
    if (Positioned_ && !PathStale_) InvalidateInternalBuffers();
    Levels_[0]->Invalidate();
  }
  PreparePath();
  return static_cast<int32_t>(Levels_[0]->GetRecordCount());
}

int32_t TBTree::GetRecordNo() {
  CheckOpen("TBTree.GetRecordNo");
  EnsurePath();
  if (!Positioned_) return 0;
  int64_t n = 1;
  for (size_t level = 0; level < Levels_.size(); ++level)
    n += Levels_[level]->RecordsBefore(Positions_[level]);
  return static_cast<int32_t>(n);
}

uint32_t TBTree::GetAddrOfRecNo(int32_t RecNo) {
  CheckOpen("TBTree.GetAddrOfRecNo");
  PreparePath();
  PathStale_ = false;
  DescentValidForInsert_ = false;
  if (RecNo < 1 || RecNo > Levels_[0]->GetRecordCount()) {
    Positioned_ = false;
    return 0;
  }
  int64_t n = RecNo;
  const int32_t leafLevel = LeafLevel();
  for (int32_t level = 0; level <= leafLevel; ++level) {
    TNode& node = *Levels_[static_cast<size_t>(level)];
    if (level > 0) {
      node.ReadNode(Levels_[static_cast<size_t>(level) - 1]->EntryAddress(
          Positions_[static_cast<size_t>(level) - 1]));
      if (node.CheckIsLeaf() != (level == leafLevel))
        Corrupt("TBTree.GetAddrOfRecNo", "Page level does not match the tree depth");
    }
    int32_t pos = 0;
    if (level < leafLevel) {
      for (pos = 0; pos < node.Used(); pos += node.EntryLength(pos)) {
        const int64_t count = node.EntryCount(pos);
        if (n <= count) break;
        n -= count;
      }
      if (pos >= node.Used()) Corrupt("TBTree.GetAddrOfRecNo", "Record counts disagree");
    } else {
      pos = node.PositionOfIndex(static_cast<int32_t>(n - 1));
      if (pos >= node.Used()) Corrupt("TBTree.GetAddrOfRecNo", "Record counts disagree");
    }
    node.SetCursor(pos);
    Positions_[static_cast<size_t>(level)] = pos;
  }
  Positioned_ = true;
  return Leaf().EntryAddress(Positions_.back());
}

// ---------------------------------------------------------------- insert and delete

uint32_t TBTree::LeafCount(const TNode& Node) const {
  return static_cast<uint32_t>(Node.GetRecordCount());
}

void TBTree::UpdateParentEntry(TNode& Parent, int32_t Pos, TNode& Child, int64_t Count,
                               const uint8_t* FirstKey) {
  if (FirstKey != nullptr) {
    std::memcpy(WorkKey_.data(), FirstKey, ix::LoadU16(FirstKey));
  } else if (Child.CheckNodeEmpty()) {
    // Only a root's only child can be empty, and the root takes it over.
    StoreU32(Parent.MutableEntryAt(Pos) + keCount, 0);
    return;
  } else {
    Child.ReadKey(0, WorkKey_.data());
  }
  StoreU32(WorkKey_.data() + keAddress, Child.Address());
  StoreU32(WorkKey_.data() + keCount, Count >= 0 ? static_cast<uint32_t>(Count) : LeafCount(Child));
  Parent.UpdateKey(Pos, WorkKey_.data());
}

bool TBTree::EntryMatchesChild(const TNode& Parent, int32_t Pos, const TNode& Child) const {
  if (Child.CheckNodeEmpty()) return false;
  const uint8_t* entry = Parent.EntryAt(Pos);
  const uint8_t* first = Child.EntryAt(0);
  const uint16_t len = ix::LoadU16(first);
  return ix::LoadU16(entry) == len && LoadU32(entry + keAddress) == Child.Address() &&
         std::memcmp(entry + keBitmap, first + keBitmap, static_cast<size_t>(len - keBitmap)) == 0;
}

int32_t TBTree::InsertKey() {
  CheckOpen("TBTree.InsertKey");
  if (!DescentValidForInsert_ || PathStale_ || !PathPrepared_) {
    Format_.Decode(SearchKey_.data(), nullptr, RestoreOptimized_);
    InternalSearch(RestoreOptimized_, 0, false, false);
  }
  TNode& leaf = Leaf();
  const int32_t pos = std::min(InsertPos_, leaf.Used());
  StoreU32(SearchKey_.data() + keCount, 0);
  if (!leaf.InsertKeyInPlace(pos, SearchKey_.data())) leaf.InsertKey(pos, SearchKey_.data());
  std::memcpy(RestoreKey_.data(), SearchKey_.data(), ix::LoadU16(SearchKey_.data()));
  Positions_.back() = pos;
  FixUpLeafChange(false);
  AppendStamp_ = IOInterface_->Changes();
  return 0;
}

int32_t TBTree::DeleteKey() {
  CheckOpen("TBTree.DeleteKey");
  EnsurePath();
  if (!Positioned_) return -1;
  TNode& leaf = Leaf();
  const int32_t pos = Positions_.back();
  leaf.ReadKey(pos, RestoreKey_.data());
  if (leaf.ChangeInPlace()) {
    // The key leaves the cached page itself, marked written at once, even
    // when the delete fails: the page is neither copied into the buffer
    // nor back.
    auto write = plat::UntilDismissed([&] { leaf.WriteNode(); });
    leaf.DeleteKey(pos);
    write.Dismiss();
    leaf.WriteNode();
  } else {
    leaf.DeleteKey(pos);
  }
  Positions_.back() = pos;
  FixUpLeafChange(true);
  return 0;
}

void TBTree::LoadSortedKeys(const std::vector<const uint8_t*>& Keys) {
  static const char* const Context = "TBTree.LoadSortedKeys";
  CheckOpen(Context);
  const uint32_t root = RootRef_ != nullptr ? *RootRef_ : 0;
  if (root == 0 || *DepthRef_ != 1)
    ZelDatabaseError(ZelErrInternal, Context, "Index is not empty", this);
  InvalidateInternalBuffers();
  // A memory store's root is looked at in its block, without a node.
  uint8_t* block = MemoryBlock(root);
  if (block != nullptr) {
    if (LoadU32(block + ndLeaf) != 1 || LoadU32(block + ndUsed) != 0)
      ZelDatabaseError(ZelErrInternal, Context, "Index is not empty", this);
  } else {
    Scratch_->ReadNode(root, true);
    if (!Scratch_->CheckIsLeaf() || !Scratch_->CheckNodeEmpty())
      ZelDatabaseError(ZelErrInternal, Context, "Index is not empty", this);
    InvalidateInternalBuffers();
  }
  Positioned_ = false;
  PathStale_ = false;
  if (Keys.empty()) return;
  const int32_t room = PageSize_ - NodeHeaderSize - Format_.MaximumKeySize();
  if (block != nullptr) {
    // Keys that fit the root (a kept statement's few result rows) are put
    // straight into the block, which is zero past the empty root's header:
    // no page is cleared and copied whole.
    int32_t used = 0;
    bool fits = true;
    for (size_t i = 0; i < Keys.size() && fits; ++i) {
      used += Format_.CheckedLength(Keys[i], Context);
      fits = i == 0 || used < room;
    }
    if (fits) {
      uint8_t* at = block + NodeHeaderSize;
      for (const uint8_t* key : Keys) {
        const size_t len = ix::LoadU16(key);
        std::memcpy(at, key, len);
        StoreU32(at + keCount, 0);
        at += len;
      }
      WriteLoneLeaf(root, block, used);
      return;
    }
  }
  std::vector<uint32_t> none;
  *DepthRef_ = BuildLevels(std::vector<const uint8_t*>(Keys), true, 1, none, Context);
  InvalidateInternalBuffers();
}

uint32_t TBTree::BuildLevels(std::vector<const uint8_t*> Level, bool Leaf, uint32_t Depth,
                             std::vector<uint32_t>& Reuse, const char* Context) {
  const uint32_t root = *RootRef_;
  const int32_t room = PageSize_ - NodeHeaderSize - Format_.MaximumKeySize();
  // The entries of the level being paged (the keys, then the entries made
  // for the pages below), and the entries for the level above.
  std::vector<const uint8_t*>& level = Level;
  std::vector<uint8_t> store, upper;
  std::vector<size_t> offsets, starts;
  std::vector<uint32_t> addrs;
  // Cleared once per page written: a kept statement's result table loads
  // its few keys on every run, where clearing costs more than the keys.
  const auto page = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(PageSize_));
  const auto clear = [&page, this] { std::memset(page.get(), 0, static_cast<size_t>(PageSize_)); };
  bool leaf = Leaf;
  uint32_t depth = Depth;
  if (level.empty()) {
    // Nothing left: the root is an empty leaf.
    clear();
    StoreU32(page.get() + ndLeaf, 1);
    IOInterface_->WriteBlock(root, PageSize_, page.get());
    return 1;
  }
  for (;;) {
    // A page takes entries while it stays below full (TNode::CheckNodeFull).
    starts.clear();
    int32_t used = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      const int32_t len = Format_.CheckedLength(level[i], Context);
      if (i == 0 || used + len >= room) {
        starts.push_back(i);
        used = 0;
      }
      used += len;
    }
    const bool top = starts.size() == 1;
    if (!top && depth >= MaxDepth)
      ZelDatabaseError(ZelErrInternal, Context, "Index too deep", this);
    addrs.assign(starts.size(), root);
    if (!top) {
      clear();
      for (uint32_t& addr : addrs) {
        if (Reuse.empty()) {
          addr = IOInterface_->AllocateNewAddress(PageSize_, page.get());
        } else {
          addr = Reuse.back();
          Reuse.pop_back();
        }
      }
    }
    upper.clear();
    offsets.clear();
    for (size_t p = 0; p < starts.size(); ++p) {
      const size_t from = starts[p];
      const size_t to = p + 1 < starts.size() ? starts[p + 1] : level.size();
      clear();
      StoreU32(page.get() + ndLeaf, leaf ? 1 : 0);
      if (leaf) {
        StoreU32(page.get() + ndNext, p + 1 < addrs.size() ? addrs[p + 1] : 0);
        StoreU32(page.get() + ndPrior, p > 0 ? addrs[p - 1] : 0);
      }
      int32_t at = NodeHeaderSize;
      uint32_t count = 0;
      for (size_t i = from; i < to; ++i) {
        const int32_t len = ix::LoadU16(level[i]);
        std::memcpy(page.get() + at, level[i], static_cast<size_t>(len));
        if (leaf) StoreU32(page.get() + at + keCount, 0);
        at += len;
        count += leaf ? 1 : LoadU32(level[i] + keCount);
      }
      StoreU32(page.get() + ndUsed, static_cast<uint32_t>(at - NodeHeaderSize));
      IOInterface_->WriteBlock(addrs[p], PageSize_, page.get());
      if (top) break;
      // The page's entry above: its first key, its address and its records.
      const int32_t len = ix::LoadU16(level[from]);
      offsets.push_back(upper.size());
      upper.insert(upper.end(), level[from], level[from] + len);
      StoreU32(upper.data() + offsets.back() + keCount, count);
      StoreU32(upper.data() + offsets.back() + keAddress, addrs[p]);
    }
    if (top) break;
    store.swap(upper);
    level.clear();
    for (size_t offset : offsets) level.push_back(store.data() + offset);
    leaf = false;
    ++depth;
  }
  return depth;
}

void TBTree::DeleteKeys(std::vector<const uint8_t*>& Keys) {
  static const char* const Context = "TBTree.DeleteKeys";
  CheckOpen(Context);
  if (Keys.empty()) return;
  const uint32_t root = *RootRef_;
  const uint32_t depth = root != 0 ? *DepthRef_ : 0;
  if (depth == 0 || depth > MaxDepth) Corrupt(Context, "Invalid tree depth");
  const auto compare = [this](const uint8_t* A, const uint8_t* B) {
    // Keys alike byte for byte past their counts and addresses sort
    // together whatever their fields: a key meeting its own entry, the
    // common case, costs no comparison of fields.
    const uint16_t length = ix::LoadU16(A + keLength);
    if (length > keBitmap && length == ix::LoadU16(B + keLength) &&
        std::memcmp(A + keBitmap, B + keBitmap, length - keBitmap) == 0)
      return 0;
    return Format_.CompareKeys(0, nullptr, nullptr, A, B);
  };
  // Keys equal on every field (a non-unique index without its hidden field)
  // are told apart by their record addresses; keys all distinct each make
  // a group of their own.
  const bool distinct = SortKeys(Format_, Keys);
  // A few keys among many leaves: one descent each costs less than a walk
  // over every leaf.
  if (depth > 1 && static_cast<int64_t>(Keys.size()) * BulkShare < GetRecordCount()) {
    for (const uint8_t* key : Keys) {
      ConstructKeyBufFromKeyBuf(key, nullptr);
      if (IndexSearch(stEQ) != 0) Corrupt(Context, "Key to delete not found");
      // Equal keys of other records come first where the fields say nothing
      // more.
      while (GetRecAddr() != LoadU32(key + keAddress))
        if (!NextRecord() || CompareKeyToCurrentKeyBuf(0, key) != 0)
          Corrupt(Context, "Key to delete not found");
      DeleteKey();
    }
    return;
  }
  InvalidateInternalBuffers();
  Positioned_ = false;
  PathStale_ = false;

  // The pages of every level, from the entries above them: the inner pages
  // (but the root) are rebuilt in the end, the leaves are walked in order.
  // The entries right above the leaves are kept: a leaf that loses nothing
  // and keeps its links is never read, its entry goes up as it was.
  std::vector<uint32_t> inner;
  std::vector<uint32_t> leaves{root};
  std::vector<uint8_t> aboveStore;
  std::vector<size_t> aboveOffsets;
  for (uint32_t d = 1; d < depth; ++d) {
    std::vector<uint32_t> below;
    const bool lastInner = d + 1 == depth;
    for (uint32_t addr : leaves) {
      if (addr != root) inner.push_back(addr);
      Scratch_->ReadNode(addr, true);
      if (Scratch_->CheckIsLeaf() || Scratch_->CheckNodeEmpty())
        Corrupt(Context, "Inner page is a leaf or empty");
      for (int32_t pos = 0; pos < Scratch_->Used(); pos += Scratch_->EntryLength(pos)) {
        below.push_back(Scratch_->EntryAddress(pos));
        if (!lastInner) continue;
        const uint8_t* entry = Scratch_->EntryAt(pos);
        aboveOffsets.push_back(aboveStore.size());
        aboveStore.insert(aboveStore.end(), entry, entry + Scratch_->EntryLength(pos));
      }
    }
    leaves.swap(below);
  }
  const auto above = [&](size_t Leaf) { return aboveStore.data() + aboveOffsets[Leaf]; };
  // Every key of leaf I lies at or below the first key of the leaf after it
  // (equal keys of other records may run over), so the keys from K on miss
  // the leaf when the K-th lies above that.
  const auto mayHold = [&](size_t I, size_t K) {
    return I + 1 >= aboveOffsets.size() || compare(Keys[K], above(I + 1)) <= 0;
  };

  // First every entry to go is found, so that a key missing from the tree
  // leaves it as it was: (leaf, position) in page order.
  std::vector<std::pair<uint32_t, int32_t>> gone;
  gone.reserve(Keys.size());
  size_t k = 0, groupEnd = 0, matched = 0;
  const uint32_t* groupAddrs = nullptr;
  std::vector<uint32_t> addrs;
  for (size_t i = 0; i < leaves.size() && k < Keys.size(); ++i) {
    if (!mayHold(i, k)) continue;
    TNode& node = *Scratch_;
    node.ReadNode(leaves[i], true);
    if (!node.CheckIsLeaf()) Corrupt(Context, "Inner page on the leaf level");
    if (node.CheckNodeEmpty()) continue;
    // A leaf wholly below the next key to go is passed at one comparison.
    if (compare(Keys[k], node.EntryAt(node.LastPosition())) > 0) continue;
    for (int32_t pos = 0; pos < node.Used() && k < Keys.size(); pos += node.EntryLength(pos)) {
      const uint8_t* entry = node.EntryAt(pos);
      if (groupEnd == k) {
        // The keys equal to the next one, by address.
        groupEnd = k + 1;
        while (!distinct && groupEnd < Keys.size() && compare(Keys[k], Keys[groupEnd]) == 0)
          ++groupEnd;
        addrs.clear();
        for (size_t g = k; g < groupEnd; ++g) addrs.push_back(LoadU32(Keys[g] + keAddress));
        groupAddrs = addrs.data();
        matched = 0;
      }
      const int32_t c = compare(Keys[k], entry);
      if (c < 0) Corrupt(Context, "Key to delete not found");
      if (c > 0) continue;
      const uint32_t addr = LoadU32(entry + keAddress);
      if (!std::binary_search(groupAddrs, groupAddrs + addrs.size(), addr)) continue;
      gone.emplace_back(static_cast<uint32_t>(i), pos);
      if (++matched == addrs.size()) k = groupEnd;
    }
  }
  if (k < Keys.size()) Corrupt(Context, "Key to delete not found");

  // Then the leaves, in order: each loses its entries to go, and one too
  // empty joins the leaf kept before it where both fit one page. A page
  // left empty is released; the chain links the leaves kept.
  const int32_t room = PageSize_ - NodeHeaderSize - Format_.MaximumKeySize();
  const auto tooEmpty = [this](int32_t Used) { return Used + NodeHeaderSize < PageSize_ / 2; };
  std::vector<uint8_t> pending(static_cast<size_t>(PageSize_)), cur(static_cast<size_t>(PageSize_));
  bool have = false, pendingChanged = false;
  uint32_t pendingAddr = 0, pendingPrior = 0, pendingNext = 0, prevKept = 0;
  int32_t pendingUsed = 0;
  uint32_t pendingCount = 0;
  // The entries for the level above: the first key of each leaf kept.
  std::vector<uint8_t> upperStore;
  std::vector<size_t> upperOffsets;
  const auto flush = [&](uint32_t Next) {
    uint8_t* page = pending.data();
    if (pendingChanged || pendingPrior != prevKept || pendingNext != Next) {
      std::memset(page + NodeHeaderSize + pendingUsed, 0,
                  static_cast<size_t>(PageSize_ - NodeHeaderSize - pendingUsed));
      StoreU32(page + ndLeaf, 1);
      StoreU32(page + ndUsed, static_cast<uint32_t>(pendingUsed));
      StoreU32(page + ndNext, Next);
      StoreU32(page + ndPrior, prevKept);
      IOInterface_->WriteBlock(pendingAddr, PageSize_, page);
    }
    const uint8_t* first = page + NodeHeaderSize;
    const size_t len = ix::LoadU16(first);
    upperOffsets.push_back(upperStore.size());
    upperStore.insert(upperStore.end(), first, first + len);
    StoreU32(upperStore.data() + upperOffsets.back() + keCount, pendingCount);
    StoreU32(upperStore.data() + upperOffsets.back() + keAddress, pendingAddr);
    prevKept = pendingAddr;
  };
  size_t g = 0;
  // Whether the leaf kept last was passed unread (else it is the pending one).
  bool keptUnread = false;
  for (size_t i = 0; i < leaves.size(); ++i) {
    // A leaf that loses nothing, after the leaf it followed kept as it
    // stands, keeps its links and its entry above: it is passed unread,
    // unless the page before it, changed, may want to join it.
    const bool loses = g < gone.size() && gone[g].first == i;
    const uint32_t keptBefore = have ? pendingAddr : prevKept;
    if (!loses && !aboveOffsets.empty() && keptBefore == (i > 0 ? leaves[i - 1] : 0) &&
        !(have && pendingChanged && tooEmpty(pendingUsed))) {
      keptUnread = true;
      if (have) flush(leaves[i]);
      have = false;
      const uint8_t* entry = above(i);
      upperOffsets.push_back(upperStore.size());
      upperStore.insert(upperStore.end(), entry, entry + ix::LoadU16(entry));
      prevKept = leaves[i];
      continue;
    }
    TNode& node = *Scratch_;
    if (!have && keptUnread) {
      // The leaf before, passed unread, may have to link past this one or
      // take its entries: it is read after all, and pends as it stands.
      node.ReadNode(prevKept, true);
      if (!node.CheckIsLeaf() || node.GetPrior() != (i > 1 ? leaves[i - 2] : 0) ||
          node.GetNext() != leaves[i])
        Corrupt(Context, "Leaf links disagree with the tree");
      std::memcpy(pending.data(), node.Data(), static_cast<size_t>(PageSize_));
      have = true;
      keptUnread = false;
      pendingChanged = false;
      pendingAddr = prevKept;
      pendingPrior = node.GetPrior();
      pendingNext = node.GetNext();
      pendingUsed = node.Used();
      pendingCount = static_cast<uint32_t>(node.GetCount());
      prevKept = pendingPrior;
      upperStore.resize(upperOffsets.back());
      upperOffsets.pop_back();
    }
    node.ReadNode(leaves[i], true);
    if (!node.CheckIsLeaf() || node.GetPrior() != (i > 0 ? leaves[i - 1] : 0) ||
        node.GetNext() != (i + 1 < leaves.size() ? leaves[i + 1] : 0))
      Corrupt(Context, "Leaf links disagree with the tree");
    const uint8_t* from = node.Data() + NodeHeaderSize;
    const int32_t used = node.Used();
    int32_t count = node.GetCount();
    int32_t curUsed = 0, at = 0;
    const bool changed = loses;
    for (; g < gone.size() && gone[g].first == i; ++g, --count) {
      const int32_t pos = gone[g].second;
      std::memcpy(cur.data() + NodeHeaderSize + curUsed, from + at, static_cast<size_t>(pos - at));
      curUsed += pos - at;
      at = pos + node.EntryLength(pos);
    }
    std::memcpy(cur.data() + NodeHeaderSize + curUsed, from + at, static_cast<size_t>(used - at));
    curUsed += used - at;
    const uint32_t prior = node.GetPrior(), next = node.GetNext();
    if (curUsed == 0) {
      if (leaves[i] != root) ReleasePage(leaves[i]);
      continue;
    }
    if (have && pendingUsed + curUsed < room && (tooEmpty(pendingUsed) || tooEmpty(curUsed))) {
      std::memcpy(pending.data() + NodeHeaderSize + pendingUsed, cur.data() + NodeHeaderSize,
                  static_cast<size_t>(curUsed));
      pendingUsed += curUsed;
      pendingCount += static_cast<uint32_t>(count);
      pendingChanged = true;
      ReleasePage(leaves[i]);
      continue;
    }
    if (have) flush(leaves[i]);
    pending.swap(cur);
    have = true;
    keptUnread = false;
    pendingChanged = changed;
    pendingAddr = leaves[i];
    pendingPrior = prior;
    pendingNext = next;
    pendingUsed = curUsed;
    pendingCount = static_cast<uint32_t>(count);
  }
  if (have) flush(0);

  // Last the levels above, from the leaves kept, on the inner pages they
  // had; a lone leaf left moves into the root, which never moves.
  std::vector<const uint8_t*> level;
  uint32_t newDepth = 1;
  if (depth > 1 && upperOffsets.size() == 1) {
    // The page last flushed is that leaf, unless it was passed unread.
    if (keptUnread) {
      TNode& node = *Scratch_;
      node.ReadNode(prevKept, true);
      if (!node.CheckIsLeaf()) Corrupt(Context, "Inner page on the leaf level");
      std::memcpy(pending.data(), node.Data(), static_cast<size_t>(PageSize_));
      pendingUsed = node.Used();
      pendingAddr = prevKept;
      for (int32_t pos = 0; pos < pendingUsed; pos += node.EntryLength(pos))
        level.push_back(pending.data() + NodeHeaderSize + pos);
    } else {
      for (int32_t pos = 0; pos < pendingUsed;
           pos += ix::LoadU16(pending.data() + NodeHeaderSize + pos))
        level.push_back(pending.data() + NodeHeaderSize + pos);
    }
    ReleasePage(pendingAddr);
    newDepth = BuildLevels(std::move(level), true, 1, inner, Context);
  } else if (depth > 1 || upperOffsets.empty()) {
    // An empty level leaves an empty root leaf.
    for (size_t offset : upperOffsets) level.push_back(upperStore.data() + offset);
    newDepth = BuildLevels(std::move(level), false, 2, inner, Context);
  }
  for (uint32_t addr : inner) ReleasePage(addr);
  *DepthRef_ = newDepth;
  InvalidateInternalBuffers();
}

void TBTree::FixUpLeafChange(bool Deleting) {
  try {
    FixUpFrom(LeafLevel(), Deleting);
  } catch (...) {
    // The buffered path may be half updated: drop it and the position.
    InvalidateInternalBuffers();
    Positioned_ = false;
    PathStale_ = false;
    throw;
  }
  PathStale_ = true;
  Positioned_ = true;
  DescentValidForInsert_ = false;
}

void TBTree::UpdateEntriesAbove(int32_t Level, const TLevelChange& ChildChange, bool Deleting,
                                bool InPlace, bool CountOnly) {
  TNode& node = *Levels_[static_cast<size_t>(Level)];
  TNode& child = *Levels_[static_cast<size_t>(Level) + 1];
  int32_t& pos = Positions_[static_cast<size_t>(Level)];
  if (ChildChange.Kind == chMerged && ChildChange.SiblingLeft) {
    // The child took over its left sibling; the sibling's entry goes.
    const int32_t sib = node.EntryBefore(pos);
    node.DeleteKey(sib);
    pos = sib;
  }
  if (ChildChange.Kind == chRedistributed) {
    // The one record more or less, and what came from or went to the
    // sibling.
    const int64_t count = int64_t{node.EntryCount(pos)} + (Deleting ? -1 : 1);
    UpdateParentEntry(node, pos, child, count + ChildChange.Moved);
  } else if (ChildChange.Kind == chNone) {
    // One record more or less below the entry, none moved to or from a
    // sibling: its count moves by one, with no recount of the child; in
    // the cached page itself while the key stays.
    const uint32_t count = node.EntryCount(pos);
    const uint32_t moved = Deleting ? count - 1 : count + 1;
    if (!CountOnly)
      UpdateParentEntry(node, pos, child, moved);
    else if (InPlace || !node.SetCountInPlace(pos, moved))
      StoreU32(node.MutableEntryAt(pos) + keCount, moved);
  } else {
    UpdateParentEntry(node, pos, child);
  }
  const int32_t next = pos + node.EntryLength(pos);
  switch (ChildChange.Kind) {
    case chMerged:
      if (!ChildChange.SiblingLeft) node.DeleteKey(next);
      break;
    case chSplit:
      node.InsertKey(next, PendingKey_.data());
      break;
    case chRedistributed: {
      const int32_t sib = ChildChange.SiblingLeft ? node.EntryBefore(pos) : next;
      UpdateParentEntry(node, sib, *Spare_, int64_t{node.EntryCount(sib)} - ChildChange.Moved,
                        SiblingKey_.data());
      break;
    }
    case chNone:
      break;
  }
}

void TBTree::FixUpFrom(int32_t Level, bool Deleting) {
  TLevelChange childChange;
  // The child's first key is the one it had, which its entry here carries
  // (rule 3): a change past a page's first entry leaves it, and so does a
  // change of no more than a count below an entry.
  bool childFirstKept = false;
  // An insert after the last key of the index: each level on its path that
  // splits keeps its page as full as it was and starts the next page with
  // the new entry alone, so that keys loaded in order fill their pages
  // instead of leaving each half empty.
  bool appending = !Deleting;
  for (int32_t level = Level; level >= 0; --level) {
    TNode& node = *Levels_[static_cast<size_t>(level)];
    const bool past = Positions_[static_cast<size_t>(level)] > 0;
    const bool firstKept =
        level == Level ? past : childChange.Kind == chNone && (childFirstKept || past);
    if (level < Level) {
      // A delete changes the entries here in the cached page itself when
      // they cannot outgrow it, written before anything else is read, and
      // even when the change fails: the cache must not keep bytes it was not
      // told of. A count alone (the child's first key kept, or still the
      // entry's key) goes through SetCountInPlace instead, which keeps the
      // page's known positions without a copy of them. Asked once here, the
      // entry's match is not asked again below.
      const bool countOnly =
          childChange.Kind == chNone &&
          (childFirstKept || EntryMatchesChild(node, Positions_[static_cast<size_t>(level)],
                                               *Levels_[static_cast<size_t>(level) + 1]));
      bool inPlace = Deleting && !countOnly && node.RoomForKey(2 * Format_.MaximumKeySize()) &&
                     node.ChangeInPlace();
      if (inPlace) {
        // The child's page, the only other one read here, is taken first;
        // should that have moved this page in the cache, the change goes
        // through the buffer after all.
        TNode& child = *Levels_[static_cast<size_t>(level) + 1];
        child.Page();
        if (!node.ViewCurrent()) {
          node.WriteNode();
          inPlace = false;
        }
      }
      try {
        UpdateEntriesAbove(level, childChange, Deleting, inPlace, countOnly);
      } catch (...) {
        if (inPlace) {
          try {
            node.WriteNode();
          } catch (...) {
            // The first failure is the one to report.
          }
        }
        throw;
      }
      if (inPlace) node.WriteNode();
    }
    TLevelChange change;
    if (node.CheckNodeFull()) {
      // The key went in last on the last leaf; above it, the entry of the
      // new page from below is the last.
      if (appending) {
        const int32_t pos = Positions_[static_cast<size_t>(level)];
        appending = level == Level ? node.GetNext() == 0 && pos == node.LastPosition()
                                   : childChange.Kind == chSplit &&
                                         pos + node.EntryLength(pos) == node.LastPosition();
      }
      if (level == 0) {
        SplitRoot(appending);
        return;
      }
      change = SplitNode(level, appending);
    } else if (Deleting && level > 0 && node.CheckNodeTooEmpty() &&
               Levels_[static_cast<size_t>(level) - 1]->GetCount() > 1) {
      change = Rebalance(level);
    }
    node.WriteNode();
    childChange = change;
    childFirstKept = firstKept;
  }
  if (Deleting) CollapseRoot();
}

TBTree::TLevelChange TBTree::SplitNode(int32_t Level, bool Append) {
  TNode& node = *Levels_[static_cast<size_t>(Level)];
  TNode& right = *Spare_;
  const int32_t used = node.Used();
  int32_t split = 0;
  if (Append) {
    // The left page keeps all but the last entry, provided that leaves it
    // below full (rule 5); otherwise the page is halved.
    split = node.LastPosition();
    if (split + NodeHeaderSize + node.SlotSize_ >= PageSize_) split = 0;
  }
  if (split <= 0) split = node.FindKeyByPosition(ksLE, used / 2);
  if (split <= 0) split = node.EntryLength(0);
  const bool leaf = node.CheckIsLeaf();
  right.Invalidate();
  right.Wipe(leaf);
  node.MoveBlock(split, used - split, right, 0);
  const uint32_t oldNext = node.GetNext();
  if (leaf) {
    right.SetNext(oldNext);
    right.SetPrior(node.Address());
  }
  const uint32_t addr = AllocatePage(right);
  if (leaf) {
    if (oldNext != 0) PatchLink(oldNext, ndPrior, addr);
    node.SetNext(addr);
  }
  right.ReadKey(0, PendingKey_.data());
  StoreU32(PendingKey_.data() + keAddress, addr);
  StoreU32(PendingKey_.data() + keCount, LeafCount(right));
  return {chSplit, false};
}

void TBTree::SplitRoot(bool Append) {
  TNode& root = *Levels_[0];
  SplitNode(0, Append);
  const uint32_t rightAddr = Spare_->Address();
  TNode& copy = *Scratch_;
  copy.Invalidate();
  copy.CopyFrom(root);
  const uint32_t copyAddr = AllocatePage(copy);
  if (root.CheckIsLeaf()) PatchLink(rightAddr, ndPrior, copyAddr);
  root.Wipe(false);
  copy.ReadKey(0, WorkKey_.data());
  StoreU32(WorkKey_.data() + keAddress, copyAddr);
  StoreU32(WorkKey_.data() + keCount, LeafCount(copy));
  root.InsertKey(0, WorkKey_.data());
  root.InsertKey(root.Used(), PendingKey_.data());
  root.WriteNode();
  *DepthRef_ = *DepthRef_ + 1;
  // The levels below the root now hold other pages; forget them.
  for (size_t level = 1; level < Levels_.size(); ++level) Levels_[level]->Invalidate();
  PathPrepared_ = false;
}

TBTree::TLevelChange TBTree::Rebalance(int32_t Level) {
  TNode& node = *Levels_[static_cast<size_t>(Level)];
  TNode& parent = *Levels_[static_cast<size_t>(Level) - 1];
  const int32_t pos = Positions_[static_cast<size_t>(Level) - 1];
  const int32_t leftPos = pos > 0 ? parent.EntryBefore(pos) : -1;
  // Most rebalances find from the sibling's note alone that nothing moves:
  // the parent's page and then the node's are each taken once for what
  // that needs, not once per entry read. The parent is done with before
  // the node is taken, which might read a page into the cache.
  uint32_t sibAddr = 0;
  bool useLeft = false;
  {
    const uint8_t* page = parent.Page();
    const auto field = [&](int32_t Pos, int32_t Offset) {
      parent.LengthIn(page, Pos);
      return LoadU32(page + NodeHeaderSize + Pos + Offset);
    };
    const int32_t rightPos = pos + parent.LengthIn(page, pos);
    const bool hasLeft = leftPos >= 0;
    const bool hasRight = rightPos < static_cast<int32_t>(LoadU32(page + ndUsed));
    useLeft = hasLeft;
    if (hasLeft && hasRight) useLeft = field(leftPos, keCount) <= field(rightPos, keCount);
    sibAddr = field(useLeft ? leftPos : rightPos, keAddress);
  }
  const uint8_t* nodePage = node.Page();
  const bool leaf = LoadU32(nodePage + ndLeaf) == 1;
  const int32_t nodeUsed = static_cast<int32_t>(LoadU32(nodePage + ndUsed));
  const int32_t nodeFirst = nodeUsed == 0 ? 0 : node.LengthIn(nodePage, 0);
  const auto firstLength = [](const TNode& Node) {
    return Node.CheckNodeEmpty() ? 0 : Node.EntryLength(0);
  };
  // The sibling's notes; the spare node holds them when it still views
  // the sibling, which spares a lookup.
  const auto sibNotes = [&]() -> const TPageNotes* {
    const TPageNotes* held = Spare_->Address() == sibAddr ? Spare_->HeldNotes() : nullptr;
    return held != nullptr ? held : IOInterface_->BlockNotes(sibAddr);
  };
  TSiblingNote& known = SiblingNotes_[static_cast<size_t>(Level)];
  if (known.Addr == sibAddr && known.Leaf == leaf) {
    const TPageNotes* notes = sibNotes();
    if (notes != nullptr && notes->Stamp == known.Stamp &&
        (useLeft ? KeepsEntries(known.Used, nodeUsed, nodeFirst)
                 : KeepsEntries(nodeUsed, known.Used, known.First)))
      return {chNone, useLeft};
  }
  TNode& sib = *Spare_;
  sib.ReadNode(sibAddr, true);
  if (sib.CheckIsLeaf() != leaf || sib.CheckNodeEmpty())
    Corrupt("TBTree.Rebalance", "Sibling page does not match the tree");
  TNode& left = useLeft ? sib : node;
  TNode& right = useLeft ? node : sib;
  // Both pages' used bytes, read once: nothing below changes them before
  // the move.
  const int32_t leftUsed = left.Used();
  const int32_t rightUsed = right.Used();
  const int32_t total = leftUsed + rightUsed;
  if (PageSize_ / 3 >= total) {
    PLAT_ASSERT(total + MaximumKeySize_ <= PageSize_, "Merged index page would not fit");
    node.BlockInsert(useLeft ? 0 : node.Used(), sib.Used(), sib, 0);
    if (node.CheckIsLeaf()) {
      if (useLeft) {
        const uint32_t beyond = sib.GetPrior();
        node.SetPrior(beyond);
        if (beyond != 0) PatchLink(beyond, ndNext, node.Address());
      } else {
        const uint32_t beyond = sib.GetNext();
        node.SetNext(beyond);
        if (beyond != 0) PatchLink(beyond, ndPrior, node.Address());
      }
    }
    ReleasePage(sibAddr);
    return {chMerged, useLeft};
  }
  if (KeepsEntries(leftUsed, rightUsed, firstLength(right))) {
    const TPageNotes* notes = sibNotes();
    known = notes != nullptr ? TSiblingNote{sibAddr, notes->Stamp, leaf,
                                            useLeft ? leftUsed : rightUsed, firstLength(sib)}
                             : TSiblingNote{};
    return {chNone, useLeft};
  }
  // The records in the entries [From, To) of Node, so that the parent's
  // counts follow without a count of either page.
  const auto records = [](const TNode& Node, int32_t From, int32_t To) -> int64_t {
    if (Node.CheckIsLeaf()) return Node.IndexOfPosition(To) - Node.IndexOfPosition(From);
    int64_t n = 0;
    for (int32_t p = From; p < To; p += Node.EntryLength(p)) n += Node.EntryCount(p);
    return n;
  };
  const int32_t half = total / 2;
  const bool fromLeft = leftUsed > half;
  int32_t b = 0;
  if (fromLeft) {
    b = left.FindKeyByPosition(ksLE, half);
    if (b <= 0) b = left.EntryLength(0);
  } else {
    b = std::max(right.FindKeyByPosition(ksLE, half - leftUsed), 0);
  }
  const int32_t move = fromLeft ? leftUsed - b : b;
  // Nothing moved: both pages stay as they were, and so do their entries.
  if (move == 0) return {chNone, useLeft};
  // Both pages are written right after the move: they change in the cached
  // pages themselves where they can (each ends near half full, within its
  // page), and are written even when the move fails half way.
  bool nodeInPlace = node.ChangeInPlace();
  const bool sibInPlace = sib.ChangeInPlace();
  if (nodeInPlace && !node.ViewCurrent()) {
    // Taking the sibling moved the node's page in the cache.
    node.WriteNode();
    nodeInPlace = false;
  }
  auto writeSib = plat::UntilDismissed([&] {
    if (sibInPlace) sib.WriteNode();
  });
  auto writeNode = plat::UntilDismissed([&] {
    if (nodeInPlace) node.WriteNode();
  });
  int64_t toRight = 0;
  if (fromLeft) {
    toRight = records(left, b, leftUsed);
    left.MoveBlock(b, move, right, 0);
  } else {
    toRight = -records(right, 0, b);
    right.MoveBlock(0, b, left, leftUsed);
  }
  sib.WriteNode();
  writeSib.Dismiss();
  if (nodeInPlace) node.WriteNode();
  writeNode.Dismiss();
  // The sibling's entry above takes its first key; taken while the page is
  // at hand, not read again after the writes that follow.
  sib.ReadKey(0, SiblingKey_.data());
  // What the sibling holds now, for the next rebalance here: a run of
  // deletes moves an entry at every other step, and the step between finds
  // from this note alone that nothing moves.
  const TPageNotes* notes = sibNotes();
  known = notes != nullptr ? TSiblingNote{sibAddr, notes->Stamp, leaf, sib.Used(), firstLength(sib)}
                           : TSiblingNote{};
  return {chRedistributed, useLeft, useLeft ? toRight : -toRight};
}

void TBTree::CollapseRoot() {
  TNode& root = *Levels_[0];
  bool changed = false;
  while (*DepthRef_ > 1 && !root.CheckIsLeaf() && root.GetCount() == 1) {
    const uint32_t child = root.EntryAddress(0);
    Scratch_->ReadNode(child, true);
    root.CopyFrom(*Scratch_);
    root.SetNext(0);
    root.SetPrior(0);
    root.WriteNode();
    ReleasePage(child);
    *DepthRef_ = *DepthRef_ - 1;
    changed = true;
  }
  if (changed) {
    for (size_t level = 1; level < Levels_.size(); ++level) Levels_[level]->Invalidate();
    PathPrepared_ = false;
  }
}

// ---------------------------------------------------------------- lists

void TBTree::ListMatchingRecords(const uint8_t* Key, int32_t FieldCount,
                                 TIndexSearchType SearchType, uint32_t StopAddr,
                                 TCompoundList& List) {
  CheckOpen("TBTree.ListMatchingRecords");
  EnsurePath();
  if (!Positioned_) return;
  const bool backward = SearchType == stLT || SearchType == stLE;
  int32_t recNo = GetRecordNo();
  std::vector<std::pair<uint32_t, int32_t>> found;
  for (;;) {
    const uint8_t* entry = Leaf().EntryAt(Positions_.back());
    if (SearchType == stEQ && Format_.CompareKeys(FieldCount, nullptr, nullptr, Key, entry) != 0)
      break;
    const uint32_t addr = LoadU32(entry + keAddress);
    found.emplace_back(addr, recNo);
    if (StopAddr != 0 && addr == StopAddr) break;
    if (backward) {
      if (!PriorRecord()) break;
      --recNo;
    } else {
      if (!NextRecord()) break;
      ++recNo;
    }
  }
  if (backward) std::reverse(found.begin(), found.end());
  for (const auto& [addr, no] : found)
    List.Add(IntToListEntry(static_cast<int32_t>(addr)), IntToListEntry(no));
}

void TBTree::ListRunAddresses(const uint8_t* Key, int32_t FieldCount, bool Inclusive,
                              std::vector<uint32_t>& List) {
  CheckOpen("TBTree.ListRunAddresses");
  EnsurePath();
  if (!Positioned_) return;
  DescentValidForInsert_ = false;
  TOptimizedSearchKey& stop = RunStop_;
  if (Key != nullptr) Format_.Decode(Key, nullptr, stop);
  const auto inRun = [&](const uint8_t* Entry) {
    if (Key == nullptr) return true;
    const int32_t c = Format_.CompareToOptimizedKey(FieldCount, stop, Entry);
    return Inclusive ? c >= 0 : c > 0;
  };
  for (;;) {
    TNode& leaf = Leaf();
    // Read through the const view: the page stays in the cache, uncopied.
    const TNode& page = leaf;
    const int32_t last = leaf.LastPosition();
    const bool whole = inRun(leaf.EntryAt(last));
    int32_t pos = Positions_.back();
    for (;;) {
      const int32_t len = leaf.EntryLength(pos);
      const uint8_t* entry = page.Entries() + pos;
      if (!whole && !inRun(entry)) {
        leaf.SetCursor(pos);
        Positions_.back() = pos;
        return;
      }
      List.push_back(LoadU32(entry + keAddress));
      if (pos >= last) break;
      pos += len;
    }
    leaf.SetCursor(last);
    Positions_.back() = last;
    if (!StepLeaf(true)) return;
  }
}

int32_t TBTree::ListReadAheadRecords(TReadAheadDirection Direction, int32_t Count,
                                     TReadAheadBuffer& Buffer) {
  CheckOpen("TBTree.ListReadAheadRecords");
  EnsurePath();
  if (!Positioned_ || Count < 1) return 0;
  TNode& leaf = Leaf();
  const int32_t n = leaf.GetCount();
  const int32_t cur = leaf.IndexOfPosition(Positions_.back());
  int32_t first = cur;
  int32_t last = cur;
  switch (Direction) {
    case rdBackwards:
      first = std::max(0, cur - Count + 1);
      break;
    case rdCenter: {
      const int32_t half = Count / 2;
      first = std::max(0, cur - half);
      last = std::min(n - 1, cur + std::max(half, 1) - 1);
      break;
    }
    default:
      last = std::min(n - 1, cur + Count - 1);
      break;
  }
  const int32_t base = GetRecordNo() - (cur - first);
  int32_t pos = leaf.PositionOfIndex(first);
  TReadAheadBufferItem* prior = Buffer.Count() > 0 ? Buffer.Last() : nullptr;
  const int32_t listedBefore = Buffer.Count();
  for (int32_t i = first; i <= last; ++i) {
    const uint8_t* entry = leaf.EntryAt(pos);
    const int32_t len = leaf.EntryLength(pos);
    const uint32_t addr = LoadU32(entry + keAddress);
    // Two entries of this page that lead to one record are damage in the
    // file; a record listed by an earlier call, a fault of the caller's.
    const int32_t listed = Buffer.GetIndexOfBufferItem(addr);
    if (listed >= listedBefore)
      Corrupt("TBTree.ListReadAheadRecords", "Two index entries lead to one record");
    PLAT_ASSERT(listed < 0, "Read-ahead buffer holds an address twice");
    const int32_t recNo = base + (i - first);
    PLAT_ASSERT(prior == nullptr || prior->RecNo() + 1 == recNo,
                "Read-ahead record numbers out of sequence");
    TReadAheadBufferItem* item = Buffer.Add();
    const int32_t keySize = Buffer.KeySize();
    if (item->KeyBuf() != nullptr && keySize > 0) {
      std::memset(item->KeyBuf(), 0, static_cast<size_t>(keySize));
      std::memcpy(item->KeyBuf(), entry, static_cast<size_t>(std::min(len, keySize)));
    }
    item->SetRecAddr(addr);
    item->SetRecNo(recNo);
    prior = item;
    pos += len;
  }
  return last - first + 1;
}

void TBTree::FillHashTable(TZelBaseHash& Hash, int32_t KeyFieldNo) {
  CheckOpen("TBTree.FillHashTable");
  if (KeyFieldNo < 0 || KeyFieldNo >= Format_.FieldCount())
    ZelDatabaseErrorFmt(ZelErrInternal, "TBTree.FillHashTable", "Key field %d out of range",
                        {KeyFieldNo}, this);
  if (!SetCursorToEnd(true)) return;
  do {
    const uint8_t* entry = Leaf().EntryAt(Positions_.back());
    const uint8_t* value = nullptr;
    int32_t size = 0;
    if (Format_.LocateValue(entry, KeyFieldNo, value, size))
      Hash.Add(value, size, static_cast<int32_t>(LoadU32(entry + keAddress)));
  } while (NextRecord());
}

}  // namespace zel
