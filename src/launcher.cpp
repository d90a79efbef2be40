#include "launcher.h"

#include <stdio.h>
#include <tcl.h>
#include <tk.h>

#include "command_line.h"
#include "install_paths.h"
#include "platform.h"

int processArgc = 0;
char** processArgv = nullptr;

// Tcl calls it back, so it has C linkage; static keeps it to this file.
extern "C" {
static TCL_NORETURN void ExitWithFailureStatus(ClientData) {
  // Tk's main routine ends the process with status 0 after a failed start.
  Tcl_SetExitProc(nullptr);
  Tcl_Exit(1);
}
}

namespace {

// Holds the program's name when the command line has no word at all.
char programNameFallback[kPathCapacity];

// Without a word on the command line there is no program name, which Tk's
// main routine and the script variables need: take the executable's path.
void EnsureProgramName() {
  if (processArgc > 0) return;
  PlatformExecutablePath(programNameFallback, sizeof programNameFallback);
  processArgv[0] = programNameFallback;  // the block always has two slots
  processArgv[1] = nullptr;
  processArgc = 1;
}

// Tcl's C interface takes its own UTF-8 form; the launcher's texts are in
// the system's code page.
const char* ToTcl(const char* systemText, Tcl_DString* buffer) {
  return Tcl_ExternalToUtfDString(nullptr, systemText, -1, buffer);
}

void SetGlobal(Tcl_Interp* interp, const char* name, const char* systemText,
               int flags) {
  Tcl_DString value;
  Tcl_SetVar(interp, name, ToTcl(systemText, &value), flags);
  Tcl_DStringFree(&value);
}

void SetEnvironment(Tcl_Interp* interp, const char* name,
                    const char* systemText) {
  Tcl_DString value;
  Tcl_SetVar2(interp, "env", name, ToTcl(systemText, &value), TCL_GLOBAL_ONLY);
  Tcl_DStringFree(&value);
}

void FindExecutable() {
  char buffer[kPathCapacity];
  Tcl_FindExecutable(
      PlatformNameForFindExecutable(processArgv[0], buffer, sizeof buffer));
}

// Tcl 8.4 provides itself as "8.4", so an exact requirement of the line
// matches each of its releases. Later lines provide their full patch level,
// so the same meaning takes the range from the line up to the next one.
int RequireTclLine(Tcl_Interp* interp) {
#if TCL_MAJOR_VERSION == 8 && TCL_MINOR_VERSION < 5
  return Tcl_PkgRequire(interp, "Tcl", LAUNCHER_REQUIRED_TCL_LINE, 1) != nullptr
             ? TCL_OK
             : TCL_ERROR;
#else
  int major = 0;
  int minor = 0;
  sscanf(LAUNCHER_REQUIRED_TCL_LINE, "%d.%d", &major, &minor);
  char range[64];
  snprintf(range, sizeof range, "%d.%d-%d.%d", major, minor, major, minor + 1);
  Tcl_Obj* requirement = Tcl_NewStringObj(range, -1);
  Tcl_IncrRefCount(requirement);
  int status = Tcl_PkgRequireProc(interp, "Tcl", 1, &requirement, nullptr);
  Tcl_DecrRefCount(requirement);
  return status;
#endif
}

// argv, argc, argv0 and tcl_interactive, from the process's own vector.
void PublishArguments(Tcl_Interp* interp) {
  const int count = processArgc - 1;
  Tcl_DString* words = reinterpret_cast<Tcl_DString*>(
      Tcl_Alloc(static_cast<unsigned int>(sizeof(Tcl_DString) * (count + 1))));
  const char** texts = reinterpret_cast<const char**>(
      Tcl_Alloc(static_cast<unsigned int>(sizeof(char*) * (count + 1))));
  for (int i = 0; i < count; ++i) texts[i] = ToTcl(processArgv[i + 1], &words[i]);
  char* merged = Tcl_Merge(count, texts);
  Tcl_SetVar(interp, "argv", merged, TCL_GLOBAL_ONLY);
  Tcl_Free(merged);
  for (int i = 0; i < count; ++i) Tcl_DStringFree(&words[i]);
  Tcl_Free(reinterpret_cast<char*>(texts));
  Tcl_Free(reinterpret_cast<char*>(words));

  char countText[32];
  snprintf(countText, sizeof countText, "%d", count);
  Tcl_SetVar(interp, "argc", countText, TCL_GLOBAL_ONLY);
  SetGlobal(interp, "argv0", processArgv[0], TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
}

void ReportLocationFailure(Tcl_Interp* interp, InstallPathsResult result) {
  Tcl_SetObjResult(interp,
                   Tcl_NewStringObj(DescribeInstallPathsResult(result), -1));
}

// Hands a failed start back to Tk's main routine, which reports the result
// of the interpreter it passed in and then evaluates whatever it took from
// the command line as a start-up script.
int FailStart(Tcl_Interp* mainInterp, Tcl_Interp* interp) {
  Tcl_SetObjResult(mainInterp, Tcl_GetObjResult(interp));
  // A Tk_Init that fails in its library scripts leaves its main window
  // behind, and Tk's main routine would then wait on it for ever.
  Tk_Window halfMadeWindow = Tk_MainWindow(interp);
  if (halfMadeWindow != nullptr) Tk_DestroyWindow(halfMadeWindow);
  Tcl_SetStartupScript(nullptr, nullptr);
  Tcl_SetExitProc(ExitWithFailureStatus);
  PlatformPrepareFailureReport();
  return TCL_ERROR;
}

}  // namespace

extern "C" int PLATFORM_ENTRY WinMain(PlatformInstance, PlatformInstance,
                                      char*, int) {
  SplitCommandLine(&processArgc, &processArgv);
  EnsureProgramName();
  Tcl_Interp* mainInterp = Tcl_CreateInterp();
  Tk_MainEx(processArgc, processArgv, AppInit, mainInterp);
  return 0;
}

extern "C" int AppInit(Tcl_Interp* mainInterp) {
  InstallPaths paths;
  InstallPathsResult found = ComputeInstallPaths(&paths);
  // Tcl loads the system's encoding while it finds its executable, from a
  // library it looks for in places of its own; point it at the folder's.
  if (found == kInstallPathsFound) {
    PlatformSetEnvironment("TCL_LIBRARY", paths.tclLibraryDir);
  }
  FindExecutable();
  // Everything from here on happens in an interpreter of the launcher's own.
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (RequireTclLine(interp) != TCL_OK) return FailStart(mainInterp, interp);
  PublishArguments(interp);

  if (found != kInstallPathsFound) {
    ReportLocationFailure(interp, found);
    return FailStart(mainInterp, interp);
  }
  // The folder's own libraries, whatever the environment said before.
  SetEnvironment(interp, "TCL_LIBRARY", paths.tclLibraryDir);
  SetEnvironment(interp, "TK_LIBRARY", paths.tkLibraryDir);
  if (Tcl_Init(interp) != TCL_OK) return FailStart(mainInterp, interp);

  SetGlobal(interp, "auto_path", paths.tclLibraryDir,
            TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
  SetGlobal(interp, "tcl_libPath", paths.tclLibraryDir, TCL_GLOBAL_ONLY);
  Tk_InitConsoleChannels(interp);
  if (Tk_Init(interp) != TCL_OK) return FailStart(mainInterp, interp);
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
  Tk_CreateConsoleWindow(interp);

  // The script's own errors are its business: the event loop runs anyway.
  Tcl_DString script;
  Tcl_EvalFile(interp, ToTcl(paths.startupScript, &script));
  Tcl_DStringFree(&script);
  Tk_MainLoop();
  Tcl_DeleteInterp(interp);
  Tcl_Exit(0);
}
