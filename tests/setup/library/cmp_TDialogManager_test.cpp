/*
 * Tests the wizard dialog managers and the install's dialog components by driving their forms from
 * text scripts instead of a user. Each test builds a kit whose archive sits in C:\dist, creates
 * managers and dialog components on the kit's form, and installs a TWizardDriver on the
 * application. The driver runs the script one step at a time and records the page and visible
 * buttons at each step, so tests compare that record and the driver's transcript. TearDown undoes
 * the global state: the test page registrations, the application with its driver, and the download
 * abort flag.
 */
#include "setup/library/cmp_TDialogManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestInstall.h"
#include "platform/forms/FormsDriver.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinSystem.h"
#include "platform/win/WinTestRoot.h"
#include "setup/library/cmp_TNetInstallLocation.h"
#include "setup/library/cmp_TStandardDlgs.h"

namespace setup {
namespace {

namespace w = plat::win;
using installtest::TRecordingUI;
using installtest::TTestKit;

const std::string kKitDir = "C:\\Program Files\\Ostra Kit";

// A page of the program's own, registered without a component.
class TTestPage : public TWizardPageForm {
 public:
  // Every test page is a before-install page, and its caption doubles as its title. Skip and
  // finish control whether the manager passes over it and whether it ends the wizard.
  TTestPage(plat::TComponent* owner, const std::string& caption, int32_t order, bool skip,
            bool finish)
      : TWizardPageForm(owner, TManagerType::dmBeforeInstall, caption, caption, "Next >", finish),
        skip_(skip) {
    // The name is built from the order so that several test pages registered in one test get
    // distinct component names.
    SetName("Page" + std::to_string(order));
    // The manager shows pages by ascending order, not by registration order. The first test adds
    // orders 30, 10 and 5 and expects Welcome (5) first and Options (30) last.
    SetOrder(order);
  }
  // Returning true makes the manager pass over the page in both directions, which is why "Skipped"
  // never appears in a recorded list.
  bool SkipPage() override { return skip_; }
  // Records the caption of each page the manager leaves through LeavePage.
  void LeavePage() override { Left.push_back(Caption()); }
  // The list is static and shared by every instance and every test, so a test that checks it must
  // clear it first.
  static inline std::vector<std::string> Left;

 private:
  bool skip_;
};

// Runs a script and notes, at each step taken on a wizard, the page shown
// and which of its buttons are visible: "<caption> [P][N][F]".
class TWizardDriver : public plat::TScriptedDriver {
 public:
  using plat::TScriptedDriver::TScriptedDriver;
  // Step is called once per script command on whatever form is active, including message boxes.
  // Only wizard pages add an entry to Pages, so "answer" commands given to a confirmation box
  // leave no entry.
  void Step(plat::TCustomForm& Form) override {
    // OnStep runs before the page is read, so a tab change made there is already visible in the
    // entry for the same step.
    if (OnStep) OnStep(Form);
    auto* page = dynamic_cast<TWizardPageForm*>(&Form);
    // Inside a container the form itself is the frame. The page to inspect is the container's
    // current page, while the caption still comes from the frame.
    if (auto* frame = dynamic_cast<TBaseFormContainer*>(&Form)) {
      page = dynamic_cast<TWizardPageForm*>(frame->Pages(frame->CurrentPage()));
    }
    if (page != nullptr) {
      // The entry is the caption, a space, then P, N and F for each visible button. A page with no
      // visible Previous and no Finish gives "Welcome N".
      std::string state = Form.Caption() + " ";
      if (page->PreviousButton->Visible()) state += "P";
      if (page->NextButton->Visible()) state += "N";
      // Some pages have no Finish button at all, so it is checked for null before Visible is read.
      if (page->FinishButton != nullptr && page->FinishButton->Visible()) state += "F";
      if (auto* reboot = dynamic_cast<TRebootForm*>(page)) {
        state += " choice " + std::to_string(reboot->RebootGroup->ItemIndex());
      }
      if (auto* licence = dynamic_cast<TLicenseForm*>(page)) {
        // The memo's Text ends in a newline for each line. An empty agreement therefore leaves
        // only the trailing space after the button letters, as in "Software license agreement N ".
        state += " " + licence->AgreementMemo->Lines().Text();
      }
      Pages.push_back(state);
    }
    // The base step runs after the entry is taken, so Pages shows the state as it was before the
    // command acted.
    plat::TScriptedDriver::Step(Form);
  }
  // Presses the copy page's Cancel once its file bar has moved CancelAfter
  // times (0: never).
  void Progress(const plat::TProgressBar& Bar) override {
    // The base call records the progress line before any cancel, so the transcript keeps the move
    // that triggered it.
    plat::TScriptedDriver::Progress(Bar);
    // Only moves of the bar named FileProgress count. The pre-increment together with the equality
    // test fires exactly once, on the CancelAfter-th move. With CancelAfter 2, the first move
    // passes and the second presses Cancel.
    if (CancelAfter == 0 || Bar.Name() != "FileProgress" || ++moves_ != CancelAfter) return;
    for (TBaseQuillaneForm* form : QuillaneForms()) {
      if (auto* copy = dynamic_cast<TCopyFileForm*>(form)) {
        Record("> cancel while copying at " + std::to_string(Bar.Percent()) + "%");
        // The copy page is found among the live forms rather than held by the driver, since the
        // page is created and destroyed by its dialog component.
        copy->CancelButton->Click();
      }
    }
  }
  std::vector<std::string> Pages;
  int32_t CancelAfter = 0;
  std::function<void(plat::TCustomForm&)> OnStep;

 private:
  // Counts FileProgress moves across the whole run, not per file.
  int32_t moves_ = 0;
};

// Exact whole-line match, not a substring search.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class DialogTest : public wintest::WinRootTest {
 protected:
  void SetUp() override {
    WinRootTest::SetUp();
    kit_ = std::make_unique<TTestKit>();
    kit_->BuildArchive("C:\\dist");
    kit_->Install->SetUI(&ui_);
    // Mirrors a real user-abort handler by asking through MessageDlg. The scripts' "answer Yes"
    // and "answer No" reply to this box, and Yes sets value to true.
    kit_->Install->OnUserAbort = [](TCustomInstall*, bool& value) {
      value = plat::MessageDlg("Do you want to abort the installation?", plat::mtConfirmation,
                               plat::TMsgDlgButtons{plat::mbYes, plat::mbNo}) == plat::mrYes;
    };
    // Restart requests and the download abort flag are process-wide, so each test starts with both
    // cleared.
    w::ClearRestartRequest();
    SetDownloadAbort(false);
  }
  void TearDown() override {
    // AddTestPage registers every test page under this one class name. Removing it keeps one
    // test's pages out of the next test's wizards.
    PageRegistry().RemoveClass("TTestPage");
    // The kit goes before the application, so the components it owns are freed while the
    // application and its driver still exist.
    kit_.reset();
    // Freeing the application also destroys the driver that Script handed over, which makes any
    // reference returned by Script invalid from here on.
    plat::FreeApplication();
    SetDownloadAbort(false);
    WinRootTest::TearDown();
  }

  TWizardDriver& Script(const std::string& text) {
    // The application takes ownership of the driver. The returned reference stays valid until the
    // driver is replaced or the application is freed.
    auto driver = std::make_unique<TWizardDriver>(text);
    TWizardDriver& ref = *driver;
    plat::Application()->SetDriver(std::move(driver));
    return ref;
  }
  TDialogManager* Manager(TManagerType type) {
    // The manager is owned by the kit's form and freed along with it, so tests never delete it
    // themselves.
    auto* manager = new TDialogManager(kit_->Form.get());
    // The name is "dm" plus the numeric type. That is why the during-copy manager appears as dm3
    // in the error messages checked by the last test.
    manager->SetName("dm" + std::to_string(static_cast<int>(type)));
    manager->SetManagerType(type);
    // Linking the manager to the install is what lets broadcast messages reach it.
    manager->SetContainer(kit_->Install);
    return manager;
  }
  template <class D>
  D* Dialog(const char* name) {
    // Owned by the kit's form like the managers. Deleting one explicitly detaches it from its
    // manager, as the last test checks.
    auto* dialog = new D(kit_->Form.get());
    dialog->SetName(name);
    dialog->SetContainer(kit_->Install);
    return dialog;
  }
  void AddTestPage(const std::string& caption, int32_t order, bool skip = false,
                   bool finish = false) {
    // The factory captures its arguments by value, so each registration creates a page with its
    // own caption and order when a wizard is built.
    PageRegistry().Add(
        "TTestPage",
        [=](plat::TComponent* owner) -> TBaseInstallForm* {
          return new TTestPage(owner, caption, order, skip, finish);
        },
        nullptr);
  }
  void Run() {
    // -s points the install at the archive that SetUp built in C:\dist.
    kit_->Install->SetCommandLine({"-sC:\\dist"});
    kit_->Install->Loaded();
    // Loaded reads the command line, and FirstActivation then runs the install, showing whichever
    // dialogs the managers and components provide.
    kit_->Install->FirstActivation();
  }
  bool NoException() const {
    return std::none_of(ui_.Transcript.begin(), ui_.Transcript.end(),
                        [](const std::string& l) { return l.rfind("exception", 0) == 0; });
  }

  std::unique_ptr<TTestKit> kit_;
  TRecordingUI ui_;
};

TEST_F(DialogTest, PagesComeInOrderSkippedOnesArePassedOverAndTheLastNextFinishes) {
  TDialogManager* before = Manager(TManagerType::dmBeforeInstall);
  Dialog<TLicenseDlg>("dlgLicense")->LicenseAgreement().Add("You may use it.");
  AddTestPage("Options", 30, false, true);
  AddTestPage("Skipped", 10, true);
  AddTestPage("Welcome", 5);
  TWizardDriver& driver = Script(
      "click Next >\n"
      "click Accept >\n"
      "click < Previous\n"
      "expect caption 'Software license agreement'\n"
      "click Accept >\n"
      "click Finish\n");
  // Six script commands give six entries. Going back with Previous and forward again revisits the
  // licence page, and the skipped page never appears.
  before->RunDialogs();
  const std::vector<std::string> expected = {"Welcome N",
                                             "Software license agreement PN You may use it.\n",
                                             "Options PF",
                                             "Software license agreement PN You may use it.\n",
                                             "Software license agreement PN You may use it.\n",
                                             "Options PF"};
  EXPECT_EQ(driver.Pages, expected);
  // All pages share one DialogContainer frame. The transcript opens with that frame showing
  // Welcome, and it closes with mrOk after Finish.
  EXPECT_EQ(driver.Transcript().front(), "page DialogContainer 'Welcome'");
  EXPECT_EQ(driver.Transcript().back(), "close DialogContainer mrOk");
  EXPECT_EQ(driver.Remaining(), 0);
  // After the run the manager has released its frame.
  EXPECT_EQ(before->FormContainer(), nullptr);
}

TEST_F(DialogTest, ChoosingATabLeavesThePageAndShowsTheChosenOne) {
  TDialogManager* before = Manager(TManagerType::dmBeforeInstall);
  AddTestPage("One", 1);
  AddTestPage("Two", 2);
  AddTestPage("Three", 3, false, true);
  TTestPage::Left.clear();
  TWizardDriver& driver = Script(
      "expect caption 'Three'\n"
      "click < Previous\n"
      "click Next >\n"
      "click Finish\n");
  bool chosen = false;
  // Fires only on the first step, choosing tab index 2 (the third page, "Three") while "One" is
  // showing. The first entry therefore already reads "Three PF".
  driver.OnStep = [&](plat::TCustomForm& form) {
    if (chosen) return;
    chosen = true;
    static_cast<TBaseFormContainer&>(form).Tabs()->SetTabIndex(2);
  };
  before->RunDialogs();
  // The tab choice leaves "One", and that leave is the only one the test expects Left to contain.
  EXPECT_EQ(TTestPage::Left, std::vector<std::string>{"One"});
  EXPECT_EQ(driver.Pages, (std::vector<std::string>{"Three PF", "Three PF", "Two PN", "Three PF"}));
  EXPECT_EQ(driver.Remaining(), 0);
}

TEST_F(DialogTest, TheAutomaticDriverGoesForwardToTheEnd) {
  TDialogManager* before = Manager(TManagerType::dmBeforeInstall);
  Dialog<TLicenseDlg>("dlgLicense");
  AddTestPage("Options", 30, false, true);
  // The automatic driver needs no script. It presses forward on every page until the wizard
  // closes.
  plat::Application()->SetDriver(std::make_unique<plat::TAutomaticDriver>());
  before->RunDialogs();
  EXPECT_EQ(plat::Application()->Driver().Transcript().back(), "close DialogContainer mrOk");
}

TEST_F(DialogTest, AStageWithoutPagesShowsNothingAndTheFrameIsPlacedAsAsked) {
  TDialogManager* good = Manager(TManagerType::dmAfterGoodInstall);
  TWizardDriver& driver = Script("");
  // A manager for a stage with no pages in it shows nothing at all, so the transcript stays empty.
  good->RunDialogs();
  EXPECT_TRUE(driver.Transcript().empty());

  // Frame of 400 x 300 on a 1024 x 768 screen with a caption of 19.
  struct TCase {
    TQuillaneDialogPosition p;
    int32_t left, top;
  };
  // Left positions add the horizontal offset 5 and right positions subtract it, giving 1024-400-5
  // = 619. Centre gives (1024-400)/2+5 = 317. Top adds 10 to reach 10, and the middle row gives
  // (768-300)/2+10 = 244. Bottom subtracts the caption and the offset: 768-300-19-10 = 439.
  const TCase cases[] = {
      {qdpCenterLeft, 5, 244}, {qdpCenter, 317, 244},       {qdpCenterRight, 619, 244},
      {qdpBottomLeft, 5, 439}, {qdpBottomCenter, 317, 439}, {qdpBottomRight, 619, 439},
      {qdpTopLeft, 5, 10},     {qdpTopCenter, 317, 10},     {qdpTopRight, 619, 10}};
  TBaseFormContainer frame(nullptr);
  frame.SetBounds(0, 0, 400, 300);
  for (const TCase& c : cases) {
    frame.SetDialogPosition(c.p, 5, 10);
    EXPECT_EQ(frame.Left(), c.left) << static_cast<int>(c.p);
    EXPECT_EQ(frame.Top(), c.top) << static_cast<int>(c.p);
  }
}

TEST_F(DialogTest, CancelAsksRefusingStaysConfirmingEndsOnTheBadInstallPage) {
  // The bad-install stage has its own manager, so the bad-install page opens in a new
  // DialogContainer after the first closes with mrAbort.
  Manager(TManagerType::dmBeforeInstall);
  Manager(TManagerType::dmAfterBadInstall);
  Dialog<TLicenseDlg>("dlgLicense");
  Dialog<TBadInstallationDlg>("dlgBad");
  TWizardDriver& driver = Script(
      "click Cancel\n"
      "answer No\n"
      "expect caption 'Software license agreement'\n"
      "click Cancel\n"
      "answer Yes\n"
      "expect caption 'Setup incomplete'\n"
      "click Finish\n");
  Run();
  EXPECT_EQ(driver.Remaining(), 0);
  // Two script commands answer the confirmation box and leave no entry, so seven commands give
  // five entries. The licence page is alone in its stage, so it shows no Previous button.
  EXPECT_EQ(driver.Pages,
            (std::vector<std::string>{
                "Software license agreement N ", "Software license agreement N ",
                "Software license agreement N ", "Setup incomplete F", "Setup incomplete F"}));
  const std::vector<std::string>& t = driver.Transcript();
  EXPECT_TRUE(Contains(t, "close DialogContainer mrAbort"));
  EXPECT_TRUE(Contains(t, "page DialogContainer 'Setup incomplete'"));
  EXPECT_TRUE(kit_->Install->Aborted());
  EXPECT_TRUE(NoException());
  // Aborting before the copy stage leaves no kit directory on the machine.
  EXPECT_FALSE(w::DirectoryExists(kKitDir));
}

// The bad-install component is created without a manager.
TEST_F(DialogTest, WithoutAManagerTheBadInstallPageShowsAloneOnItsMessage) {
  Manager(TManagerType::dmBeforeInstall);
  Dialog<TLicenseDlg>("dlgLicense");
  auto* bad = Dialog<TBadInstallationDlg>("dlgBad");
  ASSERT_EQ(bad->DialogManager(), nullptr);
  TWizardDriver& driver = Script(
      "click Cancel\n"
      "answer Yes\n"
      "click Finish\n");
  Run();
  EXPECT_EQ(driver.Remaining(), 0);
  EXPECT_EQ(driver.Pages.back(), "Setup incomplete F");
  // With no manager, the page opens in its own BadInstallForm rather than in a container, and it
  // closes with mrOk.
  EXPECT_TRUE(Contains(driver.Transcript(), "page BadInstallForm 'Setup incomplete'"));
  EXPECT_EQ(driver.Transcript().back(), "close BadInstallForm mrOk");
  EXPECT_TRUE(NoException());
}

// Writes engine.dll large enough to extract in several pieces and builds
// the archive again.
void MakeEngineLarge(TTestKit& kit) {
  // A fixed seed makes the 600 KiB of content the same on every run.
  std::mt19937 random(7);
  std::string data(600 * 1024, '\0');
  for (char& c : data) c = static_cast<char>(random());
  {
    std::ofstream out(w::HostPath("C:\\src\\engine.dll"), std::ios::binary);
    out << data;
  }
  TTrevCompress archive(nullptr);
  // Rebuilds files.1 from scratch. The first file is compressed with append false so the earlier
  // archive is replaced, and each later file is added to it.
  archive.SetCompressedFile("C:\\dist\\files.1");
  bool append = false;
  for (TCustomInstallFile* f : kit.Files()) {
    archive.FilesToProcess().Add("C:\\src\\" + f->FileName());
    // Each member is stored under its file's unique ID, which is how the install finds it again.
    archive.Compress(append, f->UniqueID());
    append = true;
  }
}

TEST_F(DialogTest, TheCopyPageShowsProgressAndClosesAfterTheFiles) {
  Manager(TManagerType::dmDuringCopyFiles);
  Dialog<TCopyFileDlg>("dlgCopy");
  TWizardDriver& driver = Script("");
  Run();
  EXPECT_FALSE(kit_->Install->Aborted());
  const std::vector<std::string>& t = driver.Transcript();
  EXPECT_TRUE(Contains(t, "page CopyFileForm 'Copying installation files'"));
  // Each bar by its caption, a line for each whole percent it reaches, the
  // file in work beside it.
  std::vector<std::string> progress;
  std::copy_if(t.begin(), t.end(), std::back_inserter(progress),
               [](const std::string& line) { return line.starts_with("progress "); });
  // Only whole-percent moves appear, each paired with the file being processed at the time.
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "progress 'File progress' 100% 'Processing engine.dll'",
                          "progress 'Total progress' 30% 'Processing engine.dll'",
                          "progress 'Total progress' 51% 'Processing kit.hlp'",
                          "progress 'Total progress' 77% 'Processing readme.txt'",
                          "progress 'Total progress' 100% 'Processing uninstall.exe'",
                      }));
  // The copy page closes with mrNone once the files are done and no longer appears among the live
  // forms.
  EXPECT_TRUE(Contains(t, "close CopyFileForm mrNone"));
  EXPECT_TRUE(std::none_of(QuillaneForms().begin(), QuillaneForms().end(),
                           [](auto* f) { return dynamic_cast<TCopyFileForm*>(f) != nullptr; }));
  EXPECT_TRUE(w::FileExists(kKitDir + "\\Bin\\engine.dll"));
}

TEST_F(DialogTest, WithoutACopyComponentNoCopyPageAppears) {
  Manager(TManagerType::dmDuringCopyFiles);
  TWizardDriver& driver = Script("");
  Run();
  EXPECT_FALSE(kit_->Install->Aborted());
  for (const std::string& line : driver.Transcript()) {
    // The copy stage runs its manager but has no copy component, so no line may mention the copy
    // form.
    EXPECT_EQ(line.find("CopyFileForm"), std::string::npos) << line;
  }
}

TEST_F(DialogTest, ACancelWhileExtractingAbortsWithNothingHalfWritten) {
  MakeEngineLarge(*kit_);
  Manager(TManagerType::dmDuringCopyFiles);
  Manager(TManagerType::dmAfterBadInstall);
  Dialog<TCopyFileDlg>("dlgCopy");
  Dialog<TBadInstallationDlg>("dlgBad");
  // The script has no Cancel because the driver presses it from Progress. The script only confirms
  // the abort and finishes the bad-install page.
  TWizardDriver& driver = Script(
      "answer Yes\n"
      "expect caption 'Setup incomplete'\n"
      "click Finish\n");
  // The second move of the file bar falls before the engine is complete, since MakeEngineLarge
  // makes it extract in several pieces.
  driver.CancelAfter = 2;
  Run();
  EXPECT_EQ(driver.Remaining(), 0);
  EXPECT_TRUE(kit_->Install->Aborted());
  EXPECT_TRUE(NoException());
  const std::vector<std::string>& t = driver.Transcript();
  const auto cancel = std::find_if(t.begin(), t.end(), [](const std::string& l) {
    return l.rfind("> cancel while copying at ", 0) == 0;
  });
  ASSERT_NE(cancel, t.end());
  // The cancel must land mid-file for the test to prove that a partly extracted file is removed.
  EXPECT_NE(*cancel, "> cancel while copying at 100%");
  // Nothing of the engine (nor a temporary piece of it) is left in Bin.
  EXPECT_FALSE(w::FileExists(kKitDir + "\\Bin\\engine.dll"));
  // Bin may never have been created. If it was, it must be empty.
  if (w::DirectoryExists(kKitDir + "\\Bin")) {
    EXPECT_TRUE(std::filesystem::is_empty(w::HostPath(kKitDir + "\\Bin")));
  }
  EXPECT_TRUE(Contains(t, "close CopyFileForm mrAbort"));
}

TEST_F(DialogTest, TheChangeDiskPageSuppliesAPath) {
  Manager(TManagerType::dmChangeDisk);
  Dialog<TChangeDiskDlg>("dlgDisk");
  // The folder dialog in the second request can only pick a directory that exists.
  w::ForceDirectories("C:\\Disk3");
  Script(
      "expect caption 'Setup needs the next disk'\n"
      "expect PromptLabel 'Please insert disk number 2'\n"
      "expect PathEdit 'A:\\'\n"
      "type PathEdit 'C:\\Disk2'\n"
      "click Proceed\n"
      // The second request: the folder dialog chooses the path.
      "click Browse...\n"
      "folder 'C:\\Disk3'\n"
      "expect PathEdit 'C:\\Disk3'\n"
      "click Proceed\n"
      // The third: cancelled.
      "click Cancel\n"
      "answer Yes\n");
  TDiskParameter disk;
  disk.Disk = 2;
  disk.Path = "A:\\";
  kit_->Install->Broadcast(msg::kNewDisk, &disk);
  EXPECT_TRUE(disk.Handled);
  EXPECT_EQ(disk.Path, "C:\\Disk2");
  disk.Disk = 3;
  kit_->Install->Broadcast(msg::kNewDisk, &disk);
  EXPECT_EQ(disk.Path, "C:\\Disk3");
  // The third request is cancelled, and confirming the abort raises EAIUserAbort out of Broadcast.
  EXPECT_THROW(kit_->Install->Broadcast(msg::kNewDisk, &disk), EAIUserAbort);

  // A TMessageParameter is the wrong parameter type for the new-disk message.
  TMessageParameter wrong("x");
  EXPECT_THROW(
      {
        try {
          kit_->Install->Broadcast(msg::kNewDisk, &wrong);
        } catch (const IException& e) {
          EXPECT_EQ(e.Message(), "TChangeDiskDlg says bad second parameter");
          // The exception is rethrown after its message is checked, so EXPECT_THROW still sees it.
          throw;
        }
      },
      IException);
}

TEST_F(DialogTest, TheRebootPageChoiceDrivesTheRestart) {
  struct TCase {
    const char* choice;
    bool restart;
  };
  // A null choice leaves the page on its default. The second case chooses the No item by its text.
  for (const TCase& c :
       {TCase{nullptr, true}, TCase{"No, I would not like to reboot windows", false}}) {
    SCOPED_TRACE(c.choice == nullptr ? "Yes kept" : c.choice);
    // Each case needs a fresh kit and a cleared restart request, because the first case's reboot
    // and termination would otherwise carry over.
    kit_.reset();
    kit_ = std::make_unique<TTestKit>();
    kit_->Install->SetUI(&ui_);
    w::ClearRestartRequest();
    Manager(TManagerType::dmReboot);
    Dialog<TRebootDlg>("dlgReboot");
    // Setting reboot during initialisation is what makes the reboot page open with Yes, item 0,
    // selected.
    kit_->Install->OnAfterInitialized = [](TCustomInstall* install) { install->SetReboot(true); };
    // The event sees the page's choice and leaves it as it is.
    bool chosen = !c.restart;
    kit_->Install->OnBeforeReboot = [&](TCustomInstall*, bool& reboot) { chosen = reboot; };
    std::string script = "expect caption 'Reboot windows'\n";
    if (c.choice != nullptr) script += std::string("choose RebootGroup '") + c.choice + "'\n";
    script += "click Finish\n";
    TWizardDriver& driver = Script(script);
    Run();
    EXPECT_EQ(driver.Remaining(), 0);
    // Reboot was set: the page opens on Yes.
    EXPECT_EQ(driver.Pages.front(), "Reboot windows F choice 0");
    EXPECT_EQ(chosen, c.restart);
    EXPECT_EQ(w::RestartRequested(), c.restart);
    EXPECT_TRUE(kit_->Install->Terminated());
    // Frees the application and the driver before the next case installs a new script.
    plat::FreeApplication();
  }
}

TEST_F(DialogTest, TheStatusStackPushesAndPops) {
  // No manager is involved: the status component answers kStatus and kResetStatus broadcasts
  // itself.
  auto* status = Dialog<TInstallStatusDlg>("dlgStatus");
  TWizardDriver& driver = Script("");
  TMessageParameter reading("Reading file information...");
  TMessageParameter copying("Copying");
  kit_->Install->Broadcast(msg::kStatus, &reading);
  kit_->Install->Broadcast(msg::kStatus, &copying);
  ASSERT_NE(status->StatusForm(), nullptr);
  EXPECT_EQ(status->StatusForm()->StatusLabel->Caption(), "Copying");
  // The status form is sized to the label plus the picture plus a margin of 25.
  EXPECT_EQ(status->StatusForm()->Width(), status->StatusForm()->StatusLabel->Width() +
                                               status->StatusForm()->Picture->Width() + 25);
  // Each reset pops one text and shows the previous one again. The second reset empties the stack
  // and hides the form.
  kit_->Install->Broadcast(msg::kResetStatus, nullptr);
  EXPECT_EQ(status->Texts(), std::vector<std::string>{"Reading file information..."});
  EXPECT_EQ(status->StatusForm()->StatusLabel->Caption(), "Reading file information...");
  EXPECT_TRUE(status->StatusForm()->Visible());
  kit_->Install->Broadcast(msg::kResetStatus, nullptr);
  EXPECT_TRUE(status->Texts().empty());
  EXPECT_FALSE(status->StatusForm()->Visible());
  // Showing a popped text again adds a transcript line, so three lines come from two pushes and
  // one restore.
  EXPECT_EQ(driver.Transcript(),
            (std::vector<std::string>{"status 'Reading file information...'", "status 'Copying'",
                                      "status 'Reading file information...'"}));

  auto error = [&](plat::TObject* param) {
    try {
      kit_->Install->Broadcast(msg::kStatus, param);
    } catch (const IException& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  TDiskParameter wrong;
  EXPECT_EQ(error(nullptr), "dlgStatus got a nil PO parameter");
  // A TDiskParameter is the wrong parameter type for the status message.
  EXPECT_EQ(error(&wrong), "The PO object passed to dlgStatus is not a TMessageParameter object");
}

TEST_F(DialogTest, AStandAloneLicencePageRunsByItself) {
  auto* licence = Dialog<TLicenseDlg>("dlgLicense");
  ASSERT_EQ(licence->DialogManager(), nullptr);
  licence->LicenseAgreement().Add("Terms.");
  std::vector<std::string> events;
  licence->OnBeforeExecute = [&](plat::TObject*) { events.push_back("before"); };
  licence->OnAfterExecute = [&](plat::TObject*) { events.push_back("after"); };
  TWizardDriver& driver = Script(
      "expect caption 'Software license agreement'\n"
      "click Accept >\n"
      // Shown again by its trigger message, then cancelled.
      "click Cancel\n"
      "answer Yes\n");
  // Execute runs the page alone, outside any manager, and returns true when the user accepts it.
  // The before and after events fire around it exactly once.
  EXPECT_TRUE(licence->Execute());
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  // Alone: no Previous, the agreement filled in.
  EXPECT_EQ(driver.Pages.front(), "Software license agreement N Terms.\n");
  EXPECT_EQ(driver.Transcript().front(), "page LicenseForm 'Software license agreement'");
  EXPECT_EQ(driver.Transcript()[driver.Transcript().size() - 1], "close LicenseForm mrOk");
  // This broadcast shows the page again, and the scripted Cancel, once confirmed, makes it raise
  // EAIUserAbort.
  EXPECT_THROW(kit_->Install->Broadcast(-981, nullptr), EAIUserAbort);
  // The component frees its form after each showing.
  EXPECT_EQ(licence->Form(), nullptr);
  EXPECT_EQ(driver.Remaining(), 0);
}

TEST_F(DialogTest, RegistriesAndManagersRefuseBadInput) {
  TDialogManager* copy = Manager(TManagerType::dmDuringCopyFiles);
  auto error = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const IException& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  // Items(Count) is one past the last entry, so the registry rejects it and names the index in its
  // message.
  EXPECT_EQ(error([] { PageRegistry().Items(PageRegistry().Count()); }),
            std::to_string(PageRegistry().Count()) + " is an invalid index in the BIFList");
  EXPECT_EQ(error([&] { copy->AddDialog(nullptr); }),
            "Cannot add a NIL Dialog to the Dialog Manager dm3");
  TMessageParameter text("x");
  EXPECT_EQ(error([&] { kit_->Install->Broadcast(msg::kFileStatus, &text); }),
            "The PO object passed to dm3 is not a TFileStatusParameter object");
  EXPECT_EQ(error([&] { kit_->Install->Broadcast(msg::kDataReceived, nullptr); }),
            "dm3 got a nil PO parameter");
  // A component leaves its manager's list and the registry when freed.
  auto* dialog = Dialog<TCopyFileDlg>("dlgCopy");
  EXPECT_EQ(copy->Dialogs(), std::vector<TCustomBaseInstallDlg*>{dialog});
  const int32_t entries = CopyPageRegistry().Count();
  // Deleting the component undoes both registrations, so the list empties and the registry count
  // falls by one.
  delete dialog;
  EXPECT_TRUE(copy->Dialogs().empty());
  EXPECT_EQ(CopyPageRegistry().Count(), entries - 1);
}

}  // namespace
}  // namespace setup
