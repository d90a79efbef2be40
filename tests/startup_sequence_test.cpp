// The launcher's calls into Tcl and Tk, read back from a recording fake of
// the two libraries: their order, arguments and flags, the interpreter each
// one goes to, and what a failed step leaves behind. The end-to-end tests run
// the same start-up against the real libraries; these see what those cannot,
// such as a call made on the wrong interpreter or one too many after a
// failure.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.h"
#include "fake_tcl.h"
#include "launcher.h"
#include "platform.h"
#include "platform_posix.h"

namespace {

std::string ExecutablePath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : "";
}

// With its final slash.
std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The launcher's own Tcl line up to, not including, the next one.
std::string RequiredRange() {
  int major = 0;
  int minor = 0;
  sscanf(LAUNCHER_REQUIRED_TCL_LINE, "%d.%d", &major, &minor);
  return std::to_string(major) + "." + std::to_string(minor) + "-" +
         std::to_string(major) + "." + std::to_string(minor + 1);
}

// One line per call, so that a mismatch shows as a diff of calls.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> LinesMentioning(const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& line : fake_tcl::Log()) {
    if (line.find(name) != std::string::npos) found.push_back(line);
  }
  return found;
}

// `main` makes the process's command line once and keeps it for good; these
// tests make one per case and give back the one before.
void SetArguments(const std::vector<const char*>& words) {
  static bool made = false;
  if (made) free(const_cast<char*>(PlatformCommandLine()));
  PlatformSetCommandLine(
      QuoteWordsAsCommandLine(static_cast<int>(words.size()), words.data()));
  made = true;
}

struct Ending {
  bool exited = false;
  int status = -1;
};

Ending Launch(const std::vector<const char*>& words,
           const fake_tcl::Results& results) {
  fake_tcl::Reset(results);
  SetArguments(words);
  Ending run;
  run.exited = fake_tcl::RunUntilExit(
      [] { RunLauncher(); }, &run.status);
  return run;
}

// What Tcl handed out and is still held, but for the block of the argument
// vector, which Tk's main routine keeps using until the process ends.
std::vector<std::string> HeldBesidesArguments() {
  std::vector<std::string> held;
  for (const fake_tcl::Block& block : fake_tcl::Blocks()) {
    if (block.releasedBy.empty() && block.address != processArgv) {
      held.push_back(block.origin);
    }
  }
  return held;
}

struct CommandLine {
  const char* name;
  std::vector<const char*> words;  // as `main` receives them
  const char* argv0;  // in UTF-8; NULL for the executable's path
  const char* argv;   // the list, in UTF-8
  const char* argc;
  fake_tcl::Results results;
};

// Latin-1 bytes show which texts reach Tcl converted (see fake_tcl.h).
const CommandLine kMain = {"words with blanks and Latin-1 bytes",
                           {"/opt/caf\xE9/launch", "b c", "\xE9t\xE9"},
                           "/opt/caf\xC3\xA9/launch",
                           "{b c} \xC3\xA9t\xC3\xA9",
                           "2",
                           {}};

const CommandLine kCommandLines[] = {
    kMain,
    {"no word at all: the executable names the program", {}, nullptr, "",
     "0", {}},
    {"a script that fails still gets the event loop",
     {"/opt/app/launch"},
     "/opt/app/launch",
     "",
     "0",
     {TCL_OK, TCL_OK, TCL_OK, TCL_ERROR}},
};

const bool kOnDemand = LAUNCHER_CONSOLE_ON_DEMAND;

// The console's step before the script: Tk's console itself, or the layers
// that hold standard output and error (Tk's channels 1 and 3) and the
// command that builds the console on its first call.
const std::vector<std::string>& ConsoleRoad() {
  static const std::vector<std::string> eager = {"Tk_CreateConsoleWindow(interp2)"};
  static const std::vector<std::string> onDemand = {
      "Tcl_GetChannel(interp2, \"stdin\")",
      "Tcl_CreateChannel(\"console\", \"channel1\", 4) = channel2",
      "Tcl_SetChannelOption(NULL, channel2, \"-translation\", \"lf\")",
      "Tcl_SetChannelOption(NULL, channel2, \"-buffering\", \"none\")",
      "Tcl_SetChannelOption(NULL, channel2, \"-encoding\", \"utf-8\")",
      "Tcl_SetStdChannel(channel2, 4)",
      "Tcl_UnregisterChannel(interp2, channel1)",
      "Tcl_RegisterChannel(NULL, channel2)",
      "Tcl_RegisterChannel(interp2, channel2)",
      "Tcl_CreateChannel(\"console\", \"channel3\", 4) = channel4",
      "Tcl_SetChannelOption(NULL, channel4, \"-translation\", \"lf\")",
      "Tcl_SetChannelOption(NULL, channel4, \"-buffering\", \"none\")",
      "Tcl_SetChannelOption(NULL, channel4, \"-encoding\", \"utf-8\")",
      "Tcl_SetStdChannel(channel4, 8)",
      "Tcl_UnregisterChannel(interp2, channel3)",
      "Tcl_RegisterChannel(NULL, channel4)",
      "Tcl_RegisterChannel(interp2, channel4)",
      // The references an eager console's interpreter would hold.
      "Tcl_RegisterChannel(NULL, channel2)",
      "Tcl_RegisterChannel(NULL, channel4)",
      "Tcl_CreateObjCommand(interp2, \"console\")",
  };
  return kOnDemand ? onDemand : eager;
}

// Every call of a start that succeeds, in order.
std::vector<std::string> NormalRoad(const CommandLine& line) {
  const std::string exe = ExecutablePath();
  const std::string dir = ExecutableDirectory();
  // The base directory keeps its slash and the library names add another.
  const std::string tclLibrary = Quoted(dir + "/tcl" TCL_VERSION);
  const std::string tkLibrary = Quoted(dir + "/tk" TK_VERSION);

  std::string mainExWords;
  for (const char* word : line.words) {
    mainExWords += (mainExWords.empty() ? "" : ", ") + Quoted(word);
  }
  if (line.words.empty()) mainExWords = Quoted(exe);
  const size_t mainExCount = line.words.empty() ? 1 : line.words.size();

  std::vector<std::string> calls = {
      // Before any interpreter: Tcl's system encoding is settled here.
      "Tcl_FindExecutable(" + Quoted(exe) + ")",
      "Tcl_CreateInterp() = interp1",
      "Tk_MainEx(" + std::to_string(mainExCount) + ", {" + mainExWords +
          "}, proc, interp1)",
      "Tcl_CreateInterp() = interp2",
      "Tcl_PkgRequireProc(interp2, \"Tcl\", {" + Quoted(RequiredRange()) +
          "}, NULL)",
      "Tcl_SetVar2(interp2, \"argv\", NULL, " + Quoted(line.argv) + ", 1)",
      "Tcl_SetVar2(interp2, \"argc\", NULL, " + Quoted(line.argc) + ", 1)",
      "Tcl_SetVar2(interp2, \"argv0\", NULL, " +
          Quoted(line.argv0 != nullptr ? line.argv0 : exe) + ", 1)",
      "Tcl_SetVar2(interp2, \"tcl_interactive\", NULL, \"0\", 1)",
      "Tcl_SetVar2(interp2, \"env\", \"TCL_LIBRARY\", " + tclLibrary + ", 1)",
      "Tcl_SetVar2(interp2, \"env\", \"TK_LIBRARY\", " + tkLibrary + ", 1)",
      // Tcl's own form, with the doubled separator gone.
      "Tcl_SetVar2Ex(interp2, \"tcl_library\", NULL, " +
          Quoted(dir + "tcl" TCL_VERSION) + ", 1)",
      "Tcl_Init(interp2)",
      // TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT: the fake's
      // auto_path holds no element to take the place of.
      "Tcl_SetVar2Ex(interp2, \"auto_path\", NULL, " + tclLibrary + ", 13)",
      // The folder's lib/, where its packages are, in Tcl's normalised form.
      "Tcl_SetVar2Ex(interp2, \"auto_path\", NULL, " + Quoted(dir + "lib") + ", 13)",
      "Tcl_SetVar2(interp2, \"tcl_libPath\", NULL, " + tclLibrary + ", 1)",
      "Tk_InitConsoleChannels(interp2)",
      "Tcl_SetVar2Ex(interp2, \"tk_library\", NULL, " +
          Quoted(dir + "tk" TK_VERSION) + ", 1)",
      "Tk_Init(interp2)",
      // Safe interpreters can load Tk too.
      "Tcl_StaticPackage(interp2, \"Tk\", Tk_Init, Tk_SafeInit)",
      // The icon's images in the folder become every toplevel's icon
      // (TCL_EVAL_GLOBAL); the fake finds none.
      "Tcl_EvalObjv(interp2, {glob -nocomplain -types f -directory " + dir +
          "app-icon *.png}, 131072)",
      "Tcl_EvalFile(interp2, " + Quoted(dir + "test.tcl") + ")",
      "Tk_MainLoop()",
      "Tcl_DeleteInterp(interp2)",
      "Tcl_Exit(0)",
  };
  auto script = std::find(calls.begin(), calls.end(),
                          "Tcl_EvalFile(interp2, " + Quoted(dir + "test.tcl") + ")");
  calls.insert(script, ConsoleRoad().begin(), ConsoleRoad().end());
  // A failed script is reported once the event loop runs, which still runs.
  if (line.results.evalFile == TCL_ERROR) {
    auto loop = std::find(calls.begin(), calls.end(), "Tk_MainLoop()");
    calls.insert(loop, "Tcl_BackgroundException(interp2, 1)");
  }
  return calls;
}

TEST(StartupSequence, NormalRoadRunsOnTheSecondInterpreter) {
  for (const CommandLine& line : kCommandLines) {
    SCOPED_TRACE(line.name);
    testing::internal::CaptureStderr();
    Ending run = Launch(line.words, line.results);
    // The error and its trace reach the real standard error as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line.results.evalFile == TCL_ERROR
                  ? "Error in the start-up script: Tcl_EvalFile failed\n"
                    "    (a trace)\n"
                  : "");

    EXPECT_EQ(Lines(fake_tcl::Log()), Lines(NormalRoad(line)));
    EXPECT_EQ(fake_tcl::MainExAppInitProc(), &AppInit);
    // Tk's main routine owns the first interpreter; the launcher leaves it be.
    EXPECT_EQ(LinesMentioning("interp1").size(), 2u);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(HeldBesidesArguments(), std::vector<std::string>());
  }
}

// A script that writes, then calls `console` twice and writes again.
void WritesAndCallsTheConsole(Tcl_Interp* interp) {
  fake_tcl::Write(TCL_STDOUT, "out");
  fake_tcl::Write(TCL_STDERR, "err");
  fake_tcl::Call(interp, {"console", "show"});
  fake_tcl::Call(interp, {"console", "hide"});
  fake_tcl::Write(TCL_STDOUT, "more");
}

// Eager, the console is there before the script and takes its writes; on
// demand, its first call builds it on the launcher's interpreter, once,
// with Tk's channels in the standard slots, and then the writes held until then go to
// Tk's channels in order before Tk's command carries out that call.
TEST(StartupSequence, ConsoleComesBeforeTheScriptOrWithItsFirstCall) {
  fake_tcl::Results results;
  results.script = WritesAndCallsTheConsole;
  Launch(kMain.words, results);
  const std::vector<std::string>& log = fake_tcl::Log();
  auto script = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.rfind("Tcl_EvalFile(", 0) == 0;
  });
  ASSERT_NE(script, log.end());
  auto loop = std::find(script, log.end(), "Tk_MainLoop()");
  std::vector<std::string> during(script + 1, loop);
  const std::string prompt = "<Tk's console> console eval ::apply {{w} {";
  for (std::string& line : during) {
    if (line.rfind(prompt, 0) == 0) line = "<Tk's console> console eval <the default first prompt>";
  }
  // Up to the first call's result; the calls after it are the same.
  std::vector<std::string> expected;
  if (kOnDemand) {
    expected = {
        "<script> puts stdout \"out\"",
        "<script> puts stderr \"err\"",
        // The stand-in waits hidden; what Tk's script asks of the
        // interpreter is set without the script's traces.
        "Tcl_HideCommand(interp2, \"console\", \"launcher console held aside\")",
        "<Tcl's command> trace info variable ::tcl_interactive",
        "<Tcl's command> trace info variable ::tcl_prompt1",
        "<Tcl's command> trace info execution ::set",
        "<Tcl's command> trace info execution ::info",
        "Tcl_SetVar2Ex(interp2, \"::tcl_interactive\", NULL, \"0\", 1)",
        "Tcl_SetVar2Ex(interp2, \"::tcl_prompt1\", NULL, \"\", 1)",
        // Tk's channels in the standard slots while Tk builds its console
        // (the fake has no standard input), in a start's environment.
        "Tcl_SetStdChannel(NULL, 2)",
        "Tcl_SetStdChannel(channel2, 4)",
        "Tcl_SetStdChannel(channel4, 8)",
        "Tcl_SetStdChannel(channel1, 4)",
        "Tcl_SetStdChannel(channel3, 8)",
        "Tcl_CreateInterp() = interp3",
        "Tk_CreateConsoleWindow(interp2)",
        "Tcl_DeleteInterp(interp3)",
        "Tcl_SetStdChannel(NULL, 2)",
        "Tcl_SetStdChannel(channel2, 4)",
        "Tcl_SetStdChannel(channel4, 8)",
        "Tcl_UnsetVar2(interp2, \"::tcl_prompt1\", NULL, 1)",
        "Tcl_UnsetVar2(interp2, \"::tcl_interactive\", NULL, 1)",
        "Tcl_SetObjResult(interp2, \"\")",
        // The stand-in's token takes over Tk's command and its name back.
        "Tcl_DeleteCommand(interp2, \"::console\")",
        "Tcl_SetCommandInfoFromToken(\"console\")",
        "Tcl_SetCommandInfoFromToken(\"console\")",
        "Tcl_ExposeCommand(interp2, \"launcher console held aside\", \"console\")",
        "Tcl_SetObjResult(interp2, \"\")",
        // The first prompt, and what was held ahead of it.
        "<Tk's console> console eval <the default first prompt>",
        "Tcl_WriteRaw(channel1, \"out\")",
        "Tcl_WriteRaw(channel3, \"err\")",
    };
  } else {
    expected = {
        "<script> puts stdout \"out\"",
        "<channel1 shows \"out\">",
        "<script> puts stderr \"err\"",
        "<channel2 shows \"err\">",
    };
  }
  const std::vector<std::string> calls = {
      "<Tk's console> console show",
      "<script> console show = 0",
      "<Tk's console> console hide",
      "<script> console hide = 0",
      "<script> puts stdout \"more\"",
  };
  expected.insert(expected.end(), calls.begin(), calls.end());
  // The launcher's channel passes it on to Tk's.
  expected.push_back(kOnDemand ? "Tcl_WriteRaw(channel1, \"more\")"
                               : "<channel1 shows \"more\">");
  EXPECT_EQ(Lines(during), Lines(expected));
  EXPECT_EQ(LinesMentioning("Tk_CreateConsoleWindow").size(), 1u);
}

TEST(StartupSequence, FailedStepEndsTheStartWithStatusOne) {
  struct Failure {
    const char* step;
    fake_tcl::Results results;
  };
  const Failure failures[] = {
      {"Tcl_PkgRequireProc", {TCL_ERROR, TCL_OK, TCL_OK, TCL_OK}},
      {"Tcl_Init", {TCL_OK, TCL_ERROR, TCL_OK, TCL_OK}},
      {"Tk_Init", {TCL_OK, TCL_OK, TCL_ERROR, TCL_OK}},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.step);
    Ending run = Launch(kMain.words, failure.results);

    // The normal road up to the failing call, and not one call of it after.
    std::vector<std::string> expected = NormalRoad(kMain);
    const std::string prefix = std::string(failure.step) + "(";
    size_t end = 0;
    while (end < expected.size() && expected[end].rfind(prefix, 0) != 0) ++end;
    ASSERT_LT(end, expected.size());
    expected.resize(end + 1);
    std::vector<std::string> tail = {
        // The reason, in the interpreter Tk's main routine reports on.
        "Tcl_SetObjResult(interp1, " +
            Quoted(std::string(failure.step) + " failed") + ")",
        "Tk_MainWindow(interp2)",
        // Nothing that Tk took from the command line runs as a script.
        "Tcl_SetStartupScript(NULL, NULL)",
        "Tcl_SetExitProc(proc)",
        "Tcl_MakeFileChannel(2, " + std::to_string(TCL_WRITABLE) +
            ") = channel1",
        "Tcl_SetChannelOption(NULL, channel1, \"-buffering\", \"none\")",
        "Tcl_SetStdChannel(channel1, " + std::to_string(TCL_STDERR) + ")",
        "appInitProc returned " + std::to_string(TCL_ERROR),
        // Tk's main routine ends with status 0; the handler turns it into 1.
        "Tcl_Exit(0)",
        "Tcl_SetExitProc(NULL)",
        "Tcl_Exit(1)",
    };
    // Only a Tk that began to initialise has a main window to take away.
    if (std::string(failure.step) == "Tk_Init") {
      tail.insert(tail.begin() + 2, "Tk_DestroyWindow(mainWindow)");
    }
    expected.insert(expected.end(), tail.begin(), tail.end());

    EXPECT_EQ(Lines(fake_tcl::Log()), Lines(expected));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(HeldBesidesArguments(), std::vector<std::string>());
  }
}

TEST(StartupSequence, SplitAllocatesOnceAndMergedArgvIsFreed) {
  Launch(kMain.words, fake_tcl::Results());
  const std::vector<std::string>& log = fake_tcl::Log();
  size_t mainExAt = 0;
  while (mainExAt < log.size() && log[mainExAt].rfind("Tk_MainEx(", 0) != 0) {
    ++mainExAt;
  }

  std::vector<const fake_tcl::Block*> beforeMainEx;
  std::vector<const fake_tcl::Block*> merged;
  for (const fake_tcl::Block& block : fake_tcl::Blocks()) {
    if (block.handedOutAt <= mainExAt) beforeMainEx.push_back(&block);
    if (block.origin == "Tcl_Merge") merged.push_back(&block);
  }
  // SplitCommandLine's one block holds the whole vector, words included.
  ASSERT_EQ(beforeMainEx.size(), 1u);
  EXPECT_EQ(beforeMainEx[0]->origin, "Tcl_Alloc");
  EXPECT_EQ(beforeMainEx[0]->address, processArgv);
  EXPECT_EQ(beforeMainEx[0]->releasedBy, "");

  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]->releasedBy, "Tcl_Free");
}

}  // namespace
