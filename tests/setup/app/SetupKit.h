/*
 * Each test starts from a fresh virtual Windows root with an emptied install log, then gets the
 * kit's source files and an archive built from them in one pass over KitFiles. Each source file's
 * text comes from Content, so a test can compare any installed file with Content of the same
 * entry. SeedDelphi5 is called only by tests that need an IDE present. Write and Read reach the
 * registry through TRegistry, so tests can seed values before a run and check them after it.
 */
#pragma once
// A fresh virtual Windows holding the kit's archive in C:\dist, built from
// small files made for the purpose, and an installed Delphi 5 on request.

#include <gtest/gtest.h>

#include <string>

#include "platform/win/Registry.h"
#include "platform/win/WinFiles.h"
#include "platform/win/WinTestRoot.h"
#include "setup/app/VCLInstall.h"
#include "setup/app/frmMain.h"
#include "setup/library/cmp_TTrevCompress.h"

namespace setuptest {

namespace w = plat::win;

inline const std::string kDest = "C:\\Program Files\\Ostra";

inline std::string Content(const setup::TKitFile& f) {
  // Both Id and Name are in the text, so an installed copy can be matched to the exact kit entry
  // it came from.
  return "kit file " + std::to_string(f.Id) + " " + f.Name + "\n";
}

class SetupKitTest : public wintest::WinRootTest {
 protected:
  void SetUp() override {
    WinRootTest::SetUp();
    setup::InstallLog().Clear();
    w::ForceDirectories(setup::kKitSourceDir);
    w::ForceDirectories("C:\\dist");
    setup::TTrevCompress archive(nullptr);
    archive.SetCompressedFile("C:\\dist\\files.1");
    // The first Compress call gets false and every later one true, so all entries go into the one
    // files.1 archive, each under its kit Id.
    bool append = false;
    for (const setup::TKitFile& f : setup::KitFiles()) {
      WriteFile(setup::kKitSourceDir + "\\" + f.Name, Content(f));
      archive.FilesToProcess().Add(setup::kKitSourceDir + "\\" + f.Name);
      archive.Compress(append, f.Id);
      append = true;
    }
  }

  static void Write(w::HKEY root, const std::string& key, const std::string& name,
                    const std::string& value) {
    w::TRegistry reg;
    reg.SetRootKey(root);
    // A fatal assertion in this void helper returns from Write only; the calling test goes on
    // running.
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  static std::string Read(w::HKEY root, const std::string& key, const std::string& name) {
    w::TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKey(key, false) || !reg.ValueExists(name)) return "<none>";
    return reg.ReadString(name);
  }
  void SeedDelphi5() {
    // These are the values the install is expected to extend: an existing package, search path and
    // palette entry that the tests check are kept, and a .gid cache that the tests expect to be
    // deleted.
    Write(w::HKEY_LOCAL_MACHINE, "\\software\\Borland\\Delphi\\5.0", "RootDir", "C:\\D5");
    Write(w::HKEY_CURRENT_USER, "\\software\\Borland\\Delphi\\5.0\\Known Packages",
          "C:\\D5\\Bin\\dclstd50.bpl", "Standard Components");
    Write(w::HKEY_CURRENT_USER, "\\software\\Borland\\Delphi\\5.0\\Library", "Search Path",
          "$(DELPHI)\\Lib;$(DELPHI)\\Bin");
    Write(w::HKEY_CURRENT_USER, "\\software\\Borland\\Delphi\\5.0\\Palette", "Data Access",
          "TZelTable");
    w::ForceDirectories("C:\\D5\\Help");
    WriteFile("C:\\D5\\Help\\delphi5.ohl", ":Index Delphi=delphi5.hlp\r\n");
    WriteFile("C:\\D5\\Help\\delphi5.gid", "cache");
  }
};

}  // namespace setuptest
