/*
 * Exercises the forms layer from end to end. Forms are built from component text, with nested
 * controls, references by name, collections, string lists and event names looked up in a method
 * table, and then shown modally under a driver that acts for the person. TScriptedDriver replays
 * script lines against whichever form is on top and records a transcript that the tests compare
 * line by line. TAutomaticDriver presses the forward button and takes default answers. The fixture
 * registers TStepList before each test and frees the application after it.
 */
#include "platform/forms/Forms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forms/Dialogs.h"
#include "platform/forms/FormsDriver.h"
#include "platform/rtl/ComponentText.h"
#include "support/TestDir.h"

namespace plat {
namespace {

// A non-visual component with a collection, as forms hold them.
class TStepItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  std::string ClassName() const override { return "TStepItem"; }
  // The property list is built once, as a function-local static, and shared by every item; it maps
  // the text's Title to the getter and setter, so each `item ... end` block in the text sets one
  // item's title.
  const TPropList& PublishedProperties() const override {
    static const TPropList list =
        TPublished<TStepItem>().String("Title", &TStepItem::Title, &TStepItem::SetTitle);
    return list;
  }
  std::string Title() const { return title_; }
  void SetTitle(const std::string& v) { title_ = v; }

 private:
  std::string title_;
};

// A non-visual component that owns a collection of TStepItem and a reference to a control; both
// are published, so the wizard's text can fill them.
class TStepList : public TComponent {
 public:
  explicit TStepList(TComponent* owner)
      : TComponent(owner), steps_(CollectionItemClass<TStepItem>(), this) {}
  std::string ClassName() const override { return "TStepList"; }
  const TPropList& PublishedProperties() const override {
    // The list extends TComponent's own published properties, so inherited ones stay readable from
    // text; the collection is reached through a lambda because steps_ is private.
    static const TPropList list =
        TPublished<TStepList>(TComponent::PublishedProperties())
            .Collection("Steps", [](TStepList& s) -> TCollection& { return s.steps_; })
            .Component("Target", &TStepList::Target, &TStepList::SetTarget);
    return list;
  }
  TCollection& Steps() { return steps_; }
  TControl* Target() const { return target_; }
  void SetTarget(TControl* v) { target_ = v; }

 private:
  TCollection steps_;
  // This stays null until the text's `Target = NameEdit` is resolved to the edit, as the first
  // test checks.
  TControl* target_ = nullptr;
};

// In this two-button question form, each button's ModalResult is what ShowModal returns when it is
// clicked (mrYes or mrNo in the transcript).
const char* const kAskText =
    "object AskForm: TAskForm\r\n"
    "  Caption = 'Are you sure?'\r\n"
    "  object YesButton: TButton\r\n"
    "    Caption = '&Yes'\r\n"
    "    ModalResult = mrYes\r\n"
    "    Default = True\r\n"
    "  end\r\n"
    "  object NoButton: TButton\r\n"
    "    Caption = '&No'\r\n"
    "    ModalResult = mrNo\r\n"
    "    Cancel = True\r\n"
    "  end\r\n"
    "end\r\n";

class TAskForm : public TForm {
 public:
  // The children are loaded in the constructor, so every TAskForm, including the one NextClick
  // creates on the stack, already has YesButton and NoButton.
  explicit TAskForm(TComponent* owner) : TForm(owner) { LoadFormText({kAskText}); }
  std::string ClassName() const override { return "TAskForm"; }
};

// This form text covers nested parents, sub-object properties such as Font.Name, a set, references
// (ActiveControl, Target) to objects named in the text, event handlers named by method, a string
// list and a collection.
const char* const kWizardText =
    "object Wizard: TWizardForm\r\n"
    "  Caption = 'Setup'\r\n"
    "  Font.Name = 'Arial'\r\n"
    "  Font.Style = [fsBold]\r\n"
    "  Color = clWhite\r\n"
    "  ActiveControl = NameEdit\r\n"
    "  OnShow = FormShow\r\n"
    "  object Body: TPanel\r\n"
    "    Align = alClient\r\n"
    "    object NameEdit: TEdit\r\n"
    "      MaxLength = 8\r\n"
    "      TabOrder = 1\r\n"
    "    end\r\n"
    "    object Agree: TCheckBox\r\n"
    "      Caption = 'I &agree'\r\n"
    "      TabOrder = 0\r\n"
    "      OnClick = AgreeClick\r\n"
    "    end\r\n"
    "    object Notes: TMemo\r\n"
    "      Lines.Strings = (\r\n"
    "        'one'\r\n"
    "        'two')\r\n"
    "    end\r\n"
    "  end\r\n"
    "  object NextButton: TButton\r\n"
    "    Caption = '&Next >'\r\n"
    "    Default = True\r\n"
    "    Enabled = False\r\n"
    "    OnClick = NextClick\r\n"
    "  end\r\n"
    "  object CancelButton: TButton\r\n"
    "    Caption = 'Cancel'\r\n"
    "    Cancel = True\r\n"
    "    ModalResult = mrCancel\r\n"
    "  end\r\n"
    "  object Steps: TStepList\r\n"
    "    Target = NameEdit\r\n"
    "    Steps = <\r\n"
    "      item\r\n"
    "        Title = 'Welcome'\r\n"
    "      end\r\n"
    "      item\r\n"
    "        Title = 'Install'\r\n"
    "      end>\r\n"
    "  end\r\n"
    "end\r\n";

class TWizardForm : public TForm {
 public:
  explicit TWizardForm(TComponent* owner) : TForm(owner) {
    // The handlers are added before LoadFormText below, so that the OnShow and OnClick names in
    // the text can be found in the method table.
    Methods().Add<void(TObject*)>("FormShow", [this](TObject*) { ++shown; });
    Methods().Add<void(TObject*)>("AgreeClick", [this](TObject*) {
      // Copies the check box state into Next's Enabled; the text starts Next as disabled, so the
      // script must check Agree before it can click Next.
      auto* agree = dynamic_cast<TCheckBox*>(FindControl("Agree"));
      FindControl("NextButton")->SetEnabled(agree->Checked());
    });
    Methods().Add<void(TObject*)>("NextClick", [this](TObject*) {
      // Opens a nested modal form; only Yes there leads on to the message box, and only Yes in
      // that box sets mrOk, which ends the wizard's own modal run.
      TAskForm ask(nullptr);
      if (ask.ShowModal() != mrYes) return;
      if (MessageDlg("Install now?", mtConfirmation, mbYesNoCancel) == mrYes) SetModalResult(mrOk);
    });
    LoadFormText({kWizardText});
  }
  std::string ClassName() const override { return "TWizardForm"; }
  // The count shows that Loaded runs once, after the whole text has been read; the first test
  // expects 1.
  void Loaded() override {
    TForm::Loaded();
    ++loaded;
  }
  int loaded = 0;
  int shown = 0;
};

class FormsTest : public ::testing::Test {
 protected:
  // Registering the class lets the reader create `object Steps: TStepList` by its class name; it
  // is unregistered only after the application is freed.
  void SetUp() override { RegisterClass<TStepList>("TStepList"); }
  void TearDown() override {
    FreeApplication();
    UnRegisterClass("TStepList");
  }
  // Hands the parsed script to the application and returns a reference to it; the reference stays
  // valid only until the driver is replaced or the application is freed.
  TScriptedDriver& Script(const std::string& text) {
    auto driver = std::make_unique<TScriptedDriver>(text);
    TScriptedDriver& ref = *driver;
    Application()->SetDriver(std::move(driver));
    return ref;
  }
};

TEST_F(FormsTest, AFormLoadsFromItsTextAndRunsModallyUnderAScript) {
  // The script first clicks No on the question, which returns to the wizard, then clicks Next
  // again and answers Yes twice.
  TScriptedDriver& driver = Script(
      "expect caption 'Setup'\n"
      "# the check box enables Next\n"
      "expect disabled Next >\n"
      "type NameEdit 'Alexander the Great'\n"
      "check 'I agree'\n"
      "click Next >\n"
      "expect caption 'Are you sure?'\n"
      "click No\n"
      "click Next >\n"
      "click Yes\n"
      "answer Yes\n");
  TWizardForm wizard(nullptr);
  // References, collections, sub-objects, string lists and events.
  EXPECT_EQ(wizard.loaded, 1);
  EXPECT_EQ(wizard.Font().Name(), "Arial");
  EXPECT_TRUE(wizard.Font().Style().Contains(fsBold));
  // Agree sets no font of its own, so it reports the font of its parent.
  EXPECT_EQ(wizard.FindControl("Agree")->Font().Name(), "Arial");  // from its parent
  EXPECT_EQ(wizard.Color(), clWhite);
  auto* edit = dynamic_cast<TEdit*>(wizard.FindControl("NameEdit"));
  EXPECT_EQ(wizard.ActiveControl(), edit);
  auto* steps = dynamic_cast<TStepList*>(wizard.FindComponent("Steps"));
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps->Target(), edit);
  ASSERT_EQ(steps->Steps().Count(), 2);
  EXPECT_EQ(dynamic_cast<TStepItem*>(steps->Steps().Items(1))->Title(), "Install");
  // Each line of the string list ends in a newline: 'one' and 'two' give "one\ntwo\n".
  EXPECT_EQ(dynamic_cast<TMemo*>(wizard.FindControl("Notes"))->Text(), "one\ntwo\n");
  EXPECT_EQ(wizard.FindControl("Body")->Parent(), &wizard);
  EXPECT_EQ(edit->Parent(), wizard.FindControl("Body"));

  EXPECT_EQ(wizard.ShowModal(), mrOk);
  EXPECT_EQ(wizard.shown, 1);
  // MaxLength 8 cuts "Alexander the Great" to its first eight characters.
  EXPECT_EQ(edit->Text(), "Alexande");  // MaxLength
  EXPECT_EQ(driver.Remaining(), 0);
  // In the transcript, "page" marks a form being shown, "> " echoes each script line when it runs,
  // "close" gives the form's modal result and "message" gives the answer chosen.
  const std::vector<std::string> expected = {
      "page Wizard 'Setup'",
      "> expect caption 'Setup'",
      "> expect disabled Next >",
      "> type NameEdit 'Alexander the Great'",
      "> check 'I agree'",
      "> click Next >",
      "page AskForm 'Are you sure?'",
      "> expect caption 'Are you sure?'",
      "> click No",
      "close AskForm mrNo",
      "> click Next >",
      "page AskForm 'Are you sure?'",
      "> click Yes",
      "close AskForm mrYes",
      "message confirmation 'Install now?' -> Yes",
      "close Wizard mrOk",
  };
  EXPECT_EQ(driver.Transcript(), expected);
}

TEST_F(FormsTest, ScriptStepsThatDoNotFitNameTheirLine) {
  struct Case {
    std::string script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"click Next >\n", "Script line 1 (click Next >): control NextButton is disabled"},
      {"expect caption 'Other'\n",
       "Script line 1 (expect caption 'Other'): caption is 'Setup' on form Wizard"},
      {"click Finish\n", "Script line 1 (click Finish): no control Finish on form Wizard"},
      {"\n\nanswer Yes\n", "Script line 3 (answer Yes): no message box is shown; form Wizard is"},
      {"type Agree 'x'\n", "Script line 1 (type Agree 'x'): Agree takes no typing"},
      {"", "Script ended while form Wizard 'Setup' waits"},
      {"check Agree\nclick Next >\nclick Yes\nclick Cancel\n",
       "Script line 4 (click Cancel): a message box is shown: 'Install now?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Script(c.script);
    TWizardForm wizard(nullptr);
    try {
      wizard.ShowModal();
      ADD_FAILURE() << "no error";
    } catch (const EScriptError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Even after the error, the wizard is not modal and the application's list of modal forms is
    // empty.
    EXPECT_FALSE(wizard.Modal());
    EXPECT_TRUE(Application()->ModalForms().empty());
    // Freeing the application here gives each case a new application for its own script.
    FreeApplication();
  }
  // These scripts are refused when the driver is built, before any form is shown: an unknown verb,
  // an after step whose count is not a number, and an unclosed quote.
  EXPECT_THROW(TScriptedDriver("jump Next\n"), EScriptError);
  EXPECT_THROW(TScriptedDriver("after status x: click Cancel\n"), EScriptError);
  EXPECT_THROW(TScriptedDriver("type Edit 'open\n"), EScriptError);
}

// A form whose Start button runs long work that reports status texts and
// progress (a bar with its caption beside it and the file in work above) and
// checks for a cancel between steps.
class TWorkForm : public TForm {
 public:
  explicit TWorkForm(TComponent* owner) : TForm(owner) {
    SetName("Work");
    SetCaption("Installing");
    auto* file = new TLabel(this);
    file->SetName("FileLabel");
    bar = new TProgressBar(this);
    bar->SetName("Bar");
    bar->SetBounds(8, 40, 200, 16);
    bar->SetMax(400);
    auto* caption = new TLabel(this);
    caption->SetName("BarLabel");
    caption->SetBounds(8, 40, 60, 16);
    caption->SetCaption("&Total");
    start = new TButton(this);
    start->SetName("Start");
    start->SetCaption("Start");
    start->SetDefault(true);
    start->OnClick = [this, file](TObject*) {
      // The loop stops early once Cancel has set the flag; ProcessMessages between files is where
      // the driver may run a waiting "after status" step.
      for (int i = 1; i <= 4 && !cancelled; ++i) {
        Application()->Driver().Status("Copying file " + std::to_string(i));
        file->SetCaption("file" + std::to_string(i) + ".dll");
        // With Max 400, position 100 is 25%, and 101 is still 25%, so the transcript holds one
        // progress line per file.
        bar->SetPosition(i * 100);
        bar->SetPosition(i * 100 + 1);  // the same whole percent
        Application()->ProcessMessages();
      }
      SetModalResult(cancelled ? mrAbort : mrOk);
    };
    auto* cancel = new TButton(this);
    cancel->SetName("Cancel");
    cancel->SetCaption("Cancel");
    cancel->SetCancel(true);
    cancel->OnClick = [this](TObject*) { cancelled = true; };
  }
  TProgressBar* bar;
  TButton* start;
  bool cancelled = false;
};

TEST_F(FormsTest, AStepCanFireInsideProcessMessagesAfterStatusTexts) {
  // The Cancel step fires inside ProcessMessages after the second status text, so only two files
  // are reported and the result is mrAbort.
  TScriptedDriver& driver = Script("after status 2: click Cancel\nclick Start\n");
  TWorkForm work(nullptr);
  EXPECT_EQ(work.ShowModal(), mrAbort);
  const std::vector<std::string> expected = {
      "page Work 'Installing'",         "> click Start",
      "status 'Copying file 1'",        "progress 'Total' 25% 'file1.dll'",
      "status 'Copying file 2'",        "progress 'Total' 50% 'file2.dll'",
      "> after status 2: click Cancel", "close Work mrAbort",
  };
  EXPECT_EQ(driver.Transcript(), expected);
}

TEST_F(FormsTest, TheAutomaticDriverPressesForwardAndTakesDefaults) {
  auto driver = std::make_unique<TAutomaticDriver>();
  TAutomaticDriver& automatic = *driver;
  Application()->SetDriver(std::move(driver));
  TWorkForm work(nullptr);
  EXPECT_EQ(work.ShowModal(), mrOk);
  // The automatic driver takes Yes from Yes/No/Cancel and Abort from Abort/Retry/Ignore;
  // InputQuery keeps the given value and returns true.
  EXPECT_EQ(MessageDlg("Overwrite?", mtWarning, mbYesNoCancel), mrYes);
  EXPECT_EQ(MessageDlg("Failed", mtError, mbAbortRetryIgnore), mrAbort);
  std::string value = "C:\\Kit";
  EXPECT_TRUE(InputQuery("New folder", "Name", value));
  EXPECT_EQ(automatic.Transcript().back(), "input 'Name' -> 'C:\\Kit'");
  // From the end, the transcript reads: close Work, the warning, the error message and then the
  // input.
  EXPECT_EQ(automatic.Transcript()[automatic.Transcript().size() - 3],
            "message warning 'Overwrite?' -> Yes");
  EXPECT_EQ(automatic.Transcript()[automatic.Transcript().size() - 4], "close Work mrOk");

  // Without a forward button it says so rather than loop.
  work.start->SetEnabled(false);
  // With Start disabled there is no forward button to press, so the driver throws instead of
  // waiting forever.
  EXPECT_THROW(work.ShowModal(), EDriverError);
  EXPECT_TRUE(Application()->ModalForms().empty());
}

TEST_F(FormsTest, FocusTabOrderAndControlRules) {
  // The empty script is never consumed, because this test shows no form modally.
  Script("");
  TWizardForm wizard(nullptr);
  auto* edit = dynamic_cast<TEdit*>(wizard.FindControl("NameEdit"));
  auto* agree = dynamic_cast<TWinControl*>(wizard.FindControl("Agree"));
  auto* next = dynamic_cast<TWinControl*>(wizard.FindControl("NextButton"));
  // TabOrder 0 and 1 swapped the two; the memo follows; Next is disabled.
  std::vector<TWinControl*> tabs = wizard.TabList();
  // Disabled Next is left out of the tab list; the four entries are Agree, NameEdit, Notes and
  // CancelButton.
  ASSERT_EQ(tabs.size(), 4u);
  EXPECT_EQ(tabs[0], agree);
  EXPECT_EQ(tabs[1], edit);
  EXPECT_EQ(tabs[2]->Name(), "Notes");
  EXPECT_EQ(tabs[3]->Name(), "CancelButton");
  wizard.SetVisible(true);
  // A disabled control cannot take focus on a visible form.
  EXPECT_THROW(wizard.SetActiveControl(next), EInvalidOperation);
  wizard.SetActiveControl(edit);
  // Moving forward from the edit goes to Notes, then CancelButton, then wraps to Agree; moving
  // back from Agree wraps to CancelButton.
  wizard.SelectNext(true);
  EXPECT_EQ(wizard.ActiveControl()->Name(), "Notes");
  wizard.SelectNext(true);
  wizard.SelectNext(true);
  EXPECT_EQ(wizard.ActiveControl(), agree);
  wizard.SelectNext(false);
  EXPECT_EQ(wizard.ActiveControl()->Name(), "CancelButton");

  edit->SetPasswordChar('*');
  edit->SetText("h\xC3\xA9llo");
  // The mask shows one star per character, not per byte: the six bytes of "héllo" hold five
  // characters.
  EXPECT_EQ(edit->DisplayText(), "*****");
  // MaxLength counts bytes here: "hé" would need three bytes, and the two-byte é is dropped whole
  // rather than split, leaving "h".
  edit->SetMaxLength(2);
  edit->SetText("h\xC3\xA9llo");
  EXPECT_EQ(edit->Text(), "h");  // never half a character

  // Auto-sized labels follow their caption and font.
  auto* label = new TLabel(&wizard);
  label->SetCaption("abc");
  // For "abc", the expected width is three times the width of "a".
  EXPECT_EQ(label->Width(), 3 * MeasureTextWidth("a", label->Font().Size()));
  label->Font().SetSize(12);
  EXPECT_EQ(label->Height(), MeasureTextHeight(12));

  // Radio buttons beside each other exclude each other.
  auto* one = new TRadioButton(&wizard);
  auto* two = new TRadioButton(&wizard);
  // The two radio buttons share the wizard as parent, so clicking the second clears the first.
  one->Click();
  two->Click();
  EXPECT_FALSE(one->Checked());
  EXPECT_TRUE(two->Checked());

  auto* combo = new TComboBox(&wizard);
  combo->Items().Add("Delphi 5");
  combo->Items().Add("C++Builder 5");
  combo->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), "C++Builder 5");
  // Index 7 is out of range for two items, so the index becomes -1.
  combo->SetItemIndex(7);
  EXPECT_EQ(combo->ItemIndex(), -1);
}

TEST_F(FormsTest, TheApplicationRunsItsMainFormAndReportsExceptions) {
  TScriptedDriver& driver = Script("click Boom\nclick Quit\n");
  TApplication& application = *Application();
  TForm* main = application.CreateForm<TForm>();
  main->SetName("Main");
  auto* boom = new TButton(main);
  boom->SetName("Boom");
  boom->OnClick = [](TObject*) { throw EConvertError("Bad value"); };
  auto* quit = new TButton(main);
  quit->SetName("Quit");
  quit->OnClick = [main](TObject*) { main->Close(); };
  EXPECT_EQ(application.MainForm(), main);
  testing::internal::CaptureStderr();
  // Boom's exception is reported on stderr by its message and the loop goes on; Quit closes the
  // main form, which ends Run.
  application.Run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad value\n");
  EXPECT_TRUE(application.Terminated());
  EXPECT_EQ(driver.Transcript().back(), "close Main mrNone");

  testing::internal::CaptureStderr();
  // An EAbort is handled without any output.
  application.HandleException(EAbort("quiet"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FormsTest, ADriverThatCannotGoOnEndsTheMainLoop) {
  Application()->SetDriver(std::make_unique<TAutomaticDriver>());
  TForm* main = Application()->CreateForm<TForm>();
  main->SetName("Main");
  new TLabel(main);  // nothing to press
  // The form has only a label, so the automatic driver finds nothing to press and Run ends with
  // EDriverError.
  EXPECT_THROW(Application()->Run(), EDriverError);
}

TEST_F(FormsTest, OnCloseQueryCanKeepAFormOpen) {
  TScriptedDriver& driver = Script("click Cancel\nclick Cancel\n");
  TAskForm ask(nullptr);
  int asked = 0;
  // The first close is refused and the second is allowed, so both script lines are used up.
  ask.OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++asked > 1; };
  auto* cancel = dynamic_cast<TButton*>(ask.FindControl("NoButton"));
  // The script finds buttons by caption, so after this the text "Cancel" refers to NoButton, which
  // still returns mrNo.
  cancel->SetCaption("Cancel");
  EXPECT_EQ(ask.ShowModal(), mrNo);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(driver.Remaining(), 0);
}

TEST_F(FormsTest, PagesPicturesAndListsFromFormText) {
  TScriptedDriver& driver = Script(
      "expect caption 'Options'\n"
      "choose Pages 'Second'\n"
      "choose Versions 'C++Builder 5'\n"
      "click OK\n");
  TForm form(nullptr);
  // Registration lets the reader create the page control, tab sheets, image and radio group by
  // class name; ReadComponentText fills the existing form.
  RegisterStandardControls();
  ReadComponentText(
      "object Options: TForm\r\n"
      "  Caption = 'Options'\r\n"
      "  object Pages: TPageControl\r\n"
      "    ActivePage = First\r\n"
      "    object First: TTabSheet\r\n"
      "      Caption = 'First'\r\n"
      "      object Logo: TImage\r\n"
      "        Picture.Data = {0102}\r\n"
      "      end\r\n"
      "    end\r\n"
      "    object Second: TTabSheet\r\n"
      "      Caption = 'Second'\r\n"
      "      object Versions: TRadioGroup\r\n"
      "        Items.Strings = (\r\n"
      "          'Delphi 5'\r\n"
      "          'C++Builder 5')\r\n"
      "        ItemIndex = 0\r\n"
      "      end\r\n"
      "    end\r\n"
      "  end\r\n"
      "  object OK: TButton\r\n"
      "    ModalResult = mrOk\r\n"
      "  end\r\n"
      "end\r\n",
      form);
  auto* pages = dynamic_cast<TPageControl*>(form.FindControl("Pages"));
  ASSERT_EQ(pages->PageCount(), 2);
  EXPECT_EQ(pages->ActivePage()->Name(), "First");
  EXPECT_FALSE(pages->Pages(1)->Visible());
  // The braces in the text hold hexadecimal digits that are read as raw bytes, as this expectation
  // shows.
  EXPECT_EQ(dynamic_cast<TImage*>(form.FindControl("Logo"))->Picture().Data(), "\x01\x02");
  auto* versions = dynamic_cast<TRadioGroup*>(form.FindControl("Versions"));
  EXPECT_EQ(versions->ItemIndex(), 0);
  // Choosing 'Second' makes that page active and visible and hides the first one; choosing in the
  // group moves ItemIndex to 1.
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(pages->ActivePageIndex(), 1);
  EXPECT_TRUE(pages->Pages(1)->Visible());
  EXPECT_FALSE(pages->Pages(0)->Visible());
  EXPECT_EQ(versions->ItemIndex(), 1);
  EXPECT_EQ(driver.Remaining(), 0);
  // A choice on a hidden page is refused as a person could not make it.
  Script("choose Pages 'First'\nchoose Versions 'Delphi 5'\n");
  // Pages is still on Second when the run starts, and choosing First should hide Second, so the
  // Versions step is refused.
  EXPECT_THROW(form.ShowModal(), EScriptError);
}

TEST(FormsDriverTest, TheEnvironmentChoosesTheDriver) {
  struct Case {
    const char* value;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{"auto", "auto"}, {"terminal", "terminal"}}) {
    setenv("ZEL_UI", c.value, 1);
    // ZEL_UI names the driver; a "script:" value opens its file at once, so a missing file fails
    // with EFOpenError, and an unknown name fails with EInvalidOperation.
    EXPECT_EQ(CreateDriverFromEnvironment()->Name(), c.name);
  }
  setenv("ZEL_UI", "script:/nonexistent/script.txt", 1);
  EXPECT_THROW(CreateDriverFromEnvironment(), EFOpenError);
  setenv("ZEL_UI", "mouse", 1);
  EXPECT_THROW(CreateDriverFromEnvironment(), EInvalidOperation);
  unsetenv("ZEL_UI");
  // QuoteText doubles an apostrophe and writes control characters as #13#10 outside the quotes.
  EXPECT_EQ(QuoteText("it's\r\n"), "'it''s'#13#10");
}

TEST(FormsDriverTest, AScriptFileRunsAndItsTranscriptIsWritten) {
  testsupport::TempDir dir;
  {
    std::ofstream script(dir.File("steps.txt"));
    // Comment lines in the script file are skipped; only the answer reaches the transcript.
    script << "# answer the question\nanswer No\n";
  }
  setenv("ZEL_UI", ("script:" + dir.File("steps.txt")).c_str(), 1);
  setenv("ZEL_UI_TRANSCRIPT", dir.File("transcript.txt").c_str(), 1);
  // No driver is set in this test, so MessageDlg gets one from the environment variables set
  // above.
  EXPECT_EQ(MessageDlg("Restart now?", mtConfirmation, TMsgDlgButtons{mbYes, mbNo}), mrNo);
  // The transcript file is read only after the application is freed; the test expects the file to
  // be complete by then.
  FreeApplication();
  unsetenv("ZEL_UI");
  unsetenv("ZEL_UI_TRANSCRIPT");
  std::ifstream in(dir.File("transcript.txt"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "message confirmation 'Restart now?' -> No\n");
}

}  // namespace
}  // namespace plat
