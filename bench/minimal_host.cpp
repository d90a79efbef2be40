// The least a correct Tk program does: the yardstick for the launcher's
// start-up time and for its conformance with Tk's own test suite. It skips
// everything the launcher adds (its own command-line splitter, the version
// check, Tk's main routine) and keeps what any Tk program needs: the
// folder's libraries, the script variables Tk reads its options from, Tcl's
// and Tk's initialisation, Tk as a package for other interpreters, the
// console, the script and the event loop.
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

const char kRunScript[] =
    "source [file join [file dirname [info nameofexecutable]] test.tcl]";

int Fail(Tcl_Interp* interp) {
  fprintf(stderr, "minimal_host: %s\n", Tcl_GetStringResult(interp));
  return 1;
}

void SetProcessEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
#else
  setenv(name, value, 1);
#endif
}

// Tcl loads the system encoding while it finds its executable, from the
// library TCL_LIBRARY names: the folder's libraries must be in the process
// environment before that, not only in the interpreter's env array after.
void UseFolderLibraries(const char* executablePath) {
  char path[4096];
  snprintf(path, sizeof path, "%s", executablePath);
  char* slash = strrchr(path, '/');
#if defined(_WIN32)
  char* backslash = strrchr(path, '\\');
  if (slash == nullptr || (backslash != nullptr && backslash > slash)) slash = backslash;
#endif
  if (slash == nullptr) return;
  *slash = '\0';
  char library[4096 + 16];
  snprintf(library, sizeof library, "%s/tcl%s", path, TCL_VERSION);
  SetProcessEnvironment("TCL_LIBRARY", library);
  snprintf(library, sizeof library, "%s/tk%s", path, TK_VERSION);
  SetProcessEnvironment("TK_LIBRARY", library);
}

// argv, argc and argv0 as Tk_Init expects them: it takes its own options
// (-name, -geometry, ...) out of argv.
void SetArguments(Tcl_Interp* interp, int argc, char** argv) {
  Tcl_DString word;
  Tcl_ExternalToUtfDString(nullptr, argv[0], -1, &word);
  Tcl_SetVar(interp, "argv0", Tcl_DStringValue(&word), TCL_GLOBAL_ONLY);
  Tcl_DStringFree(&word);
  Tcl_Obj* words = Tcl_NewListObj(0, nullptr);
  for (int i = 1; i < argc; ++i) {
    Tcl_ExternalToUtfDString(nullptr, argv[i], -1, &word);
    Tcl_ListObjAppendElement(nullptr, words,
                             Tcl_NewStringObj(Tcl_DStringValue(&word), -1));
    Tcl_DStringFree(&word);
  }
  Tcl_SetVar2Ex(interp, "argv", nullptr, words, TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(argc - 1), TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
}

int Run(const char* executablePath, int argc, char** argv) {
  UseFolderLibraries(executablePath);
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  SetArguments(interp, argc, argv);
  if (Tcl_Init(interp) != TCL_OK) return Fail(interp);
  Tk_InitConsoleChannels(interp);
  if (Tk_Init(interp) != TCL_OK) return Fail(interp);
  // So that `load {} Tk` brings Tk into child and safe interpreters.
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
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
  // The C runtime splits the command line for GUI programs too.
  return Run(path, __argc, __argv);
}
#else
int main(int argc, char** argv) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 1;
  path[length] = '\0';
  return Run(path, argc, argv);
}
#endif
