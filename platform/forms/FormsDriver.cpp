/*
 * Drives forms without a person and records what they do. TFormsDriver keeps a transcript of shown
 * and closed forms, status texts, progress and dialogs, in memory and optionally in a file.
 * TScriptedDriver parses a script of steps once and consumes one step per Step, MessageBox or
 * InputQuery call. It fails with an EScriptError naming the script line when the form or dialog
 * does not fit; steps marked 'after status n' wait and run from ProcessMessages. TAutomaticDriver
 * keeps pressing each form's forward button and answers every dialog with its default button.
 * CreateDriverFromEnvironment picks one driver from environment variables.
 */
#include "platform/forms/FormsDriver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/forms/StdCtrls.h"
#include "platform/rtl/Strings.h"

namespace plat {

namespace {

// Words and quoted strings of a script line; a quoted string keeps a leading
// "'" as its mark. Returns false for an unterminated string.
bool SplitLine(const std::string& line, std::vector<std::string>& words,
               std::vector<bool>& quoted) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A quoted word is a run of quoted pieces and #n codes with no space between them. So
    // 'it''s'#9'x' is one word: it's, the character of code 9, then x.
    if (c == '\'' || c == '#') {
      std::string value;
      while (i < line.size() && (line[i] == '\'' || line[i] == '#')) {
        if (line[i] == '#') {
          size_t j = i + 1;
          int code = 0;
          // The digit loop stops once code reaches 256, so long digit strings cannot overflow. A
          // bare # or a code above 255 fails the line.
          while (j < line.size() && line[j] >= '0' && line[j] <= '9' && code < 256) {
            code = code * 10 + (line[j++] - '0');
          }
          if (j == i + 1 || code > 255) return false;
          value += static_cast<char>(code);
          i = j;
          continue;
        }
        ++i;
        while (true) {
          // Running off the end inside a piece means the string is unterminated.
          if (i >= line.size()) return false;
          if (line[i] == '\'') {
            // A doubled quote inside a piece stands for one quote character.
            if (i + 1 < line.size() && line[i + 1] == '\'') {
              value += '\'';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          value += line[i++];
        }
      }
      words.push_back(value);
      quoted.push_back(true);
      continue;
    }
    // A plain word ends at whitespace or a quote, so click'OK' gives two words. A # inside a plain
    // word stays part of it.
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\'' &&
           line[i] != '\r')
      ++i;
    words.push_back(line.substr(start, i - start));
    quoted.push_back(false);
  }
  return true;
}

}  // namespace

// Removes or marks accelerators: && gives one &, &x gives Before, x, After, and a lone & at the
// end is dropped. With "[" and "]", "&Save && Exit" gives "[S]ave & Exit".
std::string MarkedCaption(const std::string& Caption, const std::string& Before,
                          const std::string& After) {
  std::string shown;
  for (size_t i = 0; i < Caption.size(); ++i) {
    if (Caption[i] == '&' && i + 1 < Caption.size()) {
      const char next = Caption[++i];
      shown += next == '&' ? std::string(1, next) : Before + next + After;
      continue;
    }
    if (Caption[i] != '&') shown += Caption[i];
  }
  return shown;
}

// Reads what a form's progress display says from its showing labels and bars. Each bar takes a
// label beside it as its caption, and all other non-empty labels become the shared text.
TProgressView ProgressViewOf(const TCustomForm& Form) {
  std::vector<const TLabel*> labels;
  TProgressView view;
  for (TControl* c : AllControls(Form)) {
    if (!c->Showing()) continue;
    if (auto* label = dynamic_cast<const TLabel*>(c)) labels.push_back(label);
    if (auto* bar = dynamic_cast<const TProgressBar*>(c)) view.Bars.push_back({bar, ""});
  }
  std::vector<const TLabel*> captions;
  for (TProgressView::TBarView& bar : view.Bars) {
    const TLabel* caption = nullptr;
    for (const TLabel* label : labels) {
      // A bar's caption is a showing label with the same parent and the same Top. When several
      // labels match, the last one in preorder wins.
      if (label->Parent() == bar.Bar->Parent() && label->Top() == bar.Bar->Top()) caption = label;
    }
    if (caption == nullptr) continue;
    captions.push_back(caption);
    bar.Caption = Unaccelerated(caption->Caption());
  }
  for (const TLabel* label : labels) {
    if (std::find(captions.begin(), captions.end(), label) != captions.end()) continue;
    if (label->Caption().empty()) continue;
    // Labels left over are joined in preorder with single spaces, without accelerator marks.
    view.Text += (view.Text.empty() ? "" : " ") + Unaccelerated(label->Caption());
  }
  return view;
}

std::string Unaccelerated(const std::string& Caption) {
  return MarkedCaption(Caption, "", "");
}

// Printable runs go inside quotes, with quotes doubled. Bytes below space leave the quotes as #n,
// so a, tab, b gives 'a'#9'b', and empty text gives ''. Bytes from 128 up count as printable
// because of the unsigned cast. SplitLine reads this form back.
std::string QuoteText(const std::string& Text) {
  std::string out;
  bool open = false;
  for (char c : Text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ') {
      if (open) out += '\'';
      open = false;
      out += "#" + std::to_string(byte);
      continue;
    }
    if (!open) out += '\'';
    open = true;
    out += c;
    if (c == '\'') out += '\'';
  }
  if (open) out += '\'';
  return out.empty() ? "''" : out;
}

// ---------------------------------------------------------------- TFormsDriver

TFormsDriver::TFormsDriver() = default;
TFormsDriver::~TFormsDriver() = default;

void TFormsDriver::SetTranscriptFile(const std::string& FileName) {
  auto file =
      std::make_unique<std::ofstream>(FileName, std::ios::out | std::ios::trunc | std::ios::binary);
  // On failure, EFCreateError is thrown and any earlier file stays in use.
  if (!*file) throw EFCreateError("Cannot create transcript " + FileName);
  // Earlier lines are written first, so a file set after recording began still holds the whole
  // transcript.
  for (const std::string& line : transcript_) *file << line << '\n';
  file->flush();
  file_ = std::move(file);
}

void TFormsDriver::Record(const std::string& Line) {
  // Every line also stays in memory. Each file write is flushed, so the file is up to date even if
  // the program stops abruptly.
  transcript_.push_back(Line);
  if (file_) {
    *file_ << Line << '\n';
    file_->flush();
  }
}

void TFormsDriver::FormShown(TCustomForm& Form) {
  Record("page " + Form.Name() + " " + QuoteText(Form.Caption()));
}

void TFormsDriver::FormClosed(TCustomForm& Form, TModalResult Result) {
  Record("close " + Form.Name() + " " + ModalResultName(Result));
}

void TFormsDriver::Status(const std::string& Text) {
  // This count decides when deferred script steps become due.
  ++statusCount_;
  Record("status " + QuoteText(Text));
}

void TFormsDriver::Progress(const TProgressBar& Bar) {
  std::string caption;
  std::string text;
  // A bar on no form reports an empty caption and no text.
  if (const TCustomForm* form = Bar.ParentForm()) {
    const TProgressView view = ProgressViewOf(*form);
    for (const TProgressView::TBarView& shown : view.Bars) {
      if (shown.Bar == &Bar) caption = shown.Caption;
    }
    text = view.Text;
  }
  // A line only when what the bar itself says changed: the file name moves
  // on with nearly every report and would bury the percentages.
  const std::string said = QuoteText(caption) + " " + std::to_string(Bar.Percent()) + "%";
  // The last text said is kept per bar Name, and the first report for a name always records a
  // line.
  auto last = std::find_if(barsSaid_.begin(), barsSaid_.end(),
                           [&](const auto& item) { return item.first == Bar.Name(); });
  if (last == barsSaid_.end()) {
    last = barsSaid_.insert(barsSaid_.end(), {Bar.Name(), std::string()});
  } else if (last->second == said) {
    return;
  }
  last->second = said;
  Record("progress " + said + (text.empty() ? "" : " " + QuoteText(text)));
}

// ---------------------------------------------------------------- TScriptedDriver

TScriptedDriver::TScriptedDriver(const std::string& Script) {
  // Line numbers count every line, blank and comment lines included, so errors point at the source
  // line.
  std::istringstream in(Script);
  std::string line;
  int32_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string trimmed = Trim(line);
    // Lines starting with # after trimming are comments, so a step cannot start with a #n code.
    if (trimmed.empty() || trimmed[0] == '#') continue;
    std::vector<std::string> words;
    std::vector<bool> quoted;
    if (!SplitLine(trimmed, words, quoted)) {
      throw EScriptError("Script line " + std::to_string(number) + ": unterminated text");
    }
    TStep step;
    step.Line = number;
    step.Source = trimmed;
    size_t first = 0;
    // For example, "after status 3: click OK" splits into after, status, 3:, click, OK. The colon
    // is stripped from the count, AfterStatus becomes 3, and the verb is read from word 3.
    if (SameText(words[0], "after")) {
      // after status <n>: <step>
      std::string count = words.size() > 2 ? words[2] : std::string();
      if (!count.empty() && count.back() == ':') count.pop_back();
      char* end = nullptr;
      const long n = std::strtol(count.c_str(), &end, 10);
      // Needs the word status, a whole non-negative decimal count and at least one word after it.
      // "3x:" fails the *end test.
      if (words.size() < 4 || !SameText(words[1], "status") || count.empty() || *end != 0 ||
          n < 0) {
        throw EScriptError("Script line " + std::to_string(number) +
                           ": 'after status <n>: <step>' expected");
      }
      step.AfterStatus = static_cast<int32_t>(n);
      first = 3;
    }
    // Verbs are case-insensitive and stored lowercased; the arguments keep their text.
    step.Verb = LowerCase(words[first]);
    step.Args.assign(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
    static const char* const kVerbs[] = {"expect", "type",   "click", "check", "uncheck",
                                         "choose", "answer", "input", "folder"};
    bool known = false;
    for (const char* verb : kVerbs) known = known || step.Verb == verb;
    // A quoted verb is rejected even when its text spells a known verb.
    if (!known || quoted[first]) {
      throw EScriptError("Script line " + std::to_string(number) + ": unknown step " +
                         words[first]);
    }
    steps_.push_back(std::move(step));
  }
}

std::unique_ptr<TScriptedDriver> TScriptedDriver::FromFile(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open script " + FileName);
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_unique<TScriptedDriver>(text.str());
}

int32_t TScriptedDriver::Remaining() const {
  // Steps not yet reached plus armed steps still waiting.
  return static_cast<int32_t>(steps_.size() - next_ + deferred_.size());
}

// Always throws, with the script line number and its source text.
void TScriptedDriver::Fail(const TStep& Step, const std::string& Message) const {
  throw EScriptError("Script line " + std::to_string(Step.Line) + " (" + Step.Source +
                     "): " + Message);
}

// Returns the next ordinary step, one whose AfterStatus is below zero. An 'after' step met on the
// way is armed against the status count at that moment. Reached at count 5, "after status 2"
// becomes due at 7. Past the end this returns null on every call.
TScriptedDriver::TStep* TScriptedDriver::NextStep() {
  while (next_ < steps_.size()) {
    TStep& step = steps_[next_++];
    if (step.AfterStatus < 0) return &step;
    // Armed now: counts status texts from here on.
    TStep armed = step;
    armed.AfterStatus += StatusCount();
    deferred_.push_back(std::move(armed));
  }
  return nullptr;
}

void TScriptedDriver::Step(TCustomForm& Form) {
  TStep* step = NextStep();
  if (step == nullptr) {
    throw EScriptError("Script ended while form " + Form.Name() + " " + QuoteText(Form.Caption()) +
                       " waits");
  }
  // These verbs wait for a dialog. Meeting one during a form turn means the program did not show
  // the dialog the script expects.
  if (step->Verb == "answer" || step->Verb == "input") {
    Fail(*step, "no " + std::string(step->Verb == "answer" ? "message box" : "input query") +
                    " is shown; form " + Form.Name() + " is");
  }
  // The step is recorded before it runs, so a failing transcript ends with it.
  Record("> " + step->Source);
  Run(*step, Form);
}

void TScriptedDriver::Run(const TStep& Step, TCustomForm& Form) {
  // Unquoted words run together: "click Next >" names the caption "Next >".
  // Steps that take a text take it last.
  const auto& words = Step.Args;
  auto joined = [&](size_t from, size_t to) {
    std::string name;
    for (size_t i = from; i < to && i < words.size(); ++i)
      name += (name.empty() ? "" : " ") + words[i];
    return name;
  };
  std::vector<std::string> args;
  const std::string& verb = Step.Verb;
  // Verbs that take their text last are type, choose, and expect when followed by a control name
  // rather than a keyword. The last word is the value and the rest is the control name, so "type
  // User name 'bob'" gives User name and bob.
  const bool textLast = verb == "type" || verb == "choose" ||
                        (verb == "expect" && words.size() >= 2 && !SameText(words[0], "caption") &&
                         !SameText(words[0], "checked") && !SameText(words[0], "unchecked") &&
                         !SameText(words[0], "enabled") && !SameText(words[0], "disabled"));
  // Keyword forms of expect keep the keyword and join the rest, so "expect caption 'Setup'" gives
  // caption and Setup.
  if (verb == "expect" && !textLast && words.size() >= 2) {
    args = {words[0], joined(1, words.size())};
  } else if (textLast && words.size() >= 2) {
    args = {joined(0, words.size() - 1), words.back()};
  } else if (!words.empty() && verb != "folder") {
    args = {joined(0, words.size())};
  } else {
    // folder keeps its words apart, so need(1) rejects a path split into several words. This
    // branch also takes any step with no words at all.
    args = words;
  }
  auto need = [&](size_t count) {
    if (args.size() != count) Fail(Step, "expects " + std::to_string(count) + " argument(s)");
  };
  // Looks up by component Name first. Failing that, it takes the first showing control in preorder
  // whose caption, without accelerator marks, matches.
  auto control = [&](const std::string& name) -> TControl* {
    TControl* found = Form.FindControl(name);
    if (found == nullptr) {
      for (TControl* c : AllControls(Form)) {
        if (c->Showing() && SameText(Unaccelerated(c->Caption()), name)) {
          found = c;
          break;
        }
      }
    }
    if (found == nullptr) Fail(Step, "no control " + name + " on form " + Form.Name());
    return found;
  };
  // Also focuses tab-stop controls, so OnExit and OnEnter run as they would for a person.
  auto usable = [&](const std::string& name) -> TControl* {
    TControl* c = control(name);
    if (!c->Showing()) Fail(Step, "control " + c->Name() + " is not visible");
    if (!c->EnabledChain()) Fail(Step, "control " + c->Name() + " is disabled");
    if (auto* win = dynamic_cast<TWinControl*>(c); win != nullptr && win->TabStop()) {
      Form.SetActiveControl(win);
    }
    return c;
  };
  if (verb == "expect") {
    if (args.size() == 2 && SameText(args[0], "caption")) {
      // Exact, case-sensitive comparison with the form's caption.
      if (Form.Caption() != args[1]) {
        Fail(Step, "caption is " + QuoteText(Form.Caption()) + " on form " + Form.Name());
      }
      return;
    }
    need(2);
    const std::string state = LowerCase(args[0]);
    if (state == "checked" || state == "unchecked") {
      auto* box = dynamic_cast<TCheckBox*>(control(args[1]));
      if (box == nullptr) Fail(Step, args[1] + " is not a check box");
      if (box->Checked() != (state == "checked")) Fail(Step, "it is not " + state);
      return;
    }
    if (state == "enabled" || state == "disabled") {
      if (control(args[1])->EnabledChain() != (state == "enabled"))
        Fail(Step, "it is not " + state);
      return;
    }
    // Any other first word names a control whose caption must equal the text exactly.
    const TControl* c = control(args[0]);
    if (c->Caption() != args[1]) Fail(Step, c->Name() + " holds " + QuoteText(c->Caption()));
    return;
  }
  if (verb == "type") {
    need(2);
    TControl* c = usable(args[0]);
    if (auto* edit = dynamic_cast<TEdit*>(c)) {
      if (edit->ReadOnly()) Fail(Step, edit->Name() + " is read-only");
      edit->SetText(args[1]);
      uint16_t key = 0;
      // After setting the text, OnKeyUp is called with key 0 so that handlers reacting to typing
      // run.
      if (edit->OnKeyUp) edit->OnKeyUp(edit, key);
    } else if (dynamic_cast<TMemo*>(c) != nullptr || dynamic_cast<TComboBox*>(c) != nullptr) {
      c->SetText(args[1]);
    } else {
      Fail(Step, c->Name() + " takes no typing");
    }
    return;
  }
  if (verb == "click") {
    need(1);
    usable(args[0])->Click();
    return;
  }
  if (verb == "check" || verb == "uncheck") {
    need(1);
    auto* box = dynamic_cast<TCheckBox*>(usable(args[0]));
    if (box == nullptr) Fail(Step, args[0] + " is not a check box");
    // Clicks only when the state differs, so checking a box that is already checked changes
    // nothing.
    if (box->Checked() != (verb == "check")) box->Click();
    return;
  }
  if (verb == "choose") {
    need(2);
    TControl* c = usable(args[0]);
    if (auto* tree = dynamic_cast<TFolderTree*>(c)) {
      tree->SetSelectedPath(args[1]);
      return;
    }
    if (auto* pages = dynamic_cast<TPageControl*>(c)) {
      for (int32_t i = 0; i < pages->PageCount(); ++i) {
        if (SameText(Unaccelerated(pages->Pages(i)->Caption()), args[1])) {
          pages->SetActivePageIndex(i);
          return;
        }
      }
      Fail(Step, "no page " + QuoteText(args[1]));
    }
    auto* list = dynamic_cast<TCustomListControl*>(c);
    if (list == nullptr) Fail(Step, c->Name() + " has no items");
    // Lists match an item through Items().IndexOf; with no match the step fails.
    const int32_t index = list->Items().IndexOf(args[1]);
    if (index < 0) Fail(Step, "no item " + QuoteText(args[1]) + " in " + c->Name());
    list->SetItemIndex(index);
    return;
  }
  if (verb == "folder") {
    need(1);
    TFolderTree* tree = nullptr;
    TEdit* edit = nullptr;
    // The first folder tree in preorder is used even when hidden, and the first showing edit.
    for (TControl* c : AllControls(Form)) {
      if (tree == nullptr) tree = dynamic_cast<TFolderTree*>(c);
      if (edit == nullptr && c->Showing()) edit = dynamic_cast<TEdit*>(c);
    }
    if (tree == nullptr) Fail(Step, "no folder dialog is shown; form " + Form.Name() + " is");
    TButton* button = nullptr;
    // An unquoted cancel presses the Cancel button. A line ending in a quote, such as folder
    // 'cancel', takes the word as a path.
    if (SameText(args[0], "cancel") && !Step.Source.ends_with("'")) {
      button = Form.CancelButton();
    } else {
      // As a person would: type the path, which chooses it in the tree when
      // it exists, then press OK.
      if (edit != nullptr) {
        edit->SetText(args[0]);
        uint16_t key = 0;
        if (edit->OnKeyUp) edit->OnKeyUp(edit, key);
      } else {
        tree->SetSelectedPath(args[0]);
      }
      button = Form.DefaultButton();
    }
    if (button == nullptr) Fail(Step, "the folder dialog has no button to press");
    button->Click();
    return;
  }
  Fail(Step, "not a step for a form");
}

TModalResult TScriptedDriver::MessageBox(const std::string& Text, TMsgDlgType Type,
                                         TMsgDlgButtons Buttons) {
  TStep* step = NextStep();
  const std::string shown = "message " + MsgDlgTypeName(Type) + " " + QuoteText(Text);
  if (step == nullptr) throw EScriptError("Script ended at " + shown);
  // Only an answer step with exactly one word fits a message box, for example answer Yes.
  if (step->Verb != "answer" || step->Args.size() != 1) {
    Fail(*step, "a message box is shown: " + QuoteText(Text));
  }
  // Buttons are tried in enumeration order and matched by caption through SameText. Only buttons
  // in the shown set count.
  for (int b = mbYes; b <= mbHelp; ++b) {
    const auto button = static_cast<TMsgDlgBtn>(b);
    if (Buttons.Contains(button) && SameText(ButtonCaption(button), step->Args[0])) {
      Record(shown + " -> " + ButtonCaption(button));
      return ButtonResult(button);
    }
  }
  // Fail throws, so this path returns no value.
  Fail(*step, "the message box has no button " + step->Args[0]);
}

bool TScriptedDriver::InputQuery(const std::string&, const std::string& Prompt,
                                 std::string& Value) {
  TStep* step = NextStep();
  const std::string shown = "input " + QuoteText(Prompt);
  if (step == nullptr) throw EScriptError("Script ended at " + shown);
  if (step->Verb != "input" || step->Args.size() != 1) {
    Fail(*step, "an input query is shown: " + QuoteText(Prompt));
  }
  // Same quote rule as folder: an unquoted cancel returns false and leaves Value unchanged.
  if (SameText(step->Args[0], "cancel") && !step->Source.ends_with("'")) {
    Record(shown + " -> cancel");
    return false;
  }
  Value = step->Args[0];
  Record(shown + " -> " + QuoteText(Value));
  return true;
}

void TScriptedDriver::Status(const std::string& Text) {
  TFormsDriver::Status(Text);
}

void TScriptedDriver::ProcessMessages() {
  // The index moves only past steps that are still waiting. After an erase, the same index holds
  // the next step.
  for (size_t i = 0; i < deferred_.size();) {
    if (deferred_[i].AfterStatus > StatusCount()) {
      ++i;
      continue;
    }
    // Copied before erasing, because the erase, or anything Run does to deferred_, would
    // invalidate a reference.
    const TStep step = deferred_[i];
    deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(i));
    // Deferred steps act on the top modal form, or else on the main form.
    TCustomForm* form = Application()->ActiveForm();
    if (form == nullptr) Fail(step, "no form is shown");
    Record("> " + step.Source);
    Run(step, *form);
  }
}

// ---------------------------------------------------------------- TAutomaticDriver

void TAutomaticDriver::FormShown(TCustomForm& Form) {
  // Shows and closes are counted so that Step can tell whether a press moved on.
  ++pageEvents_;
  TFormsDriver::FormShown(Form);
}

void TAutomaticDriver::FormClosed(TCustomForm& Form, TModalResult Result) {
  ++pageEvents_;
  TFormsDriver::FormClosed(Form, Result);
}

void TAutomaticDriver::Step(TCustomForm& Form) {
  // Prefers the form's Default button, then the first showing, enabled button whose ModalResult is
  // mrOk or mrYes.
  TButton* forward = Form.DefaultButton();
  if (forward == nullptr) {
    for (TControl* c : AllControls(Form)) {
      auto* button = dynamic_cast<TButton*>(c);
      if (button != nullptr && button->Showing() && button->EnabledChain() &&
          (button->ModalResult() == mrOk || button->ModalResult() == mrYes)) {
        forward = button;
        break;
      }
    }
  }
  if (forward == nullptr) {
    throw EDriverError("Form " + Form.Name() + " " + QuoteText(Form.Caption()) +
                       " has no forward button to press");
  }
  const int64_t pagesBefore = pageEvents_;
  const std::string caption = Form.Caption();
  const std::string pressed = Unaccelerated(forward->Caption());
  // Cleared so that only a message box raised by this press is quoted in the error.
  lastMessage_.clear();
  forward->Click();
  // A page that neither closed nor moved on stays as it was: the next press
  // would meet the same answer.
  if (pageEvents_ == pagesBefore && Form.ModalResult() == mrNone && Form.Visible() &&
      Form.Caption() == caption && !Application()->Terminated()) {
    throw EDriverError("Form " + Form.Name() + " " + QuoteText(caption) + " stays after " +
                       pressed + (lastMessage_.empty() ? std::string() : ": " + lastMessage_));
  }
}

TModalResult TAutomaticDriver::MessageBox(const std::string& Text, TMsgDlgType Type,
                                          TMsgDlgButtons Buttons) {
  // Always picks the default button, and echoes the line to stderr as well as to the transcript.
  const TMsgDlgBtn button = DefaultButtonOf(Buttons);
  const std::string line =
      "message " + MsgDlgTypeName(Type) + " " + QuoteText(Text) + " -> " + ButtonCaption(button);
  Record(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  lastMessage_ = Text;
  return ButtonResult(button);
}

bool TAutomaticDriver::InputQuery(const std::string&, const std::string& Prompt,
                                  std::string& Value) {
  // Accepts the value as passed in, unchanged, and reports success.
  Record("input " + QuoteText(Prompt) + " -> " + QuoteText(Value));
  return true;
}

// ---------------------------------------------------------------- choice

std::unique_ptr<TFormsDriver> CreateDriverFromEnvironment() {
  const char* choice = std::getenv("ZEL_UI");
  const std::string value = choice == nullptr ? std::string() : std::string(choice);
  std::unique_ptr<TFormsDriver> driver;
  if (value.rfind("script:", 0) == 0) {
    driver = TScriptedDriver::FromFile(value.substr(7));
  } else if (value == "auto") {
    driver = std::make_unique<TAutomaticDriver>();
  } else if (value == "terminal") {
    driver = std::make_unique<TTerminalDriver>();
  } else if (value.empty()) {
    // When ZEL_UI is unset or empty, the terminal driver is used if stdin is a terminal, and the
    // automatic driver otherwise.
    if (isatty(0) != 0) {
      driver = std::make_unique<TTerminalDriver>();
    } else {
      driver = std::make_unique<TAutomaticDriver>();
    }
  } else {
    throw EInvalidOperation("ZEL_UI must be script:<file>, auto or terminal, not " + value);
  }
  // A non-empty ZEL_UI_TRANSCRIPT also writes the transcript to that file.
  if (const char* transcript = std::getenv("ZEL_UI_TRANSCRIPT");
      transcript != nullptr && *transcript) {
    driver->SetTranscriptFile(transcript);
  }
  return driver;
}

}  // namespace plat
