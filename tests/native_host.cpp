// The native host of the shared end-to-end cases: the installed folder,
// started as a process of its own.
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_host.h"

namespace {

// Runs the shared cases against the launcher as a separate process. A case gets a scratch copy of
// an application folder, starts its `launch` through one of the run methods, and reads back what
// the script recorded there. Those methods build on the same options and differ in the
// environment, the form of the result or the moment the process is stopped. The class adds no
// fields, so the folder path is what ties one call to the next.
class NativeHost : public E2eHost {
 public:
  std::string MakeFolder(const std::string& name, const std::string& leaf,
                         const std::string& source) override {
    std::string folder = MakeScratchDirectory("shared-" + name) + "/" + leaf;
    CopyApplicationFolder(folder, source.empty() ? InstalledFolder() : source);
    return folder;
  }

  bool SelfContained() const override { return LAUNCHER_STATIC_TCLTK; }

  std::string OtherConsoleFolder() const override {
    const char* folder = getenv("LAUNCHER_OTHER_CONSOLE_FOLDER");
    // An unset variable becomes an empty string, because a std::string must not be built from a
    // null pointer.
    return folder != nullptr ? folder : "";
  }

  std::string OwnFolderCharacters() const override { return "\\y"; }

  std::vector<std::string> OwnArguments() const override { return {}; }

  Published Expected(const std::string& folder) override {
    Published p;
    p.argv0 = p.executable = folder + "/launch";
    p.script = folder + "/test.tcl";
    // The double slash is expected: the launcher's base directory keeps its final slash and the
    // library name adds another. For a folder /a this gives /a//tcl plus the version, while the
    // normalised form below has one slash.
    p.tclLibrary = folder + "//tcl" LAUNCHER_TCL_LINE;
    p.tkLibrary = folder + "//tk" LAUNCHER_TK_LINE;
    p.tclNormalised = folder + "/tcl" LAUNCHER_TCL_LINE;
    p.tkNormalised = folder + "/tk" LAUNCHER_TK_LINE;
    return p;
  }

  ProcessResult Run(const std::string& folder, const std::vector<std::string>& arguments,
                    const Inherited& inherited) override {
    ProcessOptions options = Options(folder, arguments);
    options.workingDirectory = inherited.workingDirectory;
    options.setEnv = inherited.setEnv;
    return RunProcess(options);
  }

  FailedStart RunFailing(const std::string& folder,
                         const std::vector<std::string>& arguments) override {
    FailedStart start;
    start.process = RunProcess(Options(folder, arguments));
    start.text = start.process.output;
    // Any output counts as a shown message, since failures are reported on standard error.
    start.shown = !start.text.empty();
    return start;
  }

  ProcessResult RunUntilErrorDialog(const std::string& folder) override {
    ProcessOptions options = Options(folder, {});
    options.stopWhen = [] { return WindowOfClassExists("ErrorDialog"); };
    return RunProcess(options);
  }

  bool ReportsOnStandardError() const override { return true; }

  std::string ScriptPath(const std::string& unixPath) override { return unixPath; }

  // Tk linked into the launcher is loaded from it, and nothing else may
  // provide it; a system-linked launcher loads the system's.
  std::string TkLoadedBy(const std::string&) override {
    return LAUNCHER_STATIC_TCLTK ? "load {} Tk" : "";
  }

  std::map<std::string, std::string> Record(const std::string& folder) override {
    return ReadRecord(folder);
  }

  // Tcl takes its system encoding from the locale: Latin-1 without one.
  std::vector<SystemEncoding> SystemEncodings() const override {
    return {{"C", "iso8859-1", {"", {"LC_ALL=C"}}},
            {"C.UTF-8", "utf-8", {"", {"LC_ALL=C.UTF-8"}}}};
  }

  // Empty because the encoding comes from the LC_ALL values above, which must be in the
  // environment before the process starts.
  void UseSystemEncoding(const std::string&, const std::string&) override {}

 private:
  static ProcessOptions Options(const std::string& folder,
                                const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.executable = folder + "/launch";
    // The first word is the full path, which Expected relies on when it gives argv0 and executable
    // the same value.
    options.argv = {options.executable};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.timeoutSeconds = 20;
    return options;
  }
};

}  // namespace

E2eHost& Host() {
  static NativeHost host;
  return host;
}
