// What only the POSIX build needs on top of platform.h: the process has an
// argument vector there, not a command line, so `main` makes one from it
// (QuoteWordsAsCommandLine) and hands it over.
#ifndef LAUNCHER_PLATFORM_POSIX_H_
#define LAUNCHER_PLATFORM_POSIX_H_

// Makes `line` the command line of the process, kept for its whole life;
// `main` calls it once, before anything else.
void PlatformSetCommandLine(const char* line);

#endif  // LAUNCHER_PLATFORM_POSIX_H_
