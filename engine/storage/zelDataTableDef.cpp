/*
 * Builds, copies and resets table definitions, and lets a master definition open and close its
 * three block stores. InternalOpen creates index, blob and record stores (memory or disk) and sets
 * their block size, usage, table ID and access flags from the definition and the shared table
 * header. It opens them, and only after every step has succeeded does it move them into the owned
 * pointers and the plain references; ReleaseStores reverses this. Assign copies definition
 * content, and AssignStored adds the catalogue-only values and then rebuilds the record layout
 * through UpdateVersion. CreateEmptyIndexRoots gives index slots fresh single-page trees.
 */
#include "engine/storage/zelDataTableDef.h"

#include <string>
#include <vector>

#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelDataTableHdr.h"
#include "engine/storage/zelDisk.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"

namespace zel {

namespace {

// Page offset of the leaf flag of an index page.
constexpr int32_t ipLeafFlag = 0;

}  // namespace

// Any level other than encWeak and encStrong, encNone included, gets only the cached flag.
uint32_t EncryptionAccessFlags(TEncryptionLevel Level) {
  switch (Level) {
    case encWeak:
      return afCached | afXOR;
    case encStrong:
      return afCached | afBlowfish;
    default:
      return afCached;
  }
}

void CreateEmptyIndexRoots(const TTableDef& Def, TBaseIOInterface& Store, TTableHeader& Header,
                           int32_t PageSize, int32_t FirstSlot) {
  // One zero-filled page with only the leaf flag set is passed for every root, so each new tree
  // starts as a single empty leaf.
  std::vector<uint8_t> page(static_cast<size_t>(PageSize), 0);
  page[ipLeafFlag] = 1;
  const TInternalIndexDefs& defs = Def.InternalIndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const int32_t slot = defs.Items(i)->IndexSequence();
    // The header slot is the index's IndexSequence, not its position in the list. For example,
    // with FirstSlot 2 and sequences 0, 1, 2 and 3, only slots 2 and 3 get new roots and slots 0
    // and 1 keep theirs.
    if (slot < FirstSlot) continue;
    const uint32_t root = Store.AllocateNewAddress(PageSize, page.data());
    Header.SetIndexRoot(slot, root);
    Header.SetIndexDepth(slot, 1);
  }
}

TTableDef::TTableDef(plat::TComponent* AOwner)
    : plat::TComponent(AOwner),
      KeyFields_(std::make_unique<TKeyFields>(this)),
      InternalFields_(std::make_unique<TInternalFields>(this)),
      InternalIndexDefs_(std::make_unique<TInternalIndexDefs>(this)) {}

TTableDef::~TTableDef() {
  // A copy owns no stores, so for it this only forgets the borrowed references.
  ReleaseStores();
}

// This is noexcept because the destructor calls it. Every Close error is swallowed so that all
// three stores are still freed.
void TTableDef::ReleaseStores() noexcept {
  if (OwnedIndex_ != nullptr || OwnedBlob_ != nullptr || OwnedRecord_ != nullptr) {
    // Closing only drops buffers; a failure must not stop the others.
    for (TBaseIOInterface* store : {OwnedIndex_.get(), OwnedRecord_.get()}) {
      try {
        if (store != nullptr) store->Close();
      } catch (...) {
      }
    }
    try {
      // The blob store is closed only if InternalOpen opened it, which happens only when the table
      // uses blobs.
      if (OwnedBlob_ != nullptr && BlobOpened_) OwnedBlob_->Close();
    } catch (...) {
    }
  }
  OwnedIndex_.reset();
  OwnedBlob_.reset();
  OwnedRecord_.reset();
  BlobOpened_ = false;
  IndexInterface_ = nullptr;
  BlobInterface_ = nullptr;
  RecordInterface_ = nullptr;
}

void TTableDef::Assign(const plat::TPersistent* Source) {
  const auto* source = dynamic_cast<const TTableDef*>(Source);
  if (source == nullptr) {
    plat::TComponent::Assign(Source);
    return;
  }
  // Assigning from itself is a no-op. Without this return, each collection would be assigned from
  // itself.
  if (source == this) return;
  TableID_ = source->TableID_;
  TableName_ = source->TableName_;
  Version_ = source->Version_;
  OS_ = source->OS_;
  CreationDate_ = source->CreationDate_;
  CreatedBy_ = source->CreatedBy_;
  Encrypted_ = source->Encrypted_;
  EncryptionLevel_ = source->EncryptionLevel_;
  Password_ = source->Password_;
  Memory_ = source->Memory_;
  KeyFields_->Assign(source->KeyFields_.get());
  InternalFields_->Assign(source->InternalFields_.get());
  InternalIndexDefs_->Assign(source->InternalIndexDefs_.get());
  RecordSize_ = source->RecordSize_;
  UsesBlobs_ = source->UsesBlobs_;
  DefaultBlobSize_ = source->DefaultBlobSize_;
  SortOrder_ = source->SortOrder_;
  AltName_ = source->AltName_;
  PrivilegeFlags_ = source->PrivilegeFlags_;
  BlobCompression_ = source->BlobCompression_;
}

void TTableDef::AssignStored(const TTableDef& Source) {
  // Assign overwrites PrivilegeFlags_, so the current value is saved here and put back afterwards.
  const int32_t privileges = PrivilegeFlags_;
  Assign(&Source);
  PrivilegeFlags_ = privileges;
  OwnerFlag_ = Source.OwnerFlag_;
  LastModDate_ = Source.LastModDate_;
  SecurityLevel_ = Source.SecurityLevel_;
  InternalTable_ = Source.InternalTable_;
  // The copied Version_ may name a different data version, so offsets, RecordSize and the key
  // positions are computed again.
  UpdateVersion();
}

void TTableDef::Clear() {
  if (MasterDef_) ZelDatabaseError(ZelErrInvalidOperation, "TTableDef.Clear", "", this);
  // The master check comes first, so what is released here can only be references borrowed from a
  // master.
  ReleaseStores();
  TableHeader_ = nullptr;
  MasterDef_ = false;
  UserCount_ = 0;
  Active_ = false;
  TableID_ = 0;
  OwnerFlag_ = 0;
  CreationDate_ = 0;
  EncryptionLevel_ = encNone;
  Memory_ = false;
  KeyFields_->Clear();
  InternalFields_->Clear();
  InternalIndexDefs_->Clear();
  RecordSize_ = 0;
  DefaultBlobSize_ = DefaultBlobBlockSize;
  UsesBlobs_ = false;
  BlobCompression_ = false;
}

void TTableDef::UpdateVersion() {
  TInternalFields& fields = *InternalFields_;
  // The field layout depends on the data version taken from the full Version string. Offsets must
  // be set and the fields opened before RecordSize, UsesBlobs or any key position is read.
  fields.SetDataVersion(GetDataVersionFromFullVersion(Version_));
  fields.SetDefaultOffsets();
  fields.Open();
  RecordSize_ = fields.RecordSize();
  UsesBlobs_ = fields.UsesBlobs();
  for (int32_t i = 0; i < KeyFields_->Count(); ++i) {
    TKeyFieldItem& key = *KeyFields_->Items(i);
    // Key fields are matched to record fields by name.
    const TInternalFieldItem* field = fields.FindField(key.FieldName());
    // Key parts that are no record field (the hidden record number) keep
    // their positions.
    if (field == nullptr) continue;
    key.SetFieldSize(field->FieldSize());
    key.SetDataType(field->DataType());
    key.SetIsVariable(field->IsVariable());
    key.SetPhysicalFieldNo(field->FieldNo());
    key.SetRecBufOffset(field->DataOffset());
    key.SetNullFlagOffset(field->NullFlagOffset());
    key.SetSizeMarkerOffset(field->SizeMarkerOffset());
  }
}

// Example: indexes A, B and C, with key fields named A, X, X and Y. B and C have no key fields, so
// empty is [B, C]. Both X keys become B and the Y key becomes C. A further lost name Z would keep
// its name, because no empty index is left.
void TTableDef::Validate() {
  const TInternalIndexDefs& defs = *InternalIndexDefs_;
  // The indexes without key fields, in order: each index name that is gone
  // hands its key fields to the next of them, so that the parts of one index
  // stay together.
  std::vector<std::string> empty;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const std::string& name = defs.Items(i)->IndexName();
    if (KeyFields_->FindFieldCountForIndex(name) == 0) empty.push_back(name);
  }
  std::vector<std::pair<std::string, std::string>> moves;  // lost name -> new name
  size_t next = 0;
  for (int32_t i = 0; i < KeyFields_->Count(); ++i) {
    TKeyFieldItem& key = *KeyFields_->Items(i);
    if (defs.FindIndexDef(key.IndexName()) != nullptr) continue;
    const std::string* target = nullptr;
    // The moves list holds each lost name once, so the two X keys above go to the same index.
    for (const auto& move : moves) {
      if (plat::AnsiSameText(move.first, key.IndexName())) target = &move.second;
    }
    if (target == nullptr) {
      if (next >= empty.size()) continue;
      moves.emplace_back(key.IndexName(), empty[next++]);
      target = &moves.back().second;
    }
    key.SetIndexName(*target);
  }
}

int32_t TTableDef::IndexBlockSize() const {
  // Only the first index definition decides the page size. A size of 0 falls back to
  // DefaultIndexPageSize, so 8192 gives 8192 and 0 gives 4096.
  if (InternalIndexDefs_->Count() == 0) return DefaultIndexPageSize;
  const uint32_t size = InternalIndexDefs_->Items(0)->IndexPageSize();
  if (size == 0) return DefaultIndexPageSize;
  // The size comes from the stored definition: no key allows more.
  if (size > MaxIndexPageSize)
    ZelDatabaseErrorFmt(ZelErrCorruption, "TTableDef.IndexBlockSize", "Index page size %u", {size},
                        this);
  return static_cast<int32_t>(size);
}

void TTableDef::InternalOpen(TDiskMgr* DiskMgr) {
  static const char* const Context = "TTableDef.InternalOpen";
  // A copy returns without doing anything. A master that is already active also returns, but only
  // after the header check.
  if (!MasterDef_) return;
  if (TableHeader_ == nullptr)
    ZelDatabaseError(ZelErrNotInitialized, Context, "Table header", this);
  if (Active_) return;
  if (!Memory_ && DiskMgr == nullptr)
    ZelDatabaseError(ZelErrNotInitialized, Context, "Disk manager", this);

  TInternalFields& fields = *InternalFields_;
  // Key fields get their logical field numbers before the layout check below.
  KeyFields_->SetKeyFieldLogicalFieldNumbers(fields);
  // A copied field list has to be laid out before its record size is known.
  if (fields.RecordSize() == 0) fields.SetDefaultOffsets();
  // Blobs are in use if the flag says so or if any field has a blob type.
  bool usesBlobs = UsesBlobs_;
  for (int32_t i = 0; i < fields.Count() && !usesBlobs; ++i) {
    usesBlobs = IsBlobFieldType(fields.GetIndex(i)->DataType());
  }

  // The page size is read before any store exists, so a damaged size raises the error with nothing
  // yet to clean up.
  const int32_t indexBlock = IndexBlockSize();
  std::unique_ptr<TBaseIOInterface> index;
  std::unique_ptr<TBaseIOInterface> blob;
  std::unique_ptr<TBaseIOInterface> record;
  if (Memory_) {
    index = std::make_unique<TMemoryIOInterface>();
    blob = std::make_unique<TMemoryIOInterface>();
    record = std::make_unique<TMemoryIOInterface>();
  } else {
    index = std::make_unique<TDiskIOInterface>();
    blob = std::make_unique<TDiskIOInterface>();
    record = std::make_unique<TDiskIOInterface>();
    for (TBaseIOInterface* store : {index.get(), blob.get(), record.get()}) {
      store->SetDiskMgr(DiskMgr);
    }
    // Index pages of all tables share one free-block chain in the global
    // header; blobs and records keep theirs in the table header.
    index->SetGlobalFirstEmptyOffset(IndexesFirstEmptyOffset);
    blob->SetFirstEmpty(TableHeader_->GetBlobFirstEmpty());
    blob->SetFirstEmptyValid(true);
    record->SetFirstEmpty(TableHeader_->GetRecordFirstEmpty());
    record->SetFirstEmptyValid(true);
  }
  index->SetBlockSize(static_cast<uint32_t>(indexBlock));
  // A blob block size of zero or below becomes 0.
  blob->SetBlockSize(static_cast<uint32_t>(DefaultBlobSize_ > 0 ? DefaultBlobSize_ : 0));
  record->SetBlockSize(static_cast<uint32_t>(fields.RecordSize()));
  index->SetUsage(iuIndexPages);
  blob->SetUsage(iuBlobBlocks);
  record->SetUsage(iuRecords);
  // All three stores get the same table ID and the same access flags for the encryption level.
  const uint32_t flags = EncryptionAccessFlags(EncryptionLevel_);
  for (TBaseIOInterface* store : {index.get(), blob.get(), record.get()}) {
    store->SetTableID(static_cast<uint16_t>(TableID_));
    store->SetAccessFlags(flags);
  }

  {
    // A failed open closes again what it opened.
    index->Open();
    // Each guard is registered just after its Open, so a later failure closes only the stores that
    // did open.
    const auto closeIndex = plat::OnScopeFailure([&] { index->Close(); });
    if (usesBlobs) blob->Open();
    const auto closeBlob = plat::OnScopeFailure([&] {
      if (usesBlobs) blob->Close();
    });
    record->Open();
    if (Memory_) {
      // A memory table starts with an empty root page per index.
      CreateEmptyIndexRoots(*this, *index, *TableHeader_, indexBlock);
      TableHeader_->WriteHeader();
    }
  }

  // The stores are kept only once everything above has succeeded. If anything throws, the local
  // unique_ptrs free them and the definition stays inactive with no stores.
  OwnedIndex_ = std::move(index);
  OwnedBlob_ = std::move(blob);
  OwnedRecord_ = std::move(record);
  BlobOpened_ = usesBlobs;
  IndexInterface_ = OwnedIndex_.get();
  BlobInterface_ = OwnedBlob_.get();
  RecordInterface_ = OwnedRecord_.get();
  Active_ = true;
}

void TTableDef::InternalClose() {
  if (MasterDef_ && Active_) {
    // An active master closes and frees what it owns.
    ReleaseStores();
  } else if (OwnedIndex_ == nullptr) {
    // A copy, or any definition without owned stores, only forgets the stores it borrowed.
    IndexInterface_ = nullptr;
    BlobInterface_ = nullptr;
    RecordInterface_ = nullptr;
  }
  Active_ = false;
}

const plat::TPropList& TTableDef::PublishedProperties() const {
  using T = TTableDef;
  // The list is built once and shared by all instances. Its entries follow the stream order, and
  // each enumeration's names are listed in the order of its values.
  static const plat::TPropList list =
      plat::TPublished<T>(plat::TComponent::PublishedProperties())
          .Integer("TableID", &T::TableID, &T::SetTableID)
          .Integer("OwnerFlag", &T::OwnerFlag, &T::SetOwnerFlag)
          .String("TableName", &T::TableName, &T::SetTableName)
          .String("AltName", &T::AltName, &T::SetAltName)
          .String("Version", &T::Version, &T::SetVersion)
          .String("OS", &T::OS, &T::SetOS)
          .Date("CreationDate", &T::CreationDate, &T::SetCreationDate)
          .Date("LastModDate", &T::LastModDate, &T::SetLastModDate)
          .String("CreatedBy", &T::CreatedBy, &T::SetCreatedBy)
          .String("Password", &T::Password, &T::SetPassword)
          .Boolean("Encrypted", &T::Encrypted, &T::SetEncrypted)
          .Integer("SecurityLevel", &T::SecurityLevel, &T::SetSecurityLevel)
          .Boolean("Memory", &T::Memory, &T::SetMemory)
          .Integer("RecordSize", &T::RecordSize, &T::SetRecordSize)
          .Integer("DefaultBlobSize", &T::DefaultBlobSize, &T::SetDefaultBlobSize)
          .Boolean("UsesBlobs", &T::UsesBlobs, &T::SetUsesBlobs)
          .Enumeration("SortOrder", &T::SortOrder, &T::SetSortOrder, {"soANSI", "soASCII"})
          .Boolean("InternalTable", &T::InternalTable, &T::SetInternalTable)
          .Enumeration("EncryptionLevel", &T::EncryptionLevel, &T::SetEncryptionLevel,
                       {"encNone", "encWeak", "encStrong"})
          .Collection("KeyFields", [](T& d) -> plat::TCollection& { return d.KeyFields(); })
          .Collection("InternalFields",
                      [](T& d) -> plat::TCollection& { return d.InternalFields(); })
          .Collection("InternalIndexDefs",
                      [](T& d) -> plat::TCollection& { return d.InternalIndexDefs(); })
          .Boolean("BlobCompression", &T::BlobCompression, &T::SetBlobCompression);
  return list;
}

}  // namespace zel
