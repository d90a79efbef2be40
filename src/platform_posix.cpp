// The platform layer on Linux and other POSIX systems.
#include "platform.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform_posix.h"

namespace {

const char* processCommandLine = nullptr;

}  // namespace

void PlatformSetCommandLine(const char* line) { processCommandLine = line; }

const char* PlatformCommandLine() {
  return processCommandLine != nullptr ? processCommandLine : "";
}

ExecutablePathResult PlatformExecutablePath(char* buffer, size_t capacity) {
  buffer[0] = '\0';
  if (capacity < 2) return kExecutablePathTooLong;
  // readlink neither terminates nor tells truncation apart from a path that
  // fills the buffer exactly, so a full buffer counts as too long.
  ssize_t length = readlink("/proc/self/exe", buffer, capacity);
  if (length <= 0) return kExecutablePathUnavailable;
  if (static_cast<size_t>(length) >= capacity) {
    buffer[0] = '\0';
    return kExecutablePathTooLong;
  }
  buffer[length] = '\0';
  return kExecutablePathFound;
}

void PlatformExecutableFileName(char* buffer, size_t capacity) {
  char path[4096];
  PlatformExecutablePath(path, sizeof path);
  const char* slash = strrchr(path, '/');
  snprintf(buffer, capacity, "%s", slash != nullptr ? slash + 1 : path);
}

// A POSIX system hands a program paths of any length.
size_t PlatformPathCharacterLimit() { return 0; }

size_t PlatformPathCharacters(const char* systemPath) { return strlen(systemPath); }

bool PlatformIsLeadByte(unsigned char) { return false; }

const char* PlatformNameForFindExecutable(const char* programName,
                                          char* buffer, size_t capacity) {
  // Tcl would search PATH for the program's name, which need not name this
  // file at all; give it the file itself.
  if (PlatformExecutablePath(buffer, capacity) == kExecutablePathFound) {
    return buffer;
  }
  return programName;
}

void PlatformSetEnvironment(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

void PlatformWriteDiagnostic(const char* systemText) {
  // Tk's console channels stand in for Tcl's standard ones, not for the
  // process's: this is the real standard error.
  fputs(systemText, stderr);
  fflush(stderr);
}

PlatformIconForm PlatformApplicationIconForm() {
  // The build puts the icon's images into the folder as PNG files.
  return kIconFromImages;
}

void PlatformRefreshWindowIcons(unsigned long long) {
  // Never called: X windows take their icon as images, and Tk hands X a
  // changed default itself.
}

void* PlatformStandardErrorHandle() {
  return reinterpret_cast<void*>(static_cast<intptr_t>(STDERR_FILENO));
}

bool PlatformConsoleTakesNormalisedLibraries() {
  // Tcl straightens the folder's spelling (DIR//tk8.6) at each join, some
  // 0.6 M instructions of a start; built in Tcl's normalised form the
  // console raised the process's peak memory by some 90 kB (0.6 %).
  return false;
}

bool PlatformLoadedLibrariesStay() {
  // Tcl unlinks its copy as soon as the library is loaded.
  return false;
}

unsigned long PlatformProcessId() { return static_cast<unsigned long>(getpid()); }

bool PlatformRenameUnlessTaken(const char* from, const char* to) {
  // link() never replaces an existing name, which rename() would.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}
