// The kit's setup program.

#include "setup/app/OstraDemoInstall.h"

#include <cstdio>

#include "platform/forms/Dialogs.h"
#include "platform/forms/Forms.h"
#include "platform/forms/FormsDriver.h"
#include "setup/app/frmMain.h"
#include "setup/library/cmp_TInstall.h"

namespace setup {

namespace {

int StatusOf(TRunOutcome Outcome) {
  switch (Outcome) {
    case roFinished:
      return esFinished;
    case roCancelled:
      return esCancelled;
    case roRestartPending:
      return esRestartPending;
    case roFailed:
    case roNone:
      break;
  }
  return esFailed;
}

void ShowError(const std::string& Message) {
  plat::MessageDlg(Message, plat::mtError, plat::TMsgDlgButtons{plat::mbOK});
}

}  // namespace

int RunOstraDemoInstall(const std::vector<std::string>& Arguments) {
  try {
    RegisterSetupClasses();
    SetProgramArguments(Arguments);
    TMainForm* form = nullptr;
    try {
      form = new TMainForm(plat::Application());
    } catch (const IException& e) {
      // The install reads the command line as the form is read; a refusal
      // is shown as the application shows any error, and nothing is done.
      ShowError(e.Message());
      return esRefused;
    } catch (const plat::EDriverError&) {
      throw;
    } catch (const plat::Exception& e) {
      ShowError(e.Message());
      return esFailed;
    }
    plat::Application()->SetMainForm(form);
    plat::Application()->Run();
    return StatusOf(form->Install1()->Outcome());
  } catch (const plat::EDriverError& e) {
    std::fprintf(stderr, "OstraDemoInstall: %s\n", e.Message().c_str());
    return esDriverFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OstraDemoInstall: %s\n", e.what());
    return esFailed;
  }
}

}  // namespace setup
