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
  std::string MakeFolder(const std::string& name) override {
    std::string folder = MakeScratchDirectory("shared-" + name) + "/app";
    CopyWindowsFolder(folder);
    rename((folder + "/launch.exe").c_str(), (folder + "/" + name + ".exe").c_str());
    names_[folder] = name;
    return folder;
  }

  ProcessResult Run(const std::string& folder,
                    const std::vector<std::string>& arguments) override {
    return RunProcess(Options(folder, arguments));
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

  std::string ScriptPath(const std::string& unixPath) override {
    return "Z:" + unixPath;
  }

  std::string TkLoadedBy(const std::string& folder) override {
    return ScriptPath(folder) + "/tk86.dll";
  }

  std::map<std::string, std::string> Record(const std::string& folder) override {
    return ReadWindowsRecord(folder);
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
