// The platform layer on Windows.
#include "platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

const char* PlatformCommandLine() { return GetCommandLineA(); }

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
    return kExecutablePathNotInCodePage;
  }
  return kExecutablePathFound;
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

void* PlatformStandardErrorHandle() {
  // Tk's main routine shows the reason in a message box of its own.
  return nullptr;
}
