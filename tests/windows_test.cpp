// The laid-out Windows folder, run as a whole under Wine against the real
// Tcl and Tk DLLs and a real X server.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "wine_support.h"

namespace {

const char kFailureCaption[] = "application-specific initialization failed";

// Where the launcher puts things for a folder: its drive and directory keep
// their final backslash, and the libraries are joined with a slash.
struct Locations {
  explicit Locations(const std::string& folder)
      : base(WindowsPath(folder) + "\\"),
        tclLibrary(base + "/tcl" LAUNCHER_TCL_LINE),
        tkLibrary(base + "/tk" LAUNCHER_TK_LINE),
        script(base + "test.tcl") {}
  std::string base;
  std::string tclLibrary;
  std::string tkLibrary;
  std::string script;
};

// A data-file argument that must never be evaluated as a script.
std::string MakeDataFile(const std::string& dir) {
  WriteFile(dir + "/data.tcl",
            "close [open {" + WindowsPath(dir) + "\\data-file-ran} w]\n");
  return WindowsPath(dir + "/data.tcl");
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// What spawn.exe, started through itself, says its command line was.
std::string EchoedCommandLine(const std::string& line,
                              ProcessOptions options = WineOptions({})) {
  std::string spawn = WindowsTool("spawn.exe");
  options.argv = {"wine", spawn, HexArgument(WindowsPath(spawn)),
                  HexArgument(line), "echo"};
  ProcessResult result = RunProcess(options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  return FromHexArgument(WithoutLineEnd(result.output));
}

const bool k64Bit = std::string(LAUNCHER_WINDOWS_PE_MAGIC) == "PE32+";

// Whether Wine starts a program (spawn.exe, copied there) in `folder`.
bool WineStartsProgramsIn(const std::string& folder) {
  std::string copy = folder + "/spawn.exe";
  std::string command = "cp '" + WindowsTool("spawn.exe") + "' '" + copy + "'";
  if (system(command.c_str()) != 0) return false;
  ProcessOptions options = WineOptions({copy});
  SetEnvironment(&options, "SPAWN_ECHO_COMMAND_LINE=1");
  ProcessResult result = RunProcess(options);
  unlink(copy.c_str());
  return result.status == 0 && result.output.rfind("x", 0) == 0;
}

class WindowsLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "these tests need an X server; run them through scripts/test.sh";
  }
};

// Command lines that only CreateProcessA can give, each checked first on
// spawn.exe itself so that a change in Wine shows as such.
TEST_F(WindowsLauncherTest, SplitsExactCommandLines) {
  std::string folder = MakeScratchDirectory("win-lines") + "/spawn dir";
  CopyWindowsFolder(folder);
  const std::string exe = WindowsPath(folder) + "\\launch.exe";
  struct Row {
    const char* name;
    std::string line;
    std::string argv0;
    std::vector<std::string> argv;
  };
  const Row rows[] = {
      {"quoted program path with blanks", "\"" + exe + "\" x y", exe, {"x", "y"}},
      {"backslash before the closing quote", "\"C:\\dir\\\" x", "C:\\dir\" x", {}},
      {"even backslashes before a quote", "prog a\\\\\"b", "prog", {"a\\b"}},
      {"odd backslashes before a quote", "prog a\\\\\\\"b", "prog", {"a\\\"b"}},
      {"backslashes before other bytes", "C:\\a\\\\b\\ c\\", "C:\\a\\\\b\\",
       {"c\\"}},
      {"doubled quote inside quotes", "prog \"a\"\"b\"", "prog", {"a\"b"}},
      {"unclosed quote", "prog \"unclosed quote", "prog", {"unclosed quote"}},
      {"empty argument", "prog \"\" x", "prog", {"", "x"}},
      {"carriage return and line feed", "prog a\r\nb \"c\rd\"", "prog",
       {"a\r\nb", "c\rd"}},
      {"Tcl's special characters", "prog {x [y] $z \\{ ;", "prog",
       {"{x", "[y]", "$z", "\\{", ";"}},
      {"blanks and tabs around", " \t prog\t a  ", "prog", {"a"}},
      // No word at all: the program's name is the executable's path.
      {"blanks only", "   ", exe, {}},
      // Wine puts the quoted path in place of an empty line (see below);
      // either way the name is the same.
      {"empty", "", exe, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string echoed = EchoedCommandLine(row.line);
    if (row.line.empty()) {
      // Wine hands a process started with an empty line its quoted path
      // instead, where Windows would leave the line empty.
      std::string quoted = "\"" + WindowsPath(WindowsTool("spawn.exe")) + "\"";
      EXPECT_TRUE(echoed.empty() || echoed == quoted) << echoed;
    } else {
      ASSERT_EQ(echoed, row.line) << "Wine changed the command line";
    }

    unlink((folder + "/seen.txt").c_str());
    ProcessResult result = RunProcess(WineOptions(
        {WindowsTool("spawn.exe"), HexArgument(exe), HexArgument(row.line)}));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.output;
    auto seen = ReadWindowsRecord(folder);
    ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
    EXPECT_EQ(seen["argv0"], row.argv0);
    EXPECT_EQ(SplitTclList(seen["argv"]), row.argv);
    EXPECT_EQ(seen["argc"], std::to_string(row.argv.size()));
    EXPECT_EQ(seen["script"], Locations(folder).script);
  }
}

// Texts in the ANSI code page, which Wine takes from the locale: the
// launcher reads them as such, and Tcl must have its encoding for that
// before the first one is converted. U+20AC is 0x80 in code page 1252,
// where Latin-1 has no character. U+8868 is 0x95 0x5C in code page 932:
// its second byte is a backslash, so a path read byte by byte would end the
// directory inside the executable's name.
TEST_F(WindowsLauncherTest, ReadsTheAnsiCodePage) {
  struct Row {
    const char* locale;
    std::string folderName;
    std::string exeName;
    std::string argument;
    std::string probe;       // a character, in UTF-8 ...
    std::string probeBytes;  // ... and in the code page
  };
  const Row rows[] = {
      {"C.UTF-8", "eu\xe2\x82\xacro caf\xc3\xa9", "launch", "\xe2\x82\xac\xc3\xa9",
       "\xe2\x82\xac", "\x80"},
      {"ja_JP.UTF-8", "\xe6\x97\xa5\xe6\x9c\xac", "\xe8\xa1\xa8",
       "\xe3\x81\x82\xe8\xa1\xa8", "\xe8\xa1\xa8", "\x95\x5c"},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    const std::string locale = std::string("LANG=") + row.locale;
    ProcessOptions probe = WineOptions({WindowsTool("spawn.exe"), row.probe});
    SetEnvironment(&probe, locale);
    SetEnvironment(&probe, "SPAWN_ECHO_COMMAND_LINE=1");
    ProcessResult probed = RunProcess(probe);
    ASSERT_EQ(probed.status, 0) << probed.output;
    std::string line = FromHexArgument(WithoutLineEnd(probed.output));
    ASSERT_EQ(line.substr(line.size() - row.probeBytes.size() - 1),
              " " + row.probeBytes)
        << "not the code page expected of " << row.locale
        << "; is the locale generated (scripts/lib/install-deps.sh windows)?";

    std::string folder = MakeScratchDirectory("win-code-page-" +
                                              std::to_string(index++)) +
                         "/" + row.folderName;
    CopyWindowsFolder(folder);
    std::string exe = folder + "/" + row.exeName + ".exe";
    if (row.exeName != "launch") {
      ASSERT_EQ(rename((folder + "/launch.exe").c_str(), exe.c_str()), 0);
    }
    ProcessOptions options = WineOptions({exe, row.argument});
    SetEnvironment(&options, locale);
    ProcessResult result = RunProcess(options);
    EXPECT_FALSE(result.timedOut) << "the start-up script was not found";
    EXPECT_EQ(result.status, 0) << result.output;
    auto seen = ReadWindowsRecord(folder);
    if (seen.empty()) {
      ADD_FAILURE() << "the start-up script did not run";
      continue;
    }
    Locations expected(folder);
    EXPECT_EQ(seen["argv"], row.argument);
    EXPECT_EQ(seen["argv0"], WindowsPath(exe));
    EXPECT_EQ(seen["script"], expected.script);
    EXPECT_EQ(seen["env_TCL_LIBRARY"], expected.tclLibrary);
    EXPECT_EQ(seen["tcl_libPath"], expected.tclLibrary);
  }
}

// Each failed start: a message box that says why, status 1 once it is
// closed, and the data file named on the command line never evaluated.
TEST_F(WindowsLauncherTest, FailedStartsAreReported) {
  struct Row {
    const char* name;
    const char* reason;
    std::vector<std::string> extraArgs;
    size_t folderLength;     // 0: a short one
    const char* brokenFile;  // in the folder, written over with `content`
    const char* content;
  };
  const Row rows[] = {
      // Tcl falls back to other libraries after a failing init.tcl; this one
      // spoils the fallback as well.
      {"Tcl_Init fails", "broken init.tcl", {}, 0, "tcl" LAUNCHER_TCL_LINE "/init.tcl",
       "rename source {}\nerror {broken init.tcl}\n"},
      {"Tk_Init fails on an option", "unknown or ambiguous visual name \"bogus\"",
       {"-visual", "bogus"}, 0, nullptr, nullptr},
      // After its main window is made, and on Windows with no other library
      // to fall back to.
      {"Tk_Init fails in tk.tcl", "broken tk.tcl", {}, 0, "tk" LAUNCHER_TK_LINE "/tk.tcl",
       "error {broken tk.tcl}\n"},
      // A directory part over 255 bytes would be cut inside the folder's
      // name. Wine itself crashes on executables much past 300 bytes.
      {"directory part over 255 bytes",
       "its path is longer than 255 bytes", {}, 280, nullptr, nullptr},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string scratch = MakeScratchDirectory("win-fail-" + std::to_string(index++));
    std::string folder = scratch + "/app";
    if (row.folderLength > 0) {
      ASSERT_LT(scratch.size() + 2, row.folderLength) << "scratch path too long";
      folder = scratch;
      while (folder.size() + 61 < row.folderLength) folder += "/" + std::string(60, 'd');
      folder += "/" + std::string(row.folderLength - folder.size() - 1, 'e');
      ASSERT_GT(WindowsPath(folder).size() - 1, 255u);
    }
    CopyWindowsFolder(folder);
    if (row.folderLength > 0 && k64Bit && !WineStartsProgramsIn(folder)) {
      // Wine's 64-bit loader, like Windows itself, starts no program whose
      // path is longer than MAX_PATH: such a folder cannot start at all.
      printf("note: Wine starts no 64-bit program in a folder this deep: "
             "'%s' not run\n", row.name);
      continue;
    }
    if (row.brokenFile != nullptr) {
      WriteFile(folder + "/" + row.brokenFile, row.content);
    }
    ProcessOptions options =
        WineOptions({folder + "/launch.exe", MakeDataFile(scratch)});
    options.argv.insert(options.argv.end(), row.extraArgs.begin(),
                        row.extraArgs.end());
    MessageBoxRun run =
        RunClosingMessageBox(options, WindowsPath(folder) + "\\launch.exe");
    EXPECT_TRUE(run.shown) << "no message box; " << run.program.output;
    EXPECT_EQ(run.caption, kFailureCaption);
    EXPECT_NE(run.text.find(row.reason), std::string::npos) << run.text;
    if (row.folderLength > 0) {
      // The message names the folder whose path is too long.
      EXPECT_NE(run.text.find("folder " + WindowsPath(folder) + ": "),
                std::string::npos)
          << run.text;
    }
    EXPECT_FALSE(run.program.timedOut);
    EXPECT_EQ(run.program.status, 1) << run.program.output;
    EXPECT_FALSE(FileExists(scratch + "/data-file-ran"));
    EXPECT_TRUE(ReadWindowsRecord(folder).empty());
  }
}

// The registry and dde packages load from inside the folder (Tcl's modules
// and Tk in another interpreter: e2e_cases.cpp).
TEST_F(WindowsLauncherTest, LoadsPackagesFromItsFolder) {
  std::string folder = MakeScratchDirectory("win-packages") + "/My App";
  CopyWindowsFolder(folder);
  WriteFile(folder + "/test.tcl", ReadFile(FixturePath("packages.tcl")));
  ProcessResult result = RunProcess(WineOptions({folder + "/launch.exe", "registry", "dde"}));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadWindowsRecord(folder);
  ASSERT_FALSE(seen.empty()) << "the start-up script did not run";

  // Tcl writes the paths it loads from with forward slashes.
  const std::string inFolder = "Z:" + folder + "/";
  struct Row {
    const char* name;
    std::string file;  // what the load script names
  };
  const Row rows[] = {
      {"registry", inFolder + "reg1.3/" LAUNCHER_REGISTRY_DLL},
      {"dde", inFolder + "dde1.4/" LAUNCHER_DDE_DLL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto package = SplitTclDict(seen[row.name]);
    ASSERT_EQ(package.count("error"), 0u) << package["error"];
    EXPECT_NE(package["ifneeded"].find(row.file), std::string::npos)
        << package["ifneeded"];
  }
  // Every Windows, and every Wine prefix, has its version in the registry.
  EXPECT_TRUE(std::regex_match(seen["registry_value"], std::regex("[0-9]+\\.[0-9]+")))
      << seen["registry_value"];
}

// A GUI executable of the folder's architecture that needs nothing beyond
// Windows itself and the two DLLs in its folder.
TEST_F(WindowsLauncherTest, ExecutableHeaders) {
  ProcessOptions options;
  options.executable = LAUNCHER_OBJDUMP;
  options.argv = {LAUNCHER_OBJDUMP, "-p", WindowsFolder() + "/launch.exe"};
  ProcessResult result = RunProcess(options);
  ASSERT_EQ(result.status, 0) << result.output;
  const std::string& headers = result.output;
  EXPECT_NE(headers.find("file format " LAUNCHER_WINDOWS_PE_FORMAT "\n"), std::string::npos);
  EXPECT_NE(headers.find("(" LAUNCHER_WINDOWS_PE_MAGIC ")"), std::string::npos);
  EXPECT_NE(headers.find("(Windows GUI)"), std::string::npos);

  const char* kSystemDlls[] = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                               "gdi32.dll",    "advapi32.dll", "shell32.dll",
                               "ole32.dll",    "comctl32.dll", "ws2_32.dll"};
  std::vector<std::string> imported;
  const std::string kTag = "DLL Name: ";
  for (size_t at = headers.find(kTag); at != std::string::npos;
       at = headers.find(kTag, at + 1)) {
    size_t start = at + kTag.size();
    std::string name = headers.substr(start, headers.find('\n', start) - start);
    imported.push_back(name);
    bool known = name == LAUNCHER_TCL_DLL || name == LAUNCHER_TK_DLL;
    for (const char* dll : kSystemDlls) known |= strcasecmp(name.c_str(), dll) == 0;
    EXPECT_TRUE(known) << "imports " << name;
  }
  EXPECT_NE(std::find(imported.begin(), imported.end(), LAUNCHER_TCL_DLL), imported.end());
  EXPECT_NE(std::find(imported.begin(), imported.end(), LAUNCHER_TK_DLL), imported.end());
  for (const char* dll : {LAUNCHER_TCL_DLL, LAUNCHER_TK_DLL}) {
    EXPECT_TRUE(FileExists(WindowsFolder() + "/" + dll)) << dll;
  }
}

}  // namespace
