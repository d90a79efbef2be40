"""What the Python commands of scripts/lib share: how they end."""

import subprocess
import sys


def run_main(main):
    """Runs MAIN with the command's arguments and ends with its status; a
    step that failed ends the command with that step's command line and
    status instead of a trace."""
    try:
        sys.exit(main(sys.argv[1:]))
    except subprocess.CalledProcessError as e:
        command = e.cmd if isinstance(e.cmd, str) else " ".join(map(str, e.cmd))
        sys.exit("error: %s failed (status %s)" % (command, e.returncode))
