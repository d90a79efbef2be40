// What the folder brings to the user's desktop on Linux: the application's
// icon on its windows, a menu entry, and only the folder's own code.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

constexpr bool kSelfContained = LAUNCHER_STATIC_TCLTK;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void Shell(const std::string& command) {
  ASSERT_EQ(system(command.c_str()), 0) << command;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  }
};

// Solid colours, so that an image is told by its size and one pixel value.
const unsigned long kRed = 0xffc02020;
const unsigned long kBlue = 0xff2060c0;
const unsigned long kGreen = 0xff00ff00;

TEST_F(DesktopTest, WindowsGetTheApplicationsIcon) {
  struct Image {
    int size;
    unsigned long argb;
  };
  struct Row {
    const char* name;
    const char* setUp;   // shell commands in the folder
    const char* script;  // before the title is set
    std::vector<Image> icon;
    const char* diagnostic;  // on standard error; "" for none
  };
  const Row rows[] = {
      {"the folder's images", "", "", {{16, kRed}, {32, kBlue}}, ""},
      {"the script's own icon", "",
       "set i [image create photo -width 8 -height 8]\n"
       "$i put #00ff00 -to 0 0 8 8\nwm iconphoto . $i\n",
       {{8, kGreen}}, ""},
      {"no images", "rm -r app-icon", "", {}, ""},
      {"a broken image", "echo 'no PNG' > app-icon/16x16.png", "", {{32, kBlue}},
       "Cannot use the application's icon "},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string folder = MakeScratchDirectory("icon-" + std::to_string(index)) + "/app";
    CopyApplicationFolder(folder);
    Shell("cd " + Quote(folder) +
          " && rm -f app-icon/*.png"
          " && convert -size 16x16 xc:'#c02020' app-icon/16x16.png"
          " && convert -size 32x32 xc:'#2060c0' app-icon/32x32.png && " +
          (row.setUp[0] != '\0' ? row.setUp : ":"));
    const std::string title = "desktop-icon-" + std::to_string(index++);
    // The title comes last, once the window is on the screen: the X server
    // then holds the icon before the test can find the window by its title.
    WriteFile(folder + "/test.tcl", std::string(row.script) + "update\nwm title . " + title +
                                        "\nafter 30000 {destroy .}\n");
    ProcessOptions options;
    options.executable = folder + "/launch";
    options.argv = {options.executable};
    ProcessResult result;
    std::vector<IconImage> icon = RunAndReadIcon(
        options, title, &result, [&](const std::vector<IconImage>& shown) {
          if (shown.size() != row.icon.size()) return false;
          for (const Image& expected : row.icon) {
            if (!HasFilledImage(shown, expected.size, expected.argb)) return false;
          }
          return true;
        });
    EXPECT_TRUE(result.stopped) << "no window; " << result.status << ": "
                                << result.output;
    ASSERT_EQ(icon.size(), row.icon.size());
    for (const Image& expected : row.icon) {
      EXPECT_TRUE(HasFilledImage(icon, expected.size, expected.argb))
          << expected.size << "x" << expected.size;
    }
    if (row.diagnostic[0] == '\0') {
      EXPECT_EQ(result.output, "");
    } else {
      EXPECT_NE(result.output.find(row.diagnostic + folder + "/app-icon/16x16.png: "),
                std::string::npos)
          << result.output;
    }
  }
}

// How a desktop reads a Desktop Entry value (\\ is one
// backslash) and an Exec argument in double quotes.
std::string ExecArgument(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    unescaped += value[i];
  }
  EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' &&
              unescaped.back() == '"')
      << unescaped;
  std::string argument;
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
    if (unescaped[i] == '\\') ++i;
    else if (unescaped[i] == '%') ++i;  // %% is one %
    argument += unescaped[i];
  }
  return argument;
}

std::string Key(const std::string& entry, const std::string& key) {
  size_t at = entry.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return entry.substr(at, entry.find('\n', at) - at);
}

// The program an Exec line starts: its one argument, or the one argument
// after the env that the installer puts before a path holding a %.
std::string ExecProgram(const std::string& exec) {
  const std::string env = "/usr/bin/env ";
  return ExecArgument(exec.rfind(env, 0) == 0 ? exec.substr(env.size()) : exec);
}

// Starts the entry as a GNOME desktop does, through GLib, and waits for the
// start-up script to leave its mark.
void ExpectGlibStartsEntry(const std::string& entry, const std::string& mark) {
  ProcessOptions gio;
  gio.executable = "/usr/bin/gio";
  gio.argv = {gio.executable, "launch", entry};
  ProcessResult launched = RunProcess(gio);
  EXPECT_EQ(launched.status, 0) << launched.output << ReadFile(entry);
  for (int i = 0; i < 100 && !FileExists(mark); ++i) usleep(100 * 1000);
  EXPECT_TRUE(FileExists(mark)) << "GLib did not start " << entry;
}

// A copy of the folder's installer for an application called `name`.
void RenameApplication(const std::string& folder, const std::string& name) {
  Shell("cd " + Quote(folder) + " && mv launch " + Quote(name) +
        " && sed -i \"s/^name='launch'$/name='" + name + "'/\" install-desktop-entry");
}

TEST_F(DesktopTest, InstallsAndRemovesADesktopEntry) {
  std::string scratch = MakeScratchDirectory("desktop-entry");
  std::string folder = scratch + "/My Apps \"caf\xc3\xa9\" $HOME `x` 100% \\n";
  CopyApplicationFolder(folder);
  std::string data = scratch + "/data";
  std::string entry = data + "/applications/launch.desktop";

  ProcessOptions options;
  options.executable = folder + "/install-desktop-entry";
  options.argv = {options.executable};
  options.setEnv = {"XDG_DATA_HOME=" + data};
  ProcessResult result = RunProcess(options);
  ASSERT_EQ(result.status, 0) << result.output;
  std::string content = ReadFile(entry);
  ASSERT_FALSE(content.empty()) << "no " << entry;

  ProcessOptions validate;
  validate.executable = "/usr/bin/desktop-file-validate";
  validate.argv = {validate.executable, entry};
  ProcessResult validated = RunProcess(validate);
  EXPECT_EQ(validated.status, 0) << validated.output << content;
  EXPECT_EQ(validated.output.find("error"), std::string::npos) << validated.output;

  EXPECT_EQ(content.rfind("[Desktop Entry]\n", 0), 0u) << content;
  EXPECT_EQ(Key(content, "Type"), "Application");
  EXPECT_EQ(Key(content, "Name"), "launch");
  EXPECT_EQ(ExecProgram(Key(content, "Exec")), folder + "/launch") << content;
  std::string icon = Key(content, "Icon");
  std::string iconPath;
  for (size_t i = 0; i < icon.size(); ++i) {
    if (icon[i] == '\\') ++i;
    iconPath += icon[i];
  }
  EXPECT_EQ(iconPath, folder + "/app-icon/32x32.png");

  // The folder's path holds a %, which GLib takes only through env.
  std::string mark = scratch + "/started";
  WriteFile(folder + "/test.tcl", "close [open {" + mark + "} w]; exit 0\n");
  ExpectGlibStartsEntry(entry, mark);

  // Written again over its own entry; another copy of the application
  // leaves it alone on --remove; taken away with --remove.
  EXPECT_EQ(RunProcess(options).status, 0);
  std::string other = scratch + "/other copy";
  CopyApplicationFolder(other);
  ProcessOptions otherRemove = options;
  otherRemove.executable = other + "/install-desktop-entry";
  otherRemove.argv = {otherRemove.executable, "--remove"};
  result = RunProcess(otherRemove);
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("is the entry of another copy of launch"), std::string::npos)
      << result.output;
  EXPECT_TRUE(FileExists(entry));
  options.argv.push_back("--remove");
  result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(FileExists(entry));
  result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("there is no entry " + entry), std::string::npos) << result.output;

  // Without a place to write to, the installer says so itself.
  ProcessOptions homeless = options;
  homeless.argv.resize(1);
  homeless.setEnv.clear();
  homeless.unsetEnv = {"HOME", "XDG_DATA_HOME"};
  result = RunProcess(homeless);
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("neither XDG_DATA_HOME nor HOME"), std::string::npos)
      << result.output;

  // An entry of that name that someone else wrote is left alone.
  WriteFile(entry, "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "--remove" : "install");
    options.argv.resize(1);
    if (remove) options.argv.push_back("--remove");
    result = RunProcess(options);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("was not written by this script"), std::string::npos)
        << result.output;
    EXPECT_EQ(Key(ReadFile(entry), "Name"), "Other");
  }
}

// Folder paths a desktop entry cannot hold are refused with a reason, and
// writing none; names that differ get entries that differ, whatever their
// script.
TEST_F(DesktopTest, DesktopEntriesForOddPathsAndNames) {
  std::string scratch = MakeScratchDirectory("desktop-entry-odd");
  std::string data = scratch + "/data";
  struct Refused {
    const char* folder;
    const char* reason;
  };
  const Refused refused[] = {
      {"tab\there", "control character"},
      {"esc\x1b[31mhere", "control character"},
      {"cr\rhere", "control character"},
      {"latin1-caf\xe9", "is not UTF-8"},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.folder);
    std::string folder = scratch + "/" + row.folder;
    CopyApplicationFolder(folder);
    ProcessOptions options;
    options.executable = folder + "/install-desktop-entry";
    options.argv = {options.executable};
    options.setEnv = {"XDG_DATA_HOME=" + data};
    ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(row.reason), std::string::npos) << result.output;
    EXPECT_FALSE(FileExists(data + "/applications")) << "an entry was written";
  }

  // Each name its own entry: names only the hash tells apart, names that
  // map to the same ASCII, and a name that is an id as it stands.
  const char* const names[] = {"\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe",  // Фото
                               "\xd0\xa6\xd0\xb2\xd0\xb5\xd1\x82",  // Цвет
                               "My App", "My-App", "Zo\xc3\xab 100%", "plain"};
  std::vector<std::string> entries;
  int index = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string folder = scratch + "/named-" + std::to_string(index++);
    CopyApplicationFolder(folder);
    RenameApplication(folder, name);
    ProcessOptions options;
    options.executable = folder + "/install-desktop-entry";
    options.argv = {options.executable};
    options.setEnv = {"XDG_DATA_HOME=" + data};
    ProcessResult result = RunProcess(options);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string wrote = "wrote " + data + "/applications/";
    ASSERT_EQ(result.output.rfind(wrote, 0), 0u) << result.output;
    std::string entry = result.output.substr(6, result.output.find('\n') - 6);
    for (const std::string& earlier : entries) EXPECT_NE(entry, earlier);
    entries.push_back(entry);
    EXPECT_EQ(Key(ReadFile(entry), "Name"), name);

    ProcessOptions validate;
    validate.executable = "/usr/bin/desktop-file-validate";
    validate.argv = {validate.executable, entry};
    ProcessResult validated = RunProcess(validate);
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(validated.output.find("error"), std::string::npos) << validated.output;
    std::string mark = folder + "/started";
    WriteFile(folder + "/test.tcl", "close [open {" + mark + "} w]; exit 0\n");
    ExpectGlibStartsEntry(entry, mark);
  }
  EXPECT_EQ(entries.back(), data + "/applications/plain.desktop");
}

// Packages and modules planted beside a downloaded folder and named by the
// environment: a folder with Tcl and Tk of its own never runs them, the
// system-linked one keeps Tcl's paths.
TEST_F(DesktopTest, OnlyTheFoldersCodeRuns) {
  std::string scratch = MakeScratchDirectory("folder-code");
  std::string folder = scratch + "/downloads/app";
  CopyApplicationFolder(folder);
  WriteFile(folder + "/test.tcl", ReadFile(FixturePath("folder_code.tcl")));
  std::string mark = scratch + "/planted-code-ran";
  // Tk's library requires msgcat: the system-linked launcher would take
  // a planted one and fail to start.
  PlantOutsideCode(scratch, folder, mark, kSelfContained);

  ProcessOptions options;
  options.executable = folder + "/launch";
  options.argv = {options.executable, "mypkg", "mymod", "msgcat"};
  options.setEnv = {"TCLLIBPATH=" + scratch + "/env-lib",
                    "TCL8_6_TM_PATH=" + scratch + "/env-tm"};
  ProcessResult result = RunProcess(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadRecord(folder);
  ASSERT_FALSE(seen.empty()) << "the start-up script did not run";
  if (!kSelfContained) {
    EXPECT_EQ(seen["mypkg"], "99.0");
    EXPECT_EQ(seen["mymod"], "99.0");
    return;
  }
  EXPECT_EQ(seen["mypkg"], "1.0");
  EXPECT_EQ(seen["mymod"], "1.0");
  EXPECT_NE(seen["msgcat"], "9.9");
  EXPECT_NE(seen["msgcat"], "error");
  EXPECT_FALSE(FileExists(mark));
  for (const char* list : {"auto_path", "tm_path"}) {
    for (const std::string& path : SplitTclList(seen[list])) {
      char* real = realpath(path.c_str(), nullptr);
      std::string resolved = real != nullptr ? real : path;
      free(real);
      EXPECT_EQ(resolved.rfind(folder, 0), 0u) << list << ": " << path;
    }
  }
  std::vector<std::string> autoPath = SplitTclList(seen["auto_path"]);
  EXPECT_FALSE(autoPath.empty());
}

}  // namespace
