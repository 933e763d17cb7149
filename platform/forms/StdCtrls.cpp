/*
 * Implements the standard form controls: labels, edits, memos, buttons, check and radio boxes,
 * lists, pages, tabs, progress bars, images and a folder tree. Each control builds its published
 * property list once, on top of its parent class's list, naming each property with its getter,
 * setter, default and event binding. Setters change state only when the value really changes, and
 * only then fire OnChange, which the list and page controls hold back while the component is
 * loading. Radio buttons, page controls and memos keep linked state in step: sibling buttons, page
 * visibility, and the memo's lines with its text. RegisterStandardControls makes every class known
 * by its own name.
 */
#include "platform/forms/StdCtrls.h"

#include <algorithm>

#include "platform/forms/Forms.h"
#include "platform/forms/FormsDriver.h"
#include "platform/rtl/ComponentText.h"
#include "platform/rtl/Exceptions.h"

namespace plat {

namespace {

// Alignment names shared by the Alignment property of both TLabel and TPanel.
const std::vector<std::string> kAlignments = {"taLeftJustify", "taRightJustify", "taCenter"};

// Cuts Text to at most Max bytes without splitting a character.
std::string CutAtCharacter(const std::string& text, int32_t max) {
  // A Max of zero or below means no limit, and text already short enough is returned unchanged.
  if (max <= 0 || static_cast<int32_t>(text.size()) <= max) return text;
  size_t end = static_cast<size_t>(max);
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
  // Turns on AutoSize to match the published default of true, so a freshly built label is stored
  // without that property.
  SetAutoSize(true);
}

const TPropList& TLabel::PublishedProperties() const {
  // Built on the first call and shared by every TLabel afterwards; each property's last argument
  // is the default value.
  static const TPropList list =
      TPublished<TLabel>(TControl::PublishedProperties())
          .Boolean("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize, true)
          .Enumeration("Alignment", &TLabel::Alignment, &TLabel::SetAlignment, kAlignments,
                       taLeftJustify)
          .Boolean("Transparent", &TLabel::Transparent, &TLabel::SetTransparent, false)
          .Boolean("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap, false);
  return list;
}

void TLabel::AdjustSize() {
  // A word-wrapping label keeps the size it was given; only a single-line label shrinks or grows
  // to fit its caption.
  if (wordWrap_) return;
  const int32_t size = Font().Size();
  // Keeps Left and Top and sets the width and height to the caption's measured extent in the
  // current font size.
  TControl::SetBounds(Left(), Top(), MeasureTextWidth(Caption(), size), MeasureTextHeight(size));
}

void TLabel::Paint(TCanvas& Canvas) {
  Canvas.Font().Assign(&Font());
  int32_t x = 0;
  const int32_t width = Canvas.TextWidth(Caption());
  // With Width 100 and a caption 40 wide, right alignment starts the text at 60 and centring
  // starts it at 30. A caption wider than the label gives a negative X.
  if (alignment_ == taRightJustify) x = Width() - width;
  if (alignment_ == taCenter) x = (Width() - width) / 2;
  // A transparent label paints only its text and leaves the background as it was.
  if (!transparent_) {
    Canvas.SetBrushColor(Color());
    Canvas.FillRect(ClientRect());
  }
  Canvas.TextOut(x, 0, Caption());
}

// ---------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  // Both settings match the published defaults, so an edit built with them stores neither
  // property.
  SetColor(clWindow);
}

const TPropList& TEdit::PublishedProperties() const {
  static const TPropList list =
      TPublished<TEdit>(TWinControl::PublishedProperties())
          .String("Text", &TEdit::Text, &TEdit::SetText)
          .Integer("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength, 0)
          .String(
              "PasswordChar",
              [](TEdit& e) {
                // PasswordChar is stored as a char, where 0 means no masking. It is published as a
                // string: 0 maps to "" and any other char to a one-character string.
                return e.PasswordChar() == 0 ? std::string() : std::string(1, e.PasswordChar());
              },
              [](TEdit& e, const std::string& v) { e.SetPasswordChar(v.empty() ? 0 : v[0]); })
          .Boolean("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly, false)
          .Boolean("TabStop", &TEdit::TabStop, &TEdit::SetTabStop, true)
          .NamedInteger("Color", &TEdit::Color, &TEdit::SetColor, clWindow, ColorIdents())
          .Event("OnChange", &TEdit::OnChange, &TEdit::EventBindings);
  return list;
}

void TEdit::SetText(const std::string& Value) {
  // The value is cut first and then compared. A longer value that cuts down to the current text
  // therefore changes nothing and fires no OnChange.
  const std::string cut = CutAtCharacter(Value, maxLength_);
  if (cut == Text()) return;
  TWinControl::SetText(cut);
  if (OnChange) OnChange(this);
}

void TEdit::SetMaxLength(int32_t Value) {
  // Negative lengths are stored as 0, which CutAtCharacter treats as no limit.
  maxLength_ = std::max(0, Value);
}

std::string TEdit::DisplayText() const {
  if (passwordChar_ == 0) return Text();
  size_t characters = 0;
  for (char c : Text()) {
    // Counts only UTF-8 lead bytes, so the mask has one char per character rather than per byte.
    // For example, "aé" (3 bytes) shows as "**" when PasswordChar is '*'.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return std::string(characters, passwordChar_);
}

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetColor(clWindow);
  // Every change to lines_ copies their joined text into the control's own text.
  lines_.OnChange = [this](TObject*) { LinesChanged(); };
}

const TPropList& TMemo::PublishedProperties() const {
  static const TPropList list =
      TPublished<TMemo>(TWinControl::PublishedProperties())
          .Strings("Lines", [](TMemo& m) -> TStrings& { return m.Lines(); })
          .Boolean("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly, false)
          .Boolean("WordWrap", &TMemo::WordWrap, &TMemo::SetWordWrap, true)
          .Boolean("TabStop", &TMemo::TabStop, &TMemo::SetTabStop, true)
          .NamedInteger("Color", &TMemo::Color, &TMemo::SetColor, clWindow, ColorIdents());
  return list;
}

void TMemo::SetText(const std::string& Value) {
  // Set while LinesChanged copies the lines' text, so a SetText call made during that copy is
  // ignored. Without this, the copy would be written back into lines_ and fire another change.
  if (syncing_) return;
  // Writing the text goes through lines_, whose OnChange then brings the control's text back in
  // step.
  lines_.SetText(Value);
}

void TMemo::LinesChanged() {
  syncing_ = true;
  TWinControl::SetText(lines_.Text());
  syncing_ = false;
}

// ---------------------------------------------------------------- buttons

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
}

const TPropList& TButton::PublishedProperties() const {
  static const TPropList list =
      TPublished<TButton>(TWinControl::PublishedProperties())
          .NamedInteger("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, mrNone,
                        ModalResultIdents())
          .Boolean("Default", &TButton::Default, &TButton::SetDefault, false)
          .Boolean("Cancel", &TButton::Cancel, &TButton::SetCancel, false)
          .Boolean("TabStop", &TButton::TabStop, &TButton::SetTabStop, true);
  return list;
}

void TButton::Click() {
  TCustomForm* form = ParentForm();
  // The owning form's modal result is set before the inherited click runs. A button whose
  // ModalResult is mrNone therefore also sets the form's result to mrNone.
  if (form != nullptr) form->SetModalResult(modalResult_);
  TWinControl::Click();
}

const TPropList& TBitBtn::PublishedProperties() const {
  static const TPropList list =
      TPublished<TBitBtn>(TButton::PublishedProperties())
          .Persistent("Glyph", [](TBitBtn& b) -> TPicture& { return b.Glyph(); });
  return list;
}

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
}

const TPropList& TCheckBox::PublishedProperties() const {
  static const TPropList list =
      TPublished<TCheckBox>(TWinControl::PublishedProperties())
          .Boolean("Checked", &TCheckBox::Checked, &TCheckBox::SetChecked, false)
          .Boolean("TabStop", &TCheckBox::TabStop, &TCheckBox::SetTabStop, true);
  return list;
}

void TCheckBox::SetChecked(bool Value) {
  // Sets the flag only and fires no event; radio buttons build on this to uncheck their siblings.
  checked_ = Value;
}

void TCheckBox::Click() {
  // Each click flips the state and then runs the inherited click.
  SetChecked(!checked_);
  TWinControl::Click();
}

void TRadioButton::SetChecked(bool Value) {
  // Only sibling radio buttons are affected: those with the same Parent. A button without a
  // Parent, or one being unchecked, touches no other button.
  TCheckBox::SetChecked(Value);
  if (!Value || Parent() == nullptr) return;
  for (int32_t i = 0; i < Parent()->ControlCount(); ++i) {
    auto* other = dynamic_cast<TRadioButton*>(Parent()->Controls(i));
    // Calls the base setter directly, so unchecking a sibling does not start a new sweep over the
    // siblings.
    if (other != nullptr && other != this) other->TCheckBox::SetChecked(false);
  }
}

void TRadioButton::Click() {
  // Clicking always checks the button and never toggles it, so a checked radio button stays
  // checked. TCheckBox::Click is skipped for this reason.
  SetChecked(true);
  TControl::Click();
}

// ---------------------------------------------------------------- lists

TCustomListControl::TCustomListControl(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  // Any edit to the item list rechecks that ItemIndex still points inside it.
  items_.OnChange = [this](TObject*) { ItemsChanged(); };
}

const TPropList& TCustomListControl::PublishedProperties() const {
  static const TPropList list =
      TPublished<TCustomListControl>(TWinControl::PublishedProperties())
          .Strings("Items", [](TCustomListControl& c) -> TStrings& { return c.Items(); })
          .Integer("ItemIndex", &TCustomListControl::ItemIndex, &TCustomListControl::SetItemIndex,
                   -1)
          .Boolean("TabStop", &TCustomListControl::TabStop, &TCustomListControl::SetTabStop, true)
          .Event("OnChange", &TCustomListControl::OnChange, &TCustomListControl::EventBindings);
  return list;
}

void TCustomListControl::SetItemIndex(int32_t Value) {
  // Any index outside 0..Count-1 becomes -1 (no selection). For example, with 3 items both 3 and
  // -2 give -1.
  if (Value < 0 || Value >= items_.Count()) Value = -1;
  if (Value == itemIndex_) return;
  itemIndex_ = Value;
  // OnChange fires only for a real change and never while the component is loading from its stored
  // text.
  if (OnChange && !ComponentState().Contains(csLoading)) OnChange(this);
}

// Drops a selection that points past the end of the list, without firing OnChange.
void TCustomListControl::ItemsChanged() {
  // Items are read after ItemIndex only when the text says so; keep a
  // choice that still fits.
  if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
}

void TComboBox::SetItemIndex(int32_t Value) {
  TCustomListControl::SetItemIndex(Value);
  // A valid selection copies that item's string into the box text; clearing the selection leaves
  // the text as it is.
  if (ItemIndex() >= 0) SetText(Items().Strings(ItemIndex()));
}

// ---------------------------------------------------------------- containers

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {}

const TPropList& TPanel::PublishedProperties() const {
  static const TPropList list =
      TPublished<TPanel>(TWinControl::PublishedProperties())
          .Enumeration("Alignment", &TPanel::Alignment, &TPanel::SetAlignment, kAlignments,
                       taCenter)
          .Enumeration("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter,
                       {"bvNone", "bvLowered", "bvRaised", "bvSpace"}, bvRaised);
  return list;
}

TImage::TImage(TComponent* AOwner) : TControl(AOwner) {}

const TPropList& TImage::PublishedProperties() const {
  static const TPropList list =
      TPublished<TImage>(TControl::PublishedProperties())
          .Persistent("Picture", [](TImage& i) -> TPicture& { return i.Picture(); })
          .Boolean("Stretch", &TImage::Stretch, &TImage::SetStretch, false);
  return list;
}

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  // A tab sheet fills its page control's client area by default.
  SetAlign(alClient);
}

const TPropList& TTabSheet::PublishedProperties() const {
  static const TPropList list =
      TPublished<TTabSheet>(TWinControl::PublishedProperties())
          .Component("PageControl", &TTabSheet::PageControl, &TTabSheet::SetPageControl);
  return list;
}

TPageControl* TTabSheet::PageControl() const {
  // Null when the sheet has no parent or its parent is not a TPageControl.
  return dynamic_cast<TPageControl*>(Parent());
}

void TTabSheet::SetPageControl(TPageControl* Value) {
  // Moving a sheet to another page control just reparents it; the page list is derived from the
  // parent's controls.
  SetParent(Value);
}

int32_t TTabSheet::PageIndex() const {
  TPageControl* pages = PageControl();
  if (pages == nullptr) return -1;
  // The index counts only tab sheets among the page control's children, so other children do not
  // shift the numbering.
  for (int32_t i = 0; i < pages->PageCount(); ++i) {
    if (pages->Pages(i) == this) return i;
  }
  return -1;
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
}

const TPropList& TPageControl::PublishedProperties() const {
  static const TPropList list =
      TPublished<TPageControl>(TWinControl::PublishedProperties())
          .Component("ActivePage", &TPageControl::ActivePage, &TPageControl::SetActivePage)
          .Event("OnChange", &TPageControl::OnChange, &TPageControl::EventBindings);
  return list;
}

int32_t TPageControl::PageCount() const {
  int32_t count = 0;
  for (int32_t i = 0; i < ControlCount(); ++i) {
    // Other kinds of child control are not counted as pages.
    if (dynamic_cast<TTabSheet*>(Controls(i)) != nullptr) ++count;
  }
  return count;
}

TTabSheet* TPageControl::Pages(int32_t Index) const {
  for (int32_t i = 0; i < ControlCount(); ++i) {
    if (auto* sheet = dynamic_cast<TTabSheet*>(Controls(i))) {
      // The index counts down on each tab sheet only. For example, with children [panel, sheetA,
      // sheetB], an index of 1 skips the panel, passes sheetA at 1, and returns sheetB at 0.
      if (Index-- == 0) return sheet;
    }
  }
  // Reached for a negative index or for one equal to or beyond PageCount.
  throw EListError("Page index out of bounds");
}

void TPageControl::SetActivePage(TTabSheet* Value) {
  // Rejects a sheet parented to another control; null is accepted and means no active page.
  if (Value != nullptr && Value->PageControl() != this) {
    throw EInvalidOperation("Page " + Value->Name() + " is not on " + Name());
  }
  if (Value == activePage_) return;
  activePage_ = Value;
  // Asks to be told when the sheet is freed, so Notification can clear activePage_ before it
  // dangles.
  if (Value != nullptr) Value->FreeNotification(this);
  // Only the active page is visible; a null active page hides every page.
  for (int32_t i = 0; i < PageCount(); ++i) Pages(i)->SetVisible(Pages(i) == Value);
  if (OnChange && !ComponentState().Contains(csLoading)) OnChange(this);
}

int32_t TPageControl::ActivePageIndex() const {
  // Works this out again from the sheet's position on each call, so it follows reordering.
  return activePage_ == nullptr ? -1 : activePage_->PageIndex();
}

void TPageControl::SetActivePageIndex(int32_t Value) {
  // An index out of range clears the active page instead of throwing.
  SetActivePage(Value >= 0 && Value < PageCount() ? Pages(Value) : nullptr);
}

void TPageControl::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  // Clears the pointer that FreeNotification registered for, so a freed active page is not used
  // afterwards.
  if (Operation == opRemove && AComponent == activePage_) activePage_ = nullptr;
}

const TPropList& TTabControl::PublishedProperties() const {
  static const TPropList list =
      TPublished<TTabControl>(TWinControl::PublishedProperties())
          .Strings("Tabs", [](TTabControl& c) -> TStrings& { return c.Tabs(); })
          .Integer("TabIndex", &TTabControl::TabIndex, &TTabControl::SetTabIndex, -1)
          .Event("OnChange", &TTabControl::OnChange, &TTabControl::EventBindings);
  return list;
}

// ---------------------------------------------------------------- progress

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {}

const TPropList& TProgressBar::PublishedProperties() const {
  static const TPropList list =
      TPublished<TProgressBar>(TWinControl::PublishedProperties())
          .Integer("Min", &TProgressBar::Min, &TProgressBar::SetMin, 0)
          .Integer("Max", &TProgressBar::Max, &TProgressBar::SetMax, 100)
          .Integer("Position", &TProgressBar::Position, &TProgressBar::SetPosition, 0)
          .Integer("Step", &TProgressBar::Step, &TProgressBar::SetStep, 10);
  return list;
}

void TProgressBar::SetMin(int32_t Value) {
  min_ = Value;
  if (max_ < min_) max_ = min_;
  // Raising Min above Max drags Max up with it, and the position is then clamped again. For
  // example, with Min 0, Max 100 and Position 50, SetMin(60) moves Position to 60.
  SetPosition(position_);
}

void TProgressBar::SetMax(int32_t Value) {
  max_ = Value;
  // The mirror of SetMin: lowering Max below Min drags Min down, then the position is clamped
  // again.
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
}

void TProgressBar::SetPosition(int32_t Value) {
  Value = std::clamp(Value, min_, max_);
  if (Value == position_) return;
  position_ = Value;
  // The driver is told only when the clamped position actually changes, and not while the
  // component is loading.
  if (!ComponentState().Contains(csLoading)) Application()->Driver().Progress(*this);
}

int32_t TProgressBar::Percent() const {
  if (max_ == min_) return 0;
  // Widens to 64 bits before multiplying by 100, so large ranges cannot overflow. For example,
  // with Min 0, Max 200 and Position 50 the result is 25. An empty range (Max equal to Min) gives
  // 0 instead of dividing by zero.
  return static_cast<int32_t>(static_cast<int64_t>(position_ - min_) * 100 / (max_ - min_));
}

// ---------------------------------------------------------------- folder tree

TFolderTree::TFolderTree(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetColor(clWindow);
}

void TFolderTree::SetSelectedPath(const std::string& Value) {
  if (Value == selectedPath_) return;
  selectedPath_ = Value;
  // Fires only when the path really changes.
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------- registration

void RegisterStandardControls() {
  // Registers each control under its own class name so it can be created by that name.
  RegisterClass<TLabel>("TLabel");
  RegisterClass<TEdit>("TEdit");
  RegisterClass<TMemo>("TMemo");
  RegisterClass<TButton>("TButton");
  RegisterClass<TBitBtn>("TBitBtn");
  RegisterClass<TCheckBox>("TCheckBox");
  RegisterClass<TRadioButton>("TRadioButton");
  RegisterClass<TListBox>("TListBox");
  RegisterClass<TComboBox>("TComboBox");
  RegisterClass<TRadioGroup>("TRadioGroup");
  RegisterClass<TPanel>("TPanel");
  RegisterClass<TImage>("TImage");
  RegisterClass<TTabSheet>("TTabSheet");
  RegisterClass<TPageControl>("TPageControl");
  RegisterClass<TTabControl>("TTabControl");
  RegisterClass<TProgressBar>("TProgressBar");
  RegisterClass<TFolderTree>("TFolderTree");
}

}  // namespace plat
