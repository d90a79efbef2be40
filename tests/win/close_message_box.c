/* Waits for the message box of a given program, prints what it says and
 * closes it with its OK button.
 *
 *   close_message_box.exe PROGRAM SECONDS
 *
 * PROGRAM is the full Windows path of the executable whose box is wanted;
 * boxes of other processes are left alone, so tests may run side by side.
 * Prints the box's caption, a line feed and its text, in UTF-8, then ends
 * with status 0; with status 1 when no such box was shown within SECONDS,
 * 2 on bad usage. A box of its own is the only way a Windows GUI program
 * reports a failed start, and X-level tools see neither the text nor which
 * process shows it. */
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

#include "write_utf8.h"

static const wchar_t* wantedProgram;
static HWND found;

static BOOL CALLBACK FindBox(HWND window, LPARAM unused) {
  wchar_t className[32];
  wchar_t image[4096];
  DWORD processId = 0;
  DWORD size = sizeof image / sizeof image[0];
  HANDLE process;
  BOOL matches = FALSE;
  (void)unused;
  /* A box is visible only once its text is in place. */
  if (!IsWindowVisible(window)) return TRUE;
  if (!GetClassNameW(window, className, 32) || wcscmp(className, L"#32770") != 0)
    return TRUE;
  GetWindowThreadProcessId(window, &processId);
  process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == NULL) return TRUE;
  if (QueryFullProcessImageNameW(process, 0, image, &size))
    matches = _wcsicmp(image, wantedProgram) == 0;
  CloseHandle(process);
  if (!matches) return TRUE;
  found = window;
  return FALSE;
}

static wchar_t text[65536];

static BOOL CALLBACK FindStaticText(HWND child, LPARAM result) {
  wchar_t className[32];
  if (GetClassNameW(child, className, 32) && _wcsicmp(className, L"Static") == 0 &&
      GetWindowTextW(child, text, sizeof text / sizeof text[0]) > 0) {
    *(BOOL*)result = TRUE;
    return FALSE;
  }
  return TRUE;
}

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t caption[1024];
  BOOL hasText = FALSE;
  DWORD deadline;
  if (argv == NULL || argc != 3) {
    WriteUtf8(L"usage: close_message_box.exe PROGRAM SECONDS\n");
    return 2;
  }
  wantedProgram = argv[1];
  deadline = GetTickCount() + 1000 * (DWORD)_wtoi(argv[2]);
  while (EnumWindows(FindBox, 0), found == NULL) {
    if ((LONG)(GetTickCount() - deadline) > 0) return 1;
    Sleep(100);
  }
  caption[0] = L'\0';
  GetWindowTextW(found, caption, sizeof caption / sizeof caption[0]);
  EnumChildWindows(found, FindStaticText, (LPARAM)&hasText);
  WriteUtf8(caption);
  WriteUtf8(L"\n");
  if (hasText) WriteUtf8(text);
  WriteUtf8(L"\n");
  PostMessageW(found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}
