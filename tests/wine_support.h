// Running the laid-out Windows folder under Wine, in the test's own prefix,
// and reading what its start-up script saw.
#ifndef LAUNCHER_TESTS_WINE_SUPPORT_H_
#define LAUNCHER_TESTS_WINE_SUPPORT_H_

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

// The folder that scripts/build-folder.sh windows-x86 --tests laid out.
std::string WindowsFolder();

// The full path of a helper built from tests/win (spawn.exe, ...).
std::string WindowsTool(const std::string& fileName);

// The path Wine gives a file under its Z: drive, which maps the root.
std::string WindowsPath(const std::string& unixPath);

// Copies the Windows folder to `destination` (created), with the recording
// fixture as its test.tcl.
void CopyWindowsFolder(const std::string& destination);

// The fixture's record, written on Windows with CR LF line ends.
std::map<std::string, std::string> ReadWindowsRecord(const std::string& folder);

// Options that run `wine` with `arguments` in the tests' prefix, in a
// UTF-8 locale whose ANSI code page is 1252.
ProcessOptions WineOptions(const std::vector<std::string>& arguments);

// Sets NAME=VALUE in `options`, replacing an earlier setting of NAME.
void SetEnvironment(ProcessOptions* options, const std::string& entry);

// Bytes as spawn.exe takes them: "x" and two hex digits a byte.
std::string HexArgument(const std::string& bytes);
// The reverse, for what spawn.exe prints; throws on anything else.
std::string FromHexArgument(const std::string& text);

struct MessageBoxRun {
  ProcessResult program;  // the program that showed the box
  bool shown = false;     // a box of that program was found and closed
  std::string caption;
  std::string text;
};

// Runs `program` (an options block from WineOptions) and meanwhile waits for
// a message box of the Windows executable `windowsExecutable`, reads it and
// closes it with OK.
MessageBoxRun RunClosingMessageBox(const ProcessOptions& program,
                                   const std::string& windowsExecutable);

#endif  // LAUNCHER_TESTS_WINE_SUPPORT_H_
