// The launcher builds on both Tcl lines, 8.6 and 9.0. Its code uses 9.0's
// names; this header gives 8.6 the ones it lacks, so that no other file
// asks which line it is built on.
#ifndef LAUNCHER_TCL_COMPAT_H_
#define LAUNCHER_TCL_COMPAT_H_

#include <tcl.h>

#if TCL_MAJOR_VERSION < 9
// Counts and lengths (of lists, strings, channel writes): int on 8.6.
typedef int Tcl_Size;
#endif

// A channel type's close: 8.6 calls the closeProc slot; 9.0 has dropped
// it (TCL_CLOSE2PROC, null) and calls close2Proc with no flags instead.
#if TCL_MAJOR_VERSION < 9
#define LAUNCHER_CHANNEL_CLOSE_PROC(proc) (proc)
#else
#define LAUNCHER_CHANNEL_CLOSE_PROC(proc) TCL_CLOSE2PROC
#endif

#endif  // LAUNCHER_TCL_COMPAT_H_
