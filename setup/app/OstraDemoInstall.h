#pragma once
// The setup program's main routine.

#include <string>
#include <vector>

namespace setup {

// The program's exit statuses: how the install ended.
enum TExitStatus : int {
  esFinished = 0,        // the kit is installed
  esFailed = 1,          // an error ended the install
  esRefused = 2,         // the command line was refused; nothing was done
  esCancelled = 3,       // the person cancelled the install
  esRestartPending = 4,  // the install finishes after Windows restarts
  esDriverFailed = 5     // the forms' driver could not go on (a script step
                         // that does not fit, a page the automatic driver
                         // cannot move on, the end of terminal input)
};

// Makes the main form and runs the application with the command line;
// returns the exit status.
int RunOstraDemoInstall(const std::vector<std::string>& Arguments);

}  // namespace setup
