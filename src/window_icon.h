// The application's icon on its windows, through Tk's `wm` command.
#ifndef LAUNCHER_WINDOW_ICON_H_
#define LAUNCHER_WINDOW_ICON_H_

#include <tcl.h>

// The folder's directory holding the icon's images as PNG files, one per
// size, where the build puts them (CMakeLists.txt names it too).
constexpr char kIconDirectoryName[] = "app-icon";

// The icon file in that directory on Windows, the one the executable's icon
// group is made from.
constexpr char kIconFileName[] = "icon.ico";

// The most images taken from that directory.
constexpr int kIconImageLimit = 16;

// Makes the icon file `file` (UTF-8, an .ico) the default icon of every
// toplevel, the main window too (`wm iconbitmap . -default`), both of its
// sizes. No file means no icon; one Tk cannot read is reported as a
// diagnostic.
void SetDefaultIconFromFile(Tcl_Interp* interp, const char* file);

// Makes the PNG images in `directory` (UTF-8) the default icon of every
// toplevel: `wm iconphoto . -default`. No directory or no image means no
// icon; an image Tk cannot read is reported as a diagnostic and left out.
void SetDefaultIconFromImages(Tcl_Interp* interp, const char* directory);

#endif  // LAUNCHER_WINDOW_ICON_H_
