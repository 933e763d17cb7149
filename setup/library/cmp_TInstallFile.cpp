/*
 * Implements the install file component, the leaf of the install tree that carries one source
 * file. Each living file sits in a global list and holds one UniqueID from a fixed pool; that ID
 * names its member in an archive. Setting its name, source folder, destination or container
 * reclassifies it: duplicate check, destination name, help and server flags, file type and
 * overwrite mode. On the build side Compress adds the source to its archive and
 * ReadInfoFromArchive reads back the stored record. During the run ProcessHelpers compares
 * versions, clears or defers the destination, extracts from a downloaded, shared or private
 * archive, then AfterCopy registers the result. Progress goes out three ways: the file's own
 * OnStatus, a manager broadcast, and an information code to the container, while state_ reads 1, 2
 * or 3 during compress, extract or copy and 0 otherwise.
 */
#include "setup/library/cmp_TInstallFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/ScopeGuard.h"
#include "platform/rtl/Strings.h"
#include "platform/win/IniFiles.h"
#include "platform/win/Registry.h"
#include "platform/win/VersionInfo.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinLibraries.h"
#include "platform/win/WinPaths.h"
#include "setup/library/cmp_TInstall.h"
#include "setup/library/cmp_TProgramLauncher.h"
#include "setup/library/cmp_TTranslator.h"
#include "setup/library/cmp_TTrevCompress.h"
#include "setup/library/routines_API.h"
#include "setup/library/routines_Registry.h"
#include "setup/library/routines_Strings.h"

namespace setup {

namespace w = plat::win;

namespace {

// Every file component in creation order: the constructor appends and the destructor erases. A
// function-local static exists before the first file is constructed, whatever the order of static
// initialisation.
std::vector<TCustomInstallFile*>& FileList() {
  static std::vector<TCustomInstallFile*> list;
  return list;
}

// Which UniqueIDs living files hold.
std::array<bool, TCustomInstallFile::kMaxUniqueID>& UsedIds() {
  // Indexed by ID and zero-initialised, so every ID starts free; a slot is set while a living file
  // holds that ID.
  static std::array<bool, TCustomInstallFile::kMaxUniqueID> used{};
  return used;
}

// Shared by Copy, ProcessHelpers and RegisterActiveX; the %s receives the file name.
constexpr const char* kBlankDestination =
    "Cannot compress,copy, or install the following file because it's destination directory is "
    "blank. File is :%s";
// Under this key each value is a file path whose integer counts its users; AfterCopy raises it by
// one.
constexpr const char* kSharedDllsKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// "Files", "Files1", ... "Files9": a record that fits in none of them is an
// error, not an endless search.
constexpr int32_t kFilesKeys = 10;

// Falls back to the path as given whenever GetShortPath yields an empty string, so callers always
// get a usable path.
std::string ShortOrSame(const std::string& Path) {
  const std::string s = GetShortPath(Path);
  return s.empty() ? Path : s;
}

// The reboot and unfinished-business steps cannot go on without an install, so a missing one
// raises here instead of handing back null.
TCustomInstall& RequireInstall() {
  TCustomInstall* install = CurrentInstall();
  if (install == nullptr) {
    throw IEInstall(
        "The TInstall could not either write or read unfinished business from the registry");
  }
  return *install;
}

}  // namespace

const std::vector<TCustomInstallFile*>& InstallFiles() {
  return FileList();
}

// Files default to Net false, unlike other file-related components. A component being loaded takes
// no ID yet, because its text may carry a UniqueID; Loaded supplies one if it does not.
TCustomInstallFile::TCustomInstallFile(plat::TComponent* AOwner) : TFileRelated(AOwner) {
  SetNet(false);
  if (AOwner == nullptr || !AOwner->ComponentState().Contains(plat::csLoading)) TakeFreeID();
  FileList().push_back(this);
}

// Takes the lowest free ID. When all kMaxUniqueID are in use the loop ends without a match and
// uniqueID_ keeps its previous value.
void TCustomInstallFile::TakeFreeID() {
  auto& used = UsedIds();
  for (int32_t id = 0; id < kMaxUniqueID; ++id) {
    if (!used[static_cast<size_t>(id)]) {
      used[static_cast<size_t>(id)] = true;
      uniqueID_ = id;
      break;
    }
  }
}

// By now a UniqueID from the text has been claimed through SetUniqueID, so only a file whose text
// held none takes a free one.
void TCustomInstallFile::Loaded() {
  TFileRelated::Loaded();
  if (uniqueID_ < 0) TakeFreeID();
}

const plat::TPropList& TCustomInstallFile::PublishedProperties() const {
  // Built once on first use; the Net default of false matches what the constructor sets.
  static const plat::TPropList list =
      plat::TPublished<TCustomInstallFile>(TFileRelated::PublishedProperties())
          .Boolean("Net", &TCustomInstallFile::Net, &TCustomInstallFile::SetNet, false)
          .String("FileName", &TCustomInstallFile::FileName, &TCustomInstallFile::SetFileName)
          .String("IncludeFromDir", &TCustomInstallFile::IncludeFromDir,
                  &TCustomInstallFile::SetIncludeFromDir)
          .String("DestName", &TCustomInstallFile::DestName, &TCustomInstallFile::SetDestName)
          .Set("InstallAttributes", &TCustomInstallFile::InstallAttributes,
               &TCustomInstallFile::SetInstallAttributes,
               {"tfaArchive", "tfaCompressed", "tfaDirectory", "tfaHidden", "tfaNormal",
                "tfaOffline", "tfaReadOnly", "tfaSystem", "tfaTemporary"},
               TTrevFileAttributesSet{})
          .Boolean("ActiveX", &TCustomInstallFile::ActiveX, &TCustomInstallFile::SetActiveX, false)
          .Enumeration("FileType", &TCustomInstallFile::FileType, &TCustomInstallFile::SetFileType,
                       {"iftNormal", "iftJustADLL", "iftApplicationSpecificDLL",
                        "iftVendorSharedDLL", "iftSystemWideDLL"},
                       iftNormal)
          .Enumeration("OverwriteMode", &TCustomInstallFile::OverwriteMode,
                       &TCustomInstallFile::SetOverwriteMode,
                       {"owAlways", "owNever", "owVersion", "owDate", "owVersionDate", "owAsk"},
                       owAlways)
          .Boolean("RegisterAsHelp", &TCustomInstallFile::RegisterAsHelp,
                   &TCustomInstallFile::SetRegisterAsHelp, false)
          .Boolean("RunAfterInstall", &TCustomInstallFile::RunAfterInstall,
                   &TCustomInstallFile::SetRunAfterInstall, false)
          .String("RunParameters", &TCustomInstallFile::RunParameters,
                  &TCustomInstallFile::SetRunParameters)
          .Boolean("UpdateDLLCounter", &TCustomInstallFile::UpdateDLLCounter,
                   &TCustomInstallFile::SetUpdateDLLCounter, false)
          .Integer("UniqueID", &TCustomInstallFile::UniqueID, &TCustomInstallFile::SetUniqueID)
          .Event("OnBeforeInstall", &TCustomInstallFile::OnBeforeInstall,
                 &TCustomInstallFile::EventBindings)
          .Event("OnAfterInstall", &TCustomInstallFile::OnAfterInstall,
                 &TCustomInstallFile::EventBindings)
          .Event("OnReplacing", &TCustomInstallFile::OnReplacing,
                 &TCustomInstallFile::EventBindings)
          .Event("OnBeforeCompress", &TCustomInstallFile::OnBeforeCompress,
                 &TCustomInstallFile::EventBindings)
          .Event("OnAfterCompress", &TCustomInstallFile::OnAfterCompress,
                 &TCustomInstallFile::EventBindings)
          .Event("OnBeforeCopy", &TCustomInstallFile::OnBeforeCopy,
                 &TCustomInstallFile::EventBindings)
          .Event("OnAfterCopy", &TCustomInstallFile::OnAfterCopy,
                 &TCustomInstallFile::EventBindings)
          .Event("OnStatus", &TCustomInstallFile::OnStatus, &TCustomInstallFile::EventBindings)
          .Event("OnNewDisk", &TCustomInstallFile::OnNewDisk, &TCustomInstallFile::EventBindings);
  return list;
}

TCustomInstallFile::~TCustomInstallFile() {
  // Frees the ID so a later file can take it, then drops the file from the global list.
  if (uniqueID_ >= 0) UsedIds()[static_cast<size_t>(uniqueID_)] = false;
  auto& list = FileList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TCustomInstallFile::SetUniqueID(int32_t Value) {
  // Re-setting the file's own ID returns here, before the used table would report it as taken.
  if (Value == uniqueID_) return;
  auto& used = UsedIds();
  // Out of range or held by another file raises: if file A holds 5, setting 5 on file B throws and
  // B keeps its ID.
  if (Value < 0 || Value >= kMaxUniqueID || used[static_cast<size_t>(Value)]) {
    throw IECustomInstallFile(plat::Format("The UniqueID %d of %s is not free", {Value, Name()}));
  }
  // The old ID is released only once the new one has passed the check, so a failed call changes
  // nothing.
  if (uniqueID_ >= 0) used[static_cast<size_t>(uniqueID_)] = false;
  used[static_cast<size_t>(Value)] = true;
  uniqueID_ = Value;
}

// --- Classification --------------------------------------------------------------------

namespace {

// True when the version resource of a source names it a self-registering
// server.
bool SelfRegistering(const std::string& Source) {
  // Reads the first translation entry of the version resource and looks for an OLESelfRegister
  // string under it. Any failure to read the resource, or an entry shorter than four bytes, counts
  // as not self-registering.
  std::string block, translation, value;
  if (!w::GetFileVersionInfo(Source, block) ||
      !w::VerQueryValue(block, "\\VarFileInfo\\Translation", translation) ||
      translation.size() < 4) {
    return false;
  }
  // Joins two bytes, low one first: bytes 0x34 and 0x12 give 0x1234. The two words become eight
  // hex digits, such as "12345678", naming the string table.
  const auto u16 = [&](size_t at) {
    return static_cast<int32_t>(static_cast<uint8_t>(translation[at]) |
                                static_cast<uint8_t>(translation[at + 1]) << 8);
  };
  char code[9];
  std::snprintf(code, sizeof code, "%04X%04X", static_cast<unsigned>(u16(0)),
                static_cast<unsigned>(u16(2)));
  const std::string sub = std::string("\\StringFileInfo\\") + code + "\\OLESelfRegister";
  return w::VerQueryValue(block, sub, value);
}

}  // namespace

void TCustomInstallFile::SetFileName(const std::string& Value) {
  // Each of these setters stores first and then calls Classify with what changed, since Classify
  // reads the new value; while loading, Classify does nothing.
  fileName_ = Value;
  Classify(chFileName);
}

void TCustomInstallFile::SetIncludeFromDir(const std::string& Value) {
  includeFromDir_ = Value;
  Classify(chIncludeFromDir);
}

void TCustomInstallFile::SetDestName(const std::string& Value) {
  destName_ = Value;
  Classify(chDestName);
}

void TCustomInstallFile::SetDestDir(const std::string& Value) {
  TFileRelated::SetDestDir(Value);
  Classify(chDestDir);
}

void TCustomInstallFile::SetDestDirType(TCustomPathSpecifier* Value) {
  TFileRelated::SetDestDirType(Value);
  Classify(chDestDirType);
}

void TCustomInstallFile::SetActiveX(bool Value) {
  activeX_ = Value;
  // Only switching ActiveX on outside loading forces the system-wide DLL type; switching it off
  // leaves the file type as it is.
  if (Value && !ComponentState().Contains(plat::csLoading)) SetFileType(iftSystemWideDLL);
}

void TCustomInstallFile::SetFileType(TInstallFileType Value) {
  fileType_ = Value;
  // While loading only the stored value changes, so the overwrite mode and destination read from
  // the text are kept.
  if (ComponentState().Contains(plat::csLoading)) return;
  // Finds the standard specifier by its class name and places the file there. It calls the base
  // setters directly, so Classify does not run again.
  auto place = [this](const char* specifier, const char* dir) {
    try {
      TFileRelated::SetDestDirType(FindStandardSpecifier(specifier));
      TFileRelated::SetDestDir(dir);
    } catch (const IEPathSpecifier&) {
      // Without an install or a form of specifiers the destination stays.
    }
  };
  switch (Value) {
    case iftNormal:
      break;
    case iftJustADLL:
      overwriteMode_ = owVersionDate;
      break;
    case iftApplicationSpecificDLL:
      overwriteMode_ = owVersionDate;
      place("TpsMainInstall", "\\System");
      break;
    case iftVendorSharedDLL:
      updateDLLCounter_ = true;
      overwriteMode_ = owVersionDate;
      place("TpsCommonFiles", "\\System");
      break;
    // Both shared DLL kinds turn on the user count kept in SharedDLLs; the system-wide kind goes
    // straight into the system specifier's directory, with no subdirectory.
    case iftSystemWideDLL:
      updateDLLCounter_ = true;
      overwriteMode_ = owVersionDate;
      place("TpsSystem", "");
      break;
  }
}

void TCustomInstallFile::Classify(TChange Change) {
  // Skipped while loading, so properties read from text trigger neither the duplicate check nor a
  // new classification.
  if (ComponentState().Contains(plat::csLoading)) return;
  const std::string source = AddTrailingBackslash(includeFromDir_) + fileName_;
  // The duplicate check runs only when the source path or container may have changed. It compares
  // full source paths, so two files with IncludeFromDir "C:\src" and FileName "a.dll" raise, while
  // siblings with an empty FileName are ignored.
  if (FileContainer() != nullptr &&
      (Change == chContainer || Change == chFileName || Change == chIncludeFromDir)) {
    for (int32_t i = 0; i < FileContainer()->HelperCount(); ++i) {
      auto* other = dynamic_cast<TCustomInstallFile*>(FileContainer()->Helpers(i));
      if (other == nullptr || other == this || other->fileName_.empty()) continue;
      if (w::SameName(AddTrailingBackslash(other->includeFromDir_) + other->fileName_, source)) {
        throw IEfcDuplicateFile(
            plat::Format("There is already a file with the name :%s", {source}));
      }
    }
  }
  const std::string ext = plat::UpperCase(w::ExtractWinFileExt(fileName_));
  // A new source name also becomes the destination name, unless it is blank.
  if (Change == chFileName && !plat::Trim(fileName_).empty()) destName_ = fileName_;
  if (Change == chFileName || Change == chIncludeFromDir) {
    registerAsHelp_ = ext == ".HLP" || ext == ".CNT";
    // Type libraries and OCX files always count as servers. Other files, except EXE, count only
    // when the source exists and its version resource marks it self-registering.
    const bool server = ext == ".TLB" || ext == ".OCX" ||
                        (ext != ".EXE" && w::FileExists(source) && SelfRegistering(source));
    SetActiveX(server);
  }
  // Giving an executable or library a destination type: the Windows and BDE directories call for
  // version-and-date overwriting. A system destination makes the file system-wide, unless it
  // already is.
  if (Change == chDestDirType && DestDirType() != nullptr &&
      (ext == ".DLL" || ext == ".OCX" || ext == ".BLL" || ext == ".EXE")) {
    const std::string kind = DestDirType()->ClassName();
    if (kind == "TpsWindow" || kind == "TpsBDEDLL") overwriteMode_ = owVersionDate;
    if (kind == "TpsSystem" && fileType_ != iftSystemWideDLL) SetFileType(iftSystemWideDLL);
  }
}

void TCustomInstallFile::SetContainer(TInstallContainer* Value) {
  // A null container is allowed and detaches the file; any non-null container must be a file
  // container.
  if (Value != nullptr && dynamic_cast<TFileContainer*>(Value) == nullptr) {
    throw IECustomInstallFile(plat::Format(
        "The following TInstallFile component %s requires the Container property to be a "
        "component descended from the TFileContainer component",
        {Name()}));
  }
  TFileRelated::SetContainer(Value);
  // Runs after the link is made, so the duplicate check sees the new siblings.
  Classify(chContainer);
}

TFileContainer* TCustomInstallFile::FileContainer() const {
  // Null both when there is no container and when the container is not a file container.
  return dynamic_cast<TFileContainer*>(Container());
}

std::string TCustomInstallFile::DestinationPath() {
  // Uses the destination name, which may differ from the source name.
  return AddTrailingBackslash(GetFullDestDir()) + destName_;
}

void TCustomInstallFile::Report(int32_t Code, TFileStatusParameter* Status, TDiskParameter* Disk) {
  TInformation information;
  information.File = this;
  information.Status = Status;
  information.Disk = Disk;
  // A file without a container reports nothing up the tree.
  if (Container() != nullptr) Container()->DoInformationEventControl(this, Code, information);
}

// --- The archive record -------------------------------------------------------------------

void TCustomInstallFile::ReportArchiveStatus(const TlzhFileStats& Stats, int32_t Code) {
  // Converts archive progress into a file status and sends it out through all three channels; Code
  // tells compression from extraction.
  TFileStatusParameter status;
  status.FileBytesDone = Stats.FileBytesDone;
  status.FilePercentDone = Stats.FilePercentDone;
  status.FileName = fileName_;
  status.Finished = Stats.Finished;
  if (OnStatus) OnStatus(this, status);
  Broadcast(msg::kFileStatus, &status);
  Report(Code, &status);
}

void TCustomInstallFile::TakeListedInfo(uint32_t Size, double DateTime,
                                        const std::string& Version) {
  // Takes a record from a listing instead of the archive. The version is cut to 20 characters like
  // ReadInfoFromArchive does, and recordRead_ lets the run skip the archive read.
  uncompressedSize_ = Size;
  fileDateTime_ = DateTime;
  versionText_ = Version.substr(0, 20);
  recordRead_ = true;
}

void TCustomInstallFile::Compress(bool Append) {
  // TIdle resets state_ to 0 on every exit, whether by return or by exception.
  state_ = 1;
  struct TIdle {
    int32_t& state;
    ~TIdle() { state = 0; }
  } idle{state_};
  // Cleared first, so compressedInto_ names an archive only after a compress has fully succeeded.
  compressedInto_.clear();
  Report(info::kBeforeCompress);
  try {
    // An EAbort from the handler skips this file quietly, with no after-events.
    if (OnBeforeCompress) OnBeforeCompress(this);
  } catch (const plat::EAbort&) {
    return;
  }
  const std::string archiveName = GetFullArchiveFile();
  // The blank-archive check comes before Include, so an excluded file with a blank archive still
  // raises.
  if (plat::Trim(archiveName).empty()) {
    throw IECustomInstallFile(plat::Format(
        "Cannot either compress or decompress the following file because it's archive file "
        "property is blank. File is :%s",
        {fileName_}));
  }
  if (!Include()) return;
  w::ForceDirectories(w::ExtractWinFileDir(archiveName));
  TCustomInstall* install = CurrentInstall();
  std::unique_ptr<TTrevCompress> temporary;
  // The install's archive component is preferred, so its abort flag stops the build; without an
  // install a private component is made and freed on return.
  TTrevCompress* archive = install != nullptr ? &install->Archive() : nullptr;
  if (archive == nullptr) {
    temporary = std::make_unique<TTrevCompress>(nullptr);
    archive = temporary.get();
  }
  // The status handler captures this file, so it is cleared on every exit from the archive
  // component, which may be shared.
  struct TUnhook {
    TTrevCompress& a;
    ~TUnhook() { a.OnStatus = nullptr; }
  } unhook{*archive};
  archive->OnStatus = [this](plat::TObject*, TlzhFileStats& Stats) {
    ReportArchiveStatus(Stats, info::kCompressing);
  };
  archive->SetOffset(0);
  archive->SetCompressedFile(archiveName);
  archive->FilesToProcess().Clear();
  archive->FilesToProcess().Add(AddTrailingBackslash(includeFromDir_) + fileName_);
  // Appends when the caller asks or the file is lzcOnlyAdd; otherwise the archive starts afresh.
  // The member is stored under uniqueID_, the key that IndexOfID looks up later.
  archive->Compress(Append || AddToArchive() == lzcOnlyAdd, uniqueID_);
  // After an abort the copy pages are closed and the after-events are skipped, so compressedInto_
  // stays empty.
  if (archive->Abort()) {
    Broadcast(msg::kCloseCopyPages, nullptr);
    return;
  }
  compressedInto_ = archiveName;
  if (OnAfterCompress) OnAfterCompress(this);
  Report(info::kAfterCompress);
}

void TCustomInstallFile::ReadInfoFromArchive() {
  // During the run a record that is already read, from the archive or from TakeListedInfo, is
  // kept; outside the run it is always read again. The archive is a downloaded copy of the file,
  // else its container's copy, else the archive property.
  if (InstallRunActive() && recordRead_) return;
  std::string archiveName;
  if (HasLocalArchive()) {
    archiveName = LocalArchive();
  } else if (FileContainer() != nullptr && FileContainer()->HasLocalArchive()) {
    archiveName = FileContainer()->LocalArchive();
  } else {
    TCustomInstall* root = CurrentInstall();
    // As for the extraction, a web distribution fetches every file: it has
    // no main archive to read a record from.
    const bool network = root != nullptr && root->DistributeType() != dtTraditional &&
                         (Net() || root->DistributeType() == dtWeb);
    // A network file without a file container has nowhere to get its archive from, so this raises
    // instead of returning quietly.
    if (network && FileContainer() == nullptr) {
      throw IECustomInstallFile(plat::Format(
          "%s cannot perform ReadInfoFromArchive because either no container is assigned or the "
          "container is not TFileContainer",
          {Name()}));
    }
    // Nothing fetched yet: the record is read from the copy once it is.
    if (network) return;
    archiveName = GetFullArchiveFile();
  }
  if (plat::Trim(archiveName).empty()) {
    throw IECustomInstallFile(plat::Format(
        "Cannot either compress or decompress the following file because it's archive file "
        "property is blank. File is :%s",
        {fileName_}));
  }
  TCustomInstall* install = CurrentInstall();
  std::unique_ptr<TTrevCompress> temporary;
  TTrevCompress* archive;
  // The install's archive component is shared when the names match; any other archive is read
  // through a private component.
  if (install != nullptr && w::SameName(archiveName, install->GetFullArchiveFile())) {
    archive = &install->Archive();
  } else {
    temporary = std::make_unique<TTrevCompress>(nullptr);
    archive = temporary.get();
  }
  archive->SetCompressedFile(archiveName);
  const int32_t index = archive->IndexOfID(uniqueID_);
  // When no member has this ID, every record field keeps its earlier value.
  if (index < 0) return;  // extraction names the missing member
  const TFileHeader& h = archive->FileHeaders().FileHeaders(index);
  compressedSize_ = h.CompressedSize;
  fileDateTime_ = h.FileDate;
  uncompressedSize_ = h.UncompressedSize;
  versionText_ = h.FileVersion.substr(0, 20);
  recordRead_ = true;
}

// --- The run ------------------------------------------------------------------------------

bool TCustomInstallFile::Replaces(int32_t Decision) {
  // Decision 1 or 3 keeps the existing file, 4 asks the user and any other value replaces it.
  // Without a UI the asked case counts as yes.
  if (Decision == 1 || Decision == 3) return false;
  if (Decision != 4) return true;
  TInstallUI* ui = CurrentInstall() != nullptr ? CurrentInstall()->UI() : nullptr;
  const std::string question = plat::Format(TranslateText("Copy This File %s?"), {fileName_});
  return ui == nullptr || ui->MessageBox(question, ibYesNo) == iaYes;
}

void TCustomInstallFile::Copy() {
  // Copies the source straight to the destination, without an archive, and reports progress after
  // each block read.
  state_ = 3;
  struct TIdle {
    int32_t& state;
    ~TIdle() { state = 0; }
  } idle{state_};
  Report(info::kBeforeCopy);
  try {
    if (OnBeforeCopy) OnBeforeCopy(this);
  } catch (const plat::EAbort&) {
    return;
  }
  if (!Include()) return;
  const std::string dir = GetFullDestDir();
  if (plat::Trim(dir).empty()) {
    throw IECustomInstallFile(plat::Format(kBlankDestination, {fileName_}));
  }
  w::ForceDirectories(dir);
  const std::string source = AddTrailingBackslash(includeFromDir_) + fileName_;
  const std::string destination = DestinationPath();
  std::ifstream in(w::HostPath(source), std::ios::binary);
  // Checks both that the source exists and that the stream opened, so either failure gives the
  // same error.
  if (!w::FileExists(source) || !in) {
    throw IECustomInstallFile(plat::Format("Cannot open the file %s", {source}));
  }
  bool copy = true;
  if (w::FileExists(destination)) {
    const int32_t decision = IsFileNewerByName(source, destination, overwriteMode_);
    // Decision 0 from the comparison raises; any other value goes to Replaces.
    if (decision == 0) throw IECustomInstallFile("Error comparing file versions in TTrevCompress");
    copy = Replaces(decision);
  }
  TFileStatusParameter status;
  status.FileName = fileName_;
  if (copy) {
    // Written beside the destination and renamed, so an abort or a failed
    // write leaves the former file as it was.
    const std::string partial = destination + ".$$$";
    // Deletes the partial on every exit. After a successful rename it no longer exists, so only
    // leftovers of a failed or aborted write go.
    const auto dropPartial = plat::OnScopeExit([&partial] { w::DeleteFile(partial); });
    std::ofstream out(w::HostPath(partial), std::ios::binary | std::ios::trunc);
    const int64_t size = std::max<int64_t>(0, w::FileSize(source));
    TCustomInstall* install = CurrentInstall();
    char block[8192];
    // Stops after an empty read or a failed write; the last, shorter block still runs because
    // gcount is above 0. A 20000-byte source gives blocks of 8192, 8192 and 3616, at 40, 81 and
    // 100 percent.
    while (out && in.read(block, sizeof block), in.gcount() > 0) {
      // The install's archive abort flag is checked before each block is written.
      if (install != nullptr && install->Archive().Abort()) {
        throw IECustomInstallFile("Creating Install Aborted!");
      }
      out.write(block, in.gcount());
      status.FileBytesDone += in.gcount();
      status.FilePercentDone =
          size > 0 ? static_cast<int32_t>(status.FileBytesDone * 100 / size) : 100;
      if (OnStatus) OnStatus(this, status);
      Broadcast(msg::kFileStatus, &status);
      Report(info::kCopying, &status);
    }
    out.close();
    // A failed write, a read error or a failed rename all raise; the earlier destination stays in
    // place.
    if (!out || in.bad() || !w::MoveFileEx(partial, destination, w::MOVEFILE_REPLACE_EXISTING)) {
      throw IECustomInstallFile(plat::Format("Cannot create the file %s", {destination}));
    }
    // The copy takes the source's date.
    w::FileSetDate(destination, w::FileAge(source));
  }
  // The finishing status and after-events come even when the overwrite decision kept the existing
  // file.
  status.Finished = true;
  status.FilePercentDone = 100;
  if (OnStatus) OnStatus(this, status);
  Broadcast(msg::kFileStatus, &status);
  Report(info::kCopying, &status);
  if (OnAfterCopy) OnAfterCopy(this);
  Report(info::kAfterCopy);
}

void TCustomInstallFile::ProcessHelpers() {
  // Resets what the previous run left behind. An EAbort from OnBeforeInstall reports the file as
  // done and returns without marking it installed this run.
  inUse_ = false;
  extractName_.clear();
  Report(info::kFileStart);
  try {
    if (OnBeforeInstall) OnBeforeInstall(this);
  } catch (const plat::EAbort&) {
    Report(info::kFileDone);
    return;
  }
  if (plat::Trim(GetFullDestDir()).empty()) {
    throw IECustomInstallFile(plat::Format(kBlankDestination, {fileName_}));
  }
  const std::string destination = DestinationPath();
  bool copy = true;
  if (w::FileExists(destination)) {
    // Compares against the archive record, not the source: the version text and date come from
    // ReadInfoFromArchive or TakeListedInfo.
    copy = Replaces(IsFileNewer(versionText_, destination, overwriteMode_, fileDateTime_));
  }
  if (copy) {
    // An EAbort raised in OnReplacing turns into a skip instead of ending the run.
    try {
      PrepareDestination(destination);
    } catch (const plat::EAbort&) {
      copy = false;
    }
  }
  if (copy) {
    // Picks up a copy already downloaded and recorded for this setup, so it is not fetched again.
    TakeRecordedLocalArchive();
    TCustomInstall* install = CurrentInstall();
    const bool network = install != nullptr && install->DistributeType() != dtTraditional &&
                         (Net() || install->DistributeType() == dtWeb);
    if (network) {
      // Its own archive when it has a location of its own or its version
      // counts, else its container's, fetched once.
      std::string local;
      // A file with its own location, a version- or date-based overwrite mode, or no file
      // container fetches its own archive; every other file shares its container's archive,
      // fetched once.
      if (NetLocation() != nullptr || overwriteMode_ == owVersion || overwriteMode_ == owDate ||
          overwriteMode_ == owVersionDate || FileContainer() == nullptr) {
        if (!HasLocalArchive()) Download();
        local = LocalArchive();
      } else {
        if (!FileContainer()->HasLocalArchive()) FileContainer()->Download();
        local = FileContainer()->LocalArchive();
      }
      TTrevCompress temporary(nullptr);
      Extract(temporary, local);
    } else if (install != nullptr &&
               w::SameName(GetFullArchiveFile(), install->GetFullArchiveFile()) &&
               !HasLocalArchive()) {
      Extract(install->Archive(), GetFullArchiveFile());
    } else {
      TTrevCompress temporary(nullptr);
      Extract(temporary, HasLocalArchive() ? LocalArchive() : GetFullArchiveFile());
    }
  } else {
    // A skipped file still runs AfterCopy, its after-event and its helpers, so counts and
    // registrations happen for a file that was kept.
    Report(info::kFileSkipped);
    AfterCopy();
    if (OnAfterInstall) OnAfterInstall(this);
    Report(info::kFileInstalled);
    TInstallContainer::ProcessHelpers();
  }
  // Set on both paths, but not when an exception leaves the method.
  installedThisRun_ = true;
}

void TCustomInstallFile::PrepareDestination(const std::string& Destination) {
  // When the destination exists and cannot be deleted, it is taken as in use. The file is then
  // extracted under the first free sibling name: with "a.dll.1" present, "a.dll.2" is used, and at
  // most 9999 names are tried.
  Report(info::kReplacing);
  if (OnReplacing) OnReplacing(this);
  if (!w::FileExists(Destination) || w::DeleteFile(Destination)) return;
  // In use: extract beside it and leave the swap to the restart.
  inUse_ = true;
  const std::string dir = GetFullDestDir();
  std::string sibling;
  for (int32_t n = 1;; ++n) {
    sibling = destName_ + "." + std::to_string(n);
    if (!w::FileExists(AddTrailingBackslash(dir) + sibling)) break;
    if (n == 9999) {
      throw IECustomInstallFile(
          plat::Format("%s cannot find a free name beside %s", {Name(), Destination}));
    }
  }
  extractName_ = sibling;
  const std::string oldShort = ShortOrSame(Destination);
  const std::string temporary = AddTrailingBackslash(ShortOrSame(dir)) + sibling;
  TCustomInstall& install = RequireInstall();
  // Outside the NT family a Rename entry goes into WININIT.INI, keyed by the old short path with
  // the sibling as its value, and the install asks for a reboot.
  if (!kOSNTFamily.Contains(GetOSVersion())) {
    w::TIniFile ini(AddTrailingBackslash(GetWindowsDir()) + "WININIT.INI");
    ini.WriteString("Rename", oldShort, temporary);
    install.SetReboot(true);
    return;
  }
  // On the NT family the reboot flag is set before the move is recorded for the next start.
  install.SetReboot(true);
  if (w::MoveFileEx(temporary, Destination,
                    w::MOVEFILE_REPLACE_EXISTING | w::MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return;
  }
  // The move could not be recorded: a batch run at the next start does it.
  const std::string batchName = NewBatchFileName();
  const bool written = WriteBatchFile(
      batchName, {"erase \"" + oldShort + "\"", "move \"" + temporary + "\" \"" + oldShort + "\""});
  if (written) install.AddUnfinished(batchName, 1);
  if (!written || !AddRunOnce("QuillaneBatFile", batchName, false)) {
    throw IECustomInstallFile(plat::Format(
        "%s cannot register a routine in the register to move the files after the computer is "
        "reboot",
        {Name()}));
  }
}

void TCustomInstallFile::Extract(TTrevCompress& Archive, const std::string& ArchiveName) {
  // Extracts the file's member into the destination directory, under the destination name or the
  // in-use sibling name; TUnhook clears the three handlers on every exit.
  state_ = 2;
  const std::string dir = GetFullDestDir();
  w::ForceDirectories(dir);
  TCustomInstall* install = CurrentInstall();
  Archive.SetCompressedFile(ArchiveName);
  Archive.SetExtractDirectory(dir);
  Archive.SetExtractAsName(extractName_.empty() ? destName_ : extractName_);
  Archive.SetOverwrite(overwriteMode_);
  struct TUnhook {
    TTrevCompress& a;
    ~TUnhook() {
      a.OnAborted = nullptr;
      a.OnNewDisk = nullptr;
      a.OnStatus = nullptr;
    }
  } unhook{Archive};
  // An abort in the archive becomes EAIUserAbort, which leaves Extract through the catch below.
  Archive.OnAborted = [](plat::TObject*) { throw EAIUserAbort(); };
  // Handlers may change the disk path or mark it handled. Only when neither happened does the user
  // get a prompt, and Cancel aborts. The final path, without a trailing backslash, becomes the
  // main archive directory for later files.
  Archive.OnNewDisk = [this, &Archive](plat::TObject*, int32_t Disk, std::string& Path) {
    TDiskParameter disk;
    disk.Disk = Disk;
    disk.Path = Path;
    Report(info::kNewDisk, nullptr, &disk);
    if (OnNewDisk) OnNewDisk(this, disk.Disk, disk.Path);
    TCustomInstall* root = CurrentInstall();
    if (!OnNewDisk && !disk.Handled && root != nullptr && root->UI() != nullptr) {
      const std::string text = plat::Format(TranslateText("Please insert disk #%d"), {Disk});
      if (root->UI()->MessageBox(text, ibOKCancel) == iaCancel) Archive.SetAbort(true);
    }
    Path = RemoveTrailingBackslash(disk.Path);
    SetMainArchiveDirectory(Path);
  };
  Archive.OnStatus = [this](plat::TObject*, TlzhFileStats& Stats) {
    ReportArchiveStatus(Stats, info::kExtracting);
  };
  Archive.FilesToProcess().Add(AddTrailingBackslash(includeFromDir_) + fileName_);
  // The after-steps and helpers run inside the try, so a failure in any of them also passes the
  // abort up and resets state_.
  try {
    Archive.Extract();
    AfterCopy();
    if (OnAfterInstall) OnAfterInstall(this);
    Report(info::kFileInstalled);
    TInstallContainer::ProcessHelpers();
  } catch (...) {
    // An abort on a private component is copied to the install's archive, so the rest of the run
    // sees it.
    if (install != nullptr && &Archive != &install->Archive() && Archive.Abort()) {
      install->Archive().SetAbort(true);
    }
    state_ = 0;
    throw;
  }
  if (install != nullptr && &Archive != &install->Archive() && Archive.Abort()) {
    install->Archive().SetAbort(true);
  }
  try {
    // A failure while closing the copy pages also marks the install's archive as aborted.
    Broadcast(msg::kCloseCopyPages, nullptr);
  } catch (...) {
    if (install != nullptr) install->Archive().SetAbort(true);
    state_ = 0;
    throw;
  }
  state_ = 0;
}

void TCustomInstallFile::AfterCopy() {
  // Runs after the file is in place or was kept, and registers it as its flags ask.
  const std::string dir = GetFullDestDir();
  const std::string destination = DestinationPath();
  if (registerAsHelp_) {
    WriteRegString(hkLocalMachine, "\\SOFTWARE\\Microsoft\\Windows\\Help",
                   plat::UpperCase(destName_), dir);
  }
  if (updateDLLCounter_) {
    w::TRegistry reg;
    reg.SetRootKey(w::HKEY_LOCAL_MACHINE);
    // The key is created when missing; failing to open it raises with the system error.
    if (!reg.OpenKey(kSharedDllsKey, true)) {
      throw IECustomInstallFile(
          plat::Format("Could not open the key SharedDLLs key in the registry. File component %s. "
                       "GetLastError return: %d",
                       {Name(), static_cast<int32_t>(w::GetLastError())}));
    }
    // The count is kept under the short path. If that value cannot be read or written, the long
    // path is used instead, starting at 0 when it has no value.
    const std::string shortName = ShortOrSame(destination);
    try {
      reg.WriteInteger(shortName, reg.ReadInteger(shortName) + 1);
    } catch (const plat::Exception&) {
      try {
        const int32_t count = reg.ValueExists(destination) ? reg.ReadInteger(destination) : 0;
        reg.WriteInteger(destination, count + 1);
      } catch (const plat::Exception&) {
        throw IECustomInstallFile(
            plat::Format("Cannot update the DLL count for the following file :%s:", {destination}));
      }
    }
  }
  // An in-use file is recorded as unfinished business of kind 0 under its name, to be finished
  // after the restart; otherwise a server is registered now.
  if (inUse_) {
    RequireInstall().AddUnfinished(Name(), 0);
  } else if (activeX_) {
    try {
      RegisterActiveX();
    } catch (const plat::Exception&) {
      // Another server it needs may come later in the run: try once more at
      // its end.
      RequireInstall().AddComRetry(this);
    }
  }
}

void TCustomInstallFile::RegisterActiveX() {
  // An EXE registers itself when run hidden with /REGSERVER. Any other server is loaded and
  // checked for a DllRegisterServer export, and raises when it cannot be loaded or has none.
  const std::string dir = GetFullDestDir();
  const std::string destination = DestinationPath();
  if (plat::Trim(dir).empty() || !w::FileExists(destination)) {
    throw IECustomInstallFile(plat::Format(kBlankDestination, {fileName_}));
  }
  const std::string ext = plat::UpperCase(w::ExtractWinFileExt(destination));
  if (ext == ".EXE") {
    TProgramLauncher launcher(nullptr);
    launcher.SetFileName(destination);
    launcher.SetParameters("/REGSERVER");
    launcher.SetShowMode(smHide);
    launcher.Execute();
    return;
  }
  // Type libraries and in-process servers load into this process, which the
  // virtual Windows can only do for its own system libraries.
  const w::HMODULE module = w::LoadLibrary(destination);
  if (module == nullptr) {
    throw IECustomInstallFile(plat::Format(
        "Could not register the ActiveX component, %s, because the LoadLibrary(%s) procedure "
        "returned a value of 0. The file component is %s. The following value is the value of "
        "the GetLastError function: %d",
        {destination, destination, Name(), static_cast<int32_t>(w::GetLastError())}));
  }
  const w::FARPROC entry = w::GetProcAddress(module, "DllRegisterServer");
  // Read before FreeLibrary so the reported error belongs to the lookup, not to the unload.
  const uint32_t error = w::GetLastError();
  w::FreeLibrary(module);
  if (entry == nullptr) {
    throw IECustomInstallFile(plat::Format(
        "Could not register the ActiveX component, %s, because the DllRegisterServer function "
        "could not be found. The file component is %s. The following value is the value of the "
        "GetLastError function: %d",
        {destination, Name(), static_cast<int32_t>(error)}));
  }
}

void TCustomInstallFile::FinishAfterReboot() {
  // After the restart has swapped the file in: register the server and set the attributes that
  // were chosen.
  if (activeX_) RegisterActiveX();
  SetFileAttributesFromSet(DestinationPath(), installAttributes_);
}

void TCustomInstallFile::WriteUninstallInfo(const std::string& Key) {
  const std::string destination = DestinationPath();
  // Servers go under Key plus "ActiveX" with a kind digit: 0 for EXE, 2 for TLB, 1 otherwise. With
  // Entries "3" the next path is stored as File4 and Entries becomes 4.
  if (activeX_) {
    const std::string key = Key + "ActiveX";
    const int32_t n = plat::StrToIntDef(ReadRegString(hkLocalMachine, key, "Entries", "0"), 0) + 1;
    const std::string ext = plat::UpperCase(w::ExtractWinFileExt(destination));
    const char* kind = ext == ".EXE" ? "0" : ext == ".TLB" ? "2" : "1";
    WriteRegString(hkLocalMachine, key, "File" + std::to_string(n), destination + ";" + kind);
    WriteRegString(hkLocalMachine, key, "Entries", std::to_string(n));
    return;
  }
  // Tries "Files", then "Files1" and onwards; a write failure moves to the next key, and a failure
  // on the tenth key is rethrown.
  for (int32_t attempt = 0;; ++attempt) {
    const std::string key = Key + "Files" + (attempt == 0 ? "" : std::to_string(attempt));
    try {
      const int32_t n =
          plat::StrToIntDef(ReadRegString(hkLocalMachine, key, "Entries", "0"), 0) + 1;
      WriteRegString(hkLocalMachine, key, "File" + std::to_string(n), destination);
      WriteRegString(hkLocalMachine, key, "Entries", std::to_string(n));
      return;
    } catch (const EIRCannotWriteValue&) {
      if (attempt + 1 == kFilesKeys) throw;
    }
  }
}

}  // namespace setup
