/*
 * Keeps a tree of setup components in which each container holds an ordered list of helper
 * containers, installs them in that order, and passes messages and progress along the tree. A
 * global list records every live container, so when one is destroyed the others drop their raw
 * pointers to it; Notification does the same for other components. At install time Install checks
 * the OS and the install type, and then ProcessHelpers walks the helpers. File containers first
 * read archive information and total the file sizes, so the status events their files raise
 * through DoInformationEventControl can carry overall percentages. On the build side Compress
 * walks the same tree, picks each file's archive, hands the file to it, and puts back every
 * property it changed.
 */
#include "setup/library/cmp_TInstallContainer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/Strings.h"
#include "platform/win/Registry.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinPaths.h"
#include "setup/library/cmp_TInstall.h"
#include "setup/library/cmp_TInstallFile.h"
#include "setup/library/cmp_TNetInstallLocation.h"
#include "setup/library/routines_API.h"
#include "setup/library/routines_Registry.h"
#include "setup/library/routines_Strings.h"

namespace setup {

namespace w = plat::win;

namespace {

// Function-local static, so the list is built on first use, even when a container is made during
// static initialisation.
std::vector<TInstallContainer*>& ContainerList() {
  static std::vector<TInstallContainer*> list;
  return list;
}

// The shared standard specifier of a class, when a form made one.
TCustomPathSpecifier* StandardOrNull(const std::string& ClassName) {
  try {
    // Returns the one shared specifier of that class.
    return FindStandardSpecifier(ClassName);
  } catch (const IEPathSpecifier&) {
    return nullptr;  // no form gave the classes instances: nothing to link
  }
}

// True while a form reader is still streaming properties into the component.
bool Loading(const plat::TComponent& c) {
  return c.ComponentState().Contains(plat::csLoading);
}

// A percentage of a total; nothing to do counts as nothing done until it is
// finished.
int32_t Percent(int64_t Done, int64_t Total, bool Finished) {
  // An empty or negative total is 0% while running and 100% once finished.
  if (Total <= 0) return Finished ? 100 : 0;
  // The ratio is capped at 1 and rounded. For example, Done 50 of Total 200 gives 25; Done 300 of
  // 200 gives 100 rather than 150.
  return static_cast<int32_t>(
      std::lround(std::min(1.0, static_cast<double>(Done) / static_cast<double>(Total)) * 100.0));
}

}  // namespace

// Read-only view of every container now alive, in the order they were constructed.
const std::vector<TInstallContainer*>& InstallContainers() {
  return ContainerList();
}

bool InstallRunActive() {
  // True only while a current install exists and reports that it is inside its run.
  return CurrentInstall() != nullptr && CurrentInstall()->InRun();
}

// --- TInstallContainer ----------------------------------------------------------------

TInstallContainer::TInstallContainer(plat::TComponent* AOwner) : plat::TComponent(AOwner) {
  // The default OS set omits os31win32, oswinNT351, osUnidentified and osLinux. Install clears
  // Include when the running OS is not in the set.
  os_ = OSSet{oswin95, oswinNT, oswin2K, oswin98, oswinME, oswinXP};
  // Registered so the destructor can tell every other container to drop pointers to this one.
  ContainerList().push_back(this);
  EnsureStandardSpecifiers(AOwner);
}

// Other containers hold plain pointers to this one as helper, target or dest dir type, and nothing
// else would clear them.
TInstallContainer::~TInstallContainer() {
  auto& list = ContainerList();
  // The container unlists itself first, so the loop below never notifies the dying container.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  for (TInstallContainer* c : list) c->ComponentRemoved(this);
}

void TInstallContainer::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  plat::TComponent::Notification(AComponent, Operation);
  // Only removals matter: each pointer field is cleared in ComponentRemoved.
  if (Operation == plat::opRemove) ComponentRemoved(AComponent);
}

// Clears every reference to the component. Subclasses extend this with their own pointer fields
// and call this base version first.
void TInstallContainer::ComponentRemoved(plat::TComponent* AComponent) {
  if (destDirType_ == AComponent) destDirType_ = nullptr;
  if (messageTarget_ == AComponent) messageTarget_ = nullptr;
  helpers_.erase(std::remove(helpers_.begin(), helpers_.end(), AComponent), helpers_.end());
}

void TInstallContainer::SetDestDirType(TCustomPathSpecifier* Value) {
  // While loading, the specifier's check is skipped, because the other properties it may depend on
  // are not streamed in yet.
  if (Value != nullptr && !Loading(*this)) Value->ValidateObject(this);
  destDirType_ = Value;
  // Siblings on a form are not told of each other's end otherwise.
  if (Value != nullptr) Value->FreeNotification(this);
}

void TInstallContainer::SetInstallTypes(TInstallTypeSet Value) {
  // An empty set is stored as {itFull}, so a container always belongs to at least one install
  // type.
  installTypes_ = Value.Empty() ? TInstallTypeSet{itFull} : Value;
}

void TInstallContainer::SetInstallTypeIndex(int32_t Value) {
  // Helpers are set first and recursively, so the whole subtree follows the chosen install type.
  for (TInstallContainer* h : helpers_) h->SetInstallTypeIndex(Value);
  installTypeIndex_ = Value;
}

// Bounds-checked access. An index outside 0..HelperCount()-1 throws instead of reading past the
// vector.
TInstallContainer* TInstallContainer::Helpers(int32_t Index) const {
  if (Index < 0 || Index >= HelperCount()) {
    throw IEInstallContainer(plat::Format(
        "Tried to reference a helper component in the following component: %s. The following "
        "index was used: %d",
        {Name(), Index}));
  }
  return helpers_[static_cast<size_t>(Index)];
}

// Index counts only helpers whose class name matches exactly. For example, with helpers [A, B, A],
// Comp("A", 1) returns the second A, and Comp("A", 2) throws.
TInstallContainer* TInstallContainer::Comp(const std::string& ClassName, int32_t Index) const {
  int32_t n = 0;
  for (TInstallContainer* h : helpers_) {
    // n is incremented only on a class match, so non-matching helpers do not use up index values.
    if (h->ClassName() == ClassName && n++ == Index) return h;
  }
  throw IEInstallContainer(plat::Format(
      "Tried to reference a helper component in the following component: %s. The following "
      "index was used: %d",
      {Name(), Index}));
}

int32_t TInstallContainer::GetFileContainerCount() const {
  // The base class has no file containers. TFileContainer overrides this and GetFileContainer.
  return 0;
}

TFileContainer* TInstallContainer::GetFileContainer(int32_t) const {
  return nullptr;
}

void TInstallContainer::ShowStatus(const std::string& Text) {
  TMessageParameter parameter(Text);
  // The text is wrapped in a message parameter and sent like any other broadcast, so whatever
  // receives broadcasts gets it.
  Broadcast(msg::kStatus, &parameter);
}

void TInstallContainer::DoInformationEventControl(TInstallContainer* Sender, int32_t Code,
                                                  TInformation& Param) {
  // Events climb the container chain. A container with no container is where they stop.
  if (Container() != nullptr) Container()->DoInformationEventControl(Sender, Code, Param);
}

int32_t TInstallContainer::InstallMessage(TInstallContainer*, int32_t, plat::TObject*) {
  // Default receiver: ignores the message and answers 0.
  return 0;
}

int32_t TInstallContainer::Broadcast(int32_t Code, plat::TObject* Param) {
  // A set message target takes every message alone, and its answer is the result. Helpers are then
  // not asked.
  if (messageTarget_ != nullptr) return messageTarget_->InstallMessage(this, Code, Param);
  int32_t result = 0;
  // The loop runs over a copy, so a handler that adds or removes helpers does not invalidate it.
  const std::vector<TInstallContainer*> helpers = helpers_;
  for (TInstallContainer* h : helpers) {
    // Only helpers with a registered type of 2000 or more receive messages. The result is the
    // answer of the last one asked, or 0 if none was.
    if (h->RegisteredType() >= 2000) result = h->InstallMessage(this, Code, Param);
  }
  return result;
}

std::string TInstallContainer::GetFullDestDir() {
  // With no dest dir type the dest dir is used as it stands, as a relative or absolute path.
  const std::string base = destDirType_ != nullptr ? destDirType_->Expand(this) : std::string();
  // For example, a base of "C:\Prog\" and a DestDir of "Sub\" give "C:\Prog\Sub".
  return RemoveTrailingBackslash(base + destDir_);
}

int32_t TInstallContainer::RegisteredType() const {
  // This base version only throws. Broadcast and AddHelper call it on every helper, so a helper
  // class reaching them needs its own.
  throw IEInstallContainer("Class must declare a registered type");
}

void TInstallContainer::AddHelper(TInstallContainer* Helper) {
  if (Helper == nullptr) {
    throw IEInstallContainer(
        plat::Format("Cannot add a blank base helper component to %s", {Name()}));
  }
  // Walking from this container up through its containers catches both self-containment and a loop
  // through an ancestor.
  for (TInstallContainer* c = this; c != nullptr; c = c->Container()) {
    if (c == Helper) throw IEInstallContainer("Circular reference");
  }
  // Adding a helper twice does nothing.
  if (std::find(helpers_.begin(), helpers_.end(), Helper) != helpers_.end()) return;
  auto at = helpers_.end();
  // Compared case-insensitively. A helper of this class always goes to the front, ahead of every
  // type ordering.
  if (plat::UpperCase(Helper->ClassName()) == "TINSTALLBDE") {
    at = helpers_.begin();
  } else {
    const int32_t type = Helper->RegisteredType();
    // After the helpers of its own type, so that helpers of one type keep
    // the order they were added in.
    at = std::find_if(helpers_.begin(), helpers_.end(),
                      [type](TInstallContainer* h) { return h->RegisteredType() > type; });
  }
  // Helpers stay sorted ascending by registered type. For example, with types [1, 1, 3], adding
  // another type 1 inserts it at index 2.
  helpers_.insert(at, Helper);
}

void TInstallContainer::RemoveHelper(TInstallContainer* Helper) {
  helpers_.erase(std::remove(helpers_.begin(), helpers_.end(), Helper), helpers_.end());
}

bool TInstallContainer::IsIncluded() const {
  // itCustom takes in every container that has Include set. Otherwise the current install type
  // index must be in InstallTypes.
  return include_ && (installTypeIndex_ == itCustom ||
                      installTypes_.Contains(static_cast<TInstallType>(installTypeIndex_)));
}

void TInstallContainer::Install() {
  // The OS test clears Include for good, so IsIncluded also turns false afterwards.
  if (!os_.Contains(GetOSVersion())) include_ = false;
  try {
    // This runs before the Include and type checks, so a handler can still change Include or
    // InstallTypeIndex before they are read.
    if (OnBeforeProcess) OnBeforeProcess(this);
    if (!include_) return;
    if (installTypeIndex_ != itCustom &&
        !installTypes_.Contains(static_cast<TInstallType>(installTypeIndex_))) {
      return;
    }
    // Helpers are installed before the uninstall record is written, and both come before
    // OnAfterProcess.
    ProcessHelpers();
    // ProcessHelpers already set this, but an override that does not call the base version still
    // leaves the container marked.
    processed_ = true;
    TCustomInstall* install = CurrentInstall();
    if (install != nullptr && uninstall_) {
      // With its separator, so the records are subkeys of the product key.
      WriteUninstallInfo(kUninstallListKey + install->Information().ProductName() + "\\");
    }
    if (OnAfterProcess) OnAfterProcess(this);
  } catch (const plat::EAbort&) {
    // A step that stops itself silently ends this container only.
  }
}

void TInstallContainer::ProcessHelpers() {
  // Set before the helpers run, because TInstallObject::Install skips helpers whose container is
  // not yet processed.
  processed_ = true;
  // The loop runs over a copy, so helpers that install or remove other helpers do not disturb it.
  const std::vector<TInstallContainer*> helpers = helpers_;
  for (TInstallContainer* h : helpers) {
    // Helpers that are not installed by their container are left to install on their own.
    if (h->InstalledByContainer()) h->Install();
  }
}

// --- TInstallObject ----------------------------------------------------------------------

TInstallObject::~TInstallObject() {
  // Drops this object from its container's helper list, so the container never broadcasts to it
  // after destruction.
  if (container_ != nullptr) container_->RemoveHelper(this);
}

void TInstallObject::ComponentRemoved(plat::TComponent* AComponent) {
  TInstallContainer::ComponentRemoved(AComponent);
  // The container is a plain pointer and must be cleared if the container goes first.
  if (container_ == AComponent) container_ = nullptr;
}

void TInstallObject::SetContainer(TInstallContainer* Value) {
  if (Value == container_) return;
  // The new container is added before leaving the old one, so a circular-reference error from
  // AddHelper leaves the old link intact.
  if (Value != nullptr) Value->AddHelper(this);
  if (container_ != nullptr) container_->RemoveHelper(this);
  container_ = Value;
  // While loading, the stored DestDirType is kept as streamed. Defaults are applied only on live
  // edits.
  if (Loading(*this)) return;
  TCustomPathSpecifier* containerDir = StandardOrNull("TpsContainerDestDir");
  if (container_ != nullptr) {
    // Joining a container switches the destination to the standard container-dest-dir specifier,
    // if a form made one.
    if (containerDir != nullptr) SetDestDirType(containerDir);
  } else if (DestDirType() != nullptr && DestDirType() == containerDir) {
    // Leaving a container undoes only that default. A dest dir type chosen by hand is kept.
    SetDestDirType(nullptr);
  }
}

void TInstallObject::SetOrder(int32_t Value) {
  // Removing and re-adding the object places it again by registered type, at the end of its type's
  // run.
  order_ = Value;
  if (container_ != nullptr) {
    container_->RemoveHelper(this);
    container_->AddHelper(this);
  }
}

void TInstallObject::Install() {
  // During a run, an object whose container has not started processing waits, so it is installed
  // from that container's ProcessHelpers instead.
  if (InstallRunActive() && container_ != nullptr && !container_->Processed()) return;
  TInstallContainer::Install();
}

// --- TFileRelated ----------------------------------------------------------------------------

void TFileRelated::ComponentRemoved(plat::TComponent* AComponent) {
  TInstallObject::ComponentRemoved(AComponent);
  // Both fields are plain pointers registered with FreeNotification and must be cleared here.
  if (archiveFileType_ == AComponent) archiveFileType_ = nullptr;
  if (netLocation_ == AComponent) netLocation_ = nullptr;
}

void TFileRelated::SetNetLocation(TCustomNetInstallLocation* Value) {
  netLocation_ = Value;
  // FreeNotification makes ComponentRemoved run when the location is destroyed, so netLocation_ is
  // cleared then.
  if (Value != nullptr) Value->FreeNotification(this);
}

void TFileRelated::Download() {
  // An archive already fetched and noted in the registry is reused without downloading.
  if (TakeRecordedLocalArchive()) return;
  TCustomNetInstallLocation* location = nullptr;
  // The nearest net location in the chain from this object upward wins, and the install's location
  // is the fallback.
  for (TInstallContainer* c = this; c != nullptr && location == nullptr; c = c->Container()) {
    if (auto* related = dynamic_cast<TFileRelated*>(c)) location = related->NetLocation();
  }
  TCustomInstall* install = CurrentInstall();
  if (location == nullptr && install != nullptr) location = install->NetLocation();
  if (location == nullptr) {
    throw IEFileRel_NoNetLocation(
        plat::Format("Could not find a net install location for %s", {Name()}));
  }
  // The message names the NetLocation property when this object has its own location. Otherwise it
  // names the install's LoginInformation, even if the location came from a container.
  if (!location->IsValid(location->LoginInformation())) {
    throw IEFileRelated(plat::Format(
        netLocation_ != nullptr
            ? "%s could not install itself because the TNetLocation component's properties, in "
              "the NetLocation property, have not been filled in"
            : "%s could not install itself because the LoginInformation property of the TInstall "
              "component has not been properly filled in",
        {Name()}));
  }
  const std::string temporary = GetTempFile(false);
  const std::string local =
      temporary.substr(0, temporary.size() - w::ExtractWinFileExt(temporary).size()) + ".1";
  // Progress goes up the tree while this download lasts.
  struct THook {
    TCustomNetInstallLocation& l;
    TNetProgressEvent saved;
    ~THook() { l.OnDownloadStatus = saved; }
  } hook{*location, location->OnDownloadStatus};
  location->OnDownloadStatus = [this, &hook](plat::TObject* Sender, TCustomNetInstallLocation* L,
                                             const char* Buffer, int32_t Size, int32_t Position,
                                             int32_t Chunk) {
    // The previous handler still runs first, so other listeners keep getting progress.
    if (hook.saved) hook.saved(Sender, L, Buffer, Size, Position, Chunk);
    // Progress is reported under the remote name, which is Name() plus ".1".
    DownloadStatus(Name() + ".1", Size, Position, Chunk);
  };
  try {
    location->Download(Name() + ".1", local);
  } catch (...) {
    // A partial file is removed before the error goes on, so no broken archive is left to be
    // picked up.
    w::DeleteFile(local);
    throw;
  }
  // An aborted download is an abort, and what came of it is no archive.
  if (DownloadAbort() || !w::FileExists(local)) {
    w::DeleteFile(local);
    throw EAIUserAbort();
  }
  // The local copy is set only after the download succeeds and the file exists.
  SetLocalArchive(local);
  if (install != nullptr && !install->RecordKey().empty()) {
    try {
      // This is the note that TakeRecordedLocalArchive reads back under the same key and value
      // name.
      WriteRegString(hkLocalMachine, install->RecordKey() + "\\" + Name(), "LocalFile", local);
    } catch (const EIRCannotWriteValue&) {
      // Without the note the copy is fetched again after a restart.
    }
  }
}

void TFileRelated::DownloadStatus(const std::string& File, int32_t Total, int32_t Received,
                                  int32_t LastValue) {
  TDownloadStatusParameter status;
  status.FileName = File;
  status.Total = Total;
  status.Received = Received;
  // Finished is false here, so a download whose total is 0 or unknown shows 0%.
  status.Percentage = Percent(Received, Total, false);
  status.LastValue = LastValue;
  // Progress goes to this object's own handler, then to broadcast receivers, then up to the
  // container, where file containers relay it further.
  if (OnDataReceived) OnDataReceived(this, status);
  Broadcast(msg::kDataReceived, &status);
  TInformation information;
  information.Download = &status;
  if (Container() != nullptr) {
    Container()->DoInformationEventControl(this, info::kDownload, information);
  }
}

void TFileRelated::SetArchiveFileType(TCustomPathSpecifier* Value) {
  // As with SetDestDirType, validation waits until loading is over, and FreeNotification keeps the
  // pointer from dangling.
  if (Value != nullptr && !Loading(*this)) Value->ValidateObject(this);
  archiveFileType_ = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TFileRelated::SetContainer(TInstallContainer* Value) {
  TInstallObject::SetContainer(Value);
  if (Loading(*this) || Value == nullptr) return;
  // Only a file-related container changes the archive type, which then becomes the standard
  // container-archive-file specifier if one exists.
  if (dynamic_cast<TFileRelated*>(Value) != nullptr) {
    if (TCustomPathSpecifier* s = StandardOrNull("TpsContainerArchiveFile")) SetArchiveFileType(s);
  }
}

std::string TFileRelated::GetFullArchiveFile() {
  const std::string base =
      archiveFileType_ != nullptr ? archiveFileType_->Expand(this) : std::string();
  return RemoveTrailingBackslash(base + archiveFile_);
}

bool TFileRelated::TakeRecordedLocalArchive() {
  TCustomInstall* install = CurrentInstall();
  // With no install or an empty record key, there is nothing to look up.
  if (install == nullptr || install->RecordKey().empty()) return false;
  const std::string local =
      ReadRegString(hkLocalMachine, install->RecordKey() + "\\" + Name(), "LocalFile", "");
  // A note that is blank or points at a vanished file is ignored, so the caller downloads again.
  if (plat::Trim(local).empty() || !w::FileExists(local)) return false;
  SetLocalArchive(local);
  return true;
}

// --- TFileContainer ----------------------------------------------------------------------------

TFileContainer::TFileContainer(plat::TComponent* AOwner) : TFileRelated(AOwner) {
  // A container made by the reader of a form waits for the text: the
  // specifier stored for it there is its own (see Loaded).
  if (AOwner == nullptr || !Loading(*AOwner)) MakePathSpecifier();
}

void TFileContainer::MakePathSpecifier() {
  // The specifier is owned by the form, so it is streamed with it. A container with no owner owns
  // its own specifier.
  plat::TComponent* form = Owner() != nullptr ? Owner() : this;
  pathSpecifier_ = new TpsFileContainer(form);
  pathSpecifier_->SetFileContainer(this);
  // FreeNotification lets ComponentRemoved clear pathSpecifier_ if the specifier is freed first.
  pathSpecifier_->FreeNotification(this);
  std::string name = "psFileContainer";
  // The first free name is taken: psFileContainer, then psFileContainer1, psFileContainer2, and so
  // on.
  for (int32_t n = 1; form->FindComponent(name) != nullptr; ++n) {
    name = "psFileContainer" + std::to_string(n);
  }
  pathSpecifier_->SetName(name);
}

void TFileContainer::Loaded() {
  TFileRelated::Loaded();
  // A container that already has a specifier, or has no owner to search, only needs one to exist.
  if (pathSpecifier_ != nullptr || Owner() == nullptr) {
    if (pathSpecifier_ == nullptr) MakePathSpecifier();
    return;
  }
  // The specifier streamed from the form is found by the container it points to, not by its name.
  for (int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* s = dynamic_cast<TpsFileContainer*>(Owner()->Components(i));
    if (s != nullptr && s->FileContainer() == this) {
      AdoptPathSpecifier(s);
      return;
    }
  }
  // The form held no specifier for this container, so a fresh one is made.
  MakePathSpecifier();
}

void TFileContainer::AdoptPathSpecifier(TpsFileContainer* Specifier) {
  // Adopting the current specifier, or nothing, changes nothing.
  if (Specifier == pathSpecifier_ || Specifier == nullptr) return;
  TpsFileContainer* made = pathSpecifier_;
  pathSpecifier_ = Specifier;
  Specifier->SetFileContainer(this);
  Specifier->FreeNotification(this);
  // A replaced specifier still pointing here is detached and freed when the unique_ptr leaves the
  // block. One linked elsewhere is left alone.
  if (made != nullptr && made->FileContainer() == this) {
    made->SetFileContainer(nullptr);
    std::unique_ptr<TpsFileContainer> own(made);
  }
}

TFileContainer::~TFileContainer() {
  // Its files go with it.
  std::vector<TCustomInstallFile*> files;
  // Files are collected before any is freed, because each file's destructor calls RemoveHelper and
  // would shift the indexes under a live loop.
  for (int32_t i = 0; i < HelperCount(); ++i) {
    auto* f = dynamic_cast<TCustomInstallFile*>(Helpers(i));
    if (f != nullptr && f->Container() == this &&
        !f->ComponentState().Contains(plat::csDestroying)) {
      files.push_back(f);
    }
  }
  // Each unique_ptr frees one file at the end of its loop step.
  for (TCustomInstallFile* f : files) std::unique_ptr<TCustomInstallFile> own(f);
  if (pathSpecifier_ != nullptr) {
    // Detached first, so the specifier holds no pointer to this container while it is freed or
    // while it outlives it.
    pathSpecifier_->SetFileContainer(nullptr);
    // A specifier already being destroyed, for example by its owning form, is left to that
    // destruction.
    if (!pathSpecifier_->ComponentState().Contains(plat::csDestroying)) {
      std::unique_ptr<TpsFileContainer> own(pathSpecifier_);
    }
  }
}

void TFileContainer::ComponentRemoved(plat::TComponent* AComponent) {
  TFileRelated::ComponentRemoved(AComponent);
  // Clears the specifier pointer when the specifier is freed elsewhere.
  if (pathSpecifier_ == AComponent) pathSpecifier_ = nullptr;
}

int32_t TFileContainer::GetFileContainerCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < HelperCount(); ++i) {
    // Counts only helpers that are file containers.
    if (dynamic_cast<TFileContainer*>(Helpers(i)) != nullptr) ++n;
  }
  return n;
}

// Index counts only file-container helpers. For example, with helpers [file, subA, file, subB],
// index 1 gives subB. An index past the end gives nullptr, not an exception.
TFileContainer* TFileContainer::GetFileContainer(int32_t Index) const {
  int32_t n = 0;
  for (int32_t i = 0; i < HelperCount(); ++i) {
    auto* c = dynamic_cast<TFileContainer*>(Helpers(i));
    if (c != nullptr && n++ == Index) return c;
  }
  return nullptr;
}

int64_t TFileContainer::GetOwnSize(bool All) {
  int64_t size = 0;
  for (int32_t i = 0; i < HelperCount(); ++i) {
    auto* f = dynamic_cast<TCustomInstallFile*>(Helpers(i));
    // With All set, inclusion is ignored and every file's uncompressed size counts.
    if (f != nullptr && (All || f->IsIncluded())) size += f->UncompressedSize();
  }
  return size;
}

int64_t TFileContainer::GetTotalSize(bool All) {
  int64_t size = GetOwnSize(All);
  for (int32_t i = 0; i < GetFileContainerCount(); ++i) {
    TFileContainer* c = GetFileContainer(i);
    // The total is recursive. A sub-container that is not included is skipped with everything
    // under it, unless All is set.
    if (All || c->IsIncluded()) size += c->GetTotalSize(All);
  }
  return size;
}

void TFileContainer::ReadArchiveInfo() {
  for (int32_t i = 0; i < HelperCount(); ++i) {
    if (auto* f = dynamic_cast<TCustomInstallFile*>(Helpers(i))) f->ReadInfoFromArchive();
  }
  // Sub-containers are read recursively after this container's own files.
  for (int32_t i = 0; i < GetFileContainerCount(); ++i) GetFileContainer(i)->ReadArchiveInfo();
  // Marked only once the whole subtree has been read.
  archiveInfoRead_ = true;
}

bool TFileContainer::ArchiveAborted() const {
  TCustomInstall* install = CurrentInstall();
  // False when no install is running.
  return install != nullptr && install->Archive().Abort();
}

void TFileContainer::Replacing(TCustomInstallFile* File) {
  // The container's own handler runs before broadcast receivers see the file.
  if (OnReplacing) OnReplacing(File);
  Broadcast(msg::kReplacing, File);
}

void TFileContainer::Status(TCustomInstallFile* File, TFileStatusParameter& Status) {
  if (OnStatus) OnStatus(File, Status);
  Broadcast(msg::kFileStatus, &Status);
}

void TFileContainer::NewDisk(TCustomInstallFile* File, TDiskParameter& Disk) {
  if (OnNewDisk) OnNewDisk(File, Disk.Disk, Disk.Path);
  Broadcast(msg::kNewDisk, &Disk);
}

void TFileContainer::DoInformationEventControl(TInstallContainer* Sender, int32_t Code,
                                               TInformation& Param) {
  // Mode 0 means no pass is running. Events are then dropped and not passed to the parent.
  if (mode_ == 0) return;
  switch (Code) {
    case info::kReplacing:
      if (Param.File == nullptr) {
        throw IEFileContainer("DoInformationEventControl parameter is not TInstallFile");
      }
      Replacing(Param.File);
      break;
    case info::kExtracting:
    case info::kCompressing:
    case info::kCopying: {
      if (Param.File == nullptr || Param.Status == nullptr) {
        throw IEFileContainer("DoInformationEventControl--Not engouh parameters for status event");
      }
      TFileStatusParameter& s = *Param.Status;
      // Overall bytes are the files already finished plus this file's progress.
      s.OverallBytesDone = bytesDone_ + s.FileBytesDone;
      // For example, with 1000 bytes done and 500 more of 4000 in total, this gives 1500 bytes and
      // round(37.5) = 38%.
      s.OverallPercentDone = Percent(s.OverallBytesDone, totalBytes_, s.Finished && mode_ != 0);
      Status(Param.File, s);
      // Bytes are added only when a file finishes, so repeated in-progress reports are not counted
      // twice.
      if (s.Finished && mode_ >= 1 && mode_ <= 4) bytesDone_ += s.FileBytesDone;
      break;
    }
    case info::kNewDisk:
      if (Param.File == nullptr || Param.Disk == nullptr) {
        throw IEFileContainer("DoInformationEventControl says bad second parameter");
      }
      NewDisk(Param.File, *Param.Disk);
      break;
    case info::kDownload:
      if (Param.Download == nullptr) {
        throw IEFileContainer(plat::Format(
            "The PO object passed to %s is not a TDownloadStatusParameter object", {Name()}));
      }
      if (OnDataReceived) OnDataReceived(this, *Param.Download);
      Broadcast(msg::kDataReceived, Param.Download);
      break;
    case info::kFileDone:
    case info::kFileSkipped: {
      if (Param.File == nullptr) {
        throw IEFileContainer("DoInformationEventControl parameter is not TInstallFile");
      }
      TFileStatusParameter s;
      s.FileName = Param.File->FileName();
      // A finished or skipped file counts as its whole uncompressed size done, so skipped files
      // still move the overall figure toward 100%.
      s.FileBytesDone = Param.File->UncompressedSize();
      s.FilePercentDone = 100;
      s.Finished = true;
      s.OverallBytesDone = bytesDone_ + s.FileBytesDone;
      s.OverallPercentDone = Percent(s.OverallBytesDone, totalBytes_, true);
      Status(Param.File, s);
      bytesDone_ += s.FileBytesDone;
      break;
    }
    default:
      break;
  }
  // Every event also goes up to the parent container, which applies its own totals.
  TInstallContainer::DoInformationEventControl(Sender, Code, Param);
}

void TFileContainer::ProcessHelpers() {
  // Mode 2 marks an install pass, so DoInformationEventControl handles file events while helpers
  // run.
  mode_ = 2;
  struct TIdle {
    TFileContainer& self;
    // Runs on every exit, normal or thrown. It returns to idle, closes copy pages and raises
    // OnAfterInstallObjects, except when this container is itself an install.
    ~TIdle() {
      self.mode_ = 0;
      try {
        self.Broadcast(msg::kCloseCopyPages, nullptr);
        if (dynamic_cast<TCustomInstall*>(&self) == nullptr && self.OnAfterInstallObjects) {
          self.OnAfterInstallObjects(&self, self.ArchiveAborted());
        }
      } catch (...) {
        // Closing pages after a failure: the failure itself is what counts.
      }
    }
  } idle{*this};
  // The recorded local archive is taken up before archive information is read from it.
  TakeRecordedLocalArchive();
  // Archive information is read before the totals, because GetTotalSize adds the files'
  // uncompressed sizes.
  ReadArchiveInfo();
  Broadcast(msg::kContainerStart, nullptr);
  TInformation none;
  TInstallContainer::DoInformationEventControl(this, info::kContainerStart, none);
  totalBytes_ = GetTotalSize(false);
  // The counters restart for each pass, so percentages from an earlier run do not leak in.
  bytesDone_ = 0;
  if (OnBeforeInstallObjects) OnBeforeInstallObjects(this);
  TInstallContainer::ProcessHelpers();
  TInstallContainer::DoInformationEventControl(this, info::kContainerEnd, none);
}

// --- The build side ----------------------------------------------------------------------------

// Archives started in one Compress call: a second component writing into
// one of them adds to it instead of starting it afresh.
struct TFileContainer::TCompressPass {
  std::vector<std::string> Started;
  // True only the first time an archive name, compared with SameName, is seen in this pass. Later
  // writers add to the archive instead of deleting it.
  bool Start(const std::string& Archive) {
    for (const std::string& a : Started) {
      if (w::SameName(a, Archive)) return false;
    }
    Started.push_back(Archive);
    return true;
  }
};

TCustomNetInstallLocation* TFileRelated::EffectiveNetLocation() {
  for (TInstallContainer* c = this; c != nullptr; c = c->Container()) {
    // The nearest file-related object with a net location wins, starting from this object itself.
    if (auto* related = dynamic_cast<TFileRelated*>(c); related && related->NetLocation()) {
      return related->NetLocation();
    }
  }
  TCustomInstall* install = CurrentInstall();
  // This may return nullptr when neither the chain nor the install has a location.
  return install != nullptr ? install->NetLocation() : nullptr;
}

std::string NetArchiveDirectory(TCustomNetInstallLocation* Location, const std::string& Base) {
  // The location's directory is normalised: "/" becomes "\", and leading and trailing backslashes
  // are stripped.
  std::string sub = Location != nullptr ? Location->LoginInformation().Directory() : "";
  std::replace(sub.begin(), sub.end(), '/', '\\');
  while (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
  sub = RemoveTrailingBackslash(sub);
  // For example, a directory of "/pub/setup/" on base "C:\Build\" gives "C:\Build\pub\setup". With
  // no directory, the base is returned without its trailing backslash.
  return sub.empty() ? RemoveTrailingBackslash(Base) : AddTrailingBackslash(Base) + sub;
}

void TFileContainer::Compress(int32_t Options) {
  // The two force flags contradict each other and are refused before anything is touched.
  if ((Options & coForceNetFilesLocal) != 0 && (Options & coForceFilesNet) != 0) {
    throw IEFileContainer("Cannot pass both coForceNetFilesLocal and coForceFilesNet to Compress");
  }
  // One pass spans the whole tree, so an archive shared by several components is started only
  // once.
  TCompressPass pass;
  CompressTree(Options, pass);
}

// The archive a helper writes into: a network file's own archive ("<name>.1"
// below its location's directory), a network file's container's network
// archive, else the container's archive.
std::string TFileContainer::ChooseArchive(TFileRelated& Helper, int32_t Options, TCompressPass&) {
  TCustomInstall* install = CurrentInstall();
  const std::string own = GetFullArchiveFile();
  auto* file = dynamic_cast<TCustomInstallFile*>(&Helper);
  // A sub-container is given this container's archive name.
  if (file == nullptr) return own;  // a sub-container starts from this archive
  const bool distributed = install != nullptr && install->DistributeType() != dtTraditional;
  const bool net = (Options & coForceNetFilesLocal) == 0 &&
                   ((Options & coForceFilesNet) != 0 ||
                    (distributed && (file->Net() || install->DistributeType() == dtWeb)));
  if (!net) return own;
  const std::string base = (Options & coBuildDirArchives) != 0 && install != nullptr
                               ? w::ExtractWinFileDir(install->GetFullArchiveFile())
                               : w::ExtractWinFileDir(own);
  const TOverwriteType mode = file->OverwriteMode();
  const bool ownArchive = file->NetLocation() != nullptr || mode == owVersion || mode == owDate ||
                          mode == owVersionDate;
  TFileRelated& holder = ownArchive ? static_cast<TFileRelated&>(*file) : *this;
  // For example, container "Main" with base "C:\Out" and no location directory gives
  // "C:\Out\Main.1".
  return NetArchiveDirectory(holder.EffectiveNetLocation(), base) + "\\" + holder.Name() + ".1";
}

void TFileContainer::CompressTree(int32_t Options, TCompressPass& Pass) {
  TCustomInstall* install = CurrentInstall();
  const int32_t oldMode = mode_;
  // Mode 1 marks a build pass. The previous mode is restored on exit, so a nested CompressTree
  // leaves its parent's mode in place.
  mode_ = 1;
  struct TIdle {
    TFileContainer& self;
    int32_t mode;
    ~TIdle() {
      self.mode_ = mode;
      try {
        self.Broadcast(msg::kCloseCopyPages, nullptr);
      } catch (...) {
        // Closing pages after a failure: the failure itself is what counts.
      }
    }
  } idle{*this, oldMode};
  const std::string archive = GetFullArchiveFile();
  const bool adds = (Options & coAddEveryFile) != 0 || AddToArchive() == lzcOnlyAdd;
  // The archive is deleted only when it has a name, is first started in this pass, is not in add
  // mode, and exists. A failed delete then throws.
  if (!plat::Trim(archive).empty() && Pass.Start(archive) && !adds && w::FileExists(archive) &&
      !w::DeleteFile(archive)) {
    throw IEFileContainer(plat::Format("%s cannot delete the archive file %s", {Name(), archive}));
  }
  totalBytes_ = 0;
  bytesDone_ = 0;
  // The sources below this container, as the archive records are not read
  // on the build side.
  for (TCustomInstallFile* f : InstallFiles()) {
    // A file counts if this container appears anywhere in its container chain, so files in
    // sub-containers add to this total too.
    for (TInstallContainer* c = f->Container(); c != nullptr; c = c->Container()) {
      if (c != this) continue;
      totalBytes_ += std::max<int64_t>(
          0, w::FileSize(AddTrailingBackslash(f->IncludeFromDir()) + f->FileName()));
      break;
    }
  }
  std::vector<TInstallContainer*> helpers;
  // The helpers are copied, so changes to the helper list during compression do not disturb the
  // loop.
  for (int32_t i = 0; i < HelperCount(); ++i) helpers.push_back(Helpers(i));
  for (TInstallContainer* h : helpers) {
    auto* helper = dynamic_cast<TFileRelated*>(h);
    if (helper == nullptr) continue;
    // An archive abort stops the remaining helpers, and the TIdle guard still restores the mode.
    if (install != nullptr && install->Archive().Abort()) break;
    // What the pass changes on the helper is put back, whatever happens.
    struct TRestore {
      TFileRelated& h;
      TlzhCommand add = h.AddToArchive();
      std::string file = h.ArchiveFile();
      TCustomPathSpecifier* type = h.ArchiveFileType();
      bool include = h.Include();
      ~TRestore() {
        h.SetAddToArchive(add);
        h.SetArchiveFile(file);
        h.SetArchiveFileType(type);
        h.SetInclude(include);
      }
    } restore{*helper};
    // coIncludeAll includes every helper for this pass only. TRestore puts Include back
    // afterwards.
    if ((Options & coIncludeAll) != 0) helper->SetInclude(true);
    if (auto* sub = dynamic_cast<TFileContainer*>(helper)) {
      // An excluded sub-container is skipped with its whole subtree.
      if (!sub->Include()) continue;
      sub->CompressTree(Options, Pass);
      continue;
    }
    auto* file = dynamic_cast<TCustomInstallFile*>(helper);
    if (file == nullptr) continue;
    const std::string chosen = ChooseArchive(*file, Options, Pass);
    // The type is cleared, so the chosen full path is used as it stands and not expanded again.
    file->SetArchiveFileType(nullptr);
    file->SetArchiveFile(chosen);
    // Only an included file can start an archive. An excluded file never deletes one.
    const bool fresh = file->Include() && Pass.Start(chosen);
    if (fresh && ((Options & coAddEveryFile) == 0 && file->AddToArchive() != lzcOnlyAdd) &&
        w::FileExists(chosen) && !w::DeleteFile(chosen)) {
      throw IEFileContainer(plat::Format("%s cannot delete the archive file %s", {Name(), chosen}));
    }
    // The file is told whether the chosen archive already exists.
    file->Compress(w::FileExists(chosen));
  }
}

// --- TCustomInstallGroup ------------------------------------------------------------------------

void TCustomInstallGroup::SetContainer(TInstallContainer* Value) {
  // A null value is allowed, so a group can always be detached.
  if (Value != nullptr && dynamic_cast<TCustomInstall*>(Value) == nullptr &&
      dynamic_cast<TCustomInstallGroup*>(Value) == nullptr) {
    throw IEInstallGroup(
        "A TInstallGroup component can only be contained by a TInstall, or another "
        "TInstallGroup component");
  }
  TFileContainer::SetContainer(Value);
}

}  // namespace setup

namespace setup {

namespace {

const std::vector<std::string> kInstallTypeNames = {"itFull", "itDefault", "itCompact", "itCustom"};
const std::vector<std::string> kOSNames = {"os31win32",      "oswin95", "oswinNT", "oswinNT351",
                                           "osUnidentified", "osLinux", "oswin2K", "oswin98",
                                           "oswinME",        "oswinXP"};

}  // namespace

const plat::TPropList& TInstallContainer::PublishedProperties() const {
  // Built once on first call, starting from the parent class's list, so each class adds only its
  // own properties.
  static const plat::TPropList list =
      plat::TPublished<TInstallContainer>(plat::TComponent::PublishedProperties())
          .String("DestDir", &TInstallContainer::DestDir, &TInstallContainer::SetDestDir)
          .Component("DestDirType", &TInstallContainer::DestDirType,
                     &TInstallContainer::SetDestDirType)
          .Boolean("Include", &TInstallContainer::Include, &TInstallContainer::SetInclude, true)
          .Set("InstallTypes", &TInstallContainer::InstallTypes,
               &TInstallContainer::SetInstallTypes, kInstallTypeNames,
               TInstallTypeSet{itFull, itDefault, itCompact})
          .Set("OS", &TInstallContainer::OS, &TInstallContainer::SetOS, kOSNames)
          .Boolean("Uninstall", &TInstallContainer::Uninstall, &TInstallContainer::SetUninstall,
                   true)
          .Event("OnBeforeProcess", &TInstallContainer::OnBeforeProcess,
                 &TInstallContainer::EventBindings)
          .Event("OnAfterProcess", &TInstallContainer::OnAfterProcess,
                 &TInstallContainer::EventBindings);
  return list;
}

const plat::TPropList& TInstallObject::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TInstallObject>(TInstallContainer::PublishedProperties())
          .Component("Container", &TInstallObject::Container, &TInstallObject::SetContainer)
          .Integer("Order", &TInstallObject::Order, &TInstallObject::SetOrder, -1);
  return list;
}

const plat::TPropList& TFileRelated::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TFileRelated>(TInstallObject::PublishedProperties())
          .String("ArchiveFile", &TFileRelated::ArchiveFile, &TFileRelated::SetArchiveFile)
          .Component("ArchiveFileType", &TFileRelated::ArchiveFileType,
                     &TFileRelated::SetArchiveFileType)
          .Enumeration("AddToArchive", &TFileRelated::AddToArchive, &TFileRelated::SetAddToArchive,
                       {"lzcOverwrite", "lzcOnlyAdd"}, lzcOverwrite)
          .Boolean("Net", &TFileRelated::Net, &TFileRelated::SetNet, true)
          .Component("NetLocation", &TFileRelated::NetLocation, &TFileRelated::SetNetLocation);
  return list;
}

const plat::TPropList& TFileContainer::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TFileContainer>(TFileRelated::PublishedProperties())
          .String("Description", &TFileContainer::Description, &TFileContainer::SetDescription)
          .Event("OnBeforeInstallObjects", &TFileContainer::OnBeforeInstallObjects,
                 &TFileContainer::EventBindings)
          .Event("OnAfterInstallObjects", &TFileContainer::OnAfterInstallObjects,
                 &TFileContainer::EventBindings)
          .Event("OnStatus", &TFileContainer::OnStatus, &TFileContainer::EventBindings)
          .Event("OnNewDisk", &TFileContainer::OnNewDisk, &TFileContainer::EventBindings)
          .Event("OnReplacing", &TFileContainer::OnReplacing, &TFileContainer::EventBindings);
  return list;
}

}  // namespace setup
