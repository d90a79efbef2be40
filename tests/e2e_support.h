// Running the laid-out launcher as a whole process and reading what its
// start-up script saw.
#ifndef LAUNCHER_TESTS_E2E_SUPPORT_H_
#define LAUNCHER_TESTS_E2E_SUPPORT_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;         // exit status, or -1 when killed by a signal
  bool timedOut = false;   // killed after the time limit
  bool stopped = false;    // killed because `stopWhen` said so
  std::string output;      // standard output and standard error together
};

struct ProcessOptions {
  std::string executable;               // the file to run
  std::vector<std::string> argv;        // the whole vector, word 0 included
  std::vector<std::string> setEnv;      // NAME=VALUE entries to add or replace
  std::vector<std::string> unsetEnv;    // names to drop from the environment
  std::string workingDirectory;         // empty: the test's own
  int timeoutSeconds = 30;
  // Polled while the process runs; once it returns true the process is
  // killed and counts as stopped, not as timed out.
  std::function<bool()> stopWhen;
  uid_t runAsUser = 0;  // when not 0 and the tests run as root
  // Standard output and error go to /dev/null instead of `output`: a
  // Windows program under Wine then has no real standard channels.
  bool discardOutput = false;
  // Text by which the program's runner says in `output` that it could not
  // start the program at all (Wine's loader, now and then under load); such
  // a run is tried once more.
  std::string notStartedWhen;
};

ProcessResult RunProcess(const ProcessOptions& options);

// Whether an X client window whose title is `name` exists on the display.
bool WindowExists(const std::string& name);

// Whether an X client window of class `windowClass` (and title `name`, when
// given) exists on the display. Native Tk windows carry their Tk class;
// Wine's carry the program's file name, such as "launch.exe".
bool WindowOfClassExists(const std::string& windowClass,
                         const std::string& name = "");

// One image of a window's icon: its size and ARGB pixels, row by row.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned long> pixels;
};

// The images of the _NET_WM_ICON property of the X window titled `title`;
// none when it has no such property or there is no such window.
std::vector<IconImage> WindowIcon(const std::string& title);

// Runs `options` until an X window titled `title` shows, reads its icon and
// ends the process. `result`, when given, gets what the process did. The icon
// may reach the X server after the title: it is read again, for 5 s at most,
// until `complete` accepts it (by default, once it holds any image).
std::vector<IconImage> RunAndReadIcon(
    ProcessOptions options, const std::string& title,
    ProcessResult* result = nullptr,
    const std::function<bool(const std::vector<IconImage>&)>& complete = nullptr);

// Whether every pixel of `image` is `argb`.
bool IsFilledWith(const IconImage& image, unsigned long argb);

// Whether `icon` holds a `size` x `size` image filled with `argb`.
bool HasFilledImage(const std::vector<IconImage>& icon, int size,
                    unsigned long argb);

// Code a folder must not run: in `folder` (laid out as DIR/app) a package
// mypkg 1.0 and a module mymod 1.0 of its own; in DIR/lib, which Tcl puts
// on its search paths, a pkgIndex.tcl and (with `plantMsgcat`) a module
// msgcat 9.9 that create `markInTcl` when they run in any interpreter; in
// `scratch`/env-lib and `scratch`/env-tm, for TCLLIBPATH and
// TCL8_6_TM_PATH, mypkg and mymod 99.0.
void PlantOutsideCode(const std::string& scratch, const std::string& folder,
                      const std::string& markInTcl, bool plantMsgcat);

// The folder that `cmake --install` laid out for the tests.
std::string InstalledFolder();

// A fresh, empty directory under the test's scratch area (the environment's
// LAUNCHER_TEST_SCRATCH, if set, names another one).
std::string MakeScratchDirectory(const std::string& name);

// Copies an application folder (the installed one unless `source` is given)
// to `destination` (created), with the recording fixture as its test.tcl.
void CopyApplicationFolder(const std::string& destination,
                           const std::string& source = InstalledFolder());

void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

// Reads the dictionary that the fixture wrote into seen.txt in `folder`;
// empty when there is none. Values are in UTF-8. Tcl on Windows writes each
// line feed as CR LF: `crLineEnds` takes those back, leaving lone CRs.
std::map<std::string, std::string> ReadRecord(const std::string& folder,
                                              bool crLineEnds = false);

// Splits a Tcl list into its elements.
std::vector<std::string> SplitTclList(const std::string& list);

// The keys and values of a Tcl dictionary.
std::map<std::string, std::string> SplitTclDict(const std::string& dict);

// The full path of a file in tests/fixtures.
std::string FixturePath(const std::string& fileName);

#endif  // LAUNCHER_TESTS_E2E_SUPPORT_H_
