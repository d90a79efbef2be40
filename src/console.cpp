#include "console.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>

namespace {

constexpr bool kConsoleOnDemand = LAUNCHER_CONSOLE_ON_DEMAND;

// Tk's console keeps its last 600 lines (console.tcl's maxLines); what is
// held keeps many more, so that the console shows the same text as one that
// took every write as it came, while a program that writes for days without
// opening it does not grow without end.
constexpr size_t kHeldLines = 10000;

// The hidden name under which a `console` of the script's own waits while
// Tk creates its command of that name.
const char kAsideName[] = "launcher console held aside";

enum Mode {
  kHolding,  // no console yet: writes are kept
  kPassing,  // the console exists: writes go down to Tk's channel
  kDropping, // the command is gone, no console will come: as Tk's channel
};

// One standard channel of Tk's console with the holding layer on top.
struct Layer {
  int type;           // TCL_STDOUT or TCL_STDERR
  Tcl_Channel self;   // the holding layer; null once it is gone
  Tcl_Channel below;  // Tk's console channel; null once the script closed it
  bool unstacking;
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
};

struct Console {
  Mode mode = kHolding;
  Tcl_Command command = nullptr;  // the stand-in `console`
  bool building = false;
  Layer layers[2] = {{TCL_STDOUT, nullptr, nullptr, false},
                     {TCL_STDERR, nullptr, nullptr, false}};
  Held held;
};

Console console;

// Makes room for `count` items in `*block`.
template <typename T>
bool Reserve(T** block, size_t* capacity, size_t count) {
  if (count <= *capacity) return true;
  size_t grown = *capacity < 64 ? 64 : *capacity;
  while (grown < count) grown *= 2;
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

// Drops the oldest held lines, whole, down to kHeldLines.
void TrimHeld() {
  Held& held = console.held;
  size_t cut = 0;
  for (size_t excess = held.lines - kHeldLines; excess > 0; --excess) {
    cut = static_cast<size_t>(
              static_cast<char*>(memchr(held.bytes + cut, '\n', held.length - cut)) -
              held.bytes) + 1;
  }
  memmove(held.bytes, held.bytes + cut, held.length - cut);
  held.length -= cut;
  held.lines = kHeldLines;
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

void Hold(Layer* layer, const char* bytes, int length) {
  if (length <= 0) return;
  Held& held = console.held;
  const size_t size = static_cast<size_t>(length);
  const bool sameRun = held.runCount > 0 && held.runs[held.runCount - 1].layer == layer;
  if (!Reserve(&held.runs, &held.runCapacity, held.runCount + 1) ||
      !Reserve(&held.bytes, &held.capacity, held.length + size)) {
    return;  // out of memory: as Tk's channel without a console
  }
  if (sameRun) {
    held.runs[held.runCount - 1].length += size;
  } else {
    held.runs[held.runCount++] = {layer, size};
  }
  memcpy(held.bytes + held.length, bytes, size);
  held.length += size;
  for (size_t i = 0; i < size; ++i) held.lines += bytes[i] == '\n';
  // Trimming in steps keeps the cost of a write constant on average.
  if (held.lines > 2 * kHeldLines) TrimHeld();
}

// Hands the held bytes to Tk's channels, which pass them to the console as
// if they were written now, each run to the channel it was written to.
void ReplayHeld() {
  size_t offset = 0;
  for (size_t i = 0; i < console.held.runCount; ++i) {
    const Run& run = console.held.runs[i];
    if (run.layer->below != nullptr) {
      Tcl_WriteRaw(run.layer->below, console.held.bytes + offset,
                   static_cast<int>(run.length));
    }
    offset += run.length;
  }
  ForgetHeld();
}

// ---- The holding layer, a channel type stacked on Tk's console channels ----
extern "C" {

static int LayerClose(ClientData data, Tcl_Interp*) {
  Layer* layer = static_cast<Layer*>(data);
  // Closing the stack closes Tk's channel under it as well.
  if (!layer->unstacking) layer->below = nullptr;
  layer->self = nullptr;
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
    int written = Tcl_WriteRaw(layer->below, bytes, length);
    if (written < 0) *errorCode = Tcl_GetErrno();
    return written;
  }
  if (console.mode == kHolding) Hold(layer, bytes, length);
  return length;
}

static void LayerWatch(ClientData data, int mask) {
  Layer* layer = static_cast<Layer*>(data);
  Tcl_DriverWatchProc* watch =
      Tcl_ChannelWatchProc(Tcl_GetChannelType(layer->below));
  if (watch != nullptr) watch(Tcl_GetChannelInstanceData(layer->below), mask);
}

static int LayerHandle(ClientData data, int direction, ClientData* handle) {
  Layer* layer = static_cast<Layer*>(data);
  return Tcl_GetChannelHandle(layer->below, direction, handle);
}

}  // extern "C"

// No options of its own, so `fconfigure` shows what it shows on Tk's
// channel alone.
Tcl_ChannelType layerType = {
    "console",
    TCL_CHANNEL_VERSION_5,
    LayerClose,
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

// Stacks the holding layer on the standard channels that are Tk's console
// channels. On Windows a standard channel the process really has stays
// what it is, and its writes go where they always go.
void HoldConsoleChannels(Tcl_Interp* interp) {
  for (Layer& layer : console.layers) {
    Tcl_Channel channel = Tcl_GetStdChannel(layer.type);
    if (!IsTkConsoleChannel(channel)) continue;
    layer.self = Tcl_StackChannel(interp, &layerType, &layer, TCL_WRITABLE,
                                  channel);
    if (layer.self == nullptr) continue;
    layer.below = channel;
    // Tcl names a channel after the standard one it is by its top.
    Tcl_SetStdChannel(layer.self, layer.type);
  }
  Tcl_ResetResult(interp);
}

// Gives the standard channels back to Tk's console channels, where Tk looks
// for them when it builds the console, and takes the layer away where
// nothing else was stacked on it. Elsewhere it stays and passes writes down.
// What waits in a channel's buffer is held first: building the console
// flushes standard output before Tk's channel can show anything.
void ReleaseLayers() {
  for (Layer& layer : console.layers) {
    if (layer.self == nullptr) continue;
    Tcl_Flush(layer.self);
    if (Tcl_GetStdChannel(layer.type) == layer.self) {
      Tcl_SetStdChannel(layer.below, layer.type);
    }
    if (Tcl_GetTopChannel(layer.self) != layer.self) continue;
    layer.unstacking = true;
    Tcl_UnstackChannel(nullptr, layer.self);
    layer.unstacking = false;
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
}
}

// Builds the console and gives Tk's command the name the stand-in has now:
// `console`, or whatever the script renamed it to, in which case a command
// the script itself has since called `console` keeps that name.
int BuildConsole(Tcl_Interp* interp, Tcl_CmdInfo* tkCommand) {
  Tcl_CmdInfo named;
  const bool standInIsNamed =
      Tcl_GetCommandInfo(interp, "::console", &named) != 0 &&
      named.objProc == ConsoleOnFirstUse;
  const bool setAside = Tcl_GetCommandInfo(interp, "::console", &named) != 0 &&
                        !standInIsNamed &&
                        Tcl_HideCommand(interp, "console", kAsideName) == TCL_OK;
  Tcl_ResetResult(interp);

  ReleaseLayers();
  // The first prompt, which the console writes while it is built, goes in
  // ahead of what was held, as it does when the console comes first.
  console.mode = kPassing;
  console.building = true;
  int status = Tk_CreateConsoleWindow(interp);
  console.building = false;
  ReplayHeld();
  if (status == TCL_OK &&
      Tcl_GetCommandInfo(interp, "::console", tkCommand) == 0) {
    status = TCL_ERROR;
  }
  if (status == TCL_OK && !standInIsNamed) {
    // The stand-in's token takes over Tk's procedures; Tk's own entry goes
    // without calling its delete procedure, which now belongs to the token.
    Tcl_CmdInfo orphan = *tkCommand;
    orphan.deleteProc = nullptr;
    Tcl_SetCommandInfo(interp, "::console", &orphan);
    Tcl_DeleteCommand(interp, "::console");
    // The string form stays the token's own: Tk's points at its entry.
    Tcl_CmdInfo token;
    Tcl_GetCommandInfoFromToken(console.command, &token);
    Tcl_CmdInfo adopted = *tkCommand;
    adopted.proc = token.proc;
    adopted.clientData = token.clientData;
    Tcl_SetCommandInfoFromToken(console.command, &adopted);
  }
  if (setAside) {
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    Tcl_ExposeCommand(interp, kAsideName, "console");
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
  }
  console.command = nullptr;
  return status;
}

extern "C" {
static int ConsoleOnFirstUse(ClientData, Tcl_Interp* interp, int objc,
                             Tcl_Obj* const objv[]) {
  Tcl_CmdInfo tkCommand;
  if (BuildConsole(interp, &tkCommand) != TCL_OK) return TCL_ERROR;
  return tkCommand.objProc(tkCommand.objClientData, interp, objc, objv);
}
}

}  // namespace

void StartConsole(Tcl_Interp* interp) {
  if (!kConsoleOnDemand) {
    Tk_CreateConsoleWindow(interp);
    return;
  }
  HoldConsoleChannels(interp);
  console.command = Tcl_CreateObjCommand(interp, "console", ConsoleOnFirstUse,
                                         nullptr, ConsoleCommandDeleted);
}
