/*
 * Provides the path specifiers an install uses to turn folder names into paths. Every
 * TCustomPathSpecifier enters a global list for as long as it lives, and standard ones also enter
 * a second list that lookups search. The kStandard table gives each standard specifier its class
 * name, descriptions, a validation function and an expansion function. EnsureStandardSpecifiers
 * puts one TTableSpecifier per entry on a form that lacks it, and the specifier then forwards
 * ValidateObject and Expand to the entry. Validations raise IEPathSpecifier when the object cannot
 * use the specifier, while most expansions return an empty string when there is nothing to expand.
 */
#include "setup/library/specifiers_Standard.h"

#include <algorithm>

#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/Strings.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinSystem.h"
#include "setup/library/cmp_TInstall.h"
#include "setup/library/cmp_TInstallFile.h"
#include "setup/library/routines_API.h"
#include "setup/library/routines_ExpandPaths.h"
#include "setup/library/routines_Registry.h"
#include "setup/library/routines_Strings.h"
#include "setup/library/specifiers_Office.h"

namespace setup {

namespace w = plat::win;

namespace {

// Function-local statics are built on first use, so specifiers made during static initialisation
// still find their lists.
std::vector<TCustomPathSpecifier*>& SpecifierList() {
  static std::vector<TCustomPathSpecifier*> list;
  return list;
}
std::vector<TCustomPathSpecifier*>& StandardList() {
  static std::vector<TCustomPathSpecifier*> list;
  return list;
}
// Set by SetMainArchiveDirectory. While it is empty, the install's source directory stands in.
std::string& MainArchiveDirectory() {
  static std::string directory;
  return directory;
}

// Removes every occurrence of the specifier, not just the first.
void Erase(std::vector<TCustomPathSpecifier*>& list, TCustomPathSpecifier* s) {
  list.erase(std::remove(list.begin(), list.end(), s), list.end());
}

std::string NameOf(TInstallContainer* Object) {
  return Object != nullptr ? Object->Name() : std::string();
}

// --- Validations.

void NoValidation(TCustomPathSpecifier&, TInstallContainer*) {}

// The object must be a TInstallObject with a container. Missing is a format whose one "%s"
// receives the object's name.
void NeedContainer(TCustomPathSpecifier& Self, TInstallContainer* Object, const char* Missing) {
  if (dynamic_cast<TInstallObject*>(Object) == nullptr) {
    throw IEPathSpecifier(
        plat::Format("%s must be a %s to use the %s path specifier",
                     {NameOf(Object), std::string("TInstallObject"), Self.Name()}));
  }
  // Object is not null here, because the cast above succeeded.
  if (Object->Container() == nullptr)
    throw IEPathSpecifier(plat::Format(Missing, {Object->Name()}));
}

void ValidateContainerDestDir(TCustomPathSpecifier& Self, TInstallContainer* Object) {
  NeedContainer(Self, Object, "Cannot use ddContainerDestDir for %s unless you assign a Container");
}

void ValidateContainerArchive(TCustomPathSpecifier& Self, TInstallContainer* Object) {
  NeedContainer(Self, Object,
                "Cannot use ddContainerArchiveFile for %s unless you assign a Container");
  if (dynamic_cast<TFileRelated*>(Object->Container()) == nullptr) {
    throw IEPathSpecifier(plat::Format(
        "Cannot use the ddContainerArchiveFile path specifier for %s because the Container is "
        "not a TFileRelated descendant",
        {Object->Name()}));
  }
}

void NeedInstall(TCustomPathSpecifier&, TInstallContainer* Object) {
  if (CurrentInstall() == nullptr) {
    throw IEPathSpecifier(plat::Format(
        "There is no TInstall component so the path specifier could not be expanded for %s",
        {NameOf(Object)}));
  }
}

void ValidateMainInstall(TCustomPathSpecifier& Self, TInstallContainer* Object) {
  NeedInstall(Self, Object);
  // Rejects the install component itself, even when a TInstall exists.
  if (dynamic_cast<TCustomInstall*>(Object) != nullptr) {
    throw IEPathSpecifier(
        "Cannot use the ddMainInstallDir path specifier for a TInstall component");
  }
}

void ValidateMainArchive(TCustomPathSpecifier& Self, TInstallContainer* Object) {
  NeedInstall(Self, Object);
  const TCustomInstall* install = CurrentInstall();
  // Rejected when the self-extract option is given but has a blank value.
  if (install->HasOption(coSelfExtract) &&
      plat::Trim(install->OptionValue(coSelfExtract)).empty()) {
    throw IEPathSpecifier(
        "You forgot to pass in the name of the self-extracting executable. Usage example: "
        "\\\"-eSetup.exe\\\"");
  }
}

// --- Expansions.

std::string RegistryPath(TRootKeys Root, const std::string& Key, const std::string& Name) {
  return ReadRegString(Root, Key, Name, "");
}

std::string Shell(int32_t Csidl) {
  std::string path;
  // Returns an empty string when the shell cannot supply the folder.
  if (!w::SHGetSpecialFolderPath(Csidl, path)) return std::string();
  return RemoveTrailingBackslash(path);
}

bool NTFamily() {
  return kOSNTFamily.Contains(GetOSVersion());
}

std::string BdeDll(TInstallContainer*) {
  std::string path =
      RegistryPath(hkLocalMachine, "\\Software\\Borland\\Database Engine", "DLLPath");
  if (path.empty()) path = ProgramFilesPath() + "\\Borland\\Common Files\\BDE";
  // Field 1 of the ';'-separated value is used. For example, "C:\BDE\;D:\X" gives "C:\BDE".
  return RemoveTrailingBackslash(GetField(path, 1, ';'));
}

std::string ContainerArchive(TInstallContainer* Object) {
  // A null object, or a container that is not a TFileRelated, gives an empty string.
  auto* container = dynamic_cast<TFileRelated*>(Object != nullptr ? Object->Container() : nullptr);
  return container != nullptr ? container->GetFullArchiveFile() : std::string();
}

std::string ContainerDestDir(TInstallContainer* Object) {
  TInstallContainer* container = Object != nullptr ? Object->Container() : nullptr;
  return container != nullptr ? container->GetFullDestDir() : std::string();
}

std::string InstallSource(TInstallContainer*) {
  TCustomInstall* install = CurrentInstall();
  return install != nullptr ? RemoveTrailingBackslash(install->SourceDir()) : std::string();
}

std::string MainInstall(TInstallContainer*) {
  TCustomInstall* install = CurrentInstall();
  return install != nullptr ? install->GetFullDestDir() : std::string();
}

std::string MainArchive(TInstallContainer*) {
  TCustomInstall* install = CurrentInstall();
  if (install == nullptr) return std::string();
  // For a self-extracting install the archive is the named executable in the source directory. For
  // example, "C:\cd" and "Setup.exe" give "C:\cd\Setup.exe".
  if (install->HasOption(coSelfExtract)) {
    return AddTrailingBackslash(install->SourceDir()) + install->OptionValue(coSelfExtract);
  }
  const std::string dir =
      MainArchiveDirectory().empty() ? install->SourceDir() : MainArchiveDirectory();
  // Otherwise the archive is "files.1" in the main archive directory, or in the source directory
  // while that directory is unset.
  return AddTrailingBackslash(dir) + "files.1";
}

std::string ProgramFiles(TInstallContainer*) {
  return ProgramFilesPath();
}
std::string CommonFiles(TInstallContainer*) {
  return CommonFilesPath();
}
std::string Desktop(TInstallContainer*) {
  return DesktopPath();
}
std::string ProgramMenu(TInstallContainer*) {
  return ProgramsMenuPath();
}
std::string StartMenu(TInstallContainer*) {
  return StartMenuPath();
}
std::string StartupMenu(TInstallContainer*) {
  return StartupMenuPath();
}
std::string SystemDir(TInstallContainer*) {
  return RemoveTrailingBackslash(GetSystemDir());
}
std::string WindowsDir(TInstallContainer*) {
  return RemoveTrailingBackslash(GetWindowsDir());
}

// Both values are negative and serve only as markers. kUndefined makes the older line return the
// word "undefined", and kEmpty makes it return an empty string.
constexpr int32_t kUndefined = -1;
constexpr int32_t kEmpty = -2;

// Shell folders of the NT family; the older line has them elsewhere or not
// at all.
template <int32_t NT, int32_t Win9x>
std::string ShellFolder(TInstallContainer*) {
  // The NT family always uses the first folder id. Other systems use the second id only when it is
  // a real id, meaning zero or more.
  if (NTFamily()) return Shell(NT);
  if constexpr (Win9x >= 0) return Shell(Win9x);
  if constexpr (Win9x == -1) return "undefined";
  return std::string();
}
template <std::string (*Folder)()>
std::string Office(TInstallContainer*) {
  return Folder();
}

std::string QuickLaunch(TInstallContainer*) {
  const std::string appData = Shell(w::CSIDL_APPDATA);
  // Returns "undefined" when the application data folder cannot be found.
  if (appData.empty()) return "undefined";
  return appData + "\\Microsoft\\Internet Explorer\\Quick Launch";
}

// The first field of each entry is the class name. EnsureStandardSpecifiers turns it into a
// component name by replacing "Tps" with "ps".
const std::vector<TTableSpecifier::TEntry> kStandard = {
    {"TpsBDEDLL", "Borland Database Engine DLL Path", "BDE DLL", NoValidation, BdeDll},
    {"TpsCommonFiles", "Path of the common files directory under the program files directory",
     "Common files", NoValidation, CommonFiles},
    {"TpsContainerArchiveFile", "Path to the archive file of the container",
     "Container archive file", ValidateContainerArchive, ContainerArchive},
    {"TpsContainerDestDir", "Path of the group (container)", "Path of the group (container)",
     ValidateContainerDestDir, ContainerDestDir},
    {"TpsDesktopMenu", "Path of the Desktop", "Desktop", NoValidation, Desktop},
    {"TpsInstallSource", "Path from which the user ran the install", "Install source", NeedInstall,
     InstallSource},
    {"TpsMainInstall", "Main installation directory", "Main install dir", ValidateMainInstall,
     MainInstall},
    {"TpsProgramFiles", "Path of the program files directory", "Program files", NoValidation,
     ProgramFiles},
    {"TpsProgramMenu", "Path of the Programs folder under the Start Menu", "Program menu",
     NoValidation, ProgramMenu},
    {"TpsStartMenu", "Path of Start Menu", "Start menu", NoValidation, StartMenu},
    {"TpsStartupMenu", "Path of the Startup folder in the Programs folder under the Start Menu",
     "Startup menu", NoValidation, StartupMenu},
    {"TpsSystem", "Path of system directory", "System dir", NoValidation, SystemDir},
    {"TpsMainArchiveFile", "Archive containing most or all non-internet installation files",
     "Main archive", ValidateMainArchive, MainArchive},
    {"TpsWindow", "Path of the Windows directory", "Windows dir", NoValidation, WindowsDir},
    // The shell folders.
    {"TpsPrinters", "virtual folder containing installed printers", "Installed Printers",
     NoValidation, ShellFolder<w::CSIDL_PRINTERS, kUndefined>},
    {"TpsRecent", "Recently Used Documents", "Recently Used", NoValidation,
     ShellFolder<w::CSIDL_RECENT, kUndefined>},
    {"TpsSendTo", "Send To Menu", "Send To", NoValidation, ShellFolder<w::CSIDL_SENDTO, kEmpty>},
    {"TpsStartup", "User Startup", "Startup", NoValidation, ShellFolder<w::CSIDL_STARTUP, kEmpty>},
    {"TpsControlPanel", "Control Panel", "Control Panel", NoValidation,
     ShellFolder<w::CSIDL_CONTROLS, kEmpty>},
    {"TpsFavorites", "Favorites", "Favorites", NoValidation,
     ShellFolder<w::CSIDL_FAVORITES, kUndefined>},
    {"TpsBitBucket", "Recycle bin", "Recycle bin", NoValidation,
     ShellFolder<w::CSIDL_BITBUCKET, kEmpty>},
    {"TpsCookies", "Cookies", "Cookies", NoValidation, ShellFolder<w::CSIDL_COOKIES, kEmpty>},
    {"TpsCommonAltStartup", "Alternate Startup folder for (All Users profile)",
     "Common Alternate Startup folder", NoValidation,
     ShellFolder<w::CSIDL_COMMON_ALTSTARTUP, w::CSIDL_ALTSTARTUP>},
    {"TpsCommonStartup", "Common Startup directory", "Common Startup", NoValidation,
     ShellFolder<w::CSIDL_COMMON_STARTUP, w::CSIDL_STARTUP>},
    {"TpsCommonDesktopDirectory", "Common Desktop Directory", "Common Desktop", NoValidation,
     ShellFolder<w::CSIDL_COMMON_DESKTOPDIRECTORY, w::CSIDL_DESKTOPDIRECTORY>},
    {"TpsCommonFavorites", "Common Favorites", "Common Favorites", NoValidation,
     ShellFolder<w::CSIDL_COMMON_FAVORITES, w::CSIDL_FAVORITES>},
    {"TpsCommonPrograms", "Common Programs", "Common Programs", NoValidation,
     ShellFolder<w::CSIDL_COMMON_PROGRAMS, w::CSIDL_PROGRAMS>},
    {"TpsCommonStartMenu", "Common Start Menu", "Common Start Menu", NoValidation,
     ShellFolder<w::CSIDL_COMMON_STARTMENU, w::CSIDL_STARTMENU>},
    {"TpsQuickLaunchMenu", "Path of the Quick Launch Toolbar Menu", "Quick Launch Toolbar menu",
     NoValidation, QuickLaunch},
    // The office suite's folders.
    {"TpsOfficeUserTemplates", "Path to the MS Office User Templates directory", "User Templates",
     NoValidation, Office<OfficeUserTemplates>},
    {"TpsOfficeWorkgroupTemplates", "Path to the MS Office Workgroup Templates directory",
     "Workgroup Templates", NoValidation, Office<OfficeWorkgroupTemplates>},
    {"TpsOfficeClipartDirectory", "Path to the MS Office Clipart directory", "Office Clipart dir",
     NoValidation, Office<OfficeClipartDirectory>},
    {"TpsOfficeStartupDirectory", "Path to the MS Office Startup directory", "Office Startup dir",
     NoValidation, Office<OfficeStartupDirectory>},
    {"TpsOfficeToolsDirectory", "Path to the MS Office Tools directory", "Office Tools dir",
     NoValidation, Office<OfficeToolsDirectory>},
    {"TpsOfficeFavoritesDirectory", "Path to the MS Office Favorites directory",
     "Office Favorites dir", NoValidation, Office<OfficeFavoritesDirectory>},
};

}  // namespace

// --- TCustomPathSpecifier -------------------------------------------------------------

TCustomPathSpecifier::TCustomPathSpecifier(plat::TComponent* AOwner) : plat::TComponent(AOwner) {
  // Listed for as long as the specifier lives, because the destructor removes it again.
  SpecifierList().push_back(this);
}

TCustomPathSpecifier::~TCustomPathSpecifier() {
  Erase(SpecifierList(), this);
}

void TCustomPathSpecifier::ValidateObject(TInstallContainer*) {}

// Without an OnGetPath handler the path is empty.
std::string TCustomPathSpecifier::Expand(TInstallContainer* Object) {
  std::string path;
  if (OnGetPath) OnGetPath(Object, path);
  return path;
}

TStandardPathSpecifier::TStandardPathSpecifier(plat::TComponent* AOwner)
    : TCustomPathSpecifier(AOwner) {
  StandardList().push_back(this);
}

TStandardPathSpecifier::~TStandardPathSpecifier() {
  Erase(StandardList(), this);
}

// --- TpsFileContainer ---------------------------------------------------------------------

const plat::TPropList& TPathSpecifier::PublishedProperties() const {
  // New specifiers start with this description.
  static const plat::TPropList list =
      plat::TPublished<TPathSpecifier>(plat::TComponent::PublishedProperties())
          .String("Description", &TPathSpecifier::GetDescription, &TPathSpecifier::SetDescription,
                  "My cool new path specifier");
  return list;
}

const plat::TPropList& TpsFileContainer::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TpsFileContainer>(plat::TComponent::PublishedProperties())
          .Component("FileContainer", &TpsFileContainer::FileContainer,
                     &TpsFileContainer::SetFileContainer);
  return list;
}

void TpsFileContainer::Loaded() {
  TStandardPathSpecifier::Loaded();
  // Once loaded, the specifier is handed to the file container it refers to.
  if (fileContainer_ != nullptr) fileContainer_->AdoptPathSpecifier(this);
}

void TpsFileContainer::SetName(const std::string& NewName) {
  // Any other component of the owner holding NewName is renamed to the first free name among
  // "nameClash", "nameClash1", "nameClash2" and so on, so this specifier can take NewName.
  plat::TComponent* holder = Owner() != nullptr ? Owner()->FindComponent(NewName) : nullptr;
  if (holder != nullptr && holder != this && !NewName.empty()) {
    std::string other = "nameClash";
    for (int32_t n = 1; Owner()->FindComponent(other) != nullptr; ++n) {
      other = "nameClash" + std::to_string(n);
    }
    holder->SetName(other);
  }
  TStandardPathSpecifier::SetName(NewName);
}

void TpsFileContainer::ValidateObject(TInstallContainer* Object) {
  // Raises an error when the object is a file container or an install file.
  if (dynamic_cast<TFileContainer*>(Object) != nullptr ||
      dynamic_cast<TCustomInstallFile*>(Object) != nullptr) {
    throw IEPathSpecifier("A file container cannot reference another file container or group");
  }
}

std::string TpsFileContainer::Expand(TInstallContainer*) {
  return fileContainer_ != nullptr ? fileContainer_->GetFullDestDir() : std::string();
}

std::string TpsFileContainer::GetDescription() const {
  if (fileContainer_ == nullptr) return "Path specifier for unknown file container";
  return "Path into which " + fileContainer_->Description() + " will be installed";
}

std::string TpsFileContainer::GetShortDescription() const {
  return "<" + GetDescription() + ">";
}

// --- The standard table ----------------------------------------------------------------------

TTableSpecifier::TTableSpecifier(plat::TComponent* AOwner, const TEntry& Entry)
    : TStandardPathSpecifier(AOwner), entry_(Entry) {}

void TTableSpecifier::ValidateObject(TInstallContainer* Object) {
  entry_.Validate(*this, Object);
}

std::string TTableSpecifier::GetShortObjectDescription(TInstallContainer* Object) const {
  // Specifiers whose expansion is ContainerDestDir describe the install itself as the main
  // installation directory, and any other object by its name in angle brackets.
  if (entry_.Expand == ContainerDestDir) {
    if (dynamic_cast<TCustomInstall*>(Object) != nullptr) return "Main installation directory";
    return "<" + NameOf(Object) + ">";
  }
  return GetObjectDescription(Object);
}

std::string TTableSpecifier::Expand(TInstallContainer* Object) {
  return entry_.Expand(Object);
}

const std::vector<TTableSpecifier::TEntry>& StandardSpecifierClasses() {
  return kStandard;
}

void EnsureStandardSpecifiers(plat::TComponent* Form) {
  if (Form == nullptr) return;
  for (const TTableSpecifier::TEntry& entry : kStandard) {
    // ClassName + 3 skips "Tps". For example, "TpsSystem" gives "psSystem".
    const std::string name = std::string("ps") + (entry.ClassName + 3);
    bool present = false;
    for (TCustomPathSpecifier* s : StandardList()) {
      // Counts as present when a standard specifier owned by Form already reports the entry's
      // class name.
      if (s->Owner() == Form && s->ClassName() == entry.ClassName) present = true;
    }
    if (present) continue;
    auto* specifier = new TTableSpecifier(Form, entry);
    // Takes the name only when Form has no component by that name yet. Otherwise the new specifier
    // stays unnamed.
    if (Form->FindComponent(name) == nullptr) specifier->SetName(name);
  }
}

// Returns the first standard specifier with that class name, whatever its owner. Raises an error
// when there is none.
TCustomPathSpecifier* FindStandardSpecifier(const std::string& ClassName) {
  for (TCustomPathSpecifier* s : StandardList()) {
    if (s->ClassName() == ClassName) return s;
  }
  throw IEPathSpecifier("Could not find the path specifier");
}

void SetMainArchiveDirectory(const std::string& Directory) {
  // Stored without a trailing backslash. MainArchive adds one before appending "files.1".
  MainArchiveDirectory() = RemoveTrailingBackslash(Directory);
}

}  // namespace setup
