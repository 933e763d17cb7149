/*
 * Runs forms on a character terminal. It draws the current form as text lines, numbers the
 * controls that can act, reads single keys with echo off, and turns each key into a click, an
 * edit, a list choice or a form action. A form shown without being modal gets a one-line progress
 * display; it is redrawn in place as its bars move, and Escape can cancel it through the form's
 * cancel button. TFormWatch holds that form through free notification so a closed or freed form is
 * dropped. Message boxes and input queries write their outcome with Record.
 */
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/forms/FormsDriver.h"
#include "platform/forms/StdCtrls.h"

namespace plat {

namespace {

constexpr int kEscape = 27;

// Keys one at a time without echo while it lives; restores the terminal.
class RawMode {
 public:
  // If the terminal settings cannot be read, the object stays inactive and the destructor changes
  // nothing.
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With VMIN 1 and VTIME 0, each read waits for at least one byte and returns without waiting
    // for Enter.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

char KeyOf(size_t index) {
  // Indexes 0 to 8 give '1' to '9', and later ones continue from 'a': index 9 gives 'a' and index
  // 34 gives 'z'.
  return index < 9 ? static_cast<char>('1' + index) : static_cast<char>('a' + (index - 9));
}

// The accelerator underlined, as a terminal shows it.
std::string Shown(const std::string& caption) {
  // Wraps the caption's accelerator in the ANSI underline-on and underline-off sequences.
  return MarkedCaption(caption, "\x1b[4m", "\x1b[24m");
}

// A control as a person reads it: its caption or what it holds, never its
// name.
std::string Describe(TControl* c) {
  const std::string caption = Shown(c->Caption());
  // Checked before the other types; a TRadioButton is a TCheckBox, so it is also shown with a [x]
  // or [ ] box.
  if (auto* box = dynamic_cast<TCheckBox*>(c)) {
    return std::string(box->Checked() ? "[x] " : "[ ] ") + caption;
  }
  // Uses DisplayText, so a password edit shows only its mask characters.
  if (auto* edit = dynamic_cast<TEdit*>(c)) return "[" + edit->DisplayText() + "]";
  if (auto* list = dynamic_cast<TCustomListControl*>(c)) {
    const int32_t i = list->ItemIndex();
    // The "Caption: " prefix is added only when the list has a caption.
    return (caption.empty() ? std::string() : caption + ": ") +
           (i >= 0 ? list->Items().Strings(i) : std::string("(none)"));
  }
  if (auto* tree = dynamic_cast<TFolderTree*>(c)) return "Folder: " + tree->SelectedPath();
  return "<" + caption + ">";
}

// The progress line's text: the form's texts, then each bar's caption and
// percent.
std::string ProgressText(const TCustomForm& form) {
  const TProgressView view = ProgressViewOf(form);
  std::string text = view.Text;
  for (const TProgressView::TBarView& bar : view.Bars) {
    // Each bar adds two spaces, then its caption (if any), then its percent.
    text += "  " + (bar.Caption.empty() ? "" : bar.Caption + " ") +
            std::to_string(bar.Bar->Percent()) + "%";
  }
  return text;
}

}  // namespace

// Keeps the form whose progress is shown and forgets it when it goes.
class TTerminalDriver::TFormWatch : public TComponent {
 public:
  TFormWatch() : TComponent(nullptr) {}
  TCustomForm* Form() const { return form_; }
  // Drops the free notification on the old form before switching, so a form that is no longer
  // watched cannot clear the new one.
  void Watch(TCustomForm* Form) {
    if (Form == form_) return;
    if (form_ != nullptr) form_->RemoveFreeNotification(this);
    form_ = Form;
    if (form_ != nullptr) form_->FreeNotification(this);
  }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // Forgets the form when it is freed, so the driver never reads a freed form.
    if (Operation == opRemove && AComponent == form_) form_ = nullptr;
  }

 private:
  TCustomForm* form_ = nullptr;
};

TTerminalDriver::TTerminalDriver(int In, int Out)
    : in_(In), out_(Out), progress_(std::make_unique<TFormWatch>()) {}

TTerminalDriver::~TTerminalDriver() = default;

void TTerminalDriver::Write(const std::string& Text) {
  size_t done = 0;
  while (done < Text.size()) {
    // Repeats until the whole text is written, because one write may take only part of it. An
    // interrupted call is retried.
    const ssize_t n = ::write(out_, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write, or one that wrote nothing, ends the output with EInOutError.
    if (n <= 0) throw EInOutError("Cannot write to the terminal");
    done += static_cast<size_t>(n);
  }
}

int TTerminalDriver::ReadKey() {
  // Raw mode lasts only for this one read; the terminal is restored when ReadKey returns or
  // throws.
  RawMode raw(in_);
  unsigned char key = 0;
  while (true) {
    const ssize_t n = ::read(in_, &key, 1);
    if (n == 1) return key;
    if (n < 0 && errno == EINTR) continue;
    // Reached when the read returns 0 (end of input) or fails with anything other than EINTR.
    throw EDriverError("End of input at the terminal");
  }
}

std::string TTerminalDriver::ReadLine(const std::string& Prompt, const std::string& Current) {
  Write(Prompt + " [" + Current + "]: ");
  std::string line;
  while (true) {
    const int key = ReadKey();
    if (key == '\r' || key == '\n') break;
    if (key == kEscape) {
      Write("\r\n");
      // Throws EAbort after moving to a new line; callers catch it to leave their value unchanged.
      throw EAbort("Input cancelled");
    }
    // Treats DEL (127) and backspace (8) the same. It removes the last byte and rubs it out on
    // screen with back, space, back.
    if (key == 127 || key == 8) {
      if (!line.empty()) {
        line.pop_back();
        Write("\b \b");
      }
      continue;
    }
    line += static_cast<char>(key);
    Write(std::string(1, static_cast<char>(key)));
  }
  Write("\r\n");
  // An empty line keeps the current value, so pressing Enter alone accepts what is shown in
  // brackets.
  return line.empty() ? Current : line;
}

int TTerminalDriver::PollKey() {
  RawMode raw(in_);
  pollfd fd{in_, POLLIN, 0};
  // A timeout of 0 only checks for input and does not wait; -1 means no key is ready.
  if (::poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) return -1;
  unsigned char key = 0;
  return ::read(in_, &key, 1) == 1 ? key : -1;
}

void TTerminalDriver::EndProgress() {
  // Writes the newline only when a progress line is on screen, so calling this twice is harmless.
  if (progressLine_.empty()) return;
  progressLine_.clear();
  Write("\r\n");
}

void TTerminalDriver::DrawProgress() {
  TCustomForm* form = progress_->Form();
  if (form == nullptr || !form->Visible()) return;
  std::string line = ProgressText(*form);
  if (form->CancelButton() != nullptr)
    line += "  (Esc = " + Unaccelerated(form->CancelButton()->Caption()) + ")";
  // Skips output when the line is unchanged, so ProcessMessages can call this often without
  // rewriting the same text.
  if (line == progressLine_) return;
  progressLine_ = line;
  // Back to the start of the line and clear what the last one left.
  Write("\r" + line + "\x1b[K");
}

void TTerminalDriver::FormShown(TCustomForm& Form) {
  TFormsDriver::FormShown(Form);
  // A modal form is drawn when it waits for a key; one shown while work
  // goes on gets its title now.
  if (Form.Modal()) return;
  EndProgress();
  Write("\r\n== " + Form.Caption() + " ==\r\n");
}

void TTerminalDriver::FormClosed(TCustomForm& Form, TModalResult Result) {
  // Ends and forgets the progress line before the base class handles the close.
  if (&Form == progress_->Form()) {
    EndProgress();
    progress_->Watch(nullptr);
  }
  TFormsDriver::FormClosed(Form, Result);
}

void TTerminalDriver::ProcessMessages() {
  TCustomForm* form = progress_->Form();
  if (form == nullptr || !form->Visible()) return;
  DrawProgress();
  // Checks for Escape without blocking; any other key that is waiting is read and discarded.
  if (PollKey() != kEscape) return;
  // Escape does nothing when the form has no cancel button.
  if (TButton* cancel = form->CancelButton()) {
    EndProgress();
    cancel->Click();
  }
}

void TTerminalDriver::Draw(TCustomForm& Form) {
  EndProgress();
  shown_.clear();
  std::string screen = "\r\n== " + Form.Caption() + " ==\r\n";
  for (TControl* c : AllControls(Form)) {
    // Hidden controls are skipped entirely and get no key.
    if (!c->Showing()) continue;
    if (dynamic_cast<TLabel*>(c) != nullptr) {
      if (!c->Caption().empty()) screen += "  " + Unaccelerated(c->Caption()) + "\r\n";
      continue;
    }
    if (auto* memo = dynamic_cast<TMemo*>(c)) {
      for (int32_t i = 0; i < memo->Lines().Count(); ++i)
        screen += "  | " + memo->Lines().Strings(i) + "\r\n";
      continue;
    }
    if (auto* bar = dynamic_cast<TProgressBar*>(c)) {
      screen += "  " + std::to_string(bar->Percent()) + "%\r\n";
      continue;
    }
    const bool acts =
        dynamic_cast<TButton*>(c) != nullptr || dynamic_cast<TCheckBox*>(c) != nullptr ||
        dynamic_cast<TEdit*>(c) != nullptr || dynamic_cast<TCustomListControl*>(c) != nullptr ||
        dynamic_cast<TFolderTree*>(c) != nullptr;
    // At most 35 controls get keys, which keeps KeyOf within '1'-'9' and 'a'-'z'.
    if (!acts || shown_.size() >= 35) continue;
    const bool enabled = c->EnabledChain();
    screen +=
        std::string("  ") + (enabled ? KeyOf(shown_.size()) : '-') + ") " + Describe(c) + "\r\n";
    // A disabled control is shown with '-' and takes a null slot. This keeps each later control's
    // slot index equal to the index KeyOf used for its key.
    shown_.push_back(enabled ? c : nullptr);
  }
  std::string keys = "Key";
  if (TButton* def = Form.DefaultButton()) keys += ", Enter = " + Unaccelerated(def->Caption());
  if (TButton* cancel = Form.CancelButton()) keys += ", Esc = " + Unaccelerated(cancel->Caption());
  Write(screen + keys + ": ");
}

void TTerminalDriver::Step(TCustomForm& Form) {
  Draw(Form);
  const int key = ReadKey();
  Write("\r\n");
  TControl* target = nullptr;
  if (key == '\r' || key == '\n') {
    // With no default button the target stays null and Enter does nothing.
    target = Form.DefaultButton();
  } else if (key == kEscape) {
    target = Form.CancelButton();
    if (target == nullptr) {
      // Escape on a form without a cancel button closes the form directly.
      Form.Close();
      return;
    }
  } else if (key == '\t') {
    Form.SelectNext(true);
    return;
  } else {
    for (size_t i = 0; i < shown_.size(); ++i) {
      // Keys are compared with the KeyOf value for each slot; a disabled control's null slot
      // leaves the target null.
      if (KeyOf(i) == key) target = shown_[i];
    }
  }
  if (target == nullptr) return;  // a key that means nothing here
  try {
    if (auto* edit = dynamic_cast<TEdit*>(target)) {
      edit->SetText(ReadLine("Text", edit->Text()));
      uint16_t code = 0;
      // After new text is set, OnKeyUp runs once with key code 0.
      if (edit->OnKeyUp) edit->OnKeyUp(edit, code);
    } else if (auto* list = dynamic_cast<TCustomListControl*>(target)) {
      std::string items;
      for (int32_t i = 0; i < list->Items().Count(); ++i) {
        items += "    " + std::to_string(i + 1) + ") " + list->Items().Strings(i) + "\r\n";
      }
      Write(items);
      // Items are numbered from 1 on screen. Empty input keeps the current number, so "0" with no
      // selection stays at no selection.
      const std::string line = ReadLine("Number", std::to_string(list->ItemIndex() + 1));
      // Typing "2" selects index 1. Text that is not a number reads as 0 and gives -1, which
      // clears the selection; out-of-range numbers also become -1 in SetItemIndex.
      list->SetItemIndex(std::atoi(line.c_str()) - 1);
    } else if (auto* tree = dynamic_cast<TFolderTree*>(target)) {
      tree->SetSelectedPath(ReadLine("Folder", tree->SelectedPath()));
    } else {
      target->Click();
    }
  } catch (const EAbort&) {
    // Escape while typing leaves the control as it was.
  }
}

TModalResult TTerminalDriver::MessageBox(const std::string& Text, TMsgDlgType Type,
                                         TMsgDlgButtons Buttons) {
  EndProgress();
  std::vector<TMsgDlgBtn> buttons;
  std::string screen = "\r\n[" + MsgDlgTypeName(Type) + "] " + Text + "\r\n";
  // Lists the requested buttons in enum order from mbYes to mbYesToAll, and numbers them with
  // KeyOf in that order.
  for (int b = mbYes; b <= mbYesToAll; ++b) {
    const auto button = static_cast<TMsgDlgBtn>(b);
    if (!Buttons.Contains(button)) continue;
    screen += std::string("  ") + KeyOf(buttons.size()) + ") " + ButtonCaption(button) + "\r\n";
    buttons.push_back(button);
  }
  const TMsgDlgBtn def = DefaultButtonOf(Buttons);
  Write(screen + "Key, Enter = " + ButtonCaption(def) + ": ");
  while (true) {
    const int key = ReadKey();
    std::optional<TMsgDlgBtn> chosen;
    if (key == '\r' || key == '\n') chosen = def;
    // Escape answers only when Cancel is one of the offered buttons; otherwise the loop keeps
    // waiting.
    if (key == kEscape && Buttons.Contains(mbCancel)) chosen = mbCancel;
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (KeyOf(i) == key) chosen = buttons[i];
    }
    // Keys that choose nothing are ignored and the prompt stays open.
    if (!chosen) continue;
    Write("\r\n");
    Record("message " + MsgDlgTypeName(Type) + " " + QuoteText(Text) + " -> " +
           ButtonCaption(*chosen));
    return ButtonResult(*chosen);
  }
}

bool TTerminalDriver::InputQuery(const std::string& Caption, const std::string& Prompt,
                                 std::string& Value) {
  EndProgress();
  Write("\r\n" + Caption + "\r\n");
  try {
    // Value is assigned only when ReadLine returns, so a cancelled query leaves the caller's value
    // unchanged.
    Value = ReadLine(Prompt, Value);
  } catch (const EAbort&) {
    Record("input " + QuoteText(Prompt) + " -> cancel");
    return false;
  }
  Record("input " + QuoteText(Prompt) + " -> " + QuoteText(Value));
  return true;
}

void TTerminalDriver::Status(const std::string& Text) {
  // The base class always sees the text, including an empty one.
  TFormsDriver::Status(Text);
  // An empty status only clears the status line.
  if (Text.empty()) return;
  EndProgress();
  Write(Text + "\r\n");
}

void TTerminalDriver::Progress(const TProgressBar& Bar) {
  TFormsDriver::Progress(Bar);
  TCustomForm* form = Bar.ParentForm();
  // A modal form's bars are drawn with the form; a form shown while work
  // goes on gets the progress line.
  if (form == nullptr || form->Modal()) return;
  progress_->Watch(form);
  DrawProgress();
}

}  // namespace plat
