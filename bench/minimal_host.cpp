// The least a Tk program can do to start: the yardstick for the launcher's
// start-up time. It skips everything the launcher adds (its own argument
// vector, the version check, Tk's main routine, the script variables) and
// keeps what any Tk program pays: Tcl's and Tk's initialisation, the console
// and the script.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

const char kUseFolder[] = "set tcl_interactive 0\n";
const char kRunScript[] =
    "source [file join [file dirname [info nameofexecutable]] test.tcl]";

int Fail(Tcl_Interp* interp) {
  fprintf(stderr, "minimal_host: %s\n", Tcl_GetStringResult(interp));
  return 1;
}

// The folder is the executable's own, as for the launcher. Tcl loads the
// system encoding from its library while it finds its executable, so the
// libraries' places go into the process's environment before that.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
#else
  setenv(name, value, 1);
#endif
}

void UseFolder(const char* executable) {
  char path[4096];
  snprintf(path, sizeof path, "%s", executable);
  char* slash = strrchr(path, '/');
  char* backslash = strrchr(path, '\\');
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
  if (slash == nullptr) return;
  *slash = '\0';
  char library[4200];
  snprintf(library, sizeof library, "%s/tcl" TCL_VERSION, path);
  SetVariable("TCL_LIBRARY", library);
  snprintf(library, sizeof library, "%s/tk" TK_VERSION, path);
  SetVariable("TK_LIBRARY", library);
}

int Run(const char* programName) {
  UseFolder(programName);
  Tcl_FindExecutable(programName);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Eval(interp, kUseFolder) != TCL_OK) return Fail(interp);
  if (Tcl_Init(interp) != TCL_OK) return Fail(interp);
  Tk_InitConsoleChannels(interp);
  if (Tk_Init(interp) != TCL_OK) return Fail(interp);
  Tk_CreateConsoleWindow(interp);
  if (Tcl_Eval(interp, kRunScript) != TCL_OK) return Fail(interp);
  Tk_MainLoop();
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
int main(int, char**) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 1;
  path[length] = '\0';
  return Run(path);
}
#endif
