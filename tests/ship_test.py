#!/usr/bin/env python3
"""The shipping rules of scripts/lib/ship.py, run as a user runs them.

Each row of the table makes its fixture: a checkout of its own (the real
scripts, presets and CMake code, with a stand-in project whose "launcher" is
a shell script and a stand-in Tcl/Tk build, so that a row builds in seconds),
the user's directories, and whatever the row is about. The command runs
under a memory limit and a time limit, and every file of the fixture is
hashed before and after: nothing but the command's own outputs may change.

Usage: ship_test.py [SCRATCH_DIR] [unittest's arguments, e.g. a class name]
(SCRATCH_DIR by default a temporary directory)
"""

import concurrent.futures
import hashlib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import ship  # noqa: E402

SCRATCH = None
MEMORY_LIMIT_KB = 2 * 1024 * 1024
TIME_LIMIT_S = 120

STAND_IN_PROJECT = r"""
cmake_minimum_required(VERSION 3.16)
project(launch NONE)
# The launcher's project in small: the same application settings and
# application directory, a script for the launcher and for Tcl's library.
include(cmake/Application.cmake)
# The real project's own options that the presets and the runs set.
option(LAUNCHER_BUILD_TESTS "Build the tests" ON)
option(LAUNCHER_WINDOWS_TEST_TOOLS "the Wine tests' helpers" OFF)
option(LAUNCHER_BUILD_MINIMAL_HOST "Build the minimal Tk host" OFF)
option(STAND_IN_FAIL "stop the configuration" OFF)
option(STAND_IN_SLOW "build for a minute" OFF)
set(STAND_IN_PAUSE 0 CACHE STRING "seconds the build takes")
# A setting that is no application's, such as the benchmark's variants.
set(LAUNCHER_LEAVE_OUT "" CACHE STRING "start-up steps left out")
if(TCLTK_PREFIX AND NOT EXISTS "${TCLTK_PREFIX}/.complete")
  message(FATAL_ERROR "Tcl/Tk in ${TCLTK_PREFIX} is half-made")
endif()
if(STAND_IN_FAIL)
  message(FATAL_ERROR "the stand-in build fails, as asked")
endif()
if(STAND_IN_SLOW)
  add_custom_target(slow ALL COMMAND sleep 60)
endif()
if(STAND_IN_PAUSE)
  add_custom_target(pause ALL COMMAND sleep ${STAND_IN_PAUSE})
endif()
set(suffix "")
if(WIN32)
  set(suffix .exe)
endif()
file(WRITE "${CMAKE_BINARY_DIR}/launch"
     "#!/bin/sh\necho '${LAUNCHER_NAME}' '${LAUNCHER_CONSOLE}' '${LAUNCHER_LEAVE_OUT}'\n")
file(WRITE "${CMAKE_BINARY_DIR}/init.tcl" "# Tcl's library\n")
install(PROGRAMS "${CMAKE_BINARY_DIR}/launch" DESTINATION . RENAME "${LAUNCHER_NAME}${suffix}")
install(FILES "${CMAKE_BINARY_DIR}/init.tcl" DESTINATION tcl8.6)
install_application_dir()
if(LAUNCHER_BUILD_MINIMAL_HOST)
  file(WRITE "${CMAKE_BINARY_DIR}/bench/minimal_host${suffix}" "#!/bin/sh\n")
endif()
"""

# Copied from the real checkout into each fixture's.
CHECKOUT_FILES = ["scripts/build-folder.sh", "scripts/build-dist.sh", "scripts/lib/ship.py",
                  "scripts/lib/targets.py", "scripts/lib/installers.py", "targets.json",
                  "scripts/lib/packages.py", "packages.json",
                  "scripts/lib/command.py", "scripts/lib/files.py",
                  "CMakePresets.json",
                  "cmake/BasePresets.json", "cmake/TargetPresets.json", "cmake/mingw.cmake",
                  "cmake/Application.cmake", "res/launch.ico", "app/test.tcl"]
TARGETS = ship.TARGETS
WINDOWS_TARGETS = [t for t in TARGETS if ship.targets.target(t)["windows_names"]]


def write(path, text="", mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def make_checkout(path):
    for rel in CHECKOUT_FILES:
        os.makedirs(os.path.dirname(os.path.join(path, rel)), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, rel), os.path.join(path, rel))
    write(os.path.join(path, "CMakeLists.txt"), STAND_IN_PROJECT)
    # Tcl/Tk for $1, as the real one leaves it, with its stamp; it fails when
    # two builds of one prefix run at once.
    write(os.path.join(path, "scripts/lib/build-tcltk.sh"), r"""#!/bin/sh
[ -z "${STAND_IN_ENV_LOG:-}" ] || env >>"$STAND_IN_ENV_LOG"
[ "$1" = --stamp ] && { echo "build-tcltk $2 $(sha256sum "$0" | cut -d' ' -f1)"; exit 0; }
stamp="build-tcltk $1 $(sha256sum "$0" | cut -d' ' -f1)"
[ "$(cat "$2/.complete" 2>/dev/null)" = "$stamp" ] && exit 0
mkdir "$2.building" 2>/dev/null || { echo "error: two builds of $2 at once" >&2; exit 1; }
rm -rf "$2"
sleep "${STAND_IN_TCLTK_SECONDS:-0}"
mkdir -p "$2/lib"
echo "$stamp" >"$2/.complete"
rmdir "$2.building"
""", 0o755)
    write(os.path.join(path, "src/launcher.cpp"), "// the checkout's own source\n")
    write(os.path.join(path, ".git/HEAD"), "ref: refs/heads/main\n")
    write(os.path.join(path, "build/tcltk-cache"), "a build the checkout keeps\n")
    return path


def tree_state(top, skip=()):
    """Every entry under TOP (links not followed, nothing but regular files
    opened) with its kind, mode and contents; entries under SKIP left out.
    Read without recursion, as a tree may be deeper than Python recurses."""
    state = {}
    skip = [os.path.realpath(s) for s in skip]
    for rel, st in ship.walk(top, descend=lambda rel, st: not any(
            os.path.join(top, rel) == s for s in skip)):
        path = os.path.join(top, rel)
        if any(path == s or path.startswith(s + "/") for s in skip):
            continue
        if stat.S_ISREG(st.st_mode):
            content = file_digest(path, st.st_size)
        elif stat.S_ISLNK(st.st_mode):
            content = os.readlink(path)
        else:
            content = ""
        state[rel] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), content)
    return state


def file_digest(path, size):
    """The digest of a file's size and of its data where it has any: a
    sparse file's holes cost no reading."""
    h = hashlib.sha256(str(size).encode())
    fd = os.open(path, os.O_RDONLY)
    try:
        at = 0
        while at < size:
            try:
                at = os.lseek(fd, at, os.SEEK_DATA)
                end = os.lseek(fd, at, os.SEEK_HOLE)
            except OSError:
                break
            h.update(f"@{at}".encode())
            while at < end:
                block = os.pread(fd, min(1 << 22, end - at), at)
                if not block:
                    break
                h.update(block)
                at += len(block)
    finally:
        os.close(fd)
    return h.hexdigest()


def limited(command):
    """COMMAND under the memory and the time limit."""
    return ["bash", "-c", f'ulimit -v {MEMORY_LIMIT_KB}; exec timeout {TIME_LIMIT_S} "$@"',
            "limited", *command]


class Fixture:
    def __init__(self, top):
        self.top = top
        self.checkout = make_checkout(os.path.join(top, "checkout"))
        self.user = os.path.join(top, "user")
        self.app = os.path.join(self.user, "app")
        write(os.path.join(self.app, "test.tcl"), "puts {the user's application}\n")
        write(os.path.join(top, "secret.txt"), "the builder's secret\n")
        write(os.path.join(top, "secret-dir/key"), "the builder's key\n")
        self.home = os.path.join(top, "home")
        write(os.path.join(self.home, ".profile"), "# the user's own\n")

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def folder_command(self, target, outdir, *words):
        return [os.path.join(self.checkout, "scripts/build-folder.sh"), target, outdir, *words]

    def dist_command(self, outdir, *words):
        return [os.path.join(self.checkout, "scripts/build-dist.sh"), outdir, *words]

    def run(self, command, cwd=None, extra_env=None, wrap=limited):
        # The Python that runs this test runs the commands, whatever HOME says.
        env = dict(os.environ, HOME=self.home, PATH=os.path.dirname(sys.executable)
                   + os.pathsep + os.environ.get("PATH", ""))
        env.pop("SOURCE_DATE_EPOCH", None)
        env.update(extra_env or {})
        return subprocess.run(wrap(command), cwd=cwd or self.user, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def zip_modes(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: (i.external_attr >> 16) & 0o7777 for i in z.infolist()}


def tar_modes(path):
    with tarfile.open(path) as t:
        return {m.name + ("/" if m.isdir() else ""): m.mode for m in t.getmembers()}


def archive_files(path):
    """Member name -> contents of each file of an archive."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    with tarfile.open(path) as t:
        return {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}


def dist_outputs(outdir, name="launch"):
    archives = [os.path.join(outdir, f"{name}-{t}.{ship.targets.target(t)['archive']}")
                for t in TARGETS]
    return archives, [os.path.join(outdir, f"{name}-{t}") for t in TARGETS]


class Rows(unittest.TestCase):
    """One row per rule: the fixture, the command, what it must say, and
    (for a command that succeeds) what it must have made."""

    def fixture(self):
        return Fixture(tempfile.mkdtemp(prefix=self._testMethodName + "-", dir=SCRATCH))

    def check_row(self, fx, command, status, says=(), outputs=(), cwd=None, extra_env=None,
                  wrap=limited):
        """Runs COMMAND; checks its status, that its standard error holds
        each text of SAYS, and that nothing but OUTPUTS (and the checkout's
        build trees, when it succeeds) changed."""
        if status == 0:
            outputs = list(outputs) + [os.path.join(fx.checkout, "build")]
        before = tree_state(fx.top, skip=outputs)
        result = fx.run(command, cwd=cwd, extra_env=extra_env, wrap=wrap)
        detail = f"\n$ {' '.join(command)}\nstatus {result.returncode}\n{result.stderr[-3000:]}"
        self.assertEqual(result.returncode, status, detail)
        for text in [says] if isinstance(says, str) else says:
            self.assertIn(text, result.stderr, detail)
        self.assertEqual(tree_state(fx.top, skip=outputs), before,
                         "something outside the command's outputs changed" + detail)
        left_over = [p for p in tree_state(fx.top) if ".new-" in p]
        self.assertEqual(left_over, [], "a half-built output was left behind" + detail)
        return result



class WhereOutputGoes(Rows):
    def test_refused_outdirs(self):
        fx = self.fixture()
        app = f"-DLAUNCHER_APP_DIR={fx.app}"
        write(fx.path("user/mine/notes.txt"), "the user's own file\n")
        write(fx.path("elsewhere/src/work.txt"), "the user's own src/\n")
        os.symlink(fx.path("user/mine"), fx.path("user/link-to-mine"))
        rows = [
            (fx.app, [app], "is the application directory"),
            (fx.path("user/app/out"), [app], "lies inside the application directory"),
            (fx.user, [app], "holds the application directory"),
            (fx.path("user/mine"), [app], "is not empty and was not made by this command"),
            (fx.path("user/link-to-mine"), [app], "is a symbolic link"),
            ("/", [app], "is the root directory"),
            (fx.home, [app], "is or holds the home directory"),
            (fx.checkout, [app], "is or holds the checkout"),
            (fx.top, [app], "holds the"),
            (os.path.join(fx.checkout, "src"), [app], "is not empty and was not made"),
            (os.path.join(fx.checkout, "src/out"), [app], "lies inside the checkout's src"),
            (os.path.join(fx.checkout, ".git/out"), [app], "lies inside the checkout's .git"),
            (os.path.join(fx.checkout, "build"), [app], "is the checkout's build directory"),
            # The application directory by default is the checkout's app/.
            (os.path.join(fx.checkout, "app"), [], "is the application directory"),
            (os.path.join(fx.checkout, "res"), [], "holds the icon file"),
        ]
        for outdir, words, says in rows:
            with self.subTest(outdir=outdir):
                self.check_row(fx, fx.folder_command("linux-x86_64", outdir, *words), 1,
                               [outdir if outdir != "/" else "OUTDIR /", says])
        with self.subTest("build-dist.sh"):
            self.check_row(fx, fx.dist_command(fx.path("user/mine"), app), 1,
                           "is not empty and was not made by this command")

    def test_relative_paths_are_the_callers(self):
        fx = self.fixture()
        # The caller's src/ and app/, not the checkout's.
        write(fx.path("elsewhere/src/work.txt"), "the user's own src/\n")
        write(fx.path("elsewhere/app/test.tcl"), "puts {the caller's app}\n")
        cwd = fx.path("elsewhere")
        self.check_row(fx, fx.folder_command("linux-x86_64", "src"), 1,
                       fx.path("elsewhere/src"), cwd=cwd)
        out = fx.path("elsewhere/out")
        result = self.check_row(fx, fx.folder_command("linux-x86_64", "out",
                                                      "-DLAUNCHER_APP_DIR=app"),
                                0, outputs=[out], cwd=cwd)
        self.assertEqual(result.stdout.strip(), out)
        with open(os.path.join(out, "test.tcl"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "puts {the caller's app}\n")

    def test_new_outdirs_under_build_and_beside_the_checkout(self):
        fx = self.fixture()
        for rel in ("build/bench-out/static", "build/folders/windows-x86", "out"):
            out = os.path.join(fx.checkout, rel)
            with self.subTest(rel):
                self.check_row(fx, fx.folder_command(
                    "windows-x86" if "windows" in rel else "linux-x86_64", out,
                    "--with-minimal-host" if "bench" in rel else "--tests"), 0, outputs=[out])
                self.assertTrue(os.path.isfile(os.path.join(out, "tcl8.6/init.tcl")))

    def test_replaces_only_what_it_made(self):
        fx = self.fixture()
        out = fx.path("user/out")
        self.check_row(fx, fx.folder_command("linux-x86_64", out, "-DLAUNCHER_NAME=first"),
                       0, outputs=[out])
        self.check_row(fx, fx.folder_command("linux-x86_64", out, "-DLAUNCHER_NAME=second"),
                       0, outputs=[out])
        self.assertEqual(sorted(os.listdir(out)),
                         [ship.FOLDER_MARK, "second", "tcl8.6", "test.tcl"])

    def test_failed_or_interrupted_run_keeps_the_old_output(self):
        fx = self.fixture()
        out = fx.path("user/out")
        self.check_row(fx, fx.folder_command("linux-x86_64", out), 0, outputs=[out])
        build = os.path.join(fx.checkout, "build")
        with self.subTest("the build fails"):
            self.check_row(fx, fx.folder_command("linux-x86_64", out, "-DSTAND_IN_FAIL=ON"),
                           1, "failed", outputs=[build])
        with self.subTest("interrupted"):
            result = self.check_row(
                fx, fx.folder_command("linux-x86_64", out, "-DSTAND_IN_FAIL=OFF",
                                    "-DSTAND_IN_SLOW=ON"), 124,
                outputs=[build], wrap=lambda c: ["timeout", "3", *c])
            self.assertNotIn("Traceback", result.stderr)
        self.check_row(fx, fx.folder_command("linux-x86_64", out, "-DSTAND_IN_SLOW=OFF"), 0,
                       outputs=[out])

    def test_dist_replaces_only_its_own_outputs(self):
        fx = self.fixture()
        out = fx.path("user/dist")
        archives, folders = dist_outputs(out)
        self.check_row(fx, fx.dist_command(out), 0, outputs=[out])
        write(os.path.join(out, "notes.txt"), "the user's own file\n")
        write(os.path.join(out, "other-linux-x86_64/keep"), "another application's\n")
        made = archives + folders + [os.path.join(out, ship.DIST_MARK)]
        self.check_row(fx, fx.dist_command(out), 0, outputs=made)
        with open(archives[1], "ab") as f:
            f.write(b"the user's change")
        self.check_row(fx, fx.dist_command(out), 1,
                       [archives[1], "is not the archive build-dist.sh left there"])
        os.unlink(archives[1])
        shutil.rmtree(folders[2])
        write(os.path.join(folders[2], "mine"), "not made by build-dist\n")
        self.check_row(fx, fx.dist_command(out), 1, [folders[2], "was not made by this command"])



class WhatIsShipped(Rows):
    def test_links_inside_ship_as_copies(self):
        fx = self.fixture()
        write(os.path.join(fx.app, "lib/pkg/code.tcl"), "proc code {} {}\n")
        os.symlink("lib/pkg/code.tcl", os.path.join(fx.app, "relative.tcl"))
        os.symlink(os.path.join(fx.app, "lib"), os.path.join(fx.app, "absolute-lib"))
        out = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(out, f"-DLAUNCHER_APP_DIR={fx.app}"), 0,
                       outputs=[out])
        archives, folders = dist_outputs(out)
        for target, archive, folder in zip(TARGETS, archives, folders):
            files = archive_files(archive)
            prefix = os.path.basename(folder)
            for rel in ("relative.tcl", "absolute-lib/pkg/code.tcl", "lib/pkg/code.tcl"):
                with self.subTest(target=target, rel=rel):
                    self.assertEqual(files[f"{prefix}/{rel}"], b"proc code {} {}\n")
                    path = os.path.join(folder, rel)
                    self.assertFalse(os.path.islink(path))
                    self.assertEqual(read_bytes(path), b"proc code {} {}\n")

    def test_lib_has_an_index_for_every_interpreter_unless_the_application_brings_one(self):
        fx = self.fixture()
        rows = [
            # what the application's lib/ holds, what the folder's
            # lib/pkgIndex.tcl then holds (None: there is no lib/)
            ("nothing", {}, None),
            ("a package", {"lib/pkg/pkgIndex.tcl": "package ifneeded pkg 1 {}\n"},
             ship.LIB_INDEX_TEXT),
            ("an index of its own", {"lib/pkgIndex.tcl": "# the application's own\n"},
             "# the application's own\n"),
        ]
        for i, (what, files, index) in enumerate(rows):
            with self.subTest(what):
                app = fresh_app(fx, f"lib-app-{i}", files)
                out = fx.path(f"user/out-{i}")
                self.check_row(fx, fx.folder_command("linux-x86_64", out,
                                                     f"-DLAUNCHER_APP_DIR={app}"),
                               0, outputs=[out])
                path = os.path.join(out, ship.LIB_INDEX)
                if index is None:
                    self.assertFalse(os.path.lexists(os.path.join(out, "lib")))
                else:
                    self.assertEqual(read_bytes(path).decode(), index)

    def test_unshippable_links_are_refused(self):
        fx = self.fixture()
        links = {"up": "..", "abs": fx.path("secret.txt"), "dir": fx.path("secret-dir"),
                 "dangles": "nowhere", "loop": "loop", "sub/self": "..",
                 "sub/out": "../../app-sibling"}
        os.makedirs(fx.path("user/app-sibling"))
        for rel, target in links.items():
            os.makedirs(os.path.dirname(os.path.join(fx.app, rel)), exist_ok=True)
            os.symlink(target, os.path.join(fx.app, rel))
        says = [f"{rel}: the link" for rel in links]
        for command in (fx.dist_command(fx.path("user/dist"), f"-DLAUNCHER_APP_DIR={fx.app}"),
                        fx.folder_command("linux-x86_64", fx.path("user/out"),
                                          f"-DLAUNCHER_APP_DIR={fx.app}")):
            with self.subTest(command[0]):
                self.check_row(fx, command, 1, says + ["LAUNCHER_APP_DIR"])

    def test_special_files_are_refused(self):
        fx = self.fixture()
        os.mkfifo(os.path.join(fx.app, "fifo"))
        sock = socket.socket(socket.AF_UNIX)
        # Relative, for a socket's path is short.
        here = os.getcwd()
        os.chdir(fx.app)
        try:
            sock.bind("socket")
        finally:
            os.chdir(here)
        try:
            self.check_row(fx, fx.folder_command("linux-x86_64", fx.path("user/out"),
                                                 f"-DLAUNCHER_APP_DIR={fx.app}"), 1,
                           ["fifo: is a FIFO", "socket: is a socket"])
        finally:
            sock.close()

    def test_unreadable_files_are_refused(self):
        # Root reads everything: the file is unreadable to nobody, who runs
        # the copy the install makes, in a fixture nobody can reach.
        fx = Fixture(tempfile.mkdtemp(prefix="ship-test-unreadable-"))
        self.addCleanup(shutil.rmtree, fx.top, True)
        write(os.path.join(fx.app, "private.txt"), "not for anyone\n", 0o000)
        for path in (fx.top, fx.user, fx.app, fx.path("user/dest")):
            os.makedirs(path, exist_ok=True)
            os.chmod(path, 0o777)
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        command = [python, os.path.join(fx.checkout, "scripts/lib/ship.py"), "copy-app",
                   fx.app, fx.path("user/dest")]
        wrap = limited
        if os.geteuid() == 0:
            wrap = lambda c: limited(["setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", *c])
        self.check_row(fx, command, 1, "private.txt: cannot be read", wrap=wrap)

    def test_version_control_metadata_is_left_out(self):
        fx = self.fixture()
        for vcs in (".git/config", ".hg/hgrc", ".svn/entries", "lib/.git"):
            write(os.path.join(fx.app, vcs), "metadata\n")
        write(os.path.join(fx.app, "lib/code.tcl"), "proc code {} {}\n")
        out = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(out, f"-DLAUNCHER_APP_DIR={fx.app}"), 0,
                       outputs=[out])
        for archive in dist_outputs(out)[0]:
            names = archive_files(archive)
            self.assertTrue(any(n.endswith("/lib/code.tcl") for n in names))
            self.assertFalse([n for n in names if "/.git" in n or "/.hg" in n or "/.svn" in n])

    def test_names_windows_cannot_hold(self):
        fx = self.fixture()
        names = ["CON", "aux.txt", "a:b", "trail.", "trail ", "..\\..\\evil.txt", "q?",
                 "tab\there"]
        for name in names:
            write(os.path.join(fx.app, name), "x\n")
        write(os.path.join(fx.app, "lib/Case.tcl"), "x\n")
        write(os.path.join(fx.app, "lib/case.TCL"), "x\n")
        write(os.path.join(fx.app, "Tcl8.6/init.tcl"), "x\n")
        says = [f"{ship.shown(n)}: the name" for n in names] + ["differ only in case"]
        for target in WINDOWS_TARGETS:
            with self.subTest(target):
                self.check_row(fx, fx.folder_command(target, fx.path("user/out"),
                                                     f"-DLAUNCHER_APP_DIR={fx.app}"), 1, says)
        with self.subTest("build-dist.sh"):
            self.check_row(fx, fx.dist_command(fx.path("user/dist"),
                                               f"-DLAUNCHER_APP_DIR={fx.app}"), 1, says)
        # The Linux folder holds them all, but the one that clashes with
        # the library directory in case is refused on Windows only.
        os.unlink(os.path.join(fx.app, "Tcl8.6/init.tcl"))
        out = fx.path("user/out")
        self.check_row(fx, fx.folder_command("linux-x86_64", out, f"-DLAUNCHER_APP_DIR={fx.app}"),
                       0, outputs=[out])
        for name in names:
            self.assertTrue(os.path.isfile(os.path.join(out, name)), name)

    def test_case_clash_with_the_folders_own_files(self):
        fx = self.fixture()
        write(os.path.join(fx.app, "TCL8.6/extra.tcl"), "x\n")
        self.check_row(fx, fx.folder_command("windows-x64", fx.path("user/out"),
                                             f"-DLAUNCHER_APP_DIR={fx.app}"), 1,
                       ["tcl8.6", "differ only in case"],
                       outputs=[os.path.join(fx.checkout, "build")])

    def test_modes(self):
        fx = self.fixture()
        write(os.path.join(fx.app, "helper.sh"), "#!/bin/sh\n", 0o755)
        write(os.path.join(fx.app, "private.txt"), "x\n", 0o600)
        write(os.path.join(fx.app, "odd.txt"), "x\n", 0o777)
        os.makedirs(os.path.join(fx.app, "closed"), 0o700)
        out = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(out, f"-DLAUNCHER_APP_DIR={fx.app}"), 0,
                       outputs=[out])
        expected = {"helper.sh": 0o755, "private.txt": 0o644, "odd.txt": 0o755,
                    "closed/": 0o755, "launch": 0o755}
        archives, folders = dist_outputs(out)
        for target, archive, folder in zip(TARGETS, archives, folders):
            modes = (zip_modes if archive.endswith(".zip") else tar_modes)(archive)
            prefix = os.path.basename(folder)
            for rel, mode in expected.items():
                if rel == "launch":
                    rel += ship.targets.target(target)["exe_suffix"]
                with self.subTest(target=target, rel=rel):
                    self.assertEqual(oct(modes[f"{prefix}/{rel}"]), oct(mode))
                    self.assertEqual(oct(stat.S_IMODE(os.stat(os.path.join(folder, rel)).st_mode)),
                                     oct(mode))



class Archives(Rows):
    def test_archives_are_reproducible(self):
        fx = self.fixture()
        write(os.path.join(fx.app, "données-中/été.txt"), "x\n")
        write(os.path.join(fx.app, "b.txt"), "b\n")
        write(os.path.join(fx.app, "a.txt"), "a\n")
        words = [f"-DLAUNCHER_APP_DIR={fx.app}", "-DLAUNCHER_NAME=Dé中"]
        runs = []
        for i, epoch in enumerate(("", "", "1700000000")):
            out = fx.path(f"user/dist{i}")
            os.utime(os.path.join(fx.app, "a.txt"))  # the sources' times do not count
            self.check_row(fx, fx.dist_command(out, *words), 0, outputs=[out],
                           extra_env={"SOURCE_DATE_EPOCH": epoch} if epoch else None)
            runs.append([read_bytes(a) for a in dist_outputs(out, "Dé中")[0]])
        self.assertEqual(runs[0], runs[1], "two runs gave different archives")
        archives = dist_outputs(fx.path("user/dist2"), "Dé中")[0]
        with zipfile.ZipFile(archives[1]) as z:
            infos = z.infolist()
            self.assertIn("Dé中-windows-x86/données-中/été.txt", [i.filename for i in infos])
            self.assertTrue(all(i.flag_bits & 0x800 for i in infos), "no UTF-8 flag")
            self.assertEqual({i.date_time for i in infos}, {(2023, 11, 14, 22, 13, 20)})
            names = [i.filename for i in infos]
            self.assertEqual(names, sorted(names))
        with tarfile.open(archives[0]) as t:
            members = t.getmembers()
            self.assertEqual({(m.uid, m.gid, m.mtime) for m in members}, {(0, 0, 1700000000)})
            names = [m.name for m in members]
            self.assertEqual(names, sorted(names))
            self.assertIn("Dé中-linux-x86_64/données-中/été.txt", names)
        with tarfile.open(dist_outputs(fx.path("user/dist0"), "Dé中")[0][0]) as t:
            self.assertEqual({m.mtime for m in t.getmembers()}, {ship.FIXED_EPOCH})


    def test_what_an_installer_or_a_signature_cannot_take_stops_the_run_at_once(self):
        fx = self.fixture()
        sys.path.insert(0, HERE)
        import installers_test
        key = fx.path("key")
        pfx, password = installers_test.make_test_certificate(key, "pw-for-the-rows")
        write(os.path.join(key, "password"), password + "\n")
        odd = fresh_app(fx, "odd", {"日本/テスト.tcl": "", "café.txt": ""})
        dist = fx.path("user/dist")
        signing = {"LAUNCHER_SIGN_PFX": pfx, "LAUNCHER_SIGN_PASSWORD": password}
        rows = [
            # words, environment, what the refusal says
            (["--installers", "-DLAUNCHER_NAME=Tkcon"], {},
             'LAUNCHER_NAME: "Tkcon" gives the Debian package tkcon, which is the name of a'
             " Debian package"),
            (["--installers", "-DLAUNCHER_DEB_PACKAGE=editor"], {},
             'LAUNCHER_DEB_PACKAGE: "editor", which is the name of a Debian package'),
            (["--installers", f"-DLAUNCHER_APP_DIR={odd}"], {},
             "LAUNCHER_APP_DIR: 日本/テスト.tcl: the name holds '日本', which an MSI's tables"),
            (["--installers", "-DLAUNCHER_COMPANY=" + "C" * 300], {},
             "LAUNCHER_COMPANY: 300 characters are more than the 255 of a registry key's name"),
            (["--installers", "-DLAUNCHER_VERSION=1.2.3.4"], {}, "has a fourth number"),
            ([], {"SOURCE_DATE_EPOCH": str(2**32)},
             "SOURCE_DATE_EPOCH: '4294967296' is not a number of seconds from 0 to 4294967295"),
            (["--sign"], dict(signing, LAUNCHER_SIGN_PASSWORD_FILE=os.path.join(key, "password")),
             "both LAUNCHER_SIGN_PASSWORD_FILE and LAUNCHER_SIGN_PASSWORD give a password"),
        ]
        for words, env, says in rows:
            with self.subTest(says):
                self.check_row(fx, fx.dist_command(dist, *words), 1, says, extra_env=env)
        with self.subTest("no child inherits the password"):
            log = fx.path("children-env")
            fx.run(fx.dist_command(dist, "--sign"), extra_env=dict(signing, STAND_IN_ENV_LOG=log))
            self.assertIn("LAUNCHER_SIGN_PFX=", read_bytes(log).decode())
            self.assertNotIn(password, read_bytes(log).decode())
        with self.subTest("a kit takes no application's words"):
            for words in (["--tests"], ["--with-minimal-host"], ["-DLAUNCHER_NAME=x"]):
                self.check_row(fx, fx.folder_command("linux-x86_64", fx.path("user/kit"),
                                                     "--kit", *words),
                               1, f"--kit lays out Tcl/Tk's kit for building extensions, with"
                               f" no application: it takes no {words[0]}")


class Trees(Rows):
    """Each run builds in a tree of its own: runs at once, and one after
    another with other settings, each ship what they were given."""

    def test_concurrent_runs_ship_their_own_application(self):
        # First on a fresh checkout, where both need Tcl/Tk built; then with
        # Tcl/Tk built, both building at once.
        fx = self.fixture()
        for round in ("fresh", "built"):
            runs = {}
            for name in ("Alpha", "Beta"):
                app = fx.path(f"user/r{name}")
                write(os.path.join(app, "test.tcl"), f"puts {{{name}'s application}}\n")
                command = fx.folder_command("linux-x86_64", fx.path(f"user/{round}/o{name}"),
                                            f"-DLAUNCHER_APP_DIR={app}",
                                            f"-DLAUNCHER_NAME={name}", "-DSTAND_IN_PAUSE=2")
                env = dict(os.environ, HOME=fx.home, STAND_IN_TCLTK_SECONDS="2")
                runs[name] = subprocess.Popen(limited(command), cwd=fx.user, env=env,
                                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, text=True)
            for name, process in runs.items():
                err = process.communicate()[1]
                with self.subTest(round=round, name=name):
                    self.assertEqual(process.returncode, 0, err[-3000:])
                    folder = fx.path(f"user/{round}/o{name}")
                    self.assertEqual(sorted(os.listdir(folder)),
                                     [ship.FOLDER_MARK, name, "tcl8.6", "test.tcl"])
                    self.assertEqual(read_bytes(os.path.join(folder, "test.tcl")),
                                     f"puts {{{name}'s application}}\n".encode())

    def test_no_setting_of_an_earlier_run_reaches_a_later_one(self):
        fx = self.fixture()
        rows = [("-DLAUNCHER_LEAVE_OUT=library-presets", "library-presets"),
                ("-DLAUNCHER_CONSOLE=on-demand", "on-demand")]
        plain = fx.path("user/plain")
        self.check_row(fx, fx.folder_command("linux-x86_64", plain), 0, outputs=[plain])
        expected = read_bytes(os.path.join(plain, "launch"))
        for word, shows in rows:
            with self.subTest(word):
                first, then = fx.path("user/first"), fx.path("user/then")
                self.check_row(fx, fx.folder_command("linux-x86_64", first, word), 0,
                               outputs=[first])
                self.assertIn(shows, read_bytes(os.path.join(first, "launch")).decode())
                self.check_row(fx, fx.folder_command("linux-x86_64", then), 0, outputs=[then])
                self.assertEqual(read_bytes(os.path.join(then, "launch")), expected)

    def test_trees_are_kept_for_reruns_and_pruned(self):
        fx = self.fixture()
        out = fx.path("user/out")
        trees = os.path.join(fx.checkout, "build", "ship")
        for i in range(ship.TREES_KEPT + 2):
            self.check_row(fx, fx.folder_command("linux-x86_64", out, f"-DLAUNCHER_VERSION=1.{i}"),
                           0, outputs=[out])
        kept = sorted(n for n in os.listdir(trees) if not n.endswith(".lock"))
        self.assertEqual(len(kept), ship.TREES_KEPT, kept)
        self.assertEqual(sorted(n for n in os.listdir(trees) if n.endswith(".lock")),
                         [n + ".lock" for n in kept])
        # The same settings again: the tree is reused, not configured anew.
        tree = fx.run(["python3", os.path.join(fx.checkout, "scripts/lib/ship.py"), "tree",
                       "linux-x86_64", f"-DLAUNCHER_VERSION=1.{ship.TREES_KEPT + 1}"]).stdout.strip()
        self.assertIn(os.path.basename(tree), kept)
        cache = os.path.join(tree, "CMakeCache.txt")
        before = os.stat(cache).st_mtime_ns
        self.check_row(fx, fx.folder_command("linux-x86_64", out,
                                             f"-DLAUNCHER_VERSION=1.{ship.TREES_KEPT + 1}"),
                       0, outputs=[out])
        self.assertEqual(os.stat(cache).st_mtime_ns, before)


def fresh_app(fx, name, files):
    """An application directory NAME beside the fixture's own, with its
    test.tcl and FILES (relative path -> text; a path ending in / a
    directory)."""
    app = fx.path("user", name)
    write(os.path.join(app, "test.tcl"), "puts {the user's application}\n")
    for rel, text in files.items():
        if rel.endswith("/"):
            os.makedirs(os.path.join(app, rel), exist_ok=True)
        else:
            write(os.path.join(app, rel), text, 0o755 if text.startswith("#!") else 0o644)
    return app


def in_mount_namespace(mounts):
    """A wrap that runs the command in a mount namespace of its own, where
    each (source, point) of MOUNTS is bind-mounted first: nothing is left
    mounted whatever becomes of the command."""
    script = "".join(f'mount --bind "${{{2 * i + 1}}}" "${{{2 * i + 2}}}" || exit 97; '
                     for i in range(len(mounts)))
    script += f'shift {2 * len(mounts)}; exec "$@"'
    flat = [p for pair in mounts for p in pair]
    return lambda c: ["unshare", "-m", "sh", "-c", script, "mounted", *flat, *limited(c)]


def mounting_allowed():
    probe = tempfile.mkdtemp(prefix="ship-test-mount-", dir=SCRATCH)
    result = subprocess.run(["unshare", "-m", "mount", "--bind", probe, probe],
                            capture_output=True)
    os.rmdir(probe)
    return result.returncode == 0


class FoldersOwnNames(Rows):
    """The names the folder's own files take are refused in the
    application directory and as the launcher's name, before building."""

    def test_application_entries_that_take_the_folders_names(self):
        fx = self.fixture()
        rows = [
            # target, the application's entries, what the refusal names
            ("linux-x86_64", {"launch": "#!/bin/sh\necho not the launcher\n",
                              "tk8.6/pkgIndex.tcl": "# the app's own index\n",
                              "tcl8/8.6/mine-1.0.tm": "", "app-icon/16x16.png": "",
                              "install-desktop-entry": "#!/bin/sh\n", "lib": "a file\n",
                              ship.FOLDER_MARK + "x/": ""},
             ['"launch" is the name of the application\'s own launch', "tk8.6/ takes the place",
              "tcl8/ takes the place", "app-icon/ takes the place",
              "install-desktop-entry takes the place", "lib takes the place"]),
            ("linux-x86_64", {"tcl8.6/init.tcl": "# the app's own\n"},
             ["tcl8.6/ takes the place of the folder's own tcl8.6/ (Tcl's script library)",
              "if it is one of them, or an unpacked archive of one"]),
            ("windows-x64", {"Launch.EXE": "11 bytes..\n", "TCL86.dll": "", "tk86.DLL": "",
                             "DDE1.4/pkgIndex.tcl": "", "reg1.3/": "", "Tk8.6/x.tcl": "",
                             "launch": "fine on Windows\n", "install-desktop-entry": "fine\n"},
             ["own Launch.EXE, and the launcher launch.exe would take its place",
              "TCL86.dll takes the place of the folder's own tcl86.dll",
              "tk86.DLL takes", "DDE1.4/ takes", "reg1.3/ takes", "Tk8.6/ takes",
              "differ only in case"]),
            ("windows-x86", {"tcl86.dll": ""}, ["tcl86.dll takes the place"]),
        ]
        for i, (target, files, says) in enumerate(rows):
            app = fresh_app(fx, f"app{i}", files)
            with self.subTest(target=target, files=sorted(files)):
                result = self.check_row(fx, fx.folder_command(target, fx.path("user/out"),
                                                              f"-DLAUNCHER_APP_DIR={app}"),
                                        1, says)
                fine = [ship.FOLDER_MARK + "x"]
                if target.startswith("windows"):
                    fine += ["LAUNCHER_APP_DIR: launch ", "install-desktop-entry takes"]
                for text in fine:
                    self.assertNotIn(text, result.stderr)
        with self.subTest("build-dist.sh checks every target's names"):
            app = fresh_app(fx, "app-dist", {"install-desktop-entry": "#!/bin/sh\n"})
            self.check_row(fx, fx.dist_command(fx.path("user/dist"), f"-DLAUNCHER_APP_DIR={app}"),
                           1, "install-desktop-entry takes the place")
        with self.subTest("the application's packages in lib/, and names only Windows folds"):
            app = fresh_app(fx, "app-fine", {"lib/mypkg/pkgIndex.tcl": "# mine\n",
                                             "Launch": "#!/bin/sh\n", "TCL8.6/x": ""})
            out = fx.path("user/fine")
            self.check_row(fx, fx.folder_command("linux-x86_64", out, f"-DLAUNCHER_APP_DIR={app}"),
                           0, outputs=[out])
            self.assertEqual(read_bytes(os.path.join(out, "lib/mypkg/pkgIndex.tcl")), b"# mine\n")
            self.assertTrue(read_bytes(os.path.join(out, "launch")).startswith(
                b"#!/bin/sh\necho 'launch'"))

    def test_launcher_names_that_clash(self):
        fx = self.fixture()
        rows = [
            # target, LAUNCHER_NAME, the application's entries, what the refusal says
            ("linux-x86_64", "test.tcl", {}, '"test.tcl" is the name of the application\'s'
             " own test.tcl"),
            ("linux-x86_64", "gitk", {"gitk": "# gitk's own script\n"},
             '"gitk" is the name of the application\'s own gitk'),
            ("linux-x86_64", "install-desktop-entry", {},
             "names the launcher install-desktop-entry like the folder's own"
             " install-desktop-entry"),
            ("linux-x86_64", "tcl8.6", {}, "like the folder's own tcl8.6/"),
            ("linux-x86_64", "lib", {}, "like the folder's own lib/"),
            ("windows-x64", "gitk", {"GITK.exe": ""}, "own GITK.exe, and the launcher gitk.exe"),
        ]
        for i, (target, name, files, says) in enumerate(rows):
            app = fresh_app(fx, f"app{i}", files)
            with self.subTest(target=target, name=name):
                self.check_row(fx, fx.folder_command(target, fx.path("user/out"),
                                                     f"-DLAUNCHER_APP_DIR={app}",
                                                     f"-DLAUNCHER_NAME={name}"),
                               1, ["LAUNCHER_NAME", says])
        with self.subTest("fine where the other system's names are"):
            app = fresh_app(fx, "app-gitk", {"gitk": "# gitk's own script\n"})
            out = fx.path("user/gitk")
            self.check_row(fx, fx.folder_command("windows-x64", out, f"-DLAUNCHER_APP_DIR={app}",
                                                 "-DLAUNCHER_NAME=gitk"), 0, outputs=[out])
            self.assertEqual(read_bytes(os.path.join(out, "gitk")), b"# gitk's own script\n")
        with self.subTest("the minimal host's name, when it is shipped"):
            app = fresh_app(fx, "app-host", {"minimal_host": "mine\n"})
            self.check_row(fx, fx.folder_command("linux-x86_64", fx.path("user/out"),
                                                 f"-DLAUNCHER_APP_DIR={app}",
                                                 "--with-minimal-host"),
                           1, "minimal_host takes the place of the folder's own minimal_host")

    def test_shipped_folders_are_no_application_directories(self):
        fx = self.fixture()
        dist = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(dist, f"-DLAUNCHER_APP_DIR={fx.app}"), 0,
                       outputs=[dist])
        copy = fx.path("user/re")
        shutil.copytree(os.path.join(dist, "launch-windows-x64"), copy, symlinks=True)
        unpacked = fx.path("user/unpacked")
        with zipfile.ZipFile(os.path.join(dist, "launch-windows-x64.zip")) as z:
            z.extractall(unpacked)
        rows = [
            (copy, "windows-x64", ["is a folder that build-folder.sh made",
                                   "ship the original application directory instead"]),
            (os.path.join(unpacked, "launch-windows-x64"), "windows-x64",
             ["own launch.exe, and the launcher launch.exe would take its place",
              "tcl8.6/ takes the place", "if it is one of them, or an unpacked archive of one"]),
        ]
        for app, target, says in rows:
            with self.subTest(app=app):
                self.check_row(fx, fx.folder_command(target, fx.path("user/out"),
                                                     f"-DLAUNCHER_APP_DIR={app}",
                                                     "-DLAUNCHER_VERSION=3.0"), 1, says)

    def test_the_checkout_inside_the_application_directory(self):
        fx = self.fixture()
        # As a submodule: the application's launcher/ is the checkout that runs.
        inner = make_checkout(os.path.join(fx.app, "launcher"))
        command = [os.path.join(inner, "scripts/build-folder.sh"), "linux-x86_64",
                   fx.path("user/out"), f"-DLAUNCHER_APP_DIR={fx.app}"]
        self.check_row(fx, command, 1, [f"{fx.app} holds the checkout {inner}",
                                        "ship an application directory of its own"])
        # The checkout's build/ kept in the application directory, by a link.
        cache = os.path.join(fx.app, "cache")
        os.rename(os.path.join(fx.checkout, "build"), cache)
        os.symlink(cache, os.path.join(fx.checkout, "build"))
        shutil.rmtree(inner)
        self.check_row(fx, fx.folder_command("linux-x86_64", fx.path("user/out"),
                                             f"-DLAUNCHER_APP_DIR={fx.app}"), 1,
                       f"holds the checkout's build directory {cache}")


def target_dirs(fx, files_by_target, template="own-@TARGET@"):
    """A directory per target of FILES_BY_TARGET (target -> relative path ->
    text; a path ending in / a directory), named by TEMPLATE; the word that
    names them."""
    for target, files in files_by_target.items():
        top = fx.path("user", template.replace("@TARGET@", target))
        os.makedirs(top, exist_ok=True)
        for rel, text in files.items():
            if rel.endswith("/"):
                os.makedirs(os.path.join(top, rel), exist_ok=True)
            else:
                write(os.path.join(top, rel), text)
    return "-DLAUNCHER_TARGET_APP_DIR=" + fx.path("user", template)


class TargetAppDir(Rows):
    """LAUNCHER_TARGET_APP_DIR: each target's own directory joins only that
    target's folder, after the application directory, by the same rules."""

    def test_each_targets_content_reaches_only_its_folder(self):
        fx = self.fixture()
        write(os.path.join(fx.app, "lib/pure/pkgIndex.tcl"), "# every target's\n")
        own = {"linux-x86_64": {"lib/ext/libext.so": "linux's\n", "data/linux.txt": "l\n"},
               "windows-x86": {},  # an empty directory is fine
               "windows-x64": {"lib/ext/ext.dll": "win64's\n", "data/": ""}}
        word = target_dirs(fx, own)
        dist = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(dist, f"-DLAUNCHER_APP_DIR={fx.app}", word), 0,
                       outputs=[dist])
        archives, folders = dist_outputs(dist)
        every = {"test.tcl": b"puts {the user's application}\n",
                 "lib/pure/pkgIndex.tcl": b"# every target's\n"}
        own_files = {t: {r: v.encode() for r, v in f.items() if not r.endswith("/")}
                     for t, f in own.items()}
        for target, archive, folder in zip(TARGETS, archives, folders):
            with self.subTest(target=target):
                prefix = os.path.basename(folder) + "/"
                files = {n[len(prefix):]: v for n, v in archive_files(archive).items()}
                others = {r for t, f in own_files.items() if t != target for r in f}
                for rel, data in {**every, **own_files[target]}.items():
                    self.assertEqual(files.get(rel), data, rel)
                    self.assertEqual(read_bytes(os.path.join(folder, rel)), data, rel)
                for rel in others - set(own_files[target]):
                    self.assertNotIn(rel, files)
                    self.assertFalse(os.path.lexists(os.path.join(folder, rel)), rel)
                self.assertEqual(os.path.isdir(os.path.join(folder, "data")),
                                 target != "windows-x86")
        with self.subTest("build-folder.sh takes its target's"):
            out = fx.path("user/out")
            self.check_row(fx, fx.folder_command("windows-x64", out,
                                                 f"-DLAUNCHER_APP_DIR={fx.app}", word),
                           0, outputs=[out])
            self.assertEqual(read_bytes(os.path.join(out, "lib/ext/ext.dll")), b"win64's\n")
            self.assertFalse(os.path.lexists(os.path.join(out, "data/linux.txt")))

    def test_refusals(self):
        fx = self.fixture()
        app = f"-DLAUNCHER_APP_DIR={fx.app}"
        rows = [
            # the targets' directories, what the refusal names
            ("clash", {"linux-x86_64": {"tcl8.6/init.tcl": "# mine\n", "launch": "#!/bin/sh\n"},
                       "windows-x86": {}, "windows-x64": {}},
             ["LAUNCHER_TARGET_APP_DIR: tcl8.6/ takes the place of the folder's own tcl8.6/",
              '"launch" is the name of the application\'s own launch']),
            ("windows-names", {"linux-x86_64": {}, "windows-x86": {"TK86.dll": ""},
                               "windows-x64": {}},
             ["LAUNCHER_TARGET_APP_DIR: TK86.dll takes the place of the folder's own tk86.dll"]),
            ("both", {"linux-x86_64": {"test.tcl": "puts other\n", "lib/": ""},
                      "windows-x86": {}, "windows-x64": {}},
             ["LAUNCHER_TARGET_APP_DIR: test.tcl is in both",
              f"and LAUNCHER_APP_DIR {fx.app}"]),
            ("both-folded", {"linux-x86_64": {}, "windows-x86": {},
                             "windows-x64": {"Notes.TXT/": ""}},
             ["LAUNCHER_TARGET_APP_DIR: Notes.TXT/ is in both"]),
            ("missing", {"linux-x86_64": {}, "windows-x64": {}},
             [fx.path("user/missing-windows-x86") + " does not exist or is not a directory"
              " (the windows-x86 target's)"]),
        ]
        write(os.path.join(fx.app, "lib/pure/pkgIndex.tcl"), "")
        write(os.path.join(fx.app, "notes.txt"), "")
        for name, own, says in rows:
            word = target_dirs(fx, own, name + "-@TARGET@")
            with self.subTest(name):
                self.check_row(fx, fx.dist_command(fx.path("user/dist"), app, word), 1, says)
        with self.subTest("inside the application directory"):
            word = target_dirs(fx, {t: {"ext.so": ""} for t in TARGETS}, "app/platform/@TARGET@")
            self.check_row(fx, fx.dist_command(fx.path("user/dist"), app, word), 1,
                           [f"LAUNCHER_TARGET_APP_DIR: {fx.app}/platform/windows-x86 lies inside"
                            f" LAUNCHER_APP_DIR {fx.app}"])
            self.check_row(fx, fx.folder_command("windows-x64", fx.path("user/out"), app, word),
                           1, "windows-x64 lies inside LAUNCHER_APP_DIR")
            shutil.rmtree(os.path.join(fx.app, "platform"))
        with self.subTest("build-folder.sh names its target's missing directory"):
            self.check_row(fx, fx.folder_command("windows-x86", fx.path("user/out"), app,
                                                 target_dirs(fx, {}, "missing-@TARGET@")),
                           1, "missing-windows-x86 does not exist")
        with self.subTest("another target's clash is not this one's"):
            out = fx.path("user/out")
            self.check_row(fx, fx.folder_command("windows-x64", out, app,
                                                 target_dirs(fx, {}, "clash-@TARGET@")),
                           0, outputs=[out])


def stages(parent):
    return [n for n in os.listdir(parent) if ".new-" in n]


class UsersData(Rows):
    """What the user or the application put in a folder is never deleted."""

    def test_a_rebuild_keeps_what_the_user_added(self):
        fx = self.fixture()
        out = fx.path("user/out")
        dist = fx.path("user/dist")
        self.check_row(fx, fx.folder_command("linux-x86_64", out), 0, outputs=[out])
        self.check_row(fx, fx.dist_command(dist), 0, outputs=[dist])
        in_dist = os.path.join(dist, "launch-windows-x64")
        rows = [
            # the folder, what is added or changed in it, what the refusal names
            (out, {"settings.ini": "[user]\n", "userdata/db.sqlite": "data"},
             ["settings.ini", "userdata/"]),
            (out, {"tcl8.6/init.tcl": "# the user's change\n"},
             ["tcl8.6/init.tcl (changed since it was built)"]),
            (out, {"tcl8.6/mine.tcl": "# the user's own\n"}, ["tcl8.6/mine.tcl"]),
            (in_dist, {"settings.ini": "[user]\n", "userdata/db.sqlite": "data"},
             [os.path.join(in_dist, "settings.ini")[len(in_dist) + 1:], "userdata/"]),
        ]
        for folder, added, says in rows:
            command = (fx.folder_command("linux-x86_64", out) if folder == out
                       else fx.dist_command(dist))
            with self.subTest(folder=folder, added=sorted(added)):
                saved = {rel: read_bytes(os.path.join(folder, rel)) for rel in added
                         if os.path.exists(os.path.join(folder, rel))}
                for rel, text in added.items():
                    write(os.path.join(folder, rel), text)
                self.check_row(fx, command, 1, [folder, "did not put there"] + says)
                for rel in added:
                    if rel in saved:
                        with open(os.path.join(folder, rel), "wb") as f:
                            f.write(saved[rel])
                        os.utime(os.path.join(folder, rel), ns=tuple(
                            ship.read_record(folder)[rel][1] for _ in range(2)))
                    else:
                        os.unlink(os.path.join(folder, rel))
                if "userdata/db.sqlite" in added:
                    os.rmdir(os.path.join(folder, "userdata"))
                self.check_row(fx, command, 0, outputs=[folder, out, dist])

    def test_a_folder_whose_mark_lists_nothing(self):
        # A folder from before marks listed their entries: compared with
        # what the build puts there, by name.
        fx = self.fixture()
        out = fx.path("user/out")
        self.check_row(fx, fx.folder_command("linux-x86_64", out), 0, outputs=[out])
        write(os.path.join(out, ship.FOLDER_MARK), ship.MARK_TEXT)
        write(os.path.join(out, "settings.ini"), "[user]\n")
        self.check_row(fx, fx.folder_command("linux-x86_64", out), 1, "settings.ini",
                       outputs=[os.path.join(fx.checkout, "build")])
        os.unlink(os.path.join(out, "settings.ini"))
        self.check_row(fx, fx.folder_command("linux-x86_64", out), 0, outputs=[out])
        self.assertIsNotNone(ship.read_record(out))

    def test_a_killed_run_leaves_a_stage_the_next_run_removes(self):
        fx = self.fixture()
        out = fx.path("user/out")
        self.check_row(fx, fx.folder_command("linux-x86_64", out), 0, outputs=[out])
        env = dict(os.environ, HOME=fx.home)
        slow = subprocess.Popen(fx.folder_command("linux-x86_64", out, "-DSTAND_IN_SLOW=ON"),
                                cwd=fx.user, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            for _ in range(300):
                if stages(fx.user) and os.path.exists(os.path.join(
                        fx.checkout, "build/linux-x86_64/CMakeCache.txt")):
                    break
                time.sleep(0.1)
            time.sleep(1)
            build = os.path.join(fx.checkout, "build")
            with self.subTest("a second run at once refuses"):
                before = tree_state(fx.top, skip=[build])
                result = fx.run(fx.folder_command("linux-x86_64", out))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"another run is at work on {out} now", result.stderr)
                self.assertEqual(tree_state(fx.top, skip=[build]), before)
        finally:
            os.killpg(slow.pid, signal.SIGKILL)
            slow.wait()
        left = stages(fx.user)
        self.assertEqual(len(left), 1, left)
        self.assertTrue(os.path.isfile(fx.path("user", left[0], ship.FOLDER_MARK)))
        self.check_row(fx, fx.folder_command("linux-x86_64", out, "-DSTAND_IN_SLOW=OFF"), 0,
                       outputs=[out, fx.path("user", left[0])])
        self.assertEqual(stages(fx.user), [])
        # A directory of that name without the mark is not a stage: left alone.
        write(fx.path("user/.out.new-mine/keep"), "the user's\n")
        result = fx.run(fx.folder_command("linux-x86_64", out))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_bytes(fx.path("user/.out.new-mine/keep")), b"the user's\n")

    def test_a_run_killed_while_it_removes_its_stage(self):
        # Killed after some of the stage's entries are gone: what is left
        # still carries the mark, and the next run removes it.
        parent = tempfile.mkdtemp(dir=SCRATCH)
        stage, lock = ship.open_stage(parent, "out")
        for i in range(50):
            write(os.path.join(stage, "new", f"d{i}", "f"), "x")
        write(os.path.join(stage, "a-first"), "x")
        real_unlink, calls = os.unlink, []

        def killed(path, *args, **kwargs):
            calls.append(path)
            if len(calls) > 20:
                raise KeyboardInterrupt
            real_unlink(path, *args, **kwargs)

        os.unlink = killed
        try:
            with self.assertRaises(KeyboardInterrupt):
                ship.close_stage(stage, lock)
        finally:
            os.unlink = real_unlink
            os.close(lock)  # as the process's end would
        self.assertTrue(os.path.isfile(os.path.join(stage, ship.FOLDER_MARK)))
        self.assertTrue(ship.is_stage(parent, os.path.basename(stage), "out"))
        other, other_lock = ship.open_stage(parent, "out")
        self.assertEqual(os.listdir(parent), [os.path.basename(other)])
        ship.close_stage(other, other_lock)
        self.assertEqual(os.listdir(parent), [])

    def test_two_dist_runs_into_one_outdir(self):
        fx = self.fixture()
        dist = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(dist), 0, outputs=[dist])
        slow = subprocess.Popen(fx.dist_command(dist, "-DSTAND_IN_SLOW=ON"), cwd=fx.user,
                                env=dict(os.environ, HOME=fx.home), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            for _ in range(300):
                if stages(dist):
                    break
                time.sleep(0.1)
            time.sleep(0.5)
            build = os.path.join(fx.checkout, "build")
            before = tree_state(fx.top, skip=[build])
            # Another application's name: the manifest is still one.
            result = fx.run(fx.dist_command(dist, "-DLAUNCHER_NAME=other"))
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(f"another run is at work on OUTDIR {dist} now", result.stderr)
            self.assertEqual(tree_state(fx.top, skip=[build]), before)
        finally:
            os.killpg(slow.pid, signal.SIGKILL)
            slow.wait()
        self.check_row(fx, fx.dist_command(dist, "-DSTAND_IN_SLOW=OFF"), 0, outputs=[dist])
        self.assertEqual(stages(dist), [])

    def test_an_interrupted_dist_does_not_block_the_next(self):
        fx = self.fixture()
        if not mounting_allowed():
            self.skipTest("mounting is refused here: no mount point stops the renames")
        dist = fx.path("user/dist")
        archives, folders = dist_outputs(dist)
        self.check_row(fx, fx.dist_command(dist), 0, outputs=[dist])
        first = [read_bytes(a) for a in archives]
        write(os.path.join(fx.checkout, "app/new.tcl"), "# the next version\n")
        # The second folder a mount point: its rename fails after the first
        # folder and archive are in place.
        result = self.check_row(fx, fx.dist_command(dist), 1, "Device or resource busy",
                                outputs=[dist, os.path.join(fx.checkout, "build")],
                                wrap=in_mount_namespace([(folders[1], folders[1])]))
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual([read_bytes(a) == f for a, f in zip(archives, first)],
                         [False, True, True])
        self.check_row(fx, fx.dist_command(dist), 0, outputs=[dist])
        self.assertEqual(stages(dist), [])
        self.assertIn(f"{os.path.basename(folders[2])}/new.tcl", archive_files(archives[2]))


def file_inodes(top):
    """Each regular file under TOP but the mark: relative path -> inode."""
    return {rel: st.st_ino for rel, st in ship.walk(top)
            if stat.S_ISREG(st.st_mode) and rel != ship.FOLDER_MARK}


class Reruns(Rows):
    """A rerun does only what changed: unchanged files stay the same files,
    and the application directory is read once a run."""

    def test_a_rerun_keeps_unchanged_files(self):
        fx = self.fixture()
        app = fresh_app(fx, "rerun-app", {"data/same.txt": "the same\n",
                                          "data/edited.txt": "aaaa\n",
                                          "data/mode.txt": "its mode changes\n",
                                          "data/gone.txt": "removed\n",
                                          "bin/run.sh": "#!/bin/sh\n"})
        out = fx.path("user/out")
        command = fx.folder_command("linux-x86_64", out, f"-DLAUNCHER_APP_DIR={app}")
        self.check_row(fx, command, 0, outputs=[out])
        first = file_inodes(out)
        self.assertIn("launch", first)
        self.check_row(fx, command, 0, outputs=[out])
        self.assertEqual(file_inodes(out), first, "a rerun with nothing changed made new files")
        # Changed in the application directory: content (the same size),
        # mode, a file added and one removed; changed in the folder behind
        # the mark's back (same size and time): the shipped bytes again.
        write(os.path.join(app, "data/edited.txt"), "bbbb\n")
        os.chmod(os.path.join(app, "data/mode.txt"), 0o755)
        os.unlink(os.path.join(app, "data/gone.txt"))
        write(os.path.join(app, "data/added.txt"), "new\n")
        behind = os.path.join(out, "data/same.txt")
        st = os.stat(behind)
        with open(behind, "r+b") as f:
            f.write(b"THE")
        os.utime(behind, ns=(st.st_atime_ns, st.st_mtime_ns))
        self.check_row(fx, command, 0, outputs=[out])
        now = file_inodes(out)
        changed = {"data/edited.txt", "data/mode.txt", "data/same.txt"}
        self.assertEqual(sorted(now), sorted(set(first) - {"data/gone.txt"} | {"data/added.txt"}))
        for rel in sorted(set(now) & set(first)):
            with self.subTest(rel=rel):
                if rel in changed:
                    self.assertNotEqual(now[rel], first[rel])
                else:
                    self.assertEqual(now[rel], first[rel])
        self.assertEqual(read_bytes(os.path.join(out, "data/edited.txt")), b"bbbb\n")
        self.assertEqual(read_bytes(behind), b"the same\n")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(out, "data/mode.txt")).st_mode), 0o755)
        # What the kept files' mark says holds: the next rerun finds no
        # change of the user's and keeps them all.
        self.check_row(fx, command, 0, outputs=[out])
        self.assertEqual(file_inodes(out), now)
        with self.subTest("the folders of build-dist.sh"):
            dist = fx.path("user/dist")
            command = fx.dist_command(dist, f"-DLAUNCHER_APP_DIR={app}")
            self.check_row(fx, command, 0, outputs=[dist])
            folders = {t: file_inodes(os.path.join(dist, f"launch-{t}")) for t in TARGETS}
            self.check_row(fx, command, 0, outputs=[dist])
            for t in TARGETS:
                self.assertEqual(file_inodes(os.path.join(dist, f"launch-{t}")), folders[t], t)

    def test_a_rerun_with_nothing_changed_touches_nothing_and_finds_every_change(self):
        fx = self.fixture()
        app = fresh_app(fx, "quiet-app", {"data/a.txt": "aaaa\n", "data/b.txt": "bbbb\n",
                                          "data/c.txt": "cccc\n"})
        out = fx.path("user/out")
        command = fx.folder_command("linux-x86_64", out, f"-DLAUNCHER_APP_DIR={app}")
        self.check_row(fx, command, 0, outputs=[out])

        def state():
            """Each entry's inode, mode and times, the mark's too: a link
            made or removed, a write or a chmod changes them."""
            return {rel: (st.st_ino, st.st_mode, st.st_mtime_ns, st.st_ctime_ns)
                    for rel, st in ship.walk(out)}

        def alike(path, text, replace=False):
            """PATH holds TEXT, of the same size, with its time kept; REPLACE:
            as another file renamed over it."""
            st = os.stat(path)
            spare = path + ".spare" if replace else path
            write(spare, text, stat.S_IMODE(st.st_mode))
            os.utime(spare, ns=(st.st_atime_ns, st.st_mtime_ns))
            os.replace(spare, path)

        at_app, at_out = (lambda rel, top=top: os.path.join(top, rel) for top in (app, out))
        rows = [
            # what changed, how, then the folder's file, its bytes and mode
            ("nothing", lambda: None, "data/a.txt", b"aaaa\n", 0o644),
            ("an application file, its size and time kept",
             lambda: alike(at_app("data/a.txt"), "AAAA\n"), "data/a.txt", b"AAAA\n", 0o644),
            ("an application file replaced by one alike",
             lambda: alike(at_app("data/b.txt"), "BBBB\n", True), "data/b.txt", b"BBBB\n", 0o644),
            ("an application file's mode",
             lambda: os.chmod(at_app("data/b.txt"), 0o755), "data/b.txt", b"BBBB\n", 0o755),
            ("the folder's copy, its size and time kept",
             lambda: alike(at_out("data/c.txt"), "XXXX\n"), "data/c.txt", b"cccc\n", 0o644),
            ("the folder's copy's mode",
             lambda: os.chmod(at_out("data/c.txt"), 0o600), "data/c.txt", b"cccc\n", 0o644),
            ("the folder's copy removed",
             lambda: os.unlink(at_out("data/c.txt")), "data/c.txt", b"cccc\n", 0o644),
            ("a file of the folder's own, its size and time kept",
             lambda: alike(at_out("tcl8.6/init.tcl"), "# TCL'S LIBRARY\n"), "tcl8.6/init.tcl",
             b"# Tcl's library\n", 0o644),
            ("nothing, after all that", lambda: None, "data/c.txt", b"cccc\n", 0o644),
        ]
        for what, change, rel, content, mode in rows:
            with self.subTest(what):
                before = state()
                change()
                self.check_row(fx, command, 0, outputs=[out, app])
                self.assertEqual(read_bytes(at_out(rel)), content)
                self.assertEqual(stat.S_IMODE(os.stat(at_out(rel)).st_mode), mode)
                if what.startswith("nothing"):
                    self.assertEqual(state(), before, "a rerun with nothing changed changed"
                                     " the folder")
                else:
                    # The others are kept as they were: the same files.
                    now = state()
                    for other in ("data/a.txt", "data/b.txt", "data/c.txt", "launch"):
                        if other != rel and other in before:
                            self.assertEqual(now[other][0], before[other][0], other)
        # Nothing the user put beside the folder's files is lost to the
        # quiet path: it is still refused.
        write(at_out("settings.ini"), "theirs\n")
        self.check_row(fx, command, 1, says=["settings.ini"], outputs=[])

    def test_the_application_directory_is_read_once(self):
        fx = self.fixture()
        app = fresh_app(fx, "read-once", {f"d{i}/f{j}.txt": f"{i} {j}\n"
                                          for i in range(3) for j in range(3)})
        logs = fx.path("logs")
        os.makedirs(logs)
        out = fx.path("user/out")
        rows = [
            # what the run is, its command, how often it reads the directory
            ("first run, configured", fx.folder_command(
                "linux-x86_64", out, f"-DLAUNCHER_APP_DIR={app}"), 1),
            ("rerun", fx.folder_command("linux-x86_64", out, f"-DLAUNCHER_APP_DIR={app}"), 1),
            ("with the minimal host", fx.folder_command(
                "linux-x86_64", out, "--with-minimal-host", f"-DLAUNCHER_APP_DIR={app}"), 1),
            ("a Windows folder", fx.folder_command(
                "windows-x64", out, f"-DLAUNCHER_APP_DIR={app}"), 1),
            # once by each system's rules, for all three folders
            ("build-dist.sh", fx.dist_command(fx.path("user/dist"),
                                              f"-DLAUNCHER_APP_DIR={app}"), 2),
        ]
        for i, (what, command, reads) in enumerate(rows):
            with self.subTest(what):
                log = os.path.join(logs, f"{i}.log")
                self.check_row(fx, command, 0, outputs=[out, fx.path("user/dist"), logs],
                               extra_env={ship.SCAN_LOG: log})
                with open(log, encoding="utf-8") as f:
                    scanned = f.read().splitlines()
                self.assertEqual(scanned.count(os.path.realpath(app)), reads, scanned)
                self.assertLessEqual({"test.tcl", "d2/f2.txt"}, set(file_inodes(out)))

    def test_the_configure_time_check_is_left_out_only_for_the_values_checked(self):
        fx = self.fixture()
        declared = ship.declared_settings()
        good = {d["name"]: d["default"] for d in declared}
        good["LAUNCHER_APP_DIR"] = fx.app
        bad = dict(good, LAUNCHER_VERSION="1.x")
        rows = [
            # the values, the checks SHIP_CHECKED names, the status
            (bad, [], 1),
            (bad, [(good, False)], 1),
            (bad, [(bad, True)], 1),  # another system's rules
            (bad, [(good, False), (bad, False)], 0),
            (good, [], 0),
        ]
        for values, checked, status in rows:
            with self.subTest(values=values["LAUNCHER_VERSION"], checked=len(checked)):
                env = {"SHIP_SETTINGS": json.dumps(declared), "SHIP_WINDOWS": "0",
                       "SHIP_CHECKED": " ".join(ship.settings_digest(declared, v, w)
                                                for v, w in checked)}
                env.update({"SHIP_" + k: v for k, v in values.items()})
                result = fx.run(["python3", os.path.join(fx.checkout, "scripts/lib/ship.py"),
                                 "check-settings"], extra_env=env)
                self.assertEqual(result.returncode, status, result.stderr)


class LargeAndOddTrees(Rows):
    def test_a_file_larger_than_a_plain_zip_entry(self):
        fx = self.fixture()
        big = os.path.join(fx.app, "data/big.bin")
        size = 2200 * 1000 * 1000 + 3
        write(big)
        with open(big, "r+b") as f:  # sparse: it costs no disk
            f.seek(size - 3)
            f.write(b"end")
        dist = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(dist, f"-DLAUNCHER_APP_DIR={fx.app}"), 0,
                       outputs=[dist])
        archives, folders = dist_outputs(dist)

        def tail(stream):
            last = b""
            for block in iter(lambda: stream.read(1 << 24), b""):
                last = block
            return last[-3:]

        def member(archive, name):
            """The member's size in the archive's directory, and its end as
            unpacked (the zip's CRC checked on the way)."""
            if archive.endswith(".zip"):
                with zipfile.ZipFile(archive) as z, z.open(name) as m:
                    return z.getinfo(name).file_size, tail(m)
            with tarfile.open(archive) as t:
                return t.getmember(name).size, tail(t.extractfile(name))

        names = [f"{os.path.basename(f)}/data/big.bin" for f in folders]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:  # zlib runs beside
            found = list(pool.map(member, archives[:2], names[:2]))
        for target, folder, (member_size, end) in zip(TARGETS, folders, found):
            with self.subTest(target):
                self.assertEqual(os.path.getsize(os.path.join(folder, "data/big.bin")), size)
                self.assertLess(os.stat(os.path.join(folder, "data/big.bin")).st_blocks,
                                1 << 12, "the copy is not sparse")
                self.assertEqual((member_size, end), (size, b"end"))

    def test_a_deep_tree_and_long_member_paths(self):
        fx = self.fixture()
        deep = fx.app
        for _ in range(1100):  # one level at a time: os.makedirs recurses
            deep = os.path.join(deep, "d")
            os.mkdir(deep)
        write(os.path.join(deep, "leaf.tcl"), "# 1,100 levels down\n")
        long_rel = "/".join(["a" * 100, "b" * 100, "c" * 60 + ".tcl"])
        write(os.path.join(fx.app, long_rel), "# a long path\n")
        write(os.path.join(fx.app, "a" * 100, "short.tcl"), "# fits\n")
        dist = fx.path("user/dist")
        result = self.check_row(fx, fx.dist_command(dist, f"-DLAUNCHER_APP_DIR={fx.app}"), 0,
                                outputs=[dist])
        archives, folders = dist_outputs(dist)
        leaf = "/".join(["d"] * 1100 + ["leaf.tcl"])
        for target, archive, folder in zip(TARGETS, archives, folders):
            prefix = os.path.basename(folder)
            with self.subTest(target):
                files = archive_files(archive)
                self.assertEqual(files[f"{prefix}/{leaf}"], b"# 1,100 levels down\n")
                self.assertEqual(read_bytes(os.path.join(folder, leaf)),
                                 b"# 1,100 levels down\n")
                warned = [line for line in result.stderr.splitlines()
                          if line.startswith(f"warning: {prefix}.zip:")]
                if target.startswith("windows"):
                    self.assertIn(f"warning: {prefix}.zip: {prefix}/{long_rel} is"
                                  f" {len(prefix) + 1 + len(long_rel)} characters long",
                                  result.stderr)
                    self.assertIn(f"more paths longer than {ship.WINDOWS_PATH_MAX}",
                                  warned[-1])
                    self.assertFalse([w for w in warned if "short.tcl" in w])
                else:
                    self.assertEqual(warned, [])
        self.assertNotIn("launch-linux-x86_64.tar.gz", result.stderr)

    def test_an_outdir_that_is_a_mount_point(self):
        fx = self.fixture()
        if not mounting_allowed():
            self.skipTest("mounting is refused here")
        # OUTDIR is the mount point; what is built in it shows in the
        # directory mounted there, which outlives the mount.
        volume, point = fx.path("volume"), fx.path("user/mnt")
        os.makedirs(volume)
        os.makedirs(point)
        wrap = in_mount_namespace([(volume, point)])
        inodes = []
        for name in ("first", "second"):
            with self.subTest(name):
                self.check_row(fx, fx.folder_command("linux-x86_64", point,
                                                     f"-DLAUNCHER_NAME={name}"),
                               0, outputs=[volume, point], wrap=wrap)
                self.assertEqual(sorted(os.listdir(volume)),
                                 [ship.FOLDER_MARK, name, "tcl8.6", "test.tcl"])
                inodes.append(file_inodes(volume))
        # Swapped entry by entry, the unchanged files are still the same files.
        self.assertEqual(inodes[1]["test.tcl"], inodes[0]["test.tcl"])
        self.assertEqual(inodes[1]["tcl8.6/init.tcl"], inodes[0]["tcl8.6/init.tcl"])
        with self.subTest("the stage a killed run left inside it"):
            write(os.path.join(volume, ".mnt.new-killed", ship.FOLDER_MARK), ship.STAGE_TEXT)
            write(os.path.join(volume, ".mnt.new-killed/new/launch"), "half built\n")
            self.check_row(fx, fx.folder_command("linux-x86_64", point), 0,
                           outputs=[volume, point], wrap=wrap)
            self.assertEqual(sorted(os.listdir(volume)),
                             [ship.FOLDER_MARK, "launch", "tcl8.6", "test.tcl"])
        with self.subTest("the user's data in it stays"):
            write(os.path.join(volume, "settings.ini"), "[user]\n")
            self.check_row(fx, fx.folder_command("linux-x86_64", point), 1, "settings.ini",
                           wrap=wrap)


class Mistakes(Rows):
    """A mistake of the user's is named, with where the right word goes,
    before anything is built."""

    def test_misplaced_words(self):
        fx = self.fixture()
        out = fx.path("user/out")
        rows = [
            (fx.folder_command("linux-x86_64", out, "--installers"), 2,
             "--installers: build-folder.sh has no such option; it is build-dist.sh's"),
            (fx.folder_command("linux-x86_64", out, "LAUNCHER_NAME=x"), 2,
             "LAUNCHER_NAME=x: a setting is given with -D: -DLAUNCHER_NAME=x"),
            (fx.folder_command("linux-x86_64", out, "-D", "LAUNCHER_NAME=x"), 2,
             "-D: a setting is one word, -DNAME=VALUE"),
            (fx.folder_command("linux", out), 2, "linux is not a target"),
            (fx.folder_command("linux-x86_64", out, "extra"), 2, "extra: a word too many"),
            (fx.dist_command(out, "--kit"), 2,
             "--kit: build-dist.sh has no such option; it is build-folder.sh's"),
            (fx.dist_command(out, "--bogus"), 2, "--bogus: build-dist.sh has no such option"),
            (fx.dist_command("--installers", out), 2, "build-dist.sh takes OUTDIR first"),
            (fx.dist_command(out, "--targets=linux"), 1, "--targets: linux is not a target"),
        ]
        for command, status, says in rows:
            with self.subTest(command[1:]):
                self.check_row(fx, command, status, says)

    def test_unknown_settings(self):
        fx = self.fixture()
        out = fx.path("user/out")
        rows = [
            # A misspelt application setting, refused before anything is
            # built; any other unknown name, by the configuration.
            ("-DLAUNCHER_NAM=x", ["LAUNCHER_NAM: no such setting; did you mean LAUNCHER_NAME?",
                                  "The application settings: LAUNCHER_APP_DIR"]),
            ("-DLAUNCHER_PACKAGE=tklib", ["did you mean LAUNCHER_PACKAGES?"]),
            ("-DLAUNCHER_ZZZ=1", ["LAUNCHER_ZZZ: no such setting\n",
                                  "the build's own:", "LAUNCHER_LEAVE_OUT"]),
        ]
        for word, says in rows:
            with self.subTest(word):
                self.check_row(fx, fx.folder_command("linux-x86_64", out, word), 1, says,
                               outputs=[os.path.join(fx.checkout, "build")])
        with self.subTest("the same tree, configured again without the word"):
            self.check_row(fx, fx.folder_command("linux-x86_64", out), 0, outputs=[out])

    def test_what_the_tcl_9_line_has_not_got(self):
        # Refused before anything is built: no Tcl/Tk build, no tree. The
        # checkout's table refuses no package on 9.0 (tkdnd is Linux's only
        # there): the copy's refuses sqlite3 and tdbc.
        fx = self.fixture()
        out = fx.path("user/out")
        table_path = os.path.join(fx.checkout, "packages.json")
        with open(table_path, encoding="utf-8") as f:
            table = json.load(f)
        table["packages"]["sqlite3"]["lines"]["9.0"] = {"refused": "not in this fixture"}
        table["packages"]["tdbc"]["lines"]["9.0"] = {"refused": "its driver needs sqlite3"}
        with open(table_path, "w", encoding="utf-8") as f:
            json.dump(table, f)
        rows = [
            (fx.folder_command("linux-x86_64", out, "-DLAUNCHER_TCL=9.0",
                               "-DLAUNCHER_PACKAGES=tklib;sqlite3"),
             "package sqlite3 is not available on Tcl 9.0: not in this fixture"),
            (fx.dist_command(out, "-DLAUNCHER_TCL=9.0", "-DLAUNCHER_PACKAGES=tdbc"),
             "package tdbc is not available on Tcl 9.0: its driver needs sqlite3"),
            (fx.folder_command("windows-x64", out, "-DLAUNCHER_TCL=9.0",
                               "-DLAUNCHER_PACKAGES=tkdnd"),
             "package tkdnd is not available for windows-x64"),
            (fx.folder_command("linux-x86_64", out, "-DLAUNCHER_TCL=8.7"),
             "LAUNCHER_TCL"),
        ]
        for command, says in rows:
            with self.subTest(command[1:]):
                self.check_row(fx, command, 1, says)

    def test_every_package_a_target_lacks_at_once(self):
        fx = self.fixture()
        # The checkout's table has every package for every target: the
        # copy's has Thread and tdom for Linux alone.
        table_path = os.path.join(fx.checkout, "packages.json")
        with open(table_path, encoding="utf-8") as f:
            table = json.load(f)
        for name in ("Thread", "tdom"):
            table["packages"][name]["targets"] = ["linux-x86_64"]
            table["packages"][name]["not_for"] = {t: "not in this fixture" for t in WINDOWS_TARGETS}
        with open(table_path, "w", encoding="utf-8") as f:
            json.dump(table, f)
        word = "-DLAUNCHER_PACKAGES=Thread;tdom;tklib;nosuch"
        says = [f"package {p} is not available for {t}" for p in ("Thread", "tdom")
                for t in WINDOWS_TARGETS] + ["LAUNCHER_PACKAGES: nosuch is not in the package"]
        self.check_row(fx, fx.dist_command(fx.path("user/dist"), word), 1, says)
        self.check_row(fx, fx.dist_command(fx.path("user/dist"), "-DLAUNCHER_PACKAGES=Thread"),
                       1, "To ship for the other targets only: build-dist.sh OUTDIR"
                       " --targets=linux-x86_64")

    def test_dist_for_some_targets(self):
        fx = self.fixture()
        out = fx.path("user/dist")
        self.check_row(fx, fx.dist_command(out, "--targets=linux-x86_64"), 0, outputs=[out])
        self.assertEqual(sorted(n for n in os.listdir(out) if not n.startswith(".")),
                         ["launch-linux-x86_64", "launch-linux-x86_64.tar.gz"])

    def test_lib_directories_without_an_index_are_warned_of(self):
        fx = self.fixture()
        write(os.path.join(fx.app, "lib/mypkg/mypkg.tcl"), "proc x {} {}\n")
        write(os.path.join(fx.app, "lib/okpkg/pkgIndex.tcl"), "")
        write(os.path.join(fx.app, "lib/mods/m-1.0.tm"), "")
        own = fx.path("user/own-linux-x86_64")
        write(os.path.join(own, "lib/split/pkgIndex.tcl"), "")
        write(os.path.join(fx.app, "lib/split/split.tcl"), "")
        out = fx.path("user/out")
        result = self.check_row(
            fx, fx.folder_command("linux-x86_64", out, f"-DLAUNCHER_APP_DIR={fx.app}",
                                  f"-DLAUNCHER_TARGET_APP_DIR={own}"), 0,
            "warning: LAUNCHER_APP_DIR: lib/mypkg/ holds no pkgIndex.tcl", outputs=[out])
        for fine in ("lib/okpkg/", "lib/mods/", "lib/split/"):
            self.assertNotIn(f"{fine} holds no", result.stderr)
        self.assertEqual(result.stderr.count("lib/mypkg/ holds no"), 1, result.stderr)


class Names(unittest.TestCase):
    """What the configure-time check says of each name (tests/check_settings.sh
    shows it stops the configuration)."""

    def test_names(self):
        rows = [("My App", None), ("Dé中", None), ("x" * 64, None), ("con.x", "reserves"),
                ("x" * 65, "longer than 64 characters (65)"), ("é" * 64, None),
                ("中" * 65, "longer than 64 characters (65)"),
                # Windows counts UTF-16 units: two for a character beyond U+FFFF.
                ("\U0001F41E" * 32, None), ("\U0001F41E" * 33, "longer than 64 characters (66)"),
                ("", "is empty"), (".", "is . or .."), ("..", "is . or .."),
                ("-x", "starts with"), (" x", "starts with"), ("x.", "ends with"),
                ("x ", "ends with"), ("a\nb", "control"), ("a\x7fb", "control"),
                ("a;b", "holds ;"), ("a|b", "holds |"), ("COM9", "reserves"),
                ("LPT1.tar.gz", "reserves"), ("x" * 201, "longer than 200 bytes"),
                ("é" * 101, "longer than 200 bytes (202)"), ("CONSOLE", None), ("COM0", None)]
        for name, why in rows:
            with self.subTest(name=name):
                problem = ship.name_problem(name)
                if why is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIn(why, problem or "")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        SCRATCH = os.path.realpath(sys.argv.pop(1))
        ship.remove(SCRATCH)  # its trees may be deeper than shutil recurses
        os.makedirs(SCRATCH)
    else:
        SCRATCH = tempfile.mkdtemp(prefix="ship-test-")
    unittest.main()
