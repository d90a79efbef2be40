#include "console.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>

#include "platform.h"
#include "tcl_compat.h"

namespace {

constexpr bool kConsoleOnDemand = LAUNCHER_CONSOLE_ON_DEMAND;

// Tk's console keeps its last 600 lines (console.tcl's maxLines), and so
// does what is held, with a byte cap for lines that never end: a program
// that writes for days without opening the console holds a few megabytes
// at most. Trimming starts a quarter above either bound, which keeps the
// cost of a write constant on average.
constexpr size_t kHeldLines = 600;
constexpr size_t kHeldBytes = 8u << 20;
// Each change between standard output and standard error is one insertion
// into the console when it comes, and Tk's text widget takes time that
// grows steeply with the changes of tag within one line: beyond these many
// in all, or within one line, the oldest go.
constexpr size_t kHeldRuns = 1200;
constexpr size_t kHeldRunsInLine = 16;

// The hidden name under which a `console` of the script's own waits while
// Tk creates its command of that name.
const char kAsideName[] = "launcher console held aside";

const int kStandardTypes[3] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};

enum Mode {
  kHolding,  // no console yet: writes are kept
  kPassing,  // the console exists: writes go down to Tk's channel
  kDropping, // the command is gone, no console will come: as Tk's channel
};

// One of standard output and standard error. The script's channel is the
// launcher's own, made in the image of Tk's console channel (same name,
// options and place in the standard slot, same references), so that
// `close`, `chan pop` and `interp share` act on it as they would on Tk's;
// Tk's channel stays out of the script's reach, where the console finds it.
struct Layer {
  int type;           // TCL_STDOUT or TCL_STDERR
  Tcl_Channel self;   // the script's channel; null once it is closed
  Tcl_Channel tk;     // Tk's console channel
};

// A run of held bytes written to one channel.
struct Run {
  Layer* layer;
  size_t length;
};

// The held writes: their bytes in order, and the runs they make. Plain C
// memory, which the launcher gets without the C++ library.
struct Held {
  char* bytes = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  Run* runs = nullptr;
  size_t runCount = 0;
  size_t runCapacity = 0;
  size_t lines = 0;
  size_t lineStart = 0;  // where the last, unfinished line begins
};

// The environment the console's interpreter reads in Tcl_Init and Tk_Init,
// as it was at the start, when an eager console is built.
const char* const kStartNames[] = {"TCL_LIBRARY", "TK_LIBRARY", "TCLLIBPATH",
                                   "DISPLAY", "HOME"};
constexpr int kModuleNames = 2 * (TCL_MINOR_VERSION + 1);
constexpr int kEnvNames = sizeof kStartNames / sizeof kStartNames[0] + kModuleNames;

struct Console {
  Mode mode = kHolding;
  Tcl_Command command = nullptr;  // the stand-in `console`
  bool building = false;
  Layer layers[2] = {{TCL_STDOUT, nullptr, nullptr},
                     {TCL_STDERR, nullptr, nullptr}};
  // The standard channels of the start, each with a reference of the
  // launcher's in place of the one the console's interpreter takes.
  Tcl_Channel start[3] = {nullptr, nullptr, nullptr};
  char envName[kEnvNames][32] = {};
  Tcl_Obj* envValue[kEnvNames] = {};  // null: not set at the start
  Held held;
};

Console console;

// Makes room for `count` items in `*block`.
template <typename T>
bool Reserve(T** block, size_t* capacity, size_t count, size_t most) {
  if (count <= *capacity) return true;
  size_t grown = *capacity < 64 ? 64 : *capacity;
  while (grown < count) grown *= 2;
  // Past the bound the block is trimmed back below it.
  if (grown > most && count <= most) grown = most;
  void* moved = realloc(*block, grown * sizeof(T));
  if (moved == nullptr) return false;
  *block = static_cast<T*>(moved);
  *capacity = grown;
  return true;
}

void ForgetHeld() {
  free(console.held.bytes);
  free(console.held.runs);
  console.held = Held();
}

// Drops the first `cut` held bytes and the runs they made.
void CutHeld(size_t cut) {
  Held& held = console.held;
  held.lineStart = held.lineStart > cut ? held.lineStart - cut : 0;
  for (size_t i = 0; i < cut; ++i) held.lines -= held.bytes[i] == '\n';
  memmove(held.bytes, held.bytes + cut, held.length - cut);
  held.length -= cut;
  size_t dropped = 0;
  while (cut > 0) {
    Run& first = held.runs[dropped];
    if (first.length > cut) {
      first.length -= cut;
      break;
    }
    cut -= first.length;
    ++dropped;
  }
  memmove(held.runs, held.runs + dropped, (held.runCount - dropped) * sizeof(Run));
  held.runCount -= dropped;
}

// Trims the held text to the bounds: whole lines where it can, otherwise
// from within the one long line, at a character's start.
void TrimHeld() {
  Held& held = console.held;
  size_t cut = 0;
  if (held.lines > kHeldLines) {
    for (size_t excess = held.lines - kHeldLines; excess > 0; --excess) {
      cut = static_cast<size_t>(
                static_cast<char*>(memchr(held.bytes + cut, '\n', held.length - cut)) -
                held.bytes) + 1;
    }
  }
  if (held.length - cut > kHeldBytes) {
    cut = held.length - kHeldBytes;
    const void* newline = memchr(held.bytes + cut, '\n', held.length - cut);
    if (newline != nullptr && static_cast<const char*>(newline) + 1 < held.bytes + held.length) {
      cut = static_cast<size_t>(static_cast<const char*>(newline) - held.bytes) + 1;
    } else {
      while (cut < held.length && (held.bytes[cut] & 0xC0) == 0x80) ++cut;
    }
  }
  if (held.runCount > kHeldRuns) {
    size_t runsCut = 0;
    for (size_t i = 0; i < held.runCount - kHeldRuns; ++i) runsCut += held.runs[i].length;
    if (runsCut > cut) cut = runsCut;
  }
  if (cut > 0) CutHeld(cut);
}

// When the unfinished last line holds more than `limit` runs, drops its
// oldest down to kHeldRunsInLine; the lines before it stay as they are.
void TrimLastLine(size_t limit) {
  Held& held = console.held;
  size_t first = held.runCount;
  size_t start = held.length;
  while (first > 0 && held.runCount - first <= limit && start > held.lineStart) {
    --first;
    start -= held.runs[first].length;
  }
  if (held.runCount - first <= limit) return;
  // The first run kept whole, and where it begins.
  first = held.runCount - kHeldRunsInLine;
  start = held.length;
  for (size_t i = first; i < held.runCount; ++i) start -= held.runs[i].length;
  // The run in which the line begins keeps what it holds of earlier lines.
  size_t before = first;
  size_t beforeStart = start;
  while (before > 0 && beforeStart > held.lineStart) {
    --before;
    beforeStart -= held.runs[before].length;
  }
  size_t keptRuns = before;
  if (beforeStart < held.lineStart) {
    held.runs[before].length = held.lineStart - beforeStart;
    ++keptRuns;
  }
  memmove(held.bytes + held.lineStart, held.bytes + start, held.length - start);
  held.length -= start - held.lineStart;
  memmove(held.runs + keptRuns, held.runs + first, (held.runCount - first) * sizeof(Run));
  held.runCount = keptRuns + (held.runCount - first);
}

void Hold(Layer* layer, const char* bytes, int length) {
  if (length <= 0) return;
  Held& held = console.held;
  const size_t size = static_cast<size_t>(length);
  const bool sameRun = held.runCount > 0 && held.runs[held.runCount - 1].layer == layer;
  if (!Reserve(&held.runs, &held.runCapacity, held.runCount + 1,
               kHeldRuns + kHeldRuns / 2 + 1) ||
      !Reserve(&held.bytes, &held.capacity, held.length + size,
               kHeldBytes + kHeldBytes / 4)) {
    return;  // out of memory: as Tk's channel without a console
  }
  if (sameRun) {
    held.runs[held.runCount - 1].length += size;
  } else {
    held.runs[held.runCount++] = {layer, size};
  }
  memcpy(held.bytes + held.length, bytes, size);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') {
      ++held.lines;
      held.lineStart = held.length + i + 1;
    }
  }
  held.length += size;
  if (!sameRun && held.runCount > kHeldRunsInLine + kHeldRunsInLine / 2) {
    TrimLastLine(kHeldRunsInLine + kHeldRunsInLine / 2);
  }
  if (held.lines > kHeldLines + kHeldLines / 4 ||
      held.length > kHeldBytes + kHeldBytes / 4 ||
      held.runCount > kHeldRuns + kHeldRuns / 2) {
    TrimHeld();
  }
}

// Hands the held bytes to Tk's channels, which pass them to the console as
// if they were written now, each run to the channel it was written to;
// only what the console keeps.
void ReplayHeld() {
  TrimLastLine(kHeldRunsInLine);
  TrimHeld();
  // In pieces of whole lines where it can: the console copies each piece a
  // few times over before it trims its text. A line longer than a piece
  // goes whole, in one insertion, as one write of it would: inserting into
  // a long line costs Tk as much as the line is long.
  constexpr size_t kPiece = 64 << 10;
  const char* bytes = console.held.bytes;
  for (size_t i = 0; i < console.held.runCount; ++i) {
    const Run& run = console.held.runs[i];
    const char* end = bytes + run.length;
    while (bytes < end) {
      const char* cut = end;
      if (static_cast<size_t>(end - bytes) > kPiece) {
        const char* newline = bytes + kPiece;
        while (newline > bytes && newline[-1] != '\n') --newline;
        if (newline > bytes) {
          cut = newline;
        } else {
          const void* after = memchr(bytes + kPiece, '\n', end - bytes - kPiece);
          if (after != nullptr) cut = static_cast<const char*>(after) + 1;
        }
      }
      Tcl_WriteRaw(run.layer->tk, bytes, static_cast<int>(cut - bytes));
      bytes = cut;
    }
  }
  ForgetHeld();
}

// ---- The script's standard output and error before and after the console ----
extern "C" {

static int LayerClose(ClientData data, Tcl_Interp*) {
  static_cast<Layer*>(data)->self = nullptr;
  return 0;
}

static int LayerClose2(ClientData data, Tcl_Interp* interp, int flags) {
  if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) return EINVAL;
  return LayerClose(data, interp);
}

static int LayerInput(ClientData, char*, int, int* errorCode) {
  *errorCode = EINVAL;
  return -1;
}

static int LayerOutput(ClientData data, const char* bytes, int length,
                       int* errorCode) {
  Layer* layer = static_cast<Layer*>(data);
  *errorCode = 0;
  if (console.mode == kPassing) {
    int written = Tcl_WriteRaw(layer->tk, bytes, length);
    if (written < 0) *errorCode = Tcl_GetErrno();
    return written;
  }
  if (console.mode == kHolding) Hold(layer, bytes, length);
  return length;
}

static void LayerWatch(ClientData, int) {}

// As Tk's console channel: no device under it.
static int LayerHandle(ClientData, int, ClientData*) { return TCL_ERROR; }

}  // extern "C"

// No options of its own, so `fconfigure` shows what it shows on Tk's
// channel.
Tcl_ChannelType layerType = {
    "console",
    TCL_CHANNEL_VERSION_5,
    LAUNCHER_CHANNEL_CLOSE_PROC(LayerClose),
    LayerInput,
    LayerOutput,
    nullptr,  // seek
    nullptr,  // set option
    nullptr,  // get option
    LayerWatch,
    LayerHandle,
    LayerClose2,
    nullptr,  // block mode: Tk's channel has none either
    nullptr,  // flush
    nullptr,  // handler
    nullptr,  // wide seek
    nullptr,  // thread action
    nullptr,  // truncate
};

// Tk's console channels are the only "console" channels with no device
// under them; Tcl's own Windows console channels have one.
bool IsTkConsoleChannel(Tcl_Channel channel) {
  if (channel == nullptr) return false;
  ClientData handle = nullptr;
  return strcmp(Tcl_ChannelName(Tcl_GetChannelType(channel)), "console") == 0 &&
         Tcl_GetChannelHandle(channel, TCL_WRITABLE, &handle) != TCL_OK;
}

// Puts the launcher's channel in place of each standard channel that is
// Tk's console channel, under the same name and with the same options and
// references. On Windows a standard channel the process really has stays
// what it is, and its writes go where they always go. Every standard
// channel gets a reference in place of the one an eager console's
// interpreter holds, so that a script's `close` leaves it standing as it
// would there.
void HoldConsoleChannels(Tcl_Interp* interp) {
  // The interpreter's table of channels is made with the standard channels
  // of the moment it is first needed: Tk's, not the launcher's.
  Tcl_GetChannel(interp, "stdin", nullptr);
  for (Layer& layer : console.layers) {
    Tcl_Channel tk = Tcl_GetStdChannel(layer.type);
    if (!IsTkConsoleChannel(tk)) continue;
    Tcl_Channel self = Tcl_CreateChannel(&layerType, Tcl_GetChannelName(tk),
                                         &layer, TCL_WRITABLE);
    if (self == nullptr) continue;
    layer.self = self;
    layer.tk = tk;
    Tcl_SetChannelOption(nullptr, self, "-translation", "lf");
    Tcl_SetChannelOption(nullptr, self, "-buffering", "none");
    Tcl_SetChannelOption(nullptr, self, "-encoding", "utf-8");
    Tcl_SetStdChannel(self, layer.type);
    // Tk's channel keeps the reference Tk gave it, and goes out of the
    // script's table: only the console reaches it.
    Tcl_UnregisterChannel(interp, tk);
    Tcl_RegisterChannel(nullptr, self);  // Tk's own reference, as on its channel
    Tcl_RegisterChannel(interp, self);
  }
  for (int i = 0; i < 3; ++i) {
    console.start[i] = Tcl_GetStdChannel(kStandardTypes[i]);
    if (console.start[i] != nullptr) Tcl_RegisterChannel(nullptr, console.start[i]);
  }
  Tcl_ResetResult(interp);
}

// Notes the environment that Tcl_Init and Tk_Init of the console's
// interpreter read, as it is at the start.
void RecordStartEnvironment(Tcl_Interp* interp) {
  int n = 0;
  for (const char* name : kStartNames) {
    snprintf(console.envName[n++], sizeof console.envName[0], "%s", name);
  }
  for (int minor = 0; minor <= TCL_MINOR_VERSION; ++minor) {
    snprintf(console.envName[n++], sizeof console.envName[0], "TCL%d.%d_TM_PATH",
             TCL_MAJOR_VERSION, minor);
    snprintf(console.envName[n++], sizeof console.envName[0], "TCL%d_%d_TM_PATH",
             TCL_MAJOR_VERSION, minor);
  }
  for (int i = 0; i < kEnvNames; ++i) {
    // Tcl reads env(NAME) from the process at every read, converting each
    // entry it passes on its way: some 50,000 instructions for a name that
    // is not there, 1 M for these at every start. Most are not there (a
    // self-contained folder has just removed the search paths'), which
    // getenv tells without converting anything.
    Tcl_Obj* value = getenv(console.envName[i]) == nullptr
                         ? nullptr
                         : Tcl_GetVar2Ex(interp, "env", console.envName[i], TCL_GLOBAL_ONLY);
    console.envValue[i] = value != nullptr ? Tcl_DuplicateObj(value) : nullptr;
    if (value != nullptr) Tcl_IncrRefCount(console.envValue[i]);
  }
}

// Sets the environment's entries to `values` (null: unset), noting the
// values they had in `previous`. A bare interpreter of the launcher's
// does it, so that no trace of the script's sees or changes it.
void SwapEnvironment(Tcl_Interp* bare, Tcl_Obj* const values[], Tcl_Obj* previous[]) {
  for (int i = 0; i < kEnvNames; ++i) {
    const char* name = console.envName[i];
    Tcl_Obj* now = Tcl_GetVar2Ex(bare, "env", name, TCL_GLOBAL_ONLY);
    if (previous != nullptr) {
      previous[i] = now;
      if (now != nullptr) Tcl_IncrRefCount(now);
    }
    if (values[i] != nullptr) {
      Tcl_SetVar2Ex(bare, "env", name, values[i], TCL_GLOBAL_ONLY);
    } else if (now != nullptr) {
      Tcl_UnsetVar2(bare, "env", name, TCL_GLOBAL_ONLY);
    }
  }
  Tcl_ResetResult(bare);
}

// Tcl's own commands as they were at the start: `trace`, which the launcher
// calls whatever the script has since done to the name, and those Tk's
// console script asks the application's interpreter for while it is built.
struct OwnCommand {
  const char* name;
  Tcl_ObjCmdProc* proc;
  ClientData data;
};
OwnCommand ownTrace = {"::trace", nullptr, nullptr};
OwnCommand ownAskedFor[] = {{"::set", nullptr, nullptr}, {"::info", nullptr, nullptr}};

void RecordOwnCommands(Tcl_Interp* interp) {
  Tcl_CmdInfo info;
  OwnCommand* const all[] = {&ownTrace, &ownAskedFor[0], &ownAskedFor[1]};
  for (OwnCommand* own : all) {
    if (Tcl_GetCommandInfo(interp, own->name, &info) != 0) {
      own->proc = info.objProc;
      own->data = info.objClientData;
    }
  }
}

// Tcl's own `trace` with `words` after its name; the result is the
// interpreter's.
int Trace(Tcl_Interp* interp, int count, Tcl_Obj* const words[]) {
  if (ownTrace.proc == nullptr) return TCL_ERROR;
  Tcl_Obj* objv[6];
  objv[0] = Tcl_NewStringObj("trace", -1);
  for (int i = 0; i < count; ++i) objv[i + 1] = words[i];
  for (int i = 0; i <= count; ++i) Tcl_IncrRefCount(objv[i]);
  int status = ownTrace.proc(ownTrace.data, interp, count + 1, objv);
  for (int i = 0; i <= count; ++i) Tcl_DecrRefCount(objv[i]);
  return status;
}

// The script's traces on a variable or on a command's execution, taken off
// for the build, so that nothing of the launcher's or of Tk's fires them,
// and put back after it in the order they had.
struct TracesAside {
  const char* kind;  // "variable" or "execution"
  const char* name;
  Tcl_Obj* traces = nullptr;  // what `trace info` gave: {ops command} each
};

void ChangeTraces(Tcl_Interp* interp, const TracesAside& aside, const char* how,
                  Tcl_Obj* trace) {
  Tcl_Obj** pair;
  Tcl_Size n = 0;
  if (Tcl_ListObjGetElements(nullptr, trace, &n, &pair) != TCL_OK || n != 2) return;
  Tcl_Obj* words[] = {Tcl_NewStringObj(how, -1), Tcl_NewStringObj(aside.kind, -1),
                      Tcl_NewStringObj(aside.name, -1), pair[0], pair[1]};
  Trace(interp, 5, words);
}

void SetTracesAside(Tcl_Interp* interp, TracesAside* aside) {
  Tcl_Obj* words[] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj(aside->kind, -1),
                      Tcl_NewStringObj(aside->name, -1)};
  Tcl_Obj** each;
  Tcl_Size count = 0;
  if (Trace(interp, 3, words) == TCL_OK &&
      Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &count, &each) == TCL_OK &&
      count > 0) {
    aside->traces = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(aside->traces);
    for (Tcl_Size i = 0; i < count; ++i) ChangeTraces(interp, *aside, "remove", each[i]);
  }
  Tcl_ResetResult(interp);
}

void PutTracesBack(Tcl_Interp* interp, TracesAside* aside) {
  if (aside->traces == nullptr) return;
  Tcl_Obj** each;
  Tcl_Size count = 0;
  Tcl_ListObjGetElements(nullptr, aside->traces, &count, &each);
  // Each trace added goes first.
  for (Tcl_Size i = count - 1; i >= 0; --i) ChangeTraces(interp, *aside, "add", each[i]);
  Tcl_DecrRefCount(aside->traces);
  aside->traces = nullptr;
  Tcl_ResetResult(interp);
}

// Runs `act`, which resets the interpreter's result, with the result it
// had before: what a build reports outlives the putting back of what the
// build set aside.
template <typename Act>
void KeepingResult(Tcl_Interp* interp, Act act) {
  Tcl_Obj* result = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(result);
  act();
  Tcl_SetObjResult(interp, result);
  Tcl_DecrRefCount(result);
}

// A global variable the build needs in a state of its own, and what the
// script had in it.
struct VariableAside {
  const char* name;
  Tcl_Obj* saved = nullptr;
  bool placed = false;  // the launcher's value is in it
};

bool PlaceVariable(Tcl_Interp* interp, VariableAside* aside, const char* value) {
  aside->saved = Tcl_GetVar2Ex(interp, aside->name, nullptr, TCL_GLOBAL_ONLY);
  if (aside->saved != nullptr) Tcl_IncrRefCount(aside->saved);
  aside->placed = Tcl_SetVar2Ex(interp, aside->name, nullptr, Tcl_NewStringObj(value, -1),
                                TCL_GLOBAL_ONLY) != nullptr;
  Tcl_ResetResult(interp);
  return aside->placed;
}

void RestoreVariable(Tcl_Interp* interp, VariableAside* aside) {
  if (aside->placed && aside->saved != nullptr) {
    Tcl_SetVar2Ex(interp, aside->name, nullptr, aside->saved, TCL_GLOBAL_ONLY);
  } else if (aside->placed) {
    Tcl_UnsetVar2(interp, aside->name, nullptr, TCL_GLOBAL_ONLY);
  }
  if (aside->saved != nullptr) Tcl_DecrRefCount(aside->saved);
  *aside = VariableAside{aside->name};
  Tcl_ResetResult(interp);
}

// While Tk's console script is built it asks the application's interpreter
// for `set tcl_interactive` and `info exists tcl_prompt1`, and for the
// default prompt when there is no `tcl_prompt1`; should any of it fail, Tk's
// way out uses its interpreter after freeing it. So the build runs none of
// the script's code: `tcl_interactive` is 0 and a `tcl_prompt1` exists
// (the launcher draws the first prompt itself), the script's traces on
// both and on `set` and `info` are set aside, and a `set` or `info` that is
// not Tcl's own stops the build before Tk is called.
struct Asked {
  TracesAside traces[4] = {{"variable", "::tcl_interactive"},
                           {"variable", "::tcl_prompt1"},
                           {"execution", "::set"},
                           {"execution", "::info"}};
  VariableAside interactive{"::tcl_interactive"};
  VariableAside prompt{"::tcl_prompt1"};
  bool scriptPrompt = false;  // the script has a `tcl_prompt1`
};

Tcl_Obj* PrepareAskedFor(Tcl_Interp* interp, Asked* asked) {
  for (const OwnCommand& own : ownAskedFor) {
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, own.name, &info) == 0 || info.objProc != own.proc ||
        info.objClientData != own.data) {
      char message[64];
      snprintf(message, sizeof message, "can't build the console: \"%s\" is not Tcl's own",
               own.name + 2);
      return Tcl_NewStringObj(message, -1);
    }
  }
  for (TracesAside& aside : asked->traces) SetTracesAside(interp, &aside);
  if (!PlaceVariable(interp, &asked->interactive, "0")) {
    return Tcl_NewStringObj("can't set \"tcl_interactive\" for the console", -1);
  }
  if (Tcl_GetVar2Ex(interp, asked->prompt.name, nullptr, TCL_GLOBAL_ONLY) == nullptr) {
    // Unset, or an array, which Tk finds as well and which stays as it is.
    asked->prompt.placed = Tcl_SetVar2Ex(interp, asked->prompt.name, nullptr,
                                         Tcl_NewStringObj("", 0), TCL_GLOBAL_ONLY) != nullptr;
  }
  asked->scriptPrompt = !asked->prompt.placed;
  Tcl_ResetResult(interp);
  return nullptr;
}

void RestoreAskedFor(Tcl_Interp* interp, Asked* asked) {
  KeepingResult(interp, [interp, asked] {
    RestoreVariable(interp, &asked->prompt);
    RestoreVariable(interp, &asked->interactive);
    for (int i = 3; i >= 0; --i) PutTracesBack(interp, &asked->traces[i]);
  });
}

// Gives up the reference on the start's standard channel `i` that stands
// for the console's interpreter's.
void ReleaseStartChannel(int i) {
  Tcl_Channel channel = console.start[i];
  if (channel == nullptr) return;
  console.start[i] = nullptr;
  // An interpreter that goes drops its references without Tcl's rule for
  // a standard channel's last reference but one, which closes it: out of
  // the slot, the channel is not a standard one. The references of Tk and
  // of the launcher made with the channel keep it open.
  const int type = kStandardTypes[i];
  const bool inSlot = Tcl_GetStdChannel(type) == channel;
  if (inSlot) Tcl_SetStdChannel(nullptr, type);
  Tcl_UnregisterChannel(nullptr, channel);
  if (inSlot) Tcl_SetStdChannel(channel, type);
}

// Tk's console channel standing for the start's standard channel `i`, when
// the launcher's own channel took its place in the script's table.
const Layer* ReplacedLayer(int i) {
  for (const Layer& layer : console.layers) {
    if (layer.tk != nullptr && layer.type == kStandardTypes[i]) return &layer;
  }
  return nullptr;
}

// Gives up the references that stand for those of the console's
// interpreter: `replacedToo` false keeps those on the launcher's own
// channels, which the console's interpreter does not take (it takes Tk's).
void ReleaseStartChannels(bool replacedToo) {
  for (int i = 0; i < 3; ++i) {
    if (ReplacedLayer(i) != nullptr && !replacedToo) continue;
    ReleaseStartChannel(i);
  }
}

// The console's interpreter holds Tk's channel where the script holds the
// launcher's: once it has closed its own (`console eval {close stdout}`),
// only Tk's reference is left on Tk's channel, and the reference that
// stood for the interpreter's on the script's channel goes too, so that a
// `close` in the script then frees the standard slot as it does with an
// eager console.
void ReleaseWhatTheConsoleClosed() {
  for (int i = 0; i < 3; ++i) {
    const Layer* layer = ReplacedLayer(i);
    if (layer != nullptr && console.start[i] != nullptr &&
        !Tcl_IsChannelShared(layer->tk)) {
      ReleaseStartChannel(i);
    }
  }
}

extern "C" {
static int ConsoleOnFirstUse(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);

static void ConsoleCommandDeleted(ClientData) {
  // Deleted by the script (or with the interpreter) before its first call:
  // nobody can open the console any more.
  if (console.building) return;
  console.command = nullptr;
  console.mode = kDropping;
  ForgetHeld();
  // As an eager console's interpreter goes with its command.
  ReleaseStartChannels(true);
}

// Tk's delete procedure of its `console`, and what it is given.
Tcl_CmdDeleteProc* tkConsoleDeleted = nullptr;
ClientData tkConsoleDeletedData = nullptr;
// Tk's procedure of its `console`, and what it is given.
Tcl_ObjCmdProc* tkConsoleProc = nullptr;
ClientData tkConsoleProcData = nullptr;

// Tk's `console`, after which what the console's interpreter closed is let
// go on the script's side too.
static int ConsoleAfterBuild(ClientData, Tcl_Interp* interp, int objc,
                             Tcl_Obj* const objv[]) {
  int status = tkConsoleProc(tkConsoleProcData, interp, objc, objv);
  ReleaseWhatTheConsoleClosed();
  return status;
}

// Tk's console command goes, and its interpreter with it.
static void ConsoleGone(ClientData) {
  if (tkConsoleDeleted != nullptr) tkConsoleDeleted(tkConsoleDeletedData);
  ReleaseStartChannels(true);
}
}

// Tk's `console`, whose procedures the command `token` took over, calls
// ConsoleGone when it goes.
void WatchConsoleCommand(Tcl_Command token) {
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfoFromToken(token, &info) == 0) return;
  tkConsoleDeleted = info.deleteProc;
  tkConsoleDeletedData = info.deleteData;
  info.deleteProc = ConsoleGone;
  info.deleteData = nullptr;
  if (info.objProc != ConsoleAfterBuild) {
    tkConsoleProc = info.objProc;
    tkConsoleProcData = info.objClientData;
    info.objProc = ConsoleAfterBuild;
    info.objClientData = nullptr;
  }
  Tcl_SetCommandInfoFromToken(token, &info);
}

// Tk's console, built with the standard channels, the environment and the
// interpreter's settings of the start, whatever the script did to them
// since. `scriptPrompt` says whether the script has a `tcl_prompt1`.
int CreateConsoleAsAtStart(Tcl_Interp* interp, bool* scriptPrompt) {
  Asked asked;
  Tcl_Obj* failure = PrepareAskedFor(interp, &asked);
  int status = TCL_ERROR;
  if (failure == nullptr) {
    Tcl_Channel slots[3];
    for (int i = 0; i < 3; ++i) {
      slots[i] = Tcl_GetStdChannel(kStandardTypes[i]);
      Tcl_SetStdChannel(console.start[i], kStandardTypes[i]);
    }
    // Tk links its console to the console channels it finds in the slots.
    for (Layer& layer : console.layers) {
      if (layer.tk != nullptr) Tcl_SetStdChannel(layer.tk, layer.type);
    }
    Tcl_Interp* bare = Tcl_CreateInterp();
    Tcl_Obj* scripts[kEnvNames];
    SwapEnvironment(bare, console.envValue, scripts);

    status = Tk_CreateConsoleWindow(interp);

    SwapEnvironment(bare, scripts, nullptr);
    for (Tcl_Obj*& value : scripts) {
      if (value != nullptr) Tcl_DecrRefCount(value);
    }
    Tcl_DeleteInterp(bare);
    for (int i = 0; i < 3; ++i) Tcl_SetStdChannel(slots[i], kStandardTypes[i]);
  } else {
    Tcl_SetObjResult(interp, failure);
  }
  *scriptPrompt = asked.scriptPrompt;
  RestoreAskedFor(interp, &asked);
  return status;
}

// Tk's `console` with `objc` words; the interpreter's result is the call's.
int CallTk(Tcl_Interp* interp, const Tcl_CmdInfo& tkCommand, int objc, Tcl_Obj* const objv[]) {
  for (int i = 0; i < objc; ++i) Tcl_IncrRefCount(objv[i]);
  int status = tkCommand.objProc(tkCommand.objClientData, interp, objc, objv);
  for (int i = 0; i < objc; ++i) Tcl_DecrRefCount(objv[i]);
  return status;
}

// The console's first prompt, which Tk's script leaves to the launcher: the
// default one as Tk draws it at the start, made in the console's own
// interpreter (no history yet: its next event is the first), or, when the
// script has set `tcl_prompt1`, the script's, drawn as Tk draws every later
// one.
void DrawFirstPrompt(Tcl_Interp* interp, const Tcl_CmdInfo& tkCommand, bool scriptPrompt) {
  const char* script = scriptPrompt ? "::tk::ConsolePrompt"
                                    : "::apply {{w} {\n"
                                      "  set temp [$w index {end - 1 char}]\n"
                                      "  $w mark set output end\n"
                                      "  $w insert output \"([file tail [pwd]]) 1 % \" stdout\n"
                                      "  $w mark set output $temp\n"
                                      "  ::tk::TextSetCursor $w end\n"
                                      "  $w mark set promptEnd insert\n"
                                      "  $w mark gravity promptEnd left\n"
                                      "}} .console";
  Tcl_Obj* words[] = {Tcl_NewStringObj("console", -1), Tcl_NewStringObj("eval", -1),
                      Tcl_NewStringObj(script, -1)};
  // A prompt of the script's that fails leaves the console as Tk's would.
  CallTk(interp, tkCommand, 3, words);
  Tcl_ResetResult(interp);
}

// Runs `act` with whatever holds the name `console` (the stand-in, or a
// command of the script's own when the stand-in was renamed) hidden, so
// that Tk's build can take the name; what held it has it back afterwards,
// whatever `act` did.
template <typename Act>
int WithConsoleNameFree(Tcl_Interp* interp, Act act) {
  Tcl_CmdInfo named;
  const bool hidden = Tcl_GetCommandInfo(interp, "::console", &named) != 0 &&
                      Tcl_HideCommand(interp, "console", kAsideName) == TCL_OK;
  Tcl_ResetResult(interp);
  const int status = act();
  if (hidden) {
    KeepingResult(interp, [interp] { Tcl_ExposeCommand(interp, kAsideName, "console"); });
  }
  return status;
}

// Tk's console, built as at the start, with its command under the name
// `console` in `tkCommand`; fails when Tk's build does or leaves no command.
int BuildTkConsole(Tcl_Interp* interp, Tcl_CmdInfo* tkCommand, bool* scriptPrompt) {
  console.building = true;
  const int status = CreateConsoleAsAtStart(interp, scriptPrompt);
  console.building = false;
  const bool named = Tcl_GetCommandInfo(interp, "::console", tkCommand) != 0;
  if (status == TCL_OK && !named) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the console has no command", -1));
    return TCL_ERROR;
  }
  return status;
}

// The stand-in's token, with the script's traces on it, takes over Tk's
// procedures, so that it is Tk's console under whatever name the script
// gave it. Tk's own entry goes without calling its delete procedure, which
// now belongs to the token; the token's string form stays its own (Tk's
// points at its entry).
void AdoptTkConsole(Tcl_Interp* interp, const Tcl_CmdInfo& tkCommand) {
  Tcl_CmdInfo orphan = tkCommand;
  orphan.deleteProc = nullptr;
  Tcl_SetCommandInfo(interp, "::console", &orphan);
  Tcl_DeleteCommand(interp, "::console");
  Tcl_CmdInfo token;
  Tcl_GetCommandInfoFromToken(console.command, &token);
  Tcl_CmdInfo adopted = tkCommand;
  adopted.proc = token.proc;
  adopted.clientData = token.clientData;
  Tcl_SetCommandInfoFromToken(console.command, &adopted);
  WatchConsoleCommand(console.command);
}

// After a failed build only Tk's command can stand under the name while it
// is free; it goes, and the stand-in and what is held stay as they were.
void RollBackTkConsole(Tcl_Interp* interp) {
  Tcl_CmdInfo left;
  if (Tcl_GetCommandInfo(interp, "::console", &left) != 0) {
    Tcl_DeleteCommand(interp, "::console");
  }
}

// The adopted console in `tkCommand`, opened as if it had existed from the
// start: the first prompt first, and what was held written ahead of it.
void OpenAdoptedConsole(Tcl_Interp* interp, Tcl_CmdInfo* tkCommand, bool scriptPrompt) {
  Tcl_GetCommandInfoFromToken(console.command, tkCommand);
  console.command = nullptr;
  console.mode = kPassing;
  DrawFirstPrompt(interp, *tkCommand, scriptPrompt);
  ReplayHeld();
  ReleaseStartChannels(false);
}

// Builds the console on the script's first call of `console`, and leaves
// Tk's command, under the stand-in's token, in `tkCommand`.
int BuildConsole(Tcl_Interp* interp, Tcl_CmdInfo* tkCommand) {
  bool scriptPrompt = false;
  const int status = WithConsoleNameFree(interp, [&] {
    const int built = BuildTkConsole(interp, tkCommand, &scriptPrompt);
    if (built != TCL_OK) {
      RollBackTkConsole(interp);
      return built;
    }
    AdoptTkConsole(interp, *tkCommand);
    return TCL_OK;
  });
  if (status != TCL_OK) return status;
  OpenAdoptedConsole(interp, tkCommand, scriptPrompt);
  return TCL_OK;
}

extern "C" {
static int ConsoleOnFirstUse(ClientData, Tcl_Interp* interp, int objc,
                             Tcl_Obj* const objv[]) {
  // Whatever reaches the stand-in while the console is built (none of the
  // script's code runs then, but an extension's might) finds no console
  // to answer yet.
  if (console.building) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("the console is being built", -1));
    return TCL_ERROR;
  }
  // Once the main window is going (a <Destroy> binding at exit), a console
  // built now would keep the application running after it.
  if (Tk_GetNumMainWindows() == 0) {
    if (objc == 2 && strcmp(Tcl_GetString(objv[1]), "hide") == 0) return TCL_OK;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
        "no console: the application is closing", -1));
    return TCL_ERROR;
  }
  Tcl_CmdInfo tkCommand;
  if (BuildConsole(interp, &tkCommand) != TCL_OK) return TCL_ERROR;
  return tkCommand.objProc(tkCommand.objClientData, interp, objc, objv);
}
}

// The console's interpreter finds Tcl's and Tk's libraries through
// TCL_LIBRARY and TK_LIBRARY, which spell them as the folder's paths are
// joined (DIR//tk8.6, DIR\/tk8.6), and Tk joins each file of its library
// onto that spelling (platform.h says where that costs). The console is
// built with them named as the application's interpreter names them, in
// Tcl's normalised form, and the script finds the folder's spelling in
// place.
void CreateConsoleWithNormalisedLibraries(Tcl_Interp* interp) {
  const char* const names[][2] = {{"TCL_LIBRARY", "tcl_library"},
                                  {"TK_LIBRARY", "tk_library"}};
  Tcl_Obj* spelled[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    Tcl_Obj* library = Tcl_GetVar2Ex(interp, names[i][1], nullptr, TCL_GLOBAL_ONLY);
    spelled[i] = Tcl_GetVar2Ex(interp, "env", names[i][0], TCL_GLOBAL_ONLY);
    if (library == nullptr || spelled[i] == nullptr) {
      spelled[i] = nullptr;
      continue;
    }
    Tcl_IncrRefCount(spelled[i]);
    Tcl_SetVar2Ex(interp, "env", names[i][0], library, TCL_GLOBAL_ONLY);
  }
  Tk_CreateConsoleWindow(interp);
  for (int i = 0; i < 2; ++i) {
    if (spelled[i] == nullptr) continue;
    Tcl_SetVar2Ex(interp, "env", names[i][0], spelled[i], TCL_GLOBAL_ONLY);
    Tcl_DecrRefCount(spelled[i]);
  }
}

}  // namespace

void StartConsole(Tcl_Interp* interp) {
  if (!kConsoleOnDemand) {
    if (PlatformConsoleTakesNormalisedLibraries()) {
      CreateConsoleWithNormalisedLibraries(interp);
    } else {
      Tk_CreateConsoleWindow(interp);
    }
    return;
  }
  HoldConsoleChannels(interp);
  RecordStartEnvironment(interp);
  RecordOwnCommands(interp);
  console.command = Tcl_CreateObjCommand(interp, "console", ConsoleOnFirstUse,
                                         nullptr, ConsoleCommandDeleted);
}
