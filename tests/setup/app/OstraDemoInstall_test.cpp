// OstraDemoInstall run as a person runs it: a process with the variables of
// the virtual Windows and of its driver, its exit status, what it writes on
// standard error and its transcript.

#include "setup/app/OstraDemoInstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/forms/FormsDriver.h"
#include "platform/forms/TerminalChild.h"
#include "platform/win/HeldFile.h"
#include "platform/win/Restart.h"
#include "platform/win/WinPaths.h"
#include "setup/app/SetupKit.h"

extern char** environ;

namespace setup {
namespace {

namespace w = plat::win;

struct TRun {
  int Status = -1;
  std::string Errors;  // standard error
};

// Runs a program with the test's environment plus the given variables and
// waits for it.
TRun Spawn(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<std::string>& variables) {
  std::vector<std::string> env = variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(variables.begin(), variables.end(),
                                      [&](const std::string& v) { return v.starts_with(name); });
    if (!replaced && !entry.starts_with("ZEL_UI")) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int errors[2];
  TRun run;
  if (::pipe2(errors, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  if (started == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errors[0], buffer, sizeof buffer)) > 0)
      run.Errors.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(errors[0]);
  return run;
}

class ProgramTest : public setuptest::SetupKitTest {
 protected:
  std::string TranscriptFile() const { return Root() + "/transcript.txt"; }
  TRun Setup(const std::vector<std::string>& arguments, const std::string& ui = "auto") {
    return Spawn(ZEL_SETUP_PROGRAM, arguments,
                 {"ZEL_UI=" + ui, "ZEL_UI_TRANSCRIPT=" + TranscriptFile()});
  }
  std::vector<std::string> Transcript() const {
    std::vector<std::string> lines;
    std::ifstream in(TranscriptFile());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Pages() const {
    std::vector<std::string> pages;
    for (const std::string& line : Transcript()) {
      if (line.starts_with("page ")) pages.push_back(line.substr(5));
    }
    return pages;
  }
  bool Transcribed(const std::string& line) const {
    const std::vector<std::string> lines = Transcript();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Every refusal is the install's own message, shown as an error box, and
// the program ends before anything is done.
TEST_F(ProgramTest, ABadCommandLineIsShownAndRefused) {
  const std::string invalid =
      "Invalid parameter <%>. Valid command line parameters are: -b (Build), -d (Debug), -f "
      "(Transfer to floppies), -e (Called by self-extractor), -r (After reboot)";
  const std::string noBuildDir =
      "You forgot to pass in the build directory. In Run | Parameters, follow this format: -d "
      "\\\"-sC:\\My Build\\\"";
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  };
  auto refused = [&](const std::string& argument) {
    std::string text = invalid;
    return text.replace(text.find('%'), 1, argument);
  };
  const std::vector<Case> cases = {
      {{"-x"}, refused("-x")},     {{"-sC:\\dist", "setup"}, refused("setup")},
      {{"-"}, refused("-")},       {{"-d"}, noBuildDir},
      {{"-d", "-s "}, noBuildDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments[0]);
    const TRun run = Setup(c.Arguments);
    EXPECT_EQ(run.Status, esRefused) << run.Errors;
    const std::string line = "message error " + plat::QuoteText(c.Message) + " -> OK";
    EXPECT_EQ(run.Errors, line + "\n");
    EXPECT_EQ(Transcript(), std::vector<std::string>{line});
  }
  EXPECT_FALSE(w::DirectoryExists(setuptest::kDest));
}

// The transcript of a whole run names every page as it is shown, and the
// progress of the copy.
TEST_F(ProgramTest, AWholeRunTranscribesEveryPage) {
  SeedDelphi5();
  const TRun run = Setup({"-sC:\\dist"});
  ASSERT_EQ(run.Status, esFinished) << run.Errors;
  EXPECT_EQ(Pages(), (std::vector<std::string>{
                         "DialogContainer 'Welcome'",
                         "DialogContainer 'Software license agreement'",
                         "DialogContainer 'Choose Destination Location'",
                         "DialogContainer 'Confirm install details'",
                         "CopyFileForm 'Copying installation files'",
                         "DialogContainer 'Installation successful'",
                         "DialogContainer 'Installation complete'",
                         "MainForm 'Ostra Database Engine Setup'",
                     }));
  EXPECT_TRUE(Transcribed("status 'Installing registry keys...'"));
  // Progress as the copy page reads: the bar's caption, each whole percent
  // once, and the file in work beside it.
  const std::string total = "progress 'Total progress' ";
  int last = 0;
  for (const std::string& line : Transcript()) {
    if (!line.starts_with("progress ")) continue;
    EXPECT_NE(line.find("% 'Processing "), std::string::npos) << line;
    if (!line.starts_with(total)) continue;
    const int percent = std::atoi(line.c_str() + total.size());
    EXPECT_GT(percent, last) << line;
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(ReadFile(setuptest::kDest + "\\readme.txt"), setuptest::Content(KitFiles()[1]));
}

// Without Delphi the IDE page answers Next with a message and stays: the
// automatic driver says so and ends instead of pressing Next for ever; a
// script step that does not fit ends the program the same way.
TEST_F(ProgramTest, ADriverThatCannotGoOnEndsTheProgramWithItsReason) {
  const std::string noDelphi =
      "No Delphi products are selected or the correct version of Delphi is not present on this "
      "system. Installation is unable to proceed.";
  TRun run = Setup({"-sC:\\dist"});
  EXPECT_EQ(run.Status, esDriverFailed);
  EXPECT_NE(run.Errors.find("OstraDemoInstall: Form DialogContainer 'Delphi version selection' "
                            "stays after Next >: " +
                            noDelphi + "\n"),
            std::string::npos)
      << run.Errors;
  const std::vector<std::string> transcript = Transcript();
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(),
                       "message custom " + plat::QuoteText(noDelphi) + " -> OK"),
            1);

  WriteFile("C:\\script.txt", "click Next >\nclick Browse\n");
  run = Setup({"-sC:\\dist"}, "script:" + w::HostPath("C:\\script.txt"));
  EXPECT_EQ(run.Status, esDriverFailed);
  EXPECT_NE(run.Errors.find("Script line 2 (click Browse): no control Browse"), std::string::npos)
      << run.Errors;
}

// A file of the kit held open: the run asks for a restart and ends with
// its status; the restart tool swaps the file in and starts the
// continuation, which registers the packages and drops the record.
TEST_F(ProgramTest, AFileInUseIsFinishedAfterTheRestart) {
  SeedDelphi5();
  const std::string readme = setuptest::kDest + "\\readme.txt";
  w::ForceDirectories(setuptest::kDest);
  WriteFile(readme, "an older readme\n");
  {
    wintest::THeldFile held;
    ASSERT_NO_FATAL_FAILURE(held.Hold(readme, plat::TFileShare::fsDenyNone));
    const TRun run = Setup({"-sC:\\dist"});
    EXPECT_EQ(run.Status, esRestartPending) << run.Errors;
    EXPECT_EQ(held.Release(), 0);
  }
  EXPECT_EQ(ReadFile(readme), "an older readme\n");
  EXPECT_TRUE(Transcribed("page DialogContainer 'Reboot windows'"));
  EXPECT_EQ(Read(w::HKEY_CURRENT_USER, std::string("\\") + w::kRunOnceKey, "QuillaneUnfinished"),
            "\"" + w::WinPathFromHost(ZEL_SETUP_PROGRAM) + "\" -r \"-sC:\\dist\"");
  EXPECT_NE(Read(w::HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Nubra\\Install\\Install0", "Path"), "<none>");

  const TRun restart =
      Spawn(ZEL_WINRESTART, {}, {"ZEL_UI=auto", "ZEL_UI_TRANSCRIPT=" + TranscriptFile()});
  EXPECT_EQ(restart.Status, 0) << restart.Errors;
  EXPECT_EQ(ReadFile(readme), setuptest::Content(KitFiles()[1]));
  EXPECT_EQ(Pages(), (std::vector<std::string>{"DialogContainer 'Installation successful'",
                                               "DialogContainer 'Installation complete'",
                                               "MainForm 'Ostra Database Engine Setup'"}));
  EXPECT_FALSE(w::FileExists(readme + ".1"));
  EXPECT_EQ(Read(w::HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Nubra\\Install\\Install0", "Path"), "<none>");
  EXPECT_EQ(Read(w::HKEY_CURRENT_USER, "\\software\\Borland\\Delphi\\5.0\\Known Packages",
                 setuptest::kDest + "\\Delphi5\\dclzel15d5.bpl"),
            "Ostra Database Engine");
}

// A root named on the command line that does not exist is refused, not
// set up as a new machine whose restart is reported as done.
TEST_F(ProgramTest, TheRestartToolRefusesARootThatIsNoMachine) {
  const std::string missing = Root() + "/typo";
  const TRun restart = Spawn(ZEL_WINRESTART, {missing}, {});
  EXPECT_EQ(restart.Status, 2);
  EXPECT_NE(restart.Errors.find("no machine at " + missing), std::string::npos) << restart.Errors;
  EXPECT_FALSE(plat::DirectoryExists(missing));
}

// At a terminal: captions as a person reads them, one progress line, and
// Escape while the files are copied cancels the install.
TEST_F(ProgramTest, AtATerminalEscapeWhileCopyingCancels) {
  SeedDelphi5();
  const std::string transcript = TranscriptFile();
  formstest::TerminalChild child([&] {
    ::setenv("ZEL_UI", "terminal", 1);
    ::setenv("ZEL_UI_TRANSCRIPT", transcript.c_str(), 1);
    const char* argv[] = {ZEL_SETUP_PROGRAM, "-sC:\\dist", nullptr};
    ::execv(ZEL_SETUP_PROGRAM, const_cast<char**>(argv));
    return 96;
  });
  ASSERT_TRUE(child.Started());
  for (const char* page :
       {"== Welcome ==", "== Software license agreement ==", "== Choose Destination Location =="}) {
    ASSERT_TRUE(child.WaitFor(page, 30)) << child.Screen();
    ASSERT_TRUE(child.WaitFor("Esc = Cancel: ")) << child.Screen();
    child.Type("\r");
  }
  ASSERT_TRUE(child.WaitFor("== Confirm install details ==", 30)) << child.Screen();
  ASSERT_TRUE(child.WaitFor("Esc = Cancel: ")) << child.Screen();
  // Escape waits in the terminal until the copying reads keys.
  child.Type("\r\x1b");
  ASSERT_TRUE(child.WaitFor("== Setup incomplete ==", 30)) << child.Screen();
  ASSERT_TRUE(child.WaitFor("Esc = Cancel: ")) << child.Screen();
  child.Type("\r");
  EXPECT_EQ(child.ExitCode(), esCancelled) << child.Screen();

  const std::string& screen = child.Screen();
  EXPECT_NE(screen.find("<\x1b[4mB\x1b[24mrowse>"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[C:\\Program Files\\Ostra]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("DestinationEdit"), std::string::npos) << screen;
  // The copy page's texts and its bars' captions, rewritten in place.
  EXPECT_NE(screen.find("\rProcessing "), std::string::npos) << screen;
  EXPECT_NE(screen.find("  File progress 100%  Total progress "), std::string::npos) << screen;
  EXPECT_TRUE(Transcribed("close CopyFileForm mrAbort"));
  EXPECT_FALSE(w::FileExists(setuptest::kDest + "\\readme.txt"));
}

}  // namespace
}  // namespace setup
