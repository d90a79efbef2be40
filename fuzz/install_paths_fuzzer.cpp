// Splits arbitrary executable paths, in a single-byte code page and in code
// page 932, and checks what must hold for every one of them.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "install_paths.h"

namespace {

bool SingleByte(unsigned char) { return false; }

bool ShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

// True when `part` ends in the middle of a character of `path`, read from
// `offset`, the place where the part begins in the path.
bool EndsInsideCharacter(const std::string& path, size_t offset,
                         const char* part, LeadByteTest isLeadByte) {
  size_t end = offset + strlen(part);
  size_t i = offset;
  while (i < end) {
    bool pair = isLeadByte(static_cast<unsigned char>(path[i])) &&
                i + 1 < path.size();
    i += pair ? 2 : 1;
  }
  return i > end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  LeadByteTest isLeadByte = (data[0] & 1) ? ShiftJisLeadByte : SingleByte;
  std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  path = path.substr(0, path.find('\0'));
  if (path.size() >= kPathCapacity) path.resize(kPathCapacity - 1);

  char drive[kPathPartCapacity], directory[kPathPartCapacity];
  char fileName[kPathPartCapacity], extension[kPathPartCapacity];
  bool cut = SplitPath(path.c_str(), isLeadByte, drive, directory, fileName,
                       extension);
  for (const char* part : {drive, fileName, extension}) {
    Check(strlen(part) <= kPathPartLimit, "every part within 255 bytes");
  }
  // The folder is the directory without the separator that ends it.
  Check(strlen(directory) <= kPathPartLimit + 1,
        "the directory within 255 bytes and its separator");

  // An independent reading of the directory part: from after the drive to
  // the last separator that is a character of its own.
  size_t rest = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  size_t directoryEnd = rest;
  for (size_t i = rest; i < path.size();) {
    unsigned char byte = static_cast<unsigned char>(path[i]);
    if (isLeadByte(byte) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (byte == '\\' || byte == '/') directoryEnd = i + 1;
    ++i;
  }
  const size_t directoryLength = directoryEnd - rest;
  const size_t directoryLimit = directoryLength > 0 ? kPathPartLimit + 1 : kPathPartLimit;
  Check(cut == (directoryLength > directoryLimit),
        "cut reported exactly when the folder is longer than 255 bytes");
  if (!cut) {
    Check(path.compare(rest, directoryLength, directory) == 0 &&
              strlen(directory) == directoryLength,
          "directory part up to the last separator");
  } else {
    Check(strlen(directory) >= directoryLimit - 1, "cut keeps all but at most a half character");
  }
  Check(!EndsInsideCharacter(path, rest, directory, isLeadByte),
        "no half character at the end of the directory");

  InstallPaths paths;
  InstallPathsResult result = BuildInstallPaths(path.c_str(), isLeadByte, &paths);
  Check((result == kInstallPathsDirectoryTooLong) == cut, "cut reported");
  Check(path.compare(0, strlen(paths.baseDir), paths.baseDir) == 0,
        "the base is a prefix of the path");
  Check(std::string(paths.startupScript) ==
            std::string(paths.baseDir) + "test.tcl",
        "the script beside the base");
  return 0;
}
