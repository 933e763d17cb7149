/*
 * Wraps each native file so that its reads, writes, flushes and truncates on a targeted name first
 * ask the owning file system for a verdict. That verdict counts the call and decides whether it
 * passes, fails with EIO or is torn. Deletes and renames go through the same counting inside the
 * file system, without any file object. Every other call is passed straight to the native file
 * system. All counters, plans and the broken state live in the one FaultingFileSystem, so every
 * file it hands out shares them, and the owner must outlive its files.
 */
#include "support/FaultingFileSystem.h"

#include <algorithm>
#include <cerrno>

namespace testsupport {

// A native file whose calls ask the file system what to do first.
class FaultingFileSystem::File : public plat::TFile {
 public:
  // The native file does the real I/O; this object only decides, before each call, whether that
  // call reaches it.
  explicit File(FaultingFileSystem& Owner)
      : owner_(Owner), native_(plat::NativeFileSystem().NewFile()) {}

  bool Open(const std::string& Name, plat::TFileAccess Access, plat::TFileShare Share) override {
    return native_->Open(Name, Access, Share);
  }
  bool Create(const std::string& Name, bool FailIfExists, plat::TFileShare Share) override {
    return native_->Create(Name, FailIfExists, Share);
  }
  void Close() override { native_->Close(); }
  bool IsOpen() const override { return native_->IsOpen(); }
  const std::string& Name() const override { return native_->Name(); }
  // A faulted call's EIO comes before the native error; each faultable call clears error_ first,
  // so after a passed call the native error shows through.
  int LastError() const override { return error_ != 0 ? error_ : native_->LastError(); }

  int64_t ReadAt(int64_t Position, void* Buffer, int64_t Count) override {
    error_ = 0;
    // Reads treat any verdict but pass as a failure; Next only ever gives vTear for writes.
    if (Ask(opRead) != vPass) return Fail();
    return native_->ReadAt(Position, Buffer, Count);
  }
  int64_t WriteAt(int64_t Position, const void* Buffer, int64_t Count) override {
    error_ = 0;
    switch (Ask(opWrite)) {
      case vPass:
        return native_->WriteAt(Position, Buffer, Count);
      case vTear:
        // Only a prefix reaches the disk: for a 4096-byte write with tearBytes_ 100, the first 100
        // bytes are written. The caller then sees -1 with EIO, whatever the native call returned.
        native_->WriteAt(Position, Buffer, std::min(Count, owner_.tearBytes_));
        return Fail();
      case vFail:
        break;
    }
    return Fail();
  }
  int64_t Size() override { return native_->Size(); }
  bool SetSize(int64_t Size) override {
    error_ = 0;
    if (Ask(opTruncate) != vPass) return Refuse();
    return native_->SetSize(Size);
  }
  bool Flush() override {
    error_ = 0;
    if (Ask(opFlush) != vPass) return Refuse();
    return native_->Flush();
  }
  bool Identity(uint64_t& Device, uint64_t& Inode, int64_t& Size) override {
    return native_->Identity(Device, Inode, Size);
  }
  bool LockRange(uint64_t Offset, uint64_t Length) override {
    return native_->LockRange(Offset, Length);
  }
  bool UnlockRange(uint64_t Offset, uint64_t Length) override {
    return native_->UnlockRange(Offset, Length);
  }
  bool UnlockRanges(std::span<const plat::TByteRange> Ranges) override {
    return native_->UnlockRanges(Ranges);
  }
  void UnlockAll() override { native_->UnlockAll(); }

 private:
  // Files whose name is not the target are neither counted nor failed, so the counts stay
  // comparable between runs that touch other files.
  Verdict Ask(Operation Op) {
    if (!owner_.Targets(native_->Name())) return vPass;
    return owner_.Next(Op);
  }
  // A failed transfer (-1) or call (false), as the disk's I/O error.
  int64_t Fail() {
    error_ = EIO;
    return -1;
  }
  bool Refuse() {
    error_ = EIO;
    return false;
  }

  FaultingFileSystem& owner_;
  std::unique_ptr<plat::TFile> native_;
  int error_ = 0;
};

void FaultingFileSystem::Reset() {
  // The target and the before-write step survive a Reset; only the counts, the planned faults and
  // the struck and broken flags are cleared.
  for (int op = 0; op < kOperationCount; ++op) counts_[op] = failAt_[op] = 0;
  tearAt_ = tearBytes_ = 0;
  struck_ = broken_ = false;
}

std::vector<FaultingFileSystem::Fault> FaultingFileSystem::CountedCalls(
    std::initializer_list<Operation> Kinds) const {
  std::vector<Fault> faults;
  for (const Operation op : Kinds)
    for (int64_t n = 1; n <= counts_[op]; ++n) faults.push_back({op, n});
  return faults;
}

const char* FaultingFileSystem::OperationName(Operation Op) {
  static const char* const names[kOperationCount] = {"write",    "read",   "flush",
                                                     "truncate", "rename", "remove"};
  // Op must be below kOperationCount, since it indexes the array directly.
  return names[Op];
}

std::string FaultingFileSystem::Describe(const Fault& F) {
  return std::string("failed ") + OperationName(F.Op) + " " + std::to_string(F.N);
}

void FaultingFileSystem::FailAt(Operation Op, int64_t N) {
  failAt_[Op] = N;
}

void FaultingFileSystem::TearWriteAt(int64_t N, int64_t Bytes) {
  tearAt_ = N;
  tearBytes_ = Bytes;
}

FaultingFileSystem::Verdict FaultingFileSystem::Next(Operation Op) {
  // The count goes up before any decision, so calls refused because the file system is broken are
  // still numbered.
  const int64_t n = ++counts_[Op];
  if (Op == opWrite && beforeWrite_) beforeWrite_(n);
  // Renames and removes fail only where planned: what a crash leaves is
  // the files' bytes, and a later clean-up may well succeed.
  const bool writeSide = Op == opWrite || Op == opFlush || Op == opTruncate;
  // After the first write-side fault, every later write, flush or truncate fails without checking
  // any plan and without setting struck_ again.
  if (writeSide && broken_) return vFail;
  Verdict verdict = vPass;
  if (n == failAt_[Op]) verdict = vFail;
  // When a write is planned both to fail and to tear, the tear wins.
  if (Op == opWrite && n == tearAt_) verdict = vTear;
  if (verdict == vPass) return vPass;
  struck_ = true;
  // Only write-side faults break the file system, so a failed read, rename or remove leaves later
  // calls to go on normally.
  if (writeSide) broken_ = true;
  return verdict;
}

std::unique_ptr<plat::TFile> FaultingFileSystem::NewFile() {
  return std::make_unique<File>(*this);
}

bool FaultingFileSystem::FileExists(const std::string& Name) {
  return plat::NativeFileSystem().FileExists(Name);
}

bool FaultingFileSystem::DeleteFile(const std::string& Name) {
  // Targets is tested first so untargeted deletes are not counted; errno carries the EIO because
  // there is no file object to hold it.
  if (Targets(Name) && Next(opRemove) != vPass) {
    errno = EIO;
    return false;
  }
  return plat::NativeFileSystem().DeleteFile(Name);
}

bool FaultingFileSystem::RenameFile(const std::string& From, const std::string& To) {
  // A rename is counted once even when both names are the target.
  if ((Targets(From) || Targets(To)) && Next(opRename) != vPass) {
    errno = EIO;
    return false;
  }
  return plat::NativeFileSystem().RenameFile(From, To);
}

bool FaultingFileSystem::FileIsReadOnly(const std::string& Name) {
  return plat::NativeFileSystem().FileIsReadOnly(Name);
}

bool FaultingFileSystem::FileIdentity(const std::string& Name, uint64_t& Device, uint64_t& Inode) {
  return plat::NativeFileSystem().FileIdentity(Name, Device, Inode);
}

}  // namespace testsupport
