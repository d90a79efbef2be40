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

import hashlib
import os
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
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
option(STAND_IN_FAIL "stop the configuration" OFF)
option(STAND_IN_SLOW "build for a minute" OFF)
if(STAND_IN_FAIL)
  message(FATAL_ERROR "the stand-in build fails, as asked")
endif()
if(STAND_IN_SLOW)
  add_custom_target(slow ALL COMMAND sleep 60)
endif()
set(suffix "")
if(WIN32)
  set(suffix .exe)
endif()
file(WRITE "${CMAKE_BINARY_DIR}/launch" "#!/bin/sh\necho '${LAUNCHER_NAME}'\n")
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
                  "CMakePresets.json", "cmake/mingw.cmake", "cmake/Application.cmake",
                  "res/launch.ico", "app/test.tcl"]
TARGETS = ship.TARGETS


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
    write(os.path.join(path, "scripts/lib/build-tcltk.sh"),
          '#!/bin/sh\n# Tcl/Tk for $1, as the real one leaves it\nmkdir -p "$2/lib"\n', 0o755)
    write(os.path.join(path, "src/launcher.cpp"), "// the checkout's own source\n")
    write(os.path.join(path, ".git/HEAD"), "ref: refs/heads/main\n")
    write(os.path.join(path, "build/tcltk-cache"), "a build the checkout keeps\n")
    return path


def tree_state(top, skip=()):
    """Every entry under TOP (links not followed, nothing but regular files
    opened) with its kind, mode and contents; entries under SKIP left out."""
    state = {}
    skip = [os.path.realpath(s) for s in skip]
    for directory, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(directory, name)
            if any(path == s or path.startswith(s + "/") for s in skip):
                continue
            st = os.lstat(path)
            rel = os.path.relpath(path, top)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            elif stat.S_ISLNK(st.st_mode):
                content = os.readlink(path)
            else:
                content = ""
            state[rel] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), content)
    return state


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
    archives = [os.path.join(outdir, f"{name}-{t}" + (".zip" if t.startswith("windows")
                                                       else ".tar.gz")) for t in TARGETS]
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
        for target in ("windows-x86", "windows-x64"):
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
                if rel == "launch" and target.startswith("windows"):
                    rel = "launch.exe"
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
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
    else:
        SCRATCH = tempfile.mkdtemp(prefix="ship-test-")
    unittest.main()
