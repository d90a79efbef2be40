// The process entry on POSIX systems: the launcher itself starts at WinMain.
#include "command_line.h"
#include "launcher.h"
#include "platform_posix.h"

int main(int argc, char** argv) {
  PlatformSetCommandLine(QuoteWordsAsCommandLine(argc, argv));
  return WinMain(nullptr, nullptr, nullptr, 0);
}
