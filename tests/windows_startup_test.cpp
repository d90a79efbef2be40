// What the Windows folder does with programs and folders that are not the
// sample's: safe interpreters, failing start-up scripts, broken libraries and
// folder names the code page cannot spell, run under Wine.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "wine_support.h"

namespace {

const char kFailureCaption[] = "application-specific initialization failed";

class WindowsStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  }

  // A copy of the folder whose executable has a name of its own, so that
  // its windows can be told from those of tests running beside it.
  std::string MakeFolder(const std::string& name) {
    std::string folder = MakeScratchDirectory("win-start-" + name) + "/app";
    CopyWindowsFolder(folder);
    exe_ = folder + "/" + name + ".exe";
    EXPECT_EQ(rename((folder + "/launch.exe").c_str(), exe_.c_str()), 0);
    return folder;
  }
  std::string exe_;
};

TEST_F(WindowsStartupTest, SafeInterpreterGetsTk) {
  std::string folder = MakeFolder("safe-tk");
  WriteFile(folder + "/test.tcl",
            ReadFile(FixturePath("safe_tk.tcl")));
  ProcessResult result = RunProcess(WineOptions({exe_}));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  std::string seen = ReadFile(folder + "/safe.txt");
  EXPECT_EQ(seen.substr(0, seen.find_first_of("\r\n")), "1 1 Button") << seen;
}

// A program started with its standard streams redirected writes them in
// the system's code page (1252 here, where U+20AC is 0x80), as any Tcl
// program does: the channels Tk's main routine opens must not predate
// Tcl's system encoding.
TEST_F(WindowsStartupTest, RedirectedStandardChannelsUseTheCodePage) {
  std::string folder = MakeFolder("channels");
  WriteFile(folder + "/test.tcl",
            "set out [open [file join [file dirname [info script]] enc.txt] w]\n"
            "puts -nonewline $out \"[encoding system] [fconfigure stdout -encoding]\"\n"
            "close $out\n"
            "puts -nonewline stdout <\\u20ac>; flush stdout\n"
            "destroy .\n");
  ProcessResult result = RunProcess(WineOptions({exe_}));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(ReadFile(folder + "/enc.txt"), "cp1252 cp1252");
  EXPECT_NE(result.output.find("<\x80>"), std::string::npos) << result.output;
}

// A failing or unreadable script: Tk's error dialog comes up once the event
// loop runs, and the loop keeps running.
TEST_F(WindowsStartupTest, FailedScriptShowsTheErrorDialog) {
  struct Row {
    const char* name;
    const char* setUp;  // "error": a script that fails; "missing": none
  };
  const Row rows[] = {{"script-error", "error"}, {"script-missing", "missing"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string folder = MakeFolder(row.name);
    if (std::string(row.setUp) == "error") {
      WriteFile(folder + "/test.tcl", "error {the script failed}\n");
    } else {
      ASSERT_EQ(unlink((folder + "/test.tcl").c_str()), 0);
    }
    ProcessOptions options = WineOptions({exe_});
    options.timeoutSeconds = 60;
    const std::string windowClass = std::string(row.name) + ".exe";
    options.stopWhen = [&] {
      return WindowOfClassExists(windowClass, "Application Error");
    };
    ProcessResult result = RunProcess(options);
    EXPECT_TRUE(result.stopped) << "no error dialog; ended with "
                                << result.status << ": " << result.output;
  }
}

// A handler that the script installed before failing gets the message.
TEST_F(WindowsStartupTest, FailedScriptReachesTheApplicationsHandler) {
  std::string folder = MakeFolder("script-handler");
  WriteFile(folder + "/test.tcl",
            "set here [file dirname [info script]]\n"
            "proc bgerror {message} {\n"
            "  set f [open [file join $::here handled.txt] w]\n"
            "  puts -nonewline $f \"$message|$::errorInfo\"\n"
            "  close $f\n"
            "  destroy .\n"
            "}\n"
            "error {the script failed}\n");
  ProcessResult result = RunProcess(WineOptions({exe_}));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  std::string handled = ReadFile(folder + "/handled.txt");
  EXPECT_EQ(handled.rfind("the script failed|the script failed", 0), 0u)
      << handled;
  EXPECT_NE(handled.find("test.tcl\" line 8)"), std::string::npos) << handled;
}

// Only the folder's own libraries count: without them the start fails with
// Tcl's or Tk's reason instead of running on libraries found elsewhere.
// A folder whose name the ANSI code page cannot spell fails with a reason
// of the launcher's own; Tcl would otherwise look in a folder of '?'s.
TEST_F(WindowsStartupTest, FoldersThatCannotStart) {
  struct Row {
    const char* name;
    const char* setUp;  // shell commands run in the folder
    const char* folderName;
    const char* reason;
  };
  const Row rows[] = {
      {"no-tcl-library", "rm -r tcl" LAUNCHER_TCL_LINE, "app",
       "Can't find a usable init.tcl"},
      {"no-tk-library", "rm -r tk" LAUNCHER_TK_LINE, "app",
       "Can't find a usable tk.tcl"},
      // Tcl takes an empty init.tcl; Tk then misses Tcl's procedures.
      {"empty-init", ": > tcl" LAUNCHER_TCL_LINE "/init.tcl", "app",
       "invalid command name \"tcl_findLibrary\""},
      // Cyrillic, which code page 1252 lacks.
      {"not-in-code-page", ":",
       "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbe\xd0\xb6\xd0\xb5\xd0\xbd\xd0\xb8"
       "\xd0\xb5",
       "that the system's code page cannot represent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string folder = MakeScratchDirectory(std::string("win-start-") + row.name) +
                         "/" + row.folderName;
    CopyWindowsFolder(folder);
    std::string command = "cd '" + folder + "' && " + row.setUp;
    ASSERT_EQ(system(command.c_str()), 0) << command;
    std::string exe = folder + "/" + row.name + ".exe";
    ASSERT_EQ(rename((folder + "/launch.exe").c_str(), exe.c_str()), 0);
    MessageBoxRun run = RunClosingMessageBox(WineOptions({exe}), WindowsPath(exe));
    EXPECT_TRUE(run.shown) << "no message box; " << run.program.output;
    EXPECT_EQ(run.caption, kFailureCaption);
    EXPECT_NE(run.text.find(row.reason), std::string::npos) << run.text;
    EXPECT_FALSE(run.program.timedOut);
    EXPECT_EQ(run.program.status, 1) << run.program.output;
    EXPECT_TRUE(ReadWindowsRecord(folder).empty());
  }
}

}  // namespace
