/*
 * Builds the standard setup dialogs in code, together with the components that supply them. The
 * wizard pages for the license, the readme, good and bad installs and rebooting share
 * TWizardPageForm's image, text and navigation buttons, while the change-disk, copy-progress and
 * status forms stand alone. Each dialog component passes a page registry and a stage to
 * TCustomBaseInstallDlg and adds a factory for its form to that registry. In
 * AssignDialogProperties it copies its texts and theme picture into the created form after the
 * base class has run. TInstallStatusDlg instead keeps a stack of status texts and shows the top
 * one in a borderless form of its own when no dialog manager is present.
 */
#include "setup/library/cmp_TStandardDlgs.h"

#include "platform/forms/FormsDriver.h"
#include "platform/rtl/ComponentText.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "setup/library/cmp_TInstall.h"
#include "setup/library/cmp_TOpenFolderDialog.h"
#include "setup/library/exceptions_Quillane.h"

namespace setup {

namespace {

// Short names for the stages; the dialog constructors take their addresses.
constexpr TManagerType kBefore = TManagerType::dmBeforeInstall;
constexpr TManagerType kGood = TManagerType::dmAfterGoodInstall;
constexpr TManagerType kBad = TManagerType::dmAfterBadInstall;
constexpr TManagerType kReboot = TManagerType::dmReboot;
constexpr TManagerType kChangeDisk = TManagerType::dmChangeDisk;
constexpr TManagerType kCopy = TManagerType::dmDuringCopyFiles;

// Creates a control with the given owner, name and bounds; an empty caption is not set, so the
// control keeps its own.
template <class C>
C* Make(plat::TComponent* owner, const char* name, int32_t left, int32_t top, int32_t width,
        int32_t height, const std::string& caption = std::string()) {
  C* control = new C(owner);
  control->SetName(name);
  if (!caption.empty()) control->SetCaption(caption);
  control->SetBounds(left, top, width, height);
  return control;
}

// A word-wrapped label across the page width, 40 pixels high.
plat::TLabel* WrappedLabel(plat::TComponent* owner, const char* name, int32_t top,
                           const std::string& caption) {
  auto* label = Make<plat::TLabel>(owner, name, 12, top, 454, 40, caption);
  label->SetWordWrap(true);
  return label;
}

// A factory that creates an F with whatever owner it is given.
template <class F>
TInstallFormClass FormClass() {
  return [](plat::TComponent* owner) -> TBaseInstallForm* { return new F(owner); };
}

// An empty theme bitmap leaves the image's picture as it was.
void HandThemeTo(TCustomBaseInstallDlg& dialog, plat::TImage* image) {
  if (!dialog.ThemeBitmap().Empty()) image->Picture().Assign(&dialog.ThemeBitmap());
}

}  // namespace

// --- Wizard pages ------------------------------------------------------------------------------

TWizardPageForm::TWizardPageForm(plat::TComponent* AOwner, TManagerType Stage,
                                 const std::string& Caption, const std::string& Text_,
                                 const std::string& Forward, bool WithFinish)
    : TBaseInstallForm(AOwner, Stage) {
  SetCaption(Caption);
  // A page that stands alone sizes itself; inside a container it is left unsized.
  if (FormContainer() == nullptr) SetBounds(0, 0, 478, 395);
  ThemeImage = Make<plat::TImage>(this, "ThemeImage", 12, 12, 120, 300);
  TextLabel = WrappedLabel(this, "TextLabel", 12, Text_);
  PreviousButton = Make<plat::TButton>(this, "PreviousButton", 130, 330, 80, 25, "< Previous");
  NextButton = Make<plat::TButton>(this, "NextButton", 214, 330, 80, 25, Forward);
  NextButton->SetDefault(true);
  if (WithFinish) {
    // Finish sits on Next's spot and does the same thing; ActivatePage shows only one of the two.
    FinishButton = Make<plat::TButton>(this, "FinishButton", 214, 330, 80, 25, "Finish");
    FinishButton->SetDefault(true);
    FinishButton->OnClick = [this](plat::TObject*) { NextPage(); };
  }
  CancelButton = Make<plat::TButton>(this, "CancelButton", 386, 330, 80, 25, "Cancel");
  CancelButton->SetCancel(true);
  PreviousButton->OnClick = [this](plat::TObject*) { PreviousPage(); };
  NextButton->OnClick = [this](plat::TObject*) { NextPage(); };
  CancelButton->OnClick = [this](plat::TObject*) { CancelDialog(); };
}

void TWizardPageForm::ActivatePage() {
  TBaseInstallForm::ActivatePage();
  // The first page hides Previous. On the last page of a form that has Finish, Finish replaces
  // Next and becomes the button to focus.
  PreviousButton->SetVisible(!IsFirstPage());
  plat::TButton* forward = NextButton;
  if (FinishButton != nullptr) {
    const bool last = IsLastPage();
    NextButton->SetVisible(!last);
    FinishButton->SetVisible(last);
    if (last) forward = FinishButton;
  }
  plat::TCustomForm* form =
      FormContainer() != nullptr ? static_cast<plat::TCustomForm*>(FormContainer()) : this;
  // Focus goes to the form that is actually shown, which is the container when there is one, and
  // only when it is visible and the button can take focus.
  if (form->Visible() && forward->CanFocus()) form->SetActiveControl(forward);
}

TLicenseForm::TLicenseForm(plat::TComponent* AOwner)
    : TWizardPageForm(AOwner, kBefore, "Software license agreement",
                      "Please read the following License Agreement.", "Accept >", false) {
  SetName("LicenseForm");
  SetOrder(20);
  // The license text is shown read-only below the page text.
  AgreementMemo = Make<plat::TMemo>(this, "AgreementMemo", 12, 56, 454, 200);
  AgreementMemo->SetReadOnly(true);
  AcceptLabel =
      WrappedLabel(this, "AcceptLabel", 264,
                   "By clicking on the Accept button below, you agree to all terms stated in "
                   "the License Agreement. You may cancel the installation by clicking on the "
                   "Cancel button.");
}

TReadmeForm::TReadmeForm(plat::TComponent* AOwner)
    : TWizardPageForm(AOwner, kGood, "Installation successful",
                      "Installation is complete. The README file below contains information "
                      "about this product that may not be in the help files.",
                      "Next >", false) {
  SetName("ReadmeForm");
  SetOrder(0);
  ReadmeMemo = Make<plat::TMemo>(this, "ReadmeMemo", 12, 56, 454, 260);
  ReadmeMemo->SetReadOnly(true);
}

TGoodInstallForm::TGoodInstallForm(plat::TComponent* AOwner)
    : TWizardPageForm(AOwner, kGood, "Setup complete",
                      "The software has been properly installed. You may start the software by "
                      "clicking on the icon.",
                      "Next >", true) {
  SetName("GoodInstallForm");
  SetOrder(10);
}

TBadInstallForm::TBadInstallForm(plat::TComponent* AOwner)
    : TWizardPageForm(AOwner, kBad, "Setup incomplete",
                      "This software has not been properly installed and will not work "
                      "correctly if you try to use it.",
                      "Next >", true) {
  SetName("BadInstallForm");
  SetOrder(10);
}

TRebootForm::TRebootForm(plat::TComponent* AOwner)
    : TWizardPageForm(AOwner, kReboot, "Reboot windows",
                      "Several components could not be installed on your system because they "
                      "were in use. For the installation to proceed, you will need to reboot "
                      "your computer. If you decide not to reboot now, the software will "
                      "probably not work until you do reboot.",
                      "Next >", true) {
  SetName("RebootForm");
  SetOrder(10);
  RebootGroup = Make<plat::TRadioGroup>(this, "RebootGroup", 140, 120, 326, 80);
  RebootGroup->Items().Add("Yes, I would like to reboot windows");
  RebootGroup->Items().Add("No, I would not like to reboot windows");
  // Item 0 means reboot; each change of selection is written to the current install, if there is
  // one.
  RebootGroup->OnChange = [](plat::TObject* sender) {
    if (TCustomInstall* install = CurrentInstall()) {
      install->SetReboot(static_cast<plat::TRadioGroup*>(sender)->ItemIndex() == 0);
    }
  };
}

void TRebootForm::PrepareDialog() {
  TCustomInstall* install = CurrentInstall();
  const int32_t choice = install != nullptr && install->Reboot() ? 0 : 1;
  // Showing the choice is no choice of the person's.
  const plat::TNotifyEvent change = std::move(RebootGroup->OnChange);
  RebootGroup->SetItemIndex(choice);
  // The handler is put back once the selection is set, so later changes made by the person reach
  // the install again.
  RebootGroup->OnChange = change;
}

// --- Change disk -------------------------------------------------------------------------------

TChangeDiskForm::TChangeDiskForm(plat::TComponent* AOwner)
    : TBaseChangeDiskForm(AOwner, kChangeDisk) {
  SetName("ChangeDiskForm");
  SetCaption("Setup needs the next disk");
  SetBorderStyle(plat::bsDialog);
  SetBounds(0, 0, 400, 190);
  PromptLabel =
      Make<plat::TLabel>(this, "PromptLabel", 12, 12, 376, 16, "Please insert disk number %d");
  HintLabel =
      WrappedLabel(this, "HintLabel", 36,
                   "If the files on this disk can be found in another location, for example, in "
                   "another drive, enter its full path or click the Browse button to select its "
                   "path.");
  PathLabel = Make<plat::TLabel>(this, "PathLabel", 12, 100, 40, 16, "Path:");
  PathEdit = Make<plat::TEdit>(this, "PathEdit", 56, 96, 332, 21);
  PathEdit->SetTabStop(true);
  ProceedButton = Make<plat::TButton>(this, "ProceedButton", 132, 150, 80, 25, "Proceed");
  ProceedButton->SetDefault(true);
  ProceedButton->SetModalResult(plat::mrOk);
  BrowseButton = Make<plat::TButton>(this, "BrowseButton", 220, 150, 80, 25, "&Browse...");
  CancelButton = Make<plat::TButton>(this, "CancelButton", 308, 150, 80, 25, "Cancel");
  CancelButton->SetCancel(true);
  // Each edit updates the disk's path, so a typed location is kept even without using Browse.
  PathEdit->OnChange = [this](plat::TObject*) {
    if (Disk() != nullptr) Disk()->Path = PathEdit->Text();
  };
  BrowseButton->OnClick = [this](plat::TObject*) {
    // Opens the folder chooser at the typed path; only a confirmed choice updates the disk and the
    // edit.
    TOpenFolderDialog folder(nullptr);
    folder.SetPath(PathEdit->Text());
    if (folder.Execute()) {
      if (Disk() != nullptr) Disk()->Path = folder.Path();
      PathEdit->SetText(folder.Path());
    }
  };
  CancelButton->OnClick = [this](plat::TObject*) { Cancel(); };
}

void TChangeDiskForm::PrepareDialog() {
  if (Disk() == nullptr) return;
  // The constructor's caption still holds the raw placeholder. Here the translated text gets the
  // disk number, so disk 2 fills %d with 2.
  PromptLabel->SetCaption(
      plat::Format(TranslateText("Please insert disk number %d"), {Disk()->Disk}));
  PathEdit->SetText(Disk()->Path);
}

// --- Copy file ---------------------------------------------------------------------------------

TCopyFileForm::TCopyFileForm(plat::TComponent* AOwner) : TBaseDuringCopyForm(AOwner, kCopy) {
  SetName("CopyFileForm");
  SetCaption("Copying installation files");
  SetBorderStyle(plat::bsDialog);
  SetBounds(0, 0, 474, 146);
  ProcessingLabel = Make<plat::TLabel>(this, "ProcessingLabel", 12, 8, 100, 16, "Processing");
  FileLabel = Make<plat::TLabel>(this, "FileLabel", 12, 26, 450, 16, "---");
  FileProgress = Make<plat::TProgressBar>(this, "FileProgress", 12, 48, 450, 16);
  TotalProgress = Make<plat::TProgressBar>(this, "TotalProgress", 12, 72, 450, 16);
  Make<plat::TLabel>(this, "FileProgressLabel", 12, 48, 80, 16, "File progress");
  Make<plat::TLabel>(this, "TotalProgressLabel", 12, 72, 80, 16, "Total progress");
  TransferImage = Make<plat::TImage>(this, "TransferImage", 420, 8, 32, 32);
  TransferImage->SetVisible(false);
  CancelButton = Make<plat::TButton>(this, "CancelButton", 196, 100, 80, 25, "Cancel");
  CancelButton->SetCancel(true);
  CancelButton->OnClick = [this](plat::TObject*) { CancelCopy(); };
}

void TCopyFileForm::Status(const TFileStatusParameter* File,
                           const TDownloadStatusParameter* Download) {
  // The file name first: a bar that moves is reported with the file beside it.
  if (File != nullptr) {
    // A file status hides the transfer picture and sets both bars. A download status shows the
    // picture and sets only the file bar, leaving the total where it was.
    TransferImage->SetVisible(false);
    FileLabel->SetCaption(File->FileName);
    FileProgress->SetPosition(File->FilePercentDone);
    TotalProgress->SetPosition(File->OverallPercentDone);
  } else if (Download != nullptr) {
    TransferImage->SetVisible(true);
    FileLabel->SetCaption(Download->FileName);
    FileProgress->SetPosition(Download->Percentage);
  }
  Repaint();
  // Handles pending messages so the form repaints and its Cancel button can respond while copying
  // goes on.
  plat::Application()->ProcessMessages();
}

// --- Install status ----------------------------------------------------------------------------

TInstallStatusForm::TInstallStatusForm(plat::TComponent* AOwner) : TBaseQuillaneForm(AOwner) {
  SetName("InstallStatusForm");
  SetBorderStyle(plat::bsNone);
  SetBounds(0, 0, 200, 48);
  Picture = Make<plat::TImage>(this, "Picture", 8, 8, 32, 32);
  StatusLabel = Make<plat::TLabel>(this, "StatusLabel", 48, 16, 0, 16);
  StatusLabel->SetAutoSize(true);
}

void TInstallStatusForm::ShowText(const std::string& Text) {
  StatusLabel->SetCaption(Text);
  // Centres the label vertically, then sizes the form to the label, the picture and 25 pixels of
  // margin: a 150-pixel label with the 32-pixel picture gives 207.
  StatusLabel->SetTop((Height() - StatusLabel->Height()) / 2);
  SetWidth(StatusLabel->Width() + Picture->Width() + 25);
  // Centred and shown without waiting, so the install keeps running beneath it.
  PlaceDialog(*this, qdpCenter, 0, 0);
  Show();
  Repaint();
}

// --- Components --------------------------------------------------------------------------------

TLicenseDlg::TLicenseDlg(plat::TComponent* AOwner)
    : TCustomBaseInstallDlg(AOwner, &PageRegistry(), &kBefore) {
  SetOrder(20);
  // Adds the form's factory to the shared page registry under the form's class name, together with
  // this component.
  PageRegistry().Add("TLicenseForm", FormClass<TLicenseForm>(), this);
}

TInstallFormClass TLicenseDlg::GetFormClass() const {
  return FormClass<TLicenseForm>();
}

void TLicenseDlg::AssignDialogProperties() {
  TCustomBaseInstallDlg::AssignDialogProperties();
  // The cast relies on Form() being a TLicenseForm.
  auto* form = static_cast<TLicenseForm*>(Form());
  form->AgreementMemo->Lines().Assign(&license_);
  // The image is hidden when there is no theme bitmap to show.
  form->ThemeImage->SetVisible(!ThemeBitmap().Empty());
  HandThemeTo(*this, form->ThemeImage);
}

const plat::TPropList& TLicenseDlg::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TLicenseDlg>(TCustomBaseInstallDlg::PublishedProperties())
          .Strings("LicenseAgreement",
                   [](TLicenseDlg& o) -> plat::TStrings& { return o.LicenseAgreement(); });
  return list;
}

TReadmeDlg::TReadmeDlg(plat::TComponent* AOwner)
    : TCustomBaseInstallDlg(AOwner, &PageRegistry(), &kBefore) {
  SetOrder(30);
  PageRegistry().Add("TReadmeForm", FormClass<TReadmeForm>(), this);
}

TInstallFormClass TReadmeDlg::GetFormClass() const {
  return FormClass<TReadmeForm>();
}

void TReadmeDlg::AssignDialogProperties() {
  TCustomBaseInstallDlg::AssignDialogProperties();
  auto* form = static_cast<TReadmeForm*>(Form());
  form->ReadmeMemo->Lines().Assign(&readme_);
  form->ThemeImage->SetVisible(!ThemeBitmap().Empty());
  HandThemeTo(*this, form->ThemeImage);
}

TBadInstallationDlg::TBadInstallationDlg(plat::TComponent* AOwner)
    : TCustomBaseInstallDlg(AOwner, &PageRegistry(), &kBad) {
  SetOrder(10);
  PageRegistry().Add("TBadInstallForm", FormClass<TBadInstallForm>(), this);
}

TInstallFormClass TBadInstallationDlg::GetFormClass() const {
  return FormClass<TBadInstallForm>();
}

void TBadInstallationDlg::AssignDialogProperties() {
  TCustomBaseInstallDlg::AssignDialogProperties();
  auto* form = static_cast<TBadInstallForm*>(Form());
  form->ThemeImage->SetVisible(!ThemeBitmap().Empty());
  HandThemeTo(*this, form->ThemeImage);
}

TRebootDlg::TRebootDlg(plat::TComponent* AOwner)
    : TCustomBaseInstallDlg(AOwner, &PageRegistry(), &kReboot) {
  SetOrder(10);
  PageRegistry().Add("TRebootForm", FormClass<TRebootForm>(), this);
}

TInstallFormClass TRebootDlg::GetFormClass() const {
  return FormClass<TRebootForm>();
}

void TRebootDlg::AssignDialogProperties() {
  TCustomBaseInstallDlg::AssignDialogProperties();
  auto* form = static_cast<TRebootForm*>(Form());
  form->ThemeImage->SetVisible(!ThemeBitmap().Empty());
  HandThemeTo(*this, form->ThemeImage);
  // Runs last so the radio group shows the install's current reboot choice without writing it
  // back.
  form->PrepareDialog();
}

TChangeDiskDlg::TChangeDiskDlg(plat::TComponent* AOwner)
    : TCustomBaseInstallDlg(AOwner, &ChangeDiskRegistry(), &kChangeDisk) {
  ChangeDiskRegistry().Add("TChangeDiskForm", FormClass<TChangeDiskForm>(), this);
}

TInstallFormClass TChangeDiskDlg::GetFormClass() const {
  return FormClass<TChangeDiskForm>();
}

TCopyFileDlg::TCopyFileDlg(plat::TComponent* AOwner)
    : TCustomBaseInstallDlg(AOwner, &CopyPageRegistry(), &kCopy) {
  // Shown at the bottom centre rather than in the default place.
  SetPosition(qdpBottomCenter);
  SetRelativeTopOffset(30);
  CopyPageRegistry().Add("TCopyFileForm", FormClass<TCopyFileForm>(), this);
}

TInstallFormClass TCopyFileDlg::GetFormClass() const {
  return FormClass<TCopyFileForm>();
}

// Gets no page registry and no stage; it shows its own form from InstallMessage.
TInstallStatusDlg::TInstallStatusDlg(plat::TComponent* AOwner)
    : TCustomBaseInstallDlg(AOwner, nullptr, nullptr) {}

TInstallStatusDlg::~TInstallStatusDlg() {
  // Frees the status form, which is still null if no status was ever shown.
  delete statusForm_;
}

// The status form is no wizard page: there is nothing to show alone.
TInstallFormClass TInstallStatusDlg::GetFormClass() const {
  return {};
}

int32_t TInstallStatusDlg::InstallMessage(TInstallContainer* Sender, int32_t Code,
                                          plat::TObject* Param) {
  // The base class always sees the message first, and its result is returned whatever happens
  // below.
  const int32_t result = TCustomBaseInstallDlg::InstallMessage(Sender, Code, Param);
  // Status texts are handled here only when no dialog manager is present, and only for the two
  // status codes.
  if (DialogManager() != nullptr || (Code != msg::kStatus && Code != msg::kResetStatus)) {
    return result;
  }
  if (Code == msg::kStatus) {
    if (Param == nullptr) throw IException::CreateFmt("%s got a nil PO parameter", {Name()});
    auto* text = dynamic_cast<TMessageParameter*>(Param);
    if (text == nullptr) {
      throw IException::CreateFmt("The PO object passed to %s is not a TMessageParameter object",
                                  {Name()});
    }
    // Status texts nest: with "Copying" and then "Registering" pushed, the form shows
    // "Registering"; one reset goes back to "Copying", and a second hides the form.
    texts_.push_back(text->Text);
  } else if (!texts_.empty()) {
    // A reset with nothing stacked is ignored.
    texts_.pop_back();
  }
  if (texts_.empty()) {
    if (statusForm_ != nullptr) statusForm_->Hide();
    return result;
  }
  // Created on first use; the font and translation settings are copied only once, at creation.
  if (statusForm_ == nullptr) {
    // Owned here: it lives as long as the component, not the application.
    statusForm_ = new TInstallStatusForm(nullptr);
    statusForm_->SetAutoSetFont(AutoSetFont());
    statusForm_->SetAutoTranslate(AutoTranslate());
    statusForm_->TranslateDialog();
  }
  statusForm_->ShowText(texts_.back());
  // The same text also goes to the application driver's status.
  plat::Application()->Driver().Status(texts_.back());
  return result;
}

const plat::TPropList& TReadmeDlg::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TReadmeDlg>(TCustomBaseInstallDlg::PublishedProperties())
          .Strings("ReadmeText", [](TReadmeDlg& o) -> plat::TStrings& { return o.ReadmeText(); });
  return list;
}

// Registers each dialog component class under its own name.
void RegisterDialogClasses() {
  plat::RegisterClass<TDialogManager>("TDialogManager");
  plat::RegisterClass<TLicenseDlg>("TLicenseDlg");
  plat::RegisterClass<TReadmeDlg>("TReadmeDlg");
  plat::RegisterClass<TBadInstallationDlg>("TBadInstallationDlg");
  plat::RegisterClass<TRebootDlg>("TRebootDlg");
  plat::RegisterClass<TChangeDiskDlg>("TChangeDiskDlg");
  plat::RegisterClass<TCopyFileDlg>("TCopyFileDlg");
  plat::RegisterClass<TInstallStatusDlg>("TInstallStatusDlg");
}

}  // namespace setup
