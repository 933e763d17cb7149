/*
 * Provides a replaceable file system: calls go to an installed TFileSystem, or to the native one
 * when none is installed. CopyFileContent copies between files through the kernel when both are
 * native, and otherwise by chunked reads and writes. TFileSystemStream is a stream over a TFile
 * from the current file system; it keeps its own position and passes it to positioned reads and
 * writes.
 */
#include "platform/os/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/os/Files.h"
#include "platform/os/Os.h"
#include "platform/rtl/Exceptions.h"

namespace plat {

namespace {

class TNativeFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TFile> NewFile() override { return std::make_unique<TOSFile>(); }
  bool FileExists(const std::string& name) override { return plat::FileExists(name); }
  bool DeleteFile(const std::string& name) override { return plat::DeleteFile(name); }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return plat::RenameFile(from, to);
  }
  bool FileIsReadOnly(const std::string& name) override { return plat::FileIsReadOnly(name); }
  bool FileIdentity(const std::string& name, uint64_t& device, uint64_t& inode) override {
    return plat::FileIdentity(name, device, inode);
  }
};

// The one hook: null means the native file system.
std::atomic<TFileSystem*> installed{nullptr};

}  // namespace

uint32_t TFileSystem::TickCount() {
  return GetTickCount();
}

void TFileSystem::Sleep(uint32_t ms) {
  plat::Sleep(ms);
}

TFileSystem& NativeFileSystem() {
  // A single native instance, created on first use and shared by every caller.
  static TNativeFileSystem native;
  return native;
}

TFileSystem& FileSystem() {
  TFileSystem* current = installed.load();
  // Each call reads the hook again, so a change through SetFileSystem takes effect on the next
  // call.
  return current != nullptr ? *current : NativeFileSystem();
}

void SetFileSystem(TFileSystem* fileSystem) {
  installed.store(fileSystem);
}

bool CopyFileContent(TFile& source, TFile& target) {
  // Between two native files the kernel copies; other files (a test's
  // faulting ones) go by reads and writes.
  auto* from = dynamic_cast<TOSFile*>(&source);
  auto* to = dynamic_cast<TOSFile*>(&target);
  const TOSFile::TCopyResult kernel =
      from != nullptr && to != nullptr ? to->CopyFrom(*from) : TOSFile::TCopyResult::crUnsupported;
  // crFailed ends the copy; crUnsupported falls through to the chunked loop below.
  if (kernel == TOSFile::TCopyResult::crFailed) return false;
  if (kernel == TOSFile::TCopyResult::crDone) return target.Size() == source.Size();
  char chunk[65536];
  int64_t position = 0;
  for (;;) {
    const int64_t got = source.ReadAt(position, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got > 0 && target.WriteAt(position, chunk, got) != got) return false;
    position += got;
    // A short read ends the loop. For example, a 100000-byte file reads 65536 bytes and then
    // 34464. A file of exactly 65536 bytes needs one more read, which returns 0 and writes
    // nothing.
    if (got < static_cast<int64_t>(sizeof chunk)) break;
  }
  // The copy counts as good only if both files end with the same size.
  return target.Size() == source.Size();
}

namespace {

TFileAccess StreamAccess(uint16_t mode) {
  // The low two bits choose the access mode; any value not listed opens for reading.
  switch (mode & 0x0003) {
    case fmOpenWrite:
      return TFileAccess::faWrite;
    case fmOpenReadWrite:
      return TFileAccess::faReadWrite;
    default:
      return TFileAccess::faRead;
  }
}

TFileShare StreamShare(uint16_t mode) {
  // Bits 4 to 7 choose the sharing mode; any value not listed shares freely.
  switch (mode & 0x00F0) {
    case fmShareExclusive:
      return TFileShare::fsExclusive;
    case fmShareDenyWrite:
      return TFileShare::fsDenyWrite;
    case fmShareDenyRead:
      return TFileShare::fsDenyRead;
    default:
      return TFileShare::fsDenyNone;
  }
}

}  // namespace

TFileSystemStream::TFileSystemStream(const std::string& fileName, uint16_t mode)
    : file_(FileSystem().NewFile()) {
  // Every bit of fmCreate must be present. Creation then ignores the access and share bits and
  // always shares freely.
  if ((mode & fmCreate) == fmCreate) {
    if (!file_->Create(fileName, false, TFileShare::fsDenyNone))
      throw EFCreateError("Cannot create file \"" + fileName + "\". " +
                          SysErrorMessage(file_->LastError()));
    return;
  }
  if (!file_->Open(fileName, StreamAccess(mode), StreamShare(mode)))
    throw EFOpenError("Cannot open file \"" + fileName + "\". " +
                      SysErrorMessage(file_->LastError()));
}

int32_t TFileSystemStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t got = file_->ReadAt(position_, buffer, count);
  // A failed or empty read returns 0 and leaves the position where it was.
  if (got <= 0) return 0;
  position_ += got;
  return static_cast<int32_t>(got);
}

int32_t TFileSystemStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t put = file_->WriteAt(position_, buffer, count);
  // Only the bytes actually written move the position; a failure returns 0.
  if (put <= 0) return 0;
  position_ += put;
  return static_cast<int32_t>(put);
}

int64_t TFileSystemStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = Size();
  // Rejects a target past INT64_MAX or before 0. For example, Seek(-10, soEnd) on a 4-byte file
  // gives -6 and throws. Seeking beyond the end is allowed.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
    throw EStreamError("Stream seek error");
  position_ = base + offset;
  return position_;
}

int64_t TFileSystemStream::Size() {
  const int64_t size = file_->Size();
  if (size < 0) throw EStreamError("Stream size error. " + SysErrorMessage(file_->LastError()));
  return size;
}

void TFileSystemStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  if (!file_->SetSize(size))
    throw EStreamError("Cannot change the size of \"" + file_->Name() + "\". " +
                       SysErrorMessage(file_->LastError()));
  // After shrinking, a position past the new end is pulled back to it.
  if (position_ > size) position_ = size;
}

bool IsNotFoundError(int error) {
  return error == ENOENT;
}

bool IsAlreadyExistsError(int error) {
  return error == EEXIST;
}

}  // namespace plat
