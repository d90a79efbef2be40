// Where an end-to-end case runs: the laid-out folder started as a native
// process, or a Windows folder under Wine. The cases both platforms share
// (e2e_cases.cpp) are written once against this; each test program links
// one host (native_host.cpp, wine_host.cpp).
#ifndef LAUNCHER_TESTS_E2E_HOST_H_
#define LAUNCHER_TESTS_E2E_HOST_H_

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

struct FailedStart {
  ProcessResult process;
  bool shown = false;  // the reason reached the user
  std::string text;    // what the user was shown
};

// What the process inherits beyond its arguments.
struct Inherited {
  std::string workingDirectory;     // empty: the test's own
  std::vector<std::string> setEnv;  // NAME=VALUE entries
};

// What the launcher publishes for a folder, as the script sees it.
struct Published {
  std::string argv0;
  std::string script;
  std::string executable;  // info nameofexecutable
  std::string tclLibrary;  // env(TCL_LIBRARY), tcl_libPath, in auto_path
  std::string tkLibrary;   // env(TK_LIBRARY)
  std::string tclNormalised;  // tcl_library, info library
  std::string tkNormalised;   // tk_library
};

// A system encoding the platform can give a folder's launcher: natively by
// the locale, under Wine by the launcher's code page.
struct SystemEncoding {
  std::string name;      // the locale or the code-page setting
  std::string tclName;   // what [encoding system] then says
  Inherited inherited;   // what the process inherits for it
};

class E2eHost {
 public:
  virtual ~E2eHost() = default;

  // A fresh copy of the host's application folder, with the recording
  // fixture as its test.tcl, whose launcher has a name of its own so that
  // its windows can be told from those of cases running beside it.
  // The folder's own directory is LEAF, in a fresh scratch directory. A
  // SOURCE folder, one laid out by another build, takes the host's place.
  virtual std::string MakeFolder(const std::string& name,
                                 const std::string& leaf = "app",
                                 const std::string& source = "") = 0;

  // The folder laid out by the same build with the other console setting;
  // empty when the test program was not given it.
  virtual std::string OtherConsoleFolder() const = 0;

  // Whether the folder brings its own Tcl and Tk (a system-linked launcher
  // uses the system's, with all of their search paths).
  virtual bool SelfContained() const = 0;

  // A folder name's characters that only this platform's paths may hold.
  virtual std::string OwnFolderCharacters() const = 0;

  // Arguments that only this platform's command line carries as they are.
  virtual std::vector<std::string> OwnArguments() const = 0;

  // What the launcher of a folder made by MakeFolder publishes.
  virtual Published Expected(const std::string& folder) = 0;

  // Starts the folder's launcher with `arguments` and waits for it.
  virtual ProcessResult Run(const std::string& folder,
                            const std::vector<std::string>& arguments,
                            const Inherited& inherited = Inherited()) = 0;

  // Starts the folder's launcher, whose start is to fail, with `arguments`:
  // the reason as the platform shows it (on standard error, or in a
  // message box that is then closed), the caption included.
  virtual FailedStart RunFailing(const std::string& folder,
                                 const std::vector<std::string>& arguments) = 0;

  // Starts the folder's launcher and stops it once Tk's error dialog for a
  // failed start-up script is up; `stopped` says it was.
  virtual ProcessResult RunUntilErrorDialog(const std::string& folder) = 0;

  // Whether the platform also writes a failed script's error to standard
  // error (a GUI program on Windows has none).
  virtual bool ReportsOnStandardError() const = 0;

  // A file's path as the launcher's script names it (Z: under Wine).
  virtual std::string ScriptPath(const std::string& unixPath) = 0;

  // What the load script of Tk in another interpreter holds, in this
  // host's folder; empty when any load script will do.
  virtual std::string TkLoadedBy(const std::string& folder) = 0;

  // The system encodings a script may meet on this platform, one that is not
  // UTF-8 among them.
  virtual std::vector<SystemEncoding> SystemEncodings() const = 0;

  // Makes the launcher of a folder made by MakeFolder start with the system
  // encoding of that name (one of SystemEncodings()).
  virtual void UseSystemEncoding(const std::string& folder, const std::string& name) = 0;

  // The record the fixture wrote in `folder`; empty when it did not run.
  virtual std::map<std::string, std::string> Record(const std::string& folder) = 0;
};

// The host of this test program.
E2eHost& Host();

#endif  // LAUNCHER_TESTS_E2E_HOST_H_
