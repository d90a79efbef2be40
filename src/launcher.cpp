#include "launcher.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <tcl.h>
#include <tk.h>

#include <vector>

#include "tcl_compat.h"

#include "command_line.h"
#include "console.h"
#include "content_hash.h"
#include "install_paths.h"
#include "platform.h"
#include "window_icon.h"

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

#ifndef LAUNCHER_SELF_CONTAINED
#define LAUNCHER_SELF_CONTAINED 0
#endif
constexpr bool kSelfContained = LAUNCHER_SELF_CONTAINED;

// A one-file program carries its folder as a zip archive appended to the
// executable, which Tcl's zip filesystem mounts here.
#ifndef LAUNCHER_ONE_FILE
#define LAUNCHER_ONE_FILE 0
#endif
constexpr bool kOneFile = LAUNCHER_ONE_FILE;
#define LAUNCHER_ARCHIVE_MOUNT "//zipfs:/app"

// Tcl_Alloc as the splitter's allocator: its type differs between the
// lines (a macro on 9.0).
char* AllocateBlock(unsigned int size) { return static_cast<char*>(Tcl_Alloc(size)); }

// Splits the process's own command line into a block from Tcl_Alloc that
// lives until the process ends.
void SplitCommandLine(int* argcPtr, char*** argvPtr) {
  SplitCommandLineText(PlatformCommandLine(), AllocateBlock, argcPtr, argvPtr);
}

// Holds the program's name when the command line has no word at all.
char programNameFallback[kPathCapacity];

// The locations beside the executable, found once before the first
// interpreter (Tcl needs its library then) and used again by AppInit.
InstallPaths installPaths;
InstallPathsResult installPathsFound = kInstallPathsNoExecutable;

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

// Normalising a path walks the directories above it (a readlink of each
// natively; under Windows opening them, each open a few requests of the
// Wine server). Tcl keeps the answer on the object that asked, and the folder
// check asks again, on other objects, for spellings normalised a moment
// before (the library's, the folder's lib/, the folder's own): the answers
// are kept by spelling until the libraries are preset. The same spelling
// names the same place while the start-up sequence runs, as every spelling
// here is absolute.
constexpr int kKnownPaths = 8;
struct KnownPath {
  Tcl_Obj* spelling;
  Tcl_Obj* normalised;
};
KnownPath knownPaths[kKnownPaths];
int knownPathCount = 0;

void RememberNormalised(const char* spelling, Tcl_Obj* normalised) {
  if (knownPathCount == kKnownPaths) return;
  KnownPath& known = knownPaths[knownPathCount++];
  known.spelling = Tcl_NewStringObj(spelling, -1);
  known.normalised = normalised;
  Tcl_IncrRefCount(known.spelling);
  Tcl_IncrRefCount(known.normalised);
}

// Tcl's normalised form of `path`, or null where Tcl has none.
Tcl_Obj* NormalisedPath(Tcl_Obj* path) {
  const char* spelling = Tcl_GetString(path);
  for (int i = 0; i < knownPathCount; ++i) {
    if (strcmp(Tcl_GetString(knownPaths[i].spelling), spelling) == 0) {
      return knownPaths[i].normalised;
    }
  }
  Tcl_Obj* normalised = Tcl_FSGetNormalizedPath(nullptr, path);
  if (normalised == nullptr) return nullptr;
  RememberNormalised(spelling, normalised);
  // A normalised path is its own normal form.
  if (strcmp(Tcl_GetString(normalised), spelling) != 0) {
    RememberNormalised(Tcl_GetString(normalised), normalised);
  }
  return normalised;
}

void ForgetKnownPaths() {
  for (int i = 0; i < knownPathCount; ++i) {
    Tcl_DecrRefCount(knownPaths[i].spelling);
    Tcl_DecrRefCount(knownPaths[i].normalised);
  }
  knownPathCount = 0;
}

// Tcl and Tk search a list of places for their libraries unless the
// interpreter already names one, and would then start on another
// installation's library when the folder's is missing or broken. The value
// is Tcl's own normalised form of the path: Tcl joins the library's files
// onto it without normalising each of them again.
void PresetLibrary(Tcl_Interp* interp, const char* variable,
                   const char* systemPath) {
  Tcl_DString utf;
  Tcl_Obj* path = Tcl_NewStringObj(ToTcl(systemPath, &utf), -1);
  Tcl_DStringFree(&utf);
  Tcl_IncrRefCount(path);
  Tcl_Obj* normalised = NormalisedPath(path);
  Tcl_SetVar2Ex(interp, variable, nullptr,
                normalised != nullptr ? normalised : path, TCL_GLOBAL_ONLY);
  Tcl_DecrRefCount(path);
}

// Tcl has put its library into auto_path in its own spelling, and every
// element makes Tk's auto-loading read that directory's tclIndex once more:
// the folder's spelling takes the place of Tcl's, or joins the end when Tcl
// has none.
void AddLibraryToAutoPath(Tcl_Interp* interp, const char* systemPath) {
  Tcl_DString utf;
  Tcl_Obj* ours = Tcl_NewStringObj(ToTcl(systemPath, &utf), -1);
  Tcl_DStringFree(&utf);
  Tcl_IncrRefCount(ours);
  Tcl_Obj* library = Tcl_GetVar2Ex(interp, "tcl_library", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Obj* autoPath = Tcl_GetVar2Ex(interp, "auto_path", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Size count = 0;
  Tcl_Obj** elements = nullptr;
  Tcl_Size replaced = -1;
  if (library != nullptr && autoPath != nullptr &&
      Tcl_ListObjGetElements(nullptr, autoPath, &count, &elements) == TCL_OK) {
    const char* libraryText = Tcl_GetString(library);
    for (Tcl_Size i = 0; i < count && replaced < 0; ++i) {
      if (strcmp(Tcl_GetString(elements[i]), libraryText) == 0) replaced = i;
    }
  }
  if (replaced >= 0) {
    Tcl_Obj* changed = Tcl_DuplicateObj(autoPath);
    Tcl_IncrRefCount(changed);
    Tcl_ListObjReplace(nullptr, changed, replaced, 1, 1, &ours);
    Tcl_SetVar2Ex(interp, "auto_path", nullptr, changed, TCL_GLOBAL_ONLY);
    Tcl_DecrRefCount(changed);
  } else {
    Tcl_SetVar2Ex(interp, "auto_path", nullptr, ours,
                  TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
  }
  Tcl_DecrRefCount(ours);
}

// The folder's lib/ holds its packages, those the build put there and the
// application's own: Tcl finds a package one directory below an auto_path
// element, so lib/tklib0.8 needs lib itself on the list. It goes there in
// Tcl's normalised form, the spelling lib/pkgIndex.tcl compares in every
// other interpreter: a second spelling of the same directory makes each
// package search walk it twice.
void AddFoldersLibToAutoPath(Tcl_Interp* interp, const char* baseDir) {
  char lib[kPathCapacity + 4];
  snprintf(lib, sizeof lib, "%.*slib", kPathCapacity - 1, baseDir);
  Tcl_DString utf;
  Tcl_Obj* path = Tcl_NewStringObj(ToTcl(lib, &utf), -1);
  Tcl_DStringFree(&utf);
  Tcl_IncrRefCount(path);
  Tcl_Obj* normalised = NormalisedPath(path);
  Tcl_SetVar2Ex(interp, "auto_path", nullptr,
                normalised != nullptr ? normalised : path,
                TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
  Tcl_DecrRefCount(path);
}

// A failing start-up script leaves the application half made but the event
// loop still runs: the error goes to Tcl's background-error handling, which
// shows Tk's error dialog or the application's own handler once the loop
// runs. The text also goes where the platform shows diagnostics.
void ReportScriptFailure(Tcl_Interp* interp) {
  const char* result = Tcl_GetString(Tcl_GetObjResult(interp));
  const char* errorInfo = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
  // A trace begins with its error's message. A script that cannot be read
  // leaves none, and errorInfo may then hold one of an error caught before
  // (Tcl's library catches some while it loads its own procedures).
  if (errorInfo == nullptr || strncmp(errorInfo, result, strlen(result)) != 0) {
    errorInfo = result;
  }
  Tcl_DString text;
  Tcl_UtfToExternalDString(nullptr, errorInfo, -1, &text);
  PlatformWriteDiagnostic("Error in the start-up script: ");
  PlatformWriteDiagnostic(Tcl_DStringValue(&text));
  PlatformWriteDiagnostic("\n");
  Tcl_DStringFree(&text);
#if TCL_MAJOR_VERSION == 8 && TCL_MINOR_VERSION < 6
  Tcl_BackgroundError(interp);
#else
  Tcl_BackgroundException(interp, TCL_ERROR);
#endif
}

// Every interpreter's Tcl_Init, Tk's console's and the script's own child
// interpreters' too, puts the directories that TCLLIBPATH and
// TCL8.x_TM_PATH / TCL8_x_TM_PATH name on its search paths: in a folder that
// brings its own Tcl and Tk they are no one's to give.
void ForgetInheritedSearchPaths() {
  if (!kSelfContained) return;
  PlatformSetEnvironment("TCLLIBPATH", nullptr);
  for (int minor = 0; minor <= TCL_MINOR_VERSION; ++minor) {
    const char* const separators[] = {".", "_"};
    for (const char* separator : separators) {
      char name[32];
      snprintf(name, sizeof name, "TCL%d%s%d_TM_PATH", TCL_MAJOR_VERSION,
               separator, minor);
      PlatformSetEnvironment(name, nullptr);
    }
  }
}

// The texts of the system (the folder's paths, the arguments) are converted
// from the system encoding, which Tcl loads from its library's encodings
// when the program starts. Tcl 9.0 looks for them beside its DLL, and from
// a folder whose name holds a character beyond ASCII it may find none and
// convert as iso8859-1 instead of the code page: the folder's own are
// named, by the program's name as Tcl has it, and the encoding taken again.
// Where the launcher keeps Tcl's paths (the system's Tcl) Tcl's own search
// stands.
void UseTheFoldersEncodings() {
#if LAUNCHER_SELF_CONTAINED
  if (kOneFile && installPathsFound != kInstallPathsFound) return;
  const char* exe =
      kOneFile ? LAUNCHER_ARCHIVE_MOUNT "/" : Tcl_GetNameOfExecutable();
  const char* slash = exe != nullptr ? strrchr(exe, '/') : nullptr;
  if (slash == nullptr) return;
  Tcl_Obj* dir = Tcl_NewStringObj(exe, static_cast<Tcl_Size>(slash - exe));
  Tcl_AppendToObj(dir, "/" LAUNCHER_TCL_LIBRARY_DIR "/encoding", -1);
  Tcl_Obj* path = Tcl_NewListObj(1, &dir);
  Tcl_IncrRefCount(path);
  Tcl_SetEncodingSearchPath(path);
  Tcl_DecrRefCount(path);
  Tcl_DString name;
  Tcl_SetSystemEncoding(nullptr, Tcl_GetEncodingNameFromEnvironment(&name));
  Tcl_DStringFree(&name);
#endif
}

#if LAUNCHER_ONE_FILE
// Whether the executable ends with a whole archive: Tcl's zip filesystem
// finds an archive's end a little before the file's end too, and would
// start a program with bytes appended after it (a signature broken) or one
// that was cut short where an older end record happens to lie. A signed
// Windows program's archive ends where its certificates begin.
bool EndsWithWholeArchive(const char* exe) {
  Tcl_Obj* path = Tcl_NewStringObj(exe, -1);
  Tcl_IncrRefCount(path);
  Tcl_Channel file = Tcl_FSOpenFileChannel(nullptr, path, "rb", 0);
  Tcl_DecrRefCount(path);
  if (file == nullptr) return false;
  unsigned char head[kProgramHeadSize];
  const Tcl_Size headSize =
      Tcl_Read(file, reinterpret_cast<char*>(head), kProgramHeadSize);
  const long long fileSize = Tcl_Seek(file, 0, SEEK_END);
  const long long end =
      headSize < 0 || fileSize < 0
          ? -1
          : AppendedArchiveEnd(head, static_cast<size_t>(headSize), fileSize);
  // The end record, followed by nothing or by the signing tool's zeros.
  enum { kTail = kArchiveEndSize + kArchiveEndPadding };
  unsigned char tail[kTail];
  bool whole = false;
  if (end >= kTail && Tcl_Seek(file, end - kTail, SEEK_SET) >= 0 &&
      Tcl_Read(file, reinterpret_cast<char*>(tail), kTail) == kTail) {
    // Only a signing tool puts zeros there: unsigned, the record ends the file.
    const int most = end == fileSize ? 0 : kArchiveEndPadding;
    for (int padding = 0; padding <= most && !whole; ++padding) {
      whole = IsArchiveEnd(tail + kArchiveEndPadding - padding);
      if (padding < most && tail[kTail - 1 - padding] != 0) break;
    }
  }
  Tcl_Close(nullptr, file);
  return whole;
}
#endif

// A one-file program's locations are in its own archive, mounted as soon as
// Tcl knows the executable; a folder beside the file is no one's to give.
// A path the launcher cannot use at all stays the reason it cannot start.
void MountOwnArchive() {
#if LAUNCHER_ONE_FILE
  if (installPathsFound != kInstallPathsFound &&
      installPathsFound != kInstallPathsDirectoryTooLong &&
      installPathsFound != kInstallPathsBeyondPathLimit) {
    return;
  }
  const char* exe = Tcl_GetNameOfExecutable();
  if (exe == nullptr || !EndsWithWholeArchive(exe) ||
      TclZipfs_Mount(nullptr, exe, LAUNCHER_ARCHIVE_MOUNT, nullptr) != TCL_OK) {
    installPathsFound = kInstallPathsArchiveUnreadable;
    return;
  }
  BuildArchivePaths(LAUNCHER_ARCHIVE_MOUNT, &installPaths);
  installPathsFound = kInstallPathsFound;
  PlatformSetEnvironment("TCL_LIBRARY", installPaths.tclLibraryDir);
#endif
}

#if LAUNCHER_ONE_FILE
// Tcl loads a library from the archive through a copy in a directory of its
// own under the temporary directory, removed once the library is loaded;
// where a loaded library's file cannot be removed, that copy stays, one per
// start. There the launcher's `load` hands Tcl a copy of its own instead:
// one per content, named by its hash, in the user's local application data
// (no other user's to write), made by the first start that needs it and
// taken as it stands by every later one.

Tcl_CmdInfo tclLoad;  // Tcl's own `load`, which the launcher's calls

Tcl_Obj* ReadWholeFile(Tcl_Obj* path) {
  Tcl_Channel file = Tcl_FSOpenFileChannel(nullptr, path, "rb", 0);
  if (file == nullptr) return nullptr;
  Tcl_Obj* content = Tcl_NewObj();
  Tcl_IncrRefCount(content);
  const Tcl_Size read = Tcl_ReadChars(file, content, -1, 0);
  if (Tcl_Close(nullptr, file) != TCL_OK || read < 0) {
    Tcl_DecrRefCount(content);
    return nullptr;
  }
  return content;
}

bool IsFileOfSize(Tcl_Obj* path, Tcl_Size size) {
  Tcl_StatBuf* stat = Tcl_AllocStatBuf();
  const bool is = Tcl_FSStat(path, stat) == 0 &&
                  (Tcl_GetModeFromStat(stat) & S_IFMT) == S_IFREG &&
                  Tcl_GetSizeFromStat(stat) == static_cast<unsigned long long>(size);
  Tcl_Free(stat);
  return is;
}

Tcl_Obj* JoinPath(Tcl_Obj* dir, const char* name) {
  Tcl_Obj* tail = Tcl_NewStringObj(name, -1);
  Tcl_IncrRefCount(tail);
  Tcl_Obj* path = Tcl_FSJoinToPath(dir, 1, &tail);
  Tcl_IncrRefCount(path);
  Tcl_DecrRefCount(tail);
  return path;
}

// Writes the bytes under a name of this process's own beside `copy`, then
// gives them `copy`'s name: a copy under that name is always whole, and one
// that another start published first is the same content.
bool PublishCopy(Tcl_Obj* dir, Tcl_Obj* copy, Tcl_Obj* content) {
  Tcl_Size size = 0;
  const unsigned char* bytes = Tcl_GetBytesFromObj(nullptr, content, &size);
  if (bytes == nullptr) return false;
  char name[32];
  snprintf(name, sizeof name, "%lu.part", PlatformProcessId());
  Tcl_Obj* part = JoinPath(dir, name);
  Tcl_Channel file = Tcl_FSOpenFileChannel(nullptr, part, "WRONLY CREAT TRUNC BINARY", 0600);
  bool written = false;
  if (file != nullptr) {
    written = Tcl_Write(file, reinterpret_cast<const char*>(bytes), size) == size;
    written = Tcl_Close(nullptr, file) == TCL_OK && written;
  }
  const bool published =
      written && PlatformRenameUnlessTaken(Tcl_GetString(part), Tcl_GetString(copy));
  if (!published) Tcl_FSDeleteFile(part);
  Tcl_DecrRefCount(part);
  return published || IsFileOfSize(copy, size);
}

// The cache's copy of the library at `path`, made if need be, or null
// (Tcl's own copy then).
Tcl_Obj* CachedCopy(Tcl_Interp* interp, Tcl_Obj* path) {
  const char* base = Tcl_GetVar2(interp, "env", "LOCALAPPDATA", TCL_GLOBAL_ONLY);
  if (base == nullptr) return nullptr;
  Tcl_Obj* root = Tcl_NewStringObj(base, -1);
  Tcl_IncrRefCount(root);
  Tcl_Obj* content = Tcl_FSGetPathType(root) == TCL_PATH_ABSOLUTE ? ReadWholeFile(path) : nullptr;
  Tcl_Obj* copy = nullptr;
  if (content != nullptr) {
    Tcl_Size size = 0;
    const unsigned char* bytes = Tcl_GetBytesFromObj(nullptr, content, &size);
    char hash[kContentHashText];
    ContentHash(bytes, static_cast<size_t>(size), hash);
    // Each directory on the way: those that exist already are left as they are.
    Tcl_Obj* dir = Tcl_DuplicateObj(root);
    Tcl_IncrRefCount(dir);
    const char* const steps[] = {"launch", "libraries", hash};
    for (const char* step : steps) {
      Tcl_Obj* next = JoinPath(dir, step);
      Tcl_DecrRefCount(dir);
      dir = next;
      Tcl_FSCreateDirectory(dir);
    }
    // Under its own name, from which Tcl takes the prefix of its
    // initialisation routine.
    Tcl_Obj* tail = Tcl_FSSplitPath(path, nullptr);
    Tcl_IncrRefCount(tail);
    Tcl_Obj* last = nullptr;
    Tcl_Size parts = 0;
    Tcl_ListObjLength(nullptr, tail, &parts);
    Tcl_ListObjIndex(nullptr, tail, parts - 1, &last);
    copy = JoinPath(dir, Tcl_GetString(last));
    Tcl_DecrRefCount(tail);
    if (!IsFileOfSize(copy, size) && !PublishCopy(dir, copy, content)) {
      Tcl_DecrRefCount(copy);
      copy = nullptr;
    }
    Tcl_DecrRefCount(dir);
    Tcl_DecrRefCount(content);
  }
  Tcl_DecrRefCount(root);
  return copy;
}

extern "C" int LoadThroughCache(void*, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int at = 1;  // the file's word, after the options
  while (at < objc) {
    const char* word = Tcl_GetString(objv[at]);
    if (word[0] != '-') break;
    ++at;
    if (strcmp(word, "--") == 0) break;
  }
  Tcl_Obj* copy = at < objc && Tcl_GetString(objv[at])[0] != '\0' &&
                          Tcl_FSGetNativePath(objv[at]) == nullptr
                      ? CachedCopy(interp, objv[at])
                      : nullptr;
  if (copy == nullptr) return tclLoad.objProc(tclLoad.objClientData, interp, objc, objv);
  std::vector<Tcl_Obj*> words(objv, objv + objc);
  words[at] = copy;
  const int result = tclLoad.objProc(tclLoad.objClientData, interp, objc, words.data());
  Tcl_DecrRefCount(copy);
  return result;
}
#endif

// A library loaded from the archive leaves no copy behind, where Tcl's own
// copy would stay.
void LoadLibrariesThroughCache(Tcl_Interp* interp) {
#if LAUNCHER_ONE_FILE
  if (!PlatformLoadedLibrariesStay() || !Tcl_GetCommandInfo(interp, "load", &tclLoad)) return;
  Tcl_CmdInfo ours = tclLoad;
  ours.objProc = LoadThroughCache;
  ours.objClientData = nullptr;
  ours.objProc2 = nullptr;
  ours.objClientData2 = nullptr;
  Tcl_SetCommandInfo(interp, "load", &ours);
#else
  (void)interp;
#endif
}

// Tcl settles its system encoding when it finds its executable, loading it
// from a library it looks for in places of its own unless TCL_LIBRARY names
// one; the standard channels that Tk's main routine opens take their
// encoding from it. So this comes before any interpreter, with the folder's
// library named.
void FindExecutable() {
  if (installPathsFound == kInstallPathsFound && !kOneFile) {
    PlatformSetEnvironment("TCL_LIBRARY", installPaths.tclLibraryDir);
  }
  ForgetInheritedSearchPaths();
  char buffer[kPathCapacity];
  Tcl_FindExecutable(
      PlatformNameForFindExecutable(processArgv[0], buffer, sizeof buffer));
  MountOwnArchive();
  UseTheFoldersEncodings();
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
  char message[2 * kPathCapacity];
  if (result == kInstallPathsNameNotInCodePage) {
    // The code page cannot spell the name the message names: it comes in
    // UTF-8, Tcl's own form, and so does the rest, which is ASCII.
    char name[kPathCapacity];
    PlatformExecutableFileName(name, sizeof name);
    DescribeInstallPathsFailure(result, name, PlatformIsLeadByte, message,
                                sizeof message);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    return;
  }
  char executablePath[kPathCapacity];
  PlatformExecutablePath(executablePath, sizeof executablePath);
  DescribeInstallPathsFailure(result, executablePath, PlatformIsLeadByte,
                              message, sizeof message);
  Tcl_DString utf;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(ToTcl(message, &utf), -1));
  Tcl_DStringFree(&utf);
}

// Whether `path`, in Tcl's normalised form, is `folder` or lies inside it.
bool IsInside(const char* path, const char* folder) {
  size_t length = strlen(folder);
  if (strncmp(path, folder, length) != 0) return false;
  return path[length] == '\0' || path[length] == '/' ||
         (length > 0 && folder[length - 1] == '/');
}

const char* Normalised(Tcl_Obj* path) {
  Tcl_Obj* normalised = NormalisedPath(path);
  return Tcl_GetString(normalised != nullptr ? normalised : path);
}

// Keeps of `auto_path` only the directories inside `folder`.
void KeepFoldersPackagePaths(Tcl_Interp* interp, const char* folder) {
  Tcl_Obj* autoPath = Tcl_GetVar2Ex(interp, "auto_path", nullptr, TCL_GLOBAL_ONLY);
  Tcl_Size count = 0;
  Tcl_Obj** elements = nullptr;
  if (autoPath == nullptr ||
      Tcl_ListObjGetElements(nullptr, autoPath, &count, &elements) != TCL_OK) {
    return;
  }
  Tcl_Obj* kept = Tcl_NewListObj(0, nullptr);
  for (Tcl_Size i = 0; i < count; ++i) {
    if (IsInside(Normalised(elements[i]), folder)) {
      Tcl_ListObjAppendElement(nullptr, kept, elements[i]);
    }
  }
  Tcl_SetVar2Ex(interp, "auto_path", nullptr, kept, TCL_GLOBAL_ONLY);
}

// Removes from the module path (`tcl::tm::path`) every directory outside
// `folder`.
void KeepFoldersModulePaths(Tcl_Interp* interp, const char* folder) {
  Tcl_Obj* list[] = {Tcl_NewStringObj("::tcl::tm::path", -1),
                     Tcl_NewStringObj("list", -1)};
  for (Tcl_Obj* word : list) Tcl_IncrRefCount(word);
  if (Tcl_EvalObjv(interp, 2, list, TCL_EVAL_GLOBAL) == TCL_OK) {
    Tcl_Obj* modulePaths = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(modulePaths);
    Tcl_Size count = 0;
    Tcl_Obj** elements = nullptr;
    if (Tcl_ListObjGetElements(nullptr, modulePaths, &count, &elements) == TCL_OK) {
      for (Tcl_Size i = 0; i < count; ++i) {
        if (IsInside(Normalised(elements[i]), folder)) continue;
        Tcl_Obj* remove[] = {list[0], Tcl_NewStringObj("remove", -1), elements[i]};
        Tcl_IncrRefCount(remove[1]);
        Tcl_EvalObjv(interp, 3, remove, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(remove[1]);
      }
    }
    Tcl_DecrRefCount(modulePaths);
  }
  for (Tcl_Obj* word : list) Tcl_DecrRefCount(word);
  Tcl_ResetResult(interp);
}

// Tcl's search paths for packages and modules also take directories from
// beside the folder (<folder>/../lib, and whatever the environment named
// before it was forgotten): code found there would run in a folder that
// brings its own Tcl and Tk, in Tk_Init already. Only the folder's own
// directories stay. A build on the system's Tcl and Tk keeps them all.
void KeepOnlyTheFoldersCode(Tcl_Interp* interp, const char* baseDir) {
  if (!kSelfContained) return;
  Tcl_DString utf;
  Tcl_Obj* base = Tcl_NewStringObj(ToTcl(baseDir, &utf), -1);
  Tcl_DStringFree(&utf);
  Tcl_IncrRefCount(base);
  Tcl_DString folder;
  Tcl_DStringInit(&folder);
  Tcl_DStringAppend(&folder, Normalised(base), -1);
  Tcl_DecrRefCount(base);
  KeepFoldersPackagePaths(interp, Tcl_DStringValue(&folder));
  KeepFoldersModulePaths(interp, Tcl_DStringValue(&folder));
  Tcl_DStringFree(&folder);
}

// Tk's console channels replace the standard ones, and the console never
// opens on a failed start: give the report the real standard error back,
// where the process has one.
void RestoreStandardErrorForReport() {
  void* handle = PlatformStandardErrorHandle();
  if (handle == nullptr) return;
  Tcl_Channel standardError = Tcl_MakeFileChannel(handle, TCL_WRITABLE);
  if (standardError != nullptr) {
    Tcl_SetChannelOption(nullptr, standardError, "-buffering", "none");
    Tcl_SetStdChannel(standardError, TCL_STDERR);
  }
}

// Hands a failed start back to Tk's main routine, which reports the result
// of the interpreter it passed in and then evaluates whatever it took from
// the command line as a start-up script.
int FailStart(Tcl_Interp* mainInterp, Tcl_Interp* interp) {
  ForgetKnownPaths();
  Tcl_SetObjResult(mainInterp, Tcl_GetObjResult(interp));
  // A Tk_Init that fails in its library scripts leaves its main window
  // behind, and Tk's main routine would then wait on it for ever.
  Tk_Window halfMadeWindow = Tk_MainWindow(interp);
  if (halfMadeWindow != nullptr) Tk_DestroyWindow(halfMadeWindow);
  Tcl_SetStartupScript(nullptr, nullptr);
  Tcl_SetExitProc(ExitWithFailureStatus);
  RestoreStandardErrorForReport();
  return TCL_ERROR;
}

}  // namespace

InstallPathsResult ComputeInstallPaths(InstallPaths* paths) {
  char executablePath[kPathCapacity];
  ExecutablePathResult found =
      PlatformExecutablePath(executablePath, sizeof executablePath);
  InstallPathsResult result =
      BuildInstallPaths(executablePath, PlatformIsLeadByte, paths);
  if (found == kExecutablePathUnavailable) return kInstallPathsNoExecutable;
  if (found == kExecutablePathTooLong) return kInstallPathsPathTooLong;
  if (found == kExecutablePathNotInCodePage) return kInstallPathsNotInCodePage;
  if (found == kExecutablePathNameNotInCodePage) {
    return kInstallPathsNameNotInCodePage;
  }
  if (found == kExecutablePathBeyondTcl) return kInstallPathsBeyondTcl;
  // Tcl reads these into buffers of the system's limit, terminator
  // included, and goes on with a longer one cut or not read at all.
  const size_t limit = PlatformPathCharacterLimit();
  if (result == kInstallPathsFound && limit > 0 &&
      ReachesPathLimit(executablePath, *paths, limit, PlatformPathCharacters)) {
    return kInstallPathsBeyondPathLimit;
  }
  return result;
}

int RunLauncher() {
  SplitCommandLine(&processArgc, &processArgv);
  EnsureProgramName();
  installPathsFound = ComputeInstallPaths(&installPaths);
  FindExecutable();
  Tcl_Interp* mainInterp = Tcl_CreateInterp();
  Tk_MainEx(processArgc, processArgv, AppInit, mainInterp);
  return 0;
}

extern "C" int AppInit(Tcl_Interp* mainInterp) {
  const InstallPaths& paths = installPaths;
  const InstallPathsResult found = installPathsFound;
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
  PresetLibrary(interp, "tcl_library", paths.tclLibraryDir);
  if (Tcl_Init(interp) != TCL_OK) return FailStart(mainInterp, interp);
  LoadLibrariesThroughCache(interp);

  AddLibraryToAutoPath(interp, paths.tclLibraryDir);
  AddFoldersLibToAutoPath(interp, paths.baseDir);
  SetGlobal(interp, "tcl_libPath", paths.tclLibraryDir, TCL_GLOBAL_ONLY);
  Tk_InitConsoleChannels(interp);
  // After the console's channels: its auto-loading opens files, and the
  // first channel opened in an interpreter registers the standard channels
  // of that moment with it, which would leave stdout naming nothing.
  KeepOnlyTheFoldersCode(interp, paths.baseDir);
  PresetLibrary(interp, "tk_library", paths.tkLibraryDir);
  ForgetKnownPaths();
  if (Tk_Init(interp) != TCL_OK) return FailStart(mainInterp, interp);
  Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
  ApplyApplicationIcon(interp, paths.baseDir);
  StartConsole(interp);

  Tcl_DString script;
  if (Tcl_EvalFile(interp, ToTcl(paths.startupScript, &script)) == TCL_ERROR) {
    ReportScriptFailure(interp);
  }
  Tcl_DStringFree(&script);
  ShowMainWindowIcon(interp);
  Tk_MainLoop();
  Tcl_DeleteInterp(interp);
  Tcl_Exit(0);
}
