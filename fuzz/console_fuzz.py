#!/usr/bin/env python3
"""Random sequences of what a script does to the standard channels and to
`console` (traces on it and on `tcl_interactive`, a `history` or `console`
of the script's own among them), run in a folder whose console is built
before the script and in one whose console is built by the first call of
`console`, one process each.
What the script saw and what the console finally shows must be the same in
both, and neither process may crash or hang.

Usage: console_fuzz.py [--seconds N] [--seed S] [--keep DIR] EAGER_FOLDER ON_DEMAND_FOLDER
Needs DISPLAY. Exit status 1 on the first difference or crash; the script
that shows it is left in DIR (default: the current directory).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

PROLOGUE = r"""
set ::results {}
proc report {args} { lappend ::results {*}$args }
proc step {script} { report [catch {uplevel #0 $script} m] $m }
proc tr {cmd handle args} {
  switch $cmd {
    initialize {return {initialize finalize write}}
    write {return [string toupper [lindex $args 0]]}
    finalize {}
  }
}
"""

# Whatever the sequence did to `console`, the last name it has shows the text.
EPILOGUE = r"""
foreach name {console shell} {
  if {[info commands $name] ne "" && ![catch {$name eval {
        list [.console get 1.0 output] [.console tag ranges stderr]}} shown]} {
    report shown $shown
    break
  }
}
set f [open [file join [file dirname [info script]] results.txt] w]
fconfigure $f -encoding utf-8 -translation lf
puts -nonewline $f $::results
close $f
destroy .
"""

CHANNELS = ["stdout", "stderr"]

# What a trace on `tcl_interactive` does when it fires; neither setting's
# console ever fires it, the one built on demand included.
INTERACTIVE_TRACES = [
    "{apply {args {rename ::console ::shell}}}",
    "{apply {args {proc ::console args {return own}}}}",
    "{apply {args {error traced}}}",
    "{apply {args {puts traced}}}",
    "{apply {args {console show}}}",
    "{apply {args {rename ::console {}}}}",
]


class Sequence:
    """One random script, with the state a generator needs to stay within
    what the two settings share (no more than 12 changes between standard
    output and standard error in one line; Tk's console would show more, a
    console built on demand the last 16)."""

    def __init__(self, rng):
        self.rng = rng
        self.steps = []
        self.runs_in_line = 0
        self.last_channel = None
        self.children = 0
        self.newline_odds = 0.7

    def write(self):
        rng = self.rng
        channel = rng.choice(CHANNELS)
        newline = rng.random() < self.newline_odds
        word = rng.choice(["a", "bc", "caf\\u00e9", "x y", "\\u4e2d", "12345"])
        if channel != self.last_channel:
            if self.runs_in_line >= 12:
                newline = True
                channel = self.last_channel
            else:
                self.runs_in_line += 1
        self.last_channel = channel
        if newline:
            self.runs_in_line = 0
            self.last_channel = None
        flag = "" if newline else "-nonewline "
        return f'puts {flag}{channel} "{word}"'

    def step(self):
        rng = self.rng
        channel = rng.choice(CHANNELS)
        choices = [
            (8, self.write),
            (1, lambda: f"fconfigure {channel} -buffering "
                        + rng.choice(["none", "line", "full"])),
            (1, lambda: f"fconfigure {channel} -encoding "
                        + rng.choice(["utf-8", "iso8859-1"])),
            (1, lambda: f"fconfigure {channel} -translation "
                        + rng.choice(["lf", "crlf", "cr"])),
            (1, lambda: f"flush {channel}"),
            (1, lambda: f"fconfigure {channel}"),
            (1, lambda: rng.choice(["close stdout", "close stderr", "close stdin",
                                    "chan close stdout write"])),
            (1, lambda: f"chan push {channel} tr"),
            (1, lambda: f"chan pop {channel}"),
            (1, self.child),
            (1, lambda: "lsort [file channels std*]"),
            (1, lambda: rng.choice(["rename console shell", "rename shell console",
                                    "rename console {}"])),
            (2, lambda: rng.choice(["console eval {}", "console hide", "console title",
                                    "shell eval {}", "console eval {wm state .}"])),
            (1, self.trace),
            # Not `rename ::history {}`: Tk's console at the start loads
            # `history`, the one built on demand leaves it to its first use.
            (1, lambda: rng.choice(["proc ::history args {error nohistory}",
                                    "proc ::console args {return own}",
                                    "proc ::console args {error notthere}"])),
        ]
        total = sum(weight for weight, _ in choices)
        pick = rng.uniform(0, total)
        for weight, make in choices:
            pick -= weight
            if pick <= 0:
                return make()
        return choices[0][1]()

    def trace(self):
        """A trace on `tcl_interactive`, or on `console` under its name now."""
        rng = self.rng
        if rng.random() < 0.5:
            ops = rng.choice(["read", "write", "unset", "{read write unset}"])
            return f"trace add variable ::tcl_interactive {ops} {rng.choice(INTERACTIVE_TRACES)}"
        return rng.choice([
            "trace add execution console enter {apply {args {puts entered}}}",
            "trace add execution console leave {apply {args {puts left}}}",
            "trace add command console {rename delete} {apply {args {puts [list moved {*}$args]}}}",
        ])

    def child(self):
        rng = self.rng
        if self.children == 0 or rng.random() < 0.3:
            self.children += 1
            return f"interp create k{self.children}"
        k = f"k{rng.randint(1, self.children)}"
        return rng.choice([f"interp share {{}} {rng.choice(CHANNELS)} {k}",
                           f"{k} eval {{puts from-{k}}}",
                           f"{k} eval {{close stdout}}"])

    def script(self, length):
        lines = [self.step() for _ in range(length)]
        body = "".join(f"step {{{line}}}\n" for line in lines)
        return PROLOGUE + body + EPILOGUE


def run(folder, script, seconds=30):
    """Runs `script` as the folder's test.tcl in a copy; returns (status, results)."""
    with open(os.path.join(folder, "test.tcl"), "w", encoding="utf-8") as f:
        f.write(script)
    results = os.path.join(folder, "results.txt")
    if os.path.exists(results):
        os.unlink(results)
    try:
        done = subprocess.run([os.path.join(folder, "launch"), "-name", "fuzzapp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=seconds, cwd=folder)
        status = done.returncode
        errors = done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        status, errors = "timed out", ""
    text = None
    if os.path.exists(results):
        with open(results, encoding="utf-8") as f:
            text = f.read()
    return status, text, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=25)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", default=".")
    parser.add_argument("eager")
    parser.add_argument("on_demand")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("console_fuzz.py: needs DISPLAY")
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    print(f"seed {seed}")
    rng = random.Random(seed)
    scratch = tempfile.mkdtemp(prefix="console-fuzz-")
    try:
        folders = []
        for name, source in (("eager", args.eager), ("on-demand", args.on_demand)):
            copy = os.path.join(scratch, name)
            shutil.copytree(source, copy, symlinks=True)
            folders.append((name, copy))
        deadline = time.monotonic() + args.seconds
        count = 0
        while time.monotonic() < deadline:
            script = Sequence(rng).script(rng.randint(1, 30))
            outcomes = [(name,) + run(folder, script) for name, folder in folders]
            count += 1
            bad = [o for o in outcomes if o[1] != 0 or o[2] is None]
            if bad or outcomes[0][2] != outcomes[1][2]:
                kept = os.path.join(args.keep, f"console-fuzz-{seed}-{count}.tcl")
                with open(kept, "w", encoding="utf-8") as f:
                    f.write(script)
                for name, status, text, errors in outcomes:
                    print(f"{name}: status {status}\n  results: {text!r}\n  stderr: {errors[-2000:]}")
                print(f"the script: {kept}")
                return 1
        print(f"{count} sequences, the same under both settings")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
