/*
 * Runs the installer's pages at each install stage. A TDialogManager reacts to install messages
 * for its own stage. For page stages it builds a modal TBaseFormContainer, which creates the forms
 * registered in PageRegistry, keeps only those for the running manager, sorts them by Order and
 * moves between them while skipping pages. During file copying it shows modeless copy pages from
 * CopyPageRegistry and forwards each status to them. For disk changes it shows one modal form from
 * ChangeDiskRegistry. The state shared across these pieces is the list of all forms, the `running`
 * manager and the three registries, and destructors use them to clear pointers back to objects
 * being destroyed.
 */
#include "setup/library/cmp_TDialogManager.h"

#include <algorithm>
#include <cmath>

#include "platform/forms/FormsDriver.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "setup/library/cmp_TInstall.h"
#include "setup/library/cmp_TNetInstallLocation.h"
#include "setup/library/exceptions_Quillane.h"

namespace setup {

namespace {

// Every form adds itself here in its constructor and removes itself in its destructor. Manager and
// dialog destructors walk this list to clear references to themselves.
std::vector<TBaseQuillaneForm*>& FormList() {
  static std::vector<TBaseQuillaneForm*> forms;
  return forms;
}

// Set only while RunDialogs runs. BuildPages reads it to choose which registered pages belong to
// the run.
TDialogManager* running = nullptr;

template <class T>
void Erase(std::vector<T*>& list, const T* item) {
  // Removes every occurrence, and does nothing when the item is absent.
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// With no current install there is nobody to ask, so the abort counts as confirmed.
bool ConfirmAbort() {
  TCustomInstall* install = CurrentInstall();
  return install == nullptr || install->ConfirmUserAbort();
}

}  // namespace

// --- Placing ---------------------------------------------------------------------------------

const TDialogScreen& DialogScreen() {
  static const TDialogScreen screen;
  return screen;
}

// For centre positions, X and Y shift from the centre. For right and bottom positions they count
// inward from that edge, and otherwise they are absolute. For example, a screen 1024 wide, a form
// 478 wide and X=10 give left 283 for qdpCenter and 536 for qdpCenterRight.
void PlaceDialog(plat::TControl& Form, TQuillaneDialogPosition P, int32_t X, int32_t Y,
                 const TDialogScreen& Screen) {
  const int32_t w = Form.Width();
  const int32_t h = Form.Height();
  int32_t left = X;
  switch (P) {
    case qdpCenter:
    case qdpBottomCenter:
    case qdpTopCenter:
      left = static_cast<int32_t>(std::lround(Screen.Width / 2.0 - w / 2.0)) + X;
      break;
    case qdpCenterRight:
    case qdpBottomRight:
    case qdpTopRight:
      left = Screen.Width - w - X;
      break;
    default:
      break;
  }
  int32_t top = Y;
  switch (P) {
    case qdpCenterLeft:
    case qdpCenter:
    case qdpCenterRight:
      top = static_cast<int32_t>(std::lround(Screen.Height / 2.0 - h / 2.0)) + Y;
      break;
    case qdpBottomLeft:
    case qdpBottomCenter:
    case qdpBottomRight:
      // The caption height is taken off as well, so bottom placement ends above it.
      top = Screen.Height - Screen.CaptionHeight - h - Y;
      break;
    default:
      break;
  }
  Form.SetBounds(left, top, w, h);
}

// --- TBaseQuillaneForm -------------------------------------------------------------------------

TBaseQuillaneForm::TBaseQuillaneForm(plat::TComponent* AOwner) : plat::TForm(AOwner) {
  FormList().push_back(this);
}

TBaseQuillaneForm::~TBaseQuillaneForm() {
  Erase(FormList(), this);
}

const std::vector<TBaseQuillaneForm*>& QuillaneForms() {
  return FormList();
}

// Font is applied before text. Each goes either into the form's own language or through the global
// translator, always starting from English. Pumping messages afterwards lets the changes paint.
void TBaseQuillaneForm::Translate() {
  if (autoSetFont_) {
    if (overrideMainTranslator_) {
      ApplyFontIntoGlobal(translateInto_, this, false);
    } else {
      ApplyFontGlobal(this, false);
    }
  }
  if (autoTranslate_) {
    if (overrideMainTranslator_) {
      TranslateComponentIntoGlobal(tlEnglish, translateInto_, this);
    } else {
      TranslateComponentGlobal(tlEnglish, this);
    }
  }
  plat::Application()->ProcessMessages();
}

// --- TBaseInstallForm --------------------------------------------------------------------------

TBaseInstallForm::TBaseInstallForm(plat::TComponent* AOwner, TManagerType Stage)
    : TBaseQuillaneForm(AOwner), dm_(FindDialogManager(Stage)) {
  // Owned by a frame, the form becomes a borderless, hidden page inside the display panel, and
  // ShowPage later makes it visible.
  frame_ = dynamic_cast<TBaseFormContainer*>(AOwner);
  if (frame_ != nullptr) {
    SetParent(frame_->DisplayPanel());
    SetBorderStyle(plat::bsNone);
    SetVisible(false);
    const plat::TRect r = frame_->DisplayPanel()->ClientRect();
    SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  }
}

TBaseInstallForm::~TBaseInstallForm() {
  // Clears the dialog component's form pointer only if it still points at this form.
  if (dc_ != nullptr && dc_->Form() == this) dc_->SetForm(nullptr);
}

void TBaseInstallForm::SetDC(TCustomBaseInstallDlg* Value) {
  dc_ = Value;
}
void TBaseInstallForm::SetDM(TDialogManager* Value) {
  dm_ = Value;
}

// True when every page before the current one is skipped. A form outside a frame always counts as
// first.
bool TBaseInstallForm::IsFirstPage() {
  if (frame_ == nullptr) return true;
  for (int32_t i = 0; i < frame_->CurrentPage(); ++i) {
    if (!frame_->Pages(i)->SkipPage()) return false;
  }
  return true;
}

// Skipped pages after the current one are not considered.
bool TBaseInstallForm::IsLastPage() {
  return frame_ == nullptr || frame_->CurrentPage() == frame_->PageCount() - 1;
}

// In a frame, abort ends the whole page sequence. Otherwise it ends just this form.
void TBaseInstallForm::AbortDialog() {
  if (frame_ != nullptr) {
    frame_->SetModalResult(plat::mrAbort);
  } else {
    SetModalResult(plat::mrAbort);
  }
}

void TBaseInstallForm::NextPage() {
  if (frame_ != nullptr) {
    frame_->NextPage();
  } else {
    // Outside a frame, moving on closes the form with mrOk, which ShowDialog takes as success.
    SetModalResult(plat::mrOk);
  }
}

void TBaseInstallForm::PreviousPage() {
  if (frame_ != nullptr) frame_->PreviousPage();
}

void TBaseInstallForm::ActivatePage() {
  PrepareDialog();
}

void TBaseInstallForm::DoShow() {
  // A page in a frame is prepared by ShowPage through ActivatePage, so only a standalone form
  // prepares here.
  if (frame_ == nullptr) ActivatePage();
  TBaseQuillaneForm::DoShow();
}

bool TBaseInstallForm::CancelDialog() {
  const bool confirmed = ConfirmAbort();
  if (confirmed) AbortDialog();
  return confirmed;
}

void TBaseDuringCopyForm::CancelCopy() {
  if (ConfirmAbort()) {
    if (TCustomInstall* install = CurrentInstall()) install->Archive().SetAbort(true);
    SetDownloadAbort(true);
  }
  SetModalResult(plat::mrAbort);
}

// Without confirmation the form stays open.
void TBaseChangeDiskForm::Cancel() {
  if (ConfirmAbort()) SetModalResult(plat::mrAbort);
}

// --- TBaseFormContainer ------------------------------------------------------------------------

TBaseFormContainer::TBaseFormContainer(plat::TComponent* AOwner) : plat::TForm(AOwner) {
  // 478×395 matches the manager's default Width and Height. RunDialogs resizes the frame
  // afterwards.
  SetName("DialogContainer");
  SetBorderStyle(plat::bsDialog);
  plat::TForm::SetBounds(0, 0, 478, 395);
  tabs_ = new plat::TTabControl(this);
  tabs_->SetName("Tabs");
  // Zero height and hidden: the tab control serves as the page index and the source of OnChange.
  tabs_->SetBounds(0, 0, 478, 0);
  tabs_->SetVisible(false);
  displayPanel_ = new plat::TPanel(this);
  displayPanel_->SetName("DisplayPanel");
  displayPanel_->SetBevelOuter(plat::bvNone);
  displayPanel_->SetAlign(plat::alClient);
  displayPanel_->SetBounds(0, 0, 478, 395);
  // Changes made by code are ignored through selecting_. A user choice leaves the current page,
  // then shows the chosen one, searching forward for an unskipped page when the choice is at or
  // after the current page.
  tabs_->OnChange = [this](plat::TObject*) {
    if (selecting_) return;
    const int32_t chosen = tabs_->TabIndex();
    if (current_ >= 0 && current_ < PageCount()) pages_[static_cast<size_t>(current_)]->LeavePage();
    ShowPage(chosen, chosen >= current_);
  };
  OnCloseQuery = [this](plat::TObject*, bool& CanClose) {
    // Closing is refused unless NextPage has finished the sequence or an abort was set.
    CanClose = finishing_ || ModalResult() == plat::mrAbort;
  };
}

TBaseFormContainer::~TBaseFormContainer() {
  // The pages are owned components; they go with the frame.
  pages_.clear();
}

void TBaseFormContainer::SetDialogPosition(TQuillaneDialogPosition P, int32_t X, int32_t Y) {
  PlaceDialog(*this, P, X, Y);
}

// Keeps every page sized to the display panel whenever the frame is resized.
void TBaseFormContainer::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  plat::TForm::SetBounds(ALeft, ATop, AWidth, AHeight);
  PlacePages();
}

void TBaseFormContainer::PlacePages() {
  // Guards against a call made before the panel exists.
  if (displayPanel_ == nullptr) return;
  const plat::TRect r = displayPanel_->ClientRect();
  for (TBaseInstallForm* page : pages_) {
    page->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  }
}

// Entries with a dialog component are kept only if that component belongs to the running manager
// and CanShow agrees. Entries without one are created first and kept only if the form's own
// manager, found from its stage, is the running manager. Rejected forms are deleted by the
// unique_ptr. The sort key is the dialog's Order, or else the form's.
int32_t TBaseFormContainer::BuildPages() {
  TDialogManager* manager = TDialogManager::Running();
  if (manager == nullptr) throw IException("The current dialog manager is not defined");
  std::vector<int32_t> keys;
  const TBIFList& registry = PageRegistry();
  for (int32_t i = 0; i < registry.Count(); ++i) {
    const TBIFEntry entry = registry.Items(i);
    TCustomBaseInstallDlg* dialog = entry.Dialog;
    if (dialog != nullptr && (dialog->DialogManager() != manager || !dialog->CanShow())) continue;
    std::unique_ptr<TBaseInstallForm> form(entry.Create(this));
    if (dialog == nullptr && form->DM() != manager) continue;
    int32_t key = form->Order();
    if (dialog != nullptr) {
      form->SetDC(dialog);
      key = dialog->Order();
      dialog->SetForm(form.get());
      dialog->AssignDialogProperties();
    }
    tabs_->Tabs().Add(form->Caption());
    const plat::TRect r = displayPanel_->ClientRect();
    form->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    form->TranslateDialog();
    pages_.push_back(form.release());
    keys.push_back(key);
  }
  // An exchange sort: equal keys keep no promised order.
  for (size_t i = 0; i < pages_.size(); ++i) {
    for (size_t j = i + 1; j < pages_.size(); ++j) {
      if (keys[j] < keys[i]) {
        std::swap(keys[i], keys[j]);
        std::swap(pages_[i], pages_[j]);
      }
    }
  }
  // The tabs are rebuilt in sorted order. selecting_ keeps OnChange out while they change.
  selecting_ = true;
  tabs_->Tabs().Clear();
  for (TBaseInstallForm* page : pages_) tabs_->Tabs().Add(page->Caption());
  selecting_ = false;
  return PageCount();
}

// Walks past skipped pages in the given direction. Running off either end returns false and leaves
// the current page unchanged. For example, with page 0 skipped, ShowPage(0, true) shows page 1.
bool TBaseFormContainer::ShowPage(int32_t Index, bool Forward) {
  while (true) {
    if (Index < 0 || Index >= PageCount()) return false;
    if (!pages_[static_cast<size_t>(Index)]->SkipPage()) break;
    Index += Forward ? 1 : -1;
  }
  TBaseInstallForm* page = pages_[static_cast<size_t>(Index)];
  for (TBaseInstallForm* other : pages_) {
    if (other != page) other->SetVisible(false);
  }
  selecting_ = true;
  tabs_->SetTabIndex(Index);
  selecting_ = false;
  current_ = Index;
  SetCaption(page->Caption());
  page->SetVisible(true);
  page->ActivatePage();
  // The first page is reported as the frame is shown; each later one as
  // the frame turns to it.
  if (Visible()) plat::Application()->Driver().FormShown(*this);
  return true;
}

void TBaseFormContainer::DoShow() {
  // A backward search from 0 succeeds only if page 0 itself is shown. Otherwise the forward search
  // finds the first unskipped page.
  if (!ShowPage(0, false)) ShowPage(0, true);
  plat::TForm::DoShow();
}

void TBaseFormContainer::NextPage() {
  const int32_t before = current_;
  // If no later page can be shown, the backward search lands on the current page again, or both
  // searches fail. Either way current_ is unchanged, so the frame closes with mrOk. For example,
  // on page 1 of 3 with page 2 skipped, the frame finishes.
  if (!ShowPage(current_ + 1, true)) ShowPage(current_ + 1, false);
  if (current_ == before) {
    finishing_ = true;
    SetModalResult(plat::mrOk);
  }
}

void TBaseFormContainer::PreviousPage() {
  // If every earlier page is skipped, the forward search returns to the current page.
  if (!ShowPage(current_ - 1, false)) ShowPage(current_ - 1, true);
}

// --- Registries --------------------------------------------------------------------------------

void TBIFList::Add(const std::string& FormClass, TInstallFormClass Create,
                   TCustomBaseInstallDlg* Dialog) {
  entries_.push_back(TBIFEntry{FormClass, std::move(Create), Dialog, 0});
}

void TBIFList::RemoveClass(const std::string& FormClass) {
  // Only entries without a dialog component are removed by class. Dialog-bound entries go through
  // RemoveDialog.
  std::erase_if(entries_, [&](const TBIFEntry& e) {
    return e.Dialog == nullptr && e.FormClass == FormClass;
  });
}

void TBIFList::RemoveDialog(const TCustomBaseInstallDlg* Dialog) {
  std::erase_if(entries_, [&](const TBIFEntry& e) { return e.Dialog == Dialog; });
}

// Throws for an index outside 0..Count()-1.
const TBIFEntry& TBIFList::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw IException::CreateFmt("%d is an invalid index in the BIFList", {Index});
  }
  return entries_[static_cast<size_t>(Index)];
}

// Entries for pages embedded in the frame.
TBIFList& PageRegistry() {
  static TBIFList list;
  return list;
}

// Entries for modeless pages shown while files are copied.
TBIFList& CopyPageRegistry() {
  static TBIFList list;
  return list;
}

// Only the first entry is ever used by ShowChangeDisk.
TBIFList& ChangeDiskRegistry() {
  static TBIFList list;
  return list;
}

// --- TDialogManager ----------------------------------------------------------------------------

TDialogManager* FindDialogManager(TManagerType Type) {
  // Returns the first dialog manager of the given type among the install containers, or null.
  // Forms and dialogs call this in their constructors, so one created before its manager gets
  // none.
  for (TInstallContainer* c : InstallContainers()) {
    auto* manager = dynamic_cast<TDialogManager*>(c);
    if (manager != nullptr && manager->ManagerType() == Type) return manager;
  }
  return nullptr;
}

TDialogManager* TDialogManager::Running() {
  return running;
}

TDialogManager::TDialogManager(plat::TComponent* AOwner) : TInstallObject(AOwner) {}

TDialogManager::~TDialogManager() {
  CloseCopyPages();
  // Clears the back pointer in each dialog directly, so none of them calls RemoveDialog on this
  // manager later.
  for (TCustomBaseInstallDlg* dialog : dialogs_) dialog->manager_ = nullptr;
  for (TBaseQuillaneForm* form : QuillaneForms()) {
    if (auto* page = dynamic_cast<TBaseInstallForm*>(form); page != nullptr && page->DM() == this) {
      page->SetDM(nullptr);
    }
  }
  if (running == this) running = nullptr;
}

void TDialogManager::AddDialog(TCustomBaseInstallDlg* Dialog) {
  if (Dialog == nullptr) {
    // A dialog added twice is stored once.
    throw IException::CreateFmt("Cannot add a NIL Dialog to the Dialog Manager %s", {Name()});
  }
  if (std::find(dialogs_.begin(), dialogs_.end(), Dialog) == dialogs_.end()) {
    dialogs_.push_back(Dialog);
  }
}

void TDialogManager::RemoveDialog(TCustomBaseInstallDlg* Dialog) {
  Erase(dialogs_, Dialog);
}

void TDialogManager::RunDialogs() {
  TDialogManager* const outer = running;
  running = this;
  std::unique_ptr<TBaseFormContainer> frame;
  struct TEnd {
    TDialogManager& self;
    TDialogManager* outer;
    std::unique_ptr<TBaseFormContainer>& frame;
    // Runs on every exit, including exceptions. It restores the outer manager, drops and deletes
    // the frame, repaints the main form and pumps messages.
    ~TEnd() {
      running = outer;
      self.frame_ = nullptr;
      frame.reset();
      if (plat::TCustomForm* main = plat::Application()->MainForm()) main->Repaint();
      try {
        plat::Application()->ProcessMessages();
      } catch (...) {
        // Messages after the pages: what ended the pages is what counts.
      }
    }
  } end{*this, outer, frame};
  frame = std::make_unique<TBaseFormContainer>(nullptr);
  frame_ = frame.get();
  frame->SetPosition(plat::poDesigned);
  frame->SetBounds(frame->Left(), frame->Top(), width_, height_);
  frame->SetDialogPosition(position_, leftOffset_, topOffset_);
  // No matching pages: the stage ends quietly with no abort.
  if (frame->BuildPages() == 0) return;
  // Only an abort raises EAIUserAbort. Finishing returns normally.
  if (frame->ShowModal() == plat::mrAbort) throw EAIUserAbort();
}

void TDialogManager::CopyStatus(const TFileStatusParameter* File,
                                const TDownloadStatusParameter* Download) {
  // Pages are built on the first status message and kept until CloseCopyPages.
  if (copyPages_.empty()) {
    const TBIFList& registry = CopyPageRegistry();
    for (int32_t i = 0; i < registry.Count(); ++i) {
      const TBIFEntry entry = registry.Items(i);
      // Kept by the manager until -996 closes them.
      std::unique_ptr<TBaseInstallForm> made(entry.Create(nullptr));
      auto* page = dynamic_cast<TBaseDuringCopyForm*>(made.get());
      // Forms for other managers, or of another kind, are deleted here by the unique_ptr.
      if (page == nullptr || page->DM() != this) continue;
      if (entry.Dialog != nullptr) {
        page->SetDC(entry.Dialog);
        entry.Dialog->SetForm(page);
        // A page with a dialog component is placed by that component's settings. Otherwise it uses
        // the manager's.
        PlaceDialog(*page, entry.Dialog->Position(), entry.Dialog->RelativeLeftOffset(),
                    entry.Dialog->RelativeTopOffset());
      } else {
        PlaceDialog(*page, position_, leftOffset_, topOffset_);
      }
      page->PrepareDialog();
      // Shown before it is translated: messages processed while translating
      // already find the page.
      page->Show();
      plat::Application()->Driver().FormShown(*page);
      // From here copyPages_ owns the page.
      made.release();
      copyPages_.push_back(page);
      page->TranslateDialog();
    }
  }
  // Iterates over a snapshot, so a Status call that changes copyPages_ does not disturb the loop.
  const std::vector<TBaseDuringCopyForm*> pages = copyPages_;
  for (TBaseDuringCopyForm* page : pages) page->Status(File, Download);
}

void TDialogManager::CloseCopyPages() {
  std::vector<TBaseDuringCopyForm*> pages;
  // The list is emptied before any page is deleted, so nothing reaches a deleted page through
  // copyPages_.
  pages.swap(copyPages_);
  for (TBaseDuringCopyForm* page : pages) {
    if (page->Visible()) {
      page->Hide();
      // Only pages still visible are reported closed, pairing with the FormShown reported when
      // they were shown.
      plat::Application()->Driver().FormClosed(*page, page->ModalResult());
    }
    delete page;
  }
}

void TDialogManager::ShowChangeDisk(plat::TObject* Param) {
  const TBIFList& registry = ChangeDiskRegistry();
  if (registry.Count() == 0) return;
  const TBIFEntry entry = registry.Items(0);
  std::unique_ptr<TBaseInstallForm> made(entry.Create(plat::Application()));
  auto* page = dynamic_cast<TBaseChangeDiskForm*>(made.get());
  // A form that does not belong to this manager is deleted and the message is left unhandled.
  if (page == nullptr || page->DM() != this) return;
  if (Param == nullptr) {
    throw IException(
        "The ParameterObject is Nil in the TDialogManager. Cannot show the change disk form");
  }
  auto* disk = dynamic_cast<TDiskParameter*>(Param);
  if (disk == nullptr) throw IException("TChangeDiskDlg says bad second parameter");
  // Marks the disk request as handled before the form is shown.
  disk->Handled = true;
  if (entry.Dialog != nullptr) {
    page->SetDC(entry.Dialog);
    entry.Dialog->SetForm(page);
  }
  page->SetDisk(disk);
  page->PrepareDialog();
  page->TranslateDialog();
  PlaceDialog(*page, position_, leftOffset_, topOffset_);
  if (page->ShowModal() == plat::mrAbort) throw EAIUserAbort();
}

int32_t TDialogManager::InstallMessage(TInstallContainer* Sender, int32_t Code,
                                       plat::TObject* Param) {
  // The base handler runs first, and its result is returned whatever happens below.
  const int32_t result = TInstallObject::InstallMessage(Sender, Code, Param);
  auto pages = [&](TManagerType type) {
    if (managerType_ == type) RunDialogs();
  };
  // Throws, naming this component, when Param is null or not of the expected type.
  auto check = [&]<class P>(const char* type) -> const P* {
    if (Param == nullptr) throw IException::CreateFmt("%s got a nil PO parameter", {Name()});
    const auto* p = dynamic_cast<const P*>(Param);
    if (p == nullptr) {
      throw IException::CreateFmt(
          std::string("The PO object passed to %s is not a ") + type + " object", {Name()});
    }
    return p;
  };
  // Every manager receives each message, and each acts only on codes that match its own type.
  switch (Code) {
    case msg::kBeforeInstallPages:
      pages(TManagerType::dmBeforeInstall);
      break;
    case msg::kGoodInstallPages:
      pages(TManagerType::dmAfterGoodInstall);
      break;
    case msg::kBadInstallPages:
      pages(TManagerType::dmAfterBadInstall);
      break;
    case msg::kRebootPages:
      pages(TManagerType::dmReboot);
      break;
    case msg::kRegistrationPages:
      pages(TManagerType::dmRegistration);
      break;
    case msg::kFileStatus:
      if (managerType_ == TManagerType::dmDuringCopyFiles) {
        CopyStatus(check.operator()<TFileStatusParameter>("TFileStatusParameter"), nullptr);
      }
      break;
    case msg::kDataReceived:
      if (managerType_ == TManagerType::dmDuringCopyFiles) {
        CopyStatus(nullptr, check.operator()<TDownloadStatusParameter>("TDownloadStatusParameter"));
      }
      break;
    case msg::kCloseCopyPages:
      if (managerType_ == TManagerType::dmDuringCopyFiles) CloseCopyPages();
      break;
    case msg::kNewDisk:
      if (managerType_ == TManagerType::dmChangeDisk) ShowChangeDisk(Param);
      break;
    default:
      break;
  }
  return result;
}

// --- TCustomBaseInstallDlg ---------------------------------------------------------------------

TCustomBaseInstallDlg::TCustomBaseInstallDlg(plat::TComponent* AOwner, TBIFList* Registry,
                                             const TManagerType* Stage)
    : TInstallObject(AOwner), registry_(Registry) {
  SetInstallTypes(TInstallTypeSet{itFull, itDefault, itCompact, itCustom});
  // With no stage the dialog has no manager and runs standalone through StandAloneTrigger.
  if (Stage != nullptr) SetDialogManager(FindDialogManager(*Stage));
}

namespace {

// Shared by the Position property of both the manager and the dialog.
const std::vector<std::string> kPositionNames = {
    "qdpCenterLeft",  "qdpCenter",  "qdpCenterRight", "qdpBottomLeft", "qdpBottomCenter",
    "qdpBottomRight", "qdpTopLeft", "qdpTopCenter",   "qdpTopRight"};

}  // namespace

const plat::TPropList& TDialogManager::PublishedProperties() const {
  using T = TDialogManager;
  static const plat::TPropList list =
      plat::TPublished<T>(TInstallObject::PublishedProperties())
          .Enumeration(
              "ManagerType", &T::ManagerType, &T::SetManagerType,
              {"dmBeforeInstall", "dmAfterGoodInstall", "dmAfterBadInstall", "dmDuringCopyFiles",
               "dmChangeDisk", "dmReboot", "dmRegistration", "dmUninstall"},
              TManagerType::dmBeforeInstall)
          .Integer("Width", &T::Width, &T::SetWidth, 478)
          .Integer("Height", &T::Height, &T::SetHeight, 395)
          .Enumeration("Position", &T::Position, &T::SetPosition, kPositionNames, qdpCenter)
          .Integer("RelativeLeftOffset", &T::RelativeLeftOffset, &T::SetRelativeLeftOffset, 0)
          .Integer("RelativeTopOffset", &T::RelativeTopOffset, &T::SetRelativeTopOffset, 0);
  return list;
}

const plat::TPropList& TCustomBaseInstallDlg::PublishedProperties() const {
  using T = TCustomBaseInstallDlg;
  // Not the install object's Order, which places a helper in its container.
  static const plat::TPropList list =
      plat::TPublished<T>(TInstallContainer::PublishedProperties())
          .Component(
              "Container", [](T& o) { return o.Container(); },
              [](T& o, TInstallContainer* v) { o.SetContainer(v); })
          .Component("DialogManager", &T::DialogManager, &T::SetDialogManager)
          .Integer("Order", &T::Order, &T::SetOrder)
          .Boolean("AutoSetFont", &T::AutoSetFont, &T::SetAutoSetFont, true)
          .Boolean("AutoTranslate", &T::AutoTranslate, &T::SetAutoTranslate, true)
          .Boolean("OverrideMainTranslator", &T::OverrideMainTranslator,
                   &T::SetOverrideMainTranslator, false)
          .Enumeration("Position", &T::Position, &T::SetPosition, kPositionNames, qdpCenter)
          .Integer("RelativeLeftOffset", &T::RelativeLeftOffset, &T::SetRelativeLeftOffset, 0)
          .Integer("RelativeTopOffset", &T::RelativeTopOffset, &T::SetRelativeTopOffset, 0);
  return list;
}

// Removes itself from the registry and from the manager, and clears any form's pointer back to it.
TCustomBaseInstallDlg::~TCustomBaseInstallDlg() {
  if (registry_ != nullptr) registry_->RemoveDialog(this);
  if (manager_ != nullptr) manager_->RemoveDialog(this);
  for (TBaseQuillaneForm* form : QuillaneForms()) {
    if (auto* page = dynamic_cast<TBaseInstallForm*>(form); page != nullptr && page->DC() == this) {
      page->SetDC(nullptr);
    }
  }
}

void TCustomBaseInstallDlg::ComponentRemoved(plat::TComponent* AComponent) {
  TInstallObject::ComponentRemoved(AComponent);
  // Forgets a manager that is being removed, so no stale pointer remains.
  if (AComponent == manager_) manager_ = nullptr;
}

void TCustomBaseInstallDlg::SetDialogManager(TDialogManager* Value) {
  if (Value == manager_) return;
  // The new manager gets this dialog before the old one lets it go.
  if (Value != nullptr) Value->AddDialog(this);
  if (manager_ != nullptr) manager_->RemoveDialog(this);
  manager_ = Value;
}

void TCustomBaseInstallDlg::SetThemeBitmap(const plat::TPicture& Value) {
  theme_.Assign(&Value);
}

void TCustomBaseInstallDlg::Translate() {
  if (form_ != nullptr) form_->TranslateDialog();
}

// Copies the dialog's font and translation settings onto its form, then translates it. Throws when
// no form is attached.
void TCustomBaseInstallDlg::AssignDialogProperties() {
  if (form_ == nullptr) {
    throw IException::CreateFmt("Cannot AssignDialogProperties for %s because the Dialog is Nil",
                                {Name()});
  }
  form_->SetAutoSetFont(autoSetFont_);
  form_->SetAutoTranslate(autoTranslate_);
  form_->SetContainer(Container());
  form_->SetOverrideMainTranslator(overrideMainTranslator_);
  form_->SetTranslateIntoLanguage(translateInto_);
  form_->SetDC(this);
  Translate();
}

bool TCustomBaseInstallDlg::Execute() {
  try {
    if (OnBeforeExecute) OnBeforeExecute(this);
    const bool result = ShowDialog();
    plat::Application()->ProcessMessages();
    if (OnAfterExecute) OnAfterExecute(this);
    return result;
  } catch (const plat::EAbort&) {
    return false;
  }
}

bool TCustomBaseInstallDlg::ShowDialog() {
  const TInstallFormClass make = GetFormClass();
  // Returns true without showing anything when CanShow refuses or there is no form class.
  if (!CanShow() || !make) return true;
  std::unique_ptr<TBaseInstallForm> form(make(plat::Application()));
  form_ = form.get();
  struct TForget {
    TBaseInstallForm*& form;
    ~TForget() { form = nullptr; }
  } forget{form_};
  AssignDialogProperties();
  PlaceDialog(*form, position_, leftOffset_, topOffset_);
  // Any result other than mrOk counts as the user aborting.
  if (form->ShowModal() != plat::mrOk) throw EAIUserAbort();
  return true;
}

int32_t TCustomBaseInstallDlg::InstallMessage(TInstallContainer* Sender, int32_t Code,
                                              plat::TObject* Param) {
  const int32_t result = TInstallObject::InstallMessage(Sender, Code, Param);
  // Only dialogs without a manager run standalone. Code 0 never triggers, so a trigger of 0 never
  // runs.
  if (manager_ == nullptr && Code != 0 && Code == StandAloneTrigger()) Execute();
  return result;
}

}  // namespace setup
