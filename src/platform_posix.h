// What only the POSIX build needs on top of platform.h: the process has an
// argument vector there, not a command line, so one is made from it.
#ifndef LAUNCHER_PLATFORM_POSIX_H_
#define LAUNCHER_PLATFORM_POSIX_H_

// Joins `words` into one command line from which SplitCommandLine gives back
// exactly those words. The result comes from malloc and belongs to the caller.
char* QuoteWordsAsCommandLine(int count, const char* const* words);

// Makes the command line of the process from its argument vector; `main`
// calls it once, before anything else.
void PlatformSetArguments(int argc, const char* const* argv);

#endif  // LAUNCHER_PLATFORM_POSIX_H_
