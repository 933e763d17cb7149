/*
 * Implements three containers. TList is a growable list of untyped pointers that tracks its own
 * logical capacity. TStrings is a string list whose shared operations (exchange, move, name=value
 * lookup, text and delimited conversion, streaming, assign) are built only on Count, Get, Insert,
 * Delete, GetObject and PutObject. TStringList stores text and object pairs, with optional
 * sorting, duplicate rules, object ownership and change events. Multi-step TStrings operations run
 * inside BeginUpdate/EndUpdate, so per-item events are held back and SetUpdateState fires once at
 * the outermost begin and end. Errors throw EListError or EStringListError, with the offending
 * number put into the message.
 */
#include "platform/rtl/Lists.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"

namespace plat {

namespace {

constexpr const char* kListIndexError = "List index out of bounds (%d)";
constexpr const char* kListCapacityError = "List capacity out of bounds (%d)";
constexpr const char* kListCountError = "List count out of bounds (%d)";
constexpr const char* kSortedListError = "Operation not allowed on sorted list";
constexpr const char* kDuplicateString = "String list does not allow duplicates";

// Only the first "%d" is replaced, and a message without one is returned as it is. For example,
// kListIndexError with 5 gives "List index out of bounds (5)".
std::string WithNumber(const char* message, int32_t data) {
  std::string text = message;
  const auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(data));
  return text;
}

// Wraps S in quote characters, doubling each quote inside.
std::string QuotedStr(const std::string& s, char quote) {
  // For example, it's with quote ' becomes 'it''s'.
  std::string result(1, quote);
  for (char c : s) {
    result += c;
    if (c == quote) result += quote;
  }
  result += quote;
  return result;
}

// Runs body between BeginUpdate and EndUpdate; EndUpdate runs also when body
// raises. An EndUpdate that raises through OnChange after a sound body
// propagates.
template <class Body>
void InUpdate(TStrings& strings, Body&& body) {
  strings.BeginUpdate();
  // The guard is made only after BeginUpdate returns, so a BeginUpdate that throws is not paired
  // with an EndUpdate.
  const auto endUpdate = OnScopeExit([&] { strings.EndUpdate(); });
  body();
}

// True for bytes 1 to 32 (controls and space) but false for NUL.
bool IsBlank(char c) {
  return c != 0 && static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

// ---------------------------------------------------------------- TList

void TList::Error(const char* message, int32_t data) {
  // Always throws, so callers can treat Error as the end of their path.
  throw EListError(WithNumber(message, data));
}

void TList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) Error(kListIndexError, Index);
}

// capacity_ grows by 4 up to 8, by 16 up to 64, then by a quarter, capped at MaxListSize. For
// example, 0 becomes 4, 8 becomes 12, 12 becomes 28, 64 becomes 80 and 80 becomes 100.
void TList::Grow() {
  int32_t delta = 4;
  if (capacity_ > 64) {
    delta = capacity_ / 4;
  } else if (capacity_ > 8) {
    delta = 16;
  }
  SetCapacity(std::min(MaxListSize, capacity_ + delta));
}

int32_t TList::Add(void* Item) {
  const int32_t index = Count();
  // capacity_ is the list's own capacity, separate from the vector's, and is grown when the count
  // reaches it.
  if (index == capacity_) Grow();
  items_.push_back(Item);
  return index;
}

void TList::Insert(int32_t Index, void* Item) {
  // Index may equal Count, which appends.
  if (Index < 0 || Index > Count()) Error(kListIndexError, Index);
  if (Count() == capacity_) Grow();
  items_.insert(items_.begin() + Index, Item);
}

void TList::Delete(int32_t Index) {
  CheckIndex(Index);
  items_.erase(items_.begin() + Index);
}

// Returns the index that the first equal pointer had before removal, or -1 when the item is absent
// and nothing changes.
int32_t TList::Remove(void* Item) {
  const int32_t index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* Item) {
  const int32_t index = IndexOf(Item);
  // A null Item that is found is still removed, and nullptr is returned just as when nothing is
  // found.
  if (index < 0) return nullptr;
  Delete(index);
  return Item;
}

int32_t TList::IndexOf(void* Item) const {
  const auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

void TList::Clear() {
  // Nothing held and no room kept: both steps below would change nothing.
  if (items_.empty() && capacity_ == 0) return;
  // Count goes to zero first because SetCapacity refuses a capacity below Count.
  SetCount(0);
  SetCapacity(0);
}

// Growing pads with nullptr entries and raises capacity_ as needed. Shrinking truncates but keeps
// capacity_.
void TList::SetCount(int32_t NewCount) {
  if (NewCount < 0 || NewCount > MaxListSize) Error(kListCountError, NewCount);
  if (NewCount > capacity_) SetCapacity(NewCount);
  items_.resize(static_cast<size_t>(NewCount), nullptr);
}

void TList::SetCapacity(int32_t NewCapacity) {
  // Only the logical capacity_ is exact. shrink_to_fit is a non-binding request and reserve only
  // guarantees room.
  if (NewCapacity < Count() || NewCapacity > MaxListSize) Error(kListCapacityError, NewCapacity);
  if (NewCapacity == capacity_) return;
  if (NewCapacity < capacity_) {
    items_.shrink_to_fit();
  } else {
    items_.reserve(static_cast<size_t>(NewCapacity));
  }
  capacity_ = NewCapacity;
}

void* TList::Items(int32_t Index) const {
  CheckIndex(Index);
  return items_[static_cast<size_t>(Index)];
}

void TList::SetItems(int32_t Index, void* Item) {
  CheckIndex(Index);
  items_[static_cast<size_t>(Index)] = Item;
}

// The returned reference lets callers assign in place. It stays valid only until items_
// reallocates.
void*& TList::operator[](int32_t Index) {
  CheckIndex(Index);
  return items_[static_cast<size_t>(Index)];
}

void TList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
}

// The index is checked after erasing, so the item ends up at NewIndex. For example, [A,B,C,D] with
// Move(0,2) becomes [B,C,D] and then [B,C,A,D].
void TList::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex);
  if (NewIndex < 0 || NewIndex >= Count()) Error(kListIndexError, NewIndex);
  void* item = items_[static_cast<size_t>(CurIndex)];
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, item);
}

void TList::Pack() {
  // Drops every nullptr entry, keeps the order of the rest and leaves capacity_ unchanged.
  items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
}

void TList::Sort(const TListSortCompare& Compare) {
  if (Count() < 2) return;
  // Hoare quicksort around the middle item, with its scans bounded so that a comparison that
  // is not a consistent order cannot walk off the list.
  std::vector<void*>& list = items_;
  // The lambda takes itself as a parameter to recurse. The left part is sorted by recursion and
  // the right part by the outer loop.
  auto quickSort = [&](auto& self, int32_t l, int32_t r) -> void {
    int32_t i;
    do {
      i = l;
      int32_t j = r;
      // The pivot is copied by value, so later swaps cannot change what the scans compare against.
      void* pivot = list[static_cast<size_t>((l + r) >> 1)];
      do {
        while (i < r && Compare(list[static_cast<size_t>(i)], pivot) < 0) ++i;
        while (j > l && Compare(list[static_cast<size_t>(j)], pivot) > 0) --j;
        if (i <= j) {
          std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (l < j) self(self, l, j);
      l = i;
    } while (i < r);
  };
  quickSort(quickSort, 0, Count() - 1);
}

void TList::Assign(const TList& Source) {
  // Without this guard Clear would empty the source before it was copied.
  if (&Source == this) return;
  Clear();
  SetCapacity(Source.Capacity());
  items_ = Source.items_;
}

// ---------------------------------------------------------------- TStrings

int32_t TStrings::Add(const std::string& S) {
  // Appends through Insert at Count and returns that index.
  const int32_t index = Count();
  Insert(index, S);
  return index;
}

int32_t TStrings::AddObject(const std::string& S, TObject* AObject) {
  const int32_t index = Add(S);
  PutObject(index, AObject);
  return index;
}

void TStrings::InsertObject(int32_t Index, const std::string& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TStrings::Put(int32_t Index, const std::string& S) {
  // The object at Index is read first so it can be put back with the new text after the delete.
  TObject* object = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, object);
}

// The base keeps no objects, so AddObject and InsertObject on such a list drop the object and
// IndexOfObject finds only nullptr.
TObject* TStrings::GetObject(int32_t) const {
  return nullptr;
}

void TStrings::PutObject(int32_t, TObject*) {}

void TStrings::SetUpdateState(bool) {}

int32_t TStrings::CompareStrings(const std::string& S1, const std::string& S2) const {
  // By default comparison ignores case.
  return AnsiCompareText(S1, S2);
}

void TStrings::Exchange(int32_t Index1, int32_t Index2) {
  InUpdate(*this, [&] {
    // Both strings and objects are read before any write, because the writes overwrite the same
    // positions.
    const std::string s1 = Get(Index1);
    TObject* o1 = GetObject(Index1);
    const std::string s2 = Get(Index2);
    TObject* o2 = GetObject(Index2);
    Put(Index1, s2);
    PutObject(Index1, o2);
    Put(Index2, s1);
    PutObject(Index2, o1);
  });
}

void TStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  InUpdate(*this, [&] {
    const std::string s = Get(CurIndex);
    TObject* object = GetObject(CurIndex);
    // NewIndex is applied to the list after deletion, as in TList::Move.
    Delete(CurIndex);
    InsertObject(NewIndex, s, object);
  });
}

int32_t TStrings::IndexOf(const std::string& S) const {
  for (int32_t i = 0; i < Count(); ++i) {
    // Linear search returning the first line that CompareStrings reports as equal.
    if (CompareStrings(Get(i), S) == 0) return i;
  }
  return -1;
}

int32_t TStrings::IndexOfObject(TObject* AObject) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (GetObject(i) == AObject) return i;
  }
  return -1;
}

void TStrings::AddStrings(const TStrings& Strings) {
  InUpdate(*this, [&] {
    for (int32_t i = 0; i < Strings.Count(); ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
  });
}

int32_t TStrings::IndexOfName(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const std::string s = Get(i);
    // Lines without '=' are skipped. The name is the text before the first '=', so "a=b=c" has
    // name "a" and value "b=c".
    const auto separator = s.find('=');
    if (separator != std::string::npos && CompareStrings(s.substr(0, separator), Name) == 0) {
      return i;
    }
  }
  return -1;
}

std::string TStrings::Names(int32_t Index) const {
  const std::string s = Get(Index);
  const auto separator = s.find('=');
  return separator == std::string::npos ? std::string() : s.substr(0, separator);
}

std::string TStrings::Values(const std::string& Name) const {
  const int32_t index = IndexOfName(Name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(const std::string& Name, const std::string& Value) {
  int32_t index = IndexOfName(Name);
  // An empty Value deletes the pair, and an absent name with an empty Value changes nothing. A new
  // name gets an empty line appended, which Put then fills.
  if (!Value.empty()) {
    if (index < 0) index = Add(std::string());
    Put(index, Name + "=" + Value);
  } else if (index >= 0) {
    Delete(index);
  }
}

std::string TStrings::ValueFromIndex(int32_t Index) const {
  const std::string s = Get(Index);
  const auto separator = s.find('=');
  return separator == std::string::npos ? std::string() : s.substr(separator + 1);
}

std::string TStrings::Text() const {
  std::string result;
  for (int32_t i = 0; i < Count(); ++i) {
    result += Get(i);
    // Every line, the last included, is followed by LineBreak, so an empty list gives "".
    result += LineBreak;
  }
  return result;
}

void TStrings::SetText(const std::string& Value) {
  InUpdate(*this, [&] {
    Clear();
    size_t p = 0;
    while (p < Value.size()) {
      const size_t start = p;
      while (p < Value.size() && Value[p] != '\r' && Value[p] != '\n') ++p;
      Add(Value.substr(start, p - start));
      if (p < Value.size() && Value[p] == '\r') ++p;
      if (p < Value.size() && Value[p] == '\n') ++p;
    }
  });
}

std::string TStrings::DelimitedWith(char delimiter, char quote) const {
  const int32_t count = Count();
  // A single empty item is written as two quotes so it reads back as one empty item. An empty list
  // writes "".
  if (count == 1 && Get(0).empty()) return std::string(2, quote);
  std::string result;
  for (int32_t i = 0; i < count; ++i) {
    const std::string s = Get(i);
    const bool needsQuotes = std::any_of(s.begin(), s.end(), [&](char c) {
      // Items holding blanks, control bytes, the quote or the delimiter are quoted.
      return static_cast<unsigned char>(c) <= ' ' || c == quote || c == delimiter;
    });
    if (i > 0) result += delimiter;
    result += needsQuotes ? QuotedStr(s, quote) : s;
  }
  return result;
}

void TStrings::SetDelimitedWith(const std::string& value, char delimiter, char quote) {
  InUpdate(*this, [&] {
    Clear();
    const size_t n = value.size();
    size_t p = 0;
    while (p < n && IsBlank(value[p])) ++p;
    while (p < n) {
      std::string s;
      if (value[p] == quote) {
        // A quoted part ends at a quote that is not doubled, or at the end.
        ++p;
        while (p < n) {
          if (value[p] == quote) {
            // A doubled quote inside a quoted item stands for one quote character.
            if (p + 1 < n && value[p + 1] == quote) {
              s += quote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += value[p++];
        }
      } else {
        const size_t start = p;
        while (p<n&& static_cast<unsigned char>(value[p])> ' ' && value[p] != delimiter) ++p;
        s = value.substr(start, p - start);
      }
      Add(s);
      while (p < n && IsBlank(value[p])) ++p;
      if (p < n && value[p] == delimiter) {
        // A delimiter that is the last byte adds an empty final item, because the loop ends right
        // after it.
        if (p + 1 == n) Add(std::string());
        do {
          ++p;
        } while (p < n && IsBlank(value[p]));
      }
    }
  });
}

std::string TStrings::DelimitedText() const {
  return DelimitedWith(delimiter_, quoteChar_);
}

void TStrings::SetDelimitedText(const std::string& Value) {
  SetDelimitedWith(Value, delimiter_, quoteChar_);
}

std::string TStrings::CommaText() const {
  // Always uses comma and double quote, whatever delimiter_ and quoteChar_ hold.
  return DelimitedWith(',', '"');
}

void TStrings::SetCommaText(const std::string& Value) {
  SetDelimitedWith(Value, ',', '"');
}

void TStrings::LoadFromStream(TStream& Stream) {
  // Reads the rest of the stream and replaces the whole list with its lines.
  SetText(ReadStreamToEnd(Stream));
}

void TStrings::SaveToStream(TStream& Stream) const {
  const std::string text = Text();
  WriteStreamData(Stream, text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& FileName) {
  // The file stays open only while the stream is in scope. fmShareDenyWrite keeps other writers
  // out during the read.
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

void TStrings::BeginUpdate() {
  // Only the first of nested calls sends SetUpdateState(true).
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the count never goes below zero.
  if (updateCount_ == 0) return;
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

void TStrings::Assign(const TPersistent* Source) {
  const auto* source = dynamic_cast<const TStrings*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Clear on this would empty the source before AddStrings copied it.
  if (source == this) return;
  InUpdate(*this, [&] {
    Clear();
    delimiter_ = source->delimiter_;
    quoteChar_ = source->quoteChar_;
    AddStrings(*source);
  });
}

// ---------------------------------------------------------------- TStringList

TStringList::~TStringList() {
  // No events while the list goes away.
  OnChange = nullptr;
  OnChanging = nullptr;
  // Each owned object is deleted as its unique_ptr leaves the loop body, and the entry is cleared
  // first.
  if (ownsObjects_) {
    for (Item& item : items_) {
      std::unique_ptr<TObject> owned(item.object);
      item.object = nullptr;
    }
  }
}

void TStringList::Error(const char* message, int32_t data) {
  throw EStringListError(WithNumber(message, data));
}

void TStringList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) Error(kListIndexError, Index);
}

void TStringList::Changed() {
  // Held back while an update is open. SetUpdateState sends the single event at the outer ends
  // instead.
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating) {
    if (OnChanging) OnChanging(this);
  } else if (OnChange) {
    OnChange(this);
  }
}

int32_t TStringList::CompareStrings(const std::string& S1, const std::string& S2) const {
  // Case-sensitive and case-insensitive comparison depend on caseSensitive_. The same rule drives
  // Sort, Find and IndexOf.
  return caseSensitive_ ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

std::string TStringList::Get(int32_t Index) const {
  CheckIndex(Index);
  return items_[static_cast<size_t>(Index)].text;
}

TObject* TStringList::GetObject(int32_t Index) const {
  CheckIndex(Index);
  return items_[static_cast<size_t>(Index)].object;
}

void TStringList::Put(int32_t Index, const std::string& S) {
  // Changing the text could break the sort order, so Put is refused on a sorted list. The message
  // has no "%d", so the 0 is not shown.
  if (sorted_) Error(kSortedListError, 0);
  CheckIndex(Index);
  Changing();
  items_[static_cast<size_t>(Index)].text = S;
  Changed();
}

void TStringList::PutObject(int32_t Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  Item& item = items_[static_cast<size_t>(Index)];
  // When the list owns objects, the old one is deleted as the block ends. Storing the same pointer
  // again deletes nothing.
  if (ownsObjects_ && item.object != AObject) {
    std::unique_ptr<TObject> old(item.object);
  }
  item.object = AObject;
  Changed();
}

// Performs no index or sorted checks; callers make them before calling.
void TStringList::InsertItem(int32_t Index, const std::string& S, TObject* AObject) {
  Changing();
  items_.insert(items_.begin() + Index, Item{S, AObject});
  Changed();
}

int32_t TStringList::AddObject(const std::string& S, TObject* AObject) {
  int32_t index;
  if (!sorted_) {
    index = Count();
  } else if (Find(S, index)) {
    switch (duplicates_) {
      case dupIgnore:
        return index;
      case dupError:
        // Error throws, so this case never falls through to dupAccept.
        Error(kDuplicateString, 0);
      case dupAccept:
        break;
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Insert(int32_t Index, const std::string& S) {
  InsertObject(Index, S, nullptr);
}

void TStringList::InsertObject(int32_t Index, const std::string& S, TObject* AObject) {
  if (sorted_) Error(kSortedListError, 0);
  if (Index < 0 || Index > Count()) Error(kListIndexError, Index);
  InsertItem(Index, S, AObject);
}

void TStringList::Delete(int32_t Index) {
  CheckIndex(Index);
  Changing();
  // The owned object is released only when the function returns, after the entry is erased and
  // Changed has run.
  std::unique_ptr<TObject> owned(ownsObjects_ ? items_[static_cast<size_t>(Index)].object
                                              : nullptr);
  items_.erase(items_.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<Item> old;
  // The list is already empty while owned objects are deleted, and each one is freed as its loop
  // body ends.
  old.swap(items_);
  if (ownsObjects_) {
    for (Item& item : old) std::unique_ptr<TObject> owned(item.object);
  }
  Changed();
}

void TStringList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  // Text and object move together as one entry.
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
  Changed();
}

void TStringList::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  // Checked before anything moves, so a refused move loses no line and an
  // owned object is never freed on the way.
  if (sorted_) Error(kSortedListError, 0);
  CheckIndex(CurIndex);
  if (NewIndex < 0 || NewIndex >= Count()) Error(kListIndexError, NewIndex);
  Changing();
  // The entry is moved out before erasing, and NewIndex is applied to the shortened list.
  Item item = std::move(items_[static_cast<size_t>(CurIndex)]);
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, std::move(item));
  Changed();
}

int32_t TStringList::IndexOf(const std::string& S) const {
  // A sorted list uses binary search. With dupIgnore or dupError, the index returned is the match
  // Find stopped at.
  if (!sorted_) return TStrings::IndexOf(S);
  int32_t index;
  return Find(S, index) ? index : -1;
}

// Assumes items are in CompareStrings order. When not found, Index is the insertion point, so
// finding "bb" in [a,c] gives 1.
bool TStringList::Find(const std::string& S, int32_t& Index) const {
  bool found = false;
  int32_t l = 0;
  int32_t h = Count() - 1;
  while (l <= h) {
    const int32_t i = (l + h) >> 1;
    const int32_t c = CompareStrings(items_[static_cast<size_t>(i)].text, S);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        // Outside dupAccept, the first match ends the search. With dupAccept the search keeps
        // going left, so finding b in [a,b,b,c] gives 1, the first equal entry.
        if (duplicates_ != dupAccept) l = i;
      }
    }
  }
  Index = l;
  return found;
}

void TStringList::QuickSort(int32_t L, int32_t R, const TStringListSortCompare& Compare) {
  // The same quicksort over indexes; the pivot is followed when it moves.
  int32_t i;
  do {
    i = L;
    int32_t j = R;
    int32_t p = (L + R) >> 1;
    do {
      while (i < R && Compare(*this, i, p) < 0) ++i;
      while (j > L && Compare(*this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
        // The pivot is tracked by index, so when a swap moves the pivot entry, p follows it to its
        // new place.
        if (p == i) {
          p = j;
        } else if (p == j) {
          p = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (L < j) QuickSort(L, j, Compare);
    L = i;
  } while (i < R);
}

void TStringList::Sort() {
  // Orders entries by their text with CompareStrings, so case sensitivity applies.
  CustomSort([](TStringList& list, int32_t a, int32_t b) {
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].text,
                               list.items_[static_cast<size_t>(b)].text);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  // Returns at once on a sorted list. This is why SetSorted sorts before setting sorted_ and
  // SetCaseSensitive clears sorted_ around Sort.
  if (sorted_ || Count() < 2) return;
  Changing();
  QuickSort(0, Count() - 1, Compare);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (sorted_ == Value) return;
  // Turning sorting off leaves the present order in place.
  if (Value) Sort();
  sorted_ = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (caseSensitive_ == Value) return;
  caseSensitive_ = Value;
  // The order under the new comparison can differ, so a sorted list is sorted again.
  if (sorted_) {
    sorted_ = false;
    Sort();
    sorted_ = true;
  }
}

}  // namespace plat
