// The launcher's start-up sequence: from the entry point to the event loop.
#ifndef LAUNCHER_LAUNCHER_H_
#define LAUNCHER_LAUNCHER_H_

#include <tcl.h>

#include "install_paths.h"
#include "platform.h"

// The process's argument vector, split once from its command line and kept
// unchanged until the process ends.
extern int processArgc;
extern char** processArgv;

// Builds the locations for the running executable. Anything but
// kInstallPathsFound means the fields do not name the install's places.
InstallPathsResult ComputeInstallPaths(InstallPaths* paths);

// Runs the application, on every platform the whole of what the process's
// entry does: splits the command line (PlatformCommandLine) and hands
// control to Tk's main routine with AppInit. Returns only if that routine
// does.
int RunLauncher();

// Prepares an interpreter of its own, evaluates the start-up script and runs
// the event loop, then ends the process. Returns TCL_ERROR, with the reason
// in `interp`, only when the start fails.
extern "C" int AppInit(Tcl_Interp* interp);

#endif  // LAUNCHER_LAUNCHER_H_
