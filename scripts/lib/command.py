"""What the Python commands of scripts/lib share: how many jobs their
builds run side by side, and how they end.

  python3 scripts/lib/command.py jobs    prints the job count, for the
                                         shell scripts' `make -j`/`cmake --build -j`
"""

import os
import subprocess
import sys


def jobs():
    """The jobs a build runs side by side: one for each core this process
    may use (taskset and cgroups included), which os.cpu_count() ignores."""
    return len(os.sched_getaffinity(0))


def run_main(main, refusals=()):
    """Runs MAIN with the command's arguments and ends with its status. A
    refusal (an exception of REFUSALS, the command's own) ends it with
    "error: " and its message, status 1; a step that failed, with that
    step's command line and status instead of a trace."""
    try:
        status = main(sys.argv[1:])
    except subprocess.CalledProcessError as e:
        command = e.cmd if isinstance(e.cmd, str) else " ".join(map(str, e.cmd))
        sys.exit("error: %s failed (status %s)" % (command, e.returncode))
    except refusals as e:
        sys.exit(f"error: {e}")
    sys.exit(status)


if __name__ == "__main__":
    if sys.argv[1:] != ["jobs"]:
        sys.exit("usage: command.py jobs")
    print(jobs())
