// Tk's console for the application's interpreter: built before the start-up
// script (eager), or by the script's first call of `console` (on demand).
#ifndef LAUNCHER_CONSOLE_H_
#define LAUNCHER_CONSOLE_H_

#include <tcl.h>

// Either builds Tk's console now or, with LAUNCHER_CONSOLE_ON_DEMAND, puts a
// `console` command in its place that builds it on its first call. Until
// then, what is written to standard output and standard error through Tk's
// console channels is held and shown in the console once it exists, so the
// script sees the same console either way. `interp` has Tk and its console
// channels (Tk_InitConsoleChannels) already.
void StartConsole(Tcl_Interp* interp);

#endif  // LAUNCHER_CONSOLE_H_
