// The table cursor: field values by internal field number, and building a
// table definition from field and index definitions.
#include <cmath>
#include <cstring>

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelDatabaseCursorFields.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataUnit.h"
#include "platform/rtl/Strings.h"

namespace zel {

// ---------------------------------------------------------------- field access

void TZelDataSet::InternalFieldNoError(int32_t FieldNo) const {
  // Reached from GetInternalField when FieldNo falls outside 0 to Count-1; the rejected number is
  // passed as the format argument of the message.
  ZelDatabaseErrorFmt(ZelErrNumberOutOfRange, "TZelDataSet.GetInternalField", "%d", {FieldNo},
                      this);
}

// Field numbers are zero-based positions in the internal field list. The name comparison ignores
// case, the first match wins, and a name that matches nothing gives -1 rather than an error.
int32_t TZelDataSet::GetFieldNo(const std::string& Name) const {
  for (int32_t i = 0; i < GetInternalFieldCount(); ++i)
    if (plat::SameText(RecordMgr_->InternalFields().GetIndex(i)->FieldName(), Name)) return i;
  return -1;
}

// An out-of-range number is caught by the range check in GetInternalField before the type is read.
bool TZelDataSet::IsFieldBlob(int32_t FieldNo) const {
  return IsBlobFieldType(GetInternalField(FieldNo)->DataType());
}

// The null flag is one byte in the record: zero means null, and the setters below write 1 for a
// field that holds a value.
bool TZelDataSet::GetIsFieldNullFromRecBuf(const uint8_t* RecBuf, int32_t FieldNo) const {
  return RecBuf[GetInternalField(FieldNo)->NullFlagOffset()] == 0;
}

// Resolves and range-checks the number, then uses the item-based overload, which reads only the
// record buffer.
int32_t TZelDataSet::InternalGetFieldLength(int32_t FieldNo, const uint8_t* RecBuf) const {
  return InternalGetFieldLength(*GetInternalField(FieldNo), RecBuf);
}

// The length comes from a different place for each kind of field. A blob stores a 32-bit length at
// DataOffset+4. A fixed-width field always reports FieldSize, even when null. A variable field
// reports its size marker, for example 3 for "abc" in an ftString field defined with Size 10
// (FieldSize 11).
int32_t TZelDataSet::InternalGetFieldLength(const TInternalFieldItem& Field,
                                            const uint8_t* RecBuf) const {
  const TInternalFieldItem* f = &Field;
  const bool isNull = RecBuf[f->NullFlagOffset()] == 0;
  if (IsBlobFieldType(f->DataType()))
    return isNull ? 0 : static_cast<int32_t>(ix::LoadU32(RecBuf + f->DataOffset() + 4));
  if (!f->IsVariable()) return f->FieldSize();
  if (isNull) return 0;
  // A variable field with no size marker offset has no length to read, so it is reported as an
  // invalid type, named from the type-name table.
  if (f->SizeMarkerOffset() <= 0)
    ZelDatabaseError(ZelErrInvalidFieldType, "TZelDataSet.InternalGetFieldLength",
                     std::string(plat::FieldTypeNames[f->DataType()]), this);
  return f->ReadSizeMarker(RecBuf);
}

// Returns true only when the field holds a value. With a null Data pointer it only reports whether
// the field is null. Data must have room for FieldSize bytes.
bool TZelDataSet::DataSetGetFieldDataFromRecBuf(int32_t FieldNo, bool& IsNull, void* Data,
                                                const uint8_t* RecBuf) const {
  const TInternalFieldItem* f = GetInternalField(FieldNo);
  if (IsBlobFieldType(f->DataType()))
    ZelDatabaseErrorFmt(ZelErrInternal, "TZelDataSet.DataSetGetFieldData",
                        "Unable to use this method to access blob fields. Field : %d", {FieldNo},
                        this);
  IsNull = RecBuf[f->NullFlagOffset()] == 0;
  if (Data == nullptr || IsNull) return !IsNull;
  // The copy is capped at FieldSize. A shorter value first zero-fills the whole target, so "abc"
  // in an 11-byte field arrives as 3 bytes followed by 8 zeros.
  const int32_t length = std::min(InternalGetFieldLength(FieldNo, RecBuf), f->FieldSize());
  if (length < f->FieldSize()) std::memset(Data, 0, static_cast<size_t>(f->FieldSize()));
  std::memcpy(Data, RecBuf + f->DataOffset(), static_cast<size_t>(length));
  return true;
}

// Writes into any record buffer the caller supplies, not only the cursor's own, which is why it
// can be const.
void TZelDataSet::DataSetSetFieldDataToRecBuf(int32_t FieldNo, int32_t Length, bool IsNull,
                                              const void* Data, uint8_t* RecBuf) const {
  static const char* const Context = "TZelDataSet.DataSetSetFieldData";
  const TInternalFieldItem* f = GetInternalField(FieldNo);
  if (IsBlobFieldType(f->DataType()))
    ZelDatabaseError(ZelErrInternal, Context, "Unable to use this method to access blob fields",
                     this);
  uint8_t* p = RecBuf + f->DataOffset();
  // A null field is fully reset: the flag is 0, the data is zeroed and a variable field's size
  // marker is 0. This leaves no stale bytes behind for later comparisons.
  if (IsNull) {
    RecBuf[f->NullFlagOffset()] = 0;
    std::memset(p, 0, static_cast<size_t>(f->FieldSize()));
    if (f->IsVariable() && f->SizeMarkerOffset() > 0)
      ix::StoreU16(RecBuf + f->SizeMarkerOffset(), 0);
    return;
  }
  if (f->IsVariable() && Length < 0) PLAT_ASSERT(false, "Invalid data length in set field");
  // For a fixed-width field, a length of zero or less means the whole field. The variant setter
  // relies on this by passing 0, so an ftInteger writes FieldSize bytes.
  if (Length <= 0 && !f->IsVariable()) Length = f->FieldSize();
  if (Length > f->FieldSize() || Length < 0)
    ZelDatabaseError(ZelErrInternal, Context, "Field data length is out of range", this);
  // The size marker is 16 bits wide. SetTableDef caps a variable field's stored size at 256 bytes,
  // well within that.
  if (f->IsVariable()) ix::StoreU16(RecBuf + f->SizeMarkerOffset(), static_cast<uint16_t>(Length));
  RecBuf[f->NullFlagOffset()] = 1;
  // Zeroing before the copy clears any tail left by a longer previous value.
  if (Length < f->FieldSize()) std::memset(p, 0, static_cast<size_t>(f->FieldSize()));
  if (Length > 0) std::memcpy(p, Data, static_cast<size_t>(Length));
}

// Writes the cursor's current record buffer. The update privilege is checked before the length.
void TZelDataSet::DataSetSetFieldData(int32_t FieldNo, int32_t Length, bool IsNull,
                                      const void* Data) {
  const TInternalFieldItem* f = GetInternalField(FieldNo);
  CheckPrivilegePresent(f->PrivilegeFlags(), opUpdateDataBit);
  // Only what the field can hold: a string keeps room for its terminator.
  if (!IsNull &&
      Length > f->GetWriteableFieldSize() * (f->DataType() == plat::ftWideString ? 2 : 1))
    ZelDatabaseError(ZelErrInternal, "TZelDataSet.DataSetSetFieldData",
                     "Field data length is out of range", this);
  DataSetSetFieldDataToRecBuf(FieldNo, Length, IsNull, Data, RecBuf_.data());
}

plat::Variant TZelDataSet::DataSetGetFieldDataFromRecBufAsVariant(const uint8_t* RecBuf,
                                                                  int32_t FieldNo) const {
  return DataSetGetFieldDataFromRecBufAsVariant(RecBuf, *GetInternalField(FieldNo));
}

// A null flag gives a null Variant before the type is looked at. Blob fields and any type not
// listed below are rejected as invalid types.
plat::Variant TZelDataSet::DataSetGetFieldDataFromRecBufAsVariant(
    const uint8_t* RecBuf, const TInternalFieldItem& Field) const {
  const TInternalFieldItem* f = &Field;
  if (IsBlobFieldType(f->DataType()))
    ZelDatabaseError(ZelErrInvalidFieldType, "TZelDataSet.DataSetGetFieldDataAsVariant",
                     f->FieldName(), this);
  if (RecBuf[f->NullFlagOffset()] == 0) return plat::Variant::MakeNull();
  const uint8_t* p = RecBuf + f->DataOffset();
  switch (f->DataType()) {
    // Reads through DataSetGetFieldTextFromRecBuf, so the text length is the size marker, not a
    // search for a terminator.
    case plat::ftString: {
      std::string_view text;
      bool isNull = false;
      DataSetGetFieldTextFromRecBuf(RecBuf, Field, text, isNull);
      return plat::Variant(text);
    }
    case plat::ftWideString: {
      // A byte length of 6 gives 3 UTF-16 units. Each unit is loaded separately and the result is
      // turned into UTF-8 for the Variant.
      const int32_t bytes = InternalGetFieldLength(Field, RecBuf);
      std::u16string text(static_cast<size_t>(bytes / 2), u'\0');
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(ix::LoadU16(p + 2 * i));
      return plat::Variant(plat::WideToUtf8(text));
    }
    case plat::ftSmallint:
      // Smallint is sign-extended, so a stored 0xFFFF reads as -1. Word is widened to int32
      // without sign, so the same bits read as 65535.
      return plat::Variant(static_cast<int16_t>(ix::LoadU16(p)));
    case plat::ftWord:
      return plat::Variant(static_cast<int32_t>(ix::LoadU16(p)));
    case plat::ftInteger:
    case plat::ftAutoInc:
      return plat::Variant(static_cast<int32_t>(ix::LoadU32(p)));
    case plat::ftBoolean:
      return plat::Variant(p[0] != 0);
    case plat::ftFloat:
      return plat::Variant(ix::LoadDouble(p));
    case plat::ftDate:
    case plat::ftTime:
    case plat::ftDateTime:
      return plat::Variant::FromDateTime(ix::LoadDouble(p));
    // Currency is stored as a double. It is scaled by 10000 and rounded into the Currency's
    // integer Value, so a stored 12.5 gives 125000.
    case plat::ftCurrency: {
      plat::Currency c;
      c.Value = static_cast<int64_t>(std::llround(ix::LoadDouble(p) * 10000.0));
      return plat::Variant(c);
    }
    // BCD is stored as the raw 64-bit Currency Value, with no scaling here. The variant setter
    // writes that same integer back.
    case plat::ftBCD: {
      plat::Currency c;
      c.Value = static_cast<int64_t>(ix::LoadU64(p));
      return plat::Variant(c);
    }
    default:
      ZelDatabaseError(ZelErrInvalidFieldType, "TZelDataSet.DataSetGetFieldDataAsVariant",
                       f->FieldName(), this);
  }
}

// Returns false for anything but ftString and leaves Text and IsNull untouched. Text points into
// RecBuf, so it is valid only while that buffer lives and is unchanged.
bool TZelDataSet::DataSetGetFieldTextFromRecBuf(const uint8_t* RecBuf,
                                                const TInternalFieldItem& Field,
                                                std::string_view& Text, bool& IsNull) const {
  if (Field.DataType() != plat::ftString) return false;
  IsNull = RecBuf[Field.NullFlagOffset()] == 0;
  Text = IsNull ? std::string_view()
                : std::string_view(reinterpret_cast<const char*>(RecBuf + Field.DataOffset()),
                                   static_cast<size_t>(InternalGetFieldLength(Field, RecBuf)));
  return true;
}

// Handles only the three 16- and 32-bit integer kinds. It returns false for every other type
// without touching Value or IsNull.
bool TZelDataSet::DataSetGetFieldIntegerFromRecBuf(const uint8_t* RecBuf,
                                                   const TInternalFieldItem& Field, int64_t& Value,
                                                   bool& IsNull) const {
  const uint8_t* p = RecBuf + Field.DataOffset();
  switch (Field.DataType()) {
    case plat::ftSmallint:
      Value = static_cast<int16_t>(ix::LoadU16(p));
      break;
    case plat::ftWord:
      Value = ix::LoadU16(p);
      break;
    case plat::ftInteger:
    case plat::ftAutoInc:
      Value = static_cast<int32_t>(ix::LoadU32(p));
      break;
    default:
      return false;
  }
  // The value is read before the null flag, so a null field is forced to 0 rather than reporting
  // whatever bytes the data area holds.
  IsNull = RecBuf[Field.NullFlagOffset()] == 0;
  if (IsNull) Value = 0;
  return true;
}

void TZelDataSet::DataSetSetFieldDataToRecBufAsVariant(uint8_t* RecBuf, int32_t FieldNo,
                                                       const plat::Variant& Value) const {
  const TInternalFieldItem* f = GetInternalField(FieldNo);
  // Both a null and an empty Variant clear the field through the null path of the record-buffer
  // setter.
  if (Value.IsNull() || Value.IsEmpty()) {
    DataSetSetFieldDataToRecBuf(FieldNo, 0, true, nullptr, RecBuf);
    return;
  }
  // The fixed-width encodings are built in this zeroed 8-byte scratch area and written at the end
  // with Length 0. The record-buffer setter then copies FieldSize bytes from it.
  uint8_t bytes[8] = {};
  switch (f->DataType()) {
    case plat::ftString: {
      // A text too long for the field keeps the whole characters that fit.
      const std::string text = plat::CutToCharBoundary(
          Value.AsString(), static_cast<size_t>(f->GetWriteableFieldSize()));
      DataSetSetFieldDataToRecBuf(FieldNo, static_cast<int32_t>(text.size()), false, text.data(),
                                  RecBuf);
      return;
    }
    case plat::ftWideString: {
      // The cut is counted in 16-bit units, the same measure that DataSetSetFieldData doubles into
      // bytes.
      std::u16string text = plat::Utf8ToWide(Value.AsString());
      text.resize(std::min(text.size(), static_cast<size_t>(f->GetWriteableFieldSize())));
      // Never half of a surrogate pair.
      if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
      // Each unit is stored through StoreU16, matching the per-unit LoadU16 in the reader.
      std::vector<uint8_t> data(text.size() * 2);
      for (size_t i = 0; i < text.size(); ++i) ix::StoreU16(data.data() + 2 * i, text[i]);
      DataSetSetFieldDataToRecBuf(FieldNo, static_cast<int32_t>(data.size()), false, data.data(),
                                  RecBuf);
      return;
    }
    case plat::ftSmallint:
    case plat::ftWord: {
      // Cut to 16 bits, 40000 would read back as -25536.
      const int32_t value = Value.AsInteger();
      const bool word = f->DataType() == plat::ftWord;
      // The error kind follows the sign: 70000 into a Word is above maximum, and -1 into a Word is
      // below minimum.
      if (value > (word ? 65535 : 32767) || value < (word ? 0 : -32768))
        ZelDatabaseError(value > 0 ? ZelErrAboveMaximum : ZelErrBelowMinimum,
                         "TZelDataSet.DataSetSetFieldDataAsVariant",
                         std::to_string(value) + " : " + f->FieldName(), this);
      ix::StoreU16(bytes, static_cast<uint16_t>(value));
      break;
    }
    case plat::ftInteger:
    case plat::ftAutoInc:
      // No range check is made here; AsInteger's result is stored as its 32 bits.
      ix::StoreU32(bytes, static_cast<uint32_t>(Value.AsInteger()));
      break;
    case plat::ftBoolean:
      bytes[0] = Value.AsBoolean() ? 1 : 0;
      break;
    case plat::ftFloat:
    // Currency shares the double encoding with Float. This is what the reader scales by 10000 and
    // rounds.
    case plat::ftCurrency:
      ix::StoreDouble(bytes, Value.AsFloat());
      break;
    case plat::ftDate:
    case plat::ftTime:
    case plat::ftDateTime:
      ix::StoreDouble(bytes, Value.AsDateTime());
      break;
    case plat::ftBCD:
      // Stores the Currency's scaled 64-bit integer unchanged, so the reader gets the same Value
      // back.
      ix::StoreU64(bytes, static_cast<uint64_t>(Value.AsCurrency().Value));
      break;
    default:
      ZelDatabaseError(ZelErrInvalidFieldType, "TZelDataSet.DataSetSetFieldDataAsVariant",
                       f->FieldName(), this);
  }
  DataSetSetFieldDataToRecBuf(FieldNo, 0, false, bytes, RecBuf);
}

// ---------------------------------------------------------------- definition building

void TZelDataSet::ValidateObjectName(const std::string& Name, const std::string& Context) const {
  // Only the word ALL, in any letter case, is refused. Context names the kind of object in the
  // message.
  if (plat::SameText(Name, "ALL"))
    ZelDatabaseError(ZelErrReservedName, "TZelDataSet.ValidateObjectName", Name + ": " + Context,
                     this);
}

// The table is created from TableDef_, so SetTableDef or SetTableDefFromRSDefs must have filled it
// first. The cursor must be connected and not active.
void TZelDataSet::InternalCreateTable() {
  CheckConnected();
  CheckInternalInactive();
  DataBase_->CreateTable(*TableDef_, true, false);
}

// Positions are 1-based: the loop starts at 1 and ends when ExtractFieldName has moved pos past
// the string's length. Empty names are dropped, so an empty Names gives an empty list.
std::vector<std::string> SplitFieldNames(const std::string& Names) {
  std::vector<std::string> list;
  int32_t pos = 1;
  while (pos <= static_cast<int32_t>(Names.size())) {
    std::string name = plat::ExtractFieldName(Names, pos);
    if (!name.empty()) list.push_back(std::move(name));
  }
  return list;
}

// A case-insensitive membership test, used for the case-insensitive and descending field lists.
bool ContainsFieldName(const std::vector<std::string>& Names, const std::string& Name) {
  for (const std::string& n : Names)
    if (plat::SameText(n, Name)) return true;
  return false;
}

namespace {

// Relies on the order of the platform field-type enumeration: everything from ftBlob through
// ftCursor is refused as a range. Byte, ADT, array, reference and dataset types are refused one by
// one.
bool CanBeIndexed(plat::TFieldType Type) {
  using namespace plat;
  if (Type == ftBytes || Type == ftVarBytes) return false;
  if (Type >= ftBlob && Type <= ftCursor) return false;
  return Type != ftADT && Type != ftArray && Type != ftReference && Type != ftDataSet;
}

// The hidden key part that makes every key of a non-unique index unique: the
// record's logical record number.
void AddLogicalRecNoKey(TKeyFields& Keys, const std::string& IndexName, bool Hidden,
                        int32_t KeyIndex) {
  // The key part reads a 4-byte integer at the fixed record offset rpLogicalRecordNo. It has no
  // null flag and no physical field, both marked with -1.
  TKeyFieldItem* key = Keys.Add();
  key->SetIndexName(IndexName);
  key->SetHidden(Hidden);
  key->SetFieldName(LogicalRecNoIndexName);
  key->SetDataType(plat::ftInteger);
  key->SetFieldSize(4);
  key->SetRecBufOffset(rpLogicalRecordNo);
  key->SetNullFlagOffset(-1);
  key->SetPhysicalFieldNo(-1);
  key->SetKeyIndex(KeyIndex);
}

}  // namespace

// Keys and index definitions are always rebuilt. With IndexesOnly, the existing field layout and
// table settings stay as they are, and the indexes are resolved against those existing fields.
void TZelDataSet::SetTableDef(bool MemoryTable, bool IndexesOnly, const plat::TFieldDefs& FieldDefs,
                              const plat::TIndexDefs& IndexDefs) {
  static const char* const Context = "TZelDataSet.SetTableDef";
  TTableDef& def = *TableDef_;
  def.KeyFields().Clear();
  def.InternalIndexDefs().Clear();
  if (!IndexesOnly) {
    def.Clear();
    def.SetMemory(MemoryTable);
    def.SetTableName(TableName_);
    def.SetSortOrder(SortOrder_);
    def.SetDefaultBlobSize(BlobBlockSize_);
    def.SetBlobCompression(BlobCompression_);
    def.SetEncryptionLevel(EncryptionLevel_);
    def.SetEncrypted(EncryptionLevel_ != encNone);
    // An encrypted table is stored under a scrambled alternate name; otherwise the alternate name
    // is the table name.
    def.SetAltName(def.Encrypted() ? ScrambleTableName(TableName_) : TableName_);
    CheckTableName(TableName_, Context, this);
    ValidateObjectName(TableName_, "Table");
    const int32_t count = FieldDefs.Count();
    if (count < 1 || count > MaxInternalFields)
      ZelDatabaseErrorFmt(ZelErrFieldCountInCreate, Context, SzelValueOutOfRangeFmt,
                          {count, int32_t{1}, int32_t{MaxInternalFields}}, this);
    for (int32_t i = 0; i < count; ++i) {
      const plat::TFieldDef* fd = FieldDefs.Items(i);
      // The engine's own tables may use the reserved word ("ALL" privileges).
      if (!InternalTableFlag_) ValidateObjectName(fd->Name(), "Field");
      // A field name must have 1 to 40 characters.
      if (fd->Name().empty() || fd->Name().size() > 40)
        ZelDatabaseErrorFmt(ZelErrInvalidFieldName, Context, SzelStringInvalidFmt,
                            {fd->Name(), int32_t{1}, int32_t{40}}, this);
      TInternalFieldItem* item = def.InternalFields().Add();
      item->SetDataType(fd->DataType());
      // FieldNo is one-based and FieldIndex is zero-based; index keys record FieldIndex as their
      // physical field number.
      item->SetFieldNo(i + 1);
      item->SetFieldIndex(i);
      item->SetRequired(fd->Required());
      int32_t stored = -1;
      switch (fd->DataType()) {
        case plat::ftString:
          // The stored size keeps room for a terminator: an ftString of Size 20 stores 21 bytes,
          // and an ftWideString of Size 20 stores 42. The 2 to 256 check below therefore allows
          // string Size 1 to 255 and wide Size 0 to 127.
          stored = fd->Size() + 1;
          break;
        case plat::ftWideString:
          stored = 2 * fd->Size() + 2;
          break;
        case plat::ftBytes:
          // ftBytes keeps its Size as the field size, from 2 to 256 bytes, and stays fixed-width.
          if (fd->Size() < 2 || fd->Size() > 256)
            ZelDatabaseErrorFmt(ZelErrInvalidFieldLength, Context, SzelStringInvalidFmt,
                                {fd->Name(), int32_t{1}, int32_t{255}}, this);
          item->SetFieldSize(fd->Size());
          break;
        case plat::ftBCD:
          // For BCD, Size is taken as the number of decimal places, not as a byte size.
          item->SetNumDecimalPlaces(fd->Size());
          break;
        default:
          break;
      }
      // Only the two string types set stored, and only they become variable fields with a size
      // marker.
      if (stored >= 0) {
        if (stored < 2 || stored > 256)
          ZelDatabaseErrorFmt(ZelErrInvalidFieldLength, Context, SzelStringInvalidFmt,
                              {fd->Name(), int32_t{1}, int32_t{255}}, this);
        item->SetFieldSize(stored);
        item->SetIsVariable(true);
      }
      item->SetFieldName(fd->Name());
    }
    def.SetVersion(ZelEngineVersion);
    def.InternalFields().SetDataVersion(CurrentDataVersion);
    // Offsets are assigned only after every field is added. RecordSize and UsesBlobs are read only
    // after the layout is set and opened.
    def.InternalFields().SetDefaultOffsets();
    def.InternalFields().Open();
    def.SetRecordSize(def.InternalFields().RecordSize());
    def.SetUsesBlobs(def.InternalFields().UsesBlobs());
    PLAT_ASSERT(def.RecordSize() > 0, "Record size = 0");
  }

  // At most 32 index definitions are accepted.
  if (IndexDefs.Count() > 32)
    ZelDatabaseErrorFmt(ZelErrTooManyIndexes, Context, "Maximum allowed is %d", {int32_t{32}},
                        this);
  // Builds one internal index and its key parts. Sequence is the index's position among the
  // definitions.
  const auto addIndex = [&](const std::string& Name, const std::string& FieldNames,
                            plat::TIndexOptions Options, const std::string& CaseIns,
                            const std::string& Desc, int32_t Sequence) {
    TInternalIndexDef* index = def.InternalIndexDefs().Add();
    index->SetIndexName(Name);
    index->SetUnique(Options.Contains(plat::ixUnique));
    index->SetPrimary(Options.Contains(plat::ixPrimary));
    index->SetMaintained(true);
    index->SetMemory(def.Memory());
    index->SetIndexSequence(Sequence);
    index->SetIndexKeyType(ikMinStringLen);
    // An option covers every key part only when its per-field list is empty. With ixDescending and
    // DescFields "City", only City is descending.
    const bool allCaseIns = Options.Contains(plat::ixCaseInsensitive) && CaseIns.empty();
    const bool allDesc = Options.Contains(plat::ixDescending) && Desc.empty();
    const std::vector<std::string> caseIns = SplitFieldNames(CaseIns);
    const std::vector<std::string> desc = SplitFieldNames(Desc);
    TKeyFields keys;
    int32_t k = 0;
    for (const std::string& name : SplitFieldNames(FieldNames)) {
      // A part named exactly like LogicalRecNoIndexName, compared with case, becomes a visible
      // record-number key instead of a field lookup.
      const TInternalFieldItem* field =
          name == LogicalRecNoIndexName ? nullptr : def.InternalFields().FindField(name);
      if (name == LogicalRecNoIndexName) {
        AddLogicalRecNoKey(keys, Name, false, k++);
        continue;
      }
      if (field == nullptr) ZelDatabaseError(ZelErrNoSuchField, Context, name, this);
      if (!CanBeIndexed(field->DataType()))
        ZelDatabaseError(ZelErrFieldNotIndexable, Context, name, this);
      // A string key needs a nonzero field size.
      if ((field->DataType() == plat::ftString || field->DataType() == plat::ftWideString) &&
          field->FieldSize() == 0)
        ZelDatabaseErrorFmt(ZelErrInternal, Context, SzelValueInvalidFmt, {name}, this);
      TKeyFieldItem* key = keys.Add();
      key->SetIndexName(Name);
      key->SetFieldName(field->FieldName());
      key->SetFieldSize(field->FieldSize());
      key->SetDataType(field->DataType());
      key->SetIsVariable(field->IsVariable());
      // The key copies the field's offsets, so key values are read straight from the record
      // buffer.
      key->SetPhysicalFieldNo(field->FieldIndex());
      key->SetRecBufOffset(field->DataOffset());
      key->SetNullFlagOffset(field->NullFlagOffset());
      key->SetSizeMarkerOffset(field->SizeMarkerOffset());
      key->SetCaseInsensitive(allCaseIns || ContainsFieldName(caseIns, name));
      key->SetDescending(allDesc || ContainsFieldName(desc, name));
      key->SetKeyIndex(k++);
    }
    // Non-unique, non-primary indexes get the record number as a last, hidden part. Two rows with
    // the same City then still have distinct keys. The record-number index itself already ends in
    // that key.
    if (!index->Unique() && !index->Primary() && FieldNames != LogicalRecNoIndexName)
      AddLogicalRecNoKey(keys, Name, true, k++);
    // Key data starts after a bitmap sized by the part count, including any hidden part.
    index->SetKeyDataOffset(CalculateKeyBitmapSize(keys.Count()));
    index->SetIndexPageSize(DefaultIndexPageSize);
    CalculateIndexDefSizes(*index, keys);
    // Key parts of all indexes are appended to one list in index order, told apart by their
    // IndexName.
    for (int32_t i = 0; i < keys.Count(); ++i) def.KeyFields().Add()->Assign(keys.Items(i));
  };
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const plat::TIndexDef* id = IndexDefs.Items(i);
    addIndex(id->Name(), id->Fields(), id->Options(), id->CaseInsFields(), id->DescFields(), i);
  }
  // With no index definitions, a single index keyed only on the logical record number is added, at
  // sequence 0.
  if (IndexDefs.Count() == 0) addIndex(LogicalRecNoIndexName, LogicalRecNoIndexName, {}, "", "", 0);
}

// Deleted entries are skipped and the rest keep their order. With fields A, deleted B and C, C
// becomes field number 2. The cursor's Memory_ flag decides the memory setting.
void TZelDataSet::SetTableDefFromRSDefs(bool IndexesOnly, const TRestructureFieldDefs& FieldDefs,
                                        const TRestructureIndexDefs& IndexDefs) {
  plat::TFieldDefs fields;
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TRestructureFieldDef* f = FieldDefs.Items(i);
    if (f->ChangeStatus() == dcDeleted) continue;
    plat::TFieldDef* def = fields.AddFieldDef();
    def->SetName(f->Name());
    def->SetDataType(f->DataType());
    def->SetSize(f->Size());
    def->SetPrecision(f->Precision());
    def->SetRequired(f->Required());
  }
  plat::TIndexDefs indexes;
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const TRestructureIndexDef* x = IndexDefs.Items(i);
    if (x->ChangeStatus() == dcDeleted) continue;
    plat::TIndexDef* def = indexes.AddIndexDef();
    def->SetName(x->Name());
    def->SetFields(x->Fields());
    def->SetCaseInsFields(x->CaseInsFields());
    def->SetDescFields(x->DescFields());
    def->SetOptions(x->Options());
  }
  SetTableDef(Memory_, IndexesOnly, fields, indexes);
}

}  // namespace zel
