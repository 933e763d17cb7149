/*
 * Describes index key fields, sizes keys and index pages, and builds, decodes, compares, prints
 * and sorts keys in one byte layout. TKeyFieldItem and TKeyFields hold the definitions of the key
 * fields. TKeyFormat::Setup turns them into a flat field table, and the other TKeyFormat methods
 * read the layout it stores, so Setup comes first. A key holds a header with its length at
 * keLength, then a bitmap with one bit per field (most significant bit first), then the values of
 * only the fields that are set, packed in field order. Each string value is preceded by a 2-byte
 * length. SortKeys uses TKeyFormat's comparison to order key pointers and to report duplicates.
 */
#include "engine/storage/zelIndexKeys.h"

#include <algorithm>
#include <cstdio>

#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataFields.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/Strings.h"

namespace zel {

using ix::LoadDouble;
using ix::LoadU16;
using ix::LoadU32;
using ix::LoadU64;

// ---------------------------------------------------------------- TKeyFieldItem

void TKeyFieldItem::Assign(const plat::TPersistent* Source) {
  // Any source that is not a key field item is left to the base class's Assign.
  const auto* src = dynamic_cast<const TKeyFieldItem*>(Source);
  if (src == nullptr) {
    plat::TCollectionItem::Assign(Source);
    return;
  }
  // A string key field must already have a size marker offset; no other field is required to have
  // one.
  PLAT_ASSERT(!src->IsStringType() || src->SizeMarkerOffset_ != 0,
              "Internal status error in assign KeyField");
  CaseInsensitive_ = src->CaseInsensitive_;
  Descending_ = src->Descending_;
  FieldSize_ = src->FieldSize_;
  DataType_ = src->DataType_;
  IsVariable_ = src->IsVariable_;
  FieldName_ = src->FieldName_;
  RecBufOffset_ = src->RecBufOffset_;
  NullFlagOffset_ = src->NullFlagOffset_;
  PhysicalFieldNo_ = src->PhysicalFieldNo_;
  IndexName_ = src->IndexName_;
  Hidden_ = src->Hidden_;
  SizeMarkerOffset_ = src->SizeMarkerOffset_;
  KeyIndex_ = src->KeyIndex_;
  LogicalFieldNo_ = src->LogicalFieldNo_;
}

// The list is built on the first call and then shared by all items. LogicalFieldNo defaults to -1,
// the same value SetKeyFieldLogicalFieldNumbers gives a field it cannot find.
const plat::TPropList& TKeyFieldItem::PublishedProperties() const {
  using T = TKeyFieldItem;
  static const plat::TPropList list =
      plat::TPublished<T>(plat::TCollectionItem::PublishedProperties())
          .Boolean("CaseInsensitive", &T::CaseInsensitive, &T::SetCaseInsensitive, false)
          .Boolean("Descending", &T::Descending, &T::SetDescending, false)
          .Integer("FieldSize", &T::FieldSize, &T::SetFieldSize)
          .Enumeration(
              "DataType", &T::DataType, &T::SetDataType,
              std::vector<std::string>(plat::FieldTypeIdents.begin(), plat::FieldTypeIdents.end()))
          .Boolean("IsVariable", &T::IsVariable, &T::SetIsVariable)
          .String("FieldName", &T::FieldName, &T::SetFieldName)
          .Integer("RecBufOffset", &T::RecBufOffset, &T::SetRecBufOffset)
          .Integer("NullFlagOffset", &T::NullFlagOffset, &T::SetNullFlagOffset)
          .Integer("PhysicalFieldNo", &T::PhysicalFieldNo, &T::SetPhysicalFieldNo)
          .String("IndexName", &T::IndexName, &T::SetIndexName)
          .Boolean("Hidden", &T::Hidden, &T::SetHidden)
          .Integer("SizeMarkerOffset", &T::SizeMarkerOffset, &T::SetSizeMarkerOffset)
          .Integer("KeyIndex", &T::KeyIndex, &T::SetKeyIndex)
          .Integer(
              "LogicalFieldNo", [](const T& t) { return t.LogicalFieldNo_; }, &T::SetLogicalFieldNo,
              -1);
  return list;
}

// ---------------------------------------------------------------- TKeyFields

TKeyFields::TKeyFields(plat::TPersistent* Owner)
    : plat::TCollection(plat::CollectionItemClass<TKeyFieldItem>(), Owner) {}

// Matches the name without regard to case and returns the first match, or null when no item has
// that name.
TKeyFieldItem* TKeyFields::FindField(const std::string& Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (plat::AnsiSameText(Items(i)->FieldName(), Name)) return Items(i);
  }
  return nullptr;
}

// Counts the items whose index name matches without regard to case; an unknown name gives 0.
int32_t TKeyFields::FindFieldCountForIndex(const std::string& IndexName) const {
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (plat::AnsiSameText(Items(i)->IndexName(), IndexName)) ++n;
  }
  return n;
}

// Looks up each key field by name among the record's fields and stores its index there, or -1 when
// there is no field of that name.
void TKeyFields::SetKeyFieldLogicalFieldNumbers(const TInternalFields& Fields) {
  for (int32_t i = 0; i < Count(); ++i) {
    const TInternalFieldItem* field = Fields.FindField(Items(i)->FieldName());
    Items(i)->SetLogicalFieldNo(field != nullptr ? field->FieldIndex() : -1);
  }
}

int32_t TKeyFields::CalculateMaximumKeySize() const {
  // A positive DataOffset_ is passed as the bitmap size; otherwise the size that
  // CalculateKeyBitmapSize gives for the field count is used.
  return zel::CalculateMaximumKeySize(
      *this, DataOffset_ > 0 ? DataOffset_ : CalculateKeyBitmapSize(Count()));
}

void TKeyFields::Assign(const plat::TPersistent* Source) {
  const auto* src = dynamic_cast<const TKeyFields*>(Source);
  if (src == nullptr) {
    plat::TCollection::Assign(Source);
    return;
  }
  // Clears the collection and adds a copy of each source item, inside BeginUpdate/EndUpdate so the
  // rebuild runs as one update.
  BeginUpdate();
  Clear();
  for (int32_t i = 0; i < src->Count(); ++i) Add()->Assign(src->Items(i));
  // DataOffset_ is not part of the items, so it is copied separately.
  DataOffset_ = src->DataOffset_;
  EndUpdate();
}

// ---------------------------------------------------------------- sizes

int32_t CalculateMaximumKeySize(const TKeyFields& Fields, int32_t BitmapSize) {
  // The sum is kept in 64 bits so that many large string fields cannot overflow it; the result is
  // capped at INT32_MAX.
  int64_t size = KeyHeaderSize + BitmapSize;
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const TKeyFieldItem* f = Fields.Items(i);
    size += CalculateCoreDataSize(f->DataType());
    // A string field adds room for its value on top of its core size; a negative FieldSize adds
    // nothing.
    if (f->IsStringType()) size += std::max(f->FieldSize(), 0);
  }
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

int32_t CalculateIndexPageSize(int32_t MaximumKeySize) {
  // Rounds the key size plus 16 up past the next multiple of 2048, with a floor of 4096. For
  // example, 5000 gives 5016/2048 = 2, so 3*2048 = 6144; 100 gives 2048, which is raised to 4096.
  // The page is always larger than the key size plus 16.
  return std::max(((MaximumKeySize + 16) / 2048 + 1) * 2048, 4096);
}

// ---------------------------------------------------------------- TKeyFormat

namespace {

TKeyValueKind KindOf(plat::TFieldType Type) {
  switch (Type) {
    case plat::ftString:
      return kvString;
    case plat::ftWideString:
      return kvWideString;
    case plat::ftSmallint:
      return kvSmallint;
    case plat::ftWord:
      return kvWord;
    case plat::ftInteger:
    case plat::ftAutoInc:
      return kvInteger;
    case plat::ftBoolean:
      return kvBoolean;
    case plat::ftBCD:
      return kvBCD;
    // Every type not listed here, such as float, currency, date and time, is compared as an 8-byte
    // double.
    default:
      return kvReal;
  }
}

inline int32_t Sign(int64_t A, int64_t B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// The longest prefix of S of at most Max bytes that ends on a character
// boundary: the cut a record field of that size makes, so that even a value
// with bytes that start no character finds the record it was stored in.
size_t CutAtCharBoundary(const std::string& S, size_t Max) {
  return S.size() <= Max ? S.size() : plat::CutToCharBoundary(S, Max).size();
}

[[noreturn]] void CorruptKey(const char* Context) {
  ZelDatabaseError(ZelErrIndexCorrupt, Context, "Key values run past the key length");
}

// The size of the value of F stored at Key + P in a key of Length bytes;
// P moves past a string's length prefix to the value itself. A value that
// runs past the key is a corrupt key.
inline int32_t StoredValueSize(const TKeyFormat::TField& F, const uint8_t* Key, int32_t& P,
                               int32_t Length, const char* Context) {
  // For a fixed-size kind, the size is the core size. For a string, the 2-byte prefix must itself
  // fit before it is read. For example, P=10, Length=14 and a prefix of 5 move P to 12, and 12+5 >
  // 14 raises the corrupt-key error.
  int32_t size = F.CoreSize;
  if (F.Kind == kvString || F.Kind == kvWideString) {
    if (P + 2 > Length) CorruptKey(Context);
    size = LoadU16(Key + P);
    P += 2;
  }
  if (P + size > Length) CorruptKey(Context);
  return size;
}

}  // namespace

void TKeyFormat::Setup(const TKeyFields& Fields, int32_t BitmapSize, int32_t MaximumKeySize,
                       TIndexKeyType KeyType, TDBStringCompare StringCompare) {
  const int32_t n = Fields.Count();
  // One bit per field, rounded up to whole bytes: 9 fields need 2 bytes.
  const int32_t needBitmap = (n + 7) / 8;
  if (BitmapSize <= 0) BitmapSize = CalculateKeyBitmapSize(n);
  if (BitmapSize < needBitmap)
    ZelDatabaseErrorFmt(ZelErrInternal, "TKeyFormat.Setup",
                        "Key bitmap of %d bytes for %d key fields", {BitmapSize, n});
  const int32_t needSize = CalculateMaximumKeySize(Fields, BitmapSize);
  if (MaximumKeySize <= 0) MaximumKeySize = needSize;
  // The key length is stored in 16 bits at keLength, so no key may exceed 0xFFFF bytes, and none
  // may be smaller than its fields require.
  if (MaximumKeySize < needSize || MaximumKeySize > 0xFFFF)
    ZelDatabaseErrorFmt(ZelErrInternal, "TKeyFormat.Setup",
                        "Key size %d does not fit key fields of %d", {MaximumKeySize, needSize});
  Fields_.clear();
  Fields_.reserve(static_cast<size_t>(n));
  VisibleFieldCount_ = -1;
  for (int32_t i = 0; i < n; ++i) {
    const TKeyFieldItem* k = Fields.Items(i);
    TField f;
    f.DataType = k->DataType();
    f.Kind = KindOf(k->DataType());
    f.CoreSize = CalculateCoreDataSize(k->DataType());
    f.FieldSize = std::max(k->FieldSize(), 0);
    f.RecBufOffset = k->RecBufOffset();
    f.NullFlagOffset = k->NullFlagOffset();
    f.SizeMarkerOffset = k->SizeMarkerOffset();
    f.CaseInsensitive = k->CaseInsensitive();
    f.Descending = k->Descending();
    f.Hidden = k->Hidden();
    f.Name = k->FieldName();
    // VisibleFieldCount_ becomes the position of the first hidden field, or the field count when
    // no field is hidden.
    if (f.Hidden && VisibleFieldCount_ < 0) VisibleFieldCount_ = i;
    Fields_.push_back(std::move(f));
  }
  if (VisibleFieldCount_ < 0) VisibleFieldCount_ = n;
  BitmapSize_ = BitmapSize;
  MaximumKeySize_ = MaximumKeySize;
  KeyType_ = KeyType;
  StringCompare_ = StringCompare;
  // The check compares function pointers, so only the ANSI comparer itself turns on the direct
  // DBANSICompareWhole path in CompareValues and CompareToOptimizedKey.
  AnsiStrings_ = StringCompare == &DBANSICompareStrings;
}

int32_t TKeyFormat::BuildFromRecord(uint8_t* Dest, const uint8_t* RecBuf) const {
  // Zeroes the whole buffer, which clears the bitmap and everything past the last value, up to
  // MaximumKeySize_.
  std::memset(Dest, 0, static_cast<size_t>(MaximumKeySize_));
  int32_t p = KeyHeaderSize + BitmapSize_;
  for (size_t i = 0; i < Fields_.size(); ++i) {
    const TField& f = Fields_[i];
    // A field with a null flag is taken only when its flag byte is 1. A negative offset means the
    // field has no flag and is always taken. A skipped field leaves no bytes and no bit.
    if (f.NullFlagOffset >= 0 && RecBuf[f.NullFlagOffset] != 1) continue;
    int32_t len = f.CoreSize;
    if (f.Kind == kvString || f.Kind == kvWideString) {
      // A string's length comes from its record size marker when the marker offset is positive;
      // otherwise the whole declared field size is used.
      len = f.SizeMarkerOffset > 0 ? LoadU16(RecBuf + f.SizeMarkerOffset) : f.FieldSize;
      // A size marker is never trusted past the field it describes.
      len = std::min(len, f.FieldSize);
      ix::StoreU16(Dest + p, static_cast<uint16_t>(len));
      p += 2;
    }
    plat::CopyBytes(Dest + p, RecBuf + f.RecBufOffset, static_cast<size_t>(len));
    p += len;
    // Field i sets bit 0x80>>(i%8) of bitmap byte i/8. For example, field 10 sets mask 0x20 in the
    // second byte.
    Dest[keBitmap + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  // Fixed keys always report MaximumKeySize_ as their length; other keys report the bytes actually
  // used.
  const int32_t length = KeyType_ == ikFixed ? MaximumKeySize_ : p;
  ix::StoreU16(Dest + keLength, static_cast<uint16_t>(length));
  return length;
}

int32_t TKeyFormat::BuildFromVariants(uint8_t* Dest, const plat::Variant& Values,
                                      const char* Context) const {
  std::memset(Dest, 0, static_cast<size_t>(MaximumKeySize_));
  int32_t p = KeyHeaderSize + BitmapSize_;
  const bool isArray = Values.IsArray();
  // When Values is an array, field i takes element low+i. Otherwise the single value fills only
  // field 0.
  const int32_t low = isArray ? plat::VarArrayLowBound(Values, 1) : 0;
  const int32_t high = isArray ? plat::VarArrayHighBound(Values, 1) : 0;
  for (size_t i = 0; i < Fields_.size(); ++i) {
    const TField& f = Fields_[i];
    const plat::Variant* v = nullptr;
    if (isArray) {
      const int64_t at = static_cast<int64_t>(low) + static_cast<int64_t>(i);
      if (at <= high) v = &Values[static_cast<int32_t>(at)];
    } else if (i == 0) {
      v = &Values;
    }
    // Fields past the end of the array, and null or empty values, stay unset, so a short array
    // gives a key for the leading fields only.
    if (v == nullptr || v->IsNull() || v->IsEmpty()) continue;
    uint8_t* out = Dest + p;
    switch (f.DataType) {
      case plat::ftString: {
        // Cut as a record field of this size cuts what is written to it, so
        // a value finds the record it was stored in.
        const std::string s = v->AsString();
        // With FieldSize 10 the text is cut to at most 9 bytes, and pulled back to a character
        // boundary.
        const size_t room = static_cast<size_t>(std::max(f.FieldSize - 1, 0));
        const size_t len = CutAtCharBoundary(s, room);
        ix::StoreU16(out, static_cast<uint16_t>(len));
        std::memcpy(out + 2, s.data(), len);
        p += 2 + static_cast<int32_t>(len);
        break;
      }
      case plat::ftWideString: {
        const std::u16string w = plat::Utf8ToWide(v->AsString());
        // At most (FieldSize-2)/2 UTF-16 units are kept: FieldSize 10 keeps 4 units, which is 8
        // bytes after the prefix.
        size_t units = std::min(w.size(), static_cast<size_t>(std::max(f.FieldSize - 2, 0)) / 2);
        // Never split a surrogate pair.
        if (units > 0 && units < w.size() && w[units - 1] >= 0xD800 && w[units - 1] <= 0xDBFF)
          --units;
        ix::StoreU16(out, static_cast<uint16_t>(2 * units));
        for (size_t k = 0; k < units; ++k) ix::StoreU16(out + 2 + 2 * k, w[k]);
        p += 2 + static_cast<int32_t>(2 * units);
        break;
      }
      case plat::ftSmallint:
      case plat::ftWord:
        // Integers are narrowed by the casts, so out-of-range values wrap rather than raise an
        // error.
        ix::StoreU16(out, static_cast<uint16_t>(v->AsInteger()));
        p += 2;
        break;
      case plat::ftInteger:
      case plat::ftAutoInc:
        ix::StoreU32(out, static_cast<uint32_t>(v->AsInteger()));
        p += 4;
        break;
      case plat::ftBoolean:
        out[0] = v->AsBoolean() ? 1 : 0;
        p += 1;
        break;
      case plat::ftFloat:
      case plat::ftCurrency:
      case plat::ftDate:
      case plat::ftTime:
      case plat::ftDateTime:
        ix::StoreDouble(out, v->AsFloat());
        p += 8;
        break;
      case plat::ftBCD:
        // The currency's scaled 64-bit integer is stored as is; KeyAsStrings divides it by 10000
        // to print it.
        ix::StoreU64(out, static_cast<uint64_t>(v->AsCurrency().Value));
        p += 8;
        break;
      default:
        // The type index is capped at ftGuid before it is used to look up the name for the error
        // message.
        ZelDatabaseError(
            ZelErrInvalidFieldType, Context,
            std::string(plat::FieldTypeNames[std::min<size_t>(f.DataType, plat::ftGuid)]));
    }
    Dest[keBitmap + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
  const int32_t length = KeyType_ == ikFixed ? MaximumKeySize_ : p;
  ix::StoreU16(Dest + keLength, static_cast<uint16_t>(length));
  return length;
}

void TKeyFormat::Decode(const uint8_t* Key, const TComparisonMarkers* Markers,
                        TOptimizedSearchKey& Search) const {
  const size_t n = Fields_.size();
  // Search is reused across calls and resized only when the field count differs.
  if (Search.Fields.size() != n) Search.Fields.resize(n);
  Search.Clear();
  const int32_t len = CheckedLength(Key, "TBTree.ConstructKeyBuf");
  int32_t p = KeyHeaderSize + BitmapSize_;
  for (size_t i = 0; i < n; ++i) {
    TOptimizedSearchKey::TField& s = Search.Fields[i];
    if (Markers != nullptr && i < Markers->size())
      s.Marker = static_cast<int8_t>(static_cast<int32_t>((*Markers)[i]) - 1);
    if ((Key[keBitmap + i / 8] & (0x80u >> (i % 8))) == 0) continue;
    const int32_t size = StoredValueSize(Fields_[i], Key, p, len, "TBTree.ConstructKeyBuf");
    s.HasValue = true;
    // Value points into Key itself, so Key must stay valid for as long as Search is used.
    s.Value = Key + p;
    s.Size = size;
    p += size;
  }
}

void TKeyFormat::KeySizeOutOfRange(int32_t Length, const char* Context) {
  ZelDatabaseErrorFmt(ZelErrInternal, Context, "KeySize out of range: %d", {Length});
}

bool TKeyFormat::LocateValue(const uint8_t* Key, int32_t I, const uint8_t*& Value,
                             int32_t& Size) const {
  const int32_t len = CheckedLength(Key, "TKeyFormat.LocateValue");
  int32_t p = KeyHeaderSize + BitmapSize_;
  // Walks the fields up to I, skipping unset ones and adding up value sizes. For example, with an
  // integer field 0 at data offset D, field 1 unset, and field 2 the string "ab", field 2's prefix
  // lies at D+4 and its value at D+6, with size 2.
  for (int32_t i = 0; i <= I; ++i) {
    if ((Key[keBitmap + i / 8] & (0x80u >> (i % 8))) == 0) {
      if (i == I) return false;
      continue;
    }
    const int32_t size =
        StoredValueSize(Fields_[static_cast<size_t>(i)], Key, p, len, "TKeyFormat.LocateValue");
    if (i == I) {
      Value = Key + p;
      Size = size;
      return true;
    }
    p += size;
  }
  return false;
}

inline int32_t TKeyFormat::CompareValues(const TField& F, const uint8_t* A, int32_t SizeA,
                                         const uint8_t* B, int32_t SizeB) const {
  switch (F.Kind) {
    case kvInteger:
      // Stored bits are read back as signed values so that negative numbers order below positive
      // ones; Word stays unsigned.
      return Sign(static_cast<int32_t>(LoadU32(A)), static_cast<int32_t>(LoadU32(B)));
    case kvSmallint:
      return Sign(static_cast<int16_t>(LoadU16(A)), static_cast<int16_t>(LoadU16(B)));
    case kvWord:
      return Sign(LoadU16(A), LoadU16(B));
    case kvBoolean:
      return Sign(A[0], B[0]);
    case kvReal:
      return CompareReals(LoadDouble(A), LoadDouble(B));
    case kvBCD:
      // Scaled integers order exactly as the amounts they stand for.
      return Sign(static_cast<int64_t>(LoadU64(A)), static_cast<int64_t>(LoadU64(B)));
    case kvString:
      // The direct ANSI path is used only when Setup saw DBANSICompareStrings; every other string
      // comparer goes through StringCompare_.
      if (AnsiStrings_)
        return DBANSICompareWhole(reinterpret_cast<const char*>(A),
                                  reinterpret_cast<const char*>(B), SizeA, SizeB,
                                  F.CaseInsensitive);
      return StringCompare_(reinterpret_cast<const char*>(A), reinterpret_cast<const char*>(B),
                            SizeA, SizeB, F.CaseInsensitive, false);
    case kvWideString:
      return DBCompareWideStrings(reinterpret_cast<const char*>(A),
                                  reinterpret_cast<const char*>(B), SizeA, SizeB, F.CaseInsensitive,
                                  false);
  }
  return 0;
}

int32_t TKeyFormat::CompareKeys(int32_t FieldCount, const TComparisonMarkers* MarkersA,
                                const TComparisonMarkers* MarkersB, const uint8_t* KeyA,
                                const uint8_t* KeyB) const {
  const int32_t lenA = CheckedLength(KeyA, "TBTree.CompareKeys");
  const int32_t lenB = CheckedLength(KeyB, "TBTree.CompareKeys");
  const int32_t total = static_cast<int32_t>(Fields_.size());
  // A FieldCount below 1 compares all fields; otherwise only that many leading fields are
  // compared, which allows prefix searches.
  const int32_t n = FieldCount < 1 ? total : std::min(FieldCount, total);
  const int32_t countA = MarkersA != nullptr ? static_cast<int32_t>(MarkersA->size()) : 0;
  const int32_t countB = MarkersB != nullptr ? static_cast<int32_t>(MarkersB->size()) : 0;
  int32_t pa = KeyHeaderSize + BitmapSize_;
  int32_t pb = pa;
  for (int32_t i = 0; i < n; ++i) {
    // Markers are compared before values. A side with fewer markers counts as fcDefault for the
    // rest of the fields.
    if (i < countA || i < countB) {
      const int32_t ma = i < countA ? (*MarkersA)[static_cast<size_t>(i)] : fcDefault;
      const int32_t mb = i < countB ? (*MarkersB)[static_cast<size_t>(i)] : fcDefault;
      // The raw difference between markers is returned, so its size may exceed 1, and Descending
      // does not flip it.
      if (ma != mb) return ma - mb;
    }
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    const bool hasA = (KeyA[keBitmap + i / 8] & mask) != 0;
    const bool hasB = (KeyB[keBitmap + i / 8] & mask) != 0;
    const TField& f = Fields_[static_cast<size_t>(i)];
    int32_t r = 0;
    if (hasA != hasB) {
      // An unset field sorts before a set one. When both are unset the fields are equal, and no
      // position moves because neither key stores bytes for them.
      r = hasA ? 1 : -1;
    } else if (hasA) {
      const int32_t sa = StoredValueSize(f, KeyA, pa, lenA, "TBTree.CompareKeys");
      const int32_t sb = StoredValueSize(f, KeyB, pb, lenB, "TBTree.CompareKeys");
      r = CompareValues(f, KeyA + pa, sa, KeyB + pb, sb);
      pa += sa;
      pb += sb;
    }
    // Descending flips the result of this field alone, including the unset-before-set order.
    if (r != 0) return f.Descending ? -r : r;
  }
  return 0;
}

int32_t TKeyFormat::CompareToOptimizedKey(int32_t FieldCount, const TOptimizedSearchKey& A,
                                          const uint8_t* KeyB) const {
  const int32_t lenB = CheckedLength(KeyB, "TBTree.CompareToOptimizedKey");
  const int32_t total = static_cast<int32_t>(Fields_.size());
  const int32_t n = FieldCount < 1 ? total : std::min(FieldCount, total);
  int32_t pb = KeyHeaderSize + BitmapSize_;
  int32_t i = 0;
  // A leading integer field, set on both sides, decides most comparisons of
  // a search (keys by number): compared where it always lies, before the
  // walk over the fields.
  if (n > 0 && Fields_[0].Kind == kvInteger && Fields_[0].CoreSize == 4) {
    const TOptimizedSearchKey::TField& a = A.Fields[0];
    // If any of these tests fails, i stays 0 and the general loop compares field 0 with all its
    // checks.
    if (a.Marker == 0 && a.HasValue && (KeyB[keBitmap] & 0x80u) != 0 && pb + 4 <= lenB) {
      const int32_t r =
          Sign(static_cast<int32_t>(LoadU32(a.Value)), static_cast<int32_t>(LoadU32(KeyB + pb)));
      if (r != 0) return Fields_[0].Descending ? -r : r;
      pb += 4;
      // Field 0 is equal on both sides, so the loop resumes at field 1 with pb past its 4 bytes.
      i = 1;
    }
  } else if (n > 0 && Fields_[0].Kind == kvString && AnsiStrings_) {
    // So does a leading text field of a search by text, compared the same
    // way without the walk's checks of kind and layout.
    const TOptimizedSearchKey::TField& a = A.Fields[0];
    if (a.Marker == 0 && a.HasValue && (KeyB[keBitmap] & 0x80u) != 0 && pb + 2 <= lenB) {
      const int32_t sb = LoadU16(KeyB + pb);
      if (pb + 2 + sb <= lenB) {
        const int32_t r = DBANSICompareWhole(reinterpret_cast<const char*>(a.Value),
                                             reinterpret_cast<const char*>(KeyB + pb + 2), a.Size,
                                             sb, Fields_[0].CaseInsensitive);
        if (r != 0) return Fields_[0].Descending ? -r : r;
        pb += 2 + sb;
        i = 1;
      }
    }
  }
  for (; i < n; ++i) {
    const TOptimizedSearchKey::TField& a = A.Fields[static_cast<size_t>(i)];
    // A nonzero marker decides the result at this field before B's value is looked at.
    if (a.Marker != 0) return a.Marker;
    const bool hasB = (KeyB[keBitmap + i / 8] & (0x80u >> (i % 8))) != 0;
    const TField& f = Fields_[static_cast<size_t>(i)];
    int32_t r = 0;
    if (a.HasValue != hasB) {
      r = a.HasValue ? 1 : -1;
    } else if (hasB) {
      const int32_t sb = StoredValueSize(f, KeyB, pb, lenB, "TBTree.CompareToOptimizedKey");
      r = CompareValues(f, a.Value, a.Size, KeyB + pb, sb);
      pb += sb;
    }
    if (r != 0) return f.Descending ? -r : r;
  }
  return 0;
}

std::string TKeyFormat::KeyAsStrings(const uint8_t* Key) const {
  std::string out;
  // Fields are separated by "; " and an unset field prints as "null"; the hidden fields are
  // printed too.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (i > 0) out += "; ";
    const uint8_t* v = nullptr;
    int32_t size = 0;
    if (!LocateValue(Key, i, v, size)) {
      out += "null";
      continue;
    }
    const TField& f = Fields_[static_cast<size_t>(i)];
    switch (f.Kind) {
      case kvString:
        out.append(reinterpret_cast<const char*>(v), static_cast<size_t>(size));
        break;
      case kvWideString: {
        std::u16string w;
        // A trailing odd byte of a wide value is dropped.
        for (int32_t k = 0; k + 1 < size; k += 2)
          w.push_back(static_cast<char16_t>(LoadU16(v + k)));
        out += plat::WideToUtf8(w);
        break;
      }
      case kvSmallint:
        out += plat::IntToStr(static_cast<int32_t>(static_cast<int16_t>(LoadU16(v))));
        break;
      case kvWord:
        out += plat::IntToStr(static_cast<int32_t>(LoadU16(v)));
        break;
      case kvInteger:
        out += plat::IntToStr(static_cast<int32_t>(LoadU32(v)));
        break;
      case kvBoolean:
        out += v[0] != 0 ? "True" : "False";
        break;
      case kvReal:
        out += plat::FloatToStr(LoadDouble(v));
        break;
      case kvBCD:
        // BCD values are 64-bit integers scaled by 10000.
        out += plat::FloatToStr(static_cast<double>(static_cast<int64_t>(LoadU64(v))) / 10000.0);
        break;
    }
  }
  return out;
}

namespace {

// A number that orders keys as their first two fields do where those are
// integers (KeyFieldLead of the first above the top bits of the second's):
// a lower number is a lower key, equal numbers leave the order to the full
// comparison. 0 for every key whose first field is of another kind.
uint64_t SortLead(const TKeyFormat& Format, const uint8_t* Key) {
  // Fields KeyFieldLead gives no number for leave every lead 0.
  const auto numbered = [&Format](int32_t I) {
    const TKeyValueKind kind = Format.Field(I).Kind;
    return kind == kvInteger || kind == kvSmallint || kind == kvWord;
  };
  if (!numbered(0)) return 0;
  // Values of these kinds take their core size: the first two lie at
  // places the bitmap alone tells.
  const TKeyFormat::TField& first = Format.Field(0);
  const uint8_t* at = Key + KeyHeaderSize + Format.BitmapSize();
  const bool hasFirst = (Key[keBitmap] & 0x80u) != 0;
  const uint64_t lead = KeyFieldLead(first, hasFirst ? at : nullptr);
  // A lead takes at most 34 bits: the first field's all of them, the
  // second's top 30.
  uint64_t next = 0;
  // When the second field is not numbered, next stays 0, so keys with equal first fields share a
  // lead and the full comparison orders them.
  if (Format.FieldCount() > 1 && numbered(1)) {
    const bool hasSecond = (Key[keBitmap] & 0x40u) != 0;
    next =
        KeyFieldLead(Format.Field(1), hasSecond ? at + (hasFirst ? first.CoreSize : 0) : nullptr);
  }
  return (lead << 30) | (next >> 4);
}

// A key's SortLead and the key.
using TLeadKey = std::pair<uint64_t, const uint8_t*>;

}  // namespace

bool SortKeys(const TKeyFormat& Format, std::vector<const uint8_t*>& Keys) {
  std::vector<TLeadKey> entries;
  entries.reserve(Keys.size());
  for (const uint8_t* key : Keys) entries.emplace_back(SortLead(Format, key), key);
  // Most keys are told apart by their leads; the full comparison decides
  // only between keys whose leads are equal.
  const auto compare = [&Format](const TLeadKey& A, const TLeadKey& B) {
    // Different leads settle the order without looking at the keys, so keys with different leads
    // never compare as equal.
    if (A.first != B.first) return A.first < B.first ? -1 : 1;
    return Format.CompareKeys(0, nullptr, nullptr, A.second, B.second);
  };
  const auto less = [&compare](const TLeadKey& A, const TLeadKey& B) {
    const int32_t c = compare(A, B);
    // Equal keys are ordered by the 32-bit value at keAddress, so the sort order does not depend
    // on the input order.
    return c != 0 ? c < 0 : LoadU32(A.second + keAddress) < LoadU32(B.second + keAddress);
  };
  // Keys often come in order already, which one comparison per key
  // confirms.
  bool distinct = true;
  bool ordered = true;
  for (size_t i = 1; i < entries.size() && ordered; ++i) {
    const int32_t c = compare(entries[i - 1], entries[i]);
    if (c == 0) distinct = false;
    // The keys count as ordered only if no key follows a greater one and equal keys already appear
    // in keAddress order.
    if (c > 0 || (c == 0 && less(entries[i], entries[i - 1]))) ordered = false;
  }
  // In the already-ordered case, equal keys are adjacent, so the check above has already settled
  // whether all keys are distinct.
  if (!ordered) {
    // By their leads first, then each run of equal leads by the full
    // comparison.
    distinct = true;
    // After SortByNumber, each run of equal leads is found with find_if and only that run is
    // sorted with less.
    SortByNumber(entries);
    for (auto run = entries.begin(); run != entries.end();) {
      const auto end = std::find_if(run, entries.end(),
                                    [&run](const TLeadKey& K) { return K.first != run->first; });
      if (end - run > 1) {
        std::sort(run, end, less);
        // Equal keys can only share a lead, so checking neighbours within each run finds any
        // duplicate; the check stops at the first one.
        for (auto at = run + 1; at != end && distinct; ++at)
          if (compare(*(at - 1), *at) == 0) distinct = false;
      }
      run = end;
    }
  }
  // Keys is rewritten in sorted order; its size is unchanged.
  for (size_t i = 0; i < entries.size(); ++i) Keys[i] = entries[i].second;
  // Returns true when no two keys compare equal on all fields; keys told apart only by keAddress
  // count as duplicates.
  return distinct;
}

}  // namespace zel
