/*
 * Keeps the control tree. Each TControl holds its geometry, caption text, visibility, enabled
 * state, color and font. A TWinControl also keeps an ordered child list and a separate tab order
 * made of its windowed children. SetParent keeps the links through InsertControl and
 * RemoveControl, so both lists and each child's parent_ stay in step. Size and alignment changes
 * call Realign on the parent, which lays out the aligned children in its client area and recurses.
 * Caption and font changes flow down the tree through TextChanged and ParentFontChanged, and free
 * helpers map modal results to names and walk a whole subtree.
 */
#include "platform/forms/Controls.h"

#include <algorithm>

#include "platform/forms/Forms.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace plat {

namespace {

// One name table shared by the three lookups below, built on first call as a function-local
// static.
const std::vector<std::pair<std::string, TModalResult>>& ModalResults() {
  static const std::vector<std::pair<std::string, TModalResult>> names = {
      {"mrNone", mrNone},         {"mrOk", mrOk},
      {"mrCancel", mrCancel},     {"mrAbort", mrAbort},
      {"mrRetry", mrRetry},       {"mrIgnore", mrIgnore},
      {"mrYes", mrYes},           {"mrNo", mrNo},
      {"mrAll", mrAll},           {"mrNoToAll", mrNoToAll},
      {"mrYesToAll", mrYesToAll},
  };
  return names;
}

}  // namespace

// Reverse lookup by value. A value with no entry comes back as its decimal text, so 42 gives "42".
std::string ModalResultName(TModalResult Value) {
  for (const auto& item : ModalResults()) {
    if (item.second == Value) return item.first;
  }
  return std::to_string(Value);
}

// A name matches with or without its two-letter prefix, both compared through SameText, so "mrOk"
// and "Ok" both give mrOk. An unknown name gives mrNone rather than failing.
TModalResult ModalResultByName(const std::string& Name) {
  for (const auto& item : ModalResults()) {
    if (SameText(item.first, Name) || SameText(item.first.substr(2), Name)) return item.second;
  }
  return mrNone;
}

// The same pairs with the values widened to int64_t, copied once from the table above.
const std::vector<std::pair<std::string, int64_t>>& ModalResultIdents() {
  static const std::vector<std::pair<std::string, int64_t>> idents = [] {
    std::vector<std::pair<std::string, int64_t>> list;
    for (const auto& item : ModalResults()) list.emplace_back(item.first, item.second);
    return list;
  }();
  return idents;
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  // A font set directly on this control stops following the parent's font. ParentFontChanged
  // detaches this handler while it copies, so the copy does not clear the flag.
  font_.OnChange = [this](TObject*) {
    parentFont_ = false;
    TextChanged();
  };
  // An owner that is itself a windowed control also becomes the parent.
  if (auto* parent = dynamic_cast<TWinControl*>(AOwner)) SetParent(parent);
}

TControl::~TControl() {
  // Unlinks from the parent's lists so the parent keeps no pointer to a destroyed control.
  if (parent_ != nullptr) parent_->RemoveControl(this);
}

// Built once on first call and shared by every instance. Subclasses extend it by passing it to
// their own TPublished, as TWinControl does below.
const TPropList& TControl::PublishedProperties() const {
  static const TPropList list =
      TPublished<TControl>(TComponent::PublishedProperties())
          .Integer("Left", &TControl::Left, &TControl::SetLeft, 0)
          .Integer("Top", &TControl::Top, &TControl::SetTop, 0)
          .Integer("Width", &TControl::Width, &TControl::SetWidth, 0)
          .Integer("Height", &TControl::Height, &TControl::SetHeight, 0)
          .Enumeration("Align", &TControl::Align, &TControl::SetAlign,
                       {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"}, alNone)
          .String("Caption", &TControl::Caption, &TControl::SetCaption)
          .Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled, true)
          .Boolean("Visible", &TControl::Visible, &TControl::SetVisible, true)
          .NamedInteger("Color", &TControl::Color, &TControl::SetColor, clBtnFace, ColorIdents())
          .Persistent("Font", [](TControl& c) -> TFont& { return c.Font(); })
          .Boolean("ParentFont", &TControl::ParentFont, &TControl::SetParentFont, true)
          .Boolean("AutoSize", &TControl::AutoSize, &TControl::SetAutoSize, false)
          .Integer("Tag", &TControl::Tag, &TControl::SetTag, 0)
          .String("Hint", &TControl::Hint, &TControl::SetHint)
          .Event("OnClick", &TControl::OnClick, &TControl::EventBindings);
  return list;
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == parent_) return;
  // Walks up from the new parent. If this control is on that chain, linking would make a cycle,
  // for example a panel placed inside its own child.
  for (TWinControl* p = AParent; p != nullptr; p = p->parent_) {
    if (p == this) throw EInvalidOperation("A control cannot be its own parent");
  }
  // Leaves the old parent before joining the new one; InsertControl is what sets parent_.
  if (parent_ != nullptr) parent_->RemoveControl(this);
  if (AParent != nullptr) AParent->InsertControl(this);
  // A control that follows its parent's font takes the new parent's font at once.
  if (parentFont_ && parent_ != nullptr) ParentFontChanged();
}

// The search starts at this control itself, so a form returns itself. Gives null when no form is
// above.
TCustomForm* TControl::ParentForm() const {
  const TControl* control = this;
  while (control != nullptr) {
    if (auto* form = dynamic_cast<const TCustomForm*>(control))
      return const_cast<TCustomForm*>(form);
    control = control->parent_;
  }
  return nullptr;
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  left_ = ALeft;
  top_ = ATop;
  // Negative sizes are stored as 0.
  width_ = std::max(0, AWidth);
  height_ = std::max(0, AHeight);
  // Aligned controls get their final place from the parent's Realign, which may overwrite the
  // values just stored. While loading, no realign runs here.
  if (parent_ != nullptr && align_ != alNone && !ComponentState().Contains(csLoading)) {
    parent_->Realign();
  }
}

void TControl::SetAlign(TAlign Value) {
  // Realigns even when the value is unchanged.
  align_ = Value;
  if (parent_ != nullptr) parent_->Realign();
}

void TControl::SetText(const std::string& Value) {
  // Setting the same text does nothing, so TextChanged and auto-sizing run only on a real change.
  if (Value == text_) return;
  text_ = Value;
  TextChanged();
}

void TControl::SetEnabled(bool Value) {
  enabled_ = Value;
}

void TControl::SetVisible(bool Value) {
  visible_ = Value;
}

// True only when this control and every ancestor are visible. A visible control on a hidden panel
// is not showing.
bool TControl::Showing() const {
  for (const TControl* c = this; c != nullptr; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

// Same upward walk as Showing, but for the enabled flag.
bool TControl::EnabledChain() const {
  for (const TControl* c = this; c != nullptr; c = c->parent_) {
    if (!c->enabled_) return false;
  }
  return true;
}

void TControl::SetColor(TColor Value) {
  color_ = Value;
}

void TControl::SetParentFont(bool Value) {
  // Turning the flag off keeps the current font. Turning it on copies the parent's font at once.
  parentFont_ = Value;
  if (Value && parent_ != nullptr) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  // Also the entry point for the cascade from a parent's TextChanged, so controls that set their
  // own font must ignore it.
  if (!parentFont_ || parent_ == nullptr) return;
  // The handler installed in the constructor clears parentFont_. It is moved out for the copy and
  // put back afterwards, so copying the parent's font cannot turn the flag off.
  TNotifyEvent saved = std::move(font_.OnChange);
  font_.OnChange = nullptr;
  font_.Assign(&parent_->Font());
  font_.OnChange = std::move(saved);
  TextChanged();
}

void TControl::SetAutoSize(bool Value) {
  autoSize_ = Value;
  // Turning auto-size off leaves the current size as it is.
  if (Value) AdjustSize();
}

// Runs after a text or font change. It re-sizes when auto-sized, then notifies each direct child.
// Each child that follows the parent's font copies it and runs its own TextChanged, so the change
// reaches the whole subtree.
void TControl::TextChanged() {
  if (autoSize_) AdjustSize();
  if (auto* win = dynamic_cast<TWinControl*>(this)) {
    for (TControl* child : win->controls_) child->ParentFontChanged();
  }
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// Base controls draw nothing.
void TControl::Paint(TCanvas&) {}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
  // TControl's constructor gave this control its parent before it was a
  // TWinControl, so the parent could not yet see it is one.
  if (Parent() != nullptr) Parent()->tabOrder_.push_back(this);
}

TWinControl::~TWinControl() {
  // Children are not destroyed here. Clearing their parent_ keeps their destructors and any later
  // SetParent from calling back into this control.
  for (TControl* child : controls_) child->parent_ = nullptr;
  controls_.clear();
  tabOrder_.clear();
}

const TPropList& TWinControl::PublishedProperties() const {
  static const TPropList list =
      TPublished<TWinControl>(TControl::PublishedProperties())
          .Integer("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder, -1)
          .Boolean("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop, false)
          .Event("OnEnter", &TWinControl::OnEnter, &TWinControl::EventBindings)
          .Event("OnExit", &TWinControl::OnExit, &TWinControl::EventBindings);
  return list;
}

void TWinControl::InsertControl(TControl* AControl) {
  // New children go last in both lists, so tab order starts out as insertion order.
  controls_.push_back(AControl);
  AControl->parent_ = this;
  // Only windowed children take part in the tab order.
  if (auto* win = dynamic_cast<TWinControl*>(AControl)) tabOrder_.push_back(win);
}

void TWinControl::RemoveControl(TControl* AControl) {
  // Erase-remove drops every copy of the pointer from both lists. A non-windowed pointer simply
  // finds nothing in tabOrder_.
  controls_.erase(std::remove(controls_.begin(), controls_.end(), AControl), controls_.end());
  tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), AControl), tabOrder_.end());
  AControl->parent_ = nullptr;
}

// Position in the parent's tab list, or -1 when there is no parent or the control is not listed.
int32_t TWinControl::TabOrder() const {
  if (Parent() == nullptr) return -1;
  const auto& order = Parent()->tabOrder_;
  const auto it = std::find(order.begin(), order.end(), this);
  return it == order.end() ? -1 : static_cast<int32_t>(it - order.begin());
}

void TWinControl::SetTabOrder(int32_t Value) {
  // Negative values and parentless controls are ignored.
  if (Parent() == nullptr || Value < 0) return;
  auto& order = Parent()->tabOrder_;
  order.erase(std::remove(order.begin(), order.end(), this), order.end());
  // Too large an index puts the control last. With order A, B, C, setting A to 10 removes A
  // (leaving B, C), clamps 10 to 2 and gives B, C, A.
  const size_t at = std::min(static_cast<size_t>(Value), order.size());
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), this);
}

// Walks depth first, and each windowed child with TabStop comes before its own descendants. A
// hidden or disabled child drops out with its whole subtree. A child without TabStop is skipped,
// but its descendants still count.
std::vector<TWinControl*> TWinControl::TabList() const {
  std::vector<TWinControl*> list;
  for (TWinControl* child : tabOrder_) {
    if (!child->Visible() || !child->Enabled()) continue;
    if (child->TabStop()) list.push_back(child);
    for (TWinControl* inner : child->TabList()) list.push_back(inner);
  }
  return list;
}

// Unlike Enabled alone, this needs every ancestor to be visible and enabled.
bool TWinControl::CanFocus() const {
  return Showing() && EnabledChain();
}

// Focus means being the form's ActiveControl, so a control without a form is never focused.
bool TWinControl::Focused() const {
  const TCustomForm* form = ParentForm();
  return form != nullptr && form->ActiveControl() == this;
}

void TWinControl::SetFocus() {
  TCustomForm* form = ParentForm();
  if (form == nullptr) throw EInvalidOperation("Control " + Name() + " has no parent window");
  form->SetActiveControl(this);
}

void TWinControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // Compared before the base call overwrites the stored size, so a pure move does not lay out the
  // children again.
  const bool resized = AWidth != Width() || AHeight != Height();
  TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (resized) Realign();
}

// Shares out the client rect among visible aligned children, in one pass per alignment kind. Each
// placement shrinks the remaining area.
void TWinControl::Realign() {
  TRect area = ClientRect();
  auto place = [&](TAlign which) {
    for (TControl* c : controls_) {
      if (c->align_ != which || !c->Visible()) continue;
      switch (which) {
        case alTop:
          c->left_ = area.Left, c->top_ = area.Top, c->width_ = area.Right - area.Left;
          area.Top += c->height_;
          break;
        case alBottom:
          c->left_ = area.Left, c->width_ = area.Right - area.Left;
          c->top_ = area.Bottom - c->height_;
          area.Bottom -= c->height_;
          break;
        case alLeft:
          c->left_ = area.Left, c->top_ = area.Top, c->height_ = area.Bottom - area.Top;
          area.Left += c->width_;
          break;
        case alRight:
          c->top_ = area.Top, c->height_ = area.Bottom - area.Top;
          c->left_ = area.Right - c->width_;
          area.Right -= c->width_;
          break;
        case alClient:
          c->left_ = area.Left, c->top_ = area.Top;
          // Only this pass clamps at zero, for when the bands have used up the area.
          c->width_ = std::max(0, area.Right - area.Left);
          c->height_ = std::max(0, area.Bottom - area.Top);
          break;
        case alNone:
          break;
      }
      // Only visible aligned children are recursed into, after their own size is set.
      if (auto* win = dynamic_cast<TWinControl*>(c)) win->Realign();
    }
  };
  // The pass order gives top and bottom bands the full width, left and right bands only the
  // remaining height, and client children the rest. Example: a 100 by 80 client with a top child
  // of height 10, a bottom child of height 20 and a left child of width 30. The top child sits at
  // 0,0 with width 100, the bottom one at top 60, and the left one at 0,10 with height 50. A
  // client child then gets 30,10 with size 70 by 50, and several alClient children all get that
  // same rect.
  for (TAlign which : {alTop, alBottom, alLeft, alRight, alClient}) place(which);
}

// Preorder walk of every descendant, excluding Root itself. Each windowed child's subtree follows
// directly after it.
std::vector<TControl*> AllControls(const TWinControl& Root) {
  std::vector<TControl*> all;
  for (int32_t i = 0; i < Root.ControlCount(); ++i) {
    TControl* child = Root.Controls(i);
    all.push_back(child);
    if (auto* win = dynamic_cast<TWinControl*>(child)) {
      for (TControl* inner : AllControls(*win)) all.push_back(inner);
    }
  }
  return all;
}

}  // namespace plat
