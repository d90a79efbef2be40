// The application's icon on its windows, through Tk's `wm` command.
#ifndef LAUNCHER_WINDOW_ICON_H_
#define LAUNCHER_WINDOW_ICON_H_

#include <stddef.h>
#include <tcl.h>

#include "platform.h"

// The folder's directory holding the icon's images as PNG files, one per
// size, where the build puts them (CMakeLists.txt names it too).
constexpr char kIconDirectoryName[] = "app-icon";

// The icon file in that directory on Windows, the one the executable's icon
// group is made from.
constexpr char kIconFileName[] = "icon.ico";

// The most images taken from that directory.
constexpr int kIconImageLimit = 16;

// Where the icon lies in the folder `baseDir` (in the system's code page,
// with its final separator) for windows that take it in `form`: the icon
// file, which only Windows takes, or the directory of its images. Into
// `buffer`, always terminated.
void ApplicationIconPath(const char* baseDir, PlatformIconForm form,
                         char* buffer, size_t capacity);

// Makes the application's icon the default icon of the toplevels that the
// interpreter's Tk makes, in the form the platform's windows take it; a
// script's own `wm iconphoto` or `wm iconbitmap` still takes its place.
// `baseDir` is the folder, in the system's code page.
void ApplyApplicationIcon(Tcl_Interp* interp, const char* baseDir);

// After the start-up script: where the windows take the icon from a file,
// a main window that the script showed before it set a default icon shows
// that default too (the system reads a window's class icons when it makes
// the window).
void ShowMainWindowIcon(Tcl_Interp* interp);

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
