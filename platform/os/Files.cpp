/*
 * Implements native files on POSIX descriptors. TOSFile emulates share modes with a non-blocking
 * flock, reads and writes at positions with pread and pwrite, and takes byte-range locks as
 * open-file-description locks while listing them in held_ so it can refuse overlaps within one
 * handle. A handle opened read-only takes its write locks through a second read-write descriptor,
 * which LockDescriptor opens on first use and Close closes. Name-based helpers refuse names
 * holding a NUL byte before calling the system. Failures are recorded through SetFileError, which
 * stores the error in a thread-local value for LastFileError and in errno; TOSFile also keeps it
 * in lastError_.
 */
#include "platform/os/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace plat {

namespace {

// Kept apart from errno, which later calls may change, so LastFileError still reports this
// thread's last failure.
thread_local int lastFileError = 0;

// Returns false so a failure can be written as `return SetFileError(e)` or `ok ||
// SetFileError(e)`.
bool SetFileError(int error) {
  lastFileError = error;
  errno = error;
  return false;
}

// The system reads a name up to its first NUL byte, so such a name would
// reach another file: it names none.
bool NativeName(const std::string& name) {
  // True for a name without NUL; otherwise records EINVAL and yields false through SetFileError's
  // return value.
  return name.find('\0') == std::string::npos || SetFileError(EINVAL);
}

int OpenFlags(TFileAccess access) {
  switch (access) {
    case TFileAccess::faRead:
      return O_RDONLY;
    case TFileAccess::faWrite:
      return O_WRONLY;
    case TFileAccess::faReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

// Half-open ranges: [10,20) and [20,25) do not overlap, because 20 < 20 is false.
bool Overlaps(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength) {
  return aStart < bStart + bLength && bStart < aStart + aLength;
}

// Byte-range lock of an open file description: owned by the descriptor's
// description, so closing another descriptor of the file leaves it alone.
bool SetRangeLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  // Open-file-description locks require l_pid to be 0.
  lock.l_pid = 0;
  // F_OFD_SETLK does not wait: a conflicting lock fails at once with EAGAIN or EACCES.
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

TOSFile::~TOSFile() {
  Close();
}

bool TOSFile::Fail(int error) {
  lastError_ = error;
  return SetFileError(error);
}

bool TOSFile::Open(const std::string& name, TFileAccess access, TFileShare share) {
  // Opening an open handle first closes it, dropping its locks; after a failure the handle stays
  // closed.
  Close();
  if (!NativeName(name)) return Fail(EINVAL);
  const int fd = ::open(name.c_str(), OpenFlags(access) | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  // Every share mode but fsExclusive takes a shared flock, so the three others behave alike: they
  // coexist with one another and are refused only by an exclusive holder.
  const int mode = share == TFileShare::fsExclusive ? LOCK_EX : LOCK_SH;
  // LOCK_NB makes a conflicting flock fail at once; the descriptor is closed before returning so
  // it does not leak.
  if (::flock(fd, mode | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? kSharingViolation : errno;
    ::close(fd);
    return Fail(error);
  }
  fd_ = fd;
  // Decides whether locks can go through fd_ or need the companion descriptor.
  writable_ = access != TFileAccess::faRead;
  name_ = name;
  lastError_ = 0;
  return true;
}

bool TOSFile::Create(const std::string& name, bool failIfExists, TFileShare share) {
  Close();
  if (!NativeName(name)) return Fail(EINVAL);
  // Without O_EXCL an existing file is opened as it is; it is emptied below only after the lock is
  // granted.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  const int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) return Fail(errno);
  const int mode = share == TFileShare::fsExclusive ? LOCK_EX : LOCK_SH;
  if (::flock(fd, mode | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? kSharingViolation : errno;
    ::close(fd);
    return Fail(error);
  }
  // Truncate only once the exclusive lock shows nobody else has it open; a
  // file made with O_EXCL is new and empty anyway.
  if (!failIfExists && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(error);
  }
  fd_ = fd;
  writable_ = true;
  name_ = name;
  lastError_ = 0;
  return true;
}

// Closing the descriptors releases their flock and range locks, so held_ is cleared to match. On a
// closed handle only the fields are reset.
void TOSFile::Close() {
  if (lockFd_ >= 0) ::close(lockFd_);
  if (fd_ >= 0) ::close(fd_);
  lockFd_ = -1;
  fd_ = -1;
  held_.clear();
  writable_ = false;
}

int64_t TOSFile::ReadAt(int64_t position, void* buffer, int64_t count) {
  if (fd_ < 0) return Fail(EBADF), -1;
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  // pread may move fewer bytes than asked, so the loop retries, repeats on EINTR and stops at end
  // of file. Asking 100 bytes at 950 of a 1000-byte file returns 50.
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno), -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TOSFile::WriteAt(int64_t position, const void* buffer, int64_t count) {
  if (fd_ < 0) return Fail(EBADF), -1;
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno), -1;
    }
    done += n;
  }
  return done;
}

TOSFile::TCopyResult TOSFile::CopyFrom(TOSFile& source) {
  if (fd_ < 0 || source.fd_ < 0) return Fail(EBADF), TCopyResult::crFailed;
  loff_t in = 0, out = 0;
  for (;;) {
    // copy_file_range advances in and out itself; each call moves up to 1 GiB, and 0 means the
    // source is exhausted.
    const ssize_t n = ::copy_file_range(source.fd_, &in, fd_, &out, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return TCopyResult::crDone;
    if (errno == EINTR) continue;
    // Another file system, or a kernel or file system without the call.
    if (out == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
      return TCopyResult::crUnsupported;
    // Once bytes reached the target, even those errors give crFailed, since a fallback copy would
    // start over a partial target.
    return Fail(errno), TCopyResult::crFailed;
  }
}

int64_t TOSFile::Size() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return Fail(fd_ < 0 ? EBADF : errno), -1;
  return st.st_size;
}

bool TOSFile::SetSize(int64_t size) {
  if (fd_ < 0) return Fail(EBADF);
  // ftruncate shortens or extends; extended bytes read as zeros.
  return ::ftruncate(fd_, size) == 0 || Fail(errno);
}

bool TOSFile::Flush() {
  if (fd_ < 0) return Fail(EBADF);
  return ::fsync(fd_) == 0 || Fail(errno);
}

bool TOSFile::Identity(uint64_t& device, uint64_t& inode, int64_t& size) {
  struct stat st {};
  // One fstat yields all three, so the size belongs to the same inode as the identity.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return Fail(fd_ < 0 ? EBADF : errno);
  device = st.st_dev;
  inode = st.st_ino;
  size = st.st_size;
  return true;
}

// A write lock needs a descriptor with write access; a handle opened for
// reading only gets a companion read-write descriptor for its locks.
int TOSFile::LockDescriptor() {
  if (writable_) return fd_;
  // Opened once and reused; if the open fails, -1 and errno reach LockRange, which reports them.
  if (lockFd_ < 0) lockFd_ = ::open(name_.c_str(), O_RDWR | O_CLOEXEC);
  return lockFd_;
}

bool TOSFile::LockRange(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return Fail(EBADF);
  // fcntl reads a length of 0 as "to end of file", so it is refused.
  if (length == 0) return Fail(EINVAL);
  // OFD locks of one description would merge overlapping ranges; this check fails them instead.
  // Holding [0,100), LockRange(50,10) gives kLockViolation.
  for (const auto& [start, size] : held_)
    if (Overlaps(offset, length, start, size)) return Fail(kLockViolation);
  const int fd = LockDescriptor();
  if (fd < 0) return Fail(errno);
  if (!SetRangeLock(fd, F_WRLCK, offset, length))
    return Fail(errno == EAGAIN || errno == EACCES ? kLockViolation : errno);
  held_.emplace_back(offset, length);
  return true;
}

bool TOSFile::UnlockRange(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return Fail(EBADF);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    // Only an exact match: holding [0,100), UnlockRange(0,50) fails and keeps the lock.
    if (it->first != offset || it->second != length) continue;
    if (!SetRangeLock(LockDescriptor(), F_UNLCK, offset, length)) return Fail(errno);
    held_.erase(it);
    return true;
  }
  return Fail(kLockViolation);
}

bool TOSFile::Holds(const TByteRange& range) const {
  return std::find(held_.begin(), held_.end(), std::pair(range.Offset, range.Length)) !=
         held_.end();
}

bool TOSFile::UnlockRanges(std::span<const TByteRange> ranges) {
  if (fd_ < 0) return Fail(EBADF);
  // Every range is checked before any unlock, so a bad list releases nothing. Each must start at
  // or after the previous end: [0,10) then [5,5) gives EINVAL.
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!Holds(ranges[i])) return Fail(kLockViolation);
    if (i > 0 && ranges[i].Offset < ranges[i - 1].Offset + ranges[i - 1].Length)
      return Fail(EINVAL);
  }
  // The listed ranges do not overlap, so a range held in a gap between two
  // of them is not listed and must stay. The other bytes of a gap are held
  // by nobody through this description: unlocking them changes nothing.
  const auto heldIn = [this](uint64_t start, uint64_t end) {
    // An empty gap between adjacent ranges holds nothing.
    return end > start && std::any_of(held_.begin(), held_.end(), [&](const auto& range) {
             return Overlaps(start, end - start, range.first, range.second);
           });
  };
  // Groups listed ranges whose gaps hold no other range and unlocks each group with one call.
  // Listing [0,10), [20,10), [40,10) while [30,5) is held: the gap [30,40) touches it, so [0,30)
  // and [40,50) are two calls.
  for (size_t from = 0; from < ranges.size();) {
    size_t to = from + 1;
    while (to < ranges.size() &&
           !heldIn(ranges[to - 1].Offset + ranges[to - 1].Length, ranges[to].Offset))
      ++to;
    const uint64_t start = ranges[from].Offset;
    const uint64_t end = ranges[to - 1].Offset + ranges[to - 1].Length;
    // A refused unlock leaves earlier groups released and erased from held_, this group and later
    // ones held.
    if (!SetRangeLock(LockDescriptor(), F_UNLCK, start, end - start)) return Fail(errno);
    // Gaps hold no other range, so only the listed ranges of this group are erased.
    std::erase_if(held_, [&](const auto& range) {
      return Overlaps(start, end - start, range.first, range.second);
    });
    from = to;
  }
  return true;
}

// Releases ranges one at a time, the latest recorded first.
void TOSFile::UnlockAll() {
  while (!held_.empty()) UnlockRange(held_.back().first, held_.back().second);
}

bool FileExists(const std::string& name) {
  struct stat st {};
  // A directory is no file; a failing stat gives false without recording an error.
  return NativeName(name) && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name) {
  struct stat st {};
  return NativeName(name) && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& name) {
  return NativeName(name) && (::unlink(name.c_str()) == 0 || SetFileError(errno));
}

bool RenameFile(const std::string& from, const std::string& to) {
  return NativeName(from) && NativeName(to) &&
         (::rename(from.c_str(), to.c_str()) == 0 || SetFileError(errno));
}

// The source is read through a shared flock, so a source held exclusively elsewhere fails with
// kSharingViolation. The target takes no flock and is truncated.
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  TOSFile source;
  if (!source.Open(from, TFileAccess::faRead, TFileShare::fsDenyNone))
    return SetFileError(source.LastError());
  if (!NativeName(to)) return false;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  const int target = ::open(to.c_str(), flags, 0666);
  if (target < 0) return SetFileError(errno);
  std::vector<char> chunk(65536);
  int64_t position = 0;
  for (;;) {
    const int64_t n = source.ReadAt(position, chunk.data(), int64_t(chunk.size()));
    if (n < 0) {
      ::close(target);
      return SetFileError(source.LastError());
    }
    if (n == 0) break;
    int64_t written = 0;
    while (written < n) {
      const ssize_t w = ::write(target, chunk.data() + written, size_t(n - written));
      // write may move fewer bytes; the inner loop writes the rest of the chunk.
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int error = errno;
        ::close(target);
        return SetFileError(error);
      }
      written += w;
    }
    position += n;
  }
  // A failing close is reported as a failed copy too.
  return ::close(target) == 0 || SetFileError(errno);
}

int64_t FileSizeByName(const std::string& name) {
  struct stat st {};
  if (!NativeName(name) || ::stat(name.c_str(), &st) != 0) return SetFileError(errno), -1;
  return st.st_size;
}

// The read-only attribute is the absence of every write bit, whoever asks:
// even a process that could write the file anyway treats it as read-only.
bool FileIsReadOnly(const std::string& name) {
  struct stat st {};
  // 0222 covers the owner, group and other write bits: mode 0444 is read-only, 0644 is not.
  return NativeName(name) && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
         (st.st_mode & 0222) == 0;
}

bool FileIdentity(const std::string& name, uint64_t& device, uint64_t& inode) {
  struct stat st {};
  if (!NativeName(name) || ::stat(name.c_str(), &st) != 0) return SetFileError(errno);
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// Creates each prefix ending before a slash, then the whole name: "a/b/c" tries "a", "a/b" and
// "a/b/c". The empty prefix of "/x" is skipped.
bool ForceDirectories(const std::string& name) {
  if (name.empty()) return SetFileError(ENOENT);
  if (!NativeName(name)) return false;
  std::string path;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    path = name.substr(0, slash);
    // EEXIST is accepted, so a directory made meanwhile by another process does not fail the call.
    if (!path.empty() && !DirectoryExists(path) && ::mkdir(path.c_str(), 0777) != 0 &&
        errno != EEXIST)
      return SetFileError(errno);
    start = slash + 1;
  }
  return true;
}

// Successful calls leave this value alone, so it reports the last failure, not the last call.
int LastFileError() {
  return lastFileError;
}

}  // namespace plat
