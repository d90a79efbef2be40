// One table of what a script sees of Tk's console, run the same way in a
// folder whose console is built before the script and in one whose console
// is built by the first call of `console`, natively and under Wine.
#ifndef LAUNCHER_TESTS_CONSOLE_CASES_H_
#define LAUNCHER_TESTS_CONSOLE_CASES_H_

#include <functional>
#include <string>

#include "e2e_support.h"

// Writes test.tcl for each case into `folder`, runs it with `run` (which
// starts the folder's launcher and waits for it) and checks what the script
// reported, the same for either console setting. `setting` names the
// folder's setting in the messages; `windows` picks the rows' Windows form.
void CheckConsoleCases(const std::string& setting, const std::string& folder,
                       bool windows,
                       const std::function<ProcessResult()>& run);

#endif  // LAUNCHER_TESTS_CONSOLE_CASES_H_
