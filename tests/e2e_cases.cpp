// The end-to-end behaviours both platforms share, written once and run
// through the test program's host (e2e_host.h): natively, and under Wine
// for each Windows architecture. What only one platform does stays in that
// platform's own tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_host.h"

namespace {

const char kFailureCaption[] = "application-specific initialization failed";
const std::string kTclDir = "tcl" LAUNCHER_TCL_LINE;
const std::string kTkDir = "tk" LAUNCHER_TK_LINE;

class SharedCases : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  }

  // A data-file argument that must never be evaluated as a script: it
  // would leave data-file-ran beside itself.
  std::string MakeDataFile(const std::string& folder) {
    WriteFile(folder + "/data.tcl",
              "close [open {" + Host().ScriptPath(folder + "/data-file-ran") + "} w]\n");
    return Host().ScriptPath(folder + "/data.tcl");
  }

  // Runs shell commands in `folder`.
  void SetUpFolder(const std::string& folder, const std::string& commands) {
    std::string command = "cd '" + folder + "' && " + commands;
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }
};

// The arguments and the locations, as the script finds them: blanks,
// braces and a dollar sign in the folder's own name reach Tcl as one
// directory, and each argument as it was given.
TEST_F(SharedCases, PublishesArgumentsAndLocations) {
  std::string folder =
      Host().MakeFolder("vars", "My {App} $x" + Host().OwnFolderCharacters());
  std::vector<std::string> args = {"plain", "two words", "{brace", "[bracket]",
                                   "\"quoted\"", "back\\slash", "$dollar", "",
                                   "tab\there"};
  for (const std::string& arg : Host().OwnArguments()) args.push_back(arg);
  ProcessResult result = Host().Run(folder, args);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");

  auto seen = Host().Record(folder);
  ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
  const Published expected = Host().Expected(folder);
  EXPECT_EQ(SplitTclList(seen["argv"]), args);
  EXPECT_EQ(seen["argc"], std::to_string(args.size()));
  EXPECT_EQ(seen["argv0"], expected.argv0);
  EXPECT_EQ(seen["tcl_interactive"], "0");
  EXPECT_EQ(seen["env_TCL_LIBRARY"], expected.tclLibrary);
  EXPECT_EQ(seen["env_TK_LIBRARY"], expected.tkLibrary);
  EXPECT_EQ(seen["tcl_libPath"], expected.tclLibrary);
  EXPECT_EQ(seen["script"], expected.script);
  EXPECT_EQ(seen["nameofexecutable"], expected.executable);
  EXPECT_EQ(seen["tk"], LAUNCHER_TK_LINE + std::string(".") +
                            seen["tcl"].substr(strlen(LAUNCHER_TCL_LINE) + 1));
  EXPECT_EQ(seen["tk_static"], "1");
  // Tcl and Tk were held to the folder's libraries, given in Tcl's own
  // normalised form.
  EXPECT_EQ(seen["tcl_library"], expected.tclNormalised);
  EXPECT_EQ(seen["info_library"], expected.tclNormalised);
  EXPECT_EQ(seen["tk_library"], expected.tkNormalised);
  EXPECT_EQ(seen["console"], "withdrawn");  // hidden: not interactive

  // The library directory is one element of auto_path, ahead of the ones Tk
  // adds during its own initialisation. Each element makes Tk read the
  // directory's tclIndex: the folder's Tcl library is there once, not in
  // Tcl's spelling as well.
  std::vector<std::string> autoPath = SplitTclList(seen["auto_path"]);
  auto ours = std::find(autoPath.begin(), autoPath.end(), expected.tclLibrary);
  EXPECT_NE(ours, autoPath.end()) << seen["auto_path"];
  EXPECT_EQ(std::count(autoPath.begin(), autoPath.end(), expected.tclNormalised), 0)
      << seen["auto_path"];
  auto tks = std::find(autoPath.begin(), autoPath.end(), expected.tkNormalised);
  EXPECT_GT(tks, ours) << seen["auto_path"];
  for (const auto& entry : autoPath) {
    const bool absolute = entry.rfind('/', 0) == 0 ||
        (entry.size() > 2 && entry[1] == ':' && (entry[2] == '/' || entry[2] == '\\'));
    EXPECT_TRUE(absolute) << "relative auto_path entry: " << entry;
  }
}

// A start-up script in the current directory and libraries named by the
// environment belong to someone else; each would leave a mark.
TEST_F(SharedCases, FindsItsFolderWhateverTheProcessInherits) {
  std::string folder = Host().MakeFolder("inherited");
  std::string elsewhere = MakeScratchDirectory("shared-inherited-elsewhere");
  const std::string marks = Host().ScriptPath(elsewhere);
  WriteFile(elsewhere + "/test.tcl",
            "close [open {" + marks + "/cwd-script-ran} w]; destroy .\n");
  WriteFile(elsewhere + "/init.tcl",
            "close [open {" + marks + "/inherited-library-ran} w]\n");
  WriteFile(elsewhere + "/tk.tcl",
            "close [open {" + marks + "/inherited-library-ran} w]\n");
  Inherited inherited;
  inherited.workingDirectory = elsewhere;
  inherited.setEnv = {"TCL_LIBRARY=" + marks, "TK_LIBRARY=" + marks};
  ProcessResult result = Host().Run(folder, {}, inherited);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = Host().Record(folder);
  const Published expected = Host().Expected(folder);
  EXPECT_EQ(seen["env_TCL_LIBRARY"], expected.tclLibrary);
  EXPECT_EQ(seen["env_TK_LIBRARY"], expected.tkLibrary);
  EXPECT_FALSE(FileExists(elsewhere + "/cwd-script-ran"));
  EXPECT_FALSE(FileExists(elsewhere + "/inherited-library-ran"));
}

// Tk is registered with its safe-interpreter procedure too, so a safe
// interpreter can load it and make widgets in a toplevel of its own.
TEST_F(SharedCases, SafeInterpreterGetsTk) {
  std::string folder = Host().MakeFolder("safe-tk");
  WriteFile(folder + "/test.tcl", ReadFile(FixturePath("safe_tk.tcl")));
  ProcessResult result = Host().Run(folder, {});
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  std::string seen = ReadFile(folder + "/safe.txt");
  EXPECT_EQ(seen.substr(0, seen.find_first_of("\r\n")), "1 1 Button") << seen;
}

// A handler the script installed before it failed gets the error once the
// event loop runs, with its trace, as any background error.
TEST_F(SharedCases, ScriptErrorsReachTheApplicationsHandler) {
  const std::string record =
      "set here [file dirname [info script]]\n"
      "proc record {message trace} {\n"
      "  set f [open [file join $::here handled.txt] w]\n"
      "  fconfigure $f -translation lf\n"
      "  puts -nonewline $f \"$message\\n---\\n$trace\"\n"
      "  close $f\n"
      "}\n";
  struct Case {
    const char* name;
    const char* handler;
  };
  const Case cases[] = {
      {"bgerror", "proc bgerror {message} {\n"
                  "  record $message $::errorInfo; destroy .\n"
                  "}\n"},
      {"interp-bgerror",
       "interp bgerror {} {apply {{message options} {\n"
       "  record $message [dict get $options -errorinfo]; destroy .\n"
       "}}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = Host().MakeFolder(std::string("handler-") + c.name);
    WriteFile(folder + "/test.tcl", record + c.handler + "error {the script failed}\n");
    ProcessResult result = Host().Run(folder, {});
    ASSERT_FALSE(result.timedOut) << "the handler never ran: " << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    ASSERT_TRUE(FileExists(folder + "/handled.txt"));
    std::string handled = ReadFile(folder + "/handled.txt");
    EXPECT_EQ(handled.rfind("the script failed\n---\nthe script failed\n", 0), 0u)
        << handled;
    EXPECT_NE(handled.find("test.tcl\" line 11)"), std::string::npos) << handled;
  }
}

// A failing or unusable start-up script: Tk's error dialog comes up once
// the event loop runs, and the loop keeps running; where the platform has
// standard error, the reason is there too.
TEST_F(SharedCases, FailedScriptShowsTheErrorDialog) {
  struct Case {
    const char* name;
    const char* setUp;   // shell commands run in the folder
    const char* reason;  // on standard error, after the script's path
  };
  const Case cases[] = {
      {"script-error", "echo 'error {the script failed}' > test.tcl", ""},
      {"script-missing", "rm test.tcl", "test.tcl\": no such file or directory"},
      {"script-is-directory", "rm test.tcl && mkdir test.tcl",
       "test.tcl\": illegal operation on a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = Host().MakeFolder(c.name);
    SetUpFolder(folder, c.setUp);
    ProcessResult result = Host().RunUntilErrorDialog(folder);
    EXPECT_TRUE(result.stopped) << "no error dialog; ended with " << result.status
                                << ": " << result.output;
    if (!Host().ReportsOnStandardError()) continue;
    std::string expected = *c.reason == '\0'
        ? std::string("Error in the start-up script: the script failed")
        : "Error in the start-up script: couldn't read file \"" + folder + "/" + c.reason;
    EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
  }
}

// Only the folder's own libraries count: a missing or unusable one is a
// failed start with Tcl's or Tk's reason, never a start on another
// installation's library; status 1, and the data file named on the command
// line is never evaluated.
TEST_F(SharedCases, LibrariesMissingOrSpoilt) {
  const char kNoInit[] = "Can't find a usable init.tcl";
  struct Case {
    const char* name;
    std::string setUp;
    const char* reason;
  };
  const Case cases[] = {
      {"no-tcl-library", "rm -r " + kTclDir, kNoInit},
      {"no-tk-library", "rm -r " + kTkDir, "Can't find a usable tk.tcl"},
      {"tcl-library-is-file", "rm -r " + kTclDir + " && touch " + kTclDir, kNoInit},
      // Tcl takes an empty init.tcl; Tk then misses Tcl's procedures.
      {"empty-init", ": > " + kTclDir + "/init.tcl",
       "invalid command name \"tcl_findLibrary\""},
      // Tcl falls back to the system's library after a failing init.tcl;
      // this one spoils the fallback as well.
      {"broken-init",
       "printf 'rename source {}\\nerror {broken init.tcl}\\n' > " + kTclDir + "/init.tcl",
       "broken init.tcl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = Host().MakeFolder(c.name);
    SetUpFolder(folder, c.setUp);
    FailedStart start = Host().RunFailing(folder, {MakeDataFile(folder)});
    EXPECT_TRUE(start.shown) << "the reason was not shown: " << start.process.output;
    EXPECT_NE(start.text.find(kFailureCaption), std::string::npos) << start.text;
    EXPECT_NE(start.text.find(c.reason), std::string::npos) << start.text;
    EXPECT_FALSE(start.process.timedOut);
    EXPECT_EQ(start.process.status, 1) << start.process.output;
    EXPECT_FALSE(FileExists(folder + "/data-file-ran"));
    EXPECT_TRUE(Host().Record(folder).empty());
  }
}

// Packages that a program requires come from inside its folder: Tcl's
// modules from tcl8/ beside the library, and Tk, in an interpreter of the
// program's own, by the folder's Tk index.
TEST_F(SharedCases, ModulesAndTkComeFromTheFolder) {
  std::string folder = Host().MakeFolder("packages");
  WriteFile(folder + "/test.tcl", ReadFile(FixturePath("packages.tcl")));
  ProcessResult result = Host().Run(folder, {"msgcat", "tcltest"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = Host().Record(folder);
  ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
  // Tcl writes the paths it loads from with forward slashes.
  const std::string modules = Host().ScriptPath(folder + "/tcl8/");
  for (const char* name : {"msgcat", "tcltest"}) {
    SCOPED_TRACE(name);
    auto package = SplitTclDict(seen[name]);
    ASSERT_EQ(package.count("error"), 0u) << package["error"];
    // A module's load script ends with the file it sources.
    std::string file = SplitTclList(package["ifneeded"]).back();
    ASSERT_EQ(file.rfind(modules, 0), 0u) << package["ifneeded"];
    EXPECT_TRUE(FileExists(folder + "/tcl8/" + file.substr(modules.size()))) << file;
  }
  auto tk = SplitTclDict(seen["child_tk"]);
  ASSERT_EQ(tk.count("error"), 0u) << tk["error"];
  EXPECT_EQ(tk["window"], "1");
  EXPECT_NE(tk["ifneeded"].find(Host().TkLoadedBy(folder)), std::string::npos)
      << tk["ifneeded"];
}

}  // namespace
