#pragma once
// A file system for crash and fault tests: the native files, with the Nth
// write, read, flush, truncate, rename or remove made to fail, or the Nth
// write torn (only its first bytes reach the file). Once a write, flush or
// truncate has failed, every later one fails as well: the files stay as they
// were at that moment, as after a crash or a lost disk. Reads, renames and
// removes go on normally after their own planned failure.
//
// Calls are counted from the last Reset, over the files whose name is the
// target (every file when no target is set); a rename counts when either
// name is the target. Install it with
// InstalledFileSystem for the scope of the code under test.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileSystem.h"

namespace testsupport {

class FaultingFileSystem : public plat::TFileSystem {
 public:
  enum Operation { opWrite, opRead, opFlush, opTruncate, opRename, opRemove, kOperationCount };

  // Only calls on files named Name are counted and failed ("" for all).
  void SetTarget(std::string Name) { target_ = std::move(Name); }
  // Clears the counts and the faults.
  void Reset();
  // Fails the Nth call (from 1) of Op.
  void FailAt(Operation Op, int64_t N);
  // Lets the Nth write put only its first Bytes bytes into the file, then
  // fail.
  void TearWriteAt(int64_t N, int64_t Bytes);
  // Runs Step(N) before the Nth write, whatever its verdict: a forked child
  // dies or stops there at a chosen moment of its I/O. Reset keeps it.
  void SetBeforeWrite(std::function<void(int64_t N)> Step) { beforeWrite_ = std::move(Step); }

  int64_t Count(Operation Op) const { return counts_[Op]; }
  // One fault to plan: the Nth call of Op.
  struct Fault {
    Operation Op;
    int64_t N;
  };
  // Every call of the Kinds counted since the last Reset, as the faults to
  // try in turn.
  std::vector<Fault> CountedCalls(std::initializer_list<Operation> Kinds) const;
  // "rename", say.
  static const char* OperationName(Operation Op);
  // "failed rename 3", say.
  static std::string Describe(const Fault& F);
  // True once a planned fault has struck.
  bool Struck() const { return struck_; }

  std::unique_ptr<plat::TFile> NewFile() override;
  bool FileExists(const std::string& Name) override;
  bool DeleteFile(const std::string& Name) override;
  bool RenameFile(const std::string& From, const std::string& To) override;
  bool FileIsReadOnly(const std::string& Name) override;
  bool FileIdentity(const std::string& Name, uint64_t& Device, uint64_t& Inode) override;

 private:
  class File;
  // What the next call of Op on a targeted file does.
  enum Verdict { vPass, vFail, vTear };
  Verdict Next(Operation Op);
  bool Targets(const std::string& Name) const { return target_.empty() || Name == target_; }

  std::string target_;
  int64_t counts_[kOperationCount] = {};
  int64_t failAt_[kOperationCount] = {};
  int64_t tearAt_ = 0;
  int64_t tearBytes_ = 0;
  bool struck_ = false;
  bool broken_ = false;  // a write-side fault struck: no more writes
  std::function<void(int64_t)> beforeWrite_;
};

// Installs a file system for the engine while it lives.
class InstalledFileSystem {
 public:
  explicit InstalledFileSystem(plat::TFileSystem& FileSystem) { plat::SetFileSystem(&FileSystem); }
  InstalledFileSystem(const InstalledFileSystem&) = delete;
  InstalledFileSystem& operator=(const InstalledFileSystem&) = delete;
  ~InstalledFileSystem() { plat::SetFileSystem(nullptr); }
};

}  // namespace testsupport
