/*
 * Turns the path of the running executable into the places the launcher reads from, and explains
 * in words why that failed. The path is split by characters of the code page, and its drive and
 * directory are joined with fixed names to give the base folder, both script libraries and the
 * start-up script; for a mounted archive the same names go under the mount point. Two further
 * checks read raw bytes to find where an appended zip archive must end and whether an end record
 * lies there. The code works on the caller's buffers and keeps no state.
 */
#include "install_paths.h"

#include <stdio.h>
#include <string.h>

// The names of the script-library directories, after the lines of Tcl and
// Tk that the launcher is built against: the build reads them from tcl.h and
// tk.h, lays out the folder with them and names them here.
#define TCL_LIBRARY_DIR_NAME LAUNCHER_TCL_LIBRARY_DIR
// Both names must be string literals, as they are joined to the format strings below at compile
// time; a percent sign in one would be read as a conversion.
#define TK_LIBRARY_DIR_NAME LAUNCHER_TK_LIBRARY_DIR

namespace {

// Ask this only of a byte known to start a character: in Shift-JIS, for one, the second byte of a
// character can equal a backslash.
bool IsPathSeparator(unsigned char byte) { return byte == '\\' || byte == '/'; }

// Copies `length` bytes of `text` into a part buffer, keeping only the whole
// characters that fit `limit` bytes. Returns true when something was left out.
bool CopyPart(const char* text, size_t length, LeadByteTest isLeadByte,
              char* part, size_t limit = kPathPartLimit) {
  size_t kept = 0;
  while (kept < length) {
    // A lead byte that is the last of the text has no partner and counts as a single byte, so the
    // copy never reads past `length`.
    size_t width =
        isLeadByte(static_cast<unsigned char>(text[kept])) && kept + 1 < length
            ? 2
            : 1;
    // With a limit of 255 and 254 bytes kept, a two-byte character stops the copy at 254 and is
    // not split.
    if (kept + width > limit) break;
    kept += width;
  }
  memcpy(part, text, kept);
  // The terminator comes on top of `limit`, so `part` needs limit + 1 bytes; the largest limit
  // used here, 256, takes 257 of kPathPartCapacity's 260.
  part[kept] = '\0';
  return kept < length;
}

}  // namespace

bool SplitPath(const char* path, LeadByteTest isLeadByte, char* drive,
               char* directory, char* fileName, char* extension) {
  const char* rest = path;
  // The first test keeps an empty path from being read beyond its terminator. Without a colon in
  // second place the drive is empty.
  if (path[0] != '\0' && path[1] == ':') rest = path + 2;
  CopyPart(path, rest - path, isLeadByte, drive);

  // One pass by characters: a trail byte is never a separator or a dot.
  size_t directoryEnd = 0;
  // For C:\app\run.exe the scan covers \app\run.exe and ends with directoryEnd 5, extensionStart 8
  // and end 12: the directory is \app\, the name run and the extension .exe.
  size_t extensionStart = 0;
  bool hasDot = false;
  size_t i = 0;
  while (rest[i] != '\0') {
    unsigned char byte = static_cast<unsigned char>(rest[i]);
    // A lead byte right before the terminator is taken as a single byte; skipping two would carry
    // the scan past the end.
    if (isLeadByte(byte) && rest[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (IsPathSeparator(byte)) {
      directoryEnd = i + 1;
      // A dot in a directory's name starts no extension: in /a.b/run the separator after b
      // discards it.
      hasDot = false;
    } else if (byte == '.') {
      extensionStart = i;
      hasDot = true;
    }
    ++i;
  }
  const size_t end = i;
  const size_t nameEnd = hasDot ? extensionStart : end;

  // The folder's path is the directory without the separator that ends it:
  // a folder of kPathPartLimit bytes fits.
  bool cut = CopyPart(rest, directoryEnd, isLeadByte, directory,
                      directoryEnd > 0 ? kPathPartLimit + 1 : kPathPartLimit);
  // Cuts in the name and extension go unreported, since BuildInstallPaths makes its locations from
  // the drive and directory alone.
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
  // The paths are filled in even when the directory was cut, and then name a wrong folder: they
  // may be used only with kInstallPathsFound.
  return cut ? kInstallPathsDirectoryTooLong : kInstallPathsFound;
}

// Overwrites all four locations, so what BuildInstallPaths made of the executable's own folder no
// longer counts. The mount point //zipfs:/app gives the base //zipfs:/app/ and the script
// //zipfs:/app/test.tcl.
void BuildArchivePaths(const char* mountPoint, InstallPaths* paths) {
  snprintf(paths->baseDir, sizeof paths->baseDir, "%s/", mountPoint);
  snprintf(paths->tclLibraryDir, sizeof paths->tclLibraryDir,
           "%s/" TCL_LIBRARY_DIR_NAME, mountPoint);
  snprintf(paths->tkLibraryDir, sizeof paths->tkLibraryDir,
           "%s/" TK_LIBRARY_DIR_NAME, mountPoint);
  snprintf(paths->startupScript, sizeof paths->startupScript, "%s/test.tcl",
           mountPoint);
}

bool IsArchiveEnd(const unsigned char* end) {
  // Zip stores its numbers low byte first. The last one read, at 20, takes bytes 20 and 21, so
  // `end` must have all kArchiveEndSize bytes.
  const auto u16 = [end](int at) { return end[at] | end[at + 1] << 8; };
  // The signature, disk 0 holding the whole directory, and no comment.
  return end[0] == 'P' && end[1] == 'K' && end[2] == 5 && end[3] == 6 &&
         u16(4) == 0 && u16(6) == 0 && u16(8) == u16(10) && u16(20) == 0;
}

long long AppendedArchiveEnd(const unsigned char* head, size_t headSize,
                             long long fileSize) {
  const auto u16 = [head](size_t at) {
    return static_cast<unsigned>(head[at] | head[at + 1] << 8);
  };
  const auto u32 = [head, u16](size_t at) {
    return u16(at) | static_cast<unsigned long>(u16(at + 2)) << 16;
  };
  // 0x40 bytes are the least that hold the four-byte offset at 0x3c. A file that is no Windows
  // program has no certificate table, so its archive must reach the file's end.
  if (headSize < 0x40 || head[0] != 'M' || head[1] != 'Z') return fileSize;
  const size_t pe = u32(0x3c);
  // The PE signature, the file header, and the optional header's magic:
  // its data directories follow 96 bytes in (PE32) or 112 (PE32+).
  if (pe > headSize || headSize - pe < 24 + 112 + 5 * 8) return fileSize;
  if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0) {
    return fileSize;
  }
  const unsigned magic = u16(pe + 24);
  if (magic != 0x10b && magic != 0x20b) return fileSize;
  // The certificate table is the fifth directory, its place a file offset.
  const size_t directory = pe + 24 + (magic == 0x10b ? 96 : 112) + 4 * 8;
  // Widened to long long so that the sum of two 32-bit values below cannot wrap.
  const long long offset = u32(directory);
  const long long size = u32(directory + 4);
  if (offset == 0 && size == 0) return fileSize;
  // With a table at 5000000 of 8192 bytes, a file of 5008192 bytes gives 5000000; one byte more
  // gives -1, which EndsWithWholeArchive turns down.
  return offset + size == fileSize ? offset : -1;
}

bool ReachesPathLimit(const char* executablePath, const InstallPaths& paths,
                      size_t limit, PathCharacterCount characters) {
  const char* const read[] = {executablePath, paths.tclLibraryDir,
                              paths.tkLibraryDir};
  for (const char* path : read) {
    // The limit counts the terminator, so with 260 a path of 259 characters passes and one of 260
    // does not. A limit of 0 would stop every path; ComputeInstallPaths does not call this then.
    if (characters(path) >= limit) return true;
  }
  return false;
}

// The numbers in these texts repeat kPathCapacity - 1, kPathPartLimit and
// kWindowsPathCharacterLimit by hand and must change with them.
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
    case kInstallPathsBeyondPathLimit:
      return "cannot use the launcher's folder: the path of its program file "
             "or of its libraries would reach 260 characters (MAX_PATH), more than "
             "Windows lets a program use; move the folder to a shorter path";
    case kInstallPathsNameNotInCodePage:
      return "cannot start: the program's own file name holds characters "
             "that the system's code page cannot represent; give it a name "
             "with only ASCII letters and digits, or build the application "
             "with LAUNCHER_CODE_PAGE=utf-8";
    case kInstallPathsArchiveUnreadable:
      return "cannot start: the program file is damaged or incomplete (the "
             "archive it carries cannot be read); download it again";
    case kInstallPathsBeyondTcl:
      return "cannot use the launcher's folder: its path holds a character "
             "that Tcl cannot represent (beyond U+FFFF, such as an emoji); "
             "move the folder to a path without such characters";
  }
  // Reached only by a value outside the enumeration; with no default label, a compiler can warn
  // when a new result lacks its case.
  return "cannot find the launcher's folder";
}

void DescribeInstallPathsFailure(InstallPathsResult result,
                                 const char* executablePath,
                                 LeadByteTest isLeadByte, char* buffer,
                                 size_t capacity) {
  // Here `executablePath` is a bare name in UTF-8, so this must return before the walk below,
  // which reads code page characters.
  if (result == kInstallPathsNameNotInCodePage) {
    snprintf(buffer, capacity,
             "cannot start: the program's own file name, %s, holds characters "
             "that the system's code page cannot represent; give it a name "
             "with only ASCII letters and digits, or build the application "
             "with LAUNCHER_CODE_PAGE=utf-8",
             executablePath);
    return;
  }
  if (result == kInstallPathsArchiveUnreadable) {
    snprintf(buffer, capacity,
             "cannot start: the program file %s is damaged or incomplete (the "
             "archive it carries cannot be read); download it again",
             executablePath);
    return;
  }
  if (result != kInstallPathsDirectoryTooLong &&
      result != kInstallPathsBeyondPathLimit) {
    snprintf(buffer, capacity, "%s", DescribeInstallPathsResult(result));
    return;
  }
  // The folder is the executable's path up to its last separator, by
  // characters of the code page.
  size_t folderEnd = 0;
  // The folder is sought in the whole path because SplitPath's directory may be cut. For
  // C:\app\run.exe folderEnd is 6, which prints C:\app without its separator.
  for (size_t i = 0; executablePath[i] != '\0'; ++i) {
    unsigned char byte = static_cast<unsigned char>(executablePath[i]);
    if (isLeadByte(byte) && executablePath[i + 1] != '\0') {
      ++i;
    } else if (IsPathSeparator(byte)) {
      folderEnd = i;
    }
  }
  if (result == kInstallPathsBeyondPathLimit) {
    snprintf(buffer, capacity,
             "cannot use the launcher's folder %.*s: the path of its program "
             "file or of its libraries would reach %d characters, more than "
             "Windows lets a program use; move the folder to a shorter path",
             static_cast<int>(folderEnd), executablePath,
             static_cast<int>(kWindowsPathCharacterLimit));
    return;
  }
  snprintf(buffer, capacity,
           "cannot use the launcher's folder %.*s: its path is longer than "
           "%d bytes, not counting the drive; move the folder to a shorter "
           "path",
           static_cast<int>(folderEnd), executablePath,
           static_cast<int>(kPathPartLimit));
}
