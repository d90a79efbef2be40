/* Prints an executable's version resource as Windows' own calls read it.
 *
 *   version_info.exe PROGRAM
 *
 * PROGRAM is a Windows path in UTF-8. Prints, in UTF-8, one line
 * "fixed FILE-VERSION PRODUCT-VERSION" (each as four dotted numbers), then
 * one "NAME=VALUE" line for each string of the block 040904B0 that is
 * present. Exit status 0, or 1 when the file has no version resource. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

#include "write_utf8.h"

int main(void) {
  static const wchar_t* names[] = {
      L"CompanyName",      L"FileDescription", L"FileVersion",
      L"InternalName",     L"LegalCopyright",  L"OriginalFilename",
      L"ProductName",      L"ProductVersion"};
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  DWORD ignored = 0;
  DWORD size;
  void* data;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  wchar_t line[256];
  size_t i;
  if (argv == NULL || argc != 2) {
    WriteUtf8(L"usage: version_info.exe PROGRAM\n");
    return 2;
  }
  size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) return 1;
  data = HeapAlloc(GetProcessHeap(), 0, size);
  if (data == NULL || !GetFileVersionInfoW(argv[1], 0, size, data)) return 1;
  if (VerQueryValueW(data, L"\\", (void**)&fixed, &length) && fixed != NULL) {
    swprintf(line, 256, L"fixed %u.%u.%u.%u %u.%u.%u.%u\n",
             HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
             HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
             HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
             HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    WriteUtf8(line);
  }
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    wchar_t query[64];
    wchar_t* value = NULL;
    swprintf(query, 64, L"\\StringFileInfo\\040904B0\\%ls", names[i]);
    if (!VerQueryValueW(data, query, (void**)&value, &length) || value == NULL)
      continue;
    WriteUtf8(names[i]);
    WriteUtf8(L"=");
    WriteUtf8(value);
    WriteUtf8(L"\n");
  }
  return 0;
}
