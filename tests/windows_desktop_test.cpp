// What the Windows folder brings to the user's desktop, under Wine: the
// executable's version details and manifest, folders and arguments in any
// language under either code page, the application's icon on its windows,
// and only the folder's own code.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "wine_support.h"

namespace {

// The target's name (targets.json), which keeps each target's windows apart.
const std::string kTarget = LAUNCHER_WINDOWS_TARGET;

class WindowsDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  }
};

// A copy of the folder in `parent`/`name` whose executable is `launcher`
// (a file of the folder's or of the helpers), named `exeName`.exe.
std::string MakeFolder(const std::string& parent, const std::string& name,
                       const std::string& launcher, const std::string& exeName) {
  std::string folder = parent + "/" + name;
  CopyWindowsFolder(folder);
  std::string command = "cp '" + launcher + "' '" + folder + "/" + exeName +
                        ".exe' && rm -f '" + folder + "/launch.exe'";
  if (exeName == "launch") command = "cp '" + launcher + "' '" + folder + "/launch.exe'";
  EXPECT_EQ(system(command.c_str()), 0) << command;
  return folder;
}

std::map<std::string, std::string> VersionInfo(const std::string& exe) {
  ProcessResult result =
      RunProcess(WineOptions({WindowsTool("version_info.exe"), WindowsPath(exe)}));
  EXPECT_EQ(result.status, 0) << result.output;
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < result.output.size()) {
    size_t end = result.output.find('\n', start);
    if (end == std::string::npos) end = result.output.size();
    std::string line = result.output.substr(start, end - start);
    if (line.rfind("fixed ", 0) == 0) {
      fields["fixed"] = line.substr(6);
    } else if (line.find('=') != std::string::npos) {
      fields[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    start = end + 1;
  }
  return fields;
}

// The folder's executable has the default settings; its twin among the
// helpers has settings of its own, non-ASCII ones among them (CMakeLists.txt).
TEST_F(WindowsDesktopTest, VersionResource) {
  struct Row {
    const char* name;
    std::string exe;
    std::map<std::string, std::string> fields;
  };
  const std::string kTwinName = "Z\xc3\xa4hler \xe8\xae\xa1\xe6\x95\xb0";
  const Row rows[] = {
      {"default settings",
       WindowsFolder() + "/launch.exe",
       {{"fixed", "1.0.0.0 1.0.0.0"},
        {"FileDescription", "launch"},
        {"FileVersion", "1.0.0"},
        {"InternalName", "launch"},
        {"OriginalFilename", "launch.exe"},
        {"ProductName", "launch"},
        {"ProductVersion", "1.0.0"}}},
      {"non-ASCII settings",
       WindowsTool("launch-utf-8.exe"),
       {{"fixed", "2.5.0.65535 2.5.0.65535"},
        {"CompanyName", "\xc3\x9cn\xc3\xaf" "code \"Quotes\" & Co."},
        {"FileDescription", kTwinName},
        {"FileVersion", "2.5.0.65535"},
        {"InternalName", kTwinName},
        {"LegalCopyright", "\xc2\xa9 2026 \xc3\x9cn\xc3\xaf" "code, C:\\Path"},
        {"OriginalFilename", kTwinName + ".exe"},
        {"ProductName", kTwinName},
        {"ProductVersion", "2.5.0.65535"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VersionInfo(row.exe), row.fields);
  }
}

// The manifest's dependency brings Common Controls 6, which Wine keeps in
// its side-by-side store.
TEST_F(WindowsDesktopTest, LoadsCommonControls6) {
  std::string folder = MakeScratchDirectory("win-comctl") + "/app";
  CopyWindowsFolder(folder);
  WriteFile(folder + "/test.tcl", "destroy .\n");
  ProcessOptions options = WineOptions({folder + "/launch.exe"});
  SetEnvironment(&options, "WINEDEBUG=+loaddll");
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.output;
  bool fromSideBySide = false;
  size_t start = 0;
  while (start < result.output.size()) {
    size_t end = result.output.find('\n', start);
    std::string line = result.output.substr(start, end - start);
    for (char& c : line) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    fromSideBySide |= line.find("\\\\winsxs\\\\") != std::string::npos &&
                      line.find("common-controls") != std::string::npos &&
                      line.find("comctl32.dll") != std::string::npos;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_TRUE(fromSideBySide) << result.output;
}

// Folder names and arguments outside code page 1252, the ANSI code page of
// the tests' locale, under both settings of the launcher's code page. Every
// start goes through CreateProcessW, as the shell's would.
TEST_F(WindowsDesktopTest, CodePages) {
  const std::string kCyrillic = "\xd0\x96\xd1\x83\xd0\xba";  // Жук
  const std::string kChinese = "\xe4\xb8\xad\xe6\x96\x87";   // 中文
  const std::string kEmoji = "\xf0\x9f\x90\x9e";             // U+1F41E
  const std::string kLatin = "caf\xc3\xa9";
  const char kNotInCodePage[] = "that the system's code page cannot represent";
  const char kNotForTcl[] = "that Tcl cannot represent";
  struct Row {
    const char* codePage;  // the launcher's setting
    std::string folderName;
    const char* reason;  // nullptr: the folder starts
  };
  const Row rows[] = {
      {"system", "plain", nullptr},
      {"system", kCyrillic, kNotInCodePage},
      {"system", kChinese, kNotInCodePage},
      {"system", kEmoji, kNotForTcl},
      {"utf-8", "plain", nullptr},
      {"utf-8", kCyrillic, nullptr},
      {"utf-8", kChinese, nullptr},
      {"utf-8", kEmoji, kNotForTcl},
  };
  const std::vector<std::string> arguments = {kCyrillic, kChinese, kLatin};
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.codePage) + " " + row.folderName);
    const bool utf8 = std::string(row.codePage) == "utf-8";
    std::string launcher =
        utf8 ? WindowsTool("launch-utf-8.exe") : WindowsFolder() + "/launch.exe";
    const std::string exeName = "code-page-" + std::to_string(index);
    std::string folder = MakeFolder(
        MakeScratchDirectory("win-code-page-" + std::to_string(index++)),
        row.folderName, launcher, exeName);
    WriteFile(folder + "/test.tcl",
              "set out [open [file join [file dirname [info script]] seen.txt] w]\n"
              "fconfigure $out -encoding utf-8\n"
              "puts -nonewline $out [list encoding [encoding system] argv $argv]\n"
              "close $out\ndestroy .\n");
    const std::string exe = WindowsPath(folder + "/" + exeName + ".exe");
    std::string line = "\"" + exe + "\"";
    for (const std::string& argument : arguments) line += " " + argument;
    ProcessOptions options = WineOptions(
        {WindowsTool("spawn.exe"), HexArgument(exe), HexArgument(line), "wide"});
    if (row.reason == nullptr) {
      ProcessResult result = RunProcess(options);
      EXPECT_EQ(result.status, 0) << result.output;
      auto seen = ReadWindowsRecord(folder);
      ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
      EXPECT_EQ(seen["encoding"], utf8 ? "utf-8" : "cp1252");
      // The system code page has no letters for the first two.
      std::vector<std::string> expected =
          utf8 ? arguments : std::vector<std::string>{"???", "??", kLatin};
      EXPECT_EQ(SplitTclList(seen["argv"]), expected);
    } else {
      MessageBoxRun run = RunClosingMessageBox(options, exe);
      EXPECT_TRUE(run.shown) << "no message box; " << run.program.output;
      EXPECT_NE(run.text.find(row.reason), std::string::npos) << run.text;
      EXPECT_EQ(run.program.status, 1) << run.program.output;
      EXPECT_TRUE(ReadWindowsRecord(folder).empty());
    }
  }
}

// Solid colours, so that an image is told by its size and one pixel value.
const unsigned long kRed = 0xffc02020;
const unsigned long kBlue = 0xff2060c0;
const unsigned long kGreen = 0xff00ff00;

const unsigned long kYellow = 0xffe0e000;

// An icon as (size, colour) pairs, one solid image each, sorted.
typedef std::vector<std::pair<int, unsigned long>> Solids;

// What `icon` is as solid images; an image that is not solid is (size, 0).
Solids AsSolids(const std::vector<IconImage>& icon) {
  Solids solids;
  for (const IconImage& image : icon) {
    unsigned long colour = image.pixels.empty() ? 0 : image.pixels[0];
    solids.push_back({image.width, IsFilledWith(image, colour) ? colour : 0});
  }
  std::sort(solids.begin(), solids.end());
  return solids;
}

std::string Describe(const Solids& solids) {
  std::string text;
  for (const auto& solid : solids) {
    char part[48];
    snprintf(part, sizeof part, " %dx%d:%08lx", solid.first, solid.first, solid.second);
    text += part;
  }
  return text.empty() ? " (none)" : text;
}

// The main window and a later toplevel show the application's icon, both
// of its sizes as they are, unless the script chose one: with -default for
// every toplevel, without for the main window alone, as Tk does elsewhere.
// Wine makes each window's _NET_WM_ICON from its Windows icons.
TEST_F(WindowsDesktopTest, WindowsGetTheApplicationsIcon) {
  const Solids kApplication = {{16, kRed}, {32, kBlue}};
  const Solids kScript = {{16, kYellow}, {32, kGreen}};
  const std::string kPhotos =
      "set big [image create photo -width 32 -height 32]\n"
      "$big put #00ff00 -to 0 0 32 32\n"
      "set small [image create photo -width 16 -height 16]\n"
      "$small put #e0e000 -to 0 0 16 16\n";
  const std::string kFile =
      "set ico [file join [file dirname [info script]] script.ico]\n";
  struct Row {
    const char* name;
    std::string script;
    Solids main;
    Solids later;
  };
  const Row rows[] = {
      {"the application's icon", "", kApplication, kApplication},
      {"wm iconphoto . -default", kPhotos + "wm iconphoto . -default $big $small\n",
       kScript, kScript},
      {"wm iconphoto .", kPhotos + "wm iconphoto . $big $small\n", kScript,
       kApplication},
      {"wm iconbitmap . -default", kFile + "wm iconbitmap . -default $ico\n", kScript,
       kScript},
      {"wm iconbitmap .", kFile + "wm iconbitmap . $ico\n", kScript, kApplication},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string scratch = MakeScratchDirectory("win-icon-" + std::to_string(index));
    std::string folder = scratch + "/app";
    CopyWindowsFolder(folder);
    // An icon of the test's own in place of the one the folder came with,
    // and one for the script.
    std::string command = "cd '" + scratch +
                          "' && convert -size 16x16 xc:'#c02020' red.png"
                          " && convert -size 32x32 xc:'#2060c0' blue.png"
                          " && convert -size 16x16 xc:'#e0e000' yellow.png"
                          " && convert -size 32x32 xc:'#00ff00' green.png"
                          " && icotool -c -b 32 -o app/app-icon/icon.ico blue.png red.png"
                          " && icotool -c -b 32 -o app/script.ico green.png yellow.png";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    const std::string title = "desktop-" + kTarget + "-icon-" + std::to_string(index++);
    // The toplevel comes once the main window is up, its title last.
    WriteFile(folder + "/test.tcl",
              "wm title . " + title + "\n" + row.script +
                  "update\ntoplevel .t\nupdate\nwm title .t " + title +
                  "-later\nafter 30000 {destroy .}\n");
    Solids main;
    Solids later;
    ProcessOptions options = WineOptions({folder + "/launch.exe"});
    options.stopWhen = [&] {
      if (!WindowExists(title + "-later")) return false;
      // The icons may follow the windows.
      for (int tries = 0; tries < 50; ++tries) {
        main = AsSolids(WindowIcon(title));
        later = AsSolids(WindowIcon(title + "-later"));
        if (main == row.main && later == row.later) break;
        usleep(100000);
      }
      return true;
    };
    ProcessResult result = RunProcess(options);
    EXPECT_TRUE(result.stopped) << "no window; " << result.output;
    EXPECT_EQ(main, row.main) << "main window:" << Describe(main);
    EXPECT_EQ(later, row.later) << "later toplevel:" << Describe(later);
  }
}

// Packages and modules planted beside a downloaded folder and named by the
// environment never run: the folder brings its own Tcl and Tk.
TEST_F(WindowsDesktopTest, OnlyTheFoldersCodeRuns) {
  std::string scratch = MakeScratchDirectory("win-folder-code");
  std::string folder = scratch + "/downloads/app";
  CopyWindowsFolder(folder);
  WriteFile(folder + "/test.tcl", ReadFile(FixturePath("folder_code.tcl")));
  std::string mark = scratch + "/planted-code-ran";
  PlantOutsideCode(scratch, folder, WindowsPath(mark), true);

  ProcessOptions options =
      WineOptions({folder + "/launch.exe", "mypkg", "mymod", "msgcat"});
  // Tcl reads TCLLIBPATH as a list: forward slashes.
  SetEnvironment(&options, "TCLLIBPATH=Z:" + scratch + "/env-lib");
  SetEnvironment(&options, "TCL8_6_TM_PATH=Z:" + scratch + "/env-tm");
  ProcessResult result = RunProcess(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadWindowsRecord(folder);
  ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
  EXPECT_EQ(seen["mypkg"], "1.0");
  EXPECT_EQ(seen["mymod"], "1.0");
  EXPECT_NE(seen["msgcat"], "9.9");
  EXPECT_NE(seen["msgcat"], "error");
  EXPECT_FALSE(FileExists(mark));
  // Tcl's normalised form on Windows: Z:/..., forward slashes.
  const std::string inside = "Z:" + folder;
  for (const char* list : {"auto_path", "tm_path"}) {
    for (std::string path : SplitTclList(seen[list])) {
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      EXPECT_EQ(path.rfind(inside, 0), 0u) << list << ": " << path;
    }
  }
}

}  // namespace
