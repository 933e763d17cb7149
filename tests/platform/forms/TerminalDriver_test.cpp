// The terminal driver, run in a child process on a pseudo-terminal as a
// person would use it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/forms/FormsDriver.h"
#include "platform/forms/TerminalChild.h"

namespace plat {
namespace {

using formstest::TerminalChild;

// Shows a form with a check box, an edit, OK and Cancel; the exit code is
// the modal result times ten, plus one when the box is checked, plus two
// when the edit holds "kit".
int RunForm() {
  Application()->SetDriver(std::make_unique<TTerminalDriver>(0, 1));
  TForm form(nullptr);
  form.SetName("Ask");
  form.SetCaption("Install the kit?");
  auto* label = new TLabel(&form);
  label->SetCaption("The kit goes to C:\\Kit.");
  auto* agree = new TCheckBox(&form);
  agree->SetCaption("Agree");
  auto* edit = new TEdit(&form);
  edit->SetName("Folder");
  auto* ok = new TButton(&form);
  ok->SetCaption("OK");
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = new TButton(&form);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  const TModalResult result = form.ShowModal();
  const int code = result * 10 + (agree->Checked() ? 1 : 0) + (edit->Text() == "kit" ? 2 : 0);
  FreeApplication();
  return code;
}

TEST(TerminalDriverTest, ShowsAFormAndTakesKeys) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> exchange;  // wait for, then type
    int code;
  };
  const std::vector<Case> cases = {
      {{{"Enter = OK, Esc = Cancel: ", "\r"}}, 10},
      {{{"Esc = Cancel: ", "\x1b"}}, 20},
      {{{"1) [ ] Agree", ""}, {"Esc = Cancel: ", "1"}, {"1) [x] Agree", ""}, {": ", "\r"}}, 11},
      {{{"Esc = Cancel: ", "2"}, {"Text []: ", "kit\r"}, {"2) [kit]", ""}, {": ", "4"}}, 22},
  };
  for (const Case& c : cases) {
    TerminalChild child(RunForm);
    ASSERT_TRUE(child.Started());
    for (const auto& [expected, keys] : c.exchange) {
      ASSERT_TRUE(child.WaitFor(expected)) << "waiting for " << expected << " in\n"
                                           << child.Screen();
      if (!keys.empty()) child.Type(keys);
    }
    EXPECT_EQ(child.ExitCode(), c.code) << child.Screen();
    EXPECT_NE(child.Screen().find("== Install the kit? =="), std::string::npos);
    EXPECT_NE(child.Screen().find("The kit goes to C:\\Kit."), std::string::npos);
  }
}

TEST(TerminalDriverTest, AnswersAMessageBoxByKey) {
  TerminalChild child([] {
    Application()->SetDriver(std::make_unique<TTerminalDriver>(0, 1));
    const TModalResult result = MessageDlg("Replace the file?", mtConfirmation, mbYesNoCancel);
    FreeApplication();
    return static_cast<int>(result);
  });
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.WaitFor("Replace the file?"));
  ASSERT_TRUE(child.WaitFor("Enter = Yes: "));
  child.Type("2");  // No
  EXPECT_EQ(child.ExitCode(), mrNo);
}

}  // namespace
}  // namespace plat
