/*
 * Runs forms. TCustomForm shows, hides and closes itself, tracks its active control and runs a
 * modal loop. TApplication holds the main form, a stack of modal forms and the forms driver. Each
 * loop hands control to the driver's Step once per turn, and the driver presses buttons or answers
 * dialogs that set a ModalResult or terminate the application. The application is a lazily created
 * global, and its driver is built from the environment on first use unless SetDriver installed
 * one.
 */
#include "platform/forms/Forms.h"

#include <cstdio>
#include <iostream>

#include "platform/forms/FormsDriver.h"
#include "platform/rtl/ComponentText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace plat {

namespace {

// The one application object: the library keeps it as a global.
std::unique_ptr<TApplication>& TheApplication() {
  // Empty until Application() first runs, and again after FreeApplication.
  static std::unique_ptr<TApplication> application;
  return application;
}

// Keeps a form on the application's modal stack while its loop runs.
class ModalScope {
 public:
  // Pushes the form and sets the flag on entry; the destructor pops and clears them. An exception
  // out of the modal loop therefore still restores both. Copying is deleted because two scopes
  // would pop twice.
  ModalScope(std::vector<TCustomForm*>& forms, TCustomForm& form, bool& modal)
      : forms_(forms), modal_(modal) {
    forms_.push_back(&form);
    modal_ = true;
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  ~ModalScope() {
    forms_.pop_back();
    modal_ = false;
  }

 private:
  std::vector<TCustomForm*>& forms_;
  bool& modal_;
};

}  // namespace

// ---------------------------------------------------------------- TCustomForm

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  // Forms start hidden; ShowModal or Run shows them.
  SetVisible(false);
  // Replaces TControl's handler. A form's own font change still re-runs TextChanged to pass the
  // font on to children, but leaves ParentFont alone.
  Font().OnChange = [this](TObject*) { TextChanged(); };
}

TCustomForm::~TCustomForm() {
  activeControl_ = nullptr;
}

const TPropList& TCustomForm::PublishedProperties() const {
  // Visible is declared again with default false, to match the hidden start.
  static const TPropList list =
      TPublished<TCustomForm>(TWinControl::PublishedProperties())
          .Boolean("Visible", &TCustomForm::Visible, &TCustomForm::SetVisible, false)
          .Component("ActiveControl", &TCustomForm::ActiveControl, &TCustomForm::SetActiveControl)
          .Enumeration("Position", &TCustomForm::Position, &TCustomForm::SetPosition,
                       {"poDesigned", "poDefault", "poScreenCenter", "poMainFormCenter"},
                       poDesigned)
          .Enumeration("BorderStyle", &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle,
                       {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow"}, bsSizeable)
          .Integer("ClientWidth", &TCustomForm::ClientWidth, &TCustomForm::SetClientWidth, 0)
          .Integer("ClientHeight", &TCustomForm::ClientHeight, &TCustomForm::SetClientHeight, 0)
          .Event("OnCreate", &TCustomForm::OnCreate, &TCustomForm::EventBindings)
          .Event("OnShow", &TCustomForm::OnShow, &TCustomForm::EventBindings)
          .Event("OnHide", &TCustomForm::OnHide, &TCustomForm::EventBindings)
          .Event("OnActivate", &TCustomForm::OnActivate, &TCustomForm::EventBindings)
          .Event("OnCloseQuery", &TCustomForm::OnCloseQuery, &TCustomForm::EventBindings)
          .Event("OnClose", &TCustomForm::OnClose, &TCustomForm::EventBindings);
  return list;
}

void TCustomForm::LoadFormText(const std::vector<std::string>& Texts) {
  RegisterStandardControls();
  ReadComponentTexts(Texts, *this);
  // OnCreate runs only after every component text has been read.
  if (OnCreate) OnCreate(this);
}

void TCustomForm::Loaded() {
  TWinControl::Loaded();
  // SetBounds skips realignment while loading, so aligned children are laid out once here.
  Realign();
}

TModalResult TCustomForm::ShowModal() {
  // modal_ is true only while this form's own modal loop runs.
  if (modal_) throw EInvalidOperation("Cannot make a visible window modal");
  if (!Enabled()) throw EInvalidOperation("Cannot make a disabled window modal");
  TApplication& application = *Application();
  TFormsDriver& driver = application.Driver();
  // Reset so that a result left from an earlier show does not end the new loop at once.
  modalResult_ = mrNone;
  {
    ModalScope scope(application.modalForms_, *this, modal_);
    DoShow();
    driver.FormShown(*this);
    try {
      while (true) {
        // Termination forces mrCancel when no result is set, and then ends the loop without asking
        // OnCloseQuery.
        if (application.Terminated()) {
          if (modalResult_ == mrNone) modalResult_ = mrCancel;
        }
        if (modalResult_ != mrNone) {
          // Otherwise OnCloseQuery may veto the close. The result is then cleared and the loop
          // goes on.
          if (application.Terminated() || CloseQuery()) break;
          modalResult_ = mrNone;
        }
        driver.Step(*this);
      }
    } catch (...) {
      // Hides even when a step throws, then lets the exception continue.
      DoHide();
      throw;
    }
    DoHide();
  }
  // Reported after the scope has closed, so the form is already off the modal stack.
  driver.FormClosed(*this, modalResult_);
  return modalResult_;
}

void TCustomForm::DoShow() {
  SetVisible(true);
  if (OnShow) OnShow(this);
  // Keeps an active control that can still take focus. Otherwise the first entry of TabList is
  // used, or none.
  if (activeControl_ == nullptr || !activeControl_->CanFocus()) {
    const auto tabs = TabList();
    activeControl_ = tabs.empty() ? nullptr : tabs.front();
  }
  if (OnActivate) OnActivate(this);
}

void TCustomForm::DoHide() {
  SetVisible(false);
  if (OnHide) OnHide(this);
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  // Inside a modal loop, Close only sets mrCancel, unless a result is already set. The loop in
  // ShowModal then asks CloseQuery and hides the form.
  if (modal_) {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  // OnClose may change the default caHide; caNone cancels the close.
  if (action == caNone) return;
  TApplication* application = Application();
  // Closing the main form also ends the application, and hiding still follows.
  if (application->MainForm() == this) {
    application->Terminate();
  }
  // Closing a form that is already hidden reports nothing.
  if (Visible()) {
    DoHide();
    application->Driver().FormClosed(*this, mrNone);
  }
}

void TCustomForm::SetActiveControl(TWinControl* Value) {
  if (Value == activeControl_) return;
  // While loading, or while the form is hidden, any control may be named, since CanFocus would
  // fail before the form shows.
  if (Value != nullptr && !ComponentState().Contains(csLoading) && Visible() &&
      !Value->CanFocus()) {
    throw EInvalidOperation("Cannot focus a disabled or invisible window");
  }
  TWinControl* old = activeControl_;
  activeControl_ = Value;
  // Asks to be told when the control is removed, so Notification can drop the pointer.
  if (Value != nullptr) Value->FreeNotification(this);
  // OnExit of the old control runs before OnEnter of the new one, and both run after
  // activeControl_ has changed.
  if (old != nullptr && old->OnExit) old->OnExit(old);
  if (Value != nullptr && Value->OnEnter) Value->OnEnter(Value);
}

void TCustomForm::SelectNext(bool GoForward) {
  const auto tabs = TabList();
  if (tabs.empty()) return;
  const auto it = std::find(tabs.begin(), tabs.end(), activeControl_);
  const auto count = static_cast<std::ptrdiff_t>(tabs.size());
  // When nothing is active, going forward starts before the first entry, and going back starts at
  // the first entry so the step wraps to the last.
  std::ptrdiff_t index = it == tabs.end() ? (GoForward ? -1 : 0) : it - tabs.begin();
  // Adding count before the second modulo brings negative remainders into range. With 3 entries,
  // going back from 0 gives ((0 - 1) % 3 + 3) % 3 = 2.
  index = ((index + (GoForward ? 1 : -1)) % count + count) % count;
  SetActiveControl(tabs[static_cast<size_t>(index)]);
}

TButton* TCustomForm::DefaultButton() const {
  // The first matching button in AllControls preorder wins.
  for (TControl* control : AllControls(*this)) {
    auto* button = dynamic_cast<TButton*>(control);
    if (button != nullptr && button->Default() && button->Showing() && button->EnabledChain()) {
      return button;
    }
  }
  return nullptr;
}

TButton* TCustomForm::CancelButton() const {
  for (TControl* control : AllControls(*this)) {
    auto* button = dynamic_cast<TButton*>(control);
    if (button != nullptr && button->Cancel() && button->Showing() && button->EnabledChain()) {
      return button;
    }
  }
  return nullptr;
}

TControl* TCustomForm::FindControl(const std::string& Name) const {
  for (TControl* control : AllControls(*this)) {
    // Matches descendants by Name through SameText; the form itself is not considered.
    if (SameText(control->Name(), Name)) return control;
  }
  return nullptr;
}

void TCustomForm::PaintTo(TCanvas& Canvas) {
  // Controls paint in their own coordinates; the display list keeps them
  // apart by order, which is enough for checks of what a control draws.
  for (TControl* control : AllControls(*this)) {
    if (control->Showing()) control->Paint(Canvas);
  }
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == activeControl_) activeControl_ = nullptr;
}

// ---------------------------------------------------------------- TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
  RegisterStandardControls();
}

TApplication::~TApplication() {
  Destroying();
  // Forms go first, while the driver they may report to still exists.
  while (ComponentCount() > 0) {
    std::unique_ptr<TComponent> form(Components(ComponentCount() - 1));
    RemoveComponent(form.get());
  }
}

void TApplication::Run() {
  // Without a main form nothing is shown and Run returns at once.
  if (mainForm_ == nullptr) return;
  TFormsDriver& driver = Driver();
  mainForm_->DoShow();
  driver.FormShown(*mainForm_);
  // Ends when the application terminates, when the main form is removed (Notification clears
  // mainForm_), or when it is hidden.
  while (!terminated_ && mainForm_ != nullptr && mainForm_->Visible()) {
    try {
      driver.Step(*mainForm_);
      // A result on the main form goes through the non-modal close path, with CloseQuery and
      // OnClose.
      if (mainForm_->ModalResult() != mrNone) mainForm_->Close();
    } catch (const EDriverError&) {
      throw;
    } catch (const std::exception& e) {
      HandleException(e);
    }
  }
}

void TApplication::ProcessMessages() {
  Driver().ProcessMessages();
}

void TApplication::HandleException(const std::exception& E) {
  // EAbort is dropped silently. An OnException handler replaces the stderr line.
  if (dynamic_cast<const EAbort*>(&E) != nullptr) return;
  if (OnException) {
    OnException(this, E);
    return;
  }
  std::fprintf(stderr, "%s\n", E.what());
  std::fflush(stderr);
}

TFormsDriver& TApplication::Driver() {
  // Built on first use from the environment. Calling SetDriver before that skips the environment
  // choice.
  if (!driver_) driver_ = CreateDriverFromEnvironment();
  return *driver_;
}

void TApplication::SetDriver(std::unique_ptr<TFormsDriver> Value) {
  // Replacing the driver destroys the previous one, together with any transcript file it owned.
  driver_ = std::move(Value);
}

TCustomForm* TApplication::ActiveForm() const {
  // Top of the modal stack, otherwise the main form, which may be null.
  return modalForms_.empty() ? mainForm_ : modalForms_.back();
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == mainForm_) mainForm_ = nullptr;
}

TApplication* Application() {
  auto& application = TheApplication();
  if (!application) application = std::make_unique<TApplication>(nullptr);
  return application.get();
}

void FreeApplication() {
  // Destroys the application and its forms; the next Application() call makes a new one.
  TheApplication().reset();
}

}  // namespace plat
