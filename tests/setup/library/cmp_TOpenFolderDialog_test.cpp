/*
 * Tests the folder-picking dialog by running it against scripted form drivers inside a test
 * Windows root. SetUp creates C:\Kit\Old and points the dialog at the missing
 * C:\Kit\Missing\Deeper. Each test installs a driver before Execute: the script answers the
 * dialog, and its transcript records the pages, inputs and closes. The checks cover fallback to
 * the nearest existing folder, cancel, the create button and its event, the tree's contents, and
 * the automatic driver.
 */
#include "setup/library/cmp_TOpenFolderDialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/FormsDriver.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinTestRoot.h"

namespace setup {
namespace {

namespace w = plat::win;

class OpenFolderDialogTest : public wintest::WinRootTest {
 protected:
  void SetUp() override {
    WinRootTest::SetUp();
    // Only C:\Kit and C:\Kit\Old exist, so the start path below C:\Kit is missing.
    ASSERT_TRUE(w::ForceDirectories("C:\\Kit\\Old"));
    dialog.SetPath("C:\\Kit\\Missing\\Deeper");
  }
  void TearDown() override {
    // The application, and with it the driver a test installed, is released before the base
    // teardown runs.
    plat::FreeApplication();
    WinRootTest::TearDown();
  }
  plat::TScriptedDriver& Script(const std::string& text) {
    auto driver = std::make_unique<plat::TScriptedDriver>(text);
    // The reference is taken before ownership moves to the application, and stays usable until
    // TearDown frees it.
    plat::TScriptedDriver& ref = *driver;
    plat::Application()->SetDriver(std::move(driver));
    return ref;
  }
  TOpenFolderDialog dialog{nullptr};
};

TEST_F(OpenFolderDialogTest, StartsAtTheNearestExistingFolderAndCreatesTheTypedOne) {
  // The start path C:\Kit\Missing\Deeper climbs to C:\Kit, the nearest existing folder; the typed
  // folder is then created on OK.
  plat::TScriptedDriver& driver = Script(
      "expect PathEdit 'C:\\Kit'\n"
      "choose FolderTree 'C:\\Kit\\Old'\n"
      "expect PathEdit 'C:\\Kit\\Old'\n"
      "folder 'C:\\Kit\\New Folder'\n");
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.Path(), "C:\\Kit\\New Folder");
  EXPECT_TRUE(w::DirectoryExists("C:\\Kit\\New Folder"));
  EXPECT_EQ(driver.Transcript().front(), "page FolderDialog 'Select a folder'");
  EXPECT_EQ(driver.Transcript().back(), "close FolderDialog mrOk");
}

TEST_F(OpenFolderDialogTest, CancelGivesNothing) {
  Script("folder cancel\n");
  EXPECT_FALSE(dialog.Execute());
  // Cancel leaves the set path unchanged and creates none of its missing folders.
  EXPECT_EQ(dialog.Path(), "C:\\Kit\\Missing\\Deeper");
  EXPECT_FALSE(w::DirectoryExists("C:\\Kit\\Missing"));
}

TEST_F(OpenFolderDialogTest, TheCreateButtonMakesAFolderAndStartsAgainThere) {
  int asked = 0;
  // First call: asked becomes 1, so allow is false; second call: asked is 2, so the folder may be
  // made.
  dialog.OnBeforeCreateFolder = [&](plat::TObject*, bool& allow) { allow = ++asked > 1; };
  plat::TScriptedDriver& driver = Script(
      "click CreateButton\n"  // refused by the event
      "click CreateButton\n"
      "input 'Sub'\n"
      "expect caption 'Select a folder'\n"
      "expect PathEdit 'C:\\Kit\\Sub'\n"
      "click OK\n");
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(dialog.Path(), "C:\\Kit\\Sub");
  EXPECT_TRUE(w::DirectoryExists("C:\\Kit\\Sub"));
  const std::vector<std::string>& lines = driver.Transcript();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "input 'Name of the new folder:' -> 'Sub'"),
            lines.end());
  // The page is shown once at the start and again after the new folder is made.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "page FolderDialog 'Select a folder'"), 2);
}

// Keeps what the folder tree lists when the dialog is shown.
class PeekDriver : public plat::TScriptedDriver {
 public:
  using plat::TScriptedDriver::TScriptedDriver;
  void FormShown(plat::TCustomForm& Form) override {
    plat::TScriptedDriver::FormShown(Form);
    auto* tree = dynamic_cast<plat::TFolderTree*>(Form.FindControl("FolderTree"));
    items = tree->Items().Text();
    selected = tree->SelectedPath();
  }
  std::string items;
  std::string selected;
};

TEST_F(OpenFolderDialogTest, TheTreeListsTheDrivesAndTheFoldersOnTheWay) {
  // One cancel line is scripted for each of the two Execute calls below.
  auto driver = std::make_unique<PeekDriver>("folder cancel\nfolder cancel\n");
  PeekDriver& peek = *driver;
  plat::Application()->SetDriver(std::move(driver));
  ASSERT_TRUE(w::ForceDirectories("C:\\Kit\\Old\\Inner"));
  // The trailing backslash is dropped, so the tree selects C:\Kit\Old.
  dialog.SetPath("C:\\Kit\\Old\\");
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(peek.selected, "C:\\Kit\\Old");
  for (const char* item :
       {"A:\\\n", "C:\\\n", "C:\\Kit\n", "C:\\Kit\\Old\n", "C:\\Kit\\Old\\Inner\n"}) {
    EXPECT_NE(peek.items.find(item), std::string::npos) << item << " in " << peek.items;
  }
  dialog.SetPath("C:");
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(peek.selected, "C:\\");  // a drive keeps its "\"
}

TEST_F(OpenFolderDialogTest, TheAutomaticDriverTakesTheStartFolder) {
  // With no script, Execute accepts the start folder, which here is the nearest existing one,
  // C:\Kit.
  plat::Application()->SetDriver(std::make_unique<plat::TAutomaticDriver>());
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.Path(), "C:\\Kit");
}

}  // namespace
}  // namespace setup
