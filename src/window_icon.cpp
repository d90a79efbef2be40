#include "window_icon.h"

#include <stdio.h>
#include <stdlib.h>

#include "install_paths.h"
#include "platform.h"
#include "tcl_compat.h"

namespace {

// Evaluates one command of `count` words, taking over the words' references.
int EvalWords(Tcl_Interp* interp, int count, Tcl_Obj* const* words) {
  for (int i = 0; i < count; ++i) Tcl_IncrRefCount(words[i]);
  int status = Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL);
  for (int i = 0; i < count; ++i) Tcl_DecrRefCount(words[i]);
  return status;
}

Tcl_Obj* Word(const char* text) { return Tcl_NewStringObj(text, -1); }

void ReportUnusableIcon(Tcl_Interp* interp, Tcl_Obj* file) {
  Tcl_DString text;
  PlatformWriteDiagnostic("Cannot use the application's icon ");
  PlatformWriteDiagnostic(
      Tcl_UtfToExternalDString(nullptr, Tcl_GetString(file), -1, &text));
  Tcl_DStringFree(&text);
  PlatformWriteDiagnostic(": ");
  PlatformWriteDiagnostic(Tcl_UtfToExternalDString(
      nullptr, Tcl_GetStringResult(interp), -1, &text));
  Tcl_DStringFree(&text);
  PlatformWriteDiagnostic("\n");
}

}  // namespace

void SetDefaultIconFromFile(Tcl_Interp* interp, const char* file) {
  Tcl_Obj* path = Word(file);
  Tcl_IncrRefCount(path);
  if (Tcl_FSAccess(path, 0) == 0) {
    // Only the default, the icon of Tk's window class, so that a script's
    // own `wm iconphoto` or `wm iconbitmap`, with -default or for one
    // window, takes its place as it would anywhere. Once, before any
    // toplevel has its frame: our Tk gives both sizes to the class when it
    // makes the first one (patches/tk8.6), and making the main window's
    // frame here would show the main window before its widgets exist.
    Tcl_Obj* byDefault[] = {Word("wm"), Word("iconbitmap"), Word("."),
                            Word("-default"), path};
    if (EvalWords(interp, 5, byDefault) != TCL_OK) {
      ReportUnusableIcon(interp, path);
    }
  }
  Tcl_DecrRefCount(path);
}

void SetDefaultIconFromImages(Tcl_Interp* interp, const char* directory) {
  Tcl_Obj* find[] = {Word("glob"),      Word("-nocomplain"), Word("-types"),
                     Word("f"),         Word("-directory"),  Word(directory),
                     Word("*.png")};
  if (EvalWords(interp, 7, find) != TCL_OK) return;
  Tcl_Obj* files = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(files);
  Tcl_Size count = 0;
  Tcl_Obj** names = nullptr;
  Tcl_ListObjGetElements(nullptr, files, &count, &names);

  // Tk copies the images' pixels into the icon: the images can go after.
  const int kWords = 4;
  Tcl_Obj* iconphoto[kWords + kIconImageLimit] = {
      Word("wm"), Word("iconphoto"), Word("."), Word("-default")};
  int images = 0;
  for (int i = 0; i < count && images < kIconImageLimit; ++i) {
    Tcl_Obj* create[] = {Word("image"), Word("create"), Word("photo"),
                         Word("-file"), names[i]};
    if (EvalWords(interp, 5, create) != TCL_OK) {
      ReportUnusableIcon(interp, names[i]);
      continue;
    }
    iconphoto[kWords + images++] = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(iconphoto[kWords + images - 1]);
  }
  for (int i = 0; i < kWords; ++i) Tcl_IncrRefCount(iconphoto[i]);
  if (images > 0) Tcl_EvalObjv(interp, kWords + images, iconphoto, TCL_EVAL_GLOBAL);
  for (int i = 0; i < kWords; ++i) Tcl_DecrRefCount(iconphoto[i]);
  for (int i = 0; i < images; ++i) {
    Tcl_Obj* remove[] = {Word("image"), Word("delete"), iconphoto[kWords + i]};
    EvalWords(interp, 3, remove);
    Tcl_DecrRefCount(iconphoto[kWords + i]);
  }
  Tcl_DecrRefCount(files);
}

void ApplicationIconPath(const char* baseDir, PlatformIconForm form,
                         char* buffer, size_t capacity) {
  if (form == kIconFromFile) {
    snprintf(buffer, capacity, "%s%s\\%s", baseDir, kIconDirectoryName,
             kIconFileName);
  } else {
    snprintf(buffer, capacity, "%s%s", baseDir, kIconDirectoryName);
  }
}

void ShowMainWindowIcon(Tcl_Interp* interp) {
  if (PlatformApplicationIconForm() != kIconFromFile) return;
  Tcl_Obj* frame[] = {Word("::wm"), Word("frame"), Word(".")};
  if (EvalWords(interp, 3, frame) == TCL_OK) {
    PlatformRefreshWindowIcons(
        strtoull(Tcl_GetStringResult(interp), nullptr, 0));
  }
  Tcl_ResetResult(interp);
}

void ApplyApplicationIcon(Tcl_Interp* interp, const char* baseDir) {
  const PlatformIconForm form = PlatformApplicationIconForm();
  char path[kPathCapacity + sizeof kIconDirectoryName + sizeof kIconFileName];
  ApplicationIconPath(baseDir, form, path, sizeof path);
  Tcl_DString utf;
  const char* utfPath = Tcl_ExternalToUtfDString(nullptr, path, -1, &utf);
  if (form == kIconFromFile) {
    SetDefaultIconFromFile(interp, utfPath);
  } else {
    SetDefaultIconFromImages(interp, utfPath);
  }
  Tcl_DStringFree(&utf);
}
