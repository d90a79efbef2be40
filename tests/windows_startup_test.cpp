// What the Windows folder does with programs and folders that are not the
// sample's, where Windows differs: redirected standard channels and folder
// names the code page cannot spell, run under Wine.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
// of the launcher's own; Tcl would otherwise look in a folder of '?'s. A
// program whose own name it cannot spell is told from it, naming the name.
// (The folder's broken libraries: e2e_cases.cpp.)
TEST_F(WindowsStartupTest, FoldersThatCannotStart) {
  // Cyrillic, which code page 1252 lacks.
  const std::string kCyrillic =
      "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbe\xd0\xb6\xd0\xb5\xd0\xbd\xd0\xb8"
      "\xd0\xb5";
  struct Row {
    const char* name;
    const char* setUp;  // shell commands run in the folder
    std::string folderName;
    std::string exeName;  // empty: the row's name
    std::string reason;
  };
  const Row rows[] = {
      {"not-in-code-page", ":", kCyrillic, "",
       "its path holds characters that the system's code page cannot represent"},
      {"name-not-in-code-page", ":", "plain", kCyrillic,
       "the program's own file name, " + kCyrillic +
           ".exe, holds characters that the system's code page cannot represent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string folder = MakeScratchDirectory(std::string("win-start-") + row.name) +
                         "/" + row.folderName;
    CopyWindowsFolder(folder);
    std::string command = "cd '" + folder + "' && " + row.setUp;
    ASSERT_EQ(system(command.c_str()), 0) << command;
    std::string exe =
        folder + "/" + (row.exeName.empty() ? row.name : row.exeName) + ".exe";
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

// Whether Wine starts a program at `exe` (spawn.exe, copied there).
bool WineStarts(const std::string& exe) {
  std::string command = "cp '" + WindowsTool("spawn.exe") + "' '" + exe + "'";
  if (system(command.c_str()) != 0) return false;
  ProcessOptions options = WineOptions({exe});
  SetEnvironment(&options, "SPAWN_ECHO_COMMAND_LINE=1");
  ProcessResult result = RunProcess(options);
  unlink(exe.c_str());
  return result.status == 0 && result.output.rfind("x", 0) == 0;
}

// Tcl reads the program's path and TCL_LIBRARY into buffers of 260
// characters (MAX_PATH), terminator included: the launcher refuses a
// folder where either would not fit, naming it, and one character less
// starts with both intact. With a short program name TCL_LIBRARY, the
// folder, a backslash and "/tcl8.6", is the longer of the two.
TEST_F(WindowsStartupTest, PathLimitsAreMetBeforeTcl) {
  struct Row {
    const char* name;
    size_t folderLength;  // the folder's Windows path, drive included
    const char* exeName;
    bool starts;
  };
  const size_t kLibraryExtra = strlen("\\/tcl" LAUNCHER_TCL_LINE);
  const Row rows[] = {
      {"program path of 259", 259 - strlen("\\launch.exe"), "launch", true},
      {"program path of 260", 260 - strlen("\\launch.exe"), "launch", false},
      {"library path of 259", 259 - kLibraryExtra, "a", true},
      {"library path of 260", 260 - kLibraryExtra, "a", false},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string scratch = MakeScratchDirectory("win-limit-" + std::to_string(index++));
    ASSERT_LT(WindowsPath(scratch).size() + 2, row.folderLength) << "scratch path too long";
    std::string folder = scratch;
    // Parts of 60 characters, and a last one of 1 to 61.
    while (row.folderLength - WindowsPath(folder).size() >= 63) {
      folder += "/" + std::string(60, 'd');
    }
    folder += "/" + std::string(row.folderLength - WindowsPath(folder).size() - 1, 'e');
    ASSERT_EQ(WindowsPath(folder).size(), row.folderLength);
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string exe = folder + "/" + row.exeName + ".exe";
    if (!WineStarts(exe)) {
      // Wine's 64-bit loader, like Windows itself, starts no program whose
      // path does not fit MAX_PATH.
      printf("note: Wine starts no program at this path: '%s' not run\n", row.name);
      continue;
    }
    CopyWindowsFolder(folder);
    ASSERT_EQ(rename((folder + "/launch.exe").c_str(), exe.c_str()), 0);
    WriteFile(folder + "/test.tcl",
              "set out [open [file join [file dirname [info script]] seen.txt] w]\n"
              "puts -nonewline $out [list encoding [encoding system]"
              " nameofexecutable [info nameofexecutable]]\n"
              "close $out\ndestroy .\n");
    if (row.starts) {
      ProcessResult result = RunProcess(WineOptions({exe}));
      ASSERT_FALSE(result.timedOut) << result.output;
      EXPECT_EQ(result.status, 0) << result.output;
      auto seen = ReadWindowsRecord(folder);
      ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
      EXPECT_EQ(seen["encoding"], "cp1252");
      EXPECT_EQ(seen["nameofexecutable"], "Z:" + exe);
      continue;
    }
    MessageBoxRun run = RunClosingMessageBox(WineOptions({exe}), WindowsPath(exe));
    EXPECT_TRUE(run.shown) << "no message box; " << run.program.output;
    EXPECT_EQ(run.caption, kFailureCaption);
    EXPECT_NE(run.text.find("folder " + WindowsPath(folder) +
                            ": the path of its program file or of its libraries"
                            " would reach 260 characters"),
              std::string::npos)
        << run.text;
    EXPECT_EQ(run.program.status, 1) << run.program.output;
    EXPECT_TRUE(ReadWindowsRecord(folder).empty());
  }
}

}  // namespace
