/*
 * Keeps ordered lists of owned items that put themselves in and take themselves out: an item's
 * constructor and SetCollection call InsertItem, which appends it and gives it the next ID, and
 * its destructor calls RemoveItem, so deleting an item is all it takes to remove it. Every change
 * ends in Changed, which calls the virtual Update only while updateCount_ is zero. UpdateScope
 * holds a BeginUpdate/EndUpdate pair, so a batch of changes yields one Update(nullptr) at the
 * outermost EndUpdate.
 */
#include "platform/rtl/Collections.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "platform/rtl/Exceptions.h"

namespace plat {

namespace {

// Holds a collection inside BeginUpdate for a scope.
class UpdateScope {
 public:
  explicit UpdateScope(TCollection& collection) : collection_(collection) {
    collection_.BeginUpdate();
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;
  ~UpdateScope() { collection_.EndUpdate(); }

 private:
  TCollection& collection_;
};

}  // namespace

// ---------------------------------------------------------------- TCollectionItem

TCollectionItem::TCollectionItem(TCollection* Collection) {
  SetCollection(Collection);
}

TCollectionItem::~TCollectionItem() {
  SetCollection(nullptr);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  // Skipping a move to the same collection matters: removing and re-adding would put the item last
  // and give it a new ID.
  if (collection_ == Value) return;
  if (collection_ != nullptr) collection_->RemoveItem(this);
  if (Value != nullptr) Value->InsertItem(this);
}

int32_t TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  const auto& items = collection_->items_;
  const auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
}

void TCollectionItem::SetIndex(int32_t Value) {
  const int32_t current = Index();
  if (current < 0 || current == Value) return;
  auto& items = collection_->items_;
  // Checked against the count before the erase, so any Value in 0..Count-1 is still a valid insert
  // position afterwards. Example: with A,B,C, C.SetIndex(0) erases to A,B, then inserts to give
  // C,A,B.
  if (Value < 0 || Value >= static_cast<int32_t>(items.size())) TCollection::IndexError(Value);
  items.erase(items.begin() + current);
  items.insert(items.begin() + Value, this);
  Changed(true);
}

std::string TCollectionItem::DisplayName() const {
  return ClassName();
}

void TCollectionItem::SetDisplayName(const std::string&) {
  Changed(false);
}

void TCollectionItem::Changed(bool AllItems) {
  if (collection_ != nullptr && collection_->updateCount_ == 0) {
    collection_->Update(AllItems ? nullptr : this);
  }
}

// ---------------------------------------------------------------- TCollection

TCollection::TCollection(TCollectionItemClass ItemClass, TPersistent* Owner)
    : itemClass_(std::move(ItemClass)), owner_(Owner) {}

TCollection::~TCollection() {
  // No Update calls while the collection goes away.
  updateCount_ = 1;
  while (!items_.empty()) delete items_.back();
}

void TCollection::InsertItem(TCollectionItem* Item) {
  items_.push_back(Item);
  Item->collection_ = this;
  Item->id_ = nextID_++;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  // Searched from the back: Clear and most deletions remove the last item,
  // which keeps emptying a large collection linear.
  const auto rit = std::find(items_.rbegin(), items_.rend(), Item);
  // std::next(rit).base() is the forward iterator to the same element. A detached item is not
  // found, so nothing is erased, but its collection_ is still cleared.
  const auto it = rit == items_.rend() ? items_.end() : std::next(rit).base();
  if (it != items_.end()) items_.erase(it);
  Item->collection_ = nullptr;
  Changed();
}

TCollectionItem* TCollection::Add() {
  PLAT_ASSERT(itemClass_ != nullptr, "Collection has no item class");
  // The item's constructor is expected to have inserted it, through TCollectionItem's constructor;
  // the assertion below checks that it ended up last.
  TCollectionItem* item = itemClass_(this);
  PLAT_ASSERT(
      item != nullptr && item->collection_ == this && !items_.empty() && items_.back() == item,
      "Item class did not add its item to the collection");
  return item;
}

TCollectionItem* TCollection::Insert(int32_t Index) {
  // Checked first, so a bad index adds nothing.
  if (Index < 0 || Index > Count()) IndexError(Index);
  TCollectionItem* item = Add();
  // Add left the item last, so Insert(Count) is a no-op move, while Insert(1) on three items moves
  // the new item from 3 to 1. The move's Changed(true) adds an Update after the one from
  // InsertItem.
  item->SetIndex(Index);
  return item;
}

void TCollection::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  // The item's destructor takes it out of items_ through RemoveItem.
  delete items_[static_cast<size_t>(Index)];
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // Every RemoveItem below finds the count above zero, so the scope's end gives the only Update.
  UpdateScope scope(*this);
  while (!items_.empty()) delete items_.back();
}

void TCollection::IndexError(int32_t Index) {
  throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TCollection::SetItems(int32_t Index, const TCollectionItem* Value) {
  Items(Index)->Assign(Value);
}

TCollectionItem* TCollection::FindItemID(int32_t ID) const {
  for (TCollectionItem* item : items_) {
    if (item->id_ == ID) return item;
  }
  return nullptr;
}

void TCollection::EndUpdate() {
  if (updateCount_ == 0) return;
  // The decrement comes before Changed, so Update runs only once the count is back to zero.
  --updateCount_;
  Changed();
}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Assign(const TPersistent* Source) {
  const auto* source = dynamic_cast<const TCollection*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Without this, Clear would free the very items the loop copies from.
  if (source == this) return;
  UpdateScope scope(*this);
  Clear();
  for (const TCollectionItem* item : source->items_) Add()->Assign(item);
}

std::vector<TCollectionItem*> TCollection::DetachItems() {
  std::vector<TCollectionItem*> detached;
  // The detached items still name this collection and keep their IDs.
  detached.swap(items_);
  Changed();
  return detached;
}

void TCollection::ReattachItems(std::vector<TCollectionItem*> Items) {
  UpdateScope scope(*this);
  while (!items_.empty()) delete items_.back();
  // The restored items keep their IDs; nextID_ only grows, so new items cannot repeat them.
  items_ = std::move(Items);
}

void TCollection::FreeDetached(std::vector<TCollectionItem*>& Items) {
  UpdateScope scope(*this);
  // Each still names this collection, so its destructor sees the collection
  // it lived in; RemoveItem finds it no longer listed.
  while (!Items.empty()) {
    // Owned only so that it is deleted. Its destructor's RemoveItem finds nothing to erase and
    // just clears collection_, and the scope holds back the Update.
    std::unique_ptr<TCollectionItem> item(Items.back());
    Items.pop_back();
  }
}

}  // namespace plat
