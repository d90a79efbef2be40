// The console's behaviours with either console setting, against the real
// Tcl and Tk and a real X server: the tree's own folder and the same
// launcher built with the other setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "console_cases.h"
#include "e2e_support.h"

namespace {

TEST(Console, SameBehavioursWithEitherSetting) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  const char* other = getenv("LAUNCHER_OTHER_CONSOLE_FOLDER");
  ASSERT_NE(other, nullptr) << "needs the folder built with the other setting";
  const std::string settings[] = {LAUNCHER_CONSOLE_SETTING,
                                  LAUNCHER_OTHER_CONSOLE_SETTING};
  const std::string sources[] = {InstalledFolder(), other};
  // The console's prompt names the current directory's last part.
  const std::string cwd = MakeScratchDirectory("console/cwd");
  for (int i = 0; i < 2; ++i) {
    const std::string folder = MakeScratchDirectory("console/" + settings[i]) + "/app";
    CopyApplicationFolder(folder, sources[i]);
    // One at a time: runs side by side would share the display and rename
    // each other's applications.
    CheckConsoleCases(settings[i], {folder}, false, [&](const std::string& copy) {
      ProcessOptions options;
      options.executable = copy + "/launch";
      options.argv = {options.executable, "-name", "consoletable"};
      options.workingDirectory = cwd;
      return RunProcess(options);
    });
  }
}

}  // namespace
