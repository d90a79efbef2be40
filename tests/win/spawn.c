/* Starts a program with a command line given byte for byte, waits for it and
 * ends with its exit status.
 *
 *   spawn.exe PROGRAM COMMAND-LINE [echo|wide]
 *
 * Both are hex-encoded bytes after an "x" (so "x" alone is empty): Wine
 * builds a program's command line from its own arguments, quoting them as it
 * sees fit, and only CreateProcessA with an explicit line gets a program the
 * exact bytes under test. The bytes are in the ANSI code page; with "wide"
 * they are UTF-8, and CreateProcessW starts the program with their UTF-16
 * form, as Windows' own shell does, whatever the code page.
 *
 * With "echo", the program (spawn.exe itself) is started with
 * SPAWN_ECHO_COMMAND_LINE in its environment and then prints its own command
 * line in the same form and ends: this shows whether Wine delivered a line
 * unchanged, apart from what the launcher makes of it.
 *
 * Exit status: the program's, or 120-123 when spawn.exe itself fails. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes "x" followed by hex pairs into a fresh NUL-terminated buffer. */
static char* Decode(const char* text) {
  size_t length, i;
  char* out;
  if (text[0] != 'x') return NULL;
  ++text;
  length = strlen(text);
  if (length % 2 != 0) return NULL;
  out = (char*)malloc(length / 2 + 1);
  if (out == NULL) return NULL;
  for (i = 0; i < length / 2; ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) {
      free(out);
      return NULL;
    }
    out[i] = (char)(high * 16 + low);
  }
  out[length / 2] = '\0';
  return out;
}

int main(int argc, char** argv) {
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  DWORD status = 0;
  char* program;
  char* commandLine;

  if (GetEnvironmentVariableA("SPAWN_ECHO_COMMAND_LINE", NULL, 0) > 0) {
    const unsigned char* p = (const unsigned char*)GetCommandLineA();
    putchar('x');
    for (; *p != '\0'; ++p) printf("%02x", *p);
    putchar('\n');
    fflush(stdout);
    return 0;
  }
  if (argc != 3 && !(argc == 4 && (strcmp(argv[3], "echo") == 0 ||
                                   strcmp(argv[3], "wide") == 0))) {
    fprintf(stderr, "usage: spawn.exe xPROGRAM-HEX xCOMMAND-LINE-HEX [echo|wide]\n");
    return 120;
  }
  program = Decode(argv[1]);
  commandLine = Decode(argv[2]);
  if (program == NULL || commandLine == NULL) {
    fprintf(stderr, "spawn.exe: arguments must be x followed by hex bytes\n");
    return 120;
  }

  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (argc == 4 && strcmp(argv[3], "wide") == 0) {
    static wchar_t wideProgram[32768];
    static wchar_t wideLine[32768];
    STARTUPINFOW wideStartup;
    memset(&wideStartup, 0, sizeof wideStartup);
    wideStartup.cb = sizeof wideStartup;
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, program, -1,
                             wideProgram, 32768) ||
        !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, commandLine, -1,
                             wideLine, 32768)) {
      fprintf(stderr, "spawn.exe: not UTF-8\n");
      return 120;
    }
    if (!CreateProcessW(wideProgram, wideLine, NULL, NULL, FALSE, 0, NULL,
                        NULL, &wideStartup, &process)) {
      fprintf(stderr, "spawn.exe: CreateProcessW failed: error %lu\n",
              (unsigned long)GetLastError());
      return 121;
    }
  } else {
    if (argc == 4) SetEnvironmentVariableA("SPAWN_ECHO_COMMAND_LINE", "1");
    if (!CreateProcessA(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                        &startup, &process)) {
      fprintf(stderr, "spawn.exe: CreateProcessA failed: error %lu\n",
              (unsigned long)GetLastError());
      return 121;
    }
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
    fprintf(stderr, "spawn.exe: waiting failed: error %lu\n",
            (unsigned long)GetLastError());
    return 122;
  }
  if (!GetExitCodeProcess(process.hProcess, &status)) {
    fprintf(stderr, "spawn.exe: no exit status: error %lu\n",
            (unsigned long)GetLastError());
    return 123;
  }
  CloseHandle(process.hProcess);
  return (int)status;
}
