// The laid-out application folder, run as a whole process against the real
// Tcl and Tk and a real X server: what only the native launcher does (what
// both platforms share: e2e_cases.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string kLibrarySuffix = "/tcl" LAUNCHER_TCL_LINE;
const std::string kTkSuffix = "/tk" LAUNCHER_TK_LINE;

// A data-file argument that must never be evaluated as a script.
std::string MakeDataFile(const std::string& dir) {
  std::string marker = dir + "/data-file-ran";
  WriteFile(dir + "/data.tcl", "set f [open {" + marker + "} w]; close $f\n");
  return dir + "/data.tcl";
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "these tests need an X server; run them through scripts/test.sh";
  }

  ProcessResult Run(const std::string& folder,
                    const std::vector<std::string>& args,
                    ProcessOptions options = ProcessOptions()) {
    options.executable = folder + "/launch";
    if (options.argv.empty()) options.argv.push_back(options.executable);
    for (const auto& arg : args) options.argv.push_back(arg);
    return RunProcess(options);
  }
};

TEST_F(LauncherTest, CommandLineWithOnlyTheProgram) {
  std::string folder = MakeScratchDirectory("only-program");
  CopyApplicationFolder(folder);
  ProcessResult result = Run(folder, {});
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadRecord(folder);
  EXPECT_EQ(seen["argv"], "");
  EXPECT_EQ(seen["argc"], "0");
}

TEST_F(LauncherTest, RunsFromASymlinkAndUnderAnotherProgramName) {
  std::string scratch = MakeScratchDirectory("symlink");
  std::string folder = scratch + "/app";
  CopyApplicationFolder(folder);
  std::string link = scratch + "/bin/launch-alias";
  MakeScratchDirectory("symlink/bin");
  ASSERT_EQ(symlink((folder + "/launch").c_str(), link.c_str()), 0);

  ProcessOptions options;
  options.executable = link;
  options.argv = {"launch-alias", "x"};  // names no file on PATH
  options.workingDirectory = scratch;
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadRecord(folder);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen["argv0"], "launch-alias");
  EXPECT_EQ(seen["argv"], "x");
  EXPECT_EQ(seen["nameofexecutable"], folder + "/launch");
  for (const auto& entry : SplitTclList(seen["auto_path"])) {
    EXPECT_EQ(entry[0], '/') << "relative auto_path entry: " << entry;
  }
}

// Since Linux 5.18 the kernel hands a program started with no words at all
// one empty word instead; older kernels pass none, and the launcher then
// takes its executable's path as the program's name.
TEST_F(LauncherTest, EmptyArgumentVectorStillStarts) {
  std::string folder = MakeScratchDirectory("empty-argv");
  CopyApplicationFolder(folder);
  ProcessOptions options;
  options.executable = folder + "/launch";
  options.argv = {};  // execve with no words at all
  ProcessResult result = RunProcess(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadRecord(folder);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen["argv0"] == folder + "/launch" || seen["argv0"] == "")
      << seen["argv0"];
  EXPECT_EQ(seen["argc"], "0");
  EXPECT_EQ(seen["argv"], "");
  EXPECT_EQ(seen["nameofexecutable"], folder + "/launch");
}

TEST_F(LauncherTest, ScriptErrorsStillEndWithStatusZero) {
  std::string folder = MakeScratchDirectory("script-error");
  CopyApplicationFolder(folder);
  WriteFile(folder + "/test.tcl", "after 200 {destroy .}\nerror {the script failed}\n");
  ProcessResult result = Run(folder, {});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  // The message and where it came from, on the real standard error.
  EXPECT_NE(result.output.find("Error in the start-up script: the script failed\n"
                               "    while executing\n\"error {the script failed}\""),
            std::string::npos) << result.output;
  EXPECT_NE(result.output.find("(file \"" + folder + "/test.tcl\" line 2)"),
            std::string::npos) << result.output;
}

TEST_F(LauncherTest, MissingScriptStillRunsTheEventLoop) {
  std::string folder = MakeScratchDirectory("no-script");
  CopyApplicationFolder(folder);
  unlink((folder + "/test.tcl").c_str());
  ProcessOptions options;
  options.timeoutSeconds = 3;
  ProcessResult result = Run(folder, {}, options);
  EXPECT_TRUE(result.timedOut) << "exited early with " << result.status << ": "
                               << result.output;
  EXPECT_EQ(result.output,
            "Error in the start-up script: couldn't read file \"" + folder +
                "/test.tcl\": no such file or directory\n");
}

TEST_F(LauncherTest, TkOptionsAreTakenByTk) {
  std::string folder = MakeScratchDirectory("tk-options");
  CopyApplicationFolder(folder);
  ProcessResult result = Run(folder, {"-name", "sample", "data"});
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadRecord(folder);
  EXPECT_EQ(seen["argv"], "data");
  EXPECT_EQ(seen["argc"], "1");
}

// Non-ASCII bytes in the folder's name and the arguments, read in the
// process's locale: Latin-1 without one, UTF-8 with one.
TEST_F(LauncherTest, NonAsciiFolderAndArguments) {
  struct Case {
    const char* locale;
    const char* expectedArgument;  // the argument as Tcl reads it, in UTF-8
  };
  const Case cases[] = {
      {nullptr, "caf\xc3\x83\xc2\xa9"},  // each byte one character
      {"C.UTF-8", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : "no locale");
    std::string scratch = MakeScratchDirectory("non-ascii");
    std::string folder = scratch + "/caf\xc3\xa9";
    CopyApplicationFolder(folder);
    ProcessOptions options;
    options.unsetEnv = {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"};
    if (c.locale != nullptr) options.setEnv = {std::string("LC_ALL=") + c.locale};
    ProcessResult result = Run(folder, {"caf\xc3\xa9"}, options);
    ASSERT_FALSE(result.timedOut) << "the start-up script was not found";
    EXPECT_EQ(result.status, 0) << result.output;
    auto seen = ReadRecord(folder);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen["argv"], c.expectedArgument);
    // The folder's name went through the same conversion as the argument.
    std::string expectedFolder = scratch + "/" + c.expectedArgument;
    EXPECT_EQ(seen["script"], expectedFolder + "/test.tcl");
  }
}

// Each failed start: the reason on standard error, status 1, and the data
// file named on the command line never evaluated (the folder's libraries:
// e2e_cases.cpp).
TEST_F(LauncherTest, FailedTkInitialisationIsReported) {
  std::string folder = MakeScratchDirectory("no-display") + "/app";
  CopyApplicationFolder(folder);
  std::string dataFile = MakeDataFile(folder);
  ProcessOptions options;
  options.unsetEnv = {"DISPLAY"};
  ProcessResult result = Run(folder, {dataFile}, options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("no display name"), std::string::npos)
      << result.output;
  EXPECT_FALSE(FileExists(folder + "/data-file-ran"));
}

TEST_F(LauncherTest, WrongTclLineIsRefused) {
  const char* wrongLine = getenv("LAUNCHER_WRONG_LINE_FOLDER");
  ASSERT_NE(wrongLine, nullptr) << "needs the folder built for another Tcl line";
  std::string folder = MakeScratchDirectory("wrong-line") + "/app";
  std::string command = std::string("cp -a '") + wrongLine + "/.' '" + folder +
                        "/' 2>/dev/null || (mkdir -p '" + folder + "' && cp -a '" +
                        wrongLine + "/.' '" + folder + "/')";
  ASSERT_EQ(system(command.c_str()), 0);
  std::string dataFile = MakeDataFile(folder);
  ProcessResult result = Run(folder, {dataFile});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("version conflict for package \"Tcl\""),
            std::string::npos) << result.output;
  EXPECT_FALSE(FileExists(folder + "/data-file-ran"));
}

// A directory part longer than 255 bytes would be cut inside the folder's
// name, and a path longer than 1023 bytes does not fit at all: both must fail
// rather than use places beside the install.
TEST_F(LauncherTest, OverlongLocationsAreRefused) {
  const size_t kPathCapacityForTest = 1024;
  struct Case {
    size_t folderLength;
    const char* reason;
  };
  const Case cases[] = {{300, "longer than 255 bytes"},
                        {1100, "longer than 1023 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folderLength);
    std::string parent = MakeScratchDirectory("long");
    std::string folder = parent;
    while (folder.size() < c.folderLength) folder += "/" + std::string(60, 'd');
    CopyApplicationFolder(folder);
    // Where a cut directory part would look for the script.
    std::string cutBase = folder.substr(0, 255);
    std::string decoy = cutBase + "test.tcl";
    size_t slash = cutBase.rfind('/');
    if (access(cutBase.substr(0, slash).c_str(), W_OK) == 0) {
      WriteFile(decoy, "close [open {" + parent + "/decoy-ran} w]\n");
    }
    std::string dataFile = MakeDataFile(parent);
    ProcessResult result = Run(folder, {dataFile});
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
    if (c.folderLength < kPathCapacityForTest) {
      // The whole path is what is too long, and the message names it.
      EXPECT_NE(result.output.find("folder " + folder + ": its path is"),
                std::string::npos)
          << result.output;
    }
    EXPECT_FALSE(FileExists(parent + "/decoy-ran"));
    EXPECT_FALSE(FileExists(parent + "/data-file-ran"));
    EXPECT_TRUE(ReadRecord(folder).empty());
  }
}

// The 255-byte rule counts the folder's path, not the separator after it:
// a folder of 255 bytes starts, one of 256 is refused, naming it.
TEST_F(LauncherTest, AFolderOf255BytesIsTheLongestTaken) {
  for (size_t length : {255u, 256u}) {
    SCOPED_TRACE(length);
    std::string folder = MakeScratchDirectory("folder-" + std::to_string(length));
    ASSERT_LT(folder.size() + 3, length);
    // Parts of 60 bytes, and a last one of 1 to 61.
    while (length - folder.size() >= 63) folder += "/" + std::string(60, 'd');
    folder += "/" + std::string(length - folder.size() - 1, 'e');
    ASSERT_EQ(folder.size(), length);
    CopyApplicationFolder(folder);
    ProcessResult result = Run(folder, {});
    ASSERT_FALSE(result.timedOut);
    if (length == 255) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_FALSE(ReadRecord(folder).empty()) << result.output;
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.output.find("folder " + folder + ": its path is longer than 255 bytes"),
                std::string::npos)
          << result.output;
      EXPECT_TRUE(ReadRecord(folder).empty());
    }
  }
}

}  // namespace
