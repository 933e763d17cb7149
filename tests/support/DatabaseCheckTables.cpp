#include "support/DatabaseCheckTables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifndef TESTSUPPORT_NO_COLLATION
#include "platform/rtl/Strings.h"
#endif
#include "support/IntegrityCheckBytes.h"
#include "support/IntegrityCheckIndex.h"
#include "support/IntegrityCheckTables.h"

namespace testsupport {

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint16_t kFreeBit = 0x8000;
constexpr uint16_t kIndexUse = 8;
constexpr uint16_t kRecordUse = 9;
constexpr uint16_t kBlobUse = 10;
// Table header fields.
constexpr uint32_t kRecordFirstEmpty = 0x0C;
constexpr uint32_t kBlobFirstEmpty = 0x18;
constexpr uint32_t kIndexCount = 0x24;
constexpr uint32_t kSlots = 0x30;
// The global header's first free run of the index pages of all tables.
constexpr int32_t kIndexesFirstEmpty = 0x24;
// Record prefix: the in-use byte and the record store's owner code.
constexpr uint32_t kInUse = 0;
constexpr uint32_t kOwner = 2;
// B-tree pages and entries.
constexpr uint32_t kNodeUsed = 4;
constexpr uint32_t kNodeNext = 8;
constexpr uint32_t kNodeHeader = 16;
constexpr uint32_t kEntryAddress = 6;
constexpr uint32_t kEntryKey = 10;
// The catalogue tables, whose layout is fixed.
constexpr uint32_t kCatalogueUser = 1024;
constexpr uint32_t kCatalogueSystem = 1025;
// Problems of one kind reported per store or index; the rest are counted.
constexpr size_t kReportLimit = 10;

std::string PageOf(uint64_t Addr) {
  return "page " + std::to_string(Addr / kPage);
}

// ---------------------------------------------------------------- definitions

enum class KeyKind { None, String, Wide, Smallint, Word, Integer, Boolean, Real, BCD };

struct KeyField {
  KeyKind Kind = KeyKind::None;
  int32_t Core = -1;  // bytes of a fixed-size value
  int32_t Offset = 0;
  int32_t NullFlag = -1;  // -1: the value is always there
  int32_t Size = 0;
  int32_t SizeMarker = 0;  // 0: none
  bool CaseInsensitive = false;
  bool Descending = false;
};

struct IndexDesc {
  std::string Name;
  uint32_t Slot = 0;
  bool Unique = false;
  bool Fixed = true;
  uint32_t MaxKeySize = 0;
  uint32_t Bitmap = 1;
  std::vector<KeyField> Keys;
};

struct BlobField {
  std::string Name;
  int32_t NullFlag = 0;
  int32_t Offset = 0;
  int32_t Size = 0;
};

struct TableDesc {
  uint32_t ID = 0;
  std::string Name;
  uint32_t RecordSize = 0;
  uint32_t BlobBlockSize = 512;
  bool Encrypted = false;
  bool Ascii = false;
  std::vector<BlobField> Blobs;
  std::vector<IndexDesc> Indexes;
};

// What a key value of a type is, and its bytes when fixed (0 for strings,
// -1 for a type no key has).
KeyKind KindOf(const std::string& Type, int32_t& Core) {
  static const std::map<std::string, std::pair<KeyKind, int32_t>> kinds = {
      {"ftString", {KeyKind::String, 0}},
      {"ftWideString", {KeyKind::Wide, 0}},
      {"ftSmallint", {KeyKind::Smallint, 2}},
      {"ftWord", {KeyKind::Word, 2}},
      {"ftInteger", {KeyKind::Integer, 4}},
      {"ftAutoInc", {KeyKind::Integer, 4}},
      {"ftBoolean", {KeyKind::Boolean, 1}},
      {"ftFloat", {KeyKind::Real, 8}},
      {"ftCurrency", {KeyKind::Real, 8}},
      {"ftDate", {KeyKind::Real, 8}},
      {"ftTime", {KeyKind::Real, 8}},
      {"ftDateTime", {KeyKind::Real, 8}},
      {"ftBCD", {KeyKind::BCD, 8}}};
  const auto it = kinds.find(Type);
  Core = it == kinds.end() ? -1 : it->second.second;
  return it == kinds.end() ? KeyKind::None : it->second.first;
}

bool IsString(const KeyField& F) {
  return F.Kind == KeyKind::String || F.Kind == KeyKind::Wide;
}

// The table definition as component text: properties, and collections of
// items that are property lists themselves.
using PropList = std::map<std::string, std::string>;
struct TextObject {
  PropList Props;
  std::map<std::string, std::vector<PropList>> Collections;
};

std::string Trim(std::string_view S) {
  const size_t first = S.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = S.find_last_not_of(" \t\r");
  return std::string(S.substr(first, last - first + 1));
}

// A value as written: quoted pieces ('' for a quote) and #n characters
// joined, anything else as it stands.
std::string DecodeValue(const std::string& Raw) {
  if (Raw.empty() || (Raw[0] != '\'' && Raw[0] != '#')) return Raw;
  std::string out;
  for (size_t i = 0; i < Raw.size();) {
    if (Raw[i] == '\'') {
      for (++i; i < Raw.size(); ++i) {
        if (Raw[i] != '\'') {
          out += Raw[i];
        } else if (i + 1 < Raw.size() && Raw[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else if (Raw[i] == '#') {
      uint32_t code = 0;
      for (++i; i < Raw.size() && Raw[i] >= '0' && Raw[i] <= '9'; ++i)
        code = std::min<uint32_t>(code * 10 + static_cast<uint32_t>(Raw[i] - '0'), 0x10FFFF);
      out += static_cast<char>(code < 256 ? code : '?');
    } else {
      ++i;  // the blanks and "+" between pieces
    }
  }
  return out;
}

TextObject ParseComponentText(const std::string& Text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < Text.size();) {
    size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    lines.push_back(Trim(std::string_view(Text).substr(start, end - start)));
    start = end + 1;
  }
  TextObject out;
  std::vector<PropList>* collection = nullptr;
  PropList* item = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (collection != nullptr) {
      if (line == "item") {
        collection->emplace_back();
        item = &collection->back();
        continue;
      }
      if (line == "end" || line == "end>") {
        item = nullptr;
        if (line == "end>") collection = nullptr;
        continue;
      }
    }
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 3);
    while (!value.empty() && value.back() == '+' && i + 1 < lines.size()) value += lines[++i];
    if (value == "<") {
      collection = &out.Collections[name];
      item = nullptr;
    } else if (value == "<>") {
      out.Collections[name];
    } else if (collection != nullptr) {
      if (item != nullptr) (*item)[name] = DecodeValue(value);
    } else {
      out.Props[name] = DecodeValue(value);
    }
  }
  return out;
}

int64_t Int(const PropList& Props, const std::string& Name, int64_t Default) {
  const auto it = Props.find(Name);
  if (it == Props.end()) return Default;
  try {
    return std::stoll(it->second);
  } catch (...) {
    return Default;
  }
}

std::string Prop(const PropList& Props, const std::string& Name, const std::string& Default = {}) {
  const auto it = Props.find(Name);
  return it == Props.end() ? Default : it->second;
}

// Index names compare ignoring the case of ASCII letters.
bool SameName(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           const auto fold = [](char C) { return C >= 'a' && C <= 'z' ? C - 32 : C; };
           return fold(X) == fold(Y);
         });
}

bool Flag(const PropList& Props, const std::string& Name) {
  return Prop(Props, Name) == "True";
}

TableDesc DescFromText(const std::string& Text) {
  const TextObject obj = ParseComponentText(Text);
  TableDesc desc;
  desc.ID = static_cast<uint32_t>(Int(obj.Props, "TableID", 0));
  desc.Name = Prop(obj.Props, "TableName");
  desc.RecordSize = static_cast<uint32_t>(Int(obj.Props, "RecordSize", 0));
  desc.BlobBlockSize = static_cast<uint32_t>(Int(obj.Props, "DefaultBlobSize", 512));
  desc.Encrypted =
      Flag(obj.Props, "Encrypted") || Prop(obj.Props, "EncryptionLevel", "encNone") != "encNone";
  desc.Ascii = Prop(obj.Props, "SortOrder") == "soASCII";
  const auto collection = [&obj](const char* Name) -> const std::vector<PropList>& {
    static const std::vector<PropList> none;
    const auto it = obj.Collections.find(Name);
    return it == obj.Collections.end() ? none : it->second;
  };
  for (const PropList& f : collection("InternalFields")) {
    const std::string type = Prop(f, "DataType");
    if (type == "ftBlob" || type == "ftMemo" || type == "ftGraphic" || type == "ftFmtMemo")
      desc.Blobs.push_back({Prop(f, "FieldName"), static_cast<int32_t>(Int(f, "NullFlagOffset", 0)),
                            static_cast<int32_t>(Int(f, "DataOffset", 0)),
                            static_cast<int32_t>(Int(f, "FieldSize", 0))});
  }
  for (const PropList& d : collection("InternalIndexDefs")) {
    IndexDesc index;
    index.Name = Prop(d, "IndexName");
    index.Slot = static_cast<uint32_t>(Int(d, "IndexSequence", 0));
    index.Unique = Flag(d, "Unique");
    index.Fixed = Prop(d, "IndexKeyType", "ikFixed") == "ikFixed";
    index.MaxKeySize = static_cast<uint32_t>(Int(d, "MaximumKeySize", 0));
    for (const PropList& k : collection("KeyFields")) {
      if (!SameName(Prop(k, "IndexName"), index.Name)) continue;
      KeyField key;
      key.Kind = KindOf(Prop(k, "DataType"), key.Core);
      key.Offset = static_cast<int32_t>(Int(k, "RecBufOffset", 0));
      key.NullFlag = static_cast<int32_t>(Int(k, "NullFlagOffset", -1));
      key.Size = static_cast<int32_t>(Int(k, "FieldSize", 0));
      key.SizeMarker = static_cast<int32_t>(Int(k, "SizeMarkerOffset", 0));
      key.CaseInsensitive = Flag(k, "CaseInsensitive");
      key.Descending = Flag(k, "Descending");
      index.Keys.push_back(key);
    }
    index.Bitmap = static_cast<uint32_t>(Int(d, "KeyDataOffset", index.Keys.size() / 8 + 1));
    desc.Indexes.push_back(std::move(index));
  }
  return desc;
}

// The catalogue tables: AutoID, Name (41 bytes) and the definition text as
// a blob, one unique case-insensitive index on Name.
TableDesc CatalogueDesc(uint32_t ID) {
  TableDesc desc;
  desc.ID = ID;
  desc.Name = ID == kCatalogueUser ? "$MASTER_USER" : "$MASTER_SYSTEM";
  desc.RecordSize = 80;
  desc.BlobBlockSize = 1024;
  desc.Blobs.push_back({"TableDef", 16, 64, 16});
  IndexDesc index;
  index.Unique = true;
  index.Fixed = true;
  index.MaxKeySize = 10 + 1 + 2 + 41;
  KeyField name;
  name.Kind = KindOf("ftString", name.Core);
  name.Offset = 23;
  name.NullFlag = 15;
  name.Size = 41;
  name.SizeMarker = 21;
  name.CaseInsensitive = true;
  index.Keys.push_back(name);
  desc.Indexes.push_back(index);
  return desc;
}

// ---------------------------------------------------------------- keys

// How the keys of Index are made from its table's records.
IndexKeyLayout LayoutOf(const IndexDesc& Index) {
  IndexKeyLayout layout;
  layout.BitmapSize = Index.Bitmap;
  layout.FixedKeySize = Index.Fixed ? Index.MaxKeySize : 0;
  for (const KeyField& k : Index.Keys) {
    KeyFieldLayout field;
    field.Offset = static_cast<uint32_t>(k.Offset);
    field.NullFlag = k.NullFlag;
    field.Size = static_cast<uint32_t>(IsString(k) ? k.Size : k.Core);
    field.SizeMarker = IsString(k) ? k.SizeMarker : -1;
    layout.Fields.push_back(field);
  }
  return layout;
}

// The whole entry the engine must store for Record, its length filled in.
std::vector<uint8_t> KeyOf(const IndexKeyLayout& Layout, const uint8_t* Record) {
  std::vector<uint8_t> key = KeyOfRecord(Layout, Record);
  key[0] = static_cast<uint8_t>(key.size());
  key[1] = static_cast<uint8_t>(key.size() >> 8);
  return key;
}

int Sign(int64_t A, int64_t B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

double Real(const uint8_t* P) {
  double d = 0;
  std::memcpy(&d, P, sizeof d);
  return d;
}

#ifdef TESTSUPPORT_NO_COLLATION
// Built without the platform (the host-side tests): the ANSI and wide string
// orders are not known, so indexes on such fields get no order checks.
constexpr bool kCollation = false;
int Collate(std::string_view, std::string_view, bool) {
  return 0;
}
std::string WideText(const uint8_t*, int32_t) {
  return {};
}
#else
constexpr bool kCollation = true;
int Collate(std::string_view A, std::string_view B, bool CaseInsensitive) {
  return CaseInsensitive ? plat::AnsiCompareText(A, B) : plat::AnsiCompareStr(A, B);
}
std::string WideText(const uint8_t* P, int32_t Bytes) {
  std::u16string w(static_cast<size_t>(Bytes / 2), u'\0');
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>(LoadU16(P + 2 * i));
  return plat::WideToUtf8(w);
}
#endif

// Whether the checker knows the order of Index's keys.
bool Ordered(const TableDesc& Table, const IndexDesc& Index) {
  for (const KeyField& f : Index.Keys)
    if (!kCollation && (f.Kind == KeyKind::Wide || (f.Kind == KeyKind::String && !Table.Ascii)))
      return false;
  return true;
}

// The string orders of the two sort orders and of wide strings: the
// platform's collation for ANSI, character codes with the 26 letters folded
// for ASCII.
int CompareStrings(const TableDesc& Table, const KeyField& F, const uint8_t* A, int32_t LA,
                   const uint8_t* B, int32_t LB) {
  if (F.Kind == KeyKind::Wide) {
    if (LA / 2 == LB / 2 && std::memcmp(A, B, static_cast<size_t>(LA / 2 * 2)) == 0) return 0;
    return Collate(WideText(A, LA), WideText(B, LB), F.CaseInsensitive);
  }
  if (Table.Ascii) {
    for (int32_t i = 0; i < std::min(LA, LB); ++i) {
      uint8_t a = A[i];
      uint8_t b = B[i];
      if (F.CaseInsensitive) {
        if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 32);
      }
      if (a != b) return a < b ? -1 : 1;
    }
    return Sign(LA, LB);
  }
  const std::string_view a(reinterpret_cast<const char*>(A), static_cast<size_t>(LA));
  const std::string_view b(reinterpret_cast<const char*>(B), static_cast<size_t>(LB));
  if (a == b) return 0;
  const int r = Collate(a, b, F.CaseInsensitive);
  return r != 0 ? r : Sign(LA, LB);
}

// The order of two whole entries of Index, field by field: a null before any
// value, a descending field reversed. Bad is set for an entry whose values
// run past its length.
int CompareEntries(const TableDesc& Table, const IndexDesc& Index, const uint8_t* A,
                   const uint8_t* B, bool& Bad) {
  const int32_t lenA = LoadU16(A);
  const int32_t lenB = LoadU16(B);
  int32_t pa = static_cast<int32_t>(kEntryKey + Index.Bitmap);
  int32_t pb = pa;
  for (size_t i = 0; i < Index.Keys.size(); ++i) {
    const KeyField& f = Index.Keys[i];
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    const bool hasA = (A[kEntryKey + i / 8] & mask) != 0;
    const bool hasB = (B[kEntryKey + i / 8] & mask) != 0;
    int r = 0;
    if (hasA != hasB) {
      r = hasA ? 1 : -1;
    } else if (hasA) {
      int32_t sa = f.Core;
      int32_t sb = sa;
      if (IsString(f)) {
        if (pa + 2 > lenA || pb + 2 > lenB) {
          Bad = true;
          return 0;
        }
        sa = LoadU16(A + pa);
        sb = LoadU16(B + pb);
        pa += 2;
        pb += 2;
      }
      if (pa + sa > lenA || pb + sb > lenB) {
        Bad = true;
        return 0;
      }
      const uint8_t* a = A + pa;
      const uint8_t* b = B + pb;
      if (IsString(f)) {
        r = CompareStrings(Table, f, a, sa, b, sb);
      } else if (f.Kind == KeyKind::Integer) {
        r = Sign(static_cast<int32_t>(LoadU32(a)), static_cast<int32_t>(LoadU32(b)));
      } else if (f.Kind == KeyKind::Smallint) {
        r = Sign(static_cast<int16_t>(LoadU16(a)), static_cast<int16_t>(LoadU16(b)));
      } else if (f.Kind == KeyKind::Word) {
        r = Sign(LoadU16(a), LoadU16(b));
      } else if (f.Kind == KeyKind::Boolean) {
        r = Sign(a[0], b[0]);
      } else if (f.Kind == KeyKind::BCD) {
        int64_t x = 0;
        int64_t y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        r = Sign(x, y);
      } else {
        const double x = Real(a);
        const double y = Real(b);
        r = x < y ? -1 : (x > y ? 1 : 0);
      }
      pa += sa;
      pb += sb;
    }
    if (r != 0) return f.Descending ? -r : r;
  }
  return 0;
}

// ---------------------------------------------------------------- the checks

// Counts problems of one kind and reports the first few.
class Reporter {
 public:
  Reporter(StoreCheck& Stores, std::string Prefix) : stores_(Stores), prefix_(std::move(Prefix)) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  ~Reporter() {
    if (count_ > kReportLimit)
      stores_.Problem(prefix_ + ": and " + std::to_string(count_ - kReportLimit) +
                      " more problems of this kind");
  }
  void operator()(const std::string& Text) {
    if (++count_ <= kReportLimit) stores_.Problem(prefix_ + ": " + Text);
  }

 private:
  StoreCheck& stores_;
  std::string prefix_;
  size_t count_ = 0;
};

class TableContents {
 public:
  TableContents(IntegrityCheck& Check, StoreCheck& Stores) : check_(Check), stores_(Stores) {}

  void Run() {
    std::map<uint32_t, TableDesc> descs = ReadCatalogue();
    std::set<uint32_t> checked;
    for (bool system : {false, true}) {
      for (const auto& [id, header] : stores_.MapEntries(system)) {
        const auto it = descs.find(id);
        // A table without a catalogue row is reported by the catalogue check.
        if (it == descs.end() || it->second.Encrypted || !stores_.InFile(header, 256)) continue;
        if (!DefinitionFits(it->second)) continue;
        checked.insert(id);
        CheckTable(it->second, header);
      }
    }
    CheckIndexPages(checked);
  }

 private:
  // The definitions of the catalogue rows of both catalogue tables, by
  // table ID, and the catalogue tables' own.
  std::map<uint32_t, TableDesc> ReadCatalogue() {
    std::map<uint32_t, TableDesc> descs;
    for (bool system : {false, true}) {
      for (const auto& [id, header] : stores_.MapEntries(system)) {
        if (id != kCatalogueUser && id != kCatalogueSystem) continue;
        descs[id] = CatalogueDesc(id);
        if (!stores_.InFile(header, 256)) continue;
        const TableDesc& master = descs[id];
        for (uint32_t rec : LiveRecords(master)) {
          const uint8_t* r = stores_.At(rec);
          const BlobField& f = master.Blobs[0];
          // A compressed definition is not read here.
          if (r[f.NullFlag] == 0 || r[f.Offset + 8] != 0) continue;
          const std::string text = QuietChain(LoadU32(r + f.Offset), master);
          TableDesc desc = DescFromText(text);
          if (desc.ID != 0 && desc.ID != kCatalogueUser && desc.ID != kCatalogueSystem)
            descs[desc.ID] = std::move(desc);
        }
      }
    }
    return descs;
  }

  // The bytes of a blob chain, read without reporting (the blob check does).
  std::string QuietChain(uint32_t Addr, const TableDesc& Table) {
    std::string data;
    const uint16_t code = static_cast<uint16_t>((Table.ID << 4) | kBlobUse);
    std::set<uint32_t> seen;
    const uint32_t size = Table.BlobBlockSize;
    while (Addr != 0 && seen.insert(Addr).second && stores_.InFile(Addr, size) &&
           stores_.PageCode(Addr) == code) {
      const uint32_t used = std::min(stores_.U32(Addr + 4), size - 8);
      data.append(reinterpret_cast<const char*>(stores_.At(Addr + 8)), used);
      Addr = stores_.U32(Addr);
    }
    return data;
  }

  uint16_t Code(const TableDesc& Table, uint16_t Use) const {
    return static_cast<uint16_t>((Table.ID << 4) | Use);
  }

  bool InUse(const TableDesc& Table, uint32_t Rec) const {
    const uint8_t* r = stores_.At(Rec);
    return r[kInUse] == 1 && LoadU32(r + kOwner) == Code(Table, kRecordUse);
  }

  std::vector<uint32_t> LiveRecords(const TableDesc& Table) {
    std::vector<uint32_t> live;
    if (Table.RecordSize == 0) return live;
    for (uint32_t rec : stores_.StoreBlocks(Code(Table, kRecordUse), Table.RecordSize))
      if (stores_.InFile(rec, Table.RecordSize) && InUse(Table, rec)) live.push_back(rec);
    return live;
  }

  std::string TableName(const TableDesc& Table) const {
    return "table " + Table.Name + " (" + std::to_string(Table.ID) + ")";
  }

  std::string IndexName(const TableDesc& Table, const IndexDesc& Index) const {
    return TableName(Table) + " index " +
           (Index.Name.empty() ? std::string("(primary)") : "'" + Index.Name + "'") + " (slot " +
           std::to_string(Index.Slot) + ")";
  }

  // Every field the checks read lies inside the record.
  bool DefinitionFits(const TableDesc& Table) {
    const int64_t size = Table.RecordSize;
    bool fits = size > 14 && size <= 0xFFFF && Table.BlobBlockSize > 8;
    for (const BlobField& f : Table.Blobs)
      fits = fits && f.NullFlag >= 0 && f.NullFlag < size && f.Offset >= 0 && f.Size >= 8 &&
             f.Offset + int64_t{f.Size} <= size;
    for (const IndexDesc& index : Table.Indexes) {
      for (const KeyField& k : index.Keys) {
        const int32_t core = IsString(k) ? k.Size : k.Core;
        fits = fits && core >= 0 && k.Offset >= 0 && k.Offset + int64_t{core} <= size &&
               k.NullFlag < size && k.SizeMarker + 2 <= size &&
               (IsString(k) ? k.SizeMarker > 0 : k.SizeMarker >= 0);
      }
      fits = fits && !index.Keys.empty() && index.Bitmap >= 1 && index.Bitmap <= 32;
    }
    if (!fits) stores_.Problem(TableName(Table) + ": its definition does not fit its records");
    return fits;
  }

  void CheckTable(const TableDesc& Table, uint32_t Header) {
    const std::string name = TableName(Table);
    const uint16_t recordCode = Code(Table, kRecordUse);
    // Records: each block of the store is a record in use or free.
    const std::vector<uint32_t> blocks = stores_.StoreBlocks(recordCode, Table.RecordSize);
    const std::set<uint32_t> free =
        stores_.FreeBlocks(name + " records", stores_.U32(Header + kRecordFirstEmpty),
                           Table.RecordSize, [recordCode](uint16_t C) { return C == recordCode; });
    std::vector<uint32_t> live;
    {
      Reporter report(stores_, name + " records");
      const std::set<uint32_t> all(blocks.begin(), blocks.end());
      for (uint32_t block : free)
        if (all.count(block) == 0)
          report("free block " + stores_.Where(block) + " is no record block");
      for (uint32_t block : blocks) {
        // A store request cut by the end of the file is reported with it.
        if (!stores_.InFile(block, Table.RecordSize)) continue;
        const bool inUse = InUse(Table, block);
        if (inUse) live.push_back(block);
        if (free.count(block) != 0) continue;  // a free block is checked zero by the walk
        if (!inUse)
          report("block " + stores_.Where(block) + " is neither a record in use nor free (lost)");
      }
    }
    CheckBlobs(Table, Header, live);
    const std::set<uint32_t> liveSet(live.begin(), live.end());
    const uint32_t count = stores_.U32(Header + kIndexCount);
    std::set<uint32_t> slots;
    std::map<const IndexDesc*, std::vector<uint32_t>> missing;
    std::map<uint32_t, size_t> lacking;  // record -> indexes that lack it
    for (const IndexDesc& index : Table.Indexes) {
      if (index.Slot >= count) {
        stores_.Problem(IndexName(Table, index) + " has no slot in the table's header");
        continue;
      }
      slots.insert(index.Slot);
      missing[&index] = CheckIndex(Table, index, Header, live, liveSet);
      for (uint32_t rec : missing[&index]) ++lacking[rec];
    }
    // A re-index that skips duplicate keys leaves a record whose unique key
    // another record holds out of every index; any other gap is a fault.
    std::set<uint32_t> leftOut;
    for (const auto& [rec, n] : lacking) {
      if (n != missing.size()) continue;
      for (const IndexDesc& index : Table.Indexes)
        if (index.Unique && index.Slot < count && KeyTaken(Table, index, Header, rec)) {
          leftOut.insert(rec);
          break;
        }
    }
    for (const auto& [index, records] : missing) {
      Reporter report(stores_, IndexName(Table, *index));
      for (uint32_t rec : records)
        if (leftOut.count(rec) == 0)
          report("record " + stores_.Where(rec) + " is missing from the index");
    }
    // A slot no definition names still owns its pages: walk it so that
    // they are accounted for, and say so.
    for (uint32_t slot = 0; slot < count && slot < 34; ++slot) {
      if (slots.count(slot) != 0 || stores_.U32(Header + kSlots + 6 * slot) == 0) continue;
      stores_.Problem(name + " index slot " + std::to_string(slot) +
                      " holds a tree that no index definition names");
      IndexDesc bare;
      bare.Name = "?";
      bare.Slot = slot;
      WalkTree(Table, bare, Header, false);
    }
  }

  void CheckBlobs(const TableDesc& Table, uint32_t Header, const std::vector<uint32_t>& Live) {
    const std::string name = TableName(Table) + " blobs";
    const uint16_t code = Code(Table, kBlobUse);
    const uint32_t size = Table.BlobBlockSize;
    std::set<uint32_t> used;
    {
      Reporter report(stores_, name);
      for (uint32_t rec : Live) {
        const uint8_t* r = stores_.At(rec);
        for (const BlobField& f : Table.Blobs) {
          const uint32_t addr = LoadU32(r + f.Offset);
          if (r[f.NullFlag] == 0 || addr == 0) continue;
          const std::string where = "field " + f.Name + " of record " + stores_.Where(rec);
          const std::vector<uint8_t> data =
              stores_.BlobChain(name + ": " + where, addr, size, code, &used);
          const uint32_t stored = LoadU32(r + f.Offset + 4);
          const bool compressed = f.Size >= 16 && r[f.Offset + 8] != 0;
          if (!compressed && data.size() != stored)
            report(where + " has " + std::to_string(data.size()) + " bytes in its chain at " +
                   Hex(addr) + ", the record says " + std::to_string(stored));
        }
      }
    }
    const std::vector<uint32_t> blocks = stores_.StoreBlocks(code, size);
    const std::set<uint32_t> all(blocks.begin(), blocks.end());
    const std::set<uint32_t> free =
        stores_.FreeBlocks(name, stores_.U32(Header + kBlobFirstEmpty), size,
                           [code](uint16_t C) { return C == code; });
    Reporter report(stores_, name);
    for (uint32_t block : blocks) {
      const bool isFree = free.count(block) != 0;
      const bool isUsed = used.count(block) != 0;
      if (isFree && isUsed) report("block " + stores_.Where(block) + " is free and in a chain");
      if (!isFree && !isUsed)
        report("block " + stores_.Where(block) + " is neither free nor in a chain (lost)");
    }
    for (uint32_t block : used)
      if (all.count(block) == 0)
        report("chain block " + stores_.Where(block) + " is no block of the store");
    for (uint32_t block : free)
      if (all.count(block) == 0)
        report("free block " + stores_.Where(block) + " is no block of the store");
  }

  // Walks the tree of Index's slot; its pages are claimed for it.
  IndexTreeReport WalkTree(const TableDesc& Table, const IndexDesc& Index, uint32_t Header,
                           bool Ordered) {
    const std::string name = IndexName(Table, Index);
    const uint16_t code = Code(Table, kIndexUse);
    IndexTreeDesc desc;
    desc.Name = name;
    desc.Root = stores_.U32(Header + kSlots + 6 * Index.Slot);
    desc.Depth = LoadU16(stores_.At(Header + kSlots + 6 * Index.Slot + 4));
    desc.PageSize = static_cast<int32_t>(kPage);
    // A key field that is always there (the record number the engine adds
    // to a key that may repeat) makes every key of the index distinct: a
    // search for a record's entry could not tell two equal keys apart.
    desc.Unique = Index.Unique || std::any_of(Index.Keys.begin(), Index.Keys.end(),
                                              [](const KeyField& K) { return K.NullFlag < 0; });
    desc.FixedKeySize = Index.Fixed ? static_cast<int32_t>(Index.MaxKeySize) : 0;
    desc.PageName = [](uint32_t Addr) { return PageOf(Addr) + " (" + Hex(Addr) + ")"; };
    if (Ordered)
      desc.Compare = [&Table, &Index](const uint8_t* A, const uint8_t* B) {
        bool bad = false;
        return CompareEntries(Table, Index, A, B, bad);
      };
    IndexTreeReport tree;
    // The root's own faults are reported by the table check.
    if (desc.Root == 0 || desc.Depth == 0) return tree;
    Reporter report(stores_, name);
    const IndexPageSource source = [&](uint32_t Addr, std::vector<uint8_t>& Page) {
      if (Addr % kPage != 0 || !stores_.InFile(Addr, kPage)) return false;
      const uint16_t owner = stores_.PageCode(Addr);
      if (owner != code) {
        report(PageOf(Addr) + " of the tree is " +
               ((owner & kFreeBit) != 0 ? std::string("free in the map")
                                        : "owned by code " + Hex(owner) + " in the map"));
        return false;
      }
      Page.assign(stores_.At(Addr), stores_.At(Addr) + kPage);
      return true;
    };
    tree = CheckIndexTree(source, desc);
    for (const std::string& problem : tree.Problems) stores_.Problem(problem);
    for (uint32_t addr : tree.Pages) {
      const auto [it, added] = treeOwner_.emplace(addr, name);
      if (!added && it->second != name)
        report(PageOf(addr) + " is given out twice: it is in the tree of " + it->second + " too");
    }
    return tree;
  }

  // Checks the index's tree and entries; returns the records in use that
  // it lacks.
  std::vector<uint32_t> CheckIndex(const TableDesc& Table, const IndexDesc& Index, uint32_t Header,
                                   const std::vector<uint32_t>& Live,
                                   const std::set<uint32_t>& LiveSet) {
    const bool ordered = Ordered(Table, Index);
    const IndexTreeReport tree = WalkTree(Table, Index, Header, ordered);
    if (tree.Pages.empty()) return {};
    const std::string name = IndexName(Table, Index);
    const uint32_t root = stores_.U32(Header + kSlots + 6 * Index.Slot);
    const uint32_t depth = LoadU16(stores_.At(Header + kSlots + 6 * Index.Slot + 4));
    const IndexKeyLayout layout = LayoutOf(Index);
    std::map<uint32_t, uint32_t> listed;  // record -> leaf page
    {
      Reporter stray(stores_, name);
      Reporter twice(stores_, name);
      Reporter wrong(stores_, name);
      for (size_t i = 0; i < tree.LeafEntries.size(); ++i) {
        const std::vector<uint8_t>& entry = tree.LeafEntries[i];
        const uint32_t rec = LoadU32(entry.data() + kEntryAddress);
        const std::string leaf = "leaf " + PageOf(tree.LeafPages[i]);
        if (LiveSet.count(rec) == 0) {
          stray("an entry on " + leaf + " names " + Hex(rec) +
                ", which is no record in use of the table");
          continue;
        }
        const auto [it, added] = listed.emplace(rec, tree.LeafPages[i]);
        if (!added) {
          twice("record " + stores_.Where(rec) + " is in the index twice (leaf " +
                PageOf(it->second) + " and " + leaf + ")");
          continue;
        }
        const std::vector<uint8_t> key = KeyOf(layout, stores_.At(rec));
        if (entry.size() != key.size() ||
            !std::equal(entry.begin() + kEntryKey, entry.end(), key.begin() + kEntryKey))
          wrong("the entry on " + leaf + " for record " + stores_.Where(rec) +
                " does not hold the record's key");
      }
    }
    std::vector<uint32_t> missing;
    Reporter unfound(stores_, name);
    for (uint32_t rec : Live) {
      if (listed.count(rec) == 0) {
        missing.push_back(rec);
        continue;
      }
      uint32_t end = 0;
      if (ordered &&
          !SearchFinds(Table, Index, root, depth, KeyOf(layout, stores_.At(rec)), rec, end))
        unfound("a key search for record " + stores_.Where(rec) +
                " does not find it (the search ends on " + PageOf(end) + ")");
    }
    return missing;
  }

  // Whether the tree of a unique Index holds an entry whose key equals the
  // key of Rec (for a record that a re-index left out for that reason).
  bool KeyTaken(const TableDesc& Table, const IndexDesc& Index, uint32_t Header, uint32_t Rec) {
    const std::vector<uint8_t> key = KeyOf(LayoutOf(Index), stores_.At(Rec));
    const uint32_t root = stores_.U32(Header + kSlots + 6 * Index.Slot);
    const uint32_t depth = LoadU16(stores_.At(Header + kSlots + 6 * Index.Slot + 4));
    uint32_t end = 0;
    if (Ordered(Table, Index)) return SearchFinds(Table, Index, root, depth, key, 0, end);
    // Without the collation: an entry of the same bytes.
    for (const std::vector<uint8_t>& entry : WalkTree(Table, Index, Header, false).LeafEntries)
      if (entry.size() == key.size() &&
          std::equal(entry.begin() + kEntryKey, entry.end(), key.begin() + kEntryKey))
        return true;
    return false;
  }

  // The entries of the index page at Addr of Table, or none for a page that
  // cannot be one. Each page is parsed once.
  const std::vector<const uint8_t*>* Entries(const TableDesc& Table, uint32_t Addr) {
    if (Addr % kPage != 0 || !stores_.InFile(Addr, kPage) ||
        stores_.PageCode(Addr) != Code(Table, kIndexUse))
      return nullptr;
    const auto [it, added] = entries_.try_emplace(Addr);
    std::optional<std::vector<const uint8_t*>>& out = it->second;
    if (!added) return out ? &*out : nullptr;
    const uint8_t* page = stores_.At(Addr);
    const uint32_t used = LoadU32(page + kNodeUsed);
    if (used > kPage - kNodeHeader) return nullptr;
    std::vector<const uint8_t*> entries;
    for (uint32_t pos = 0; pos < used;) {
      const uint8_t* e = page + kNodeHeader + pos;
      const uint32_t len = pos + 2 <= used ? LoadU16(e) : 0;
      if (len <= kEntryKey || pos + len > used) return nullptr;
      entries.push_back(e);
      pos += len;
    }
    out = std::move(entries);
    return &*out;
  }

  // Searches from the root for Key as a key search does: on an internal
  // page the last entry not above the key, on the leaf the first entry not
  // below it, then on over equal keys for the entry of Rec (of any record
  // when Rec is 0).
  bool SearchFinds(const TableDesc& Table, const IndexDesc& Index, uint32_t Root, uint32_t Depth,
                   const std::vector<uint8_t>& Key, uint32_t Rec, uint32_t& End) {
    bool bad = false;
    const auto below = [&](const uint8_t* Entry, const uint8_t* Key) {
      return CompareEntries(Table, Index, Entry, Key, bad) < 0;
    };
    uint32_t addr = Root;
    End = Root;
    for (uint32_t level = 0; level + 1 < Depth; ++level) {
      const std::vector<const uint8_t*>* entries = Entries(Table, addr);
      if (entries == nullptr || entries->empty()) return false;
      // The entries not above the key come first.
      const auto it = std::partition_point(entries->begin(), entries->end(), [&](const uint8_t* E) {
        return CompareEntries(Table, Index, E, Key.data(), bad) <= 0;
      });
      const uint8_t* chosen = it == entries->begin() ? entries->front() : *(it - 1);
      addr = LoadU32(chosen + kEntryAddress);
      End = addr;
    }
    // Bounded by the file's pages: a loop of leaf links ends the search.
    for (uint32_t steps = 0; steps <= check_.PageCount(); ++steps) {
      const std::vector<const uint8_t*>* entries = Entries(Table, addr);
      if (entries == nullptr) return false;
      End = addr;
      auto it = std::lower_bound(entries->begin(), entries->end(), Key.data(), below);
      for (; it != entries->end(); ++it) {
        if (bad || CompareEntries(Table, Index, *it, Key.data(), bad) != 0) return false;
        if (Rec == 0 || LoadU32(*it + kEntryAddress) == Rec) return true;
      }
      addr = LoadU32(stores_.At(addr) + kNodeNext);
      if (addr == 0) return false;
    }
    return false;
  }

  // Every index page of a checked table is in one tree or in the global
  // free runs of index pages.
  void CheckIndexPages(const std::set<uint32_t>& Checked) {
    const std::set<uint32_t> free = stores_.FreeBlocks(
        "index page store", check_.HeaderU32(kIndexesFirstEmpty), kPage,
        [](uint16_t C) { return (C & kFreeBit) == 0 && (C & 0xF) == kIndexUse; });
    std::map<uint32_t, std::unique_ptr<Reporter>> reports;
    for (uint32_t page = 0; page < check_.PageCount(); ++page) {
      const uint16_t code = check_.Entry(page);
      if ((code & kFreeBit) != 0 || (code & 0xF) != kIndexUse) continue;
      const uint32_t id = code >> 4u;
      const uint32_t addr = page * kPage;
      if (Checked.count(id) == 0 || treeOwner_.count(addr) != 0) continue;
      if (free.count(addr) != 0) continue;
      auto& report = reports[id];
      if (!report) report = std::make_unique<Reporter>(stores_, "table " + std::to_string(id));
      (*report)("index " + PageOf(addr) + " belongs to no index (lost)");
    }
    for (uint32_t addr : free)
      if (treeOwner_.count(addr) != 0)
        stores_.Problem(PageOf(addr) + " of " + treeOwner_[addr] +
                        " is also in the free runs of index pages");
  }

  IntegrityCheck& check_;
  StoreCheck& stores_;
  std::map<uint32_t, std::string> treeOwner_;  // index page address -> its tree
  std::unordered_map<uint32_t, std::optional<std::vector<const uint8_t*>>> entries_;
};

}  // namespace

void CheckTableContents(IntegrityCheck& Check, StoreCheck& Stores) {
  TableContents(Check, Stores).Run();
}

}  // namespace testsupport
