// The console's behaviours with either console setting under Wine: the
// Windows folder and the same launcher built with the other setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console_cases.h"
#include "e2e_support.h"
#include "wine_support.h"

namespace {

struct Folder {
  std::string setting;
  std::string source;
};

const Folder kFolders[] = {
    {LAUNCHER_WINDOWS_CONSOLE_SETTING, LAUNCHER_WINDOWS_FOLDER},
    {LAUNCHER_WINDOWS_OTHER_CONSOLE_SETTING, LAUNCHER_WINDOWS_OTHER_CONSOLE_FOLDER},
};

class WindowsConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  }

  // A copy of the folder with the setting's name in its executable's, so
  // that its windows can be told from those of tests running beside it.
  ProcessOptions Prepare(const Folder& folder, const std::string& test,
                         std::string* copy) {
    *copy = MakeScratchDirectory("console-" + test + "/" + folder.setting) + "/app";
    CopyApplicationFolder(*copy, folder.source);
    // The console's prompt names the current directory's last part.
    ProcessOptions options =
        WineOptions({*copy + "/launch.exe", "-name", "consoletable"});
    options.workingDirectory = MakeScratchDirectory("console-" + test + "/cwd");
    return options;
  }
};

// Where the process has no standard channels of its own, they are the
// console's. Wine starts a program slowly: the cases run four at a time,
// each in a copy of its own (Tk on Windows has no `send`, so the copies'
// application names do not meet).
TEST_F(WindowsConsoleTest, SameBehavioursWithEitherSetting) {
  constexpr int kSideBySide = 4;
  for (const Folder& folder : kFolders) {
    std::vector<std::string> copies;
    ProcessOptions options;
    for (int i = 0; i < kSideBySide; ++i) {
      std::string copy;
      options = Prepare(folder, "table" + std::to_string(i), &copy);
      copies.push_back(copy);
    }
    options.discardOutput = true;
    CheckConsoleCases(folder.setting, copies, true, [&](const std::string& copy) {
      ProcessOptions own = options;
      own.argv[1] = copy + "/launch.exe";  // after "wine"
      ProcessResult result = RunProcess(own);
      // With the output discarded, Wine's loader cannot say that it failed
      // to start the program (now and then under load): a run that failed
      // before its script wrote anything is tried once more, as RunProcess
      // does when it can read the loader's words.
      if (result.status != 0 && !result.timedOut &&
          !FileExists(copy + "/results.txt")) {
        result = RunProcess(own);
      }
      return result;
    });
  }
}

// Where it has them, they stay its own, and the console shows none of it.
TEST_F(WindowsConsoleTest, RealStandardChannelsStayTheProcesss) {
  for (const Folder& folder : kFolders) {
    SCOPED_TRACE(folder.setting);
    std::string copy;
    ProcessOptions options = Prepare(folder, "real", &copy);
    WriteFile(copy + "/test.tcl",
              "puts to-stdout; puts stderr to-stderr\n"
              "set f [open [file join [file dirname [info script]] shown.txt] w]\n"
              "puts -nonewline $f [console eval {.console get 1.0 output}]\n"
              "close $f\n"
              "destroy .\n");
    ProcessResult result = RunProcess(options);
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("to-stdout\r\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("to-stderr\r\n"), std::string::npos) << result.output;
    EXPECT_EQ(ReadFile(copy + "/shown.txt"), "");
  }
}

}  // namespace
