/*
 * Maps message-box buttons to modal results, default choices, captions and type names. It also
 * passes message, input and show-message requests to the application's forms driver, which decides
 * the answer.
 */
#include "platform/forms/Dialogs.h"

#include "platform/forms/Forms.h"
#include "platform/forms/FormsDriver.h"

namespace plat {

TModalResult ButtonResult(TMsgDlgBtn Button) {
  switch (Button) {
    // mbHelp falls through to mrNone.
    case mbYes:
      return mrYes;
    case mbNo:
      return mrNo;
    case mbOK:
      return mrOk;
    case mbCancel:
      return mrCancel;
    case mbAbort:
      return mrAbort;
    case mbRetry:
      return mrRetry;
    case mbIgnore:
      return mrIgnore;
    case mbAll:
      return mrAll;
    case mbNoToAll:
      return mrNoToAll;
    case mbYesToAll:
      return mrYesToAll;
    case mbHelp:
      break;
  }
  return mrNone;
}

// OK is preferred, then Yes, then the lowest button present in enumeration order from mbYes to
// mbHelp. An empty set gives mbOK.
TMsgDlgBtn DefaultButtonOf(TMsgDlgButtons Buttons) {
  if (Buttons.Contains(mbOK)) return mbOK;
  if (Buttons.Contains(mbYes)) return mbYes;
  for (int b = mbYes; b <= mbHelp; ++b) {
    if (Buttons.Contains(static_cast<TMsgDlgBtn>(b))) return static_cast<TMsgDlgBtn>(b);
  }
  return mbOK;
}

std::string ButtonCaption(TMsgDlgBtn Button) {
  // Indexed by the enumerator's value, so this array must keep TMsgDlgBtn's order.
  static const char* const kCaptions[] = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                                          "Ignore", "All", "NoToAll", "YesToAll", "Help"};
  return kCaptions[Button];
}

std::string MsgDlgTypeName(TMsgDlgType Type) {
  // Same rule as above, in TMsgDlgType's order.
  static const char* const kNames[] = {"warning", "error", "information", "confirmation", "custom"};
  return kNames[Type];
}

TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int32_t) {
  // An empty set becomes OK alone, so the driver always has a button to report. The trailing int
  // parameter is ignored.
  if (Buttons.Empty()) Buttons = TMsgDlgButtons{mbOK};
  return Application()->Driver().MessageBox(Msg, DlgType, Buttons);
}

void ShowMessage(const std::string& Msg) {
  // A plain message of type mtCustom with only an OK button.
  MessageDlg(Msg, mtCustom, TMsgDlgButtons{mbOK});
}

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  return Application()->Driver().InputQuery(Caption, Prompt, Value);
}

}  // namespace plat
