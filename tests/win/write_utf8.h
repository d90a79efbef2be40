/* Writes a wide text to standard output in UTF-8, for the helpers that
 * report what Windows says: the tests read UTF-8 whatever the code page. */
#ifndef LAUNCHER_TESTS_WIN_WRITE_UTF8_H_
#define LAUNCHER_TESTS_WIN_WRITE_UTF8_H_

#include <windows.h>

static void WriteUtf8(const wchar_t* value) {
  static char buffer[4 * 65536];
  DWORD written;
  int length = WideCharToMultiByte(CP_UTF8, 0, value, -1, buffer,
                                   sizeof buffer, NULL, NULL);
  if (length > 1)
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, length - 1, &written, NULL);
}

#endif /* LAUNCHER_TESTS_WIN_WRITE_UTF8_H_ */
