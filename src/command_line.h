// Splitting the process command line into an argument count and vector.
#ifndef LAUNCHER_COMMAND_LINE_H_
#define LAUNCHER_COMMAND_LINE_H_

#include <stddef.h>

// Matches Tcl_Alloc, which supplies the block in the launcher.
typedef char* (*BlockAllocator)(unsigned int size);

// The number of pointer slots the block reserves for `line`: 2 plus the
// number of runs of blanks and tabs, an upper bound on the words plus the
// closing null pointer.
int CountArgumentSlots(const char* line);

// The size in bytes of the block that splitting `line` takes.
size_t ArgumentBlockSize(const char* line);

// Splits `line` into words by the Windows rules for blanks, tabs, double
// quotes and backslashes. The vector and the words' texts share one block
// from `allocate`; *argvPtr points to its start, and both out-parameters are
// written only once the block is complete.
void SplitCommandLineText(const char* line, BlockAllocator allocate,
                          int* argcPtr, char*** argvPtr);

// Joins `words` into one command line from which SplitCommandLineText gives
// back exactly those words: the inverse of the split, for a system that hands
// a program its argument vector rather than its command line. The result
// comes from malloc and belongs to the caller.
char* QuoteWordsAsCommandLine(int count, const char* const* words);

#endif  // LAUNCHER_COMMAND_LINE_H_
