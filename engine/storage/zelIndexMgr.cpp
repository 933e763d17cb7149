/*
 * Keeps a table's indexes: definitions, one B-tree item per index, a bulk loader and an in-memory
 * key sort. A TIndexManager holds one TIndexItem per index and gives each the IO interface, the
 * string compare function and the table header its tree needs. Each item mirrors its tree's root
 * and depth into the header slot named by its IndexSequence after every change to the tree.
 * TIndexBuild gathers the keys of many records, orders them and loads them into empty trees in one
 * pass. TTemporarySort keeps fixed-size keys in one flat array that it sorts lazily before a
 * binary search.
 */
#include "engine/storage/zelIndexMgr.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <typeinfo>

#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataTableHdr.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/Strings.h"

namespace zel {

// ---------------------------------------------------------------- TInternalIndexDef

void TInternalIndexDef::Assign(const plat::TPersistent* Source) {
  // Any source that is not an index definition goes to the base class, which decides whether it
  // can copy it.
  const auto* src = dynamic_cast<const TInternalIndexDef*>(Source);
  if (src == nullptr) {
    plat::TCollectionItem::Assign(Source);
    return;
  }
  TIndexAttributes::operator=(*src);
}

const plat::TPropList& TInternalIndexDef::PublishedProperties() const {
  using T = TInternalIndexDef;
  // Built once, on the first call, and shared by every definition afterwards.
  static const plat::TPropList list =
      plat::TPublished<T>(plat::TCollectionItem::PublishedProperties())
          .Boolean("Hidden", &T::Hidden, &T::SetHidden, false)
          .Boolean("Primary", &T::Primary, &T::SetPrimary, false)
          .Boolean("Unique", &T::Unique, &T::SetUnique, false)
          .String("IndexName", &T::IndexName, &T::SetIndexName)
          .Boolean("Maintained", &T::Maintained, &T::SetMaintained)
          .Boolean("Memory", &T::Memory, &T::SetMemory, false)
          .Integer("IndexPageSize", &T::IndexPageSize, &T::SetIndexPageSize)
          .Integer("MaximumKeySize", &T::MaximumKeySize, &T::SetMaximumKeySize)
          .Integer("KeyDataOffset", &T::KeyDataOffset, &T::SetKeyDataOffset)
          .Integer("IndexSequence", &T::IndexSequence, &T::SetIndexSequence)
          .Enumeration("IndexKeyType", &T::IndexKeyType, &T::SetIndexKeyType,
                       {"ikFixed", "ikMinStringLen"});
  return list;
}

TInternalIndexDefs::TInternalIndexDefs(plat::TPersistent* Owner)
    : plat::TCollection(plat::CollectionItemClass<TInternalIndexDef>(), Owner) {}

TInternalIndexDef* TInternalIndexDefs::FindIndexDef(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (plat::AnsiSameText(Items(i)->IndexName(), Name)) return Items(i);
  }
  return nullptr;
}

void CalculateIndexDefSizes(TInternalIndexDef& Def, const TKeyFields& IndexKeyFields) {
  // A zero or negative offset means none was chosen, so the offset is sized from the number of key
  // fields.
  if (Def.KeyDataOffset() <= 0)
    Def.SetKeyDataOffset(CalculateKeyBitmapSize(IndexKeyFields.Count()));
  // The size is computed against the final offset, so a preset offset counts toward the limit
  // check below.
  const int32_t size = CalculateMaximumKeySize(IndexKeyFields, Def.KeyDataOffset());
  if (size > MaxKeySizeLimit)
    ZelDatabaseError(ZelErrKeyTooLarge, "TInternalIndexDef.CalculateSizes", Def.IndexName());
  Def.SetMaximumKeySize(size);
  // A page size set in the definition is kept; only 0 is derived from the key size.
  if (Def.IndexPageSize() == 0)
    Def.SetIndexPageSize(static_cast<uint32_t>(CalculateIndexPageSize(size)));
}

// ---------------------------------------------------------------- TIndexItem

TIndexItem::TIndexItem(plat::TCollection* Collection)
    : plat::TCollectionItem(Collection),
      KeyFields_(std::make_unique<TKeyFields>()),
      Tree_(std::make_unique<TBTree>()) {}

TIndexItem::~TIndexItem() = default;

TIndexManager* TIndexItem::Manager() const {
  // Asked several times per record written: the usual owner is told by its
  // exact type, without the walk of a cast.
  plat::TCollection* owner = Collection();
  // The exact-type test is cheaper than a cast for the usual owner; a subclass of the manager, or
  // a null owner, falls through to dynamic_cast.
  if (owner != nullptr && typeid(*owner) == typeid(TIndexManager))
    return static_cast<TIndexManager*>(owner);
  return dynamic_cast<TIndexManager*>(owner);
}

void TIndexItem::Assign(const plat::TPersistent* Source) {
  // A definition carries no key fields or tree position, so the old key fields are cleared and
  // Root_ and Depth_ are left unchanged.
  if (const auto* def = dynamic_cast<const TInternalIndexDef*>(Source)) {
    TIndexAttributes::operator=(*def);
    KeyFields_->Clear();
    return;
  }
  if (const auto* item = dynamic_cast<const TIndexItem*>(Source)) {
    TIndexAttributes::operator=(*item);
    // Copying from another item also takes its tree position, so the copy reads the same tree.
    KeyFields_->Assign(item->KeyFields_.get());
    Root_ = item->Root_;
    Depth_ = item->Depth_;
    return;
  }
  plat::TCollectionItem::Assign(Source);
}

// Context only labels the error raised when the manager or its IO interface is missing.
void TIndexItem::PrepareTree(const char* Context) {
  TIndexManager* mgr = Manager();
  if (mgr == nullptr || mgr->IOInterface() == nullptr)
    ZelDatabaseError(ZelErrInternal, Context, "IO Interface is unassigned");
  // The key fields take the item's data offset before the tree copies them, so key layout matches
  // the definition.
  KeyFields_->SetDataOffset(KeyDataOffset_);
  Tree_->SetKeyFields(*KeyFields_);
  Tree_->SetMaximumKeySize(MaximumKeySize_);
  // As in CalculateIndexDefSizes, a page size of 0 is derived from the key size.
  const uint32_t pageSize = IndexPageSize_ != 0
                                ? IndexPageSize_
                                : static_cast<uint32_t>(CalculateIndexPageSize(MaximumKeySize_));
  Tree_->SetPageSize(pageSize);
  Tree_->SetDBStringCompare(mgr->DBStringCompareFunction());
  Tree_->SetIndexKeyType(IndexKeyType_);
  // Root_ and Depth_ are passed by address, so the tree can set them, and SaveHeaderSlot later
  // copies them into the header.
  Tree_->ConnectToIFace(mgr->IOInterface(), pageSize, &Root_, &Depth_);
}

void TIndexItem::Open() {
  TIndexManager* mgr = Manager();
  if (mgr == nullptr || mgr->IOInterface() == nullptr)
    ZelDatabaseError(ZelErrInternal, "TIndexItem.Open", "IO Interface is unassigned");
  // An item must have been given a root and depth, from the header or CreateIndex, before it can
  // open.
  if (Root_ == 0 || Depth_ == 0)
    ZelDatabaseError(ZelErrInternal, "TIndexItem.Open", "Not initialized");
  PrepareTree("TIndexItem.Open");
  // The buffer is sized before Tree_->Open, with a negative key size taken as 0, then grown below
  // if the opened tree reports a larger key size.
  KeyBuffer_.assign(static_cast<size_t>(std::max(MaximumKeySize_, 0)) + 1, 0);
  Tree_->Open();
  if (static_cast<int32_t>(KeyBuffer_.size()) < Tree_->MaximumKeySize() + 1)
    KeyBuffer_.assign(static_cast<size_t>(Tree_->MaximumKeySize()) + 1, 0);
}

// Releases the key buffer and the key fields; Open needs key fields assigned again before use.
void TIndexItem::Close() {
  Tree_->Close();
  Tree_->KeyFields().Clear();
  KeyFields_->Clear();
  KeyBuffer_.clear();
  KeyBuffer_.shrink_to_fit();
}

void TIndexItem::CreateIndex() {
  // Zeroing the position before connecting ensures the tree builds a new root rather than reusing
  // an old one.
  Root_ = 0;
  Depth_ = 0;
  PrepareTree("TIndexItem.CreateIndex");
  // A tree already open stays open; one opened only for this call is closed again.
  const bool wasOpen = Tree_->IsOpen();
  if (!wasOpen) Tree_->Open();
  Tree_->CreateTree();
  if (!wasOpen) Tree_->Close();
}

void TIndexItem::EmptyIndex() {
  const bool wasOpen = Tree_->IsOpen();
  // An open tree is already connected, so PrepareTree runs only when it is closed.
  if (!wasOpen) {
    PrepareTree("TIndexItem.EmptyIndex");
    Tree_->Open();
  }
  // false keeps an empty root; DeleteIndex passes true to drop it as well.
  Tree_->EmptyTree(false);
  if (!wasOpen) Tree_->Close();
}

void TIndexItem::DeleteIndex() {
  const bool wasOpen = Tree_->IsOpen();
  if (!wasOpen) {
    PrepareTree("TIndexItem.DeleteIndex");
    Tree_->Open();
  }
  Tree_->EmptyTree(true);
  if (!wasOpen) Tree_->Close();
}

void TIndexItem::CreateKeyBuffer(const uint8_t* RecBuf, const TComparisonMarkers* Markers) {
  Tree_->ConstructKeyBufFromRecBuf(RecBuf, Markers);
}

void TIndexItem::CreateTempKeyBuffer(const uint8_t* RecBuf) {
  // The key goes into the item's own KeyBuffer_, not the tree's search key, so the current search
  // key is left as it was.
  Tree_->ConstructTempKeyBufFromRecBuf(KeyBuffer_.data(), RecBuf, nullptr);
}

void TIndexItem::CopyKeyBuffer(const uint8_t* Key, const TComparisonMarkers* Markers) {
  Tree_->ConstructKeyBufFromKeyBuf(Key, Markers);
}

int32_t TIndexItem::CompareKeyBuffers(int32_t FieldCount, const TComparisonMarkers* MarkersA,
                                      const TComparisonMarkers* MarkersB, const uint8_t* KeyA,
                                      const uint8_t* KeyB) const {
  return Tree_->CompareKeys(FieldCount, MarkersA, MarkersB, KeyA, KeyB);
}

int32_t TIndexItem::CompareKeyToCurrentKey(int32_t FieldCount, const uint8_t* Key,
                                           const TComparisonMarkers* Markers) {
  return Tree_->CompareKeyToCurrentKeyBuf(FieldCount, Key, Markers);
}

int32_t TIndexItem::FullIndexSearch(TIndexSearchType SearchType) {
  return Tree_->IndexSearch(SearchType, nullptr);
}

int32_t TIndexItem::PartialIndexSearch(TIndexSearchType SearchType,
                                       const TSearchModifier& Modifier) {
  return Tree_->IndexSearch(SearchType, &Modifier);
}

// Depth is narrowed to 16 bits for the header. Without a manager or header the call does nothing,
// so a tree can change without any slot recording it.
void TIndexItem::SaveHeaderSlot() {
  TIndexManager* mgr = Manager();
  if (mgr == nullptr || mgr->TableHeader() == nullptr) return;
  mgr->TableHeader()->SetIndexRoot(IndexSequence_, Root_);
  mgr->TableHeader()->SetIndexDepth(IndexSequence_, static_cast<uint16_t>(Depth_));
}

int32_t TIndexItem::InsertKey(uint32_t RecAddr) {
  Tree_->SetKeyBufAddr(RecAddr);
  // Inserting can split pages and move the root, so the header slot is rewritten after each
  // insert.
  const int32_t r = Tree_->InsertKey();
  SaveHeaderSlot();
  return r;
}

void TIndexItem::LoadSortedKeys(const std::vector<const uint8_t*>& Keys) {
  Tree_->LoadSortedKeys(Keys);
  SaveHeaderSlot();
}

// Deleting can merge pages and lower the depth; the slot is rewritten like after an insert.
int32_t TIndexItem::DeleteKey() {
  const int32_t r = Tree_->DeleteKey();
  SaveHeaderSlot();
  return r;
}

void TIndexItem::DeleteKeys(std::vector<const uint8_t*>& Keys) {
  Tree_->DeleteKeys(Keys);
  SaveHeaderSlot();
}

// For example, N = 3 calls NextRecord up to three times and returns false at the first failure; N
// = 0 moves nothing and returns true.
bool TIndexItem::MoveBy(int32_t N) {
  for (; N > 0; --N)
    if (!Tree_->NextRecord()) return false;
  for (; N < 0; ++N)
    if (!Tree_->PriorRecord()) return false;
  return true;
}

// ---------------------------------------------------------------- TIndexBuild

TIndexBuild::TIndexBuild(TIndexManager& Manager, int32_t First)
    : Manager_(Manager),
      First_(std::clamp(First, 0, Manager.Count())),
      Keys_(static_cast<size_t>(Manager.Count() - First_)) {}

// Each call adds one key to every index from First on, so a key's number is the count of Add calls
// made before it.
void TIndexBuild::Add(const uint8_t* RecBuf, uint32_t RecAddr) {
  for (size_t i = 0; i < Keys_.size(); ++i) {
    // Built in place, without the search form a tree's key buffer takes.
    const TKeyFormat& format = Item(i)->BTree().Format();
    TKeys& keys = Keys_[i];
    const size_t at = keys.Bytes.size();
    // Room for the largest key is taken first, then cut back to the key's own length from its
    // leading 16-bit field, so keys lie packed one after another in Bytes.
    keys.Bytes.resize(at + static_cast<size_t>(format.MaximumKeySize()));
    uint8_t* key = keys.Bytes.data() + at;
    format.BuildFromRecord(key, RecBuf);
    // The record address goes into the key itself, so each key carries its record through sorting
    // and loading.
    ix::StoreU32(key + keAddress, RecAddr);
    keys.Bytes.resize(at + ix::LoadU16(key));
    // Offsets keeps where each key starts; later pointers into Bytes are made only after all Adds,
    // because resizing may move the bytes.
    keys.Offsets.push_back(at);
  }
}

const uint8_t* TIndexBuild::LastKey(int32_t I) const {
  const TKeys& keys = Keys_[static_cast<size_t>(I)];
  // Valid only after at least one Add, and only until the next Add resizes Bytes.
  return keys.Bytes.data() + keys.Offsets.back();
}

void TIndexBuild::SetOrder(int32_t I, std::vector<uint32_t> Order, bool TiesInOrder) {
  TKeys& keys = Keys_[static_cast<size_t>(I)];
  // The order is only stored here; Load checks it in TakeOrder and sorts the keys itself if it is
  // rejected.
  keys.Order = std::move(Order);
  keys.Ordered = true;
  keys.TiesInOrder = TiesInOrder;
}

bool TIndexBuild::TakeOrder(const TKeyFormat& Format, const TKeys& K,
                            std::vector<const uint8_t*>& Sorted) {
  const size_t count = K.Offsets.size();
  // The order must hold exactly one number per key, with none repeated and none out of range;
  // otherwise the caller sorts instead.
  if (K.Order.size() != count) return false;
  std::vector<bool> seen(count, false);
  Sorted.clear();
  for (uint32_t n : K.Order) {
    if (n >= count || seen[n]) return false;
    seen[n] = true;
    Sorted.push_back(K.Bytes.data() + K.Offsets[n]);
  }
  const int32_t visible = Format.VisibleFieldCount();
  // With ties already in order, or with no hidden fields, the given order is taken as it is.
  if (K.TiesInOrder || visible >= Format.FieldCount()) return true;
  // A run of keys equal in their visible fields goes by the hidden ones,
  // which grow with the numbers: only where the numbers fall can such a run
  // be out of order.
  const auto tied = [&](size_t A, size_t B) {
    return Format.CompareKeys(visible, nullptr, nullptr, Sorted[A], Sorted[B]) == 0;
  };
  std::vector<std::pair<uint32_t, const uint8_t*>> run;
  for (size_t k = 1; k < count; ++k) {
    // A fall in the numbers between two keys tied in their visible fields marks a run to repair.
    // For example, Order 4, 2, 7, where keys 4 and 2 are tied and 7 is not, gives the run at
    // positions 0 and 1; sorting it by number yields keys 2, 4, 7.
    if (K.Order[k - 1] < K.Order[k] || !tied(k - 1, k)) continue;
    size_t first = k - 1;
    while (first > 0 && tied(first - 1, first)) --first;
    size_t end = k + 1;
    while (end < count && tied(end - 1, end)) ++end;
    run.clear();
    for (size_t j = first; j < end; ++j) run.emplace_back(K.Order[j], Sorted[j]);
    std::sort(run.begin(), run.end());
    for (size_t j = first; j < end; ++j) Sorted[j] = run[j - first].second;
    // Positions before end are already done; the loop goes on at end + 1, since end is not tied
    // with the key before it.
    k = end;
  }
  return true;
}

bool TIndexBuild::Load() {
  // All indexes are ordered before any is loaded, so a failure in any index leaves every tree
  // untouched.
  std::vector<std::vector<const uint8_t*>> sorted(Keys_.size());
  for (size_t i = 0; i < Keys_.size(); ++i) {
    const TKeyFormat& format = Item(i)->BTree().Format();
    std::vector<const uint8_t*>& order = sorted[i];
    order.reserve(Keys_[i].Offsets.size());
    if (Keys_[i].Ordered && TakeOrder(format, Keys_[i], order)) continue;
    // TakeOrder may have filled order partly before refusing, so it is cleared before the keys are
    // added in Add order.
    order.clear();
    for (size_t at : Keys_[i].Offsets) order.push_back(Keys_[i].Bytes.data() + at);
    // Keys of a non-unique index differ at least in their record number.
    if (!SortKeys(format, order)) return false;
  }
  // LoadSortedKeys also writes each index's header slot.
  for (size_t i = 0; i < Keys_.size(); ++i) Item(i)->LoadSortedKeys(sorted[i]);
  return true;
}

// ---------------------------------------------------------------- TIndexManager

TIndexManager::TIndexManager() : plat::TCollection(plat::CollectionItemClass<TIndexItem>()) {}

TIndexManager::~TIndexManager() {
  // Clear removes all items, so each item's B-tree is released with the manager.
  Clear();
}

void TIndexManager::CountVisible() {
  VisibleCount_ = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i)->Hidden()) ++VisibleCount_;
}

// Either source replaces all items. Items built from definitions have no key fields until
// AssignKeyFields runs.
void TIndexManager::Assign(const plat::TPersistent* Source) {
  if (const auto* mgr = dynamic_cast<const TIndexManager*>(Source)) {
    Clear();
    for (int32_t i = 0; i < mgr->Count(); ++i) Add()->Assign(mgr->Items(i));
    CountVisible();
    return;
  }
  if (const auto* defs = dynamic_cast<const TInternalIndexDefs*>(Source)) {
    Clear();
    for (int32_t i = 0; i < defs->Count(); ++i) Add()->Assign(defs->Items(i));
    CountVisible();
    return;
  }
  plat::TCollection::Assign(Source);
}

void TIndexManager::AssignKeyFields(const TKeyFields& KeyFields) {
  // Clearing first means a second call replaces the key fields instead of adding to them.
  for (int32_t i = 0; i < Count(); ++i) Items(i)->KeyFields().Clear();
  for (int32_t k = 0; k < KeyFields.Count(); ++k) {
    const TKeyFieldItem* field = KeyFields.Items(k);
    TIndexItem* item = FindIndex(field->IndexName());
    if (item == nullptr)
      ZelDatabaseError(ZelErrIndexNotFound, "TIndexManager.AssignKeyFields", field->IndexName());
    // A string key field needs a nonzero size-marker offset; zero is rejected as invalid key
    // buffers.
    if (field->IsStringType() && field->SizeMarkerOffset() == 0)
      ZelDatabaseError(ZelErrInternal, "TIndexManager.AssignKeyFields", "KeyBuffers invalid");
    item->KeyFields().Add()->Assign(field);
  }
  // Every index must end up with at least one key field, otherwise its key would be empty.
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i)->KeyFields().Count() == 0)
      ZelDatabaseError(ZelErrInternal, "TIndexManager.AssignKeyFields", "KeyBuffers invalid");
}

void TIndexManager::Open() {
  if (DBStringCompare_ == nullptr)
    ZelDatabaseError(ZelErrInternal, "TIndexManager.Open", "No sort order function assigned");
  // Each index's slot comes from the file: a header without it, or with an
  // empty one, is damaged.
  for (int32_t i = 0; i < Count(); ++i)
    if (TableHeader_ != nullptr && Items(i)->IndexSequence() >= TableHeader_->GetIndexCount())
      ZelDatabaseError(ZelErrCorruption, "TIndexManager.Open",
                       "Table header has no slot for index " + Items(i)->IndexName());
  ReadIndexHeaders(false);
  // The tree check runs only when there is both a header and an IO interface, since only then can
  // a root have been read.
  for (int32_t i = 0; i < Count(); ++i)
    if (TableHeader_ != nullptr && IOInterface_ != nullptr &&
        (Items(i)->Root() == 0 || Items(i)->Depth() == 0))
      ZelDatabaseError(ZelErrCorruption, "TIndexManager.Open",
                       "Table header holds no tree for index " + Items(i)->IndexName());
  CountVisible();
  // Items open only after the checks above, so a damaged header raises an error before any tree is
  // opened.
  for (int32_t i = 0; i < Count(); ++i) Items(i)->Open();
  Opened_ = true;
}

void TIndexManager::Close() {
  for (int32_t i = 0; i < Count(); ++i) Items(i)->Close();
  // Items are removed, not just closed: a reopened manager needs Assign and AssignKeyFields again.
  Clear();
  IOInterface_ = nullptr;
  VisibleCount_ = 0;
  Opened_ = false;
}

void TIndexManager::ReadIndexHeaders(bool Invalidate) {
  if (Count() == 0) return;
  // A header is needed only when there are indexes; an empty manager returns before the assert.
  PLAT_ASSERT(TableHeader_ != nullptr, "IndexManager table header = nil");
  for (int32_t i = 0; i < Count(); ++i) {
    TIndexItem* item = Items(i);
    // With Invalidate, each tree's internal buffers are dropped before its root and depth are read
    // again.
    if (Invalidate) item->InvalidateInternalBuffers();
    item->SetRoot(TableHeader_->GetIndexRoot(item->IndexSequence()));
    item->SetDepth(TableHeader_->GetIndexDepth(item->IndexSequence()));
  }
}

void TIndexManager::WriteIndexHeaders() {
  if (Count() == 0) return;
  PLAT_ASSERT(TableHeader_ != nullptr, "IndexManager table header = nil");
  for (int32_t i = 0; i < Count(); ++i) Items(i)->SaveHeaderSlot();
}

void TIndexManager::CreateIndexes() {
  // Index pages of all tables share one free-block chain kept in the global
  // header.
  if (auto* disk = dynamic_cast<TDiskIOInterface*>(IOInterface_)) {
    if (disk->IsGlobal()) disk->GetGlobalFirstEmpty();
  }
  // Each item's CreateIndex resets its root and depth, so any earlier trees are not reused.
  for (int32_t i = 0; i < Count(); ++i) Items(i)->CreateIndex();
  WriteIndexHeaders();
}

void TIndexManager::CheckSlotFree(const TIndexItem& Item, const char* Context) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TIndexItem* other = Items(i);
    // For example, a new item with slot 2 while another index already uses slot 2 raises an error
    // naming that index.
    if (other != &Item && other->IndexSequence() == Item.IndexSequence())
      ZelDatabaseErrorFmt(ZelErrInternal, Context, "Index slot %d is used by index %s",
                          {Item.IndexSequence(), other->IndexName()});
  }
}

void TIndexManager::AddIndex(const TInternalIndexDef& IndexDef, const TKeyFields& KeyFields) {
  if (FindIndex(IndexDef.IndexName()) != nullptr)
    ZelDatabaseError(ZelErrIndexExists, "TIndexManager.AddIndex", IndexDef.IndexName());
  // This checks the size the definition states; the size its key fields need is checked after they
  // are attached.
  if (IndexDef.MaximumKeySize() > MaxKeySizeLimit)
    ZelDatabaseError(ZelErrKeyTooLarge, "TIndexManager.AddIndex", IndexDef.IndexName());
  // Roots are read again first, so WriteIndexHeaders below writes back current values for the
  // existing indexes.
  ReadIndexHeaders(true);
  TIndexItem* item = Add();
  try {
    item->Assign(&IndexDef);
    CheckSlotFree(*item, "TIndexManager.AddIndex");
    for (int32_t k = 0; k < KeyFields.Count(); ++k) {
      const TKeyFieldItem* field = KeyFields.Items(k);
      // Only the key fields named for this index are taken, matched by name ignoring case.
      if (!plat::AnsiSameText(field->IndexName(), item->IndexName())) continue;
      if (field->IsStringType() && field->SizeMarkerOffset() == 0)
        ZelDatabaseError(ZelErrInternal, "TIndexManager.AddIndex", "KeyBuffers invalid");
      item->KeyFields().Add()->Assign(field);
    }
    if (item->KeyFields().Count() == 0)
      ZelDatabaseError(ZelErrInternal, "TIndexManager.AddIndex", "KeyBuffers invalid");
    // Uses the definition's data offset, or the bitmap size when none is set, as
    // CalculateIndexDefSizes does.
    if (CalculateMaximumKeySize(item->KeyFields(),
                                item->KeyDataOffset() > 0
                                    ? item->KeyDataOffset()
                                    : CalculateKeyBitmapSize(item->KeyFields().Count())) >
        MaxKeySizeLimit)
      ZelDatabaseError(ZelErrKeyTooLarge, "TIndexManager.AddIndex", IndexDef.IndexName());
  } catch (...) {
    // On any failure the new item is deleted before the error is passed on.
    delete item;
    throw;
  }
  item->CreateIndex();
  CountVisible();
  WriteIndexHeaders();
  // The new index is opened only when the manager is already open; otherwise the next Open opens
  // it with the others.
  if (Opened_) item->Open();
}

void TIndexManager::DropIndex(const std::string& Name) {
  TIndexItem* item = FindIndex(Name);
  if (item == nullptr) ZelDatabaseError(ZelErrIndexNotFound, "TIndexManager.DropIndex", Name);
  ReadIndexHeaders(true);
  // The slot is saved before the item is deleted, because it is needed to clear the header
  // afterwards.
  const int32_t slot = item->IndexSequence();
  // Only an index with a tree has pages to free; one with root or depth 0 is just removed.
  if (item->Root() != 0 && item->Depth() != 0) item->DeleteIndex();
  item->Close();
  delete item;
  CountVisible();
  // The dropped index's own slot is cleared, so no stale root remains; the
  // other indexes keep theirs.
  if (TableHeader_ != nullptr) {
    TableHeader_->SetIndexRoot(slot, 0);
    TableHeader_->SetIndexDepth(slot, 0);
  }
  WriteIndexHeaders();
}

void TIndexManager::EmptyIndex(const std::string& Name) {
  TIndexItem* item = FindIndex(Name);
  if (item == nullptr) ZelDatabaseError(ZelErrIndexNotFound, "TIndexManager.EmptyIndex", Name);
  // The root is read again first, since emptying starts from the root recorded in the header.
  ReadIndexHeaders(true);
  item->EmptyIndex();
  WriteIndexHeaders();
}

TIndexItem* TIndexManager::FindIndex(const std::string& Name) const {
  // Cursors ask at every step, mostly with the name as the index spells it:
  // that is found without comparing by collation.
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i)->IndexName() == Name) return Items(i);
  for (int32_t i = 0; i < Count(); ++i)
    if (plat::AnsiSameText(Items(i)->IndexName(), Name)) return Items(i);
  return nullptr;
}

TIndexItem* TIndexManager::CurrentIndex() const {
  TIndexItem* item = FindIndex(CurrentIndexName_);
  if (item == nullptr)
    ZelDatabaseError(ZelErrIndexNotFound, "TIndexManager.CurrentIndex", CurrentIndexName_);
  return item;
}

TIndexItem* TIndexManager::FindIndexForFields(const plat::TStrings& Fields,
                                              bool CaseSensitiveOnly) const {
  const int32_t n = Fields.Count();
  for (int32_t i = 0; i < Count(); ++i) {
    TIndexItem* item = Items(i);
    const TKeyFields& keys = item->KeyFields();
    // Fields must be a prefix of the index's key fields. For example, Name, City matches keys
    // Name, City, Id; the first such item in collection order wins. An empty list matches the
    // first item.
    if (keys.Count() < n) continue;
    bool match = true;
    for (int32_t k = 0; k < n && match; ++k) {
      const TKeyFieldItem* key = keys.Items(k);
      // With CaseSensitiveOnly, an index is skipped if any of the matched key fields compares
      // without case.
      match = plat::AnsiSameText(key->FieldName(), Fields.Strings(k)) &&
              !(CaseSensitiveOnly && key->CaseInsensitive());
    }
    if (match) return item;
  }
  return nullptr;
}

void TIndexManager::Update(plat::TCollectionItem*) {
  // Any change reported by the collection advances the counter; Changes() reports it.
  ++Changes_;
}

void TIndexManager::InvalidateInternalBuffers() {
  for (int32_t i = 0; i < Count(); ++i) Items(i)->InvalidateInternalBuffers();
}

void TIndexManager::DumpInternalStatus(plat::TStrings& Strings) {
  Strings.Add("Index manager: " + std::to_string(Count()) + " indexes, current '" +
              CurrentIndexName_ + "'");
  for (int32_t i = 0; i < Count(); ++i) {
    const TIndexItem* item = Items(i);
    Strings.Add("  " + item->IndexName() + ": slot " + std::to_string(item->IndexSequence()) +
                " root " + std::to_string(item->Root()) + " depth " +
                std::to_string(item->Depth()) + " key size " +
                std::to_string(item->MaximumKeySize()) + " fields " +
                std::to_string(item->KeyFields().Count()));
  }
}

// ---------------------------------------------------------------- TTemporarySort

TTemporarySort::TTemporarySort(plat::TCollection* Collection)
    : plat::TCollectionItem(Collection), KeyFields_(std::make_unique<TKeyFields>()) {}

void TTemporarySort::Open(int32_t Capacity) {
  if (DBStringCompare_ == nullptr)
    ZelDatabaseError(ZelErrInternal, "TTemporarySort.Open", "Sort function not assinged");
  // Close resets the count, capacity and flags, so reopening starts with an empty array.
  Close();
  Format_.Setup(*KeyFields_, KeyFields_->DataOffset(), 0, ikFixed, DBStringCompare_);
  KeySize_ = Format_.MaximumKeySize();
  // A negative capacity becomes 0; AppendKey grows the array when it fills.
  Capacity_ = std::max(Capacity, 0);
  Keys_.assign(static_cast<size_t>(Capacity_) * static_cast<size_t>(KeySize_), 0);
  // The search key gets one byte more than a key slot, like the index item's key buffer.
  SearchKey_.assign(static_cast<size_t>(KeySize_) + 1, 0);
  Open_ = true;
}

void TTemporarySort::Close() {
  Keys_.clear();
  Keys_.shrink_to_fit();
  SearchKey_.clear();
  Count_ = 0;
  Capacity_ = 0;
  Sorted_ = false;
  Open_ = false;
}

void TTemporarySort::AppendKey(uint32_t RecAddr, const uint8_t* RecBuf) {
  if (!Open_) ZelDatabaseError(ZelErrInternal, "TTemporarySort.AppendKey", "Sort is not open");
  if (Count_ >= Capacity_) {
    // Grows by a quarter, at least one slot: capacity 0 becomes 1, 8 becomes 10.
    Capacity_ += std::max(Capacity_ / 4, 1);
    Keys_.resize(static_cast<size_t>(Capacity_) * static_cast<size_t>(KeySize_), 0);
  }
  // Keys have fixed-size slots, so key n starts at n × KeySize_.
  uint8_t* key = Keys_.data() + static_cast<size_t>(Count_) * static_cast<size_t>(KeySize_);
  Format_.BuildFromRecord(key, RecBuf);
  ix::StoreU32(key + keAddress, RecAddr);
  ++Count_;
  // Any append clears Sorted_, so the next search sorts again.
  Sorted_ = false;
}

void TTemporarySort::Sort() {
  if (!Open_) ZelDatabaseError(ZelErrInternal, "TTemporarySort.Sort", "Sort is not open");
  std::vector<int32_t> order(static_cast<size_t>(Count_));
  std::iota(order.begin(), order.end(), 0);
  // The positions are sorted, not the keys, and the key bytes are then copied once into a new
  // array. std::sort is not stable, so equal keys may end in any order.
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return Format_.CompareKeys(0, nullptr, nullptr, Key(a), Key(b)) < 0;
  });
  std::vector<uint8_t> sorted(Keys_.size(), 0);
  const size_t size = static_cast<size_t>(KeySize_);
  for (size_t i = 0; i < order.size(); ++i)
    std::memcpy(sorted.data() + i * size, Key(order[i]), size);
  // The slots past Count_ keep their zero bytes in the new array.
  Keys_.swap(sorted);
  Sorted_ = true;
}

void TTemporarySort::ConstructKeyBufFromRecBuf(uint32_t RecAddr, const uint8_t* RecBuf) {
  if (!Open_)
    ZelDatabaseError(ZelErrInternal, "TTemporarySort.ConstructKeyBufFromRecBuf",
                     "Sort is not open");
  // Only the search key is built; the array is unchanged.
  Format_.BuildFromRecord(SearchKey_.data(), RecBuf);
  ix::StoreU32(SearchKey_.data() + keAddress, RecAddr);
}

int32_t TTemporarySort::LowerBound() const {
  int32_t lo = 0;
  int32_t hi = Count_;
  while (lo < hi) {
    // For example, with Count_ 5 and a search key above keys 0 to 2 but not above key 3, lo rises
    // to 3 and hi falls to 3, giving 3.
    const int32_t mid = lo + (hi - lo) / 2;
    if (Format_.CompareKeys(0, nullptr, nullptr, SearchKey_.data(), Key(mid)) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint32_t TTemporarySort::FindKey() {
  // Returns 0 when not open or not found, so a record address of 0 cannot be told apart from not
  // found.
  if (!Open_) return 0;
  // Sorting is deferred until the first search after any append.
  if (!Sorted_) Sort();
  const int32_t k = LowerBound();
  if (k < Count_ && Format_.CompareKeys(0, nullptr, nullptr, SearchKey_.data(), Key(k)) == 0)
    return KeyAddress(k);
  return 0;
}

uint32_t TTemporarySort::FindNearest() {
  if (!Open_) return 0;
  if (!Sorted_) Sort();
  const int32_t k = LowerBound();
  // Returns 0 when the search key is above every key, or the array is empty.
  return k < Count_ ? KeyAddress(k) : 0;
}

TTemporarySortManager::TTemporarySortManager()
    : plat::TCollection(plat::CollectionItemClass<TTemporarySort>()) {}

void TTemporarySortManager::Close() {
  // Items are closed but stay in the collection, so they can be opened again.
  for (int32_t i = 0; i < Count(); ++i) Items(i)->Close();
}

}  // namespace zel
