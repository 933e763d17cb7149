/*
 * Tests the index key format: how a TKeyFormat, set up from the key fields of a record layout,
 * builds keys from records and from variant values, how large keys, bitmaps and index pages come
 * out, how two keys compare, and how SortKeys orders many keys. The Layout helper holds the record
 * fields, one index over all of them, the format set up from that index and a zeroed record
 * buffer. Tests fill the record or pass variants, then build keys into buffers one byte longer
 * than the maximum key size. Comparisons are checked both ways and again through the decoded
 * search-key form. A second format, built on a literal collation reference, checks random text
 * keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/StorageTestSupport.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDataUnit.h"
#include "engine/storage/zelIndexUnit.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Strings.h"

namespace zel {
namespace {

using plat::VarArrayOf;
using plat::Variant;

using storagetest::ExpectError;

// One column of a test layout. Tests fill it positionally, so the order Size, CaseInsensitive,
// Descending matters: {"I", ftInteger, 0, false, true} is a descending integer.
struct FieldDesc {
  const char* Name;
  plat::TFieldType Type;
  int32_t Size = 0;  // stored size of strings
  bool CaseInsensitive = false;
  bool Descending = false;
};

// A record layout of the given fields and the key fields of one index over
// all of them, in order.
struct Layout {
  // The order of steps matters: all record fields are added and then placed by SetDefaultOffsets
  // before any key field is made, because each key field is built from a placed record field.
  explicit Layout(const std::vector<FieldDesc>& Columns, TSortOrder Order = soANSI,
                  TIndexKeyType KeyType = ikMinStringLen) {
    for (size_t i = 0; i < Columns.size(); ++i) {
      TInternalFieldItem* f = fields.Add();
      f->SetFieldName(Columns[i].Name);
      // Records hold BCD amounts in 8 bytes, laid out like a currency field.
      f->SetDataType(Columns[i].Type == plat::ftBCD ? plat::ftCurrency : Columns[i].Type);
      if (Columns[i].Size > 0) f->SetFieldSize(Columns[i].Size);
      f->SetFieldIndex(static_cast<int32_t>(i));
    }
    fields.SetDefaultOffsets();
    for (size_t i = 0; i < Columns.size(); ++i) {
      const TInternalFieldItem* f = fields.GetIndex(static_cast<int32_t>(i));
      TKeyFieldItem* k = storagetest::AddKeyField(keys, *f);
      k->SetIndexName("IX");
      // The key keeps the declared type (a BCD field's record slot is laid
      // out as currency).
      k->SetDataType(Columns[i].Type);
      k->SetCaseInsensitive(Columns[i].CaseInsensitive);
      k->SetDescending(Columns[i].Descending);
      k->SetKeyIndex(static_cast<int32_t>(i));
    }
    // The comparison function is chosen once here: soANSI takes DBANSICompareStrings, any other
    // order DBASCIICompareStrings.
    format.Setup(keys, 0, 0, KeyType,
                 Order == soANSI ? DBANSICompareStrings : DBASCIICompareStrings);
    // Every null flag starts at 0, so each field reads as null until SetInt or SetString marks it
    // present.
    record.assign(static_cast<size_t>(fields.RecordSize()), 0);
  }

  const TInternalFieldItem& Field(int32_t I) const { return *fields.GetIndex(I); }
  // Marks the field present (flag 1) and copies the four bytes of V in host byte order into its
  // data slot.
  void SetInt(int32_t I, int32_t V) {
    record[static_cast<size_t>(Field(I).NullFlagOffset())] = 1;
    std::memcpy(record.data() + Field(I).DataOffset(), &V, 4);
  }
  // Writes the length into the field's two-byte size marker and the text into the data slot; the
  // length is not checked against the declared size, which BuildingFromARecord relies on.
  void SetString(int32_t I, const std::string& S) {
    record[static_cast<size_t>(Field(I).NullFlagOffset())] = 1;
    const uint16_t len = static_cast<uint16_t>(S.size());
    std::memcpy(record.data() + Field(I).SizeMarkerOffset(), &len, 2);
    std::memcpy(record.data() + Field(I).DataOffset(), S.data(), S.size());
  }
  void SetNull(int32_t I) { record[static_cast<size_t>(Field(I).NullFlagOffset())] = 0; }

  // Values may be one variant, which fills the first key field, or an array filling the fields in
  // order; fields given no value are left null.
  std::vector<uint8_t> KeyOf(const Variant& Values) const {
    std::vector<uint8_t> key(static_cast<size_t>(format.MaximumKeySize()) + 1, 0);
    format.BuildFromVariants(key.data(), Values, "test");
    return key;
  }
  std::vector<uint8_t> KeyOfRecord() const {
    std::vector<uint8_t> key(static_cast<size_t>(format.MaximumKeySize()) + 1, 0);
    format.BuildFromRecord(key.data(), record.data());
    return key;
  }

  // Public so that tests can read the format and key fields and patch the record bytes directly.
  TInternalFields fields;
  TKeyFields keys;
  TKeyFormat format;
  std::vector<uint8_t> record;
};

// Cuts a key buffer to the entry length held little-endian in its first two bytes: an entry
// starting 0x0F 0x00 keeps 15 bytes.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& Key) {
  return {Key.begin(), Key.begin() + (Key[0] | (Key[1] << 8))};
}

// An integer key has a fixed size, so both key types must give the same 15-byte entry.
TEST(IndexKeys, IntegerKeyEntryBytes) {
  // Integer key 5 of the record at 0x7010, in both key layouts.
  for (TIndexKeyType type : {ikFixed, ikMinStringLen}) {
    Layout l({{"ID", plat::ftInteger}}, soANSI, type);
    EXPECT_EQ(l.format.MaximumKeySize(), 15);
    l.SetInt(0, 5);
    std::vector<uint8_t> key = l.KeyOfRecord();
    // The record address is stored into the entry's address slot after the key is built, so the
    // expected bytes include it.
    ix::StoreU32(key.data() + keAddress, 0x7010);
    const std::vector<uint8_t> expected = {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x70,
                                           0x00, 0x00, 0x80, 0x05, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(key), expected) << type;
  }
}

// The maximum key size is a 10-byte header, the bitmap, and each field's size; for the mixed row
// that is 10 + 1 + 1 + 2 + 2 + 8 * 4 = 48, and for eight booleans 10 + 2 + 8 = 20.
TEST(IndexKeys, SizesFollowTheKeyFields) {
  struct Case {
    std::vector<FieldDesc> Fields;
    int32_t Bitmap;
    int32_t MaxKey;
  };
  const std::vector<Case> cases = {
      {{{"I", plat::ftInteger}}, 1, 15},
      // A string declared 21 adds 2 + 21.
      {{{"S", plat::ftString, 21}}, 1, 10 + 1 + 2 + 21},
      {{{"A", plat::ftBoolean},
        {"B", plat::ftSmallint},
        {"C", plat::ftWord},
        {"D", plat::ftFloat},
        {"E", plat::ftCurrency},
        {"F", plat::ftBCD},
        {"G", plat::ftDateTime}},
       1,
       10 + 1 + 1 + 2 + 2 + 8 * 4},
      // Eight key fields take two bitmap bytes.
      {{{"A", plat::ftBoolean},
        {"B", plat::ftBoolean},
        {"C", plat::ftBoolean},
        {"D", plat::ftBoolean},
        {"E", plat::ftBoolean},
        {"F", plat::ftBoolean},
        {"G", plat::ftBoolean},
        {"H", plat::ftBoolean}},
       2,
       10 + 2 + 8},
      {{{"W", plat::ftWideString, 42}, {"T", plat::ftTime}}, 1, 10 + 1 + 2 + 42 + 8},
  };
  // The format and the key field collection must work out the same maximum for every case.
  for (const Case& c : cases) {
    Layout l(c.Fields);
    EXPECT_EQ(l.format.BitmapSize(), c.Bitmap);
    EXPECT_EQ(l.format.MaximumKeySize(), c.MaxKey);
    EXPECT_EQ(l.keys.CalculateMaximumKeySize(), c.MaxKey);
  }
  // Keys up to 500 bytes, and up to 2032, take 4096-byte index pages; a 4080-byte key takes 6144.
  for (int32_t size : {15, 100, 499, 500}) EXPECT_EQ(CalculateIndexPageSize(size), 4096) << size;
  EXPECT_EQ(CalculateIndexPageSize(2032), 4096);
  EXPECT_EQ(CalculateIndexPageSize(4080), 6144);

  // A field type that cannot be a key.
  TKeyFields keys;
  keys.Add()->SetDataType(plat::ftBlob);
  try {
    // A blob key field has no key size, so the calculation raises a plat::Exception naming the
    // type.
    CalculateMaximumKeySize(keys, 1);
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.Message(), "Error in setting CoreDataSize - field type not found: Blob");
  }
}

// A 487-byte string makes 10 + 1 + 2 + 487 = 500, the largest key accepted; one byte more makes
// 501 and raises 0x2582 with the index name in the message.
TEST(IndexKeys, DefinitionOfMoreThan500BytesIsRefused) {
  Layout fits({{"S", plat::ftString, 500 - 13}});
  TInternalIndexDefs fitDefs;
  TInternalIndexDef* def = fitDefs.Add();
  def->SetIndexName("Big");
  CalculateIndexDefSizes(*def, fits.keys);
  EXPECT_EQ(def->MaximumKeySize(), 500);
  EXPECT_EQ(def->KeyDataOffset(), 1);
  EXPECT_EQ(def->IndexPageSize(), 4096u);

  Layout big({{"S", plat::ftString, 500 - 12}});
  TInternalIndexDefs defs;
  TInternalIndexDef* bigDef = defs.Add();
  bigDef->SetIndexName("Big");
  ExpectError(0x2582, "Big", [&] { CalculateIndexDefSizes(*bigDef, big.keys); });
}

// The two fields with values are flagged in the bitmap, the null one is not, and the null takes no
// bytes in the entry.
TEST(IndexKeys, BuildingFromARecord) {
  Layout l({{"I", plat::ftInteger}, {"S", plat::ftString, 11}, {"W", plat::ftSmallint}});
  l.SetInt(0, -7);
  l.SetString(1, "abc");
  l.SetNull(2);
  std::vector<uint8_t> key = l.KeyOfRecord();
  // 10 + bitmap + 4 + 2 + 3: the null field takes nothing.
  EXPECT_EQ(Bytes(key).size(), 10u + 1 + 4 + 2 + 3);
  EXPECT_EQ(key[keBitmap], 0xC0);
  EXPECT_EQ(l.format.KeyAsStrings(key.data()), "-7; abc; null");

  // A size marker beyond the field is not followed past the field.
  const uint16_t huge = 60000;
  // The marker says 60000 but the field holds 11 bytes, so the key copies 11: 10 + 1 + 4 + 2 + 11
  // = 28 bytes.
  std::memcpy(l.record.data() + l.Field(1).SizeMarkerOffset(), &huge, 2);
  key = l.KeyOfRecord();
  EXPECT_EQ(Bytes(key).size(), 10u + 1 + 4 + 2 + 11);

  // All null: just the header and the bitmap, before any key with a value.
  for (int32_t i = 0; i < 3; ++i) l.SetNull(i);
  // With no field holding a value only the 10-byte header and one bitmap byte remain, and that key
  // sorts before even the smallest integer.
  const std::vector<uint8_t> empty = l.KeyOfRecord();
  EXPECT_EQ(Bytes(empty).size(), 11u);
  EXPECT_LT(l.format.CompareKeys(0, nullptr, nullptr, empty.data(),
                                 l.KeyOf(VarArrayOf({Variant(-2147483647 - 1)})).data()),
            0);

  // Fixed keys are padded with zeros to the full size.
  Layout f({{"I", plat::ftInteger}, {"S", plat::ftString, 11}}, soANSI, ikFixed);
  f.SetInt(0, 1);
  f.SetString(1, "x");
  key = f.KeyOfRecord();
  EXPECT_EQ(Bytes(key).size(), static_cast<size_t>(f.format.MaximumKeySize()));
  for (size_t i = 10 + 1 + 4 + 2 + 1; i < Bytes(key).size(); ++i) EXPECT_EQ(key[i], 0) << i;
}

// The hidden part is added after construction and the format set up again, so it counts as a key
// field but not as a visible one.
TEST(IndexKeys, APartWithoutNullFlagAlwaysHasAValue) {
  // The hidden record-number part of a non-unique index has no null flag.
  Layout l({{"I", plat::ftInteger}});
  TKeyFieldItem* hidden = l.keys.Add();
  hidden->SetFieldName("_RecNo");
  hidden->SetDataType(plat::ftInteger);
  hidden->SetRecBufOffset(6);
  // A null flag offset of -1 means the part has no flag, so it is read as present from record
  // offset 6 even though the record holds no such field.
  hidden->SetNullFlagOffset(-1);
  hidden->SetHidden(true);
  l.format.Setup(l.keys, 0, 0, ikMinStringLen, DBANSICompareStrings);
  EXPECT_EQ(l.format.VisibleFieldCount(), 1);
  const int32_t recNo = 77;
  std::memcpy(l.record.data() + 6, &recNo, 4);
  const std::vector<uint8_t> key = l.KeyOfRecord();
  EXPECT_EQ(l.format.KeyAsStrings(key.data()), "null; 77");
}

// A BCD key reads 2.5 back exactly, though its record slot is laid out as currency.
TEST(IndexKeys, BuildingFromVariants) {
  Layout l({{"I", plat::ftInteger},
            {"S", plat::ftString, 6},
            {"B", plat::ftBoolean},
            {"C", plat::ftBCD},
            {"W", plat::ftWideString, 8}});
  struct Case {
    Variant Values;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {Variant(12), "12; null; null; null; null"},
      {VarArrayOf({Variant(1), Variant("hello")}), "1; hello; null; null; null"},
      {VarArrayOf({plat::Null(), Variant("xy"), Variant(true), Variant(2.5), Variant("ab")}),
       "null; xy; True; 2.5; ab"},
      // Strings are cut as the field would cut them: 5 bytes of a 6-byte
      // field, 3 characters of an 8-byte wide field, whole characters only.
      {VarArrayOf({Variant(0), Variant("abcdefgh"), Variant(false), Variant(0), Variant("abcdef")}),
       "0; abcde; False; 0; abc"},
      {VarArrayOf({Variant(0), Variant("abcd\xC3\xA9")}), "0; abcd; null; null; null"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> key = l.KeyOf(c.Values);
    EXPECT_EQ(l.format.KeyAsStrings(key.data()), c.Text);
  }
  // The variant key and the record key agree byte for byte.
  l.SetInt(0, 42);
  l.SetString(1, "abc");
  EXPECT_EQ(Bytes(l.KeyOfRecord()), Bytes(l.KeyOf(VarArrayOf({Variant(42), Variant("abc")}))));
}

// One comparison: A against B on a one-field layout, with optional markers.
struct CompareCase {
  std::string Name;
  FieldDesc Field;
  TSortOrder Order;
  Variant A;
  Variant B;
  int Sign;
};

// CompareKeys may return any magnitude (the eof-against-bof case expects 2), so only signs are
// compared.
int SignOf(int32_t V) {
  return V < 0 ? -1 : (V > 0 ? 1 : 0);
}

// The long strings share 290 leading bytes and differ only in their last, so comparison must go on
// to byte 300 of a 401-byte field.
TEST(IndexKeys, CompareKeysTable) {
  const std::string longA = std::string(290, 'q') + "aaaaaaaaaa";
  const std::string longB = std::string(290, 'q') + "aaaaaaaaab";
  const std::vector<CompareCase> cases = {
      {"int extremes", {"I", plat::ftInteger}, soANSI, Variant(-2147483647 - 1), Variant(1), -1},
      {"int equal", {"I", plat::ftInteger}, soANSI, Variant(9), Variant(9), 0},
      {"null before value",
       {"I", plat::ftInteger},
       soANSI,
       plat::Null(),
       Variant(-2147483647 - 1),
       -1},
      {"nulls equal", {"I", plat::ftInteger}, soANSI, plat::Null(), plat::Null(), 0},
      {"desc 5 before 3",
       {"I", plat::ftInteger, 0, false, true},
       soANSI,
       Variant(5),
       Variant(3),
       -1},
      {"desc null last",
       {"I", plat::ftInteger, 0, false, true},
       soANSI,
       plat::Null(),
       Variant(3),
       1},
      {"smallint signed", {"S", plat::ftSmallint}, soANSI, Variant(-1), Variant(1), -1},
      {"word unsigned", {"W", plat::ftWord}, soANSI, Variant(65535), Variant(1), 1},
      {"autoinc", {"A", plat::ftAutoInc}, soANSI, Variant(3), Variant(4), -1},
      {"boolean", {"B", plat::ftBoolean}, soANSI, Variant(false), Variant(true), -1},
      {"float", {"F", plat::ftFloat}, soANSI, Variant(-0.5), Variant(0.25), -1},
      {"float desc", {"F", plat::ftFloat, 0, false, true}, soANSI, Variant(-0.5), Variant(0.25), 1},
      {"currency", {"C", plat::ftCurrency}, soANSI, Variant(10.01), Variant(10.0), 1},
      {"datetime", {"D", plat::ftDateTime}, soANSI, Variant(36000.5), Variant(36000.25), 1},
      {"bcd fractions", {"N", plat::ftBCD}, soANSI, Variant(1.5), Variant(1.2), 1},
      {"ansi case", {"S", plat::ftString, 21}, soANSI, Variant("abc"), Variant("ABC"), -1},
      {"ansi ci", {"S", plat::ftString, 21, true}, soANSI, Variant("abc"), Variant("ABC"), 0},
      {"ansi ci order", {"S", plat::ftString, 21, true}, soANSI, Variant("abd"), Variant("ABC"), 1},
      {"ansi accent",
       {"S", plat::ftString, 21},
       soANSI,
       Variant("\xC3\xA9t\xC3\xA9"),
       Variant("f"),
       -1},
      {"ansi prefix", {"S", plat::ftString, 21}, soANSI, Variant("ab"), Variant("abc"), -1},
      {"ascii case", {"S", plat::ftString, 21}, soASCII, Variant("abc"), Variant("ABC"), 1},
      {"ascii ci", {"S", plat::ftString, 21, true}, soASCII, Variant("abc"), Variant("ABC"), 0},
      {"ascii accent",
       {"S", plat::ftString, 21},
       soASCII,
       Variant("\xC3\xA9t\xC3\xA9"),
       Variant("f"),
       1},
      {"ascii desc",
       {"S", plat::ftString, 21, false, true},
       soASCII,
       Variant("a"),
       Variant("b"),
       1},
      {"long strings", {"S", plat::ftString, 401}, soANSI, Variant(longA), Variant(longB), -1},
      {"long strings ascii",
       {"S", plat::ftString, 401},
       soASCII,
       Variant(longB),
       Variant(longA),
       1},
      {"wide ci",
       {"W", plat::ftWideString, 42, true},
       soANSI,
       Variant("\xC3\xA9tAb"),
       Variant("\xC3\x89TaB"),
       0},
      {"wide", {"W", plat::ftWideString, 42}, soANSI, Variant("b"), Variant("ab"), 1},
  };
  // Each case is checked both ways, so the comparison must be antisymmetric: B against A must give
  // the opposite sign.
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Layout l({c.Field}, c.Order);
    const std::vector<uint8_t> a = l.KeyOf(c.A);
    const std::vector<uint8_t> b = l.KeyOf(c.B);
    EXPECT_EQ(SignOf(l.format.CompareKeys(0, nullptr, nullptr, a.data(), b.data())), c.Sign);
    EXPECT_EQ(SignOf(l.format.CompareKeys(0, nullptr, nullptr, b.data(), a.data())), -c.Sign);
    // The decoded form compares the same way.
    TOptimizedSearchKey decoded;
    l.format.Decode(a.data(), nullptr, decoded);
    EXPECT_EQ(SignOf(l.format.CompareToOptimizedKey(0, decoded, b.data())), c.Sign);
  }
}

// Field B is descending, so markers are checked where value order and marker order could disagree.
TEST(IndexKeys, MarkersPlaceAKeyAroundItsEquals) {
  Layout l({{"A", plat::ftInteger}, {"B", plat::ftInteger, 0, false, true}});
  const std::vector<uint8_t> k55 = l.KeyOf(VarArrayOf({Variant(5), Variant(5)}));
  const std::vector<uint8_t> k5null = l.KeyOf(VarArrayOf({Variant(5), plat::Null()}));
  const std::vector<uint8_t> k6 = l.KeyOf(VarArrayOf({Variant(6), Variant(-100)}));
  // A marker array holds one value per key field; bofFirst sets only the first field's.
  const TComparisonMarkers bof = {fcDefault, fcForceBOF};
  const TComparisonMarkers eof = {fcDefault, fcForceEOF};
  const TComparisonMarkers bofFirst = {fcForceBOF};
  struct Case {
    const char* Name;
    const TComparisonMarkers* MA;
    const std::vector<uint8_t>* A;
    const TComparisonMarkers* MB;
    const std::vector<uint8_t>* B;
    int Sign;
  };
  const std::vector<Case> cases = {
      // fcForceBOF on the second field: before every key with A = 5, even
      // one null there and though the field is descending.
      {"bof before value", &bof, &k5null, nullptr, &k55, -1},
      {"bof before null", &bof, &k55, nullptr, &k5null, -1},
      {"eof after", &eof, &k55, nullptr, &k5null, 1},
      {"eof before next", &eof, &k55, nullptr, &k6, -1},
      {"first field decides first", &bofFirst, &k6, nullptr, &k55, -1},
      // Equal markers pass on to the values: 5 before null on a descending field.
      {"both markers equal", &bof, &k55, &bof, &k5null, -1},
      {"marker on B only", nullptr, &k55, &eof, &k5null, -1},
      {"eof against bof", &eof, &k55, &bof, &k55, 2},
  };
  // Both A and its decoded form are compared against B, but the decoded path is taken only when B
  // has no markers, as CompareToOptimizedKey takes markers only for the decoded side.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SignOf(l.format.CompareKeys(0, c.MA, c.MB, c.A->data(), c.B->data())),
              SignOf(c.Sign));
    if (c.MB == nullptr) {
      TOptimizedSearchKey decoded;
      l.format.Decode(c.A->data(), c.MA, decoded);
      EXPECT_EQ(SignOf(l.format.CompareToOptimizedKey(0, decoded, c.B->data())), SignOf(c.Sign));
    }
  }
  // Only the first field: the second does not count.
  EXPECT_EQ(l.format.CompareKeys(1, nullptr, nullptr, k55.data(), k5null.data()), 0);
}

// DBANSICompareStrings by the collation's levels taken literally, none of
// its shortcuts: the order the key comparisons are checked against.
int32_t ReferenceAnsiStrings(const char* S1, const char* S2, int32_t Length1, int32_t Length2,
                             bool CaseInsensitive, bool Partial) {
  // The reference handles only whole comparisons; the third argument asks for case to count unless
  // the field ignores it, and equal collation falls back to length, so "ab" against "abc" gives 2
  // - 3 = -1.
  EXPECT_FALSE(Partial);
  const std::string_view a(S1, static_cast<size_t>(Length1));
  const std::string_view b(S2, static_cast<size_t>(Length2));
  const int32_t r = plat::AnsiCollateByLevels(a, b, !CaseInsensitive);
  return r != 0 ? r : Length1 - Length2;
}

// Keys of a text field and a number, texts sharing starts of any length and
// differing in case, accents, ligatures, invalid bytes, length: a format
// comparing with DBANSICompareStrings orders them, with and without
// markers, as the reference order does, sign for sign, for every mix of
// case rule and direction.
TEST(IndexKeys, TextKeysCompareAsTheCollationLevels) {
  // The pieces mix plain letters, multi-byte sequences, lone high bytes, a NUL byte and whole
  // words, so generated texts share starts and differ in many ways at once.
  const std::vector<std::string> pieces = {"a",        "A",
                                           "b",        "z",
                                           "Z",        "0",
                                           " ",        "-",
                                           "\xC3\xA9", "\xC3\x89",
                                           "\xC3\x9F", "ss",
                                           "\xC3\xA6", "ae",
                                           "\xCC\x81", "\xCE\xB1",
                                           "\xD0\x94", "\xE6\x97\xA5",
                                           "\x80",     "\xFF",
                                           "\xC3",     std::string(1, '\0'),
                                           "twenty ",  "thousand "};
  // A fixed seed makes every run draw the same texts, so a failure reproduces.
  std::mt19937 rng(20261213);
  const auto pick = [&](size_t N) { return static_cast<size_t>(rng() % N); };
  // Texts are cut at 60 bytes because a 61-byte string field keeps one byte fewer than it is
  // declared, as the 6-byte field keeping 5 shows in BuildingFromVariants.
  const auto text = [&](size_t MaxPieces) {
    std::string t;
    for (size_t n = pick(MaxPieces + 1); n > 0; --n) t += pieces[pick(pieces.size())];
    return t.substr(0, 60);
  };
  for (const bool caseInsensitive : {false, true})
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::string(caseInsensitive ? "ignoring case" : "case") +
                   (descending ? ", descending" : ""));
      const Layout l(
          {{"T", plat::ftString, 61, caseInsensitive, descending}, {"I", plat::ftInteger}});
      // The reference format uses the same key fields and differs only in its string comparison,
      // so any sign it disagrees on comes from DBANSICompareStrings.
      TKeyFormat reference;
      reference.Setup(l.keys, 0, 0, ikMinStringLen, ReferenceAnsiStrings);
      // About one value in twelve is null, so nulls meet values and other nulls in every mix of
      // rule and direction.
      const auto value = [&](const std::string& T) {
        return pick(12) == 0 ? plat::Null() : Variant(T);
      };
      for (int round = 0; round < 6000; ++round) {
        const std::string start = text(4);
        std::string a = start + text(3);
        // A quarter of rounds compare a text with itself, and later steps may replace b by a's
        // upper-case form or by a prefix of a.
        std::string b = pick(4) == 0 ? a : start + text(3);
        // Case changed in place: equal ignoring case, of the same length.
        if (pick(4) == 0) b = plat::AnsiUpperCase(a);
        if (pick(5) == 0) b = a.substr(0, pick(a.size() + 1));
        // A's number is 0, 1 or 2 against b's 1, so when the texts tie the second field decides in
        // each direction or ties too.
        const int32_t number = static_cast<int32_t>(pick(3));
        const std::vector<uint8_t> ka = l.KeyOf(VarArrayOf({value(a), Variant(number)}));
        const std::vector<uint8_t> kb = l.KeyOf(VarArrayOf({value(b), Variant(1)}));
        // The first field keeps fcDefault two times in three; otherwise each field takes one of
        // the first three marker values.
        const TComparisonMarkers markers = {
            pick(3) == 0 ? static_cast<TFieldComparisonValue>(pick(3)) : fcDefault,
            static_cast<TFieldComparisonValue>(pick(3))};
        SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
        // A field count of 0 compares every field, 1 only the first, as the end of
        // MarkersPlaceAKeyAroundItsEquals shows.
        for (const int32_t fields : {0, 1}) {
          ASSERT_EQ(SignOf(l.format.CompareKeys(fields, nullptr, nullptr, ka.data(), kb.data())),
                    SignOf(reference.CompareKeys(fields, nullptr, nullptr, ka.data(), kb.data())));
          for (const TComparisonMarkers* m :
               {static_cast<const TComparisonMarkers*>(nullptr), &markers}) {
            TOptimizedSearchKey decoded;
            l.format.Decode(ka.data(), m, decoded);
            ASSERT_EQ(SignOf(l.format.CompareToOptimizedKey(fields, decoded, kb.data())),
                      SignOf(reference.CompareToOptimizedKey(fields, decoded, kb.data())));
          }
        }
      }
    }
}

TEST(IndexKeys, MalformedKeysAreRefused) {
  Layout l({{"S", plat::ftString, 11}});
  // The entry for "abc" is 10 + 1 + 2 + 3 = 16 bytes, with the string's length marker at byte 11
  // after header and bitmap.
  std::vector<uint8_t> good = l.KeyOf(Variant("abc"));
  std::vector<uint8_t> bad = good;
  // An entry size one above the maximum is refused with 0x2185 before any field is read.
  ix::StoreU16(bad.data(), static_cast<uint16_t>(l.format.MaximumKeySize() + 1));
  ExpectError(0x2185, "KeySize out of range",
              [&] { l.format.CompareKeys(0, nullptr, nullptr, bad.data(), good.data()); });
  // A string length running past the key's own length.
  bad = good;
  // A length of 9 at byte 11 would reach byte 22 of a 16-byte entry, so the comparison raises
  // 0x2305 instead of reading on.
  ix::StoreU16(bad.data() + 11, 9);
  ExpectError(0x2305, "",
              [&] { l.format.CompareKeys(0, nullptr, nullptr, good.data(), bad.data()); });
}

TEST(IndexKeys, KeyFieldCollections) {
  TInternalFields fields;
  for (const char* name : {"Id", "Name"}) {
    TInternalFieldItem* f = fields.Add();
    f->SetFieldName(name);
    f->SetDataType(plat::ftInteger);
    f->SetFieldIndex(fields.Count() - 1);
  }
  TKeyFields keys;
  struct K {
    const char* Field;
    const char* Index;
  };
  // Field and index names are given in mixed case to show that the lookups ignore case: "ByName"
  // and "byname" count as one index with two fields.
  for (const K& k : {K{"NAME", "ByName"}, K{"id", "byname"}, K{"Other", "ById"}}) {
    TKeyFieldItem* item = keys.Add();
    item->SetFieldName(k.Field);
    item->SetIndexName(k.Index);
    item->SetDataType(plat::ftInteger);
    item->SetPhysicalFieldNo(5);
  }
  EXPECT_EQ(keys.FindField("name"), keys.Items(0));
  EXPECT_EQ(keys.FindField("none"), nullptr);
  EXPECT_EQ(keys.FindFieldCountForIndex("BYNAME"), 2);
  EXPECT_EQ(keys.FindFieldCountForIndex("ById"), 1);
  // Every item was given physical number 5; until logical numbers are set, LogicalFieldNo gives
  // that.
  EXPECT_EQ(keys.Items(0)->LogicalFieldNo(), 5);  // the physical number until set
  // Each key field is matched by name, ignoring case, to a record field and takes its field index:
  // NAME gets 1, id gets 0.
  keys.SetKeyFieldLogicalFieldNumbers(fields);
  EXPECT_EQ(keys.Items(0)->LogicalFieldNo(), 1);
  EXPECT_EQ(keys.Items(1)->LogicalFieldNo(), 0);
  // No such record field: -1, which reads as the physical number.
  EXPECT_EQ(keys.Items(2)->LogicalFieldNo(), 5);

  keys.SetDataOffset(3);
  TKeyFields copy;
  // Assign copies the items and the data offset; names keep their case.
  copy.Assign(&keys);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.DataOffset(), 3);
  EXPECT_EQ(copy.Items(0)->FieldName(), "NAME");
  EXPECT_EQ(copy.Items(1)->IndexName(), "byname");

  // The string item is added to keys after the copy, and assigning it into a fresh item raises
  // EAssertionFailed.
  TKeyFieldItem* text = keys.Add();
  text->SetDataType(plat::ftString);
  try {
    copy.Add()->Assign(text);
    ADD_FAILURE() << "no assertion";
  } catch (const plat::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Internal status error in assign KeyField"), std::string::npos);
  }
}

// The sort of many keys (deletes in bulk, index builds) puts them where the
// full comparison does, ties by record address, and tells whether any two
// are equal: over fields whose values it first orders by a number (integer,
// smallint, word, ascending and descending, nulls and extremes) and over
// others, with many ties, below and above the size at which it stops
// comparing.
TEST(IndexKeys, SortKeysAgreesWithTheComparison) {
  const Variant null = plat::Null();
  const Variant intMin(-2147483647 - 1), intMax(2147483647);
  const std::vector<Variant> ints = {null, intMin, Variant(-1), Variant(0), Variant(1), intMax};
  const std::vector<Variant> smallints = {null, Variant(-32768), Variant(-1), Variant(0),
                                          Variant(32767)};
  const std::vector<Variant> words = {null, Variant(0), Variant(1), Variant(65535)};
  const std::vector<Variant> strings = {null, Variant(""), Variant("a"), Variant("B"),
                                        Variant("b")};
  struct SortCase {
    const char* Name;
    std::vector<FieldDesc> Fields;
    std::vector<std::vector<Variant>> Values;  // the values each field takes
  };
  const std::vector<SortCase> cases = {
      {"integer", {{"I", plat::ftInteger}}, {ints}},
      {"integer descending", {{"I", plat::ftInteger, 0, false, true}}, {ints}},
      {"smallint, word", {{"S", plat::ftSmallint}, {"W", plat::ftWord}}, {smallints, words}},
      {"integer, descending smallint",
       {{"I", plat::ftInteger}, {"S", plat::ftSmallint, 0, false, true}},
       {ints, smallints}},
      {"descending word, integer",
       {{"W", plat::ftWord, 0, false, true}, {"I", plat::ftInteger}},
       {words, ints}},
      {"integer, string",
       {{"I", plat::ftInteger}, {"T", plat::ftString, 5, true}},
       {ints, strings}},
      {"string first", {{"T", plat::ftString, 5}, {"I", plat::ftInteger}}, {strings, ints}},
  };
  std::mt19937 rng(47);
  for (const SortCase& c : cases) {
    const Layout l(c.Fields);
    // Two keys, sixty and three thousand keys cover both sides of the size at which the sort stops
    // comparing.
    for (const size_t count : {size_t{2}, size_t{60}, size_t{3000}}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(count) + " keys");
      std::vector<std::vector<uint8_t>> store;
      for (size_t i = 0; i < count; ++i) {
        std::vector<Variant> values;
        for (const std::vector<Variant>& v : c.Values) values.push_back(v[rng() % v.size()]);
        store.push_back(l.KeyOf(VarArrayOf(values)));
        // Addresses out of order, so that ties have an order to be put in.
        ix::StoreU32(store.back().data() + keAddress, static_cast<uint32_t>(rng()));
      }
      const auto compare = [&l](const uint8_t* A, const uint8_t* B) {
        return l.format.CompareKeys(0, nullptr, nullptr, A, B);
      };
      std::vector<const uint8_t*> expected;
      for (const std::vector<uint8_t>& k : store) expected.push_back(k.data());
      std::vector<const uint8_t*> keys = expected;
      // The expected order is the full comparison with ties broken by address; the addresses are
      // random, so tied keys must be put in address order and not left as drawn.
      std::stable_sort(expected.begin(), expected.end(), [&](const uint8_t* A, const uint8_t* B) {
        const int32_t r = compare(A, B);
        return r != 0 ? r < 0 : ix::LoadU32(A + keAddress) < ix::LoadU32(B + keAddress);
      });
      // After sorting, equal keys sit next to each other, so no adjacent equal pair means no two
      // keys at all are equal.
      const bool distinct =
          std::adjacent_find(expected.begin(), expected.end(),
                             [&](auto A, auto B) { return compare(A, B) == 0; }) == expected.end();
      // SortKeys sorts the pointer vector in place and returns true only when no two keys compare
      // equal.
      EXPECT_EQ(SortKeys(l.format, keys), distinct);
      ASSERT_EQ(keys, expected);
      // Again on keys already in order.
      EXPECT_EQ(SortKeys(l.format, keys), distinct);
      ASSERT_EQ(keys, expected);
    }
  }
}

}  // namespace
}  // namespace zel
