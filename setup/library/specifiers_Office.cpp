/*
 * Finds the installed office suite's major version from the registry's "Word.Document" CurVer
 * entry, then reads the suite's folder settings for the current user under a key chosen by that
 * version. Each folder falls back to a default under the program files directory when no key
 * applies or its value is blank. The favorites folder is read from the shell folders key instead,
 * which does not depend on the version.
 */
#include "setup/library/specifiers_Office.h"

#include "platform/rtl/Strings.h"
#include "platform/win/WinFiles.h"
#include "setup/library/routines_API.h"
#include "setup/library/routines_ExpandPaths.h"
#include "setup/library/routines_Registry.h"
#include "setup/library/routines_Strings.h"

namespace setup {

namespace {

// The key of a setting of that version; empty for versions without one.
std::string SettingsKey(int Version, const std::string& Rest) {
  // Only versions 7 to 19 have a key. For example, version 8 with Rest "\Word\Options" gives
  // "\Software\Microsoft\Office\8.0\Word\Options", and version 10 gives a path under
  // "\Software\Policies\Microsoft\Office\10.0". A version of -1, meaning no suite, gives an empty
  // key, so OrDefault returns the default.
  const std::string v = std::to_string(Version) + ".0";
  if (Version == 7 || Version == 8) return "\\Software\\Microsoft\\Office\\" + v + Rest;
  if (Version >= 9 && Version <= 19) return "\\Software\\Policies\\Microsoft\\Office\\" + v + Rest;
  return std::string();
}

std::string OrDefault(const std::string& Key, const std::string& Name, const std::string& Default) {
  if (Key.empty()) return Default;
  const std::string value = ReadRegString(hkCurrentUser, Key, Name, "");
  // A value made only of blanks counts as missing. A set value loses its trailing backslash, so
  // "C:\Tpl\" becomes "C:\Tpl".
  return plat::Trim(value).empty() ? Default : RemoveTrailingBackslash(value);
}

std::string FileNew(const std::string& Name, const std::string& Default) {
  return OrDefault(SettingsKey(OfficeVersion(), "\\Common\\FileNew\\" + Name), "", Default);
}

std::string WordOption(const std::string& Name, const std::string& Default) {
  return OrDefault(SettingsKey(OfficeVersion(), "\\Word\\Options"), Name, Default);
}

std::string UnderProgramFiles(const std::string& Rest) {
  return ProgramFilesPath() + "\\Microsoft Office\\" + Rest;
}

}  // namespace

int OfficeVersion() {
  // Example: "Word.Document.8" has dots at 4 and 13, and the text after the second dot gives 8.
  // "Word.Document", with a single dot, or a non-numeric tail gives -1.
  const std::string current = ReadRegString(hkClassesRoot, "\\Word.Document\\CurVer", "", "");
  const size_t first = current.find('.');
  const size_t second = first == std::string::npos ? first : current.find('.', first + 1);
  if (second == std::string::npos) return -1;
  int32_t version = -1;
  if (!plat::TryStrToInt(current.substr(second + 1), version)) return -1;
  const std::string server =
      ReadRegString(hkClassesRoot, "\\" + current + "\\protocol\\StdFileEditing\\server", "", "");
  // The version counts only if the registered server file exists on disk.
  return !plat::Trim(server).empty() && plat::win::FileExists(server) ? version : -1;
}

std::string OfficeUserTemplates() {
  return FileNew("LocalTemplates", UnderProgramFiles("Templates"));
}

std::string OfficeWorkgroupTemplates() {
  // When the workgroup setting is missing, the user templates folder is used, with its own
  // fallback.
  return FileNew("SharedTemplates", OfficeUserTemplates());
}

std::string OfficeClipartDirectory() {
  return WordOption("PICTURE-PATH", UnderProgramFiles("Clipart"));
}

std::string OfficeStartupDirectory() {
  return WordOption("STARTUP-PATH", UnderProgramFiles("Office\\Startup"));
}

std::string OfficeToolsDirectory() {
  return WordOption("TOOLS-PATH", UnderProgramFiles("Office"));
}

std::string OfficeFavoritesDirectory() {
  return OrDefault("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                   "Favorites", RemoveTrailingBackslash(GetWindowsDir()) + "\\Favorites");
}

}  // namespace setup
