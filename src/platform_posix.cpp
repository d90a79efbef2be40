// The platform layer on Linux and other POSIX systems.
#include "platform.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>
#include <unistd.h>

#include "platform_posix.h"
#include "install_paths.h"
#include "window_icon.h"

namespace {

char* processCommandLine = nullptr;

bool NeedsQuotes(const char* word) {
  return word[0] == '\0' || strpbrk(word, " \t\"") != nullptr;
}

}  // namespace

char* QuoteWordsAsCommandLine(int count, const char* const* words) {
  // Worst case: every byte a backslash or a quote doubled plus one, two
  // quotes and a blank per word.
  size_t capacity = 1;
  for (int i = 0; i < count; ++i) capacity += 2 * strlen(words[i]) + 3;
  char* line = static_cast<char*>(malloc(capacity));
  char* out = line;
  for (int i = 0; i < count; ++i) {
    const char* word = words[i];
    if (i > 0) *out++ = ' ';
    if (!NeedsQuotes(word)) {
      size_t length = strlen(word);
      memcpy(out, word, length);
      out += length;
      continue;
    }
    *out++ = '"';
    for (const char* p = word;;) {
      size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      // A backslash run counts double before a quote, the closing one too.
      if (*p == '\0' || *p == '"') backslashes *= 2;
      if (*p == '"') ++backslashes;
      memset(out, '\\', backslashes);
      out += backslashes;
      if (*p == '\0') break;
      *out++ = *p++;
    }
    *out++ = '"';
  }
  *out = '\0';
  return line;
}

void PlatformSetArguments(int argc, const char* const* argv) {
  processCommandLine = QuoteWordsAsCommandLine(argc, argv);
}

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
  char path[kPathCapacity];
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

void PlatformApplyApplicationIcon(Tcl_Interp* interp, const char* baseDir) {
  // The build puts the icon's images into the folder as PNG files.
  char directory[kPathCapacity + sizeof kIconDirectoryName];
  snprintf(directory, sizeof directory, "%s%s", baseDir, kIconDirectoryName);
  Tcl_DString utf;
  SetDefaultIconFromImages(
      interp, Tcl_ExternalToUtfDString(nullptr, directory, -1, &utf));
  Tcl_DStringFree(&utf);
}

void PlatformShowMainWindowIcon(Tcl_Interp*) {
  // Tk hands X a changed default icon itself.
}

void PlatformPrepareFailureReport() {
  // Tk's console channels replace the standard ones, and the console never
  // opens on a failed start: give the report the real standard error back.
  Tcl_Channel standardError = Tcl_MakeFileChannel(
      reinterpret_cast<ClientData>(static_cast<intptr_t>(2)), TCL_WRITABLE);
  if (standardError != nullptr) {
    Tcl_SetChannelOption(nullptr, standardError, "-buffering", "none");
    Tcl_SetStdChannel(standardError, TCL_STDERR);
  }
}
