// The locations the launcher uses, all found beside its own executable file.
#ifndef LAUNCHER_INSTALL_PATHS_H_
#define LAUNCHER_INSTALL_PATHS_H_

#include <stddef.h>

enum {
  kPathCapacity = 1024,     // a path, terminator included
  kPathPartCapacity = 260,  // one part of a split path, terminator included
  kPathPartLimit = 255,     // the most bytes a part keeps
  kWindowsPathCharacterLimit = 260,  // MAX_PATH: Windows' buffers for a path
};

struct InstallPaths {
  char baseDir[kPathCapacity];        // the executable's drive and directory
  char tclLibraryDir[kPathCapacity];  // Tcl's script library
  char tkLibraryDir[kPathCapacity];   // Tk's script library
  char startupScript[kPathCapacity];  // the application's start-up script
};

enum InstallPathsResult {
  kInstallPathsFound,
  kInstallPathsNoExecutable,    // the system did not give the path
  kInstallPathsPathTooLong,     // the path does not fit kPathCapacity
  kInstallPathsDirectoryTooLong,  // its directory was cut to kPathPartLimit
  kInstallPathsNotInCodePage,     // the code page cannot spell the path
  kInstallPathsBeyondTcl,         // Tcl cannot hold a character of the path
  kInstallPathsBeyondPathLimit,   // a path Tcl reads would reach the system's limit
  kInstallPathsNameNotInCodePage,  // the code page cannot spell the file's name
  kInstallPathsArchiveUnreadable,  // a one-file program's own archive is damaged
};

typedef bool (*LeadByteTest)(unsigned char byte);

// Splits `path` into drive, directory, file name and extension, reading it by
// characters of the code page that `isLeadByte` describes. Each part gets a
// buffer of kPathPartCapacity bytes and keeps at most kPathPartLimit, not
// counting the separator that ends the directory; a longer part is cut
// before any character that would not fit whole. Returns true when the
// directory part was cut.
bool SplitPath(const char* path, LeadByteTest isLeadByte, char* drive,
               char* directory, char* fileName, char* extension);

// Builds the locations for an executable at `executablePath`.
InstallPathsResult BuildInstallPaths(const char* executablePath,
                                     LeadByteTest isLeadByte,
                                     InstallPaths* paths);

// The locations inside a one-file program's own archive, mounted at
// `mountPoint` (ASCII, no final slash): the folder's layout under it.
void BuildArchivePaths(const char* mountPoint, InstallPaths* paths);

enum { kArchiveEndSize = 22 };  // a zip archive's end record, without comment

// Whether the last kArchiveEndSize bytes of a file, `end`, are the end
// record of a zip archive that ends the file: one disk, no comment. Bytes
// appended after the archive, or a file cut short, leave none there.
bool IsArchiveEnd(const unsigned char* end);

enum {
  kProgramHeadSize = 1024,  // the bytes AppendedArchiveEnd reads the headers in
  kArchiveEndPadding = 7,   // zeros a signing tool puts before the certificates
};

// Where the archive appended to a program must end: at the file's end
// (`fileSize`) or, in a signed Windows program, where its certificate table
// begins, which must then end the file. `head` holds the file's first
// `headSize` bytes (kProgramHeadSize, or the whole file when shorter).
// Returns -1 when the certificate table does not end the file: bytes were
// appended after signing.
long long AppendedArchiveEnd(const unsigned char* head, size_t headSize,
                             long long fileSize);

// Counts a path's characters as the system's limit on paths counts them.
typedef size_t (*PathCharacterCount)(const char* path);

// Whether the executable's path or one of the library paths (as the
// launcher hands them to Tcl and Tk) has `limit` characters or more.
bool ReachesPathLimit(const char* executablePath, const InstallPaths& paths,
                      size_t limit, PathCharacterCount characters);

// A sentence for the user on why the locations could not be found.
const char* DescribeInstallPathsResult(InstallPathsResult result);

// The same sentence for the executable at `executablePath`, naming its
// folder where that says more, into `buffer` (always terminated). For
// kInstallPathsNameNotInCodePage `executablePath` is the file's name alone.
void DescribeInstallPathsFailure(InstallPathsResult result,
                                 const char* executablePath,
                                 LeadByteTest isLeadByte, char* buffer,
                                 size_t capacity);

#endif  // LAUNCHER_INSTALL_PATHS_H_
