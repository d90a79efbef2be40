// The platform layer on Windows.
#include <windows.h>

#include "platform.h"

const char* PlatformCommandLine() { return GetCommandLineA(); }

ExecutablePathResult PlatformExecutablePath(char* buffer, size_t capacity) {
  const DWORD size = static_cast<DWORD>(capacity);
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetModuleFileNameA(nullptr, buffer, size);
  if (length == 0) {
    buffer[0] = '\0';
    return kExecutablePathUnavailable;
  }
  // A path that does not fit comes back cut to the buffer's size, and older
  // systems leave it unterminated.
  if (length >= size || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer[0] = '\0';
    return kExecutablePathTooLong;
  }
  buffer[length] = '\0';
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

void PlatformPrepareFailureReport() {
  // Tk's main routine shows the reason in a message box of its own.
}
