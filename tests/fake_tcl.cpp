/*
 * Implements the Tcl and Tk C functions that the launcher calls, without a real interpreter: calls
 * are written as text lines to a log, and handles for interpreters, objects, channels and commands
 * come from one shared `state`. A test calls Reset with the results it wants, runs the launcher's
 * code, and then compares Log() and Blocks(). Code that may reach Tcl_Exit has to run inside
 * RunUntilExit, because the fake exit jumps back there instead of ending the process. Write and
 * Call play the part of a script that uses the channels and commands the launcher has set up.
 */
#include "fake_tcl.h"

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace fake_tcl {
namespace {

// Numbers start at 1 in order of creation and give the name in the log. `result` is null until
// something sets it, and the record does not own it.
struct FakeInterp {
  Tcl_Interp base;  // first, so that the handle and the record share an address
  int number;
  Tcl_Obj* result;
};

// obj.bytes points into `text`, so a record must not move and its text must not change once
// MakeObj has filled it in.
struct FakeObj {
  Tcl_Obj obj;
  std::string text;
};

// A channel the launcher can see into: Tk's console channels and the ones
// stacked on them.
struct FakeChannel {
  Tcl_Channel handle;
  const Tcl_ChannelType* type;
  ClientData data;
  // The channel this one is stacked on, or null at the bottom of a stack.
  Tcl_Channel below;
  // Set by Tcl_UnstackChannel. The entry stays in the list, so its handle can still be looked up,
  // while Tcl_GetTopChannel passes over it.
  bool gone;
};

// A Tcl_Command token is the address of such a record. Deleted commands therefore keep their
// record, with `alive` cleared, and their tokens stay readable until Reset.
struct FakeCommand {
  std::string name;  // without leading colons
  Tcl_CmdInfo info;
  bool alive;
  std::string hiddenAs;  // empty unless hidden
};

// Tk's console channels: a "console" type with no device under it.
Tcl_ChannelType MakeTkConsoleType() {
  Tcl_ChannelType type = Tcl_ChannelType();
  type.typeName = "console";
  type.version = TCL_CHANNEL_VERSION_5;
  return type;
}
// Write recognises Tk's own channels by the address of this one instance.
const Tcl_ChannelType tkConsoleType = MakeTkConsoleType();

// Everything a test can change, apart from the exit target and status below, so that Reset can
// clear it with one assignment.
struct State {
  Results results;
  std::vector<FakeChannel> fakeChannels;
  // Both stay null until Tcl_SetStdChannel sets them or Tcl_GetStdChannel is first asked for them.
  Tcl_Channel standardOutput = nullptr;
  Tcl_Channel standardError = nullptr;
  std::vector<std::unique_ptr<FakeCommand>> commands;
  std::vector<std::string> log;
  std::vector<Block> blocks;
  // Held by pointer, here and in the lists of commands, objects and channels, because the records'
  // addresses serve as handles and must survive the growth of the vector.
  std::vector<std::unique_ptr<FakeInterp>> interps;
  std::vector<std::unique_ptr<FakeObj>> objects;
  // A channel handle is the address of one of these bytes, and its position gives the number in
  // the log.
  std::vector<std::unique_ptr<char>> channels;
  Tcl_AppInitProc* appInitProc = nullptr;
  // Tk_Init makes the main window before its library scripts can fail.
  std::vector<Tcl_Interp*> tkInitialised;
  // Only its address is used, as the Tk_Window handle.
  char mainWindow = 0;
  TCL_NORETURN1 Tcl_ExitProc* exitProc = nullptr;
  // Lets an exit handler call Tcl_Exit itself without being entered a second time.
  bool inExitProc = false;
};

State state;
// Outside State, so that a Reset in the middle of RunUntilExit leaves the way back intact.
jmp_buf* exitTarget = nullptr;
// Carries the status across the jump: longjmp cannot deliver a 0, since setjmp would then return
// 1.
int exitStatus = 0;

void Record(const std::string& line) { state.log.push_back(line); }

// A null pointer shows as NULL without quotes, which keeps it apart from the text "NULL".
std::string Quote(const char* text) {
  return text == nullptr ? "NULL" : "\"" + std::string(text) + "\"";
}

// A pointer that did not come from Tcl_CreateInterp since the last Reset is named as unknown
// rather than followed.
std::string Name(Tcl_Interp* interp) {
  for (const auto& fake : state.interps) {
    if (&fake->base == interp) return "interp" + std::to_string(fake->number);
  }
  return interp == nullptr ? "NULL" : "<unknown interpreter>";
}

FakeInterp* Find(Tcl_Interp* interp) {
  for (const auto& fake : state.interps) {
    if (&fake->base == interp) return fake.get();
  }
  return nullptr;
}

// The number is the position in the list plus 1, counted over all kinds of channels, so it depends
// on the order in which a test's channels come to exist.
std::string Name(Tcl_Channel channel) {
  for (size_t i = 0; i < state.channels.size(); ++i) {
    if (reinterpret_cast<Tcl_Channel>(state.channels[i].get()) == channel) {
      return "channel" + std::to_string(i + 1);
    }
  }
  return channel == nullptr ? "NULL" : "<unknown channel>";
}

std::string Text(Tcl_Obj* obj) {
  return obj == nullptr ? "NULL" : Quote(obj->bytes);
}

Tcl_Obj* MakeObj(const std::string& text) {
  // make_unique zeroes the Tcl_Obj, so a new object has a reference count of 0, as in Tcl.
  state.objects.push_back(std::make_unique<FakeObj>());
  FakeObj* fake = state.objects.back().get();
  fake->text = text;
  // Taken once the text is in its final place, because short strings live inside the std::string
  // itself.
  fake->obj.bytes = &fake->text[0];
  fake->obj.length = static_cast<int>(text.size());
  return &fake->obj;
}

// An interpreter's result is held by the interpreter, as in Tcl: callers
// that take a reference of their own never drop it to zero.
void SetResult(Tcl_Interp* interp, const std::string& text) {
  // An unknown interpreter is passed over. The previous result object stays in state.objects, so
  // pointers to it remain readable.
  if (FakeInterp* fake = Find(interp)) {
    fake->result = MakeObj(text);
    fake->result->refCount = 1;
  }
}

// A failure leaves a message such as "Tk_Init failed" as the interpreter's result; TCL_OK leaves
// the result as it was.
int Outcome(Tcl_Interp* interp, int result, const char* function) {
  if (result != TCL_OK) SetResult(interp, std::string(function) + " failed");
  return result;
}

// The log's length at this moment is kept with the block and places it between two log lines.
void HandOut(const char* origin, void* address, size_t size) {
  state.blocks.push_back({origin, address, size, state.log.size(), ""});
}

// The block at `address` that is still held and came from one of `origins`.
Block* Held(const void* address, std::initializer_list<const char*> origins) {
  // Searched from the newest entry back, and past released ones: malloc may hand out an address
  // again, so one address can have several entries. The pointer holds until the next HandOut,
  // which may move the list.
  for (auto it = state.blocks.rbegin(); it != state.blocks.rend(); ++it) {
    if (it->address != address || !it->releasedBy.empty()) continue;
    for (const char* origin : origins) {
      if (it->origin == origin) return &*it;
    }
  }
  return nullptr;
}

char* AllocateBlock(const char* origin, size_t size) {
  // At least one byte, so that a request for zero bytes still gets an address of its own. The size
  // recorded is the one asked for.
  char* block = static_cast<char*>(malloc(size > 0 ? size : 1));
  HandOut(origin, block, size);
  return block;
}

// Tcl's list quoting, as far as the tests' words need it: braces around an
// element that is empty or holds white space.
std::string ListElement(const char* text) {
  // "a b" becomes {a b} and an empty word becomes {}; other words are left bare.
  if (*text != '\0' && strpbrk(text, " \t\n") == nullptr) return text;
  return "{" + std::string(text) + "}";
}

// A function of its own, so that its strings are destroyed before Tk_MainEx calls code that may
// jump out.
void RecordMainEx(int argc, char** argv, Tcl_Interp* interp) {
  std::string words;
  for (int i = 0; i < argc; ++i) words += (i > 0 ? ", " : "") + Quote(argv[i]);
  // Reads one place past the last word: the array must have argc + 1 entries, the last of them
  // null as for main.
  if (argv[argc] != nullptr) words += ", <no NULL after the last word>";
  Record("Tk_MainEx(" + std::to_string(argc) + ", {" + words + "}, proc, " +
         Name(interp) + ")");
}

// Logs nothing itself, since each caller has its own line to write. The new entry may move the
// others, which ends the validity of pointers from FindChannel.
Tcl_Channel NewChannel(const Tcl_ChannelType* type, ClientData data,
                       Tcl_Channel below) {
  state.channels.push_back(std::make_unique<char>());
  Tcl_Channel handle = reinterpret_cast<Tcl_Channel>(state.channels.back().get());
  state.fakeChannels.push_back({handle, type, data, below, false});
  return handle;
}

// Finds unstacked channels too. Handles from Tcl_MakeFileChannel have no entry here and give null.
FakeChannel* FindChannel(Tcl_Channel handle) {
  for (FakeChannel& channel : state.fakeChannels) {
    if (channel.handle == handle) return &channel;
  }
  return nullptr;
}

// Standard input, like any other type, has no slot and gives null.
Tcl_Channel* StandardSlot(int type) {
  if (type == TCL_STDOUT) return &state.standardOutput;
  return type == TCL_STDERR ? &state.standardError : nullptr;
}

// "::console" and "console" name the same command. Only the one leading pair of colons goes, so
// "::a::b" becomes "a::b".
std::string Bare(const char* name) {
  return strncmp(name, "::", 2) == 0 ? name + 2 : name;
}

// There is one table for all interpreters. Deleted and hidden commands are passed over, so a new
// command can take the name of a hidden one.
FakeCommand* FindCommand(const char* name) {
  for (const auto& command : state.commands) {
    if (command->alive && command->hiddenAs.empty() &&
        command->name == Bare(name)) {
      return command.get();
    }
  }
  return nullptr;
}

void DeleteCommand(FakeCommand* command) {
  // Cleared before the callback runs, so that a deleteProc which looks the name up no longer finds
  // the command.
  command->alive = false;
  if (command->info.deleteProc != nullptr) {
    command->info.deleteProc(command->info.deleteData);
  }
}

Tcl_Command MakeCommand(const char* name, Tcl_ObjCmdProc* proc, ClientData data,
                        Tcl_CmdDeleteProc* deleteProc) {
  // As in Tcl, creating a command under a name in use deletes the old one first, with its
  // deleteProc.
  if (FakeCommand* existing = FindCommand(name)) DeleteCommand(existing);
  auto command = std::make_unique<FakeCommand>();
  command->name = Bare(name);
  command->info = Tcl_CmdInfo();
  command->info.isNativeObjectProc = 1;
  command->info.objProc = proc;
  command->info.objClientData = data;
  command->info.deleteProc = deleteProc;
  command->info.deleteData = data;
  command->alive = true;
  state.commands.push_back(std::move(command));
  // The record's address is the token, which Tcl_GetCommandInfoFromToken and
  // Tcl_SetCommandInfoFromToken turn back into the record.
  return reinterpret_cast<Tcl_Command>(state.commands.back().get());
}

// Joined without list quoting: an argument with a space looks like two in the log.
std::string Words(int objc, Tcl_Obj* const objv[]) {
  std::string words;
  for (int i = 0; i < objc; ++i) words += (i > 0 ? " " : "") + std::string(objv[i]->bytes);
  return words;
}

// Does nothing but log, so its line shows that a call got through to the command that
// Tk_CreateConsoleWindow made.
extern "C" int TkConsoleCommand(ClientData, Tcl_Interp*, int objc,
                                Tcl_Obj* const objv[]) {
  Record("<Tk's console> " + Words(objc, objv));
  return TCL_OK;
}

// Tcl's own commands that the console's build looks at or calls: each call
// succeeds with an empty result (no traces).
extern "C" int TclCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Record("<Tcl's command> " + Words(objc, objv));
  SetResult(interp, "");
  return TCL_OK;
}

}  // namespace

// `type` must be TCL_STDOUT or TCL_STDERR, as no other type has a channel. The text goes to the
// top of the stack, the way a script's output would, so a layer the launcher has stacked sees it
// first.
void Write(int type, const char* text) {
  Record("<script> puts " + std::string(type == TCL_STDOUT ? "stdout" : "stderr") +
         " " + Quote(text));
  Tcl_Channel channel = Tcl_GetTopChannel(Tcl_GetStdChannel(type));
  FakeChannel* top = FindChannel(channel);
  // Tk's type was made without an outputProc, so its output ends here as a log line.
  if (top->type == &tkConsoleType) {
    Record("<" + Name(channel) + " shows " + Quote(text) + ">");
    return;
  }
  int error = 0;
  // Only the text's own bytes are passed, without the closing NUL.
  top->type->outputProc(top->data, text, static_cast<int>(strlen(text)), &error);
}

// `words` must hold at least the command's name. The argument objects come straight from MakeObj
// and so do not appear in Blocks().
int Call(Tcl_Interp* interp, const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objv;
  for (const std::string& word : words) objv.push_back(MakeObj(word));
  std::string line;
  for (const std::string& word : words) line += " " + word;
  FakeCommand* command = FindCommand(words[0].c_str());
  // Stays the answer when the name belongs to no visible command.
  int status = TCL_ERROR;
  if (command != nullptr) {
    status = command->info.objProc(command->info.objClientData, interp,
                                   static_cast<int>(objv.size()), objv.data());
  }
  // Logged after the call, so lines that the command itself writes come before this one.
  Record("<script>" + line + " = " + std::to_string(status));
  return status;
}

void Reset(const Results& results) {
  for (const Block& block : state.blocks) {
    // A block with a releaser has already been given back, and freeing it here would do so twice.
    if (!block.releasedBy.empty()) continue;
    // Objects from Tcl_NewStringObj are not malloc blocks: state.objects owns them, and the
    // assignment below destroys them.
    if (block.origin == "Tcl_Alloc" || block.origin == "Tcl_Merge" ||
        block.origin == "Tcl_ExternalToUtfDString") {
      free(const_cast<void*>(block.address));
    }
  }
  // Drops every interpreter, object, channel and command, so handles from before a Reset must not
  // be used after it.
  state = State();
  state.results = results;
}

// The live list, not a copy: later calls add to it and Reset empties it.
const std::vector<std::string>& Log() { return state.log; }

const std::vector<Block>& Blocks() { return state.blocks; }

// The procedure that Tk_MainEx was last given, or null if it has not run since Reset.
Tcl_AppInitProc* MainExAppInitProc() { return state.appInitProc; }

// Returns false when `body` came back by itself, and then leaves `status` alone. Frames between
// the exit and this one are jumped over, so no destructors run for them.
bool RunUntilExit(void (*body)(), int* status) {
  jmp_buf target;
  // Kept so that calls can nest. It does not change after setjmp, which is why its value is still
  // reliable after the jump.
  jmp_buf* outer = exitTarget;
  exitTarget = &target;
  // setjmp returns 0 when it is first called and 1 when Tcl_Exit jumps here.
  if (setjmp(target) != 0) {
    exitTarget = outer;
    *status = exitStatus;
    return true;
  }
  body();
  exitTarget = outer;
  return false;
}

}  // namespace fake_tcl

using fake_tcl::Name;
using fake_tcl::Quote;
using fake_tcl::Record;
using fake_tcl::state;

extern "C" {

char* Tcl_Alloc(unsigned int size) {
  return fake_tcl::AllocateBlock("Tcl_Alloc", size);
}

void Tcl_Free(char* ptr) {
  fake_tcl::Block* block = fake_tcl::Held(ptr, {"Tcl_Alloc", "Tcl_Merge"});
  // An unknown address, or one already released, is logged instead of freed: the test can see the
  // wrong call and the heap stays intact.
  if (block == nullptr) {
    Record("Tcl_Free(<not a block from Tcl_Alloc or Tcl_Merge>)");
    return;
  }
  block->releasedBy = "Tcl_Free";
  free(ptr);
}

char* Tcl_Merge(int argc, CONST84 char* const* argv) {
  std::string list;
  for (int i = 0; i < argc; ++i) {
    list += (i > 0 ? " " : "") + fake_tcl::ListElement(argv[i]);
  }
  // One block from malloc with room for the closing NUL, to be released with Tcl_Free. The words
  // "a b" and "c" give {a b} c.
  char* merged = fake_tcl::AllocateBlock("Tcl_Merge", list.size() + 1);
  memcpy(merged, list.c_str(), list.size() + 1);
  return merged;
}

char* Tcl_ExternalToUtfDString(Tcl_Encoding, const char* src, int srcLen,
                               Tcl_DString* dsPtr) {
  // A negative length means up to the closing NUL, as in Tcl.
  const size_t length = srcLen < 0 ? strlen(src) : static_cast<size_t>(srcLen);
  std::string utf;
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(src[i]);
    // Every byte counts as one Latin-1 character, whatever the encoding argument. ASCII stays as
    // it is, and a higher byte becomes two: 0xE9 gives 0xC3 and 0xA9.
    if (byte < 0x80) {
      utf += static_cast<char>(byte);
    } else {
      utf += static_cast<char>(0xC0 | (byte >> 6));
      utf += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  // Always on the heap, so that Blocks() sees each DString until it is freed.
  dsPtr->string = fake_tcl::AllocateBlock("Tcl_ExternalToUtfDString",
                                          utf.size() + 1);
  memcpy(dsPtr->string, utf.c_str(), utf.size() + 1);
  dsPtr->length = static_cast<int>(utf.size());
  // The closing NUL is not part of the length, but does count as available space.
  dsPtr->spaceAvl = dsPtr->length + 1;
  dsPtr->staticSpace[0] = '\0';
  return dsPtr->string;
}

// UTF-8 back to bytes: the inverse of the conversion above.
char* Tcl_UtfToExternalDString(Tcl_Encoding, const char* src, int srcLen,
                               Tcl_DString* dsPtr) {
  const size_t length = srcLen < 0 ? strlen(src) : static_cast<size_t>(srcLen);
  std::string bytes;
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(src[i]);
    // Joins a two-byte sequence: 0xC3 and 0xA9 give 0xE9. Anything else, including a lead byte at
    // the very end, is copied unchanged.
    if ((byte & 0xE0) == 0xC0 && i + 1 < length) {
      bytes += static_cast<char>(((byte & 0x1F) << 6) | (src[++i] & 0x3F));
    } else {
      bytes += static_cast<char>(byte);
    }
  }
  dsPtr->string = fake_tcl::AllocateBlock("Tcl_UtfToExternalDString",
                                          bytes.size() + 1);
  memcpy(dsPtr->string, bytes.c_str(), bytes.size() + 1);
  dsPtr->length = static_cast<int>(bytes.size());
  dsPtr->spaceAvl = dsPtr->length + 1;
  dsPtr->staticSpace[0] = '\0';
  return dsPtr->string;
}

void Tcl_DStringFree(Tcl_DString* dsPtr) {
  // A DString that points at its own static space has nothing on the heap.
  if (dsPtr->string != dsPtr->staticSpace) {
    fake_tcl::Block* block =
        fake_tcl::Held(dsPtr->string, {"Tcl_ExternalToUtfDString",
                                        "Tcl_UtfToExternalDString"});
    if (block == nullptr) {
      Record("Tcl_DStringFree(<not a DString from the conversion>)");
    } else {
      block->releasedBy = "Tcl_DStringFree";
      free(dsPtr->string);
    }
  }
  // Back to an empty DString, so that it can be used again and a second free does nothing.
  dsPtr->string = dsPtr->staticSpace;
  dsPtr->length = 0;
  dsPtr->spaceAvl = TCL_DSTRING_STATIC_SIZE;
  dsPtr->staticSpace[0] = '\0';
}

// The object starts with no references and stays in Blocks() as held until TclFreeObj or
// Tcl_SetObjResult takes it.
Tcl_Obj* Tcl_NewStringObj(const char* bytes, int length) {
  Tcl_Obj* obj = fake_tcl::MakeObj(
      length < 0 ? std::string(bytes) : std::string(bytes, length));
  fake_tcl::HandOut("Tcl_NewStringObj", obj, 0);
  return obj;
}

// What Tcl_DecrRefCount calls once the last reference goes.
void TclFreeObj(Tcl_Obj* objPtr) {
  fake_tcl::Block* block = fake_tcl::Held(objPtr, {"Tcl_NewStringObj"});
  if (block == nullptr) {
    Record("TclFreeObj(<not an object from Tcl_NewStringObj>)");
    return;
  }
  // Only marks the block: the memory belongs to state.objects until Reset, so a late read does not
  // touch freed memory.
  block->releasedBy = "TclFreeObj";
}

// Tcl's normalised form, as far as the launcher's paths need it: one slash
// where the base directory's and the joining one meet. The object belongs to
// the path, as in Tcl.
Tcl_Obj* Tcl_FSGetNormalizedPath(Tcl_Interp*, Tcl_Obj* pathPtr) {
  std::string text = pathPtr->bytes;
  std::string normalised;
  for (char c : text) {
    // Drops a slash that follows another one: "/a//b" becomes "/a/b". Links and ".." are left as
    // they are.
    if (c == '/' && !normalised.empty() && normalised.back() == '/') continue;
    normalised += c;
  }
  Tcl_Obj* obj = fake_tcl::MakeObj(normalised);
  obj->refCount = 1;  // the path's
  return obj;
}

Tcl_Interp* Tcl_CreateInterp(void) {
  state.interps.push_back(std::make_unique<fake_tcl::FakeInterp>());
  fake_tcl::FakeInterp* fake = state.interps.back().get();
  fake->number = static_cast<int>(state.interps.size());
  Record("Tcl_CreateInterp() = " + Name(&fake->base));
  return &fake->base;
}

void Tcl_DeleteInterp(Tcl_Interp* interp) {
  // Only logged. The record stays, so a later use of the interpreter still appears under its name.
  Record("Tcl_DeleteInterp(" + Name(interp) + ")");
}

void Tcl_FindExecutable(const char* argv0) {
  Record("Tcl_FindExecutable(" + Quote(argv0) + ")");
}

int Tcl_PkgRequireProc(Tcl_Interp* interp, const char* name, int objc,
                       Tcl_Obj* const objv[], void* clientDataPtr) {
  std::string requirements;
  for (int i = 0; i < objc; ++i) {
    requirements += (i > 0 ? ", " : "") + fake_tcl::Text(objv[i]);
  }
  // Of clientDataPtr the log says only whether it is null, because an address would differ from
  // run to run.
  Record("Tcl_PkgRequireProc(" + Name(interp) + ", " + Quote(name) + ", {" +
         requirements + "}, " + (clientDataPtr == nullptr ? "NULL" : "ptr") +
         ")");
  // The test chooses the outcome through Reset. On failure the interpreter's result is set after
  // the line has been logged.
  return fake_tcl::Outcome(interp, state.results.pkgRequire,
                           "Tcl_PkgRequireProc");
}

CONST84_RETURN char* Tcl_SetVar2(Tcl_Interp* interp, const char* part1,
                        const char* part2, const char* newValue, int flags) {
  Record("Tcl_SetVar2(" + Name(interp) + ", " + Quote(part1) + ", " +
         Quote(part2) + ", " + Quote(newValue) + ", " + std::to_string(flags) +
         ")");
  // Nothing is stored; returning the value is how Tcl reports success.
  return newValue;
}

Tcl_Obj* Tcl_SetVar2Ex(Tcl_Interp* interp, const char* part1,
                       const char* part2, Tcl_Obj* newValuePtr, int flags) {
  Record("Tcl_SetVar2Ex(" + Name(interp) + ", " + Quote(part1) + ", " +
         Quote(part2) + ", " + fake_tcl::Text(newValuePtr) + ", " +
         std::to_string(flags) + ")");
  // No reference is taken, so a caller that holds the only one frees the object when it lets go.
  return newValuePtr;
}

// The fake keeps no variables: every read finds none.
Tcl_Obj* Tcl_GetVar2Ex(Tcl_Interp*, const char*, const char*, int) {
  return nullptr;
}

// Lists are never looked into while variables read as unset, but for the
// empty results of commands.
int Tcl_ListObjGetElements(Tcl_Interp*, Tcl_Obj* objPtr, int* objcPtr,
                           Tcl_Obj*** objvPtr) {
  *objcPtr = 0;
  *objvPtr = nullptr;
  if (objPtr != nullptr && objPtr->bytes[0] == '\0') return TCL_OK;
  Record("Tcl_ListObjGetElements(<unexpected>)");
  return TCL_ERROR;
}

// Every command succeeds with an empty result, so that `glob` finds nothing.
int Tcl_EvalObjv(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int flags) {
  std::string words;
  for (int i = 0; i < objc; ++i) {
    // Words are quoted as list elements, so that the log shows where each one begins and ends.
    words += (i > 0 ? " " : "") + fake_tcl::ListElement(objv[i]->bytes);
  }
  Record("Tcl_EvalObjv(" + Name(interp) + ", {" + words + "}, " +
         std::to_string(flags) + ")");
  fake_tcl::SetResult(interp, "");
  return TCL_OK;
}

int Tcl_ListObjReplace(Tcl_Interp*, Tcl_Obj*, int, int, int, Tcl_Obj* const[]) {
  // The line makes an unforeseen call visible in the log, and the error keeps the caller from
  // going on as if the list had changed.
  Record("Tcl_ListObjReplace(<unexpected>)");
  return TCL_ERROR;
}

Tcl_Obj* Tcl_DuplicateObj(Tcl_Obj* objPtr) {
  Record("Tcl_DuplicateObj(<unexpected>)");
  // The same object comes back, not a copy.
  return objPtr;
}

// What the self-contained folders keep of `auto_path`: a build on the
// system's Tcl and Tk, as the fake's are, keeps all of it (an unoptimised
// build still links the filtering).
Tcl_Obj* Tcl_NewListObj(int, Tcl_Obj* const[]) {
  Record("Tcl_NewListObj(<unexpected>)");
  // An ordinary string object, so it appears in Blocks() and has to be released like any other.
  return Tcl_NewStringObj("", 0);
}

int Tcl_ListObjAppendElement(Tcl_Interp*, Tcl_Obj*, Tcl_Obj*) {
  Record("Tcl_ListObjAppendElement(<unexpected>)");
  return TCL_ERROR;
}

char* Tcl_GetString(Tcl_Obj* objPtr) { return objPtr->bytes; }

// Reads are not logged; errorInfo holds the result with a trace under it.
CONST84_RETURN char* Tcl_GetVar2(Tcl_Interp* interp, const char* part1,
                                 const char* part2, int) {
  // Static because the caller gets a pointer into it; the next successful call overwrites the
  // text.
  static std::string value;
  // Only errorInfo as a plain variable is known, not as an array element.
  if (part2 != nullptr || strcmp(part1, "errorInfo") != 0) return nullptr;
  value = std::string(Tcl_GetStringResult(interp)) + "\n    (a trace)";
  return value.c_str();
}

const char* Tcl_GetStringResult(Tcl_Interp* interp) {
  fake_tcl::FakeInterp* fake = fake_tcl::Find(interp);
  if (fake == nullptr || fake->result == nullptr) return "";
  static std::string text;
  // A copy, so the pointer survives a change of the interpreter's result, though only until the
  // next call that finds a result.
  text = fake->result->bytes;
  return text.c_str();
}

void Tcl_BackgroundException(Tcl_Interp* interp, int code) {
  Record("Tcl_BackgroundException(" + Name(interp) + ", " +
         std::to_string(code) + ")");
}

int Tcl_Init(Tcl_Interp* interp) {
  Record("Tcl_Init(" + Name(interp) + ")");
  // Made even when the chosen outcome is a failure. Repeating Tcl_Init replaces them.
  for (const char* name : {"set", "info", "trace"}) {
    fake_tcl::MakeCommand(name, fake_tcl::TclCommand, nullptr, nullptr);
  }
  return fake_tcl::Outcome(interp, state.results.tclInit, "Tcl_Init");
}

Tcl_Obj* Tcl_GetObjResult(Tcl_Interp* interp) {
  fake_tcl::FakeInterp* fake = fake_tcl::Find(interp);
  if (fake == nullptr) return nullptr;
  // An empty result is made on first demand, so a known interpreter gives a usable object here, as
  // in Tcl.
  if (fake->result == nullptr) fake_tcl::SetResult(interp, "");
  return fake->result;
}

void Tcl_SetObjResult(Tcl_Interp* interp, Tcl_Obj* resultObjPtr) {
  Record("Tcl_SetObjResult(" + Name(interp) + ", " +
         fake_tcl::Text(resultObjPtr) + ")");
  // The interpreter takes its own reference: the caller's duty ends here.
  if (fake_tcl::Block* block = fake_tcl::Held(resultObjPtr, {"Tcl_NewStringObj"})) {
    block->releasedBy = "Tcl_SetObjResult";
  }
  if (fake_tcl::FakeInterp* fake = fake_tcl::Find(interp)) {
    fake->result = resultObjPtr;
  }
}

void Tcl_SetStartupScript(Tcl_Obj* path, const char* encoding) {
  Record("Tcl_SetStartupScript(" + fake_tcl::Text(path) + ", " +
         Quote(encoding) + ")");
}

Tcl_ExitProc* Tcl_SetExitProc(TCL_NORETURN1 Tcl_ExitProc* proc) {
  Record(std::string("Tcl_SetExitProc(") + (proc == nullptr ? "NULL" : "proc") +
         ")");
  Tcl_ExitProc* previous = state.exitProc;
  state.exitProc = proc;
  // Gives back the earlier handler as Tcl does, so that a caller can put it back later.
  return previous;
}

// As in Tcl, an installed exit handler takes over, with the status as its
// argument; the handler is expected to end the process itself.
TCL_NORETURN void Tcl_Exit(int status) {
  Record("Tcl_Exit(" + std::to_string(status) + ")");
  Tcl_ExitProc* handler = state.exitProc;
  // A Tcl_Exit from inside the handler skips this block and goes on to the jump. The flag stays
  // set until Reset.
  if (handler != nullptr && !state.inExitProc) {
    state.inExitProc = true;
    // The handler receives the number itself in place of a pointer, and has to cast it back.
    handler(reinterpret_cast<ClientData>(static_cast<intptr_t>(status)));
    Record("<the exit handler returned>");
  }
  // The function may not return, and without RunUntilExit there is nowhere to jump to, so the test
  // program stops with a message.
  if (fake_tcl::exitTarget == nullptr) {
    fprintf(stderr, "fake Tcl_Exit(%d) outside fake_tcl::RunUntilExit\n",
            status);
    abort();
  }
  fake_tcl::exitStatus = status;
  // Ends up in the setjmp branch of the innermost RunUntilExit.
  longjmp(*fake_tcl::exitTarget, 1);
}

Tcl_Channel Tcl_MakeFileChannel(ClientData handle, int mode) {
  // Takes a number from the same count as the other channels but gets no FakeChannel entry, so it
  // can be named in the log but not looked up for its type or data.
  state.channels.push_back(std::make_unique<char>());
  Tcl_Channel channel = reinterpret_cast<Tcl_Channel>(state.channels.back().get());
  Record("Tcl_MakeFileChannel(" +
         std::to_string(reinterpret_cast<intptr_t>(handle)) + ", " +
         std::to_string(mode) + ") = " + Name(channel));
  return channel;
}

int Tcl_SetChannelOption(Tcl_Interp* interp, Tcl_Channel chan,
                         const char* optionName, const char* newValue) {
  Record("Tcl_SetChannelOption(" + Name(interp) + ", " + Name(chan) + ", " +
         Quote(optionName) + ", " + Quote(newValue) + ")");
  return TCL_OK;
}

void Tcl_SetStdChannel(Tcl_Channel channel, int type) {
  Record("Tcl_SetStdChannel(" + Name(channel) + ", " + std::to_string(type) +
         ")");
  // Standard input is only logged. A null channel empties the slot, and the next Tcl_GetStdChannel
  // then makes a new Tk channel.
  if (Tcl_Channel* slot = fake_tcl::StandardSlot(type)) *slot = channel;
}

// Tk's console channels, made by Tk_InitConsoleChannels as far as the
// launcher can tell.
Tcl_Channel Tcl_GetStdChannel(int type) {
  // The channel is made on first demand, so its number in the log depends on when it is first
  // asked for.
  Tcl_Channel* slot = fake_tcl::StandardSlot(type);
  if (slot == nullptr) return nullptr;
  if (*slot == nullptr) {
    *slot = fake_tcl::NewChannel(&fake_tcl::tkConsoleType, nullptr, nullptr);
  }
  return *slot;
}

const Tcl_ChannelType* Tcl_GetChannelType(Tcl_Channel chan) {
  // The channel must have an entry from NewChannel, here and in the functions below that read its
  // type or data.
  return fake_tcl::FindChannel(chan)->type;
}

const char* Tcl_ChannelName(const Tcl_ChannelType* chanTypePtr) {
  return chanTypePtr->typeName;
}

ClientData Tcl_GetChannelInstanceData(Tcl_Channel chan) {
  return fake_tcl::FindChannel(chan)->data;
}

int Tcl_GetChannelHandle(Tcl_Channel chan, int direction, ClientData* handlePtr) {
  fake_tcl::FakeChannel* channel = fake_tcl::FindChannel(chan);
  // Tk's console type has no such procedure, which is how a caller learns that there is no device
  // under the channel.
  if (channel->type->getHandleProc == nullptr) return TCL_ERROR;
  return channel->type->getHandleProc(channel->data, direction, handlePtr);
}

Tcl_DriverWatchProc* Tcl_ChannelWatchProc(const Tcl_ChannelType* chanTypePtr) {
  return chanTypePtr->watchProc;
}

Tcl_Channel Tcl_StackChannel(Tcl_Interp* interp, const Tcl_ChannelType* typePtr,
                             ClientData instanceData, int mask,
                             Tcl_Channel prevChan) {
  // The lower channel keeps its handle. Tcl_GetTopChannel finds the new one because its `below`
  // names the old.
  Tcl_Channel channel = fake_tcl::NewChannel(typePtr, instanceData, prevChan);
  Record("Tcl_StackChannel(" + Name(interp) + ", " + Quote(typePtr->typeName) +
         ", " + std::to_string(mask) + ", " + Name(prevChan) + ") = " +
         Name(channel));
  return channel;
}

Tcl_Channel Tcl_GetTopChannel(Tcl_Channel chan) {
  for (const fake_tcl::FakeChannel& channel : state.fakeChannels) {
    // Climbs one layer and starts again from there: with channel2 on channel1 and channel3 on
    // channel2, channel1 gives channel3. Layers that were taken off do not count.
    if (channel.below == chan && !channel.gone) {
      return Tcl_GetTopChannel(channel.handle);
    }
  }
  return chan;
}

int Tcl_OutputBuffered(Tcl_Channel) { return 0; }

// The fake has no console interpreter to let go of a channel.
int Tcl_IsChannelShared(Tcl_Channel) { return 1; }

// Nothing is ever buffered.
int Tcl_Flush(Tcl_Channel chan) {
  Record("Tcl_Flush(" + Name(chan) + ")");
  return TCL_OK;
}

int Tcl_UnstackChannel(Tcl_Interp* interp, Tcl_Channel chan) {
  Record("Tcl_UnstackChannel(" + Name(interp) + ", " + Name(chan) + ")");
  fake_tcl::FakeChannel* channel = fake_tcl::FindChannel(chan);
  // `chan` is the layer to take off, not the channel under it. Its closeProc gets the instance
  // data and can release it, as a real unstacking would.
  channel->type->closeProc(channel->data, interp);
  channel->gone = true;
  return TCL_OK;
}

int Tcl_WriteRaw(Tcl_Channel chan, const char* src, int srcLen) {
  // The text need not end in a NUL, so it is cut to srcLen first. The return value says that all
  // of it was written.
  Record("Tcl_WriteRaw(" + Name(chan) + ", " +
         Quote(std::string(src, static_cast<size_t>(srcLen)).c_str()) + ")");
  return srcLen;
}

int Tcl_GetErrno(void) { return 0; }

// The launcher's own channels in place of Tk's standard ones.
Tcl_Channel Tcl_CreateChannel(const Tcl_ChannelType* typePtr, const char* chanName,
                              ClientData instanceData, int mask) {
  // Nothing lies below it, so it starts a stack of its own.
  Tcl_Channel channel = fake_tcl::NewChannel(typePtr, instanceData, nullptr);
  Record("Tcl_CreateChannel(" + Quote(typePtr->typeName) + ", " + Quote(chanName) +
         ", " + std::to_string(mask) + ") = " + Name(channel));
  return channel;
}

Tcl_Channel Tcl_GetChannel(Tcl_Interp* interp, const char* chanName, int*) {
  Record("Tcl_GetChannel(" + Name(interp) + ", " + Quote(chanName) + ")");
  // No channel is ever found by name, and the mode argument is left unset.
  return nullptr;
}

const char* Tcl_GetChannelName(Tcl_Channel chan) {
  // Static, as the caller gets a pointer into it; the next call overwrites the name. It is the
  // name used in the log.
  static std::string name;
  name = Name(chan);
  return name.c_str();
}

void Tcl_RegisterChannel(Tcl_Interp* interp, Tcl_Channel chan) {
  Record("Tcl_RegisterChannel(" + Name(interp) + ", " + Name(chan) + ")");
}

int Tcl_UnregisterChannel(Tcl_Interp* interp, Tcl_Channel chan) {
  // The closeProc is not called and the entry stays, so the channel can still be looked up.
  Record("Tcl_UnregisterChannel(" + Name(interp) + ", " + Name(chan) + ")");
  return TCL_OK;
}

int Tcl_UnsetVar2(Tcl_Interp* interp, const char* part1, const char* part2, int flags) {
  Record("Tcl_UnsetVar2(" + Name(interp) + ", " + Quote(part1) + ", " +
         Quote(part2) + ", " + std::to_string(flags) + ")");
  // Reports success although no variable exists, so a caller sees no error.
  return TCL_OK;
}

// A constant, whether or not Tk_Init has run, unlike the answer of Tk_MainWindow.
int Tk_GetNumMainWindows(void) { return 1; }

void Tcl_ResetResult(Tcl_Interp* interp) {
  // A null result reads as an empty string in Tcl_GetStringResult.
  if (fake_tcl::FakeInterp* fake = fake_tcl::Find(interp)) fake->result = nullptr;
}

Tcl_Command Tcl_CreateObjCommand(Tcl_Interp* interp, const char* cmdName,
                                 Tcl_ObjCmdProc* proc, ClientData clientData,
                                 Tcl_CmdDeleteProc* deleteProc) {
  // Logged first, so lines from the deleteProc of a command that is being replaced follow this
  // one.
  Record("Tcl_CreateObjCommand(" + Name(interp) + ", " + Quote(cmdName) + ")");
  return fake_tcl::MakeCommand(cmdName, proc, clientData, deleteProc);
}

int Tcl_GetCommandInfo(Tcl_Interp*, const char* cmdName, Tcl_CmdInfo* infoPtr) {
  fake_tcl::FakeCommand* command = fake_tcl::FindCommand(cmdName);
  // A hidden command counts as missing here.
  if (command == nullptr) return 0;
  *infoPtr = command->info;
  return 1;
}

int Tcl_SetCommandInfo(Tcl_Interp*, const char* cmdName,
                       const Tcl_CmdInfo* infoPtr) {
  fake_tcl::FakeCommand* command = fake_tcl::FindCommand(cmdName);
  if (command == nullptr) return 0;
  // Replaces the procedures and data in place: the record, and with it the token, stays the same.
  // Nothing is logged.
  command->info = *infoPtr;
  return 1;
}

int Tcl_GetCommandInfoFromToken(Tcl_Command token, Tcl_CmdInfo* infoPtr) {
  *infoPtr = reinterpret_cast<fake_tcl::FakeCommand*>(token)->info;
  // The token leads straight to the record, so this also works for a command that is hidden or was
  // exposed under another name.
  return 1;
}

int Tcl_SetCommandInfoFromToken(Tcl_Command token, const Tcl_CmdInfo* infoPtr) {
  auto* command = reinterpret_cast<fake_tcl::FakeCommand*>(token);
  Record("Tcl_SetCommandInfoFromToken(" + Quote(command->name.c_str()) + ")");
  command->info = *infoPtr;
  return 1;
}

int Tcl_DeleteCommand(Tcl_Interp* interp, const char* cmdName) {
  Record("Tcl_DeleteCommand(" + Name(interp) + ", " + Quote(cmdName) + ")");
  fake_tcl::FakeCommand* command = fake_tcl::FindCommand(cmdName);
  // -1 is Tcl's answer for a command that does not exist. A hidden command is not found either,
  // and its deleteProc does not run.
  if (command == nullptr) return -1;
  fake_tcl::DeleteCommand(command);
  return 0;
}

int Tcl_HideCommand(Tcl_Interp* interp, const char* cmdName,
                    const char* hiddenCmdToken) {
  Record("Tcl_HideCommand(" + Name(interp) + ", " + Quote(cmdName) + ", " +
         Quote(hiddenCmdToken) + ")");
  fake_tcl::FakeCommand* command = fake_tcl::FindCommand(cmdName);
  if (command == nullptr) return TCL_ERROR;
  // The record keeps its procedures and its token; only lookups by name stop finding it, until
  // Tcl_ExposeCommand clears this again.
  command->hiddenAs = hiddenCmdToken;
  return TCL_OK;
}

int Tcl_ExposeCommand(Tcl_Interp* interp, const char* hiddenCmdToken,
                      const char* cmdName) {
  Record("Tcl_ExposeCommand(" + Name(interp) + ", " + Quote(hiddenCmdToken) +
         ", " + Quote(cmdName) + ")");
  for (const auto& command : state.commands) {
    // Looked up by the hidden name, which FindCommand does not see. The command returns under
    // `cmdName`, which may differ from its old name.
    if (command->alive && command->hiddenAs == hiddenCmdToken) {
      command->hiddenAs.clear();
      command->name = fake_tcl::Bare(cmdName);
      return TCL_OK;
    }
  }
  return TCL_ERROR;
}

void Tcl_StaticPackage(Tcl_Interp* interp, const char* prefix,
                       Tcl_PackageInitProc* initProc,
                       Tcl_PackageInitProc* safeInitProc) {
  // Tk's two procedures are told by their addresses, so the log shows whether they were passed in
  // the right places; others appear as "proc".
  auto procName = [](Tcl_PackageInitProc* proc) -> std::string {
    if (proc == nullptr) return "NULL";
    if (proc == Tk_Init) return "Tk_Init";
    return proc == Tk_SafeInit ? "Tk_SafeInit" : "proc";
  };
  Record("Tcl_StaticPackage(" + Name(interp) + ", " + Quote(prefix) + ", " +
         procName(initProc) + ", " + procName(safeInitProc) + ")");
}

int Tcl_EvalFile(Tcl_Interp* interp, const char* fileName) {
  Record("Tcl_EvalFile(" + Name(interp) + ", " + Quote(fileName) + ")");
  // The test's function acts as the script file and can use Write and Call. If it reaches
  // Tcl_Exit, the line below does not run.
  if (state.results.script != nullptr) state.results.script(interp);
  return fake_tcl::Outcome(interp, state.results.evalFile, "Tcl_EvalFile");
}

// Like the real main routine, it never returns: once the application's
// initialisation is over, whatever it returned, the process ends with
// status 0 unless an exit handler says otherwise.
void Tk_MainEx(int argc, char** argv, Tcl_AppInitProc* appInitProc,
               Tcl_Interp* interp) {
  fake_tcl::RecordMainEx(argc, argv, interp);
  // Stored before the call, so that MainExAppInitProc() has it even when the procedure exits.
  state.appInitProc = appInitProc;
  // No object with a destructor may live in this frame across the call: a
  // Tcl_Exit inside it jumps over the frame.
  const int status = appInitProc(interp);
  Record("appInitProc returned " + std::to_string(status));
  Tcl_Exit(0);
}

int Tk_SafeInit(Tcl_Interp* interp) {
  Record("Tk_SafeInit(" + Name(interp) + ")");
  return TCL_OK;
}

int Tk_Init(Tcl_Interp* interp) {
  Record("Tk_Init(" + Name(interp) + ")");
  // Noted before the outcome is decided, so that a failing Tk_Init still leaves a main window for
  // Tk_MainWindow to return.
  state.tkInitialised.push_back(interp);
  return fake_tcl::Outcome(interp, state.results.tkInit, "Tk_Init");
}

void Tk_InitConsoleChannels(Tcl_Interp* interp) {
  // Makes no channels: Tcl_GetStdChannel does that when one is asked for.
  Record("Tk_InitConsoleChannels(" + Name(interp) + ")");
}

int Tk_CreateConsoleWindow(Tcl_Interp* interp) {
  Record("Tk_CreateConsoleWindow(" + Name(interp) + ")");
  // Until this call a lookup of "console" finds nothing, unless the test or the launcher made one;
  // such a command is replaced.
  fake_tcl::MakeCommand("console", fake_tcl::TkConsoleCommand, nullptr, nullptr);
  return TCL_OK;
}

// Returns at once, as there are no events to wait for.
void Tk_MainLoop(void) { Record("Tk_MainLoop()"); }

Tk_Window Tk_MainWindow(Tcl_Interp* interp) {
  Record("Tk_MainWindow(" + Name(interp) + ")");
  // Interpreters on which Tk_Init ran all share the one handle; any other gets null.
  for (Tcl_Interp* initialised : state.tkInitialised) {
    if (initialised == interp) {
      return reinterpret_cast<Tk_Window>(&state.mainWindow);
    }
  }
  return nullptr;
}

void Tk_DestroyWindow(Tk_Window window) {
  // Only logged: Tk_MainWindow goes on returning the handle.
  Record(window == reinterpret_cast<Tk_Window>(&state.mainWindow)
             ? "Tk_DestroyWindow(mainWindow)"
             : "Tk_DestroyWindow(unknown window)");
}

}  // extern "C"

// No file exists for the fake.
int Tcl_FSAccess(Tcl_Obj*, int) { return -1; }
