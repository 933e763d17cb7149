/*
 * Records, lists and replays the work Windows defers to a restart: renames and deletions kept as a
 * multi-string registry value, the [Rename] section of WININIT.INI and the RunOnce commands.
 * AddPendingRename appends one source/target pair inside ChangeHive, and PendingRenames reads a
 * loaded hive; both go through SplitPendingData and ParsePending to turn the value into
 * TPendingRename records. ApplyPendingRestart sets the root variable, takes the value out of the
 * hive before acting on it, then applies the registry operations, then WININIT.INI, clears the
 * restart request and runs the RunOnce entries of the machine and then of the user.
 */
#include "platform/win/Restart.h"

#include <cstdlib>

#include "platform/win/IniFiles.h"
#include "platform/win/Processes.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryStore.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinPaths.h"
#include "platform/win/WinSystem.h"

namespace plat::win {

namespace {

// Written before every path that goes into the value, and removed again by StripNtPrefix when the
// value is read.
const std::string kNtPrefix = "\\?\?\\";

// Drops the zero byte of the closing empty item, so that the list can be
// split or appended to.
void DropListEnd(std::string& data) {
  // Example: "a\0\0" becomes "a\0"; a value ending in a single zero byte, or shorter than two
  // bytes, is left as it is.
  if (data.size() >= 2 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0') {
    data.pop_back();
  }
}

// The items of a pending-rename value. The empty item of a deletion is part
// of the list, so the value is split on every zero byte; only the closing
// empty item (two zero bytes at the end) ends it.
std::vector<std::string> SplitPendingData(const std::string& data) {
  std::vector<std::string> items;
  std::string d = data;
  DropListEnd(d);
  size_t pos = 0;
  // Trace: "A\0\0B\0C\0\0" loses its last zero, then splits into "A", "", "B", "C", which is a
  // deletion of A and a move of B to C.
  while (pos < d.size()) {
    const size_t end = d.find('\0', pos);
    // A last item with no zero byte after it is still kept.
    if (end == std::string::npos) {
      items.push_back(d.substr(pos));
      break;
    }
    items.push_back(d.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

std::string StripNtPrefix(const std::string& path) {
  // Only a prefix at the very start is removed; other paths come back unchanged.
  return path.compare(0, kNtPrefix.size(), kNtPrefix) == 0 ? path.substr(kNtPrefix.size()) : path;
}

// Empty when the key or the value is missing; callers read that as nothing pending.
std::string PendingData(TRegKeyNode& root) {
  const TRegKeyNode* node = FindKey(root, kSessionManagerKey);
  const TRegValue* value = node != nullptr ? node->FindValue(kPendingRenameValue) : nullptr;
  return value != nullptr ? value->Data : std::string();
}

std::vector<TPendingRename> ParsePending(const std::string& data) {
  std::vector<TPendingRename> renames;
  const std::vector<std::string> items = SplitPendingData(data);
  // Items are read in pairs; an odd last source gets an empty target, which makes it a deletion.
  for (size_t i = 0; i < items.size(); i += 2) {
    TPendingRename rename;
    rename.Source = StripNtPrefix(items[i]);
    std::string target = i + 1 < items.size() ? items[i + 1] : std::string();
    if (!target.empty() && target[0] == '!') {
      rename.ReplaceExisting = true;
      target.erase(0, 1);
    }
    rename.Target = StripNtPrefix(target);
    renames.push_back(rename);
  }
  return renames;
}

std::string Describe(const std::string& what) {
  // GetLastError is read at once, so this must be called before anything else can change the last
  // error.
  return what + ": " + FormatMessage(GetLastError());
}

void RunOnceEntries(HKEY root, TRestartReport& report) {
  TRegistry registry;
  registry.SetRootKey(root);
  // Without the key there is nothing to run and nothing is reported.
  if (!registry.OpenKey(kRunOnceKey, false)) return;
  for (const std::string& name : registry.GetValueNames()) {
    std::string command;
    try {
      command = registry.ReadString(name);
    } catch (const Exception& e) {
      report.Failures.push_back("RunOnce " + name + ": " + e.Message());
      // An unreadable value is deleted as well, so it cannot fail again at the next restart.
      registry.DeleteValue(name);
      continue;
    }
    const bool deleteAfter = !name.empty() && name[0] == '!';
    // Plain names are removed before the command starts, so a command that hangs or crashes is not
    // run again; names beginning with "!" are removed only after it ends.
    if (!deleteAfter) registry.DeleteValue(name);
    TProcessInformation process;
    TStartupInfo startup;
    if (CreateProcess("", command, false, NORMAL_PRIORITY_CLASS, "", startup, process)) {
      ++report.Ran;
      // Waiting keeps the commands one after another in value order and makes the exit code
      // available below.
      WaitForSingleObject(process, INFINITE);
      // Windows does not look at it, but whoever plays the restart wants
      // to know that the program it started did not finish its work.
      if (process.ExitCode != 0) {
        report.Failures.push_back("RunOnce " + name + " (" + command + ") ended with status " +
                                  std::to_string(process.ExitCode));
      }
    } else {
      // A command that cannot start is still removed at the end when its name begins with "!".
      report.Failures.push_back(Describe("RunOnce " + name + " (" + command + ")"));
    }
    if (deleteAfter) registry.DeleteValue(name);
  }
}

}  // namespace

void AddPendingRename(const std::string& source, const std::string& target, bool replaceExisting) {
  EnsureWindowsRoot();
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // Opening with create set makes sure the key exists before FindKey looks for it inside the hive.
  if (!registry.OpenKey(kSessionManagerKey, true)) {
    throw ERegistryException("Cannot open the key " + std::string(kSessionManagerKey));
  }
  // Read and write under one lock, so two processes adding at once keep both.
  ChangeHive(HKEY_LOCAL_MACHINE, [&](TRegKeyNode& hive) {
    TRegKeyNode* node = FindKey(hive, kSessionManagerKey);
    if (node == nullptr) return false;
    std::string data;
    TRegValue* value = node->FindValue(kPendingRenameValue);
    if (value != nullptr) {
      data = value->Data;
      // Without this the new pair would land after the closing empty item, outside the list.
      DropListEnd(data);
    }
    data += kNtPrefix + source + '\0';
    data += (target.empty() ? std::string() : (replaceExisting ? "!" : "") + kNtPrefix + target);
    data += '\0';
    data += '\0';
    if (value != nullptr) {
      // The type is set to a multi-string whatever the value held before.
      value->Type = REG_MULTI_SZ;
      value->Data = data;
    } else {
      node->Values.push_back(TRegValue{kPendingRenameValue, REG_MULTI_SZ, data});
    }
    return true;
  });
}

std::vector<TPendingRename> PendingRenames() {
  EnsureWindowsRoot();
  // Reads the hive without going through ChangeHive.
  const auto hive = LoadHive(HKEY_LOCAL_MACHINE);
  return ParsePending(PendingData(*hive));
}

TRestartReport ApplyPendingRestart(const std::string& root) {
  ::setenv(kRootVariable, root.c_str(), 1);
  EnsureWindowsRoot();
  TRestartReport report;

  // Take the recorded operations out first, so a failing one is not retried
  // at every later restart.
  std::string data;
  ChangeHive(HKEY_LOCAL_MACHINE, [&](TRegKeyNode& hive) {
    data = PendingData(hive);
    if (data.empty()) return false;
    // Not null here: PendingData returns data only when this key and its value were found.
    TRegKeyNode* node = FindKey(hive, kSessionManagerKey);
    for (auto it = node->Values.begin(); it != node->Values.end(); ++it) {
      // The value name is matched ignoring case.
      if (SameName(it->Name, kPendingRenameValue)) {
        node->Values.erase(it);
        break;
      }
    }
    return true;
  });
  for (const TPendingRename& rename : ParsePending(data)) {
    bool ok;
    if (rename.Target.empty()) {
      ok = DeleteFile(rename.Source) ||
           (DirectoryExists(rename.Source) && RemoveDirectory(rename.Source));
    } else {
      // Copying is allowed so a move can cross drives; an existing target is replaced only when
      // the item was marked "!".
      uint32_t flags = MOVEFILE_COPY_ALLOWED;
      if (rename.ReplaceExisting) flags |= MOVEFILE_REPLACE_EXISTING;
      ok = MoveFileEx(rename.Source, rename.Target, flags);
    }
    if (ok) {
      ++report.Applied;
    } else {
      report.Failures.push_back(Describe(rename.Target.empty()
                                             ? "Delete " + rename.Source
                                             : "Move " + rename.Source + " to " + rename.Target));
    }
  }

  const std::string wininit = GetWindowsDirectory() + "\\WININIT.INI";
  if (FileExists(wininit)) {
    const TIniFile ini(wininit);
    for (const std::string& line : ini.ReadSectionValues("Rename")) {
      const size_t eq = line.find('=');
      // Lines are "target=source"; a line without "=" becomes a target with an empty source.
      const std::string target = line.substr(0, eq);
      const std::string source = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      const bool ok =
          SameName(target, "NUL")
              ? DeleteFile(source)
              : MoveFileEx(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
      if (ok) {
        ++report.Applied;
      } else {
        report.Failures.push_back(Describe("WININIT.INI " + line));
      }
    }
    // The file is renamed even when entries failed, so they are not played again; the result of
    // the rename is not checked.
    MoveFileEx(wininit, GetWindowsDirectory() + "\\WININIT.BAK", MOVEFILE_REPLACE_EXISTING);
  }

  ClearRestartRequest();
  // The machine's commands run before the user's.
  RunOnceEntries(HKEY_LOCAL_MACHINE, report);
  RunOnceEntries(HKEY_CURRENT_USER, report);
  return report;
}

}  // namespace plat::win
