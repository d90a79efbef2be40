// The platform layer on Windows.
#include <windows.h>

#include "platform.h"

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
  // Without WC_NO_BEST_FIT_CHARS a missing character would quietly become a
  // look-alike (an 'l' for an 'ł'), naming another folder just as well.
  BOOL usedDefault = FALSE;
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, widePath, -1,
                                  buffer, static_cast<int>(capacity), nullptr,
                                  &usedDefault);
  if (bytes == 0) {
    buffer[0] = '\0';
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER
               ? kExecutablePathTooLong
               : kExecutablePathUnavailable;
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
}

void PlatformWriteDiagnostic(const char*) {
  // A GUI program has no standard streams; Tk's error dialog shows it.
}

void PlatformPrepareFailureReport() {
  // Tk's main routine shows the reason in a message box of its own.
}
