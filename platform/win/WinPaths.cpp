/*
 * Maps the paths of the emulated Windows machine onto the host file system and back. Drive letters
 * are folders under WinRoot, taken from the root variable, XDG_DATA_HOME or HOME, while Z: is the
 * host's own root. HostPath splits a path with SplitWinPath, folds "." and "..", then walks the
 * components, matching each existing host entry exactly or ignoring case as SameName does.
 * WinPathFromHost goes the other way, and the Extract functions cut a Windows path string at its
 * last separator or drive colon.
 */
#include "platform/win/WinPaths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/rtl/Strings.h"
#include "platform/win/WinSystem.h"

namespace plat::win {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool HostExists(const std::string& path) {
  struct stat st {};
  // lstat counts a symbolic link as existing even when what it points to is missing.
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of folder dir whose name is name ignoring case; empty when none.
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
  // The folder handle is closed by closedir on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return {};
  const std::string upper = UpperName(name);
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    // When several entries differ only in case, the first one readdir returns wins.
    if (UpperName(candidate) == upper) return candidate;
  }
  return {};
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  // Avoids a double slash under the host root: "/" and "etc" give "/etc".
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string DriveFolder(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Every other letter, in either case, becomes a folder named by the upper letter: 'c' gives
  // "<root>/C".
  if (letter == 'Z') return "/";
  return WinRoot() + "/" + std::string(1, letter);
}

}  // namespace

std::string WinRoot() {
  std::string root;
  // An empty variable counts as unset; without HOME the fallback folder is under "/tmp".
  if (const char* value = std::getenv(kRootVariable); value != nullptr && *value != '\0') {
    root = value;
  } else if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    root = std::string(data) + "/zel/windows";
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home != nullptr ? home : "/tmp") + "/.local/share/zel/windows";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string UpperName(const std::string& name) {
  // The platform's pinned case mapping keeps byte lengths, so names that
  // differ only in case have upper forms that are equal byte for byte.
  return AnsiUpperCase(name);
}

bool SameName(const std::string& a, const std::string& b) {
  // Upper forms keep byte lengths, so names of different lengths can never be the same.
  if (a.size() != b.size()) return false;
  // Plain ASCII names, nearly all of them, compare without building upper
  // forms: the registry looks names up on every value it reads.
  bool ascii = true;
  for (size_t i = 0; i < a.size() && ascii; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    // Any byte of 0x80 or more ends the fast path and leaves the answer to the full upper forms.
    if (x >= 0x80 || y >= 0x80) {
      ascii = false;
    } else if (x != y && std::toupper(x) != std::toupper(y)) {
      return false;
    }
  }
  return ascii || UpperName(a) == UpperName(b);
}

TWinPathParts SplitWinPath(const std::string& winPath) {
  TWinPathParts parts;
  size_t pos = 0;
  // The letter is stored in upper case: "c:foo" gives Drive "C:", Absolute, and the single
  // component "foo".
  if (winPath.size() >= 2 && winPath[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(winPath[0]))) {
    parts.Drive =
        std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(winPath[0])))) +
        ":";
    pos = 2;
    // "C:" and "C:name" are taken from the drive's root: the emulated
    // machine keeps no current folder per drive.
    parts.Absolute = true;
  } else if (!winPath.empty() && IsSeparator(winPath[0])) {
    parts.Absolute = true;
  }
  std::string component;
  // Running to size inclusive flushes the last component; repeated separators make empty ones,
  // which are dropped: "\a//b\" gives "a" and "b".
  for (; pos <= winPath.size(); ++pos) {
    if (pos == winPath.size() || IsSeparator(winPath[pos])) {
      if (!component.empty()) parts.Components.push_back(component);
      component.clear();
    } else {
      component += winPath[pos];
    }
  }
  return parts;
}

std::string HostPath(const std::string& winPath) {
  const TWinPathParts parts = SplitWinPath(winPath);
  std::string host;
  bool lookup = true;
  if (parts.Absolute) {
    // A path from a root without a drive, such as "\x", is taken from C:.
    host = DriveFolder(parts.Drive.empty() ? 'C' : parts.Drive[0]);
  } else {
    char buffer[4096];
    // Relative paths start at the host's current folder, or "." when getcwd fails.
    host = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
  }
  std::vector<std::string> resolved;
  for (const std::string& component : parts.Components) {
    if (component == ".") continue;
    if (component == "..") {
      // ".." at the root stays at the root: "C:\..\a" gives "<root>/C/a".
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(component);
  }
  // Once a component is not found, lookup stops and the rest are joined as written, because
  // nothing can exist below a missing folder.
  for (const std::string& component : resolved) {
    if (lookup) {
      const std::string exact = JoinHost(host, component);
      if (HostExists(exact)) {
        host = exact;
        continue;
      }
      const std::string found = FindEntryIgnoringCase(host, component);
      if (!found.empty()) {
        host = JoinHost(host, found);
        continue;
      }
      lookup = false;
    }
    host = JoinHost(host, component);
  }
  return host;
}

std::string WinPathFromHost(const std::string& hostPath) {
  std::string path = hostPath;
  // Relative host paths are joined to the current folder; when getcwd fails the join yields "/"
  // plus the path.
  if (path.empty() || path[0] != '/') {
    char buffer[4096];
    const std::string cwd = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
    path = JoinHost(cwd, path);
  }
  const std::string root = WinRoot() + "/";
  // Matches "<root>/c" or "<root>/c/..."; "<root>/cd" fails the last test and falls through to Z:.
  if (path.compare(0, root.size(), root) == 0 && path.size() > root.size() &&
      std::isalpha(static_cast<unsigned char>(path[root.size()])) &&
      (path.size() == root.size() + 1 || path[root.size() + 1] == '/')) {
    const char letter =
        static_cast<char>(std::toupper(static_cast<unsigned char>(path[root.size()])));
    std::string rest = path.size() > root.size() + 2 ? path.substr(root.size() + 2) : "";
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    // Example: "<root>/c/x/y" gives "C:\x\y".
    return std::string(1, letter) + ":\\" + rest;
  }
  std::string rest = path.substr(1);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  // Example: "/etc/hosts" gives "Z:\etc\hosts".
  return "Z:\\" + rest;
}

namespace {

// Position just after the last separator or drive colon; 0 when none.
size_t NameStart(const std::string& winPath) {
  for (size_t i = winPath.size(); i > 0; --i) {
    const char c = winPath[i - 1];
    // A colon counts only at index 1: "C:x" gives 2, so the name is "x".
    if (IsSeparator(c) || (c == ':' && i == 2)) return i;
  }
  return 0;
}

}  // namespace

std::string ExtractWinFilePath(const std::string& winPath) {
  return winPath.substr(0, NameStart(winPath));
}

std::string ExtractWinFileDir(const std::string& winPath) {
  std::string dir = ExtractWinFilePath(winPath);
  // Keep the separator of a drive's root ("C:\") and of "\".
  if (dir.size() > 1 && IsSeparator(dir.back()) && !(dir.size() == 3 && dir[1] == ':')) {
    dir.pop_back();
  }
  return dir;
}

std::string ExtractWinFileName(const std::string& winPath) {
  return winPath.substr(NameStart(winPath));
}

std::string ExtractWinFileExt(const std::string& winPath) {
  const std::string name = ExtractWinFileName(winPath);
  const size_t dot = name.rfind('.');
  // The dot is searched for in the name alone, so "C:\a.b\c" has no extension; "x.tar.gz" gives
  // ".gz".
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ExtractWinFileDrive(const std::string& winPath) {
  if (winPath.size() >= 2 && winPath[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(winPath[0]))) {
    // The letter keeps the case it was written in, unlike SplitWinPath, which upper-cases it.
    return winPath.substr(0, 2);
  }
  return {};
}

}  // namespace plat::win
