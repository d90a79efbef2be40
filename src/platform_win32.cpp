// The platform layer on Windows.
#include "platform.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

const char* PlatformCommandLine() { return GetCommandLineA(); }

namespace {

// Whether the code page spells the folder of `widePath`, everything up to
// its last separator: then only the file's own name lacks characters.
bool FolderInCodePage(const wchar_t* widePath) {
  const wchar_t* last = wcsrchr(widePath, L'\\');
  if (last == nullptr) return false;
  BOOL usedDefault = FALSE;
  char folder[1024 * 2];
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, widePath,
                                  static_cast<int>(last - widePath), folder,
                                  sizeof folder, nullptr, &usedDefault);
  return bytes > 0 && !usedDefault;
}

}  // namespace

ExecutablePathResult PlatformExecutablePath(char* buffer, size_t capacity) {
  buffer[0] = '\0';
  // The wide path is the real one: the ANSI call puts '?' for any character
  // the code page lacks and names a folder that does not exist.
  wchar_t widePath[1024];
  const DWORD wideSize = sizeof widePath / sizeof widePath[0];
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameW(nullptr, widePath, wideSize);
  if (length == 0) return kExecutablePathUnavailable;
  // A path that does not fit comes back cut to the buffer's size, and older
  // systems leave it unterminated.
  if (length >= wideSize || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    return kExecutablePathTooLong;
  }
  widePath[length] = L'\0';
  // Tcl 8.6 holds characters up to U+FFFF only: one beyond it (an emoji, in
  // a surrogate pair) would reach Tcl garbled, even where the code page
  // (UTF-8) could spell it.
  for (DWORD i = 0; i < length; ++i) {
    if (widePath[i] >= 0xD800 && widePath[i] <= 0xDFFF) {
      return kExecutablePathBeyondTcl;
    }
  }
  // Without WC_NO_BEST_FIT_CHARS a missing character would quietly become a
  // look-alike (an 'l' for an 'ł'), naming another folder just as well.
  // UTF-8, the code page a manifest may ask for, spells every character and
  // takes neither that flag nor the used-default pointer: both make the
  // call fail there.
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  int bytes = WideCharToMultiByte(
      CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, widePath, -1,
      buffer, static_cast<int>(capacity), nullptr,
      utf8 ? nullptr : &usedDefault);
  if (bytes == 0) {
    DWORD error = GetLastError();
    buffer[0] = '\0';
    if (error == ERROR_INSUFFICIENT_BUFFER) return kExecutablePathTooLong;
    if (error == ERROR_NO_UNICODE_TRANSLATION) return kExecutablePathNotInCodePage;
    return kExecutablePathUnavailable;
  }
  if (usedDefault) {
    buffer[0] = '\0';
    return FolderInCodePage(widePath) ? kExecutablePathNameNotInCodePage
                                      : kExecutablePathNotInCodePage;
  }
  return kExecutablePathFound;
}

void PlatformExecutableFileName(char* buffer, size_t capacity) {
  buffer[0] = '\0';
  wchar_t widePath[1024];
  const DWORD wideSize = sizeof widePath / sizeof widePath[0];
  DWORD length = GetModuleFileNameW(nullptr, widePath, wideSize);
  if (length == 0 || length >= wideSize) return;
  widePath[length] = L'\0';
  const wchar_t* name = wcsrchr(widePath, L'\\');
  name = name != nullptr ? name + 1 : widePath;
  if (WideCharToMultiByte(CP_UTF8, 0, name, -1, buffer, static_cast<int>(capacity),
                          nullptr, nullptr) == 0) {
    buffer[0] = '\0';
  }
}

// GetModuleFileName and GetEnvironmentVariable, as Tcl calls them, take
// buffers of MAX_PATH characters, the terminator included.
size_t PlatformPathCharacterLimit() { return MAX_PATH; }

size_t PlatformPathCharacters(const char* systemPath) {
  int characters = MultiByteToWideChar(CP_ACP, 0, systemPath, -1, nullptr, 0);
  return characters > 0 ? static_cast<size_t>(characters - 1) : strlen(systemPath);
}

bool PlatformIsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

const char* PlatformNameForFindExecutable(const char* programName, char*,
                                          size_t) {
  // Tcl asks Windows for its own module; the name only has to be given.
  return programName;
}

void PlatformSetEnvironment(const char* name, const char* value) {
  SetEnvironmentVariableA(name, value);
  if (value == nullptr) {
    // Tcl reads the runtime library's copy of the environment, which
    // SetEnvironmentVariable leaves as it was: "NAME=" takes it out there.
    char entry[256];
    snprintf(entry, sizeof entry, "%s=", name);
    _putenv(entry);
  }
}

void PlatformWriteDiagnostic(const char*) {
  // A GUI program has no standard streams; Tk's error dialog shows it.
}

PlatformIconForm PlatformApplicationIconForm() {
  // The build puts the icon file that the executable's icon group is made
  // from into the folder: Tk reads an executable's icon only through the
  // shell, which under Wine gives the generic file icon instead.
  return kIconFromFile;
}

void PlatformRefreshWindowIcons(unsigned long long window) {
  // Setting the window's own icons again, none or the ones it has, makes
  // the system read them, and its class's where it has none, anew.
  HWND handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  if (handle == nullptr || !IsWindow(handle)) return;
  const WPARAM sizes[] = {ICON_SMALL, ICON_BIG};
  for (WPARAM size : sizes) {
    LRESULT own = SendMessageW(handle, WM_GETICON, size, 0);
    SendMessageW(handle, WM_SETICON, size, own);
  }
}

void* PlatformStandardErrorHandle() {
  // Tk's main routine shows the reason in a message box of its own.
  return nullptr;
}

bool PlatformConsoleTakesNormalisedLibraries() {
  // In the folder's spelling (DIR\/tk8.6) Tcl normalises each file of Tk's
  // library anew, opening every directory above it: some 100 directory
  // opens and 400 requests of the Wine server in a start, which the
  // normalised form saves.
  return true;
}

bool PlatformLoadedLibrariesStay() {
  // Windows refuses to delete a DLL that a process has mapped.
  return true;
}

unsigned long PlatformProcessId() { return GetCurrentProcessId(); }

bool PlatformRenameUnlessTaken(const char* from, const char* to) {
  wchar_t wideFrom[32768];
  wchar_t wideTo[32768];
  if (MultiByteToWideChar(CP_UTF8, 0, from, -1, wideFrom, 32768) == 0 ||
      MultiByteToWideChar(CP_UTF8, 0, to, -1, wideTo, 32768) == 0) {
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails where `to` exists.
  return MoveFileExW(wideFrom, wideTo, 0) != 0;
}
