// The process entry on Windows, the GUI subsystem's: the launcher reads its
// command line from the system (PlatformCommandLine), not from these
// arguments.
#include "launcher.h"
#include "platform.h"

extern "C" int PLATFORM_ENTRY WinMain(PlatformInstance, PlatformInstance, char*, int) {
  return RunLauncher();
}
