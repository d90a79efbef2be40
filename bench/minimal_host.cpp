// The least a Tk program can do to start: the yardstick for the launcher's
// start-up time. It skips everything the launcher adds (its own argument
// vector, the version check, Tk's main routine, the script variables) and
// keeps what any Tk program pays: Tcl's and Tk's initialisation, the console
// and the script.
#include <stdio.h>
#include <tcl.h>
#include <tk.h>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The folder is the executable's own, as for the launcher; Tcl knows the
// executable's path once Tcl_FindExecutable has run.
const char kUseFolder[] =
    "set env(TCL_LIBRARY) [file join [file dirname [info nameofexecutable]] "
    "tcl" TCL_VERSION
    "]\n"
    "set env(TK_LIBRARY) [file join [file dirname [info nameofexecutable]] "
    "tk" TK_VERSION
    "]\n"
    "set tcl_interactive 0\n";
const char kRunScript[] =
    "source [file join [file dirname [info nameofexecutable]] test.tcl]";

int Fail(Tcl_Interp* interp) {
  fprintf(stderr, "minimal_host: %s\n", Tcl_GetStringResult(interp));
  return 1;
}

int Run(const char* programName) {
  Tcl_FindExecutable(programName);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Eval(interp, kUseFolder) != TCL_OK) return Fail(interp);
  if (Tcl_Init(interp) != TCL_OK) return Fail(interp);
  Tk_InitConsoleChannels(interp);
  if (Tk_Init(interp) != TCL_OK) return Fail(interp);
  Tk_CreateConsoleWindow(interp);
  if (Tcl_Eval(interp, kRunScript) != TCL_OK) return Fail(interp);
  Tcl_Exit(0);
}

}  // namespace

#if defined(_WIN32)
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  return Run(path);
}
#else
int main(int, char** argv) { return Run(argv[0]); }
#endif
