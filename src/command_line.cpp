#include "command_line.h"

#include <string.h>
#include <tcl.h>

#include "platform.h"

namespace {

bool IsSeparator(char byte) { return byte == ' ' || byte == '\t'; }

}  // namespace

int CountArgumentSlots(const char* line) {
  int runs = 0;
  bool inRun = false;
  for (const char* p = line; *p != '\0'; ++p) {
    bool separator = IsSeparator(*p);
    if (separator && !inRun) ++runs;
    inRun = separator;
  }
  return runs + 2;
}

size_t ArgumentBlockSize(const char* line) {
  return CountArgumentSlots(line) * sizeof(char*) + strlen(line) + 1;
}

void SplitCommandLineText(const char* line, BlockAllocator allocate,
                          int* argcPtr, char*** argvPtr) {
  const int slots = CountArgumentSlots(line);
  const size_t length = strlen(line);
  char** vector = reinterpret_cast<char**>(
      allocate(static_cast<unsigned int>(slots * sizeof(char*) + length + 1)));
  // No word yields more bytes than it consumes, and its NUL takes the place
  // of the separator or the end that closes it, so L + 1 bytes always do.
  char* out = reinterpret_cast<char*>(vector + slots);
  const char* in = line;
  int count = 0;

  while (count < slots - 1) {
    vector[count] = out;
    while (IsSeparator(*in)) ++in;
    if (*in == '\0') break;

    bool inQuotes = false;
    int backslashes = 0;
    for (;;) {
      bool copy = true;
      while (*in == '\\') {
        ++backslashes;
        ++in;
      }
      if (*in == '"') {
        if (backslashes % 2 == 0) {
          copy = false;
          if (inQuotes && in[1] == '"') {
            ++in;  // a doubled quote inside quotes is one literal quote
            copy = true;
          } else {
            inQuotes = !inQuotes;
          }
        }
        backslashes /= 2;
      }
      while (backslashes > 0) {
        *out++ = '\\';
        --backslashes;
      }
      if (*in == '\0' || (!inQuotes && IsSeparator(*in))) break;
      if (copy) *out++ = *in;
      ++in;
    }
    *out++ = '\0';
    ++count;
  }

  vector[count] = nullptr;
  *argcPtr = count;
  *argvPtr = vector;
}

void SplitCommandLine(int* argcPtr, char*** argvPtr) {
  SplitCommandLineText(PlatformCommandLine(), Tcl_Alloc, argcPtr, argvPtr);
}
