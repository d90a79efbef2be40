// What the Windows folder does with programs and folders that are not the
// sample's, where Windows differs: redirected standard channels and folder
// names the code page cannot spell, run under Wine.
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

// A folder whose name the ANSI code page cannot spell fails with a reason
// of the launcher's own; Tcl would otherwise look in a folder of '?'s. (The
// folder's broken libraries: e2e_cases.cpp.)
TEST_F(WindowsStartupTest, FoldersThatCannotStart) {
  struct Row {
    const char* name;
    const char* setUp;  // shell commands run in the folder
    const char* folderName;
    const char* reason;
  };
  const Row rows[] = {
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
