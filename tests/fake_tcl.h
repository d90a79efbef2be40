// A recording stand-in for the few Tcl and Tk library functions the launcher
// calls. Linked in place of the real libraries, it lets a test read back every
// start-up call in order, with the interpreter each one went to, and make the
// steps that can fail fail.
#ifndef LAUNCHER_TESTS_FAKE_TCL_H_
#define LAUNCHER_TESTS_FAKE_TCL_H_

#include <stddef.h>
#include <tcl.h>

#include <string>
#include <vector>

namespace fake_tcl {

// What the calls that can fail return. A failing call leaves "<its name>
// failed" as the result of the interpreter it was given.
struct Results {
  int pkgRequire = TCL_OK;  // Tcl_PkgRequireProc
  int tclInit = TCL_OK;     // Tcl_Init
  int tkInit = TCL_OK;      // Tk_Init
  int evalFile = TCL_OK;    // Tcl_EvalFile
  // What the start-up script does while Tcl_EvalFile runs, if anything.
  void (*script)(Tcl_Interp* interp) = nullptr;
};

// For a script: writes `text` to a standard channel (TCL_STDOUT or
// TCL_STDERR) through the driver on top of it, as Tcl's output does.
void Write(int type, const char* text);

// For a script: calls the command named `words[0]` with the words, returns
// its status and logs "<script> NAME ... = STATUS".
int Call(Tcl_Interp* interp, const std::vector<std::string>& words);

// The standard output and error channels are Tk's console channels until
// the launcher stacks channels of its own on them; Tk_CreateConsoleWindow
// makes a command `console` whose calls are logged as "<Tk's console> ...".

// Forgets every call, interpreter, channel and block, and gives back the
// memory of blocks still held.
void Reset(const Results& results = Results());

// One line per call, such as
//   Tcl_SetVar2(interp2, "argv", NULL, "a {b c}", 1)
// Interpreters and channels are named interp1, interp2, ... and channel1, ...
// in the order they are made. Calls that only hand out or take back memory
// (Tcl_Alloc, Tcl_Free, Tcl_Merge, Tcl_NewStringObj, TclFreeObj, the DString
// conversion and Tcl_DStringFree) are kept in Blocks() instead, except that
// giving back something Tcl never handed out is logged, so that a comparison
// of the whole log catches it.
//
// The system encoding of the fake is ISO 8859-1: Tcl_ExternalToUtfDString
// turns each byte above 0x7F into two, so the log shows which texts went
// through the conversion.
const std::vector<std::string>& Log();

// Memory or an object that Tcl handed out and the caller has to give back.
struct Block {
  std::string origin;      // the call that handed it out
  const void* address;
  size_t size;             // the bytes asked for, for Tcl_Alloc
  size_t handedOutAt;      // Log().size() at that moment
  std::string releasedBy;  // the call that took it back; empty while held
};
const std::vector<Block>& Blocks();

// The appInitProc that Tk_MainEx was given.
Tcl_AppInitProc* MainExAppInitProc();

// Runs `body` until it returns, then returns false, or until it calls
// Tcl_Exit, then returns true with the exit status in *status.
//
// Tcl_Exit leaves through longjmp rather than by throwing: unwinding through
// functions with C linkage is something compilers may assume never happens,
// while jumping over frames is well defined as long as none of them holds an
// object with a non-trivial destructor, which neither the launcher's frames
// nor the fake's own do while the launcher runs.
bool RunUntilExit(void (*body)(), int* status);

}  // namespace fake_tcl

#endif  // LAUNCHER_TESTS_FAKE_TCL_H_
