// The kit's setup run end to end into a fresh virtual Windows.

#include "setup/app/frmMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/Forms.h"
#include "platform/forms/FormsDriver.h"
#include "platform/win/Registry.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinPaths.h"
#include "platform/win/WinSystem.h"
#include "platform/win/WinTestRoot.h"
#include "setup/app/OstraDemoInstall.h"
#include "setup/app/SetupKit.h"
#include "setup/library/TestInstallChecks.h"
#include "setup/library/cmp_TBackdrop.h"
#include "setup/library/cmp_TInstall.h"
#include "setup/library/cmp_TRotate3DLabel.h"
#include "setup/library/cmp_TStandardDlgs.h"
#include "setup/library/cmp_TTranslator.h"
#include "setup/library/cmp_TTrevCompress.h"

namespace setup {
namespace {

namespace w = plat::win;
using setuptest::Content;
using setuptest::kDest;

// Runs the setup program through a forms driver, on top of the kit fixture.
class SetupProgramTest : public setuptest::SetupKitTest {
 protected:
  void TearDown() override {
    // Freeing the Application frees the driver it owns, and resetting the arguments leaves the
    // next test a clean start.
    plat::FreeApplication();
    SetProgramArguments({});
    SetupKitTest::TearDown();
  }

  // The driver is handed to the Application before the run, and the default "-s" argument points
  // the program at the fixture's archive in C:\dist.
  static void Run(std::unique_ptr<plat::TFormsDriver> driver,
                  const std::string& source = "-sC:\\dist") {
    plat::Application()->SetDriver(std::move(driver));
    RunOstraDemoInstall({source});
  }
  // Splits on CRLF only, and a trailing CRLF adds no empty last line: "a\r\nb\r\n" gives "a" and
  // "b" because start jumps to 6, the string's size. An empty line in the middle, as in
  // "a\r\n\r\nb", is kept.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
};

// The automatic driver accepts every page, so this follows the default path through the setup
// program.
TEST_F(SetupProgramTest, InstallsTheKitAndRegistersItWithDelphi5) {
  SeedDelphi5();
  Run(std::make_unique<plat::TAutomaticDriver>());
  EXPECT_TRUE(plat::Application()->Terminated());

  for (const TKitFile& f : KitFiles()) {
    std::string dir = kDest;
    // Maps each entry's Directory to its subfolder of kDest. SysDir replaces the whole path with
    // the system directory.
    if (f.Directory == "idMiscellaneous") dir += "\\Uninstall";
    if (f.Directory == "UtilsDir") dir += "\\Utils";
    if (f.Directory == "Delphi5") dir += "\\Delphi5";
    if (f.Directory == "HelpDir") dir += "\\Help";
    if (f.Directory == "DemoDir") dir += "\\Demo";
    if (f.Directory == "SysDir") dir = w::GetSystemDirectory();
    // Entries with Id 0 are checked only for presence, not against Content.
    if (f.Id == 0) {
      EXPECT_TRUE(w::FileExists(dir + "\\" + f.Name)) << f.Name;
    } else {
      EXPECT_EQ(ReadFile(dir + "\\" + f.Name), Content(f)) << dir << "\\" << f.Name;
    }
  }
  EXPECT_EQ(Read(w::HKEY_LOCAL_MACHINE, "\\Software\\Kestavo Software\\Ostra", "InstallPath"),
            kDest);
  EXPECT_NE(Read(w::HKEY_LOCAL_MACHINE,
                 "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostra Database Engine",
                 "UninstallString"),
            "<none>");
  EXPECT_EQ(Read(w::HKEY_LOCAL_MACHINE, "\\Software\\Microsoft\\Windows\\Help", "ostra.hlp"),
            kDest + "\\Help");

  // The existing package, search path and palette entry must survive, with Ostra's values appended
  // after them.
  const std::string user = "\\software\\Borland\\Delphi\\5.0";
  const std::string package = kDest + "\\Delphi5\\dclzel15d5.bpl";
  EXPECT_EQ(Read(w::HKEY_CURRENT_USER, user + "\\Known Packages", package),
            "Ostra Database Engine");
  EXPECT_EQ(Read(w::HKEY_CURRENT_USER, user + "\\Known Packages", "C:\\D5\\Bin\\dclstd50.bpl"),
            "Standard Components");
  EXPECT_EQ(Read(w::HKEY_CURRENT_USER, user + "\\Library", "Search Path"),
            "$(DELPHI)\\Lib;$(DELPHI)\\Bin;" + kDest + "\\Delphi5");
  EXPECT_EQ(Read(w::HKEY_CURRENT_USER, user + "\\Palette", "Data Access"),
            "TZelTable;TZelDatabase;TZelQuery");
  EXPECT_EQ(ReadFile("C:\\D5\\Help\\delphi5.ohl"),
            ":Index Delphi=delphi5.hlp\r\n:Link ostra.hlp\r\n");
  EXPECT_FALSE(w::FileExists("C:\\D5\\Help\\delphi5.gid"));

  // The log is compared line for line and in order. Only Delphi 5 shows as found, because only
  // Delphi 5 was seeded.
  const std::vector<std::string> log = Lines(ReadFile(kDest + "\\instlog.txt"));
  const std::vector<std::string> expected = {
      "Commencing Installation - Ostra Database Engine",
      "Starting find products",
      "Found Delphi 5 installation",
      "Looking for: \\software\\Borland\\C++Builder\\6.0",
      "Finished finding products",
      "Install1AfterInitialized. Moving Dir to: " + kDest,
      "Install1AfterInitialized",
      "Delphi Ver Dlg skip - True",
      "Installation Settings",
      "",
      "Ostra Database Engine V153",
      "Evaluation version",
      "",
      "Product Versions to install:",
      "     Delphi 5",
      "",
      "Installation directory:",
      kDest,
      "  ",
      "Installing product. Product - Delphi 5 Starting",
      "Install into palette. Product - Delphi 5. Found Reg Key",
      "Install into palette. Product - Delphi 5. Existing components: TZelTable",
      "Install into palette. Product - Delphi 5. Updating Registry",
      "Install into palette. Product - Delphi 5. Completed",
      "Install into VCL. Product - Delphi 5.Installing component: " + package,
      "Adding package: " + package,
      "Install into VCL. Updating library path",
      "Install into VCL. Existing search path: $(DELPHI)\\Lib;$(DELPHI)\\Bin",
      "Install into VCL. Installing component path: " + kDest + "\\Delphi5",
      "Install into VCL. Updating search path to: $(DELPHI)\\Lib;$(DELPHI)\\Bin;" + kDest +
          "\\Delphi5",
      "Install into VCL. Product - Delphi 5. Completed",
      "Installing product. Product - Delphi 5 Done"};
  EXPECT_EQ(log, expected);
}

// Each script line is one expected step. Remaining() of 0 means every step was used.
TEST_F(SetupProgramTest, AScriptSeesThePagesInOrderAndASecondRunProposesTheFormerPath) {
  SeedDelphi5();
  auto* script = new plat::TScriptedDriver(
      "expect caption 'Welcome'\n"
      "expect TextLabel 'This program will install a copy of the Ostra evaluation version for "
      "Delphi 5 onto your computer.'\n"
      "click Next >\n"
      "expect caption 'Software license agreement'\n"
      "click Accept >\n"
      "expect caption 'Choose Destination Location'\n"
      "type DestinationEdit 'C:\\Tools\\Ostra'\n"
      "click Next >\n"
      "expect caption 'Confirm install details'\n"
      "click Next >\n"
      "expect caption 'Installation successful'\n"
      "click Next >\n"
      "expect caption 'Installation complete'\n"
      "click Finish\n");
  Run(std::unique_ptr<plat::TFormsDriver>(script));
  // The driver now belongs to the Application, but the raw pointer stays valid until
  // FreeApplication runs.
  EXPECT_EQ(script->Remaining(), 0);
  EXPECT_TRUE(w::FileExists("C:\\Tools\\Ostra\\readme.txt"));
  EXPECT_TRUE(w::FileExists("C:\\Tools\\Ostra\\instlog.txt"));

  // Again: the destination page shows where the kit went.
  plat::FreeApplication();
  // The Application and the log are reset for the second run. The registry and files left by the
  // first run stay in the virtual root, and they are what makes the destination page propose
  // C:\Tools\Ostra.
  InstallLog().Clear();
  auto* again = new plat::TScriptedDriver(
      "click Next >\n"
      "click Accept >\n"
      "expect caption 'Choose Destination Location'\n"
      "expect DestinationEdit 'C:\\Tools\\Ostra'\n"
      "click Browse\n"
      "folder 'C:\\Apps'\n"
      "expect DestinationEdit 'C:\\Apps\\Ostra'\n"
      "click Cancel\n");
  // Browsing to C:\Apps proposes C:\Apps\Ostra, and the script's folder step picks that folder.
  w::ForceDirectories("C:\\Apps");
  Run(std::unique_ptr<plat::TFormsDriver>(again));
  EXPECT_EQ(again->Remaining(), 0);
  // The dialog opened on the former destination, which stays.
  EXPECT_TRUE(w::DirectoryExists("C:\\Tools\\Ostra"));
}

// Without SeedDelphi5 no IDE is found. Next brings up the message, OK returns to the same page,
// and Cancel ends the run before any file is copied.
TEST_F(SetupProgramTest, WithoutAnIDETheIDEPageSaysSoAndStays) {
  auto* script = new plat::TScriptedDriver(
      "click Next >\n"
      "click Accept >\n"
      "expect caption 'Delphi version selection'\n"
      "click Next >\n"
      "answer OK\n"
      "expect caption 'Delphi version selection'\n"
      "click Cancel\n");
  Run(std::unique_ptr<plat::TFormsDriver>(script));
  EXPECT_EQ(script->Remaining(), 0);
  const std::string message =
      "message custom 'No Delphi products are selected or the correct version of Delphi is "
      "not present on this system. Installation is unable to proceed.' -> OK";
  // The transcript records each message box as its text followed by the button that answered it.
  EXPECT_NE(std::find(script->Transcript().begin(), script->Transcript().end(), message),
            script->Transcript().end());
  EXPECT_FALSE(w::FileExists(kDest + "\\readme.txt"));
}

// The main form's text holds the dialog managers, the dialog components,
// the translator and the visuals; FormCreate only renames the product.
TEST_F(SetupProgramTest, TheDescriptionHoldsTheDialogsTranslatorAndVisuals) {
  // The setup classes are registered before the main form is made from its text.
  RegisterSetupClasses();
  auto* form = new TMainForm(plat::Application());
  struct Dialog {
    const char* Name;
    const char* Manager;  // "" for none
    TManagerType Type;
    int32_t Order;
  };
  // An empty Manager means the dialog must have none, and then Type and Order go unchecked. Order
  // is compared only when it is positive, so -1 skips that check.
  const Dialog dialogs[] = {
      {"LicenseDlg", "DialogManager", TManagerType::dmBeforeInstall, 10},
      {"ReadmeDlg1", "DialogManager1", TManagerType::dmAfterGoodInstall, 10},
      {"BadInstallationDlg", "DialogManager2", TManagerType::dmAfterBadInstall, 10},
      {"CopyFileDlg", "DialogManager3", TManagerType::dmDuringCopyFiles, -1},
      {"ChangeDiskDlg", "DialogManager4", TManagerType::dmChangeDisk, -1},
      {"RebootDlg", "DialogManager5", TManagerType::dmReboot, 10},
      {"InstallStatusDlg", "", TManagerType::dmBeforeInstall, -1},
  };
  for (const Dialog& d : dialogs) {
    SCOPED_TRACE(d.Name);
    auto* dialog = dynamic_cast<TCustomBaseInstallDlg*>(form->FindComponent(d.Name));
    ASSERT_NE(dialog, nullptr);
    if (*d.Manager == 0) {
      EXPECT_EQ(dialog->DialogManager(), nullptr);
      continue;
    }
    auto* manager = dynamic_cast<TDialogManager*>(form->FindComponent(d.Manager));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(dialog->DialogManager(), manager);
    EXPECT_EQ(manager->ManagerType(), d.Type);
    // Every dialog manager must work for the form's Install1 component.
    EXPECT_EQ(manager->Container(), form->Install1());
    if (d.Order > 0) {
      EXPECT_EQ(dialog->Order(), d.Order);
    }
  }
  auto* readme = dynamic_cast<TReadmeDlg*>(form->FindComponent("ReadmeDlg1"));
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->ReadmeText().Strings(0),
            "The engine's design package is registered with the IDEs you chose.");
  EXPECT_NE(dynamic_cast<TTranslator*>(form->FindComponent("MainTranslator")), nullptr);
  TRotate3DLabel* label = form->ProductLabel();
  EXPECT_EQ(label->Caption(), "Ostra Database Engine");
  EXPECT_EQ(label->Parent(), form->FindComponent("Backdrop"));
}

// The program started with -b beside its BUILD.INF builds the kit's set;
// an install from that set alone puts the kit in place.
TEST_F(SetupProgramTest, MinusBBuildsASetThatAFollowingInstallConsumes) {
  // Runs the real built program as a separate process with -b, then installs from its output
  // alone.
  SeedDelphi5();
  // The installer library on the IDE's search path, with its loading program.
  w::ForceDirectories("C:\\D5\\Lib");
  // C:\D5\Lib is what $(DELPHI)\Lib in the seeded search path becomes, with RootDir C:\D5.
  WriteFile("C:\\D5\\Lib\\T32V52.TXT", "");
  WriteFile("C:\\D5\\Lib\\QuillaneLoadProgram.exe", "the loading program\n");
  const std::string program = "C:\\Build\\OstraDemoInstall.exe";
  w::ForceDirectories("C:\\Build");
  // ZEL_SETUP_PROGRAM is a host path, so it is mapped into the virtual Windows, and the copy is
  // given owner permissions so it can be run.
  ASSERT_TRUE(w::CopyFile(w::WinPathFromHost(ZEL_SETUP_PROGRAM), program, false));
  std::filesystem::permissions(w::HostPath(program), std::filesystem::perms::owner_all);
  // The first line of BUILD.INF names C:\out as the folder the set is built into.
  WriteFile("C:\\Build\\BUILD.INF", "C:\\out\r\n");
  ::setenv("ZEL_UI", "auto", 1);
  // The child process is started between setenv and unsetenv, so it inherits ZEL_UI=auto while
  // this process drops it afterwards.
  const int code = installtest::StartProgram(w::HostPath(program), "-b");
  ::unsetenv("ZEL_UI");
  ASSERT_EQ(code, 0);
  // "the loading program\n" is 19 letters plus the newline, 20 bytes in all, so only the loader's
  // bytes at the head of setup.exe are compared and anything after them is ignored.
  EXPECT_EQ(ReadFile("C:\\out\\setup.exe").substr(0, 20), "the loading program\n");
  TTrevCompress files(nullptr);
  files.SetCompressedFile("C:\\out\\files.1");
  EXPECT_EQ(files.FileCount(), static_cast<int32_t>(KitFiles().size()));

  // Neither the sources nor the demo's archive are left to take files from.
  std::filesystem::remove_all(w::HostPath(kKitSourceDir));
  std::filesystem::remove_all(w::HostPath("C:\\dist"));
  // With the sources and C:\dist removed, every installed file must come from C:\out.
  Run(std::make_unique<plat::TAutomaticDriver>(), "-sC:\\out");
  for (const TKitFile& f : KitFiles()) {
    if (f.Directory == "MainDir") {
      EXPECT_EQ(ReadFile(kDest + "\\" + f.Name), Content(f)) << f.Name;
    }
  }
  // This assumes entry 8 of KitFiles is the Delphi 5 design package.
  EXPECT_EQ(ReadFile(kDest + "\\Delphi5\\dclzel15d5.bpl"), Content(KitFiles()[8]));
  EXPECT_EQ(Read(w::HKEY_CURRENT_USER, "\\software\\Borland\\Delphi\\5.0\\Palette", "Data Access"),
            "TZelTable;TZelDatabase;TZelQuery");
}

}  // namespace
}  // namespace setup
