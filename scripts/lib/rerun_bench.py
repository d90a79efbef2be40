#!/usr/bin/env python3
"""Times build-folder.sh on an application of many small files: a first run
(a new build tree, so configured and compiled, into a new OUTDIR), a rerun
with nothing changed, and a run into a new OUTDIR from the built tree (the
copy alone). Prints a Markdown table of the medians and the rerun's ratios.
A measurement, not a test: nothing fails on a time.

Usage: scripts/lib/rerun_bench.py [TARGET]   (default linux-x86_64)
Environment: FILES (the application's files, default 20000), ROUNDS
(default 3). Everything goes to build/rerun-bench/; each round's figures
to build/rerun-bench/rounds.tsv.
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import files  # noqa: E402

WORK = os.path.join(ROOT, "build", "rerun-bench")
FILES_PER_DIR = 100


def make_app(app, files):
    """An application directory of FILES small files (test.tcl among them)
    in directories of FILES_PER_DIR."""
    files.remove(app)
    os.makedirs(app)
    with open(os.path.join(app, "test.tcl"), "w", encoding="utf-8") as f:
        f.write("puts {many files}\n")
    for i in range(files - 1):
        directory = os.path.join(app, f"d{i // FILES_PER_DIR:03d}")
        if i % FILES_PER_DIR == 0:
            os.mkdir(directory)
        with open(os.path.join(directory, f"f{i % FILES_PER_DIR:03d}.tcl"), "w",
                  encoding="utf-8") as f:
            f.write(f"# file {i}\nproc p{i} {{}} {{return {i}}}\n")


def timed(target, out, words):
    start = time.monotonic()
    subprocess.run([os.path.join(ROOT, "scripts", "build-folder.sh"), target, out, *words],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main(argv):
    target = argv[0] if argv else "linux-x86_64"
    files = int(os.environ.get("FILES", "20000"))
    rounds = int(os.environ.get("ROUNDS", "3"))
    app = os.path.join(WORK, "app")
    make_app(app, files)
    rows = []
    nonce = os.getpid() % 60000
    for r in range(rounds):
        # A version no earlier run used: a build tree of its own.
        words = [f"-DLAUNCHER_APP_DIR={app}", f"-DLAUNCHER_VERSION=1.{nonce}.{r}"]
        first_out, copy_out = os.path.join(WORK, "out"), os.path.join(WORK, "out-copy")
        for out in (first_out, copy_out):
            files.remove(out)
        first = timed(target, first_out, words)
        rerun = timed(target, first_out, words)
        copy = timed(target, copy_out, words)
        rows.append((first, rerun, copy))
        print(f"round {r + 1}: first {first:.2f} s, rerun {rerun:.2f} s,"
              f" new OUTDIR {copy:.2f} s", file=sys.stderr)
    with open(os.path.join(WORK, "rounds.tsv"), "w", encoding="utf-8") as f:
        f.write("first_s\trerun_s\tnew_outdir_s\n")
        for row in rows:
            f.write("\t".join(f"{x:.3f}" for x in row) + "\n")
    first, rerun, copy = (statistics.median(c) for c in zip(*rows))
    print(f"| {target}, {files} files, {rounds} rounds | median (s) | rerun ÷ it |")
    print("|---|---|---|")
    print(f"| first run (configure, compile, copy) | {first:.2f} | {rerun / first:.3f} |")
    print(f"| new OUTDIR, tree built (the copy) | {copy:.2f} | {rerun / copy:.3f} |")
    print(f"| rerun, nothing changed | {rerun:.2f} | 1 |")
    ratios = sorted(r / f for f, r, _ in rows)
    print(f"\nrerun ÷ first run per round: {', '.join(f'{x:.3f}' for x in ratios)}")
    return 0


if __name__ == "__main__":
    import command
    command.run_main(main)
