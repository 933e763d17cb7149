// The security manager: logons, users, groups and their privileges.
#include "engine/dataset/zelDatabaseSecurity.h"

#include "engine/dataset/zelDatabase.h"
#include "engine/dataset/zelPwDlg.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDisk.h"
#include "engine/storage/zelTableMgrUnit.h"
#include "platform/forms/Dialogs.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Password given to the administrator user that the first logon creates on a database with no
// administrators group; StorePassword hashes it like any other password.
constexpr const char* BootstrapPassword = "quindo";
// Every bit except the sign bit. InternalSetTablePrivileges gives it to the table and each field
// when access is unrestricted.
constexpr int32_t AllPrivileges = 0x7FFFFFFF;
constexpr int32_t NoPrivilegeMsgCode = ZelErrNoPrivilege;
// Value of soObjectType on table rows. GetPrivileges and the upsert in InternalSetObjectPrivileges
// skip rows with any other type.
constexpr int32_t ObjectTypeTable = 1;

// Field numbers of the security tables.
constexpr int32_t sgGroupID = 0, sgGroupName = 1;
// The password digest takes five consecutive user fields, suPwd0 through suPwd0 + 4 (2 to 6), so
// the group ID follows at 7.
constexpr int32_t suUserName = 1, suPwd0 = 2, suGroupID = 7, suDateCreated = 8,
                  suDateLastModified = 9, suDateLastPWordChange = 10;
// A field list is kept in soFieldsShort when it fits in MaxFieldsShort characters, otherwise in
// the soFieldsLong memo. Readers try the short field first.
constexpr int32_t soGroupID = 0, soObjectType = 1, soObjectID = 2, soPrivilegeID = 3, soAll = 4,
                  soFieldsShort = 5, soFieldsLong = 6, soGrantOption = 7;
constexpr int32_t ssGroupID = 0, ssPrivilegeID = 1, ssGrantOption = 2;
constexpr int32_t oiObjectID = 0, oiObjectName = 1;
// Longest comma list of field numbers stored in soFieldsShort. A list of 101 characters goes to
// the memo instead.
constexpr int32_t MaxFieldsShort = 100;

// A null field reads as 0, so a missing ID never matches a real row that has a non-zero ID.
int32_t IntField(const TZelDataSet& Cursor, int32_t FieldNo) {
  const plat::Variant v = Cursor.DataSetGetFieldDataAsVariant(FieldNo);
  return v.IsNull() ? 0 : v.AsInteger();
}

// A null field reads as the empty string. Callers such as the field-list readers use empty to mean
// "look elsewhere".
std::string TextField(const TZelDataSet& Cursor, int32_t FieldNo) {
  const plat::Variant v = Cursor.DataSetGetFieldDataAsVariant(FieldNo);
  return v.IsNull() ? std::string() : v.AsString();
}

// Null reads as false, so an unset grant option or "all fields" flag counts as not granted.
bool BoolField(const TZelDataSet& Cursor, int32_t FieldNo) {
  const plat::Variant v = Cursor.DataSetGetFieldDataAsVariant(FieldNo);
  return !v.IsNull() && v.AsBoolean();
}

// Only changes the cursor's record buffer. Nothing reaches the table until the caller calls
// AddRecord or UpdateRecord.
void SetField(TZelDataSet& Cursor, int32_t FieldNo, const plat::Variant& Value) {
  Cursor.DataSetSetFieldDataAsVariant(FieldNo, Value);
}

// Reads the memo from the cursor's current record buffer. A null field and a zero-length field
// both give the empty string.
std::string ReadMemo(TZelDataSet& Cursor, int32_t FieldNo) {
  plat::TMemoryStream stream;
  bool isNull = true;
  Cursor.DataSetGetFieldStreamFromRecBuf(Cursor.RecordBuffer(), FieldNo, stream, isNull);
  if (isNull || stream.Size() == 0) return {};
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

}  // namespace

// Both helpers live as long as the manager. The privilege cache starts empty, so nothing is
// granted before a logon.
TSecurityManager::TSecurityManager()
    : LogonPrivileges_(std::make_unique<TInternalPrivileges>()),
      Sha1_(std::make_unique<TSha1Stream>()) {}

// Close starts with Logoff, so destroying the manager also drops any logon and its cached
// privileges.
TSecurityManager::~TSecurityManager() {
  Close();
}

// The cursors are only stored. Close sets them to null without deleting them. Every public method
// checks Open_ through CheckIsOpen before using them.
void TSecurityManager::Open(TZelDataBase* Database, TZelDataSet* Users, TZelDataSet* ObjectIDs,
                            TZelDataSet* SystemPrivileges, TZelDataSet* ObjectPrivileges,
                            TZelDataSet* Groups) {
  Database_ = Database;
  Users_ = Users;
  ObjectIDs_ = ObjectIDs;
  SystemPrivileges_ = SystemPrivileges;
  ObjectPrivileges_ = ObjectPrivileges;
  Groups_ = Groups;
  Open_ = true;
}

// Logoff comes first so no logon outlives the cursors it was read from. Both calls are noexcept,
// which the destructor relies on.
void TSecurityManager::Close() noexcept {
  Logoff();
  Open_ = false;
  Database_ = nullptr;
  Users_ = ObjectIDs_ = SystemPrivileges_ = ObjectPrivileges_ = Groups_ = nullptr;
}

void TSecurityManager::CheckIsOpen() const {
  if (!Open_)
    ZelDatabaseError(ZelErrInternal, "TSecurityManager.CheckIsOpen",
                     "The security manager is not active");
}

// The group name is compared exactly. Administrator rights come only from membership of that named
// group, not from any privilege row.
bool TSecurityManager::IsAdministrator() const {
  return LoggedOn_ && CurrentGroupName_ == AdministratorsGroupName;
}

// Administrators pass without a check. Anyone else must be logged on and have Bit set in the mask
// built from their group's system privilege rows.
void TSecurityManager::CheckSystemRight(int32_t Bit, const char* Context) const {
  if (IsAdministrator()) return;
  if (!LoggedOn_ || (LogonPrivileges_->SystemPrivileges().PrivilegeMask() & Bit) == 0)
    ZelDatabaseError(NoPrivilegeMsgCode, Context, "");
}

void TSecurityManager::CheckAdministrator(const char* Context) const {
  if (!IsAdministrator()) ZelDatabaseError(NoPrivilegeMsgCode, Context, "");
}

// The security tables are small: a scan is all a lookup needs, and it does
// not disturb the index the cursors are on.
bool TSecurityManager::FindRow(TZelDataSet& Cursor, int32_t FieldNo, const std::string& Value,
                               bool Exact) {
  // On a match the loop returns before DataSetNext, so the cursor stays on the found row. Callers
  // read its other fields straight after the call.
  for (bool more = Cursor.DataSetFirst(); more; more = Cursor.DataSetNext()) {
    const std::string stored = TextField(Cursor, FieldNo);
    if (Exact ? stored == Value : plat::SameText(stored, Value)) return true;
  }
  return false;
}

// Like FindRow, a hit leaves the cursor on the matching row. A miss leaves it past the last row.
bool TSecurityManager::FindRowByID(TZelDataSet& Cursor, int32_t FieldNo, int32_t Value) {
  for (bool more = Cursor.DataSetFirst(); more; more = Cursor.DataSetNext())
    if (IntField(Cursor, FieldNo) == Value) return true;
  return false;
}

template <typename F>
void TSecurityManager::InTransaction(const char* Context, F&& Action) {
  // Nested transactions are refused. Callers that already hold a transaction get an error instead
  // of having their work committed early.
  if (Database_->InTransaction()) ZelDatabaseError(ZelErrInTransaction, Context, "");
  Database_->StartTransaction();
  try {
    Action();
  } catch (...) {
    try {
      // Rollback runs for any exception from Action. Its own failure is swallowed so that the
      // rethrow below reports Action's error.
      Database_->Rollback();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  // Commit runs only when Action returned normally.
  Database_->Commit();
}

// ---------------------------------------------------------------- logon

bool TSecurityManager::Logon(const std::string& UserName, const std::string& Password,
                             const std::string& DatabaseName) {
  // Logon either ends with LoggedOn_ set and the privilege cache filled, or raises. It never
  // returns false.
  static const char* const Context = "TSecurityManager.Logon";
  CheckIsOpen();
  // Logging off first means a failed attempt leaves nobody logged on, even someone who was before.
  Logoff();
  // A missing user is an error, except the administrator user when no administrators group exists
  // yet. That case triggers the bootstrap below.
  if (!FindUser(UserName, true)) {
    if (UserName != AdministratorUserName || FindGroup(AdministratorsGroupName))
      ZelDatabaseError(ZelErrBadUserOrPassword, Context, "");
    // A database nobody has logged on to yet: its administrator is made,
    // the group and the user together or neither (a group left alone would
    // lock everybody out).
    InTransaction(Context, [&] {
      InternalAddGroup(AdministratorsGroupName);
      // The group's ID is read back from the stored row rather than chosen here, because
      // InternalAddGroup never sets sgGroupID.
      const int32_t groupID = GetGroupIDFromName(AdministratorsGroupName);
      InternalAddUser(AdministratorUserName, BootstrapPassword, groupID);
    });
    // The search is repeated to put the Users_ cursor on the new row, because the code after the
    // if reads its group ID from there.
    if (!FindUser(UserName, true)) ZelDatabaseError(ZelErrBadUserOrPassword, Context, "");
  } else {
    // The password is hashed and the first five digest elements are compared one by one with the
    // five stored fields. Any difference is reported as a bad user or password.
    TSha1Digest digest;
    Sha1_->Initialize();
    Sha1_->WriteBuffer(Password.data(), static_cast<int32_t>(Password.size()));
    Sha1_->GetDigest(digest);
    for (int32_t i = 0; i < 5; ++i)
      if (IntField(*Users_, suPwd0 + i) != static_cast<int32_t>(digest[static_cast<size_t>(i)]))
        ZelDatabaseError(ZelErrBadUserOrPassword, Context, "");
    // Expiry never applies to the administrator, and a period below 1 turns it off. With a period
    // of 30, a password changed at time D stops working once D + 30 is earlier than now.
    if (UserName != AdministratorUserName && PasswordExpiryPeriod_ >= 1) {
      const plat::Variant changed = Users_->DataSetGetFieldDataAsVariant(suDateLastPWordChange);
      if (!changed.IsNull() && changed.AsDateTime() + PasswordExpiryPeriod_ < plat::Now())
        ZelDatabaseError(ZelErrBadUserOrPassword, Context, "The password has expired");
    }
  }
  // Users_ is still on the user's row from FindUser, or from the second search on the bootstrap
  // path.
  const int32_t groupID = IntField(*Users_, suGroupID);
  const std::string groupName = GetGroupNameFromID(groupID);
  CurrentUserName_ = UserName;
  CurrentGroupID_ = groupID;
  CurrentGroupName_ = groupName;
  DatabaseName_ = DatabaseName;
  // LoggedOn_ must be set before the cache is filled. If filling fails, Logoff undoes the partial
  // state and the error still reaches the caller.
  LoggedOn_ = true;
  try {
    InternalSetLogonPrivileges();
  } catch (...) {
    Logoff();
    throw;
  }
  return true;
}

// The cache is emptied and both masks are zeroed, so every privilege check made after this fails
// unless it comes from an administrator path that requires LoggedOn_.
void TSecurityManager::Logoff() noexcept {
  CurrentUserName_.clear();
  CurrentGroupName_.clear();
  CurrentGroupID_ = 0;
  LoggedOn_ = false;
  LogonPrivileges_->Clear();
  LogonPrivileges_->ObjectPrivileges().SetTablePrivilegeMask(0);
  LogonPrivileges_->SystemPrivileges().SetPrivilegeMask(0);
}

// Administrators get no rows, only empty masks. Their rights come from IsAdministrator checks, not
// from the cache.
void TSecurityManager::InternalSetLogonPrivileges() {
  LogonPrivileges_->Clear();
  if (CurrentGroupName_ != AdministratorsGroupName) {
    // Every object privilege row of the current group is copied into the cache, including the
    // field list, so later checks need no table reads.
    TZelDataSet& o = *ObjectPrivileges_;
    for (bool more = o.DataSetFirst(); more; more = o.DataSetNext()) {
      if (IntField(o, soGroupID) != CurrentGroupID_) continue;
      TInternalObjPriv* item = LogonPrivileges_->ObjectPrivileges().Add();
      item->SetObjectType(IntField(o, soObjectType));
      item->SetObjectID(IntField(o, soObjectID));
      item->SetPrivilegeID(IntField(o, soPrivilegeID));
      item->SetGrantOption(BoolField(o, soGrantOption));
      std::string fields = TextField(o, soFieldsShort);
      // An empty short list means either no list or one too long for the short field, so the memo
      // is tried.
      if (fields.empty()) fields = ReadMemo(o, soFieldsLong);
      item->SetFields(BoolField(o, soAll), fields);
    }
    // The system privilege rows of the group are copied the same way. SetMask below turns them
    // into the mask that CheckSystemRight tests.
    TZelDataSet& s = *SystemPrivileges_;
    for (bool more = s.DataSetFirst(); more; more = s.DataSetNext()) {
      if (IntField(s, ssGroupID) != CurrentGroupID_) continue;
      TInternalSysPriv* item = LogonPrivileges_->SystemPrivileges().Add();
      item->SetPrivilegeID(IntField(s, ssPrivilegeID));
      item->SetGrantOption(BoolField(s, ssGrantOption));
    }
  }
  // The masks are rebuilt from the items just added. They would be stale if items were added after
  // these calls.
  LogonPrivileges_->ObjectPrivileges().SetMasks();
  LogonPrivileges_->SystemPrivileges().SetMask();
}

// ---------------------------------------------------------------- names

void TSecurityManager::ValidateGroupName(const std::string& Name) const {
  // The length is in bytes of the string. For example, with a minimum of 3, "ab" fails and so does
  // any name longer than MaxSecurityNameLength.
  const int32_t length = static_cast<int32_t>(Name.size());
  if (length < MinimumGroupNameLength_ || length > MaxSecurityNameLength)
    ZelDatabaseErrorFmt(ZelErrNameOutOfRange, "TSecurityManager.ValidateGroupName",
                        SzelStringInvalidFmt,
                        {Name, MinimumGroupNameLength_, MaxSecurityNameLength});
}

void TSecurityManager::ValidateUserName(const std::string& Name) const {
  const int32_t length = static_cast<int32_t>(Name.size());
  if (length < MinimumUserNameLength_ || length > MaxSecurityNameLength)
    ZelDatabaseErrorFmt(ZelErrNameOutOfRange, "TSecurityManager.ValidateUserName",
                        SzelStringInvalidFmt,
                        {Name, MinimumUserNameLength_, MaxSecurityNameLength});
}

// On success the Groups_ cursor is left on the named group's row.
int32_t TSecurityManager::GetGroupIDFromName(const std::string& Name) {
  CheckIsOpen();
  if (!FindGroup(Name))
    ZelDatabaseError(ZelErrObjectNotFound, "TSecurityManager.GetGroupIDFromName", Name);
  return IntField(*Groups_, sgGroupID);
}

// Scans Groups_ by ID, which moves its cursor. Callers holding a position on Groups_ must find
// their row again afterwards.
std::string TSecurityManager::GetGroupNameFromID(int32_t ID) {
  CheckIsOpen();
  if (!FindRowByID(*Groups_, sgGroupID, ID))
    ZelDatabaseError(ZelErrObjectNotFound, "TSecurityManager.GetGroupNameFromID",
                     std::to_string(ID));
  return TextField(*Groups_, sgGroupName);
}

int32_t TSecurityManager::GetObjectIDFromName(const std::string& Name) {
  CheckIsOpen();
  // Empty, "*" and "ALL" (any case) all mean every object, ID 0. An unknown name also gives 0, so
  // callers that need a real object must check for it.
  if (Name.empty() || Name == "*" || plat::SameText(Name, "ALL")) return 0;
  if (!FindRow(*ObjectIDs_, oiObjectName, Name)) return 0;
  return IntField(*ObjectIDs_, oiObjectID);
}

std::string TSecurityManager::GetObjectNameFromID(int32_t ID) {
  CheckIsOpen();
  // The reverse of the mapping above: ID 0 always reads as "ALL" without touching the table.
  if (ID == 0) return "ALL";
  if (!FindRowByID(*ObjectIDs_, oiObjectID, ID))
    ZelDatabaseError(ZelErrObjectNotFound, "TSecurityManager.GetObjectNameFromID",
                     std::to_string(ID));
  return TextField(*ObjectIDs_, oiObjectName);
}

// ---------------------------------------------------------------- groups

void TSecurityManager::InternalAddGroup(const std::string& Name) {
  // Only the name is set. Whatever ID the stored row ends up with is read back by
  // GetGroupIDFromName.
  TZelDataSet& g = *Groups_;
  g.InitializeNewRecord(g.RecordBuffer(), false);
  SetField(g, sgGroupName, plat::Variant(Name));
  g.AddRecord(true);
}

void TSecurityManager::AddGroup(const std::string& Name) {
  static const char* const Context = "TSecurityManager.AddGroup";
  CheckIsOpen();
  // RenameGroup, DeleteGroup and ChangeGroup check the same system right bit.
  CheckSystemRight(0x10, Context);
  ValidateGroupName(Name);
  if (FindGroup(Name)) ZelDatabaseError(ZelErrObjectExists, Context, Name);
  InternalAddGroup(Name);
}

void TSecurityManager::RenameGroup(const std::string& OldName, const std::string& NewName) {
  static const char* const Context = "TSecurityManager.RenameGroup";
  CheckIsOpen();
  CheckSystemRight(0x10, Context);
  // Its name is what makes the group all-powerful.
  if (plat::SameText(OldName, AdministratorsGroupName))
    ZelDatabaseError(ZelErrCannotEdit, Context, AdministratorsGroupName);
  ValidateGroupName(NewName);
  // The new name is checked first and the old group is found last. FindGroup moves the cursor, and
  // the update must land on the old group's row.
  if (FindGroup(NewName)) ZelDatabaseError(ZelErrObjectExists, Context, NewName);
  if (!FindGroup(OldName)) ZelDatabaseError(ZelErrObjectNotFound, Context, OldName);
  SetField(*Groups_, sgGroupName, plat::Variant(NewName));
  Groups_->UpdateRecord();
}

// Field 0 is the group ID in both the object and the system privilege tables (soGroupID and
// ssGroupID), so one helper serves both. Each pass rescans from the first row after a delete.
void TSecurityManager::DeleteGroupRows(TZelDataSet& Cursor, int32_t GroupID) {
  while (FindRowByID(Cursor, 0, GroupID)) Cursor.DeleteRecord(nullptr);
}

void TSecurityManager::DeleteGroup(const std::string& Name) {
  static const char* const Context = "TSecurityManager.DeleteGroup";
  CheckIsOpen();
  CheckSystemRight(0x10, Context);
  if (plat::SameText(Name, AdministratorsGroupName))
    ZelDatabaseError(ZelErrCannotDelete, Context, AdministratorsGroupName);
  if (!FindGroup(Name)) ZelDatabaseError(ZelErrObjectNotFound, Context, Name);
  const int32_t groupID = IntField(*Groups_, sgGroupID);
  // The group's row, its privilege rows and its users are deleted in one transaction, so either
  // all go or none do.
  InTransaction(Context, [&] {
    // Finding the group again inside the transaction puts the Groups_ cursor on its row just
    // before DeleteRecord.
    if (!FindGroup(Name)) ZelDatabaseError(ZelErrObjectNotFound, Context, Name);
    Groups_->DeleteRecord(nullptr);
    DeleteGroupRows(*ObjectPrivileges_, groupID);
    DeleteGroupRows(*SystemPrivileges_, groupID);
    while (FindRowByID(*Users_, suGroupID, groupID)) Users_->DeleteRecord(nullptr);
  });
}

void TSecurityManager::ListGroupNames(plat::TStrings& List) {
  CheckIsOpen();
  CheckSystemRight(0x08, "TSecurityManager.ListGroupNames");
  TZelDataSet& g = *Groups_;
  // The cursor's index is switched for the listing and restored on both the normal and the
  // exception path. Other users of Groups_ keep the index they had.
  const std::string index = g.CurrentIndexName();
  g.InternalSetIndexName("ixGroupName");
  try {
    for (bool more = g.DataSetFirst(); more; more = g.DataSetNext())
      List.Add(TextField(g, sgGroupName));
  } catch (...) {
    g.InternalSetIndexName(index);
    throw;
  }
  g.InternalSetIndexName(index);
}

// ---------------------------------------------------------------- users

void TSecurityManager::StorePassword(const std::string& Password) {
  // Fills the five digest fields of the current Users_ record buffer only. The caller posts the
  // row with AddRecord or UpdateRecord.
  TSha1Digest digest;
  Sha1_->Initialize();
  Sha1_->WriteBuffer(Password.data(), static_cast<int32_t>(Password.size()));
  Sha1_->GetDigest(digest);
  for (int32_t i = 0; i < 5; ++i)
    SetField(*Users_, suPwd0 + i,
             plat::Variant(static_cast<int32_t>(digest[static_cast<size_t>(i)])));
}

void TSecurityManager::InternalAddUser(const std::string& UserName, const std::string& Password,
                                       int32_t GroupID) {
  TZelDataSet& u = *Users_;
  u.InitializeNewRecord(u.RecordBuffer(), false);
  SetField(u, suUserName, plat::Variant(UserName));
  SetField(u, suGroupID, plat::Variant(GroupID));
  StorePassword(Password);
  // All three dates get the same moment. A new user's password therefore starts its expiry period
  // at creation.
  const plat::Variant now = plat::Variant::FromDateTime(plat::Now());
  SetField(u, suDateCreated, now);
  SetField(u, suDateLastModified, now);
  SetField(u, suDateLastPWordChange, now);
  u.AddRecord(true);
}

void TSecurityManager::AddUser(const std::string& UserName, const std::string& Password,
                               const std::string& GroupName) {
  static const char* const Context = "TSecurityManager.AddUser";
  CheckIsOpen();
  CheckSystemRight(0x02, Context);
  ValidateUserName(UserName);
  if (FindUser(UserName)) ZelDatabaseError(ZelErrObjectExists, Context, UserName);
  if (!FindGroup(GroupName)) ZelDatabaseError(ZelErrObjectNotFound, Context, GroupName);
  const int32_t groupID = IntField(*Groups_, sgGroupID);
  // Only an administrator may add a user to the administrators group, because membership alone
  // grants every right.
  if (TextField(*Groups_, sgGroupName) == AdministratorsGroupName) CheckAdministrator(Context);
  InternalAddUser(UserName, Password, groupID);
}

void TSecurityManager::DeleteUser(const std::string& UserName) {
  static const char* const Context = "TSecurityManager.DeleteUser";
  CheckIsOpen();
  CheckSystemRight(0x02, Context);
  // Without it, the next logon as "administrator" would take any password.
  if (plat::SameText(UserName, AdministratorUserName))
    ZelDatabaseError(ZelErrCannotDelete, Context, AdministratorUserName);
  // A user that doesn't exist is ignored, so deleting twice succeeds.
  if (FindUser(UserName)) Users_->DeleteRecord(nullptr);
}

void TSecurityManager::ChangeGroup(const std::string& UserName, const std::string& GroupName) {
  static const char* const Context = "TSecurityManager.ChangeGroup";
  CheckIsOpen();
  CheckSystemRight(0x10, Context);
  if (!FindGroup(GroupName)) ZelDatabaseError(ZelErrObjectNotFound, Context, GroupName);
  const int32_t groupID = IntField(*Groups_, sgGroupID);
  const bool toAdministrators = TextField(*Groups_, sgGroupName) == AdministratorsGroupName;
  if (!FindUser(UserName)) ZelDatabaseError(ZelErrObjectNotFound, Context, UserName);
  // Moving someone into the administrators group, or out of it, needs an administrator.
  const int32_t fromID = IntField(*Users_, suGroupID);
  if (toAdministrators || GetGroupNameFromID(fromID) == AdministratorsGroupName)
    CheckAdministrator(Context);
  // The user is found again so that the Users_ cursor is on the user's row just before the group
  // ID is written and posted.
  if (!FindUser(UserName)) ZelDatabaseError(ZelErrObjectNotFound, Context, UserName);
  SetField(*Users_, suGroupID, plat::Variant(groupID));
  SetField(*Users_, suDateLastModified, plat::Variant::FromDateTime(plat::Now()));
  Users_->UpdateRecord();
}

void TSecurityManager::ChangePassword(const std::string& UserName, const std::string& Password) {
  static const char* const Context = "TSecurityManager.ChangePassword";
  CheckIsOpen();
  // Users may change their own password with no system right. Changing anyone else's needs the
  // user-edit bit and, for a member of the administrators group, an administrator.
  const bool own = LoggedOn_ && UserName == CurrentUserName_;
  if (!own) CheckSystemRight(0x02, Context);
  if (!FindUser(UserName)) ZelDatabaseError(ZelErrObjectNotFound, Context, UserName);
  if (!own) {
    const int32_t groupID = IntField(*Users_, suGroupID);
    if (GetGroupNameFromID(groupID) == AdministratorsGroupName) CheckAdministrator(Context);
    // GetGroupNameFromID only moved Groups_. Searching again makes sure the Users_ cursor is on
    // this user before StorePassword writes into its buffer.
    if (!FindUser(UserName)) ZelDatabaseError(ZelErrObjectNotFound, Context, UserName);
  }
  StorePassword(Password);
  const plat::Variant now = plat::Variant::FromDateTime(plat::Now());
  SetField(*Users_, suDateLastModified, now);
  // Updating the change date restarts the expiry period that Logon checks.
  SetField(*Users_, suDateLastPWordChange, now);
  Users_->UpdateRecord();
}

void TSecurityManager::ListUserNames(const std::string& GroupName, plat::TStrings& List) {
  CheckIsOpen();
  CheckSystemRight(0x01, "TSecurityManager.ListUserNames");
  // An unknown group raises here before any scan. Rows are then filtered by group ID, in the order
  // of the ixGroupUsers index.
  const int32_t groupID = GetGroupIDFromName(GroupName);
  TZelDataSet& u = *Users_;
  const std::string index = u.CurrentIndexName();
  u.InternalSetIndexName("ixGroupUsers");
  try {
    for (bool more = u.DataSetFirst(); more; more = u.DataSetNext())
      if (IntField(u, suGroupID) == groupID) List.Add(TextField(u, suUserName));
  } catch (...) {
    u.InternalSetIndexName(index);
    throw;
  }
  u.InternalSetIndexName(index);
}

std::string TSecurityManager::GetUserGroupName(const std::string& UserName) {
  static const char* const Context = "TSecurityManager.GetUserGroupName";
  CheckIsOpen();
  CheckSystemRight(0x08, Context);
  if (!FindUser(UserName)) ZelDatabaseError(ZelErrObjectNotFound, Context, UserName);
  // Goes through GetGroupNameFromID, so a user whose group row is gone raises an object-not-found
  // error.
  return GetGroupNameFromID(IntField(*Users_, suGroupID));
}

// ---------------------------------------------------------------- privileges

void TSecurityManager::GetPrivileges(TDatabaseObjectType ObjectType, const std::string& ObjectName,
                                     TPrivileges& Privileges) {
  static const char* const Context = "TSecurityManager.GetPrivileges";
  CheckIsOpen();
  // The caller chooses the group by setting it on Privileges beforehand. Any group other than the
  // caller's own needs an administrator.
  const std::string group = Privileges.GroupName();
  if (group != CurrentGroupName_) CheckAdministrator(Context);
  const std::string object = ObjectName.empty() || ObjectName == "*" ? "ALL" : ObjectName;
  Privileges.ClearPrivileges();
  // The administrators group has no stored rows. Its list is built from every object privilege
  // type from opCreateObj to opUpdateData on the requested object, plus every system type from
  // spViewUsers to spEditGroups.
  if (group == AdministratorsGroupName) {
    for (int32_t t = opCreateObj; t <= opUpdateData; ++t) {
      TObjectPrivilege* item = Privileges.ObjectPrivileges().Add();
      item->SetObjectType(ObjectType == doNone ? doTable : ObjectType);
      item->SetObjectName(object);
      item->SetPrivilegeType(static_cast<TObjectPrivilegeType>(t));
      item->SetFields("ALL");
    }
    for (int32_t t = spViewUsers; t <= spEditGroups; ++t)
      Privileges.SystemPrivileges().Add()->SetPrivilegeType(static_cast<TSystemPrivilegeType>(t));
    return;
  }
  const int32_t groupID = GetGroupIDFromName(group);
  const bool all = plat::SameText(object, "ALL");
  // A named object that doesn't exist is an error here, although GetObjectIDFromName returns 0 for
  // it, the same ID as "ALL".
  const int32_t objectID = all ? 0 : GetObjectIDFromName(object);
  if (!all && objectID == 0) ZelDatabaseError(ZelErrObjectNotFound, Context, object);
  struct TRow {
    int32_t ObjectID, PrivilegeID;
    bool All, GrantOption;
    std::string Fields;
  };
  // The matching rows are all copied first. Name lookups and table-definition queries run only
  // after the scan of ObjectPrivileges_ has finished.
  std::vector<TRow> rows;
  TZelDataSet& o = *ObjectPrivileges_;
  for (bool more = o.DataSetFirst(); more; more = o.DataSetNext()) {
    if (IntField(o, soGroupID) != groupID || IntField(o, soObjectType) != ObjectTypeTable) continue;
    if (!all && IntField(o, soObjectID) != objectID) continue;
    TRow row{IntField(o, soObjectID), IntField(o, soPrivilegeID), BoolField(o, soAll),
             BoolField(o, soGrantOption), TextField(o, soFieldsShort)};
    if (row.Fields.empty()) row.Fields = ReadMemo(o, soFieldsLong);
    rows.push_back(std::move(row));
  }
  for (const TRow& row : rows) {
    TObjectPrivilege* item = Privileges.ObjectPrivileges().Add();
    item->SetObjectType(doTable);
    const std::string name = GetObjectNameFromID(row.ObjectID);
    item->SetObjectName(name);
    item->SetPrivilegeType(MapObjectPrivConstToType(row.PrivilegeID));
    item->SetGrantOption(row.GrantOption);
    // A row that covers all fields or all objects lists its fields as "ALL". Only table-specific
    // rows keep a field list.
    if (row.All || row.ObjectID == 0) {
      item->SetFields("ALL");
      continue;
    }
    // Field numbers back to the names of the table's fields.
    TTableDef def;
    def.SetMemory(false);
    Database_->QueryTableDef(name, false, def);
    plat::TStringList ids, names;
    ids.SetCommaText(row.Fields);
    for (int32_t i = 0; i < ids.Count(); ++i)
      for (int32_t f = 0; f < def.InternalFields().Count(); ++f)
        if (std::to_string(def.InternalFields().GetIndex(f)->FieldNo()) == ids.Strings(i))
          names.Add(def.InternalFields().GetIndex(f)->FieldName());
    item->SetFields(names.CommaText());
  }
  // System privileges don't depend on the object, so every row of the group is returned whatever
  // object was asked for.
  TZelDataSet& s = *SystemPrivileges_;
  for (bool more = s.DataSetFirst(); more; more = s.DataSetNext()) {
    if (IntField(s, ssGroupID) != groupID) continue;
    TSystemPrivilege* item = Privileges.SystemPrivileges().Add();
    item->SetPrivilegeType(MapSystemPrivConstToType(IntField(s, ssPrivilegeID)));
    item->SetGrantOption(BoolField(s, ssGrantOption));
  }
}

void TSecurityManager::SetPrivileges(const TPrivileges& Privileges, bool Replace) {
  static const char* const Context = "TSecurityManager.SetPrivileges";
  CheckIsOpen();
  // The administrators group's rights can't be edited, even by an administrator. Every other group
  // needs one.
  if (plat::SameText(Privileges.GroupName(), AdministratorsGroupName))
    ZelDatabaseError(ZelErrCannotEdit, Context, AdministratorsGroupName);
  CheckAdministrator(Context);
  const int32_t groupID = GetGroupIDFromName(Privileges.GroupName());
  // Object and system privileges are each written in their own transaction, so a failure in the
  // second leaves the first committed.
  InternalSetObjectPrivileges(groupID, Privileges.ObjectPrivileges(), Replace);
  InternalSetSystemPrivileges(groupID, Privileges.SystemPrivileges(), Replace);
}

void TSecurityManager::RevokePrivileges(const std::string& GroupName) {
  static const char* const Context = "TSecurityManager.RevokePrivileges";
  CheckIsOpen();
  CheckAdministrator(Context);
  if (plat::SameText(GroupName, AdministratorsGroupName))
    ZelDatabaseError(ZelErrCannotEdit, Context, AdministratorsGroupName);
  const int32_t groupID = GetGroupIDFromName(GroupName);
  // Replacing with empty lists deletes every privilege row of the group and adds none.
  TObjectPrivileges objects;
  TSystemPrivileges systems;
  InternalSetObjectPrivileges(groupID, objects, true);
  InternalSetSystemPrivileges(groupID, systems, true);
}

void TSecurityManager::InternalSetObjectPrivileges(int32_t GroupID, const TObjectPrivileges& List,
                                                   bool Replace) {
  static const char* const Context = "TSecurityManager.InternalSetObjectPrivileges";
  InTransaction(Context, [&] {
    TZelDataSet& o = *ObjectPrivileges_;
    // With Replace the group's existing rows go first, inside the same transaction as the new
    // ones. Without it, listed privileges are added or updated and the rest stay.
    if (Replace) DeleteGroupRows(o, GroupID);
    for (int32_t i = 0; i < List.Count(); ++i) {
      const TObjectPrivilege& p = *List.Items(i);
      const int32_t privilegeID = MapObjectPrivTypeToConst(p.PrivilegeType());
      // A privilege type with no stored constant maps to 0 and aborts the whole transaction.
      if (privilegeID == 0) ZelDatabaseError(ZelErrInternal, Context, p.ObjectName());
      int32_t objectID = GetObjectIDFromName(p.ObjectName());
      bool all = true;
      std::string fields;
      // The create privilege and every all-objects request are stored as one row with object ID 0
      // and no field list.
      if (objectID == 0 || p.PrivilegeType() == opCreateObj) {
        objectID = 0;
      } else if (p.Fields() != "ALL" && p.Fields() != "*" &&
                 (p.PrivilegeType() == opReadData || p.PrivilegeType() == opUpdateData)) {
        all = false;
        TTableDef def;
        def.SetMemory(false);
        Database_->QueryTableDef(p.ObjectName(), false, def);
        plat::TStringList names, ids;
        names.SetCommaText(p.Fields());
        for (int32_t n = 0; n < names.Count(); ++n) {
          const TInternalFieldItem* field = def.InternalFields().FindField(names.Strings(n));
          if (field == nullptr) ZelDatabaseError(ZelErrObjectNotFound, Context, names.Strings(n));
          ids.Add(std::to_string(field->FieldNo()));
        }
        fields = ids.CommaText();
      }
      bool found = false;
      // The search ends at the first row of this group, object and privilege. found then decides
      // between UpdateRecord and AddRecord below.
      for (bool more = o.DataSetFirst(); more && !found; more = more && o.DataSetNext())
        found = IntField(o, soGroupID) == GroupID && IntField(o, soObjectType) == ObjectTypeTable &&
                IntField(o, soObjectID) == objectID && IntField(o, soPrivilegeID) == privilegeID;
      if (!found) {
        o.InitializeNewRecord(o.RecordBuffer(), false);
        SetField(o, soGroupID, plat::Variant(GroupID));
        SetField(o, soObjectType, plat::Variant(ObjectTypeTable));
        SetField(o, soObjectID, plat::Variant(objectID));
        SetField(o, soPrivilegeID, plat::Variant(privilegeID));
      }
      SetField(o, soAll, plat::Variant(all));
      SetField(o, soGrantOption, plat::Variant(p.GrantOption()));
      plat::TMemoryStream longFields;
      // An empty or short list goes to the short field, stored as null when empty, and the memo is
      // cleared. A list over 100 characters goes to the memo and the short field is nulled,
      // matching how the readers choose.
      if (static_cast<int32_t>(fields.size()) <= MaxFieldsShort) {
        SetField(o, soFieldsShort,
                 fields.empty() ? plat::Variant::MakeNull() : plat::Variant(fields));
        o.DataSetSetFieldStream(soFieldsLong, true, longFields);
      } else {
        SetField(o, soFieldsShort, plat::Variant::MakeNull());
        longFields.WriteBuffer(fields.data(), static_cast<int32_t>(fields.size()));
        o.DataSetSetFieldStream(soFieldsLong, false, longFields);
      }
      if (found)
        o.UpdateRecord();
      else
        o.AddRecord(false);
    }
  });
}

void TSecurityManager::InternalSetSystemPrivileges(int32_t GroupID, const TSystemPrivileges& List,
                                                   bool Replace) {
  static const char* const Context = "TSecurityManager.InternalSetSystemPrivileges";
  // Same upsert as for object privileges, keyed on group and privilege ID only, with the grant
  // option as the one value written.
  InTransaction(Context, [&] {
    TZelDataSet& s = *SystemPrivileges_;
    if (Replace) DeleteGroupRows(s, GroupID);
    for (int32_t i = 0; i < List.Count(); ++i) {
      const TSystemPrivilege& p = *List.Items(i);
      const int32_t privilegeID = MapSystemPrivTypeToConst(p.PrivilegeType());
      if (privilegeID == 0) ZelDatabaseError(ZelErrInternal, Context, "");
      bool found = false;
      for (bool more = s.DataSetFirst(); more && !found; more = more && s.DataSetNext())
        found = IntField(s, ssGroupID) == GroupID && IntField(s, ssPrivilegeID) == privilegeID;
      if (!found) {
        s.InitializeNewRecord(s.RecordBuffer(), false);
        SetField(s, ssGroupID, plat::Variant(GroupID));
        SetField(s, ssPrivilegeID, plat::Variant(privilegeID));
      }
      SetField(s, ssGrantOption, plat::Variant(p.GrantOption()));
      if (found)
        s.UpdateRecord();
      else
        s.AddRecord(false);
    }
  });
}

bool TSecurityManager::CheckIfLogonHasSystemPrivilege(TSystemPrivilegeType PrivilegeType) const {
  // For a non-administrator, the answer comes from the cache filled at logon. After Logoff the
  // cache is empty, so the answer is false.
  if (IsAdministrator()) return true;
  return LogonPrivileges_->SystemPrivileges().CheckPrivilegeExists(
      MapSystemPrivTypeToConst(PrivilegeType));
}

// The object type is ignored. Only the name and the privilege decide. "*" and unknown names both
// end up as object 0.
bool TSecurityManager::CheckIfLogonHasObjectPrivilege(TDatabaseObjectType,
                                                      const std::string& ObjectName,
                                                      TObjectPrivilegeType PrivilegeType) {
  if (IsAdministrator()) return true;
  const int32_t objectID = ObjectName == "*" ? 0 : GetObjectIDFromName(ObjectName);
  return LogonPrivileges_->ObjectPrivileges().CheckPrivilegeExists(
      objectID, MapObjectPrivTypeToConst(PrivilegeType));
}

namespace {

// The object whose privileges apply to a table: its own when the group has
// any on it, else those on all tables.
int32_t EffectiveObjectID(const TInternalObjPrivs& Privs, int32_t ObjectID) {
  for (int32_t i = 0; i < Privs.Count(); ++i)
    if (Privs.Items(i)->ObjectID() == ObjectID) return ObjectID;
  return 0;
}

}  // namespace

bool TSecurityManager::LogonHasTablePrivilege(int32_t ObjectID, int32_t PrivilegeID) const {
  if (IsAdministrator()) return true;
  // The cache is empty when nobody is logged on, but this check returns false without consulting
  // it.
  if (!LoggedOn_) return false;
  const TInternalObjPrivs& privs = LogonPrivileges_->ObjectPrivileges();
  return privs.CheckPrivilegeExists(EffectiveObjectID(privs, ObjectID), PrivilegeID);
}

void TSecurityManager::InternalSetTablePrivileges(TTableDef& Def, bool FullAccess) {
  TInternalFields& fields = Def.InternalFields();
  // Full access, or an administrator, sets every bit on the table and on each field, with no
  // lookups.
  if (FullAccess || IsAdministrator()) {
    Def.SetPrivilegeFlags(AllPrivileges);
    for (int32_t i = 0; i < fields.Count(); ++i)
      fields.GetIndex(i)->SetPrivilegeFlags(AllPrivileges);
    return;
  }
  const TInternalObjPrivs& privs = LogonPrivileges_->ObjectPrivileges();
  const int32_t objectID =
      LoggedOn_ ? EffectiveObjectID(privs, Database_->InternalGetObjectIDFromName(Def.TableName()))
                : -1;
  int32_t tableFlags = 0;
  for (int32_t i = 0; i < privs.Count(); ++i)
    if (privs.Items(i)->ObjectID() == objectID) tableFlags |= privs.Items(i)->PrivilegeID();
  Def.SetPrivilegeFlags(tableFlags);
  for (int32_t f = 0; f < fields.Count(); ++f) {
    TInternalFieldItem* field = fields.GetIndex(f);
    // Field flags start from the table's flags without the read and update bits. Each of those is
    // added back only when a row grants it for this field's number.
    int32_t flags = tableFlags & ~(opReadDataBit | opUpdateDataBit);
    for (const int32_t bit : {opReadDataBit, opUpdateDataBit})
      if (privs.CheckPrivilegeAndFieldID(objectID, bit, field->FieldNo())) flags |= bit;
    field->SetPrivilegeFlags(flags);
  }
}

// ---------------------------------------------------------------- the database's checks

void TZelDataBase::SecuredLogon(std::string& Username, std::string& Password) {
  bool loggedOn = false;
  // With an event handler or a reconnect's login, the supplied credentials are tried once. A
  // refusal raises from Logon and reaches the caller.
  if (BeforeLogin || GivenLogin_ != nullptr) {
    // The handler (or the login of a reconnect) gave its answer once: a
    // refusal reaches the caller.
    loggedOn = SecurityMgr_->Logon(Username, Password, DataBaseName_);
  } else {
    // A person is asked again after each refusal, until a logon succeeds or
    // the dialog is cancelled.
    while (!loggedOn) {
      try {
        // Logon either returns true or raises, so the loop ends on success, on any error other
        // than bad credentials, or when the dialog is cancelled.
        loggedOn = SecurityMgr_->Logon(Username, Password, DataBaseName_);
      } catch (const EZelDatabaseError& e) {
        if (e.ErrorCode() != ZelErrBadUserOrPassword) throw;
        plat::MessageDlg(e.Message(), plat::mtError, plat::TMsgDlgButtons{plat::mbOK});
        std::string key;
        // Cancelling leaves loggedOn false, which the check after the if turns into an
        // invalid-login error.
        if (!ShowZelLoginDialog(DataBaseName_, 2, key, Password, Username)) break;
      }
    }
  }
  if (!loggedOn) ZelDatabaseError(ZelErrInvalidLogin, "TZelDataBase.SecuredLogon", "", this);
  // The group name is set first because GetPrivileges reads it from Privileges_. The empty name
  // requests the rights on all tables.
  Privileges_->SetGroupName(SecurityMgr_->CurrentGroupName());
  SecurityMgr_->GetPrivileges(doTable, "", *Privileges_);
  InternalSetDatabasePrivileges();
}

void TZelDataBase::InternalSetDatabasePrivileges() {
  DatabasePrivileges_ = 0;
  // A memory database gets every bit without looking at privileges.
  if (IsMemoryDatabase()) {
    DatabasePrivileges_ = 0x7FFFFFFF;
    return;
  }
  // The database mask is the OR of the constants of the four user and group system privileges the
  // group holds.
  for (const TSystemPrivilegeType type : {spViewUsers, spEditUsers, spViewGroups, spEditGroups})
    if (Privileges_->SystemPrivileges().FindPrivilege(type) != nullptr)
      DatabasePrivileges_ |= static_cast<uint32_t>(MapSystemPrivTypeToConst(type));
}

void TZelDataBase::InternalCheckCanOpenDataObject(TDatabaseObjectType ObjectType,
                                                  const std::string& Name) {
  static const char* const Context = "TZelDataBase.InternalCheckCanOpenDataObject";
  // Only tables have object IDs here. Any other type gives 0 and is reported as not found.
  const int32_t objectID = ObjectType == doTable ? InternalGetObjectIDFromName(Name) : 0;
  if (objectID == 0) ZelDatabaseError(ZelErrObjectNotFound, Context, Name, this);
  if (!SecurityMgr_->LogonHasTablePrivilege(objectID, MapObjectPrivTypeToConst(opExecuteObj)))
    ZelDatabaseError(ZelErrNoPrivilege, Context, Name, this);
}

bool TZelDataBase::QueryObjectPrivilegeExists(TDatabaseObjectType ObjectType,
                                              const std::string& Name, int32_t PrivilegeConst) {
  // When not connected, or when security isn't needed, every privilege is allowed.
  if (!Connected_ || !NeedSecurity()) return true;
  const bool all = plat::SameText(Name, "ALL");
  // "ALL" asks about object 0, the all-tables rows. A name that isn't found raises instead of
  // falling back to them.
  const int32_t objectID = ObjectType == doTable && !all ? InternalGetObjectIDFromName(Name) : 0;
  if (!all && objectID == 0)
    ZelDatabaseError(ZelErrObjectNotFound, "TZelDataBase.QueryObjectPrivilegeExists", Name, this);
  return SecurityMgr_->LogonHasTablePrivilege(objectID, PrivilegeConst);
}

void TZelDataBase::CheckObjectPrivilege(const std::string& Name, int32_t PrivilegeConst,
                                        const char* Context) {
  // The engine's own tables have no object of their own to hold rights on.
  const bool internal = !Name.empty() && Name[0] == '$';
  if (internal && Connected_ && NeedSecurity()) {
    // Every requested bit must be present in the host's rights for the table. A request for bits 2
    // and 4 (6) fails if only 2 is present.
    if ((HostInternalTableRights(Name) & PrivilegeConst) != PrivilegeConst)
      ZelDatabaseError(ZelErrNoPrivilege, Context, Name, this);
    return;
  }
  // This path also takes internal names when not connected or when security isn't needed, and
  // QueryObjectPrivilegeExists then allows them.
  if (!QueryObjectPrivilegeExists(doTable, Name, PrivilegeConst))
    ZelDatabaseError(ZelErrNoPrivilege, Context, Name, this);
}

}  // namespace zel
