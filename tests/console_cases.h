// One table of what a script sees of Tk's console, run the same way in a
// folder whose console is built before the script and in one whose console
// is built by the first call of `console`, natively and under Wine.
#ifndef LAUNCHER_TESTS_CONSOLE_CASES_H_
#define LAUNCHER_TESTS_CONSOLE_CASES_H_

#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

// Runs each case in one of `folders`, copies of the same folder, side by
// side, one case at a time in each: writes its test.tcl there, runs it with
// `run` (which starts that folder's launcher and waits for it) and checks
// what the script reported, the same for either console setting but for the
// documented differences. `setting` names the folders' setting; `windows`
// picks the rows' Windows form.
void CheckConsoleCases(const std::string& setting,
                       const std::vector<std::string>& folders, bool windows,
                       const std::function<ProcessResult(const std::string& folder)>& run);

#endif  // LAUNCHER_TESTS_CONSOLE_CASES_H_
