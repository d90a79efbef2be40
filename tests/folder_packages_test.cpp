// Packages that a program requires come from inside its folder: Tcl's
// modules from tcl8/ beside the library, and Tk, in an interpreter of the
// program's own, by the folder's Tk index.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "e2e_support.h"

namespace {

constexpr bool kStaticTclTk = LAUNCHER_STATIC_TCLTK;

TEST(FolderPackagesTest, ModulesAndTkComeFromTheFolder) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run through scripts/test.sh";
  std::string folder = MakeScratchDirectory("packages") + "/My App";
  CopyApplicationFolder(folder);
  WriteFile(folder + "/test.tcl", ReadFile(FixturePath("packages.tcl")));

  ProcessOptions options;
  options.executable = folder + "/launch";
  options.argv = {options.executable, "msgcat", "tcltest"};
  ProcessResult result = RunProcess(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.output;
  auto seen = ReadRecord(folder);
  ASSERT_FALSE(seen.empty()) << "the start-up script did not run";

  for (const char* name : {"msgcat", "tcltest"}) {
    SCOPED_TRACE(name);
    auto package = SplitTclDict(seen[name]);
    ASSERT_EQ(package.count("error"), 0u) << package["error"];
    // A module's load script ends with the file it sources.
    std::string file = SplitTclList(package["ifneeded"]).back();
    EXPECT_EQ(file.rfind(folder + "/tcl8/", 0), 0u) << package["ifneeded"];
    EXPECT_TRUE(FileExists(file)) << file;
  }

  auto tk = SplitTclDict(seen["child_tk"]);
  ASSERT_EQ(tk.count("error"), 0u) << tk["error"];
  EXPECT_EQ(tk["window"], "1");
  if (kStaticTclTk) {
    // Tk is linked into the launcher; nothing else may provide it.
    EXPECT_EQ(tk["ifneeded"], "load {} Tk");
  }
}

}  // namespace
