// The database component: the definition record, creating a database file,
// the disk connections and the catalogue of table definitions.
#include <cstring>

#include "engine/dataset/zelDatabase.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelCommonLog.h"
#include "engine/storage/zelCrypt.h"
#include "engine/storage/zelDisk.h"
#include "engine/storage/zelTableMgrUnit.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Files.h"
#include "platform/rtl/ComponentText.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Every bit below the sign bit set, used as "every right". SetTablePrivileges also reads it as "no
// restriction beyond what the security manager sets", and InternalTableRights returns it in that
// sense.
constexpr int32_t AllPrivileges = 0x7FFFFFFF;

// Every right, for connections where security is not in force.
void GrantAll(TTableDef& Def) {
  // Sets the table's flags first, then each field's. A cursor checks rights field by field too, so
  // granting only the table would leave the fields at whatever the definition held.
  Def.SetPrivilegeFlags(AllPrivileges);
  for (int32_t i = 0; i < Def.InternalFields().Count(); ++i)
    Def.InternalFields().GetIndex(i)->SetPrivilegeFlags(AllPrivileges);
}

// Turns a version part into a number. Empty text, or text that plat::StrToInt rejects, gives 0
// rather than an exception, so a malformed version text in the file still lets the definition
// record be read.
int32_t ParseNumber(const std::string& Text) {
  try {
    return Text.empty() ? 0 : plat::StrToInt(Text);
  } catch (const plat::Exception&) {
    return 0;
  }
}

// A read lock of a catalogue cursor for one step, unless one is held.
class TCatalogueReadLock {
 public:
  // Takes a read lock only where the cursor holds neither lock, and remembers in Taken_ that it
  // did. A caller already holding a read or write lock keeps it: the destructor releases only a
  // lock this object took.
  explicit TCatalogueReadLock(TZelDataSet& Master) : Master_(Master) {
    if (Master_.ReadLocked() || Master_.WriteLocked()) return;
    Master_.ReadLockTable();
    Taken_ = true;
  }
  // Releases only the lock the constructor took; an outer caller's lock survives the scope.
  ~TCatalogueReadLock() {
    if (!Taken_) return;
    try {
      Master_.UnlockTable();
    } catch (...) {
      // The error that ended the scope, if any, is the one to report.
    }
  }
  // Not copyable: a copy would release the same lock a second time.
  TCatalogueReadLock(const TCatalogueReadLock&) = delete;
  TCatalogueReadLock& operator=(const TCatalogueReadLock&) = delete;

 private:
  TZelDataSet& Master_;
  bool Taken_ = false;
};

}  // namespace

// ---------------------------------------------------------------- the definition record

void TZelDataBase::SetDBText(int32_t Offset, int32_t Units, const std::string& Text) {
  // The field is Units UTF-16 units of two bytes each, zeroed first. The text is converted with a
  // limit of Units - 1 into a zero-filled buffer, so the last unit is left as the zero GetDBText
  // stops on. Each unit then goes in through ix::StoreU16 rather than as a raw copy of char16_t.
  std::memset(DBDef_.data() + Offset, 0, static_cast<size_t>(Units) * 2);
  std::vector<char16_t> wide(static_cast<size_t>(Units), u'\0');
  StringLToWideChar(Text, wide.data(), Units - 1);
  for (int32_t i = 0; i < Units; ++i)
    ix::StoreU16(DBDef_.data() + Offset + 2 * i,
                 static_cast<uint16_t>(wide[static_cast<size_t>(i)]));
}

// Reads at most Units units and stops at the first zero unit. A field filled to its end with no
// zero is read whole. The units are returned as UTF-8.
std::string TZelDataBase::GetDBText(int32_t Offset, int32_t Units) const {
  std::u16string text;
  for (int32_t i = 0; i < Units; ++i) {
    // Read through ix::LoadU16, the counterpart of the StoreU16 that SetDBText writes with.
    const char16_t unit = static_cast<char16_t>(ix::LoadU16(DBDef_.data() + Offset + 2 * i));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return plat::WideToUtf8(text);
}

// Rebuilds the in-memory record from scratch: format 1, name, OS, creation time, the current user
// as owner and the engine's version text. The CRC field stays zero here; only WriteDBDef fills it
// in.
void TZelDataBase::InitDBDef() {
  DBDef_.fill(0);
  ix::StoreU16(DBDef_.data() + ddFormat, 1);
  SetDBText(ddDatabaseName, ddNameUnits, DataBaseName_);
  SetDBText(ddOS, ddNameUnits, GetOSDetails());
  ix::StoreDouble(DBDef_.data() + ddDateCreated, plat::Now());
  SetDBText(ddOwner, ddNameUnits, GetCurrentUser());
  SetDBText(ddVersion, ddVersionUnits, ZelEngineVersion);
  // The version numbers are derived from the text just stored, so they describe this engine until
  // a file's record is read.
  GetVersionNumbersFromDef();
}

// The CRC covers a fixed 256-byte prefix holding the values 0 to 255, then the definition record.
// Because the prefix never changes, the result depends only on DBDef_. The buffer lives on the
// stack and is 256 + DBDefSize bytes.
uint32_t TZelDataBase::CreateDBDefCrc() const {
  uint8_t buffer[256 + DBDefSize];
  for (int32_t i = 0; i < 256; ++i) buffer[i] = static_cast<uint8_t>(i);
  std::memcpy(buffer + 256, DBDef_.data(), DBDefSize);
  return CalcCRC(buffer, static_cast<int32_t>(sizeof buffer));
}

// WriteDBDef computes the CRC while the CRC field holds zero. This method zeroes the field the
// same way, computes, and puts the stored value back, so DBDef_ is left as it was whatever the
// result.
bool TZelDataBase::ValidateDBDef() {
  const uint32_t stored = ix::LoadU32(DBDef_.data() + ddCRC);
  ix::StoreU32(DBDef_.data() + ddCRC, 0);
  const uint32_t computed = CreateDBDefCrc();
  ix::StoreU32(DBDef_.data() + ddCRC, stored);
  return stored == computed;
}

// Reads DBDefSize bytes at offset 0. Any stored sort order other than soASCII is taken as soANSI.
void TZelDataBase::ReadDBDef() {
  DiskMgr_->ReadCustomSize(0, DBDefSize, 0, 0, DBDef_.data());
  const uint32_t order = ix::LoadU32(DBDef_.data() + ddDefaultSortOrder);
  DefaultSortOrder_ = order == soASCII ? soASCII : soANSI;
  // Security level 0 means neither feature, 1 means encryption only, and 2 or more means both
  // encryption and enforced security. This is the inverse of the level CreateDatabase stores.
  const uint32_t level = ix::LoadU32(DBDef_.data() + ddSecurityLevel);
  EnforceSecurity_ = level >= 2;
  UseEncryption_ = level >= 1;
  GetVersionNumbersFromDef();
}

// The CRC field must be zero while the CRC is computed, or the value would depend on the old CRC
// and ValidateDBDef could never match it.
void TZelDataBase::WriteDBDef() {
  ix::StoreU32(DBDef_.data() + ddCRC, 0);
  ix::StoreU32(DBDef_.data() + ddCRC, CreateDBDefCrc());
  DiskMgr_->WriteCustomSize(0, DBDefSize, 0, 0, DBDef_.data());
  GetVersionNumbersFromDef();
}

// Needs a disk connection held exclusively. It rewrites the in-memory record to the file with a
// fresh CRC.
void TZelDataBase::ResetDBHeader() {
  CheckConnected(false);
  CheckExclusive();
  WriteDBDef();
}

// Splits "a.b.c" into Major a, Minor b and Release c. For example, "2.3.7" gives Major 2, then
// rest "3.7" gives Minor 3, then rest "7" gives Release 7. "2.x" gives Major 2 and Release 0 (x
// does not parse) and leaves Minor as it was. Text with no dot sets only Release.
void TZelDataBase::GetVersionNumbersFromDef() {
  std::string rest = GetDBText(ddVersion, ddVersionUnits);
  size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    MajorVersion_ = ParseNumber(rest.substr(0, dot));
    rest = rest.substr(dot + 1);
    dot = rest.find('.');
    if (dot != std::string::npos) {
      MinorVersion_ = ParseNumber(rest.substr(0, dot));
      rest = rest.substr(dot + 1);
    }
  }
  ReleaseVersion_ = ParseNumber(rest);
}

// Compares the minor number only; the major number is not looked at.
void TZelDataBase::CheckMinorVersion(int32_t Required) const {
  if (Required > MinorVersion_)
    ZelDatabaseErrorFmt(ZelErrDatabaseLevel, "TZelDataBase.CheckMinorVersion", "%s%d",
                        {SzelFileVersionDoesNotSupportOperation, Required}, this);
}

std::string TZelDataBase::DBOwner() const {
  return GetDBText(ddOwner, ddNameUnits);
}

// Only allowed while disconnected. CreateDatabase reads this value back before InitDBDef replaces
// the owner with the current user.
void TZelDataBase::SetDBOwner(const std::string& Value) {
  CheckNotConnected();
  SetDBText(ddOwner, ddNameUnits, Value);
}

plat::TDateTime TZelDataBase::DateCreated() const {
  return ix::LoadDouble(DBDef_.data() + ddDateCreated);
}

// Empty while disconnected, because the record in memory does not then describe a connected file.
std::string TZelDataBase::DataFileVersion() const {
  return Connected_ ? GetDBText(ddVersion, ddVersionUnits) : std::string();
}

// ---------------------------------------------------------------- the file

void TZelDataBase::InternalCreateDiskInterfaces() {
  // Does nothing a second time. The two header stores differ only in the global-header slot that
  // holds their first empty block. The system definition manager starts one page into the file and
  // the user one three pages in.
  if (DiskMgr_ != nullptr) return;
  DiskMgr_ = std::make_unique<TDiskMgr>();
  DiskMgr_->SetPageSize(DatabasePageSize);
  const auto makeHeaders = [&](int32_t Slot) {
    auto store = std::make_unique<TDiskIOInterface>();
    store->SetDiskMgr(DiskMgr_.get());
    store->SetBlockSize(TableHeaderBlockSize);
    store->SetGlobalFirstEmptyOffset(Slot);
    store->SetAccessFlags(0);
    store->SetTableID(0);
    store->SetUsage(iuTableHeaders);
    store->SetIOMode(iomDiskFixedSize);
    return store;
  };
  SystemHeaders_ = makeHeaders(ghSystemHeadersFirstEmpty);
  UserHeaders_ = makeHeaders(ghTableHeadersFirstEmpty);
  SystemMgr_ = std::make_unique<TDiskTableDefMgr>();
  SystemMgr_->SetHdrDiskInterface(SystemHeaders_.get());
  SystemMgr_->SetBaseDefMgrAddress(DatabasePageSize);
  SystemMgr_->SetSystemTableMgr(true);
  UserMgr_ = std::make_unique<TDiskTableDefMgr>();
  UserMgr_->SetHdrDiskInterface(UserHeaders_.get());
  UserMgr_->SetBaseDefMgrAddress(3 * DatabasePageSize);
  UserMgr_->SetSystemTableMgr(false);
}

// The file must already exist; this never creates it. The open flags come from ReadOnly_ and
// Exclusive_, and the lock retries from the component's settings.
void TZelDataBase::InternalOpenDiskConnections() {
  const std::string file = FileName();
  if (!plat::FileSystem().FileExists(file))
    ZelDatabaseError(ZelErrFileNotFound, "TZelDataBase.InternalOpenDiskConnections", file, this);
  DiskMgr_->SetPageSize(DatabasePageSize);
  DiskMgr_->SetFileName(file);
  DiskMgr_->SetOpenFlags((ReadOnly_ ? ofReadOnly : ofReadWrite) |
                         (Exclusive_ ? ofExclusive : ofShared));
  DiskMgr_->SetLockRetryCount(LockRetryMaximum_);
  DiskMgr_->SetLockRetryInterval(LockRetryInterval_);
  DiskMgr_->Open();
  // Each header store is opened before the definition manager that uses it. If any step fails,
  // everything already opened is closed again before the error goes on.
  try {
    SystemHeaders_->SetFirstEmptyValid(false);
    SystemHeaders_->Open();
    SystemMgr_->Open();
    UserHeaders_->SetFirstEmptyValid(false);
    UserHeaders_->Open();
    UserMgr_->Open();
  } catch (...) {
    InternalCloseDiskConnections();
    throw;
  }
}

// Forgets the cached catalogue first, then closes each definition manager before its header store,
// and the disk manager last. Every member is checked for null, so this can run after a partial
// open.
void TZelDataBase::InternalCloseDiskConnections() noexcept {
  // Closing goes on whatever one step reports: the file must end closed.
  ForgetCatalogue();
  const auto quietly = [](auto&& Step) {
    try {
      Step();
    } catch (...) {
    }
  };
  if (SystemMgr_ != nullptr) quietly([&] { SystemMgr_->Close(); });
  if (SystemHeaders_ != nullptr) quietly([&] { SystemHeaders_->Close(); });
  if (UserMgr_ != nullptr) quietly([&] { UserMgr_->Close(); });
  if (UserHeaders_ != nullptr) quietly([&] { UserHeaders_->Close(); });
  if (DiskMgr_ != nullptr) quietly([&] { DiskMgr_->Close(); });
}

// Refuses an empty name, a memory database, or a path holding a NUL byte. With encryption, the
// master key must be at least 4 characters long.
void TZelDataBase::CreateDatabase() {
  static const char* const Context = "TZelDataBase.CreateDatabase";
  CheckNotConnected();
  if (DataBaseName_.empty() || IsMemoryDatabase() || HasNulByte(Directory_ + DataBaseName_))
    ZelDatabaseError(ZelErrInvalidDatabaseName, Context, Directory_ + DataBaseName_, this);
  if (UseEncryption_ && MasterKey_.size() < 4)
    ZelDatabaseErrorFmt(ZelErrInvalidLogin, Context, SzelStringInvalidFmt,
                        {MasterKey_, int32_t{4}, int32_t{100}}, this);
  const std::string file = FileName();
  // An existing file is never overwritten.
  if (plat::FileSystem().FileExists(file))
    ZelDatabaseError(ZelErrObjectExists, Context, file, this);
  // InitDBDef overwrites the owner with the current user, so the owner the caller set is saved
  // here and restored two steps later.
  const std::string owner = DBOwner();
  // EnforceSecurity_ gives level 2, otherwise UseEncryption_ gives 1, otherwise 0: the encoding
  // ReadDBDef decodes.
  const int32_t level = EnforceSecurity_ ? 2 : UseEncryption_ ? 1 : 0;
  // The security settings and key are restored after the teardown at the end, so the component
  // keeps what the caller set even though the connection is closed again.
  const bool useEncryption = UseEncryption_, enforceSecurity = EnforceSecurity_;
  const std::string key = MasterKey_;
  InitDBDef();
  SetDBText(ddOwner, ddNameUnits, owner);
  ix::StoreU32(DBDef_.data() + ddDefaultSortOrder, DefaultSortOrder_);
  ix::StoreU32(DBDef_.data() + ddSecurityLevel, static_cast<uint32_t>(level));
  try {
    {
      // A separate disk manager makes the empty file. It is destroyed when this block ends, before
      // InternalOpenDiskConnections opens the same file.
      TDiskMgr creator;
      creator.SetPageSize(DatabasePageSize);
      creator.SetFileName(file);
      creator.CreateNewFile();
    }
    MemoryMgr_->Open();
    InternalCreateDiskInterfaces();
    InternalOpenDiskConnections();
    // Marked connected before anything is written, and the header lock is held for every system
    // change below. CreateMasterTables and the table builders raise an error without that lock.
    Connected_ = true;
    DiskMgr_->SetCryptKey(MasterKey_);
    THeaderLock lock(*this);
    WriteDBDef();
    if (UseEncryption_) {
      TSecurityHeader header;
      DiskMgr_->WriteSecurityHeader(header);
    }
    // The system header store is given the first empty block recorded in the new file's global
    // header before any table is created.
    SystemHeaders_->SetFirstEmpty(DiskMgr_->GlobalHdr()->GetSystemHeadersFirstEmpty());
    CreateMasterTables();
    // Needed before CreateSystemTables. Those tables are internal, so InternalUpdateTableDef
    // writes their catalogue rows through GetMasterTable, which raises an error while
    // MasterSystem_ is null. ObjectIDs_ stays null throughout, so no object IDs are written during
    // creation.
    MasterSystem_ = OpenMasterTable(MasterTableSystem, MasterTableSystemID);
    // MinorVersion_ here comes from the engine version InitDBDef stored. Files at minor 1 or below
    // get only the two master tables.
    if (MinorVersion_ > 1) CreateSystemTables();
    if (level == 2) CreateSecurityTables();
    lock.Release();
  } catch (...) {
    // On failure the same teardown runs as on success. Then the file and its lock file are deleted
    // and the in-memory record is reset before the error is rethrown.
    MasterSystem_.reset();
    SetLocked(false);
    InternalCloseDiskConnections();
    MemoryMgr_->Close();
    Connected_ = false;
    // A database that could not be made whole is not left behind.
    plat::FileSystem().DeleteFile(file);
    plat::FileSystem().DeleteFile(TDiskMgr::GetLockFileName(file));
    InitDBDef();
    throw;
  }
  // CreateDatabase always leaves the component disconnected; opening the new database is a
  // separate step.
  MasterSystem_.reset();
  SetLocked(false);
  InternalCloseDiskConnections();
  MemoryMgr_->Close();
  Connected_ = false;
  InitDBDef();
  UseEncryption_ = useEncryption;
  EnforceSecurity_ = enforceSecurity;
  MasterKey_ = key;
}

// ---------------------------------------------------------------- catalogue and system tables

void TZelDataBase::SetMasterTableDef(TTableDef& Def, bool Encrypted, const std::string& Version) {
  // The catalogue table's layout is built in code, never read from the file. It has three fields:
  // AutoID, Name and TableDef. Name is field 1 and TableDef is field 2, the numbers
  // FindCatalogueRow and the catalogue writers use.
  Def.Clear();
  Def.SetMemory(false);
  Def.SetOwnerFlag(0);
  Def.SetInternalTable(true);
  Def.SetEncryptionLevel(Encrypted ? encStrong : encNone);
  Def.SetEncrypted(Encrypted);
  Def.SetVersion(Version);
  Def.InternalFields().SetDataVersion(GetDataVersionFromFullVersion(Version));
  const struct {
    const char* Name;
    plat::TFieldType Type;
    int32_t Size;
  } fields[] = {
      {"AutoID", plat::ftAutoInc, 0}, {"Name", plat::ftString, 41}, {"TableDef", plat::ftBlob, 0}};
  for (const auto& item : fields) {
    TInternalFieldItem* field = Def.InternalFields().Add();
    field->SetDataType(item.Type);
    // Only the sized field, Name, is marked variable. FieldIndex counts from 0 and FieldNo from 1.
    if (item.Size > 0) {
      field->SetFieldSize(item.Size);
      field->SetIsVariable(true);
    }
    field->SetFieldName(item.Name);
    field->SetFieldIndex(Def.InternalFields().Count() - 1);
    field->SetFieldNo(Def.InternalFields().Count());
  }
  Def.SetDefaultBlobSize(1024);
  Def.InternalFields().SetDefaultOffsets();
  Def.InternalFields().Open();
  Def.SetRecordSize(Def.InternalFields().RecordSize());
  Def.SetUsesBlobs(true);
  // A single primary, unique index whose one key is Name, compared case-insensitively. Catalogue
  // lookups by name therefore ignore case.
  TInternalIndexDef* index = Def.InternalIndexDefs().Add();
  index->SetIndexName("");
  index->SetPrimary(true);
  index->SetUnique(true);
  index->SetMaintained(true);
  index->SetIndexSequence(0);
  const TInternalFieldItem* name = Def.InternalFields().FindField("Name");
  TKeyFieldItem* key = Def.KeyFields().Add();
  key->SetIndexName("");
  key->SetFieldName("Name");
  key->SetFieldSize(name->FieldSize());
  key->SetDataType(plat::ftString);
  key->SetIsVariable(true);
  key->SetPhysicalFieldNo(name->FieldIndex());
  key->SetRecBufOffset(name->DataOffset());
  key->SetNullFlagOffset(name->NullFlagOffset());
  key->SetSizeMarkerOffset(name->SizeMarkerOffset());
  key->SetCaseInsensitive(true);
  // Key data starts after the null bitmap sized for one key field.
  index->SetKeyDataOffset(CalculateKeyBitmapSize(1));
  index->SetIndexPageSize(DefaultIndexPageSize);
  CalculateIndexDefSizes(*index, Def.KeyFields());
}

// The definition uses the file's own version text, so the record layout matches the data on disk.
// GrantAll keeps the security manager from refusing the engine its own catalogue.
std::unique_ptr<TZelDataSet> TZelDataBase::OpenMasterTable(const std::string& Name,
                                                           int32_t TableID) {
  auto cursor = std::make_unique<TZelDataSet>();
  cursor->SetInternalTableFlag(true);
  cursor->SetDataBase(this);
  cursor->SetTableName(Name);
  cursor->SetReadOnly(ReadOnly_);
  TTableDef& def = cursor->TableDef();
  SetMasterTableDef(def, UseEncryption_, GetDBText(ddVersion, ddVersionUnits));
  def.SetTableName(Name);
  def.SetTableID(TableID);
  GrantAll(def);
  // The definition connection is opened first and closed again if the cursor fails to open, so a
  // failed open leaves no connection registered.
  SystemMgr_->OpenTableDefConnection(Name, def);
  try {
    cursor->DataSetOpenConnected();
  } catch (...) {
    SystemMgr_->CloseTableDefConnection(TableID);
    throw;
  }
  return cursor;
}

// Both master tables are created through the system manager with the running engine's version.
void TZelDataBase::CreateMasterTables() {
  if (!HeaderLocked_)
    ZelDatabaseError(ZelErrInternal, "TZelDataBase.CreateMasterTables",
                     "Database header not locked prior to system change", this);
  for (const char* name : {MasterTableUser, MasterTableSystem}) {
    TTableDef def;
    SetMasterTableDef(def, UseEncryption_, ZelEngineVersion);
    def.SetTableName(name);
    SystemMgr_->CreateTableDef(name, def);
  }
}

namespace {

// Fields is a semicolon-separated list of field names, as in "GroupID;UserName".
struct TSysField {
  const char* Name;
  plat::TFieldType Type;
  int32_t Size;
};
struct TSysIndex {
  const char* Name;
  const char* Fields;
  bool Unique;
};

// The definition of one of the engine's own tables in Cursor: its indexes
// ignore case; an encrypted one is strongly encrypted.
void BuildInternalTableDef(TZelDataSet& Cursor, const char* Name,
                           std::initializer_list<TSysField> Fields,
                           std::initializer_list<TSysIndex> Indexes, bool Encrypted) {
  // Fields get no defaults or required flags. Every index ignores case, and only those marked
  // Unique reject duplicates.
  Cursor.SetInternalTableFlag(true);
  Cursor.SetTableName(Name);
  Cursor.SetEncryptionLevel(Encrypted ? encStrong : encNone);
  TRestructureFieldDefs fields;
  for (const TSysField& f : Fields) fields.AddAndSetFieldDef(f.Name, f.Type, f.Size, 0, false, "");
  TRestructureIndexDefs indexes;
  for (const TSysIndex& i : Indexes) {
    plat::TIndexOptions options{plat::ixCaseInsensitive};
    if (i.Unique) options.Include(plat::ixUnique);
    indexes.AddAndSetIndexDef(i.Name, i.Fields, "", "", options, nullptr);
  }
  Cursor.SetTableDefFromRSDefs(false, fields, indexes);
  Cursor.TableDef().SetInternalTable(true);
}

}  // namespace

// The object-ID table is encrypted when the database is; the generator table never is. The names
// start with '$', so InternalCreateTable marks them internal and lists them in MasterSystem_.
void TZelDataBase::CreateSystemTables() {
  if (!HeaderLocked_)
    ZelDatabaseError(ZelErrInternal, "TZelDataBase.CreateSystemTables",
                     "Database header not locked prior to system change", this);
  const auto create = [&](const char* Name, std::initializer_list<TSysField> Fields,
                          std::initializer_list<TSysIndex> Indexes, bool Encrypted) {
    TZelDataSet cursor;
    BuildInternalTableDef(cursor, Name, Fields, Indexes, Encrypted);
    InternalCreateTable(cursor.TableDef(), true);
  };
  create("$SYSTBL_OBJECTIDREF",
         {{"ObjectID", plat::ftInteger, 0}, {"ObjectName", plat::ftString, 40}},
         {{"ixObjectID", "ObjectID", true}, {"ixObjectName", "ObjectName", true}}, UseEncryption_);
  create("$SYSTBL_INTGENERATOR",
         {{"GeneratorName", plat::ftString, 20},
          {"GeneratorValue", plat::ftInteger, 0},
          {"GeneratorStep", plat::ftInteger, 0},
          {"GeneratorResetValue", plat::ftInteger, 0}},
         {{"ixGenName", "GeneratorName", true}}, false);
}

// Every security table is encrypted whatever the database's setting.
void TZelDataBase::CreateSecurityTables() {
  if (!HeaderLocked_)
    ZelDatabaseError(ZelErrInternal, "TZelDataBase.CreateSecurityTables",
                     "Database header not locked prior to system change", this);
  const auto create = [&](const char* Name, std::initializer_list<TSysField> Fields,
                          std::initializer_list<TSysIndex> Indexes) {
    TZelDataSet cursor;
    BuildInternalTableDef(cursor, Name, Fields, Indexes, true);
    InternalCreateTable(cursor.TableDef(), true);
  };
  create("$SYSTBL_SECGROUPS", {{"GroupID", plat::ftAutoInc, 0}, {"GroupName", plat::ftString, 30}},
         {{"ixGroupName", "GroupName", true}, {"ixGroupID", "GroupID", true}});
  create("$SYSTBL_SECUSERS",
         {{"UserID", plat::ftAutoInc, 0},
          {"UserName", plat::ftString, 30},
          {"Pwd0", plat::ftInteger, 0},
          {"Pwd1", plat::ftInteger, 0},
          {"Pwd2", plat::ftInteger, 0},
          {"Pwd3", plat::ftInteger, 0},
          {"Pwd4", plat::ftInteger, 0},
          {"GroupID", plat::ftInteger, 0},
          {"DateCreated", plat::ftDateTime, 0},
          {"DateLastModified", plat::ftDateTime, 0},
          {"DateLastPWordChange", plat::ftDateTime, 0}},
         {{"ixUserName", "UserName", true},
          {"ixGroupUsers", "GroupID;UserName", false},
          {"ixPasswordAge", "DateLastPWordChange", false}});
  create("$SYSTBL_SECOBJPRIV",
         {{"GroupID", plat::ftInteger, 0},
          {"ObjectType", plat::ftInteger, 0},
          {"ObjectID", plat::ftInteger, 0},
          {"PrivilegeID", plat::ftInteger, 0},
          {"ALL", plat::ftBoolean, 0},
          {"FieldsShort", plat::ftString, 100},
          {"FieldsLong", plat::ftMemo, 0},
          {"GrantOption", plat::ftBoolean, 0}},
         {{"ixGroupPriv", "GroupID;ObjectType;ObjectID;PrivilegeID", true}});
  create("$SYSTBL_SECSYSPRIV",
         {{"GroupID", plat::ftInteger, 0},
          {"PrivilegeID", plat::ftInteger, 0},
          {"GrantOption", plat::ftBoolean, 0}},
         {{"ixGroupPriv", "GroupID;PrivilegeID", true}});
}

// MasterUser_ opens for every file; files at minor 1 or below have nothing more.
void TZelDataBase::InternalOpenSystemTables() {
  MasterUser_ = OpenMasterTable(MasterTableUser, MasterTableUserID);
  if (MinorVersion_ <= 1) return;
  MasterSystem_ = OpenMasterTable(MasterTableSystem, MasterTableSystemID);
  // The security manager's road to its tables: these cursors are the
  // engine's own, not a host's.
  OwnTableOpen_ = true;
  const auto ownOpenEnds = plat::OnScopeExit([&] { OwnTableOpen_ = false; });
  const auto open = [&](const char* Name, const char* IndexName) {
    auto cursor = std::make_unique<TZelDataSet>();
    cursor->SetInternalTableFlag(true);
    cursor->SetDataBase(this);
    cursor->SetTableName(Name);
    cursor->SetReadOnly(ReadOnly_);
    // The index is chosen after the open. Each chosen index is the unique name or group index the
    // engine looks rows up by.
    cursor->DataSetOpen();
    cursor->InternalSetIndexName(IndexName);
    return cursor;
  };
  ObjectIDs_ = open("$SYSTBL_OBJECTIDREF", "ixObjectName");
  Generators_ = open("$SYSTBL_INTGENERATOR", "ixGenName");
  if (!NeedSecurity()) return;
  SecurityTables_[0] = open("$SYSTBL_SECGROUPS", "ixGroupName");
  SecurityTables_[1] = open("$SYSTBL_SECUSERS", "ixUserName");
  SecurityTables_[2] = open("$SYSTBL_SECOBJPRIV", "ixGroupPriv");
  SecurityTables_[3] = open("$SYSTBL_SECSYSPRIV", "ixGroupPriv");
  // SecurityMgr_->Open takes users, object IDs, system privileges, object privileges and groups,
  // in that order. This differs from the order of SecurityTables_.
  SecurityMgr_->Open(this, SecurityTables_[1].get(), ObjectIDs_.get(), SecurityTables_[3].get(),
                     SecurityTables_[2].get(), SecurityTables_[0].get());
}

// The security manager closes before its tables. Each cursor is released even when its close
// throws, and null slots are skipped, so this works after a partial open.
void TZelDataBase::InternalCloseSystemTables() noexcept {
  SecurityMgr_->Close();
  for (std::unique_ptr<TZelDataSet>& table : SecurityTables_) {
    try {
      if (table != nullptr) table->DataSetClose();
    } catch (...) {
      // Disconnecting goes on: the file is closed whatever a table reports.
    }
    table.reset();
  }
  for (std::unique_ptr<TZelDataSet>* master :
       {&ObjectIDs_, &Generators_, &MasterUser_, &MasterSystem_}) {
    try {
      if (*master != nullptr) (*master)->DataSetClose();
    } catch (...) {
      // Disconnecting goes on: the file is closed whatever a table reports.
    }
    master->reset();
  }
}

// Internal tables belong to MasterSystem_ and host tables to MasterUser_. In a file at minor 1 or
// below MasterSystem_ is never opened, so internal tables there raise ZelErrNotInitialized.
TZelDataSet& TZelDataBase::GetMasterTable(const TTableDef& Def) {
  TZelDataSet* master = Def.InternalTable() ? MasterSystem_.get() : MasterUser_.get();
  if (master == nullptr)
    ZelDatabaseError(ZelErrNotInitialized, "TZelDataBase.GetMasterTable",
                     Def.InternalTable() ? MasterTableSystem : MasterTableUser, this);
  return *master;
}

// A memory definition always goes to the memory manager, whatever its internal flag says.
TBaseTableDefMgr& TZelDataBase::GetTableDefMgr(const TTableDef& Def) {
  if (Def.Memory()) return *MemoryMgr_;
  return Def.InternalTable() ? static_cast<TBaseTableDefMgr&>(*SystemMgr_) : *UserMgr_;
}

// Overwrites the cursor's record buffer and, on success, leaves the cursor on the matching row.
// InternalUpdateTableDef and DeleteTable update or delete whatever row this positions on. Only the
// first 40 characters are searched, so two 45-character names sharing their first 40 characters
// find the same row.
bool TZelDataBase::FindCatalogueRow(TZelDataSet& Master, const std::string& Name) {
  uint8_t* rec = Master.RecordBuffer();
  Master.InitializeNewRecord(rec, false);
  Master.DataSetSetFieldDataToRecBufAsVariant(rec, 1, plat::Variant(Name.substr(0, 40)));
  return Master.SeekCurrentKey();
}

// ---------------------------------------------------------------- tables

void TZelDataBase::CreateTable(TTableDef& Def, bool DumpDefinitions, bool SetVersion) {
  // Memory tables skip the privilege check, the header lock and the definition dump. Internal
  // tables skip the privilege check.
  CheckConnected(Def.Memory());
  if (Def.Memory()) {
    InternalCreateTable(Def, SetVersion);
    return;
  }
  if (!Def.InternalTable())
    CheckObjectPrivilege("ALL", MapObjectPrivTypeToConst(opCreateObj), "TZelDataBase.CreateTable");
  THeaderLock lock(*this);
  InternalCreateTable(Def, SetVersion);
  if (DumpDefinitions) DumpDefinitionsIfSaved("TZelDataBase.CreateTable");
  // A failed commit rolled the table back: no master of it may stay listed.
  const auto forget =
      plat::OnScopeFailure([&] { GetTableDefMgr(Def).ForgetTableDef(Def.TableID()); });
  lock.Release();
}

// Does nothing unless SaveTableDefinitions_ is set.
void TZelDataBase::DumpDefinitionsIfSaved(const char* Caller) {
  if (!SaveTableDefinitions_) return;
  // The table stands: a dump that cannot be written is logged, not raised.
  try {
    DumpTableDefinitions();
  } catch (const std::exception& e) {
    GDBLogger()->LogItem(Caller, std::string("Table definition dump failed: ") + e.what());
  } catch (...) {
    GDBLogger()->LogItem(Caller, "Table definition dump failed");
  }
}

// Stamps the OS and the creation and change dates, fills in the creator if it is blank, and sets
// the version only when SetVersion is true.
void TZelDataBase::InternalCreateTable(TTableDef& Def, bool SetVersion) {
  static const char* const Context = "TZelDataBase.InternalCreateTable";
  const std::string& name = Def.TableName();
  CheckTableName(name, Context, this);
  if (SetVersion) Def.SetVersion(ZelEngineVersion);
  Def.SetOS(GetOSDetails());
  Def.SetCreationDate(plat::Now());
  if (Def.CreatedBy().empty()) Def.SetCreatedBy(GetCurrentUser());
  Def.SetLastModDate(plat::Now());
  if (Def.Memory()) {
    // Memory names are checked for duplicates here. Disk names are checked by
    // InternalUpdateTableDef against the catalogue.
    if (MemoryMgr_->IndexOfTableName(name) >= 0)
      ZelDatabaseError(ZelErrTableExists, Context, name, this);
    MemoryMgr_->CreateTableDef(name, Def);
    return;
  }
  // A leading '$' makes a disk table internal, which sends it to the system manager and
  // MasterSystem_.
  if (!name.empty() && name[0] == '$') Def.SetInternalTable(true);
  InternalUpdateTableDef(name, Def, true);
}

// With IsNew, Name is the table's own name. Otherwise it is the new name for a rename, and Def
// still carries the old one. The header lock covers the catalogue row, the object ID and the
// definition together.
void TZelDataBase::InternalUpdateTableDef(const std::string& Name, TTableDef& Def, bool IsNew) {
  static const char* const Context = "TZelDataBase.InternalUpdateTableDef";
  THeaderLock lock(*this);
  for (const std::string* name : {&Def.TableName(), &Name}) CheckTableName(*name, Context, this);
  if (Def.Memory()) ZelDatabaseError(ZelErrWrongTableType, Context, Name, this);
  // Compared with SameText, so a change of case alone is not a rename, and the existing-name check
  // below is skipped for it.
  const bool renaming = !plat::SameText(Name, Def.TableName());
  TZelDataSet& master = GetMasterTable(Def);
  TBaseTableDefMgr& mgr = GetTableDefMgr(Def);
  // This check seeks the master, so the seek on the current name must come after it. UpdateRecord
  // relies on being left on the old row.
  if (!IsNew && renaming && FindCatalogueRow(master, Name))
    ZelDatabaseError(ZelErrTableExists, Context, Name, this);
  const bool found = FindCatalogueRow(master, Def.TableName());
  const std::string oldName = Def.TableName();
  const bool objectIDs = MinorVersion_ >= 2 && ObjectIDs_ != nullptr;
  bool created = false, objectIDWritten = false;
  if (IsNew) {
    // These steps run before the try: if they fail, nothing has been created that needs undoing.
    if (found) ZelDatabaseError(ZelErrTableExists, Context, Def.TableName(), this);
    mgr.CreateTableDef(Def.TableName(), Def);
    created = true;
  } else {
    if (!found) ZelDatabaseError(ZelErrNoSuchTable, Context, Def.TableName(), this);
    Def.SetTableName(Name);
    // The scrambled name must follow the name, or the table no longer opens.
    if (Def.Encrypted()) Def.SetAltName(ScrambleTableName(Name));
  }
  try {
    if (objectIDs) {
      // A new table takes its ID from the "$INTGEN_OBJID" generator; a rename passes 0. The
      // object-ID table is used only from minor 2 on, once it has been opened.
      const int32_t objectID = IsNew ? InternalGetGenerator("$INTGEN_OBJID", true) : 0;
      UpdateObjectID(oldName, Def.TableName(), objectID);
      objectIDWritten = true;
    }
    // The whole definition is stored as component text in field 2, next to its name in field 1. A
    // new row gets a fresh record buffer and an auto-increment ID.
    const std::string text = plat::WriteComponentText(Def);
    plat::TMemoryStream stream;
    stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    if (IsNew) master.InitializeNewRecord(master.RecordBuffer(), false);
    master.DataSetSetFieldDataAsVariant(1, plat::Variant(Def.TableName()));
    master.DataSetSetFieldStream(2, false, stream);
    if (IsNew)
      master.AddRecord(true);
    else
      master.UpdateRecord();
    lock.Release();
  } catch (...) {
    // No table without its catalogue row, no object ID without its table.
    if (objectIDWritten) {
      try {
        if (IsNew)
          DeleteObjectID(Def.TableName());
        else
          UpdateObjectID(Def.TableName(), oldName, 0);
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    if (!IsNew) Def.SetTableName(oldName);
    if (created) {
      try {
        mgr.DeleteTableDef(Def.TableName(), Def);
      } catch (...) {
        // The first failure is the one to report. A failed commit rolled
        // the table back already: nothing is left to delete but its master.
        mgr.ForgetTableDef(Def.TableID());
      }
    }
    master.ClearBlobSlots();
    throw;
  }
}

// A memory definition is copied from the memory manager, and an unknown name raises
// ZelErrNoSuchTable.
void TZelDataBase::InternalGetTableDef(const std::string& Name, TTableDef& Def) {
  if (Def.Memory()) {
    const int32_t i = MemoryMgr_->IndexOfTableName(Name);
    if (i < 0) ZelDatabaseError(ZelErrNoSuchTable, "TZelDataBase.InternalGetTableDef", Name, this);
    Def.Assign(MemoryMgr_->Items(i));
    Def.SetMemory(true);
    return;
  }
  // The internal flag must be set before GetMasterTable, which picks the master by it. It is set
  // again after AssignStored so the stored definition does not decide it.
  const bool internal = Def.InternalTable() || (!Name.empty() && Name[0] == '$');
  Def.SetInternalTable(internal);
  Def.AssignStored(*StoredTableDef(GetMasterTable(Def), Name, internal));
  Def.SetMemory(false);
  Def.SetInternalTable(internal);
}

// Parsed definitions are cached by internal flag and name as given, and shared as const. A hit
// needs a readable stamp equal to the one cached. The name is taken as given, so "Orders" and
// "ORDERS" are cached apart.
std::shared_ptr<const TTableDef> TZelDataBase::StoredTableDef(TZelDataSet& Master,
                                                              const std::string& Name,
                                                              bool Internal) {
  static const char* const Context = "TZelDataBase.InternalGetTableDef";
  // The stamp is read and the row parsed under one read lock, so that the
  // row belongs to the stamp.
  const TCatalogueReadLock lock(Master);
  uint32_t stamp = 0;
  const bool stamped = CatalogueStamp(Master, stamp);
  auto key = std::make_pair(Internal, Name);
  if (stamped) {
    const auto it = StoredTableDefs_.find(key);
    if (it != StoredTableDefs_.end() && it->second.Stamp == stamp) return it->second.Def;
  }

  if (!FindCatalogueRow(Master, Name)) ZelDatabaseError(ZelErrNoSuchTable, Context, Name, this);
  plat::TMemoryStream stream;
  bool isNull = true;
  // Field 2 holds the definition text. Null or empty text means the row cannot describe a table.
  Master.DataSetGetFieldStreamFromRecBuf(Master.RecordBuffer(), 2, stream, isNull);
  if (isNull || stream.Size() == 0)
    ZelDatabaseError(ZelErrInternal, Context,
                     "Internal error - the table definition could not be read", this);
  const std::string text(static_cast<const char*>(stream.Memory()),
                         static_cast<size_t>(stream.Size()));
  auto def = std::make_shared<TTableDef>();
  def->SetInternalTable(Internal);
  try {
    plat::ReadComponentText(text, *def);
    def->InternalFields().SetDataVersion(GetDataVersionFromFullVersion(def->Version()));
    // The layout is made again from the fields: a damaged text can then
    // never make a reader step outside a record.
    const int32_t stored = def->RecordSize();
    def->UpdateVersion();
    // If the recomputed size differs from the stored one, is not positive, or the definition has
    // no index, the table is reported as corrupt.
    if (def->RecordSize() != stored || stored <= 0 || def->InternalIndexDefs().Count() == 0)
      ZelDatabaseError(ZelErrCorruption, Context, Name, this);
  } catch (const EZelDatabaseError&) {
    throw;
  } catch (const plat::Exception& e) {
    ZelDatabaseError(ZelErrCorruption, Context, Name + ": " + e.Message(), this);
  }
  def->SetMemory(false);
  // Cached only when a stamp was read, so an unstamped read is parsed again next time.
  if (stamped) StoredTableDefs_[std::move(key)] = {stamp, def};
  return def;
}

// A cursor holding only a write lock, not a read lock, gets no stamp. The cache is then neither
// read nor filled.
bool TZelDataBase::CatalogueStamp(const TZelDataSet& Master, uint32_t& Stamp) {
  const TTableHeader* header = Master.TableDef().TableHeader();
  // A header changed here and not yet written says nothing of the rows.
  if (!Master.ReadLocked() || header == nullptr || header->Dirty()) return false;
  Stamp = header->GetModifiedFlag();
  return true;
}

void TZelDataBase::QueryTableDef(const std::string& Name, bool Memory, TTableDef& Def) {
  CheckConnected(Memory);
  Def.SetMemory(Memory);
  InternalGetTableDef(Name, Def);
}

// The security check applies only to host disk tables. The internal rights are computed before the
// connection opens, so HostInternalTableRights can refuse without a connection left to undo.
void TZelDataBase::OpenTable(const std::string& Name, TTableDef& Def) {
  CheckConnected(Def.Memory());
  InternalGetTableDef(Name, Def);
  const bool secured = NeedSecurity() && !Def.Memory() && !Def.InternalTable();
  if (secured) InternalCheckCanOpenDataObject(doTable, Name);
  // Refused before the table's stores are touched.
  const int32_t internalRights = InternalTableRights(Def);
  GetTableDefMgr(Def).OpenTableDefConnection(Def.TableName(), Def);
  SetTablePrivileges(Def, internalRights);
}

// Every right is granted when security is off, for memory and host tables, and while the engine
// opens its own tables.
int32_t TZelDataBase::InternalTableRights(const TTableDef& Def) {
  if (!NeedSecurity() || Def.Memory() || !Def.InternalTable() || OwnTableOpen_)
    return AllPrivileges;
  return HostInternalTableRights(Def.TableName());
}

int32_t TZelDataBase::HostInternalTableRights(const std::string& Name) {
  // Read-only access here is the execute bit plus the read-data bit.
  const int32_t readOnly = MapObjectPrivTypeToConst(opExecuteObj) | opReadDataBit;
  TSystemPrivilegeType view = spNone;
  if (plat::SameText(Name, "$SYSTBL_SECUSERS"))
    view = spViewUsers;
  else if (plat::SameText(Name, "$SYSTBL_SECGROUPS") ||
           plat::SameText(Name, "$SYSTBL_SECOBJPRIV") || plat::SameText(Name, "$SYSTBL_SECSYSPRIV"))
    view = spViewGroups;
  // The engine's other tables are written by the engine only.
  if (view == spNone) return readOnly;
  // A row written past the security manager would skip its rules (a user
  // moving himself into "administrators", a group granting itself rights):
  // only administrators, who hold every right anyway, change these tables.
  if (SecurityMgr_->LoggedOn() && SecurityMgr_->CurrentGroupName() == AdministratorsGroupName)
    return AllPrivileges;
  // For example, a user outside the administrators group who opens $SYSTBL_SECUSERS without
  // spViewUsers is refused; one holding it gets read-only rights. The group name is compared
  // exactly, not ignoring case.
  if ((DatabasePrivileges_ & static_cast<uint32_t>(MapSystemPrivTypeToConst(view))) == 0)
    ZelDatabaseError(ZelErrNoPrivilege, "TZelDataBase.OpenTable", Name, this);
  return readOnly;
}

// The security manager sets the flags first: full rights unless the table is a secured host table.
// Restricted internal rights then replace the table's flags and every field's.
void TZelDataBase::SetTablePrivileges(TTableDef& Def, int32_t InternalRights) {
  const bool secured = NeedSecurity() && !Def.Memory() && !Def.InternalTable();
  SecurityMgr_->InternalSetTablePrivileges(Def, !secured);
  if (InternalRights == AllPrivileges) return;
  Def.SetPrivilegeFlags(InternalRights);
  for (int32_t i = 0; i < Def.InternalFields().Count(); ++i)
    Def.InternalFields().GetIndex(i)->SetPrivilegeFlags(InternalRights);
}

// Fields are matched by name to the stored definition, and a field it lacks gets 0, meaning no
// rights. With security off or for a memory table, every field gets every right.
void TZelDataBase::QueryTablePrivileges(const std::string& Name, bool Memory,
                                        TInternalFields& Fields) {
  if (!NeedSecurity() || Memory) {
    for (int32_t i = 0; i < Fields.Count(); ++i)
      Fields.GetIndex(i)->SetPrivilegeFlags(AllPrivileges);
    return;
  }
  TTableDef def;
  def.SetMemory(false);
  InternalGetTableDef(Name, def);
  SetTablePrivileges(def, InternalTableRights(def));
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    TInternalFieldItem* field = Fields.GetIndex(i);
    const TInternalFieldItem* stored = def.InternalFields().FindField(field->FieldName());
    field->SetPrivilegeFlags(stored != nullptr ? stored->PrivilegeFlags() : 0);
  }
}

// A table ID of 0 means no connection was opened, so there is nothing to close. A disk table is
// skipped when either manager is null, and a connection is closed only while its manager still
// lists the table ID.
void TZelDataBase::CloseTable(TTableDef& Def) {
  if (Def.TableID() == 0) return;
  if (!Def.Memory() && (SystemMgr_ == nullptr || UserMgr_ == nullptr)) return;
  TBaseTableDefMgr& mgr = GetTableDefMgr(Def);
  if (mgr.IndexOfTableDef(Def.TableID()) >= 0) mgr.CloseTableDefConnection(Def.TableID());
}

// A leading '$' picks the system manager, as in InternalCreateTable. A missing manager counts as 0
// users.
int32_t TZelDataBase::GetLocalConnectedUserCount(const std::string& TableName, bool Memory) const {
  if (Memory) return MemoryMgr_->CheckTableUserCount(TableName);
  const TDiskTableDefMgr* mgr =
      !TableName.empty() && TableName[0] == '$' ? SystemMgr_.get() : UserMgr_.get();
  return mgr != nullptr ? mgr->CheckTableUserCount(TableName) : 0;
}

// Only disk tables can be renamed, and only on an exclusive connection with no local user of the
// table. The alter privilege is checked against the current name.
void TZelDataBase::RenameTable(const std::string& OldName, const std::string& NewName) {
  static const char* const Context = "TZelDataBase.RenameTable";
  CheckConnected(false);
  CheckExclusive();
  TTableDef def;
  def.SetMemory(false);
  InternalGetTableDef(OldName, def);
  def.SetLastModDate(plat::Now());
  CheckObjectPrivilege(def.TableName(), MapObjectPrivTypeToConst(opAlterObj), Context);
  if (GetLocalConnectedUserCount(OldName, false) > 0)
    ZelDatabaseErrorFmt(ZelErrInvalidTableRename, Context, SzelTableInUseFmt, {OldName}, this);
  InternalUpdateTableDef(NewName, def, false);
}

// Disk tables need an exclusive connection. The use count is checked again once the header lock is
// held, just before deleting.
void TZelDataBase::DeleteTable(const std::string& Name, bool Memory) {
  static const char* const Context = "TZelDataBase.DeleteTable";
  CheckConnected(Memory);
  if (!Memory) CheckExclusive();
  TTableDef def;
  def.SetMemory(Memory);
  InternalGetTableDef(Name, def);
  if (!Memory)
    CheckObjectPrivilege(def.TableName(), MapObjectPrivTypeToConst(opDeleteObj), Context);
  if (GetLocalConnectedUserCount(Name, Memory) > 0)
    ZelDatabaseErrorFmt(ZelErrInvalidTableDelete, Context, SzelTableInUseFmt, {Name}, this);
  if (Memory) {
    MemoryMgr_->DeleteTableDef(Name, def);
    return;
  }
  THeaderLock lock(*this);
  if (GetLocalConnectedUserCount(Name, false) > 0)
    ZelDatabaseErrorFmt(ZelErrInvalidTableDelete, Context, SzelTableInUseFmt, {Name}, this);
  TZelDataSet& master = GetMasterTable(def);
  // The stored table is deleted before its catalogue row. If the row is then missing, an internal
  // error is raised with the storage already gone.
  GetTableDefMgr(def).DeleteTableDef(def.TableName(), def);
  if (!FindCatalogueRow(master, Name))
    ZelDatabaseError(ZelErrInternal, Context, "Unable to delete internal table definition: " + Name,
                     this);
  master.DeleteRecord(nullptr);
  if (MinorVersion_ >= 2 && ObjectIDs_ != nullptr) DeleteObjectID(def.TableName());
  lock.Release();
}

// Names are appended to List; nothing in it is cleared. A memory database, or one without the user
// master open, adds nothing for disk.
void TZelDataBase::GetTableNames(plat::TStrings& List, bool Memory) {
  CheckConnected(true);
  if (Memory) {
    MemoryMgr_->GetCurrentTableNames(List);
    return;
  }
  if (IsMemoryDatabase() || MasterUser_ == nullptr) return;
  const TCatalogueReadLock lock(*MasterUser_);
  uint32_t stamp = 0;
  const bool stamped = CatalogueStamp(*MasterUser_, stamp);
  // The cached list is reused only under an unchanged stamp. An unstamped rebuild is marked not
  // valid, so the next call rebuilds again.
  if (!stamped || !UserTableNames_.Valid || UserTableNames_.Stamp != stamp) {
    UserTableNames_.Valid = false;
    UserTableNames_.Names.clear();
    // Walks every row in the master's only index, by name, taking field 1 of each.
    for (bool more = MasterUser_->DataSetFirst(); more; more = MasterUser_->DataSetNext())
      UserTableNames_.Names.push_back(MasterUser_->DataSetGetFieldDataAsVariant(1).AsString());
    UserTableNames_.Valid = stamped;
    UserTableNames_.Stamp = stamp;
  }
  for (const std::string& name : UserTableNames_.Names) List.Add(name);
}

// Answers false rather than raising an error while disconnected.
bool TZelDataBase::MemoryTableExists(const std::string& Name) const {
  return Connected_ && MemoryMgr_->IndexOfTableName(Name) >= 0;
}

// Takes no lock of its own and keeps no cache. Files at minor 1 or below list nothing.
void TZelDataBase::GetSystemTableNames(plat::TStrings& List) {
  CheckConnected(true);
  if (IsMemoryDatabase() || MasterSystem_ == nullptr || MinorVersion_ <= 1) return;
  for (bool more = MasterSystem_->DataSetFirst(); more; more = MasterSystem_->DataSetNext())
    List.Add(MasterSystem_->DataSetGetFieldDataAsVariant(1).AsString());
}

}  // namespace zel
