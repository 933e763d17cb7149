// The database component: properties, connecting and disconnecting, table
// locks.
#include "engine/dataset/zelDatabase.h"

#include "engine/dataset/zelPwDlg.h"
#include "engine/storage/zelCommon.h"
#include "engine/storage/zelDisk.h"
#include "engine/storage/zelTableMgrUnit.h"
#include "platform/os/Files.h"
#include "platform/rtl/Strings.h"

namespace zel {

// Only the security manager, the privileges and the memory table manager are made here; DiskMgr_
// and the other managers start empty, which is why the methods below test DiskMgr_ for null before
// using it.
TZelDataBase::TZelDataBase(plat::TComponent* AOwner)
    : plat::TCustomConnection(AOwner),
      SecurityMgr_(std::make_unique<TSecurityManager>()),
      Privileges_(std::make_unique<TPrivileges>()),
      MemoryMgr_(std::make_unique<TMemoryTableDefMgr>()) {
  // DBDef_ is set up here and again at the end of every disconnect, so NeedSecurity reads this
  // initial header whenever no file is open.
  InitDBDef();
}

TZelDataBase::~TZelDataBase() {
  try {
    // Disconnecting runs first, while every manager it touches still exists.
    SetConnected(false);
  } catch (...) {
    // Nothing may leave a destructor.
  }
  // The managers are released explicitly in this order rather than in the order the members are
  // declared.
  ObjectIDs_.reset();
  Generators_.reset();
  MasterUser_.reset();
  MasterSystem_.reset();
  MemoryMgr_.reset();
  SystemMgr_.reset();
  UserMgr_.reset();
  SystemHeaders_.reset();
  UserHeaders_.reset();
  DiskMgr_.reset();
  SecurityMgr_.reset();
  Privileges_.reset();
}

// ---------------------------------------------------------------- properties

void TZelDataBase::CheckConnected(bool AllowMemory) const {
  // With AllowMemory false, being connected is not enough: a connected memory database is rejected
  // too.
  if (!Connected_) ZelDatabaseError(ZelErrNotConnected, "TZelDataBase.CheckConnected", "", this);
  if (!AllowMemory && IsMemoryDatabase())
    ZelDatabaseError(ZelErrInMemoryDatabase, "TZelDataBase.CheckConnected", "", this);
}

void TZelDataBase::CheckNotConnected() const {
  if (Connected_) ZelDatabaseError(ZelErrConnected, "TZelDataBase.CheckNotConnected", "", this);
}

void TZelDataBase::CheckExclusive() const {
  if (!Exclusive_) ZelDatabaseError(ZelErrNeedsExclusive, "TZelDataBase.CheckExclusive", "", this);
}

// MustBeConnected false does not mean "don't care": it demands that the database be disconnected.
void TZelDataBase::QueryOpenStatus(bool MustBeConnected, bool MustBeExclusive) const {
  if (MustBeConnected)
    CheckConnected(false);
  else
    CheckNotConnected();
  if (MustBeExclusive) CheckExclusive();
}

bool TZelDataBase::NeedSecurity() const {
  // Security applies when the header's security level is 2 or more and the temporary privilege
  // status is not 0x7FFFFFFF; e.g. level 3 with status 0 gives true, level 1 gives false at any
  // status.
  return ix::LoadU32(DBDef_.data() + ddSecurityLevel) >= 2 && TempPrivilegeStatus_ != 0x7FFFFFFF;
}

// A memory database never reports a transaction, whatever its disk manager holds.
bool TZelDataBase::InTransaction() const {
  return Connected_ && !IsMemoryDatabase() && DiskMgr_ != nullptr &&
         DiskMgr_->IsTransactionActive();
}

void TZelDataBase::SetDataBaseName(const std::string& Value) {
  CheckNotConnected();
  std::string name = plat::ExtractFileName(Value);
  // A name matching MemoryDatabaseName in any letter case is stored with the constant's own
  // spelling, so later exact comparisons see it as the memory database.
  if (plat::SameText(name, MemoryDatabaseName)) name = MemoryDatabaseName;
  const std::string dir = plat::ExtractFilePath(Value);
  // A bare name leaves the earlier directory as it was; only a name with a path part replaces it.
  if (!dir.empty()) SetDirectory(dir);
  DataBaseName_ = name;
}

void TZelDataBase::SetDirectory(const std::string& Value) {
  CheckNotConnected();
  // An empty directory stays empty; any other gets a trailing backslash, so Directory_ +
  // DataBaseName_ forms a path.
  Directory_ = Value.empty() ? Value : ZelIncludeTrailingBackslash(Value);
}

void TZelDataBase::SetExclusive(bool Value) {
  CheckNotConnected();
  Exclusive_ = Value;
}

void TZelDataBase::SetReadOnly(bool Value) {
  CheckNotConnected();
  ReadOnly_ = Value;
}

void TZelDataBase::SetDefaultSortOrder(TSortOrder Value) {
  CheckNotConnected();
  DefaultSortOrder_ = Value;
}

// The lock managers of an open file take their settings when they are made:
// a change while connected is handed to them too.
void TZelDataBase::SetLockRetryMaximum(int32_t Value) {
  // Unlike most setters this one works while connected: the value is stored, then pushed to the
  // disk manager and to whichever of its two lock managers exist.
  LockRetryMaximum_ = Value;
  if (DiskMgr_ == nullptr) return;
  DiskMgr_->SetLockRetryCount(Value);
  for (TBaseLockMgr* mgr : {DiskMgr_->TableLockMgr(), DiskMgr_->RecordLockMgr()})
    if (mgr != nullptr) mgr->SetLockRetryCount(Value);
}

void TZelDataBase::SetLockRetryInterval(int32_t Value) {
  LockRetryInterval_ = Value;
  if (DiskMgr_ == nullptr) return;
  DiskMgr_->SetLockRetryInterval(Value);
  for (TBaseLockMgr* mgr : {DiskMgr_->TableLockMgr(), DiskMgr_->RecordLockMgr()})
    if (mgr != nullptr) mgr->SetLockRetryInterval(Value);
}

void TZelDataBase::SetMasterKey(const std::string& Value) {
  CheckNotConnected();
  // An empty key means no key; any other must be 4 to 100 characters, so a 3-character key also
  // raises ZelErrKeyTooLarge.
  if (!Value.empty() && (Value.size() < 4 || Value.size() > 100))
    ZelDatabaseErrorFmt(ZelErrKeyTooLarge, "TZelDataBase.SetMasterKey", SzelStringInvalidFmt,
                        {Value, int32_t{4}, int32_t{100}}, this);
  MasterKey_ = Value;
}

void TZelDataBase::SetUseEncryption(bool Value) {
  CheckNotConnected();
  // While security is enforced, encryption cannot be switched off; SetEnforceSecurity(false) must
  // come first.
  if (!Value && EnforceSecurity_)
    ZelDatabaseError(ZelErrWrongTableType, "TZelDataBase.SetUseEncryption",
                     "This operation can not be performed on this database/table", this);
  UseEncryption_ = Value;
}

void TZelDataBase::SetEnforceSecurity(bool Value) {
  CheckNotConnected();
  EnforceSecurity_ = Value;
  // Enforcing security turns encryption on; turning enforcement off leaves encryption as it is.
  if (Value) UseEncryption_ = true;
}

// ---------------------------------------------------------------- connecting

void TZelDataBase::DoConnect() {
  static const char* const Context = "TZelDataBase.DoConnect";
  if (Connected_) return;
  // An empty name, or a NUL anywhere in the joined path, is rejected before anything is opened.
  if (DataBaseName_.empty() || HasNulByte(Directory_ + DataBaseName_))
    ZelDatabaseError(ZelErrInvalidDatabaseName, Context, Directory_ + DataBaseName_, this);
  // A memory database opens no disk interfaces: its security is switched off and it gets full
  // privileges.
  if (IsMemoryDatabase()) {
    MemoryMgr_->Open();
    InitDBDef();
    EnforceSecurity_ = false;
    DatabasePrivileges_ = 0x7FFFFFFF;
    Connected_ = true;
    return;
  }
  std::string username, password;
  MemoryMgr_->Open();
  InternalCreateDiskInterfaces();
  InternalOpenDiskConnections();
  // Connected_ is set before the header is read because DoDisconnect returns at once when it is
  // false; setting it first lets the catch below close what was opened.
  Connected_ = true;
  try {
    ReadDBDef();
    if (!ValidateDBDef()) ZelDatabaseError(ZelErrCorruptHeader, Context, FileName(), this);
    // Files with a release version above 3 are refused.
    if (ReleaseVersion_ > 3)
      ZelDatabaseErrorFmt(ZelErrDatabaseLevel, Context, "Current database disk format is %s",
                          {DataFileVersion()}, this);
    int32_t flags = 0;
    if (GivenLogin_ != nullptr) {
      // A reconnect logs on as the connection did before.
      MasterKey_ = GivenLogin_->MasterKey;
      username = GivenLogin_->Username;
      password = GivenLogin_->Password;
    } else if (NeedSecurity()) {
      // Login flags: 3 when security is needed and no key is set, 2 when security is needed with a
      // key, 1 when encryption is on without a key, and 0 (no login) otherwise or on a reconnect.
      flags = MasterKey_.empty() ? 3 : 2;
    } else if (UseEncryption_ && MasterKey_.empty()) {
      flags = 1;
    }
    if (flags != 0) Login(username, password, flags);
    DiskMgr_->SetCryptKey(MasterKey_);
    // The security header is read only for encrypted or secured files, after the key has been
    // handed to the disk manager.
    if (UseEncryption_ || NeedSecurity()) {
      TSecurityHeader header;
      DiskMgr_->ReadSecurityHeader(header);
    }
    InternalOpenSystemTables();
    if (NeedSecurity()) {
      // The username and password are stored only after SecuredLogon returns, so Reconnect can log
      // on again with them.
      SecuredLogon(username, password);
      Logon_.Username = username;
      Logon_.Password = password;
    } else {
      DatabasePrivileges_ = 0x7FFFFFFF;
    }
  } catch (...) {
    // The key is cleared and the database disconnected, and then the original error is rethrown.
    MasterKey_.clear();
    try {
      DoDisconnect();
    } catch (...) {
      // The connect failure is the error to report.
    }
    throw;
  }
}

void TZelDataBase::Login(std::string& Username, std::string& Password, int32_t Flags) {
  std::string key = MasterKey_;
  // A BeforeLogin handler supplies the values directly and cannot refuse; only the dialog path can
  // end in ZelErrInvalidLogin.
  if (BeforeLogin) {
    BeforeLogin(this, Username, Password, key);
  } else if (!ShowZelLoginDialog(DataBaseName_, Flags, key, Password, Username)) {
    ZelDatabaseError(ZelErrInvalidLogin, "TZelDataBase.Login", "", this);
  }
  // With flag 2 the key already set is kept, whatever the handler or dialog returned for it.
  if (Flags != 2) {
    // A key of another length than the file can have is a wrong key.
    if (!key.empty() && (key.size() < 4 || key.size() > 100))
      ZelDatabaseErrorFmt(ZelErrKeyTooLarge, "TZelDataBase.Login", SzelStringInvalidFmt,
                          {key, int32_t{4}, int32_t{100}}, this);
    MasterKey_ = key;
  }
}

void TZelDataBase::DoDisconnect() {
  if (!Connected_) return;
  // A failure to release the header lock is held while everything else is closed, then rethrown at
  // the end.
  std::exception_ptr failure;
  try {
    SetLocked(false);
  } catch (...) {
    failure = std::current_exception();
  }
  CloseDataSets();
  if (!IsMemoryDatabase()) {
    InternalCloseSystemTables();
    InternalCloseDiskConnections();
  }
  MemoryMgr_->Close();
  // Privileges, key, logon and header are all reset, so the next connect starts as from a fresh
  // component.
  Privileges_->ClearPrivileges();
  Privileges_->SetGroupName("");
  DatabasePrivileges_ = 0;
  TempPrivilegeStatus_ = 0;
  MasterKey_.clear();
  Logon_ = TLogin{};
  InitDBDef();
  Connected_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TZelDataBase::ConnectWith(const TLogin& Login) {
  // GivenLogin_ points at the caller's TLogin only for this call and is cleared on both paths, so
  // it never outlives Login.
  GivenLogin_ = &Login;
  try {
    SetConnected(true);
  } catch (...) {
    GivenLogin_ = nullptr;
    throw;
  }
  GivenLogin_ = nullptr;
}

void TZelDataBase::Reconnect(bool Exclusive) {
  static const char* const Context = "TZelDataBase.Reconnect";
  TLogin login;
  // A connected database reconnects with its current logon and key; a disconnected one may go on
  // only with the login kept by an earlier Reconnect.
  if (Connected_ || !KeptLogin_) {
    CheckConnected(false);
    // Another connection would make the exclusive open fail: say so before
    // this one lets go of anything (its open tables included).
    TDBUserMonitor* users = DiskMgr_ != nullptr ? DiskMgr_->UserMonitor() : nullptr;
    // The count includes this connection, so a count above 1 means another connection exists.
    if (Exclusive && !Exclusive_ && users != nullptr && users->GetCurrentConnectionCount() > 1)
      ZelDatabaseError(
          ZelErrCannotOpenFile, Context,
          "The database is in use by another connection; this needs it alone: " + FileName(), this);
    login = Logon_;
    login.MasterKey = MasterKey_;
  } else {
    // Disconnected since the reconnect before: the login kept from it.
    login = *KeptLogin_;
  }
  // The kept login is used only once; it is set again below only where needed.
  KeptLogin_.reset();
  const bool wasExclusive = Exclusive_;
  try {
    if (Connected_) SetConnected(false);
    SetExclusive(Exclusive);
    ConnectWith(login);
  } catch (...) {
    // The connection is put back as it was (on the way back, left as asked
    // for); the failure to get the one asked for is what the caller hears
    // of.
    try {
      // The way back is tried only after a failed exclusive request, reconnecting with the
      // previous exclusive setting.
      if (!Connected_ && Exclusive) {
        SetExclusive(wasExclusive);
        ConnectWith(login);
      }
    } catch (...) {
    }
    // If even the way back failed, the login is kept so a later Reconnect while disconnected can
    // still log on.
    if (!Connected_) {
      MasterKey_ = login.MasterKey;
      KeptLogin_ = login;
    }
    throw;
  }
  // Whatever disconnects the database meanwhile, the way back finds it.
  if (Exclusive) KeptLogin_ = login;
}

void TZelDataBase::CloseDataSets() noexcept {
  // Datasets are closed from the last index to the first; each is closed, and a TZelDataSet is
  // also given DataSetClose.
  for (int32_t i = DataSetCount() - 1; i >= 0; --i) {
    try {
      DataSets(i)->Close();
      if (auto* cursor = dynamic_cast<TZelDataSet*>(DataSets(i))) cursor->DataSetClose();
    } catch (...) {
      // Disconnecting goes on: every table is closed, whatever one reports.
    }
  }
}

// ---------------------------------------------------------------- locks

bool TZelDataBase::LockTable(const TTableDef& Def, int32_t LockType) {
  // Memory tables, memory databases and a missing disk manager report false; otherwise true means
  // the disk manager granted a lock other than ltNone.
  if (Def.Memory() || IsMemoryDatabase() || DiskMgr_ == nullptr) return false;
  return DiskMgr_->SetTableLock(static_cast<uint32_t>(Def.TableID()), LockType) != ltNone;
}

bool TZelDataBase::UnLockTable(const TTableDef& Def) {
  if (Def.Memory() || IsMemoryDatabase() || DiskMgr_ == nullptr || !DiskMgr_->IsOpen())
    return false;
  DiskMgr_->ReleaseTableLock(static_cast<uint32_t>(Def.TableID()));
  return true;
}

bool TZelDataBase::TableLockExists(const TTableDef& Def, int32_t LockType) const {
  if (Def.Memory() || IsMemoryDatabase() || DiskMgr_ == nullptr || !DiskMgr_->IsOpen())
    return false;
  // True only when the current status equals LockType exactly, not when it is merely some lock.
  return DiskMgr_->QueryTableLockStatus(static_cast<uint32_t>(Def.TableID())) == LockType;
}

bool TZelDataBase::LockRecord(const TTableDef& Def, uint32_t RecAddr) {
  if (Def.Memory() || IsMemoryDatabase() || DiskMgr_ == nullptr) return false;
  return DiskMgr_->SetRecordLock(RecAddr, static_cast<uint32_t>(Def.TableID())) != ltNone;
}

bool TZelDataBase::UnLockRecord(const TTableDef& Def, uint32_t RecAddr) {
  if (Def.Memory() || IsMemoryDatabase() || DiskMgr_ == nullptr || !DiskMgr_->IsOpen())
    return false;
  DiskMgr_->ReleaseRecordLock(RecAddr);
  return true;
}

bool TZelDataBase::RecordLockExists(const TTableDef& Def, uint32_t RecAddr) const {
  if (Def.Memory() || IsMemoryDatabase() || DiskMgr_ == nullptr || !DiskMgr_->IsOpen())
    return false;
  // Only a write lock counts as an existing record lock.
  return DiskMgr_->QueryRecordLockStatus(RecAddr) == ltWrite;
}

void TZelDataBase::SetLocked(bool Value) {
  // Setting the current value again does nothing, so repeated unlocks are harmless.
  if (Value == HeaderLocked_) return;
  if (Value) {
    // A database without a file has no header to lock: the flag is kept.
    if (DiskMgr_ != nullptr && !IsMemoryDatabase()) {
      CheckConnected(true);
      DiskMgr_->SetHeaderWriteLock();
    }
    HeaderLocked_ = true;
  } else {
    // The flag is cleared before the release, so a failing release still leaves the database
    // marked unlocked.
    HeaderLocked_ = false;
    if (DiskMgr_ != nullptr && DiskMgr_->IsOpen()) DiskMgr_->ReleaseHeaderLock();
  }
}

TZelDataBase::THeaderLock::THeaderLock(TZelDataBase& DataBase) : DataBase_(DataBase) {
  // A lock already held is left alone, so a nested scope releases only what it took itself.
  if (DataBase_.HeaderLocked_) return;
  DataBase_.SetLocked(true);
  Taken_ = true;
}

void TZelDataBase::THeaderLock::Release() {
  if (!Taken_) return;
  // Taken_ is cleared first, so the destructor never releases twice even if this call throws.
  Taken_ = false;
  DataBase_.SetLocked(false);
}

TZelDataBase::THeaderLock::~THeaderLock() {
  if (!Taken_) return;
  try {
    DataBase_.SetLocked(false);
  } catch (...) {
    // The error that ended the scope, if any, is the one to report.
  }
}

void TZelDataBase::FlushBuffers() {
  CheckConnected(true);
  // Inside a transaction this writes what the transaction did so far and
  // goes on with it: a later rollback still undoes everything.
  if (DiskMgr_ != nullptr && !IsMemoryDatabase() && !DiskMgr_->IsTransactionActive())
    DiskMgr_->ForceToDisk();
}

void TZelDataBase::GetCurrentUsers(plat::TStrings& List) {
  CheckConnected(true);
  // A memory database has no connection list, so it raises an error instead of returning an empty
  // list.
  if (IsMemoryDatabase() || DiskMgr_ == nullptr)
    ZelDatabaseError(ZelErrReadOnlyDatabase, "TZelDataBase.GetCurrentUsers",
                     "Connection details unavailable on memory only databases", this);
  DiskMgr_->GetCurrentUsers(List);
}

int64_t TZelDataBase::DatabaseSize() {
  CheckConnected(true);
  // A memory database, or one without a disk manager, reports a size of 0.
  if (IsMemoryDatabase() || DiskMgr_ == nullptr) return 0;
  return DiskMgr_->GetFileSize();
}

}  // namespace zel
