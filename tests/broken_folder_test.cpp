// Application folders a user can break: each must end in the application
// running or in a clear reason on standard error, never in a crash or in a
// process that waits with no window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"

namespace {

const std::string kTclDir = "/tcl" LAUNCHER_TCL_LINE;
const std::string kTkDir = "/tk" LAUNCHER_TK_LINE;
const uid_t kNobody = 65534;

enum Outcome {
  kRecords,      // the start-up script ran
  kShowsWindow,  // the event loop runs with the main window up
  kFailsWith,    // status 1 and the reason on standard error
  // Tk's error dialog is up and the reason is on standard error.
  kReportsScriptError,
};

// The class of the dialog in which Tk reports a background error.
const char kErrorDialogClass[] = "ErrorDialog";

struct Case {
  const char* name;
  std::string setUp;  // shell commands run in the folder
  Outcome outcome;
  const char* reason;
  bool asNobody;      // reading rights mean nothing to root
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  // Another user may be unable to reach the build tree (a checkout in a
  // private directory), so that user's folder lives under /tmp.
  char nobodysArea[] = "/tmp/launcher-broken-XXXXXX";
  struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
      if (!path.empty()) system(("rm -rf '" + path + "'").c_str());
    }
  } area;
  std::string folder;
  if (c.asNobody) {
    ASSERT_NE(mkdtemp(nobodysArea), nullptr);
    area.path = nobodysArea;
    ASSERT_EQ(chmod(nobodysArea, 0755), 0);
    folder = std::string(nobodysArea) + "/app";
  } else {
    folder = MakeScratchDirectory(std::string("broken-") + c.name);
  }
  CopyApplicationFolder(folder);
  std::string command = "cd '" + folder + "' && " + c.setUp;
  ASSERT_EQ(system(command.c_str()), 0) << command;
  // So that the folder, or what is left of it, is the user's to read.
  if (c.asNobody) {
    ASSERT_EQ(system(("chmod a+rwx '" + folder + "'").c_str()), 0);
  }

  // A name of its own, so that the window can be told from any other.
  std::string appName = std::string("broken-") + c.name;
  ProcessOptions options;
  options.executable = folder + "/launch";
  options.argv = {options.executable, "-name", appName};
  options.timeoutSeconds = 20;
  if (c.asNobody) options.runAsUser = kNobody;
  if (c.outcome == kShowsWindow) {
    options.stopWhen = [&] { return WindowExists(appName); };
  }
  if (c.outcome == kReportsScriptError) {
    options.stopWhen = [&] { return WindowOfClassExists(kErrorDialogClass); };
  }
  ProcessResult result = RunProcess(options);
  ASSERT_FALSE(result.timedOut) << "no window and no end: " << result.output;

  switch (c.outcome) {
    case kRecords:
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_FALSE(ReadRecord(folder).empty());
      break;
    case kShowsWindow:
      EXPECT_TRUE(result.stopped) << "ended with " << result.status << ": "
                                  << result.output;
      break;
    case kReportsScriptError:
      EXPECT_TRUE(result.stopped) << "ended with " << result.status << ": "
                                  << result.output;
      EXPECT_NE(result.output.find("Error in the start-up script: couldn't "
                                   "read file \"" + folder + "/" + c.reason),
                std::string::npos)
          << result.output;
      break;
    case kFailsWith:
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.output.find(c.reason), std::string::npos)
          << result.output;
      break;
  }
}

class BrokenFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  }
};

// Libraries and scripts that another user may not read: a failed start
// with the reason, or the script's error reported (what both platforms
// share: e2e_cases.cpp). An empty script is no error.
TEST_F(BrokenFolderTest, UnreadableFilesAndEmptyScript) {
  const Case cases[] = {
      {"unreadable-init", "chmod 000 ." + kTclDir + "/init.tcl", kFailsWith,
       "init.tcl\": permission denied", true},
      {"unreadable-tk", "chmod 000 ." + kTkDir + "/tk.tcl", kFailsWith,
       "tk.tcl\": permission denied", true},
      {"script-unreadable", "chmod 000 test.tcl", kReportsScriptError,
       "test.tcl\": permission denied", true},
      {"script-empty", ": > test.tcl", kShowsWindow, "", false},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(BrokenFolderTest, ScriptExitStatusIsKept) {
  std::string folder = MakeScratchDirectory("exit-3");
  CopyApplicationFolder(folder);
  WriteFile(folder + "/test.tcl", "exit 3\n");
  ProcessOptions options;
  options.executable = folder + "/launch";
  options.argv = {options.executable};
  ProcessResult result = RunProcess(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 3);
}

// A folder path that holds every byte a file name may hold. Without a
// locale each byte is a character of its own; in a UTF-8 locale only valid
// UTF-8 reads back as the same bytes, so that case keeps to ASCII and a few
// characters. Each name stays short enough for the 255-byte directory limit.
TEST_F(BrokenFolderTest, FolderNameWithEveryCharacter) {
  auto bytes = [](int from, int to) {
    std::string name;
    for (int byte = from; byte <= to; ++byte) {
      if (byte != '/') name += static_cast<char>(byte);
    }
    return name;
  };
  struct Case {
    const char* locale;
    std::string name;
  };
  const Case cases[] = {
      {nullptr, bytes(1, 127)},
      {nullptr, bytes(128, 255)},
      {"C.UTF-8", bytes(1, 127) + "\xc3\xa9\xe2\x82\xac\xe8\xa1\xa8"},  // é € 表
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : "no locale");
    std::string folder = MakeScratchDirectory("every-character") + "/" + c.name;
    CopyApplicationFolder(folder);
    ProcessOptions options;
    options.executable = folder + "/launch";
    options.argv = {options.executable};
    options.unsetEnv = {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"};
    if (c.locale != nullptr) options.setEnv = {std::string("LC_ALL=") + c.locale};
    ProcessResult result = RunProcess(options);
    ASSERT_FALSE(result.timedOut) << "the start-up script was not found";
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(ReadRecord(folder).empty());
  }
}

}  // namespace
