// The Wine host of the shared end-to-end cases: a Windows folder under
// Wine, its launcher renamed for each case, so that message boxes and
// windows can be told apart.
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_host.h"
#include "wine_support.h"

namespace {

class WineHost : public E2eHost {
 public:
  std::string MakeFolder(const std::string& name, const std::string& leaf,
                         const std::string& source) override {
    std::string folder = MakeScratchDirectory("shared-" + name) + "/" + leaf;
    if (source.empty()) {
      CopyWindowsFolder(folder);
    } else {
      CopyApplicationFolder(folder, source);
    }
    rename((folder + "/launch.exe").c_str(), (folder + "/" + name + ".exe").c_str());
    names_[folder] = name;
    return folder;
  }

  // A character of code page 1252 beyond ASCII: Wine converts the folder's
  // name to it, and the launcher back.
  std::string OwnFolderCharacters() const override { return " caf\xc3\xa9"; }

  // Wine quotes these into the command line by the same rules that the
  // launcher splits by.
  std::vector<std::string> OwnArguments() const override {
    return {"trailing\\", "blank and trailing\\", "two \\\\\"x", "caf\xc3\xa9"};
  }

  // The folder's drive and directory keep their final backslash, and the
  // libraries are joined with a slash; argv0 is as Wine quotes it.
  Published Expected(const std::string& folder) override {
    Published p;
    const std::string base = WindowsPath(folder) + "\\";
    p.argv0 = base + names_[folder] + ".exe";
    p.script = base + "test.tcl";
    p.executable = "Z:" + folder + "/" + names_[folder] + ".exe";
    p.tclLibrary = base + "/tcl" LAUNCHER_TCL_LINE;
    p.tkLibrary = base + "/tk" LAUNCHER_TK_LINE;
    p.tclNormalised = "Z:" + folder + "/tcl" LAUNCHER_TCL_LINE;
    p.tkNormalised = "Z:" + folder + "/tk" LAUNCHER_TK_LINE;
    return p;
  }

  ProcessResult Run(const std::string& folder, const std::vector<std::string>& arguments,
                    const Inherited& inherited) override {
    ProcessOptions options = Options(folder, arguments);
    options.workingDirectory = inherited.workingDirectory;
    for (const std::string& entry : inherited.setEnv) SetEnvironment(&options, entry);
    return RunProcess(options);
  }

  FailedStart RunFailing(const std::string& folder,
                         const std::vector<std::string>& arguments) override {
    MessageBoxRun box = RunClosingMessageBox(Options(folder, arguments),
                                             WindowsPath(Executable(folder)));
    FailedStart start;
    start.process = box.program;
    start.shown = box.shown;
    start.text = box.caption + "\n" + box.text;
    return start;
  }

  ProcessResult RunUntilErrorDialog(const std::string& folder) override {
    ProcessOptions options = Options(folder, {});
    const std::string windowClass = names_[folder] + ".exe";
    options.stopWhen = [windowClass] {
      return WindowOfClassExists(windowClass, "Application Error");
    };
    return RunProcess(options);
  }

  bool ReportsOnStandardError() const override { return false; }

  bool SelfContained() const override { return true; }

  std::string OtherConsoleFolder() const override {
    return LAUNCHER_WINDOWS_OTHER_CONSOLE_FOLDER;
  }

  std::string ScriptPath(const std::string& unixPath) override {
    return "Z:" + unixPath;
  }

  std::string TkLoadedBy(const std::string& folder) override {
    return ScriptPath(folder) + "/" LAUNCHER_TK_DLL;
  }

  std::map<std::string, std::string> Record(const std::string& folder) override {
    return ReadWindowsRecord(folder);
  }

  // The tests' locale gives code page 1252; the launcher built with the
  // other setting of LAUNCHER_CODE_PAGE asks for UTF-8.
  std::vector<SystemEncoding> SystemEncodings() const override {
    return {{"system", "cp1252", {}}, {"utf-8", "utf-8", {}}};
  }

  void UseSystemEncoding(const std::string& folder, const std::string& name) override {
    if (name != "utf-8") return;
    WriteFile(Executable(folder), ReadFile(WindowsTool("launch-utf-8.exe")));
  }

 private:
  std::string Executable(const std::string& folder) {
    return folder + "/" + names_[folder] + ".exe";
  }

  ProcessOptions Options(const std::string& folder,
                         const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {Executable(folder)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return WineOptions(words);
  }

  std::map<std::string, std::string> names_;
};

}  // namespace

E2eHost& Host() {
  static WineHost host;
  return host;
}
