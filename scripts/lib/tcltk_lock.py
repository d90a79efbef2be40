"""A target's Tcl/Tk build and its lock, shared by the shipping commands and
the packages' builds: built once (build-tcltk.sh) under the lock alone, and
held shared by each run while it reads it.
"""

import fcntl
import os
import subprocess
import sys

from command import Refusal
from files import lock, read_text
import targets
from targets import ROOT


def run(command, quiet=False, env=None):
    """Runs COMMAND in the checkout, its output on standard error; ENV is
    added to the environment."""
    result = subprocess.run(command, cwd=ROOT, stdin=subprocess.DEVNULL,
                            env=dict(os.environ, **env) if env else None,
                            stdout=subprocess.DEVNULL if quiet else sys.stderr)
    if result.returncode != 0:
        raise Refusal(f"{' '.join(command[:3])} ... failed (status {result.returncode})")


def static_tcltk_prefix(target, tcl=None):
    """Where a target that loads Tcl and Tk as DLLs has them as static
    libraries for its one-file program (build-tcltk.sh --static), a build
    of its own beside the DLLs'."""
    return targets.tcltk_prefix(target, ROOT, tcl) + "-static"


def tcltk_ready(target, tcl=None, static=False):
    """Builds TARGET's Tcl/Tk of the line TCL (the default for None) unless
    it is built, and returns a descriptor holding a shared lock on it, which
    keeps another run from rebuilding it while this one reads it, and the
    build's stamp. The build itself holds the lock alone, so that no run
    reads a half-made one. STATIC: the static libraries of a target that
    otherwise has DLLs (static_tcltk_prefix)."""
    prefix = static_tcltk_prefix(target, tcl) if static else targets.tcltk_prefix(target, ROOT, tcl)
    script = os.path.join(ROOT, "scripts/lib/build-tcltk.sh")
    line = targets.line(tcl)["line"]
    kind = ["--static"] if static else []
    # What build-tcltk.sh writes into PREFIX/.complete when it is done, as
    # the script itself says; on a mismatch it is run, under the lock alone.
    expected = subprocess.run([script, "--stamp", *kind, target, prefix, line], check=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              text=True).stdout
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    fd = lock(prefix + ".lock", fcntl.LOCK_SH)
    try:
        if read_text(os.path.join(prefix, ".complete")) != expected:
            fcntl.flock(fd, fcntl.LOCK_EX)
            run([script, *kind, target, prefix, line])
            fcntl.flock(fd, fcntl.LOCK_SH)
        return fd, read_text(os.path.join(prefix, ".complete"))
    except BaseException:
        os.close(fd)
        raise
