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
// Tcl 9 reads every script without -encoding as UTF-8 and refuses bytes
// that are not (its encodings are strict by default), as Tcl 9 does
// everywhere; 8.6, as our Tcl has it, reads such a script in the system
// encoding instead.
const bool kTcl9 = LAUNCHER_TCL_MAJOR >= 9;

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
  // The folder's lib/ is there once, in Tcl's normalised form, and not in
  // the spelling of the folder's own path as well (Windows' backslashes):
  // each spelling is one more directory for every package search to walk.
  const std::string lib =
      expected.tclNormalised.substr(0, expected.tclNormalised.rfind('/')) + "/lib";
  const std::string tclDir = "/tcl" LAUNCHER_TCL_LINE;
  const std::string folderSpelling =
      expected.tclLibrary.substr(0, expected.tclLibrary.size() - tclDir.size()) + "lib";
  EXPECT_EQ(std::count(autoPath.begin(), autoPath.end(), lib), 1) << seen["auto_path"];
  if (folderSpelling != lib) {
    EXPECT_EQ(std::count(autoPath.begin(), autoPath.end(), folderSpelling), 0)
        << seen["auto_path"];
  }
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

// Scripts as editors save them, in UTF-8, read the same whatever the system
// encoding: the start-up script and every file it sources, in a child and a
// safe interpreter too; a file that is not UTF-8 is read in the system
// encoding, as before, and an encoding the script names wins.
TEST_F(SharedCases, ScriptsReadAsUtf8WhateverTheSystemEncoding) {
  // Latin, Cyrillic and CJK: "Zoë Müller — Жук 中文 New…".
  const std::string literal =
      "Zo\xc3\xab M\xc3\xbcller \xe2\x80\x94 \xd0\x96\xd1\x83\xd0\xba "
      "\xe4\xb8\xad\xe6\x96\x87 New\xe2\x80\xa6";
  // The literal's bytes each read as one character, as iso8859-1 names.
  std::string eachByte;
  for (unsigned char c : literal) {
    if (c < 0x80) {
      eachByte += static_cast<char>(c);
    } else {
      eachByte += static_cast<char>(0xc0 | (c >> 6));
      eachByte += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  for (const SystemEncoding& encoding : Host().SystemEncodings()) {
    SCOPED_TRACE(encoding.name);
    // A build on the system's Tcl reads as that Tcl does, in the system
    // encoding.
    if (!Host().SelfContained() && encoding.tclName != "utf-8") continue;
    std::string folder = Host().MakeFolder("script-encoding-" + encoding.name);
    Host().UseSystemEncoding(folder, encoding.name);
    WriteFile(folder + "/test.tcl", ReadFile(FixturePath("script_encoding.tcl")));
    WriteFile(folder + "/utf8.tcl", "set sourced \"" + literal + "\"\n");
    WriteFile(folder + "/cp1252.tcl", "set legacy \"Zo\xeb M\xfcller\"\n");
    ProcessResult result = Host().Run(folder, {}, encoding.inherited);
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    auto seen = Host().Record(folder);
    ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
    EXPECT_EQ(seen["encoding"], encoding.tclName);
    for (const char* read : {"main", "sourced", "child", "safe", "label"}) {
      EXPECT_EQ(seen[read], literal) << read;
    }
    EXPECT_EQ(ReadFile(folder + "/literal.txt"), literal);
    if (kTcl9) {
      // Refused with Tcl's reason, naming the file; with its encoding
      // named it reads as it should.
      EXPECT_EQ(seen["legacy"].rfind("error {couldn't read file ", 0), 0u) << seen["legacy"];
      EXPECT_NE(seen["legacy"].find("cp1252.tcl"), std::string::npos) << seen["legacy"];
    } else {
      EXPECT_EQ(seen["legacy"], "Zo\xc3\xab M\xc3\xbcller");
    }
    EXPECT_EQ(seen["legacy_named"], "Zo\xc3\xab M\xc3\xbcller");
    EXPECT_EQ(seen["named"], eachByte);
  }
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
       kTcl9 ? "test.tcl\": is a directory" : "test.tcl\": illegal operation on a directory"},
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
  // "Can't find ..." on 8.6, "Cannot find ..." on 9.0.
  const char kNoInit[] = "find a usable init.tcl";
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
  const std::string modules = Host().ScriptPath(folder + "/" LAUNCHER_TCL_MODULES_DIR "/");
  for (const char* name : {"msgcat", "tcltest"}) {
    SCOPED_TRACE(name);
    auto package = SplitTclDict(seen[name]);
    ASSERT_EQ(package.count("error"), 0u) << package["error"];
    // A module's load script ends with the file it sources.
    std::string file = SplitTclList(package["ifneeded"]).back();
    ASSERT_EQ(file.rfind(modules, 0), 0u) << package["ifneeded"];
    EXPECT_TRUE(FileExists(folder + "/" LAUNCHER_TCL_MODULES_DIR "/" + file.substr(modules.size())))
        << file;
  }
  auto tk = SplitTclDict(seen["child_tk"]);
  ASSERT_EQ(tk.count("error"), 0u) << tk["error"];
  EXPECT_EQ(tk["window"], "1");
  EXPECT_NE(tk["ifneeded"].find(Host().TkLoadedBy(folder)), std::string::npos)
      << tk["ifneeded"];
}

// A package may point its library's environment variable at its own
// directory and leave the search to tcl_findLibrary: inside the folder that
// counts in every interpreter (the first, a child, Tk's console), with
// either console setting. An environment variable or a preset library
// variable that names a directory beside the folder counts only where Tcl
// keeps all of its paths.
TEST_F(SharedCases, PackagesNameTheirOwnLibraries) {
  const std::string other = Host().OtherConsoleFolder();
  ASSERT_NE(other, "") << "needs the folder built with the other console setting";
  // foo's index names its own directory; bar's names none.
  const char kFooIndex[] =
      "package ifneeded foo 1.0 [list apply {{dir} {\n"
      "  set ::env(FOO_LIBRARY) [file join $dir library]\n"
      "  tcl_findLibrary foo 1.0 1.0 foo.tcl FOO_LIBRARY foo_library\n"
      "  package provide foo 1.0\n"
      "}} $dir]\n";
  const char kBarIndex[] =
      "package ifneeded bar 1.0 [list apply {{dir} {\n"
      "  tcl_findLibrary bar 1.0 1.0 bar.tcl BAR_LIBRARY bar_library\n"
      "  package provide bar 1.0\n"
      "}} $dir]\n";
  for (const std::string& source : {std::string(), other}) {
    SCOPED_TRACE(source.empty() ? "own console setting" : "other console setting");
    std::string folder = Host().MakeFolder(
        source.empty() ? "own-library" : "own-library-other", "app", source);
    WriteFile(folder + "/test.tcl", ReadFile(FixturePath("find_library.tcl")));
    const std::string outside = folder.substr(0, folder.rfind('/'));
    // Neither package directory is one tcl_findLibrary's own search finds.
    SetUpFolder(folder, "mkdir -p lib/foo-package/library lib/bar-package");
    SetUpFolder(outside, "mkdir -p elsewhere/foo elsewhere/bar");
    WriteFile(folder + "/lib/foo-package/pkgIndex.tcl", kFooIndex);
    WriteFile(folder + "/lib/foo-package/library/foo.tcl", "proc foo_from {} {return inside}\n");
    WriteFile(folder + "/lib/bar-package/pkgIndex.tcl", kBarIndex);
    for (const char* name : {"foo", "bar"}) {
      WriteFile(outside + "/elsewhere/" + name + "/" + name + ".tcl",
                std::string("proc ") + name + "_from {} {return outside}\n");
    }

    ProcessResult result = Host().Run(folder, {Host().ScriptPath(outside + "/elsewhere")});
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    auto seen = Host().Record(folder);
    ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
    const bool own = Host().SelfContained();
    for (const char* interp : {"first", "child", "console"}) {
      SCOPED_TRACE(interp);
      auto report = SplitTclDict(seen[interp]);
      // Only the first interpreter has no foo_library preset.
      const bool preset = std::string(interp) != "first";
      EXPECT_EQ(report["foo"], own || !preset ? "inside" : "outside") << seen[interp];
      EXPECT_EQ(report["bar"], own ? "error" : "outside") << seen[interp];
    }
  }
}

// A path as the folder's: backslashes as slashes, no drive, no doubled
// slash, links resolved; whether it is `folder` or lies inside it.
std::string Plain(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() > 1 && path[1] == ':') path = path.substr(2);
  std::string plain;
  for (char c : path) {
    if (c != '/' || plain.empty() || plain.back() != '/') plain += c;
  }
  char* real = realpath(plain.c_str(), nullptr);
  if (real != nullptr) plain = real;
  free(real);
  return plain;
}

bool Inside(const std::string& path, const std::string& folder) {
  const std::string p = Plain(path);
  const std::string f = Plain(folder);
  return p == f || p.rfind(f + "/", 0) == 0;
}

// Whatever the script does to env(TCL_LIBRARY) and env(TK_LIBRARY), every
// interpreter of the process starts on the folder's libraries and searches
// nothing beside or above the folder: a child and its child with Tk, a safe
// interpreter with Tk, and Tk's console, built before the script or by its
// first call. Libraries and a module planted next to the folder, and the
// libraries the environment then names, would each leave a mark.
TEST_F(SharedCases, EveryInterpreterTakesTheFoldersLibraries) {
  if (!Host().SelfContained()) {
    GTEST_SKIP() << "a system-linked launcher keeps the system's Tcl and its paths";
  }
  const std::string other = Host().OtherConsoleFolder();
  ASSERT_NE(other, "") << "needs the folder built with the other console setting";
  struct Row {
    const char* name;
    std::string source;  // empty: the host's own folder
    const char* how;
  };
  const Row rows[] = {
      {"own-unset", "", "unset"},
      {"own-elsewhere", "", "elsewhere"},
      {"other-console-unset", other, "unset"},
      {"other-console-elsewhere", other, "elsewhere"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string folder =
        Host().MakeFolder(std::string("every-interp-") + row.name, "app", row.source);
    WriteFile(folder + "/test.tcl", ReadFile(FixturePath("every_interp.tcl")));
    const std::string outside = folder.substr(0, folder.rfind('/'));
    const std::string elsewhere = outside + "/elsewhere";
    const std::string mark = outside + "/planted-code-ran";
    SetUpFolder(outside, "mkdir -p lib/" + kTclDir + " lib/" + kTkDir +
                             " lib/" LAUNCHER_TCL_MODULES_DIR "/" LAUNCHER_TCL_LINE " library elsewhere/" + kTclDir +
                             " elsewhere/" + kTkDir);
    const std::string plant =
        "close [open {" + Host().ScriptPath(mark) + "} w]\n";
    for (const std::string& file :
         {"lib/" + kTclDir + "/init.tcl", "lib/" + kTkDir + "/tk.tcl",
          std::string("library/init.tcl"), "elsewhere/" + kTclDir + "/init.tcl",
          "elsewhere/" + kTkDir + "/tk.tcl"}) {
      WriteFile(outside + "/" + file, plant);
    }
    WriteFile(outside + "/lib/" LAUNCHER_TCL_MODULES_DIR "/" LAUNCHER_TCL_LINE "/msgcat-9.9.tm",
              plant + "package provide msgcat 9.9\n");

    ProcessResult result =
        Host().Run(folder, {row.how, Host().ScriptPath(elsewhere)});
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(FileExists(mark));
    auto seen = Host().Record(folder);
    ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
    const Published expected = Host().Expected(folder);
    for (const char* interp : {"child", "grandchild", "console", "safe"}) {
      SCOPED_TRACE(interp);
      auto report = SplitTclDict(seen[interp]);
      ASSERT_EQ(report.count("error"), 0u) << report["error"];
      std::vector<std::string> paths;
      for (const char* list : {"auto_path", "tm_path", "access_path"}) {
        for (const std::string& path : SplitTclList(report[list])) {
          paths.push_back(path);
        }
      }
      if (std::string(interp) != "safe") {
        EXPECT_EQ(report["mounts"], "");
        EXPECT_EQ(report["library"], expected.tclNormalised);
        // Tk's console starts with the environment of the start, whose
        // TK_LIBRARY names the folder's tk8.6 in the launcher's spelling.
        EXPECT_EQ(Plain(report["tk_library"]), Plain(expected.tkNormalised));
        EXPECT_FALSE(SplitTclList(report["auto_path"]).empty());
        EXPECT_FALSE(SplitTclList(report["tm_path"]).empty());
        paths.push_back(report["msgcat"]);
      } else {
        EXPECT_FALSE(SplitTclList(report["access_path"]).empty());
      }
      for (const std::string& path : paths) {
        EXPECT_TRUE(Inside(path, folder)) << path;
      }
    }
  }
}

}  // namespace
