#include "engine/storage/zelDiskSpill.h"

#include "engine/storage/zelCommonError.h"
#include "engine/storage/zelDiskJournal.h"

namespace zel {

namespace {

// Connections of one database that spill at the same time.
constexpr int32_t kMostSpillFiles = 64;

}  // namespace

TSpillFile::~TSpillFile() {
  Drop();
}

void TSpillFile::Reset(const std::string& DatabaseName, int32_t PageSize) {
  Drop();
  DatabaseName_ = DatabaseName;
  PageSize_ = PageSize;
}

std::string TSpillFile::NameFor(const std::string& DatabaseName, int32_t Number) {
  return FileNameBeside(DatabaseName, ("." + std::to_string(Number) + ".spl").c_str());
}

void TSpillFile::Claim() {
  plat::TFileSystem& files = plat::FileSystem();
  for (int32_t n = 1; n <= kMostSpillFiles; ++n) {
    const std::string name = NameFor(DatabaseName_, n);
    std::unique_ptr<plat::TFile> file = files.NewFile();
    // A file of the name that can be locked is a dead process's: taken over.
    const bool made =
        file->Create(name, true, plat::TFileShare::fsDenyNone) ||
        file->Open(name, plat::TFileAccess::faReadWrite, plat::TFileShare::fsDenyNone);
    if (!made) continue;
    if (!file->LockRange(0, 1)) {
      file->Close();
      continue;
    }
    // Removed by the connection that used it between the open and the lock.
    if (!IsFileNamed(*file, name) || !file->SetSize(0)) {
      file->UnlockRange(0, 1);
      file->Close();
      continue;
    }
    File_ = std::move(file);
    Name_ = name;
    return;
  }
  ZelDatabaseError(ZelErrDiskWrite, "TSpillFile.Claim",
                   "Unable to create a spill file beside " + DatabaseName_);
}

int64_t TSpillFile::Put(const uint8_t* Page, int64_t Slot) {
  if (!File_) Claim();
  const bool fresh = Slot < 0;
  if (fresh) {
    if (FreeSlots_.empty()) {
      Slot = Slots_++;
    } else {
      Slot = FreeSlots_.back();
      FreeSlots_.pop_back();
    }
  }
  if (File_->WriteAt(Position(Slot), Page, PageSize_) != PageSize_) {
    if (fresh) Free(Slot);
    ZelDatabaseError(ZelErrDiskWrite, "TSpillFile.Put",
                     "Unable to complete file write operation: " + Name_);
  }
  return Slot;
}

void TSpillFile::Get(int64_t Slot, uint8_t* Page) {
  if (!File_ || File_->ReadAt(Position(Slot), Page, PageSize_) != PageSize_)
    ZelDatabaseError(ZelErrDiskRead, "TSpillFile.Get",
                     "Unable to complete file read operation: " + Name_);
}

void TSpillFile::Free(int64_t Slot) {
  FreeSlots_.push_back(Slot);
}

void TSpillFile::Drop() {
  Slots_ = 0;
  FreeSlots_.clear();
  if (!File_) return;
  // Removed while still locked, so that no other connection takes it over
  // in between; one that cannot be removed is emptied and left to the next.
  if (!plat::FileSystem().DeleteFile(Name_)) File_->SetSize(0);
  File_->UnlockRange(0, 1);
  File_->Close();
  File_.reset();
  Name_.clear();
}

void TSpillFile::RemoveLeftovers(const std::string& DatabaseName) {
  plat::TFileSystem& files = plat::FileSystem();
  for (int32_t n = 1; n <= kMostSpillFiles; ++n) {
    const std::string name = NameFor(DatabaseName, n);
    if (!files.FileExists(name)) continue;
    std::unique_ptr<plat::TFile> file = files.NewFile();
    if (!file->Open(name, plat::TFileAccess::faReadWrite, plat::TFileShare::fsDenyNone)) continue;
    if (file->LockRange(0, 1)) {
      if (IsFileNamed(*file, name)) files.DeleteFile(name);
      file->UnlockRange(0, 1);
    }
    file->Close();
  }
}

}  // namespace zel
