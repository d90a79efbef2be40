#include "install_paths.h"

#include <stdio.h>
#include <string.h>

// The names of the script-library directories, after the lines of Tcl and
// Tk that the launcher is built against: the build reads them from tcl.h and
// tk.h, lays out the folder with them and names them here.
#define TCL_LIBRARY_DIR_NAME LAUNCHER_TCL_LIBRARY_DIR
#define TK_LIBRARY_DIR_NAME LAUNCHER_TK_LIBRARY_DIR

namespace {

bool IsPathSeparator(unsigned char byte) { return byte == '\\' || byte == '/'; }

// Copies `length` bytes of `text` into a part buffer, keeping only the whole
// characters that fit kPathPartLimit. Returns true when something was left out.
bool CopyPart(const char* text, size_t length, LeadByteTest isLeadByte,
              char* part) {
  size_t kept = 0;
  while (kept < length) {
    size_t width =
        isLeadByte(static_cast<unsigned char>(text[kept])) && kept + 1 < length
            ? 2
            : 1;
    if (kept + width > kPathPartLimit) break;
    kept += width;
  }
  memcpy(part, text, kept);
  part[kept] = '\0';
  return kept < length;
}

}  // namespace

bool SplitPath(const char* path, LeadByteTest isLeadByte, char* drive,
               char* directory, char* fileName, char* extension) {
  const char* rest = path;
  if (path[0] != '\0' && path[1] == ':') rest = path + 2;
  CopyPart(path, rest - path, isLeadByte, drive);

  // One pass by characters: a trail byte is never a separator or a dot.
  size_t directoryEnd = 0;
  size_t extensionStart = 0;
  bool hasDot = false;
  size_t i = 0;
  while (rest[i] != '\0') {
    unsigned char byte = static_cast<unsigned char>(rest[i]);
    if (isLeadByte(byte) && rest[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (IsPathSeparator(byte)) {
      directoryEnd = i + 1;
      hasDot = false;
    } else if (byte == '.') {
      extensionStart = i;
      hasDot = true;
    }
    ++i;
  }
  const size_t end = i;
  const size_t nameEnd = hasDot ? extensionStart : end;

  bool cut = CopyPart(rest, directoryEnd, isLeadByte, directory);
  CopyPart(rest + directoryEnd, nameEnd - directoryEnd, isLeadByte, fileName);
  CopyPart(rest + nameEnd, end - nameEnd, isLeadByte, extension);
  return cut;
}

InstallPathsResult BuildInstallPaths(const char* executablePath,
                                     LeadByteTest isLeadByte,
                                     InstallPaths* paths) {
  char drive[kPathPartCapacity];
  char directory[kPathPartCapacity];
  char fileName[kPathPartCapacity];
  char extension[kPathPartCapacity];
  bool cut = SplitPath(executablePath, isLeadByte, drive, directory, fileName,
                       extension);

  // The base keeps its own final separator; the library directories are
  // joined with a slash whatever it ends with, the script with nothing.
  snprintf(paths->baseDir, sizeof paths->baseDir, "%s%s", drive, directory);
  snprintf(paths->tclLibraryDir, sizeof paths->tclLibraryDir,
           "%s%s/" TCL_LIBRARY_DIR_NAME, drive, directory);
  snprintf(paths->tkLibraryDir, sizeof paths->tkLibraryDir,
           "%s%s/" TK_LIBRARY_DIR_NAME, drive, directory);
  snprintf(paths->startupScript, sizeof paths->startupScript, "%s%stest.tcl",
           drive, directory);
  return cut ? kInstallPathsDirectoryTooLong : kInstallPathsFound;
}

const char* DescribeInstallPathsResult(InstallPathsResult result) {
  switch (result) {
    case kInstallPathsFound:
      return "the launcher's folder was found";
    case kInstallPathsNoExecutable:
      return "cannot find the launcher's folder: the system does not tell "
             "where its program file is";
    case kInstallPathsPathTooLong:
      return "cannot find the launcher's folder: the path of its program file "
             "is longer than 1023 bytes; move the folder to a shorter path";
    case kInstallPathsDirectoryTooLong:
      return "cannot use the launcher's folder: its path is longer than 255 "
             "bytes, not counting the drive; move the folder to a shorter path";
    case kInstallPathsNotInCodePage:
      return "cannot use the launcher's folder: its path holds characters "
             "that the system's code page cannot represent; move the folder "
             "to a path whose names the system's code page can spell (for "
             "example one with only ASCII letters and digits)";
    case kInstallPathsBeyondTcl:
      return "cannot use the launcher's folder: its path holds a character "
             "that Tcl cannot represent (beyond U+FFFF, such as an emoji); "
             "move the folder to a path without such characters";
  }
  return "cannot find the launcher's folder";
}

void DescribeInstallPathsFailure(InstallPathsResult result,
                                 const char* executablePath,
                                 LeadByteTest isLeadByte, char* buffer,
                                 size_t capacity) {
  if (result != kInstallPathsDirectoryTooLong) {
    snprintf(buffer, capacity, "%s", DescribeInstallPathsResult(result));
    return;
  }
  // The folder is the executable's path up to its last separator, by
  // characters of the code page.
  size_t folderEnd = 0;
  for (size_t i = 0; executablePath[i] != '\0'; ++i) {
    unsigned char byte = static_cast<unsigned char>(executablePath[i]);
    if (isLeadByte(byte) && executablePath[i + 1] != '\0') {
      ++i;
    } else if (IsPathSeparator(byte)) {
      folderEnd = i;
    }
  }
  snprintf(buffer, capacity,
           "cannot use the launcher's folder %.*s: its path is longer than "
           "%d bytes, not counting the drive; move the folder to a shorter "
           "path",
           static_cast<int>(folderEnd), executablePath,
           static_cast<int>(kPathPartLimit));
}
