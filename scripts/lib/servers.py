"""The private servers a run's programs talk to: X servers (Xvfb, started
the tests' own way, scripts/lib/xvfb.sh) and Wine servers, one a prefix.
The start-up benchmark and the Tk conformance run start theirs through
Servers, and stop() ends every one it started, with what the run kept
running beside them.
"""

import os
import signal
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Servers:
    def __init__(self, first_display=90):
        # Runs side by side (two Tcl lines' conformance runs) start apart,
        # so that they do not race for the same display numbers.
        self.next_display = first_display
        self.x_pids = []
        self.wine_prefixes = []
        self.kept = []  # processes a run keeps up beside its servers

    def start_x(self, *options):
        """An Xvfb with OPTIONS on the first free display from the next
        one on, not yet waited for: its display and pid."""
        out = subprocess.run(
            ["bash", "-c", '. scripts/lib/xvfb.sh && start_xvfb "$@" && '
             'echo "$XVFB_PID $XVFB_DISPLAY $XVFB_NUMBER"', "_", str(self.next_display),
             *options], cwd=ROOT, check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        pid = int(out[0])
        self.x_pids.append(pid)
        self.next_display = int(out[2]) + 1
        return out[1], pid

    def wait_for(self, *displays):
        """Until each X server of DISPLAYS answers (xvfb.sh's limit)."""
        for display in displays:
            subprocess.run(["bash", "-c", '. scripts/lib/xvfb.sh && wait_for_display "$1"',
                            "_", display], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)

    def add_wine(self, prefix):
        """PREFIX's Wine server ends with the others."""
        self.wine_prefixes.append(prefix)

    def keep(self, process):
        """PROCESS (a Popen) is killed first when the servers stop."""
        self.kept.append(process)

    def stop(self):
        for process in self.kept:
            process.kill()
        for prefix in self.wine_prefixes:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                           stderr=subprocess.DEVNULL)
        for pid in self.x_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
