#include "install_paths.h"

#include <gtest/gtest.h>
#include <string.h>
#include <tcl.h>
#include <tk.h>

#include <string>
#include <vector>

namespace {

bool SingleByte(unsigned char) { return false; }

// Code page 932 (Shift JIS).
bool ShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

const std::string kTcl = "/tcl" TCL_VERSION;
const std::string kTk = "/tk" TK_VERSION;

struct Row {
  const char* path;
  const char* baseDir;
};

// Drives, separators, shares and dots, each read as the Windows run-time
// library's path split reads them.
const Row kRows[] = {
    {"C:\\Apps\\Demo\\launch.exe", "C:\\Apps\\Demo\\"},
    {"C:\\launch.exe", "C:\\"},
    {"C:\\Program Files\\Demo\\launch.exe", "C:\\Program Files\\Demo\\"},
    {"C:/Apps/Demo/launch.exe", "C:/Apps/Demo/"},
    {"C:\\Apps/Demo\\launch.exe", "C:\\Apps/Demo\\"},
    {"\\\\server\\share\\dir\\app.exe", "\\\\server\\share\\dir\\"},
    {"\\\\?\\C:\\Apps\\launch.exe", "\\\\?\\C:\\Apps\\"},
    {"\\Apps\\launch.exe", "\\Apps\\"},
    {"C:launch.exe", "C:"},
    {"launch.exe", ""},
    {"1:\\x\\y.exe", "1:\\x\\"},
    {"C:\\My.Dir\\launch", "C:\\My.Dir\\"},
    {"/opt/My App/launch", "/opt/My App/"},
    {"/launch", "/"},
};

TEST(BuildInstallPaths, JoinsEachLocationToTheBase) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.path);
    InstallPaths paths;
    EXPECT_EQ(BuildInstallPaths(row.path, SingleByte, &paths),
              kInstallPathsFound);
    std::string base = row.baseDir;
    EXPECT_EQ(paths.baseDir, base);
    EXPECT_EQ(paths.tclLibraryDir, base + kTcl);
    EXPECT_EQ(paths.tkLibraryDir, base + kTk);
    EXPECT_EQ(paths.startupScript, base + "test.tcl");
  }
}

TEST(SplitPath, GivesTheFourParts) {
  struct Parts {
    const char* path;
    const char* drive;
    const char* directory;
    const char* fileName;
    const char* extension;
  };
  const Parts cases[] = {
      {"C:\\Apps\\Demo\\launch.exe", "C:", "\\Apps\\Demo\\", "launch", ".exe"},
      {"C:\\My.Dir\\launch", "C:", "\\My.Dir\\", "launch", ""},
      {"a.b.c", "", "", "a.b", ".c"},
      {"\\\\?\\C:\\x", "", "\\\\?\\C:\\", "x", ""},
      {"", "", "", "", ""},
  };
  for (const Parts& c : cases) {
    SCOPED_TRACE(c.path);
    char drive[kPathPartCapacity], directory[kPathPartCapacity];
    char fileName[kPathPartCapacity], extension[kPathPartCapacity];
    EXPECT_FALSE(
        SplitPath(c.path, SingleByte, drive, directory, fileName, extension));
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(directory, c.directory);
    EXPECT_STREQ(fileName, c.fileName);
    EXPECT_STREQ(extension, c.extension);
  }
}

// A drive, a separator, `count` characters and a separator.
std::string PathWithDirectoryOf(size_t count, const std::string& filler = "d") {
  std::string directory = "\\";
  while (directory.size() < count + 1) directory += filler;
  return "C:" + directory + "\\launch.exe";
}

TEST(SplitPath, CutsTheDirectoryAt255Bytes) {
  InstallPaths paths;
  // A folder of 255 bytes without the drive: taken whole, with the
  // separator that ends it.
  std::string fits = PathWithDirectoryOf(254);
  EXPECT_EQ(BuildInstallPaths(fits.c_str(), SingleByte, &paths),
            kInstallPathsFound);
  EXPECT_EQ(strlen(paths.baseDir), 258u);
  EXPECT_EQ(paths.baseDir[257], '\\');

  // One more: cut and reported, since the fields would name a place beside
  // the install.
  std::string tooLong = PathWithDirectoryOf(255);
  EXPECT_EQ(BuildInstallPaths(tooLong.c_str(), SingleByte, &paths),
            kInstallPathsDirectoryTooLong);
  EXPECT_EQ(strlen(paths.baseDir), 258u);
  EXPECT_EQ(paths.baseDir[257], 'd');
  EXPECT_EQ(std::string(paths.startupScript),
            std::string(paths.baseDir) + "test.tcl");
}

TEST(SplitPath, ReadsDoubleByteCharactersWhole) {
  InstallPaths paths;
  // U+8868 in code page 932 is 0x95 0x5C: its second byte is no separator.
  EXPECT_EQ(BuildInstallPaths("C:\\Apps\\\x95\\.exe", ShiftJisLeadByte, &paths),
            kInstallPathsFound);
  EXPECT_STREQ(paths.baseDir, "C:\\Apps\\");
  EXPECT_STREQ(paths.startupScript, "C:\\Apps\\test.tcl");

  // Read byte by byte, the same path has a separator inside the name.
  EXPECT_EQ(BuildInstallPaths("C:\\Apps\\\x95\\.exe", SingleByte, &paths),
            kInstallPathsFound);
  EXPECT_STREQ(paths.baseDir, "C:\\Apps\\\x95\\");

  // A lead byte just before the end is one character of its own.
  char drive[kPathPartCapacity], directory[kPathPartCapacity];
  char fileName[kPathPartCapacity], extension[kPathPartCapacity];
  SplitPath("C:\\a\\b\x95", ShiftJisLeadByte, drive, directory, fileName,
            extension);
  EXPECT_STREQ(directory, "\\a\\");
  EXPECT_STREQ(fileName, "b\x95");
}

TEST(SplitPath, NeverCutsADoubleByteCharacterInHalf) {
  char drive[kPathPartCapacity], directory[kPathPartCapacity];
  char fileName[kPathPartCapacity], extension[kPathPartCapacity];
  // A separator and 254 single bytes, then a double-byte character whose
  // lead byte would be the 256th byte of the directory part, the most it
  // keeps with the separator that ends it.
  std::string path = "C:\\" + std::string(254, 'd') + "\x95\x5c" + "x\\a.exe";
  EXPECT_TRUE(SplitPath(path.c_str(), ShiftJisLeadByte, drive, directory,
                        fileName, extension));
  EXPECT_EQ(strlen(directory), 255u);
  EXPECT_EQ(directory[254], 'd');

  // One single byte fewer and the character fits whole.
  path = "C:\\" + std::string(253, 'd') + "\x95\x5c" + "x\\a.exe";
  EXPECT_TRUE(SplitPath(path.c_str(), ShiftJisLeadByte, drive, directory,
                        fileName, extension));
  EXPECT_EQ(strlen(directory), 256u);
  EXPECT_EQ(std::string(directory + 254), "\x95\x5c");
}

TEST(SplitPath, KeepsEveryPartWithin255Bytes) {
  char drive[kPathPartCapacity], directory[kPathPartCapacity];
  char fileName[kPathPartCapacity], extension[kPathPartCapacity];
  std::string path = "C:\\" + std::string(600, 'n') + "." + std::string(400, 'e');
  EXPECT_FALSE(SplitPath(path.c_str(), SingleByte, drive, directory, fileName,
                         extension));
  EXPECT_EQ(strlen(fileName), 255u);
  EXPECT_EQ(strlen(extension), 255u);
  EXPECT_STREQ(directory, "\\");
}

size_t Bytes(const char* path) { return strlen(path); }

// A folder of `count` characters (drive and separators included) holding
// `name`: what reaches 260 first is the program's path or TCL_LIBRARY's,
// the folder, a backslash and a slash longer than the folder.
TEST(ReachesPathLimit, CountsEveryPathTclReads) {
  struct Row {
    size_t folder;
    const char* name;
    bool reaches;
  };
  const size_t libraryExtra = strlen("\\/") + kTcl.size() - 1;  // "\/tcl8.6"
  const Row rows[] = {
      {259 - strlen("\\launch.exe"), "launch.exe", false},
      {260 - strlen("\\launch.exe"), "launch.exe", true},
      // A short name: TCL_LIBRARY is the longest.
      {259 - libraryExtra, "a.exe", false},
      {260 - libraryExtra, "a.exe", true},
      {100, "launch.exe", false},
  };
  for (const Row& row : rows) {
    std::string folder = "C:\\" + std::string(row.folder - 3, 'f');
    std::string executable = folder + "\\" + row.name;
    SCOPED_TRACE(std::to_string(row.folder) + " " + row.name);
    InstallPaths paths;
    ASSERT_EQ(BuildInstallPaths(executable.c_str(), SingleByte, &paths),
              kInstallPathsFound);
    EXPECT_EQ(ReachesPathLimit(executable.c_str(), paths,
                               kWindowsPathCharacterLimit, Bytes),
              row.reaches);
  }
}

// The refusals that name the folder name it whole, and the one about the
// program's name names the name.
TEST(DescribeInstallPathsFailure, NamesTheFolderOrTheName) {
  char message[2048];
  const std::string folder = "C:\\" + std::string(250, 'f');
  DescribeInstallPathsFailure(kInstallPathsBeyondPathLimit,
                              (folder + "\\launch.exe").c_str(), SingleByte,
                              message, sizeof message);
  EXPECT_NE(strstr(message, (folder + ":").c_str()), nullptr) << message;
  EXPECT_NE(strstr(message, "260 characters"), nullptr) << message;

  DescribeInstallPathsFailure(kInstallPathsDirectoryTooLong,
                              (folder + "\\launch.exe").c_str(), SingleByte,
                              message, sizeof message);
  EXPECT_NE(strstr(message, (folder + ":").c_str()), nullptr) << message;

  DescribeInstallPathsFailure(kInstallPathsNameNotInCodePage,
                              "Zo\xc3\xab Desk.exe", SingleByte, message,
                              sizeof message);
  EXPECT_NE(strstr(message, "file name, Zo\xc3\xab Desk.exe, holds"), nullptr)
      << message;
  EXPECT_NE(strstr(message, "LAUNCHER_CODE_PAGE=utf-8"), nullptr) << message;
}

// A one-file program's locations: the folder's layout under the mount.
TEST(BuildArchivePaths, TheFoldersLayoutUnderTheMount) {
  InstallPaths paths;
  BuildArchivePaths("//zipfs:/app", &paths);
  EXPECT_STREQ(paths.baseDir, "//zipfs:/app/");
  EXPECT_EQ(paths.tclLibraryDir, "//zipfs:/app" + kTcl);
  EXPECT_EQ(paths.tkLibraryDir, "//zipfs:/app" + kTk);
  EXPECT_STREQ(paths.startupScript, "//zipfs:/app/test.tcl");
}

// The end record as a one-file program's archive ends it, and the ways a
// damaged or extended file's last bytes differ from it.
TEST(IsArchiveEnd, OnlyAWholeArchivesEndRecord) {
  // Signature, disk, directory's disk, entries here, entries, directory's
  // size and offset, comment length.
  const unsigned char whole[kArchiveEndSize] = {
      'P', 'K', 5, 6, 0, 0, 0, 0, 3, 1, 3, 1, 9, 9, 0, 0, 7, 7, 7, 0, 0, 0};
  EXPECT_TRUE(IsArchiveEnd(whole));
  struct Case {
    const char* what;
    int at;
    unsigned char value;
  };
  const Case damaged[] = {
      {"no signature (bytes appended, or the file cut short)", 0, 'X'},
      {"another record's signature", 3, 5},
      {"a disk of a split archive", 4, 1},
      {"the directory on another disk", 6, 1},
      {"entries on other disks", 8, 2},
      {"a comment follows (more bytes after the record)", 20, 4},
  };
  for (const Case& c : damaged) {
    unsigned char end[kArchiveEndSize];
    memcpy(end, whole, sizeof end);
    end[c.at] = c.value;
    EXPECT_FALSE(IsArchiveEnd(end)) << c.what;
  }
}

// A program's headers as far as the certificate table's directory entry:
// "MZ", the PE header's offset at 0x3c, "PE\0\0", the optional header's
// magic, and the table's file offset and size.
std::vector<unsigned char> ProgramHead(unsigned magic, unsigned offset,
                                       unsigned size) {
  std::vector<unsigned char> head(kProgramHeadSize, 0);
  const size_t pe = 0x80;
  const auto put32 = [&head](size_t at, unsigned value) {
    for (int i = 0; i < 4; ++i) head[at + i] = (value >> (8 * i)) & 0xff;
  };
  head[0] = 'M';
  head[1] = 'Z';
  put32(0x3c, pe);
  head[pe] = 'P';
  head[pe + 1] = 'E';
  head[pe + 24] = magic & 0xff;
  head[pe + 25] = magic >> 8;
  const size_t directory = pe + 24 + (magic == 0x10b ? 96 : 112) + 4 * 8;
  put32(directory, offset);
  put32(directory + 4, size);
  return head;
}

TEST(AppendedArchiveEnd, TheFilesEndOrTheCertificates) {
  struct Case {
    const char* what;
    std::vector<unsigned char> head;
    long long fileSize;
    long long end;
  };
  const std::vector<unsigned char> elf = {0x7f, 'E', 'L', 'F'};
  const Case cases[] = {
      {"not a Windows program", std::vector<unsigned char>(64, 0x7f), 5000, 5000},
      {"a short file", elf, 4, 4},
      {"unsigned PE32", ProgramHead(0x10b, 0, 0), 5000, 5000},
      {"signed PE32", ProgramHead(0x10b, 4096, 904), 5000, 4096},
      {"signed PE32+", ProgramHead(0x20b, 4096, 904), 5000, 4096},
      {"bytes appended after signing", ProgramHead(0x20b, 4096, 904), 5016, -1},
      {"the certificates cut short", ProgramHead(0x20b, 4096, 904), 4990, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendedArchiveEnd(c.head.data(), c.head.size(), c.fileSize), c.end)
        << c.what;
  }
}

TEST(DescribeInstallPathsFailure, ADamagedOneFileProgramIsNamed) {
  char message[2048];
  DescribeInstallPathsFailure(kInstallPathsArchiveUnreadable, "/home/u/My App",
                              SingleByte, message, sizeof message);
  EXPECT_NE(strstr(message, "/home/u/My App is damaged or incomplete"), nullptr)
      << message;
  EXPECT_NE(strstr(message, "download it again"), nullptr) << message;
}

TEST(DescribeInstallPathsResult, SaysWhyForEachFailure) {
  EXPECT_NE(strstr(DescribeInstallPathsResult(kInstallPathsDirectoryTooLong),
                   "255 bytes"),
            nullptr);
  EXPECT_NE(strstr(DescribeInstallPathsResult(kInstallPathsPathTooLong),
                   "1023 bytes"),
            nullptr);
}

}  // namespace
