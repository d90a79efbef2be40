// Where the application's icon is found in the folder, for each form the
// platform's windows take it in. Setting it on the windows is tested end to
// end (desktop_test.cpp, windows_desktop_test.cpp).
#include "window_icon.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

TEST(ApplicationIconPath, FollowsTheForm) {
  struct Case {
    const char* baseDir;
    PlatformIconForm form;
    const char* path;
  };
  const Case cases[] = {
      {"/opt/app/", kIconFromImages, "/opt/app/app-icon"},
      {"/opt/My App//", kIconFromImages, "/opt/My App//app-icon"},
      {"C:\\Apps\\Demo\\", kIconFromFile, "C:\\Apps\\Demo\\app-icon\\icon.ico"},
      {"\\\\server\\share\\", kIconFromFile, "\\\\server\\share\\app-icon\\icon.ico"},
      {"", kIconFromImages, "app-icon"},
  };
  for (const Case& c : cases) {
    char path[64];
    ApplicationIconPath(c.baseDir, c.form, path, sizeof path);
    EXPECT_STREQ(path, c.path) << c.baseDir;
  }
}

// A folder whose path leaves no room is cut, never written past.
TEST(ApplicationIconPath, StaysInItsBuffer) {
  const std::string base(40, 'd');
  for (PlatformIconForm form : {kIconFromFile, kIconFromImages}) {
    char path[48];
    memset(path, 'x', sizeof path);
    ApplicationIconPath((base + "\\").c_str(), form, path, sizeof path - 8);
    EXPECT_EQ(strlen(path), sizeof path - 9);
    EXPECT_EQ(path[sizeof path - 1], 'x');
  }
}

}  // namespace
