// The operating-system services the launcher uses. Each platform implements
// all of them in one file of its own (platform_posix.cpp, platform_win32.cpp).
#ifndef LAUNCHER_PLATFORM_H_
#define LAUNCHER_PLATFORM_H_

#include <stddef.h>

// The types of Windows' GUI entry point, WinMain, which the runtime's
// start-up calls (entry_win32.cpp), without <windows.h>.
#if defined(_WIN32)
struct HINSTANCE__;
typedef HINSTANCE__* PlatformInstance;
#define PLATFORM_ENTRY __stdcall
#endif

// The whole command line of the process, program name included, as one
// NUL-terminated string in the system's ANSI code page. It stays unchanged
// for the life of the process.
const char* PlatformCommandLine();

enum ExecutablePathResult {
  kExecutablePathFound,
  kExecutablePathUnavailable,
  kExecutablePathTooLong,
  kExecutablePathNotInCodePage,  // a character the ANSI code page lacks
  kExecutablePathBeyondTcl,      // a character Tcl cannot hold (beyond U+FFFF)
  kExecutablePathNameNotInCodePage,  // the same, in the file's name alone
};

// Writes the full path of the running executable file into `buffer`, always
// terminated. Anything but kExecutablePathFound leaves an empty string.
ExecutablePathResult PlatformExecutablePath(char* buffer, size_t capacity);

// The executable's file name alone, in UTF-8 (which spells it even where the
// code page cannot), into `buffer`, always terminated.
void PlatformExecutableFileName(char* buffer, size_t capacity);

// The number of characters a path may not reach where the system gives
// programs their paths in buffers of a fixed size (0: no such limit), and a
// path's length (in the system's code page) as that limit counts it.
size_t PlatformPathCharacterLimit();
size_t PlatformPathCharacters(const char* systemPath);

// Whether `byte` opens a double-byte character in the system's code page.
bool PlatformIsLeadByte(unsigned char byte);

// The name to hand to Tcl_FindExecutable, given the program's name from the
// command line and a scratch buffer for the executable's path.
const char* PlatformNameForFindExecutable(const char* programName,
                                          char* buffer, size_t capacity);

// Sets a variable in the process's own environment, before Tcl reads it; a
// null `value` removes it.
void PlatformSetEnvironment(const char* name, const char* value);

// Shows a diagnostic text, in the system's code page, where the platform
// keeps them for a program that has windows of its own: standard error where
// there is one.
void PlatformWriteDiagnostic(const char* systemText);

// The form in which the platform's windows take the application's icon
// from the folder: the icon file itself, or its images, one file per size.
enum PlatformIconForm {
  kIconFromFile,
  kIconFromImages,
};
PlatformIconForm PlatformApplicationIconForm();

// The process's standard error as Tcl_MakeFileChannel takes it, for the
// report of a failed start; null where the process has none to give and Tk's
// main routine shows the report its own way.
void* PlatformStandardErrorHandle();

// Has the system read the own icons of the top-level window `window` (a
// native handle, as Tk's `wm frame` gives it) again, and the default ones
// of its class where it has none: a window made before its class's icons
// changed shows the new ones. Only where the windows take their icon from
// a file (kIconFromFile).
void PlatformRefreshWindowIcons(unsigned long long window);

// Whether Tk's console is built with TCL_LIBRARY and TK_LIBRARY naming the
// libraries in Tcl's normalised form rather than in the folder's spelling,
// where Tk's joining its files onto that spelling costs the start more than
// the normalised form does.
bool PlatformConsoleTakesNormalisedLibraries();

// Whether a loaded library's file cannot be removed while the process runs,
// so that a copy of one made for loading outlives the process.
bool PlatformLoadedLibrariesStay();

// The process's own number, which no other running process has.
unsigned long PlatformProcessId();

// Gives the file `from` the name `to` unless a file of that name exists
// already (then `from` stays, and false says so); both in UTF-8, as Tcl
// spells paths.
bool PlatformRenameUnlessTaken(const char* from, const char* to);

#endif  // LAUNCHER_PLATFORM_H_
