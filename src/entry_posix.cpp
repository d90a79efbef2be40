// The process entry on POSIX systems: the argument vector becomes the
// command line that the launcher splits on every platform.
#include "command_line.h"
#include "launcher.h"
#include "platform_posix.h"

int main(int argc, char** argv) {
  PlatformSetCommandLine(QuoteWordsAsCommandLine(argc, argv));
  return RunLauncher();
}
