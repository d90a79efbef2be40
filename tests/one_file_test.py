#!/usr/bin/env python3
"""Usage: tests/one_file_test.py WORKDIR [TARGET ...]

A small application made one file for each target (scripts/build-folder.sh
TARGET OUT --one-file -DLAUNCHER_TCL=9.0; the targets named, or all),
started from an empty directory under an X server (DISPLAY), natively or
under Wine:

- what its script sees: the file as [info nameofexecutable], its own files
  under the mount point, Tcl's and Tk's libraries there in every
  interpreter, no writing beside the program, and another instance started
  with exec [info nameofexecutable];
- a compiled extension loaded from the archive by two instances at once,
  each working, and nothing left in the temporary directory after them;
  under Windows one copy per content in the local application data's
  cache, which a later start takes as it stands;
- made again from a copy of the checkout at another path, under another
  umask, locale and time zone: the same bytes;
- the file damaged four ways (cut short, a piece of the archive cut out, its
  index damaged, bytes appended): the launcher's own message (on standard
  error, or in a message box that the Windows test helper close_message_box
  reads and closes), status 1, no crash and no hang;
- on Windows signed with osslsigncode by build-dist.sh --sign: the
  signature verifies, the signed file starts, and bytes appended after the
  signature fail the start;
- --one-file refused on Tcl 8.6, and with a test build.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import targets  # noqa: E402

LINE = "9.0"
DAMAGED = "is damaged or incomplete"
FAILED_START = "application-specific initialization failed"
START_TIMEOUT = 60

SCRIPT = r"""
set here [file dirname [info script]]
set record [dict create]
dict set record exe [info nameofexecutable]
dict set record here $here
dict set record library [info library]
dict set record tk_library $::tk_library
set child [interp create]
dict set record child_library [$child eval info library]
dict set record child_tk [$child eval package require Tk]
interp delete $child
dict set record write [catch {open [file join $here data.txt] w} message]
lappend auto_path [file join $here lib]
dict set record hello [catch {package require hello} message]$message
if {[lindex $argv 0] eq "again"} {
    dict set record instance second
} else {
    dict set record instance first
    dict set record again [catch {exec [info nameofexecutable] again} message]$message
}
# An instance of a pair waits until the other one has loaded the extension.
if {[info exists env(ONE_FILE_PAIR)]} {
    close [open $env(ONE_FILE_RECORD).loaded w]
    set until [expr {[clock milliseconds] + 20000}]
    while {![file exists $env(ONE_FILE_PAIR).loaded] && [clock milliseconds] < $until} {
        after 50
    }
}
set f [open $env(ONE_FILE_RECORD)[dict get $record instance] w]
fconfigure $f -encoding utf-8 -translation lf
dict for {key value} $record { puts $f "$key=[string map {\n { }} $value]" }
close $f
exit 0
"""

# A stubs extension, built against the line's Tcl.
HELLO_C = r"""
#include <tcl.h>
static int Hello(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  (void)cd; (void)objc; (void)objv;
  Tcl_SetObjResult(interp, Tcl_NewStringObj("hello from C", -1));
  return TCL_OK;
}
DLLEXPORT int Hello_Init(Tcl_Interp *interp) {
  if (Tcl_InitStubs(interp, "9.0", 0) == NULL) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "hello", Hello, NULL, NULL);
  return Tcl_PkgProvide(interp, "hello", "1.0");
}
"""

# What the end-to-end tables check of a folder that applies to one file,
# recorded by a script of its own (the folder's fixtures write beside their
# script, which an archive does not allow): the arguments as given, the
# locations published, and in every interpreter (a child, a safe one with
# Tk, Tk's console) the libraries of the mount point and no path off it.
PUBLISHED_SCRIPT = r"""
proc offMount {paths} {
    lsearch -all -inline -not -glob $paths //zipfs:/app*
}
set record [dict create argc $argc argv0 $argv0 script [info script] \
    argv [lmap a $argv {binary encode hex [encoding convertto utf-8 $a]}] \
    exe [info nameofexecutable] tcl_library $tcl_library tk_library $tk_library \
    env_tcl [expr {[info exists env(TCL_LIBRARY)] ? $env(TCL_LIBRARY) : ""}] \
    env_tk [expr {[info exists env(TK_LIBRARY)] ? $env(TK_LIBRARY) : ""}] \
    off_auto_path [offMount $auto_path] off_lib_path [offMount $tcl_libPath]]
set child [interp create]
dict set record child [$child eval {list [info library] [package require Tk] $tk_library}]
dict set record child_off [offMount [$child eval {set auto_path}]]
interp delete $child
set safe [safe::interpCreate]
safe::loadTk $safe
dict set record safe_tk [$safe eval {package provide Tk}]
dict set record safe_off [offMount [dict get [safe::interpConfigure $safe -accessPath] -accessPath]]
safe::interpDelete $safe
dict set record console [console eval {list $tcl_library [info library]}]
dict set record console_off [offMount [console eval {set auto_path}]]
set f [open $env(ONE_FILE_RECORD) w]
fconfigure $f -encoding utf-8 -translation lf
dict for {key value} $record { puts $f "$key=[string map {\n { }} $value]" }
close $f
exit 0
"""
# Arguments as a user may give them: blanks, braces, a dollar sign, none;
# under Wine also what only a Windows command line carries as it is
# (trailing backslashes, quotes, a non-ASCII letter), as the folders' table
# gives them.
ARGUMENTS = ["two words", "{brace", "$dollar", ""]
WINDOWS_ARGUMENTS = ["trailing\\", "blank and trailing\\", 'two \\\\"x', "caf\u00e9"]

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, **kw)


def make_app(work, target):
    """The application, with the extension compiled for TARGET."""
    app = os.path.join(work, f"app-{target}")
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(os.path.join(app, "lib", "hello"))
    with open(os.path.join(app, "test.tcl"), "w", encoding="utf-8") as f:
        f.write(SCRIPT)
    row = targets.target(target)
    source = os.path.join(work, "hello.c")
    with open(source, "w", encoding="utf-8") as f:
        f.write(HELLO_C)
    if row["runs"] == "native":
        prefix = targets.tcltk_prefix(target, ROOT, LINE)
        compiler, pic, stub = "gcc", ["-fPIC"], "libtclstub9.0.a"
        library = "hello.so"
    else:
        # Built against the stubs of the target's DLL build (the test
        # folders' own): a stubs extension loads into any Tcl of the line.
        prefix = targets.tcltk_prefix(target, ROOT, LINE)
        compiler, pic = row["triple"] + "-gcc", ["-static-libgcc"]
        stub = next(n for n in sorted(os.listdir(os.path.join(prefix, "lib")))
                    if n.startswith("libtclstub") and n.endswith(".a"))
        library = "hello.dll"
    subprocess.run([compiler, "-shared", *pic, "-O2", "-DUSE_TCL_STUBS", "-o",
                    os.path.join(app, "lib", "hello", library), source,
                    "-I" + os.path.join(prefix, "include"),
                    os.path.join(prefix, "lib", stub)], check=True)
    with open(os.path.join(app, "lib", "hello", "pkgIndex.tcl"), "w", encoding="utf-8") as f:
        f.write("package ifneeded hello 1.0 [list load [file join $dir hello[info"
                " sharedlibextension]] Hello]\n")
    return app


def build(checkout, target, out, app, env=None):
    result = run([os.path.join(checkout, "scripts", "build-folder.sh"), target, out,
                  "--one-file", f"-DLAUNCHER_TCL={LINE}", f"-DLAUNCHER_APP_DIR={app}"], env=env)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise SystemExit(f"building {target}'s one file failed")
    return result.stdout.strip()


class Host:
    """Where a target's programs run: natively, or under Wine in WORK's
    prefix, with the paths the programs see."""

    def __init__(self, target, work):
        self.wine = targets.target(target)["runs"] == "wine"
        self.env = dict(os.environ)
        if self.wine:
            self.env.update(WINEPREFIX=os.path.join(work, "wine"), WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=")
            subprocess.run(["sh", os.path.join(HERE, "wine_prefix.sh"), self.env["WINEPREFIX"]],
                           env=self.env, check=True)
            tree = run([sys.executable, os.path.join(ROOT, "scripts", "lib", "ship.py"), "tree",
                        target, "--tests", f"-DLAUNCHER_TCL={LINE}"], check=True).stdout.strip()
            self.closer = os.path.join(tree, "tests", "win", "close_message_box.exe")

    def local_app_data(self):
        """The user's local application data, as Wine's prefix has it."""
        users = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        name = next(n for n in sorted(os.listdir(users)) if n != "Public")
        return os.path.join(users, name, "AppData", "Local")

    def path(self, path):
        """PATH as the program sees it."""
        return "Z:" + path.replace("/", "\\") if self.wine else path

    def tcl_path(self, path):
        """PATH as Tcl in the program spells it."""
        return "Z:" + path if self.wine else path

    def argv(self, program, *args):
        return (["wine", program] if self.wine else [program]) + list(args)

    def start(self, program, env, cwd):
        return subprocess.Popen(self.argv(program), cwd=cwd, env={**self.env, **env},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def failed_start(self, program, cwd):
        """(status, the launcher's message) of a start that fails, or None
        when it hangs; under Wine the message is the message box's, which
        the helper closes."""
        p = self.start(program, {"ONE_FILE_RECORD": self.path(os.path.join(cwd, "r"))}, cwd)
        closer = None
        if self.wine:
            closer = subprocess.Popen(self.argv(self.closer, self.path(program), "45"),
                                      env=self.env, stdout=subprocess.PIPE, text=True,
                                      stderr=subprocess.DEVNULL)
        try:
            _, err = p.communicate(timeout=START_TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            if closer:
                closer.kill()
                closer.communicate()
            return None
        if closer:
            try:
                err = closer.communicate(timeout=START_TIMEOUT)[0]
            except subprocess.TimeoutExpired:
                closer.kill()
                err = ""
        return p.returncode, err


def read_record(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f)


def what_a_script_sees(host, program, run_dir):
    tmp = os.path.join(run_dir, "tmp")
    os.makedirs(tmp)
    records = [os.path.join(run_dir, f"record-{n}-") for n in "ab"]
    temp = {"TMPDIR": tmp} if not host.wine else {"TEMP": host.path(tmp), "TMP": host.path(tmp)}
    if host.wine:
        # Wine sets LOCALAPPDATA from its prefix, this test's own.
        cache = host.local_app_data()
        shutil.rmtree(os.path.join(cache, "launch"), ignore_errors=True)
    # Each waits for the other's extension to be loaded: two at once.
    pair = [host.start(program, {"ONE_FILE_RECORD": host.path(records[i]),
                                 "ONE_FILE_PAIR": host.path(records[1 - i]), **temp}, run_dir)
            for i in (0, 1)]
    for p in pair:
        out, err = p.communicate(timeout=START_TIMEOUT)
        check(p.returncode == 0, f"an instance of a pair ends with status 0 ({p.returncode}: {err})")
    mount = "//zipfs:/app"
    exe = host.tcl_path(program)
    for record in records:
        try:
            first = read_record(record + "first")
            second = read_record(record + "second")
        except OSError as e:
            check(False, f"the instances wrote their records ({e})")
            continue
        check(first["exe"] == exe, f"info nameofexecutable is the file ({first['exe']})")
        check(first["here"] == mount, f"the script lies under the mount point ({first['here']})")
        check(first["library"] == f"{mount}/tcl{LINE}" and
              first["child_library"] == first["library"],
              f"Tcl's library is the archive's, in a child too ({first['library']},"
              f" {first['child_library']})")
        check(first["tk_library"] == f"{mount}/tk{LINE}", f"Tk's too ({first['tk_library']})")
        check(first["child_tk"].startswith(LINE), f"a child requires Tk ({first['child_tk']})")
        check(first["write"] == "1", "nothing can be written beside the script")
        check(first["hello"] == "01.0", f"the compiled extension loads ({first['hello']})")
        check(first["again"] == "0", f"exec [info nameofexecutable] starts another instance"
              f" ({first['again']})")
        check(second["exe"] == exe and second["hello"] == "01.0",
              "the other instance is the same program and loads the extension")
    check(os.listdir(tmp) == [], f"nothing is left in the temporary directory ({os.listdir(tmp)})")
    if host.wine:
        library_cache(host, program, run_dir, cache, temp)


def library_cache(host, program, run_dir, cache, env):
    """The Windows cache of libraries loaded from the archive: one copy per
    content, named by its hash, whole, and taken as it stands by a later
    start."""
    with zipfile.ZipFile(program) as archive:
        content = archive.read("lib/hello/hello.dll")
    digest = hashlib.sha256(content).hexdigest()
    libraries = os.path.join(cache, "launch", "libraries")
    found = sorted(os.listdir(libraries)) if os.path.isdir(libraries) else []
    check(found == [digest], f"the cache holds one copy, named by its content's hash ({found})")
    copy = os.path.join(libraries, digest, "hello.dll")
    entries = os.listdir(os.path.dirname(copy)) if found == [digest] else []
    check(entries == ["hello.dll"], f"the copy alone, under its own name ({entries})")
    if entries != ["hello.dll"]:
        return
    with open(copy, "rb") as f:
        check(f.read() == content, "the copy is the archive's library, whole")
    before = os.stat(copy)
    p = host.start(program, {"ONE_FILE_RECORD": host.path(os.path.join(run_dir, "record-c-")),
                             **env}, run_dir)
    out, err = p.communicate(timeout=START_TIMEOUT)
    record = read_record(os.path.join(run_dir, "record-c-first"))
    check(p.returncode == 0 and record["hello"] == "01.0",
          f"a later start loads the extension ({p.returncode}, {record['hello']}: {err})")
    after = os.stat(copy)
    check((after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns) and
          os.listdir(libraries) == [digest],
          "a later start takes the copy as it stands: the same file, not written again")
    check(os.listdir(os.path.join(run_dir, "tmp")) == [], "nothing in the temporary directory")


def archive_bounds(data):
    end = data.rfind(b"PK\x05\x06")
    size, offset = struct.unpack("<II", data[end + 12:end + 20])
    return end, offset, size


def fails_clearly(host, what, path, content, run_dir):
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, 0o755)
    result = host.failed_start(path, run_dir)
    if result is None:
        check(False, f"{what}: the start ends (it hung)")
        return
    status, message = result
    check(status == 1 and DAMAGED in message and host.tcl_path(path).replace("/", "\\" if
          host.wine else "/") in message.replace("/", "\\" if host.wine else "/"),
          f"{what}: status 1 and the launcher's message ({status}: {message.strip()})")


def damaged_files(host, program, run_dir):
    with open(program, "rb") as f:
        data = f.read()
    end, directory, _ = archive_bounds(data)
    first = min(i.header_offset for i in zipfile.ZipFile(program).infolist())
    index = bytearray(data)
    index[directory:directory + 4] = b"XXXX"  # the first entry's signature
    middle = (first + directory) // 2
    rows = [
        ("cut short", data[:len(data) - 1000]),
        ("a piece of the archive cut out", data[:middle] + data[middle + 4096:]),
        ("the index damaged", bytes(index)),
        ("bytes appended", data + b"\0" * 16),
    ]
    suffix = ".exe" if host.wine else ""
    for i, (what, content) in enumerate(rows):
        fails_clearly(host, what, os.path.join(run_dir, f"damaged-{i}{suffix}"), content, run_dir)


def signed(host, target, work, app):
    """build-dist.sh --one-file --sign: the signature verifies, the signed
    file starts, and bytes appended after the signature fail the start."""
    sys.path.insert(0, HERE)
    import installers_test
    key = os.path.join(work, "key")
    pfx, password = installers_test.make_test_certificate(key)
    dist = os.path.join(work, f"signed-{target}")
    env = dict(os.environ, LAUNCHER_SIGN_PFX=pfx, LAUNCHER_SIGN_PASSWORD=password)
    result = run([os.path.join(ROOT, "scripts", "build-dist.sh"), dist, "--one-file", "--sign",
                  f"--targets={target}", f"-DLAUNCHER_TCL={LINE}", f"-DLAUNCHER_APP_DIR={app}"],
                 env=env)
    program = os.path.join(dist, f"launch-{target}.exe")
    check(result.returncode == 0 and os.path.isfile(program),
          "build-dist.sh --one-file --sign" + ("" if result.returncode == 0 else
                                               f" ({result.stderr[-800:]})"))
    if not os.path.isfile(program):
        return
    verified = run(["osslsigncode", "verify", "-CAfile", os.path.join(key, "cert.pem"),
                    "-in", program])
    check(verified.returncode == 0, "the signature verifies"
          + ("" if verified.returncode == 0 else f" ({verified.stdout[-300:]})"))
    run_dir = tempfile.mkdtemp(prefix="signed-", dir=work)
    placed = os.path.join(run_dir, "signed.exe")
    shutil.copy2(program, placed)
    record = os.path.join(run_dir, "record-")
    p = host.start(placed, {"ONE_FILE_RECORD": host.path(record)}, run_dir)
    _, err = p.communicate(timeout=START_TIMEOUT)
    check(p.returncode == 0 and read_record(record + "first")["hello"] == "01.0",
          f"the signed file starts ({p.returncode}: {err})")
    with open(program, "rb") as f:
        data = f.read()
    fails_clearly(host, "bytes appended after signing", os.path.join(run_dir, "appended.exe"),
                  data + b"appended", run_dir)


def refusals(work, app):
    out = os.path.join(work, "refused")
    script = os.path.join(ROOT, "scripts", "build-folder.sh")
    result = run([script, "linux-x86_64", out, "--one-file", f"-DLAUNCHER_APP_DIR={app}"])
    check(result.returncode != 0 and "needs the Tcl 9.0 line" in result.stderr,
          f"--one-file is refused on Tcl 8.6 ({result.stderr.strip()})")
    result = run([script, "linux-x86_64", out, "--one-file", "--tests", f"-DLAUNCHER_TCL={LINE}",
                  f"-DLAUNCHER_APP_DIR={app}"])
    check(result.returncode != 0 and "--one-file" in result.stderr,
          f"--one-file takes no test build ({result.stderr.strip()})")
    result = run([script, "linux-x86_64", out, "-DLAUNCHER_ONE_FILE=ON", f"-DLAUNCHER_TCL={LINE}",
                  f"-DLAUNCHER_APP_DIR={app}"])
    check(result.returncode != 0 and "--one-file" in result.stderr,
          f"a folder's launcher is not built for one file ({result.stderr.strip()})")
    check(not os.path.exists(out), "a refused run makes nothing")


def shipped_beside_the_folder(target, row, work, app, program):
    """build-dist.sh --one-file ships build-folder.sh's very file beside the
    folder and its archive."""
    dist = os.path.join(work, "dist")
    result = run([os.path.join(ROOT, "scripts", "build-dist.sh"), dist, "--one-file",
                  f"--targets={target}", f"-DLAUNCHER_TCL={LINE}", f"-DLAUNCHER_APP_DIR={app}"])
    shipped = os.path.join(dist, f"launch-{target}{row['exe_suffix'] or '.run'}")
    check(result.returncode == 0 and os.path.isfile(shipped) and
          os.path.isdir(os.path.join(dist, f"launch-{target}")),
          "build-dist.sh --one-file ships the file beside the folder"
          + ("" if result.returncode == 0 else f" ({result.stderr[-500:]})"))
    if os.path.isfile(shipped):
        with open(program, "rb") as a, open(shipped, "rb") as b:
            check(a.read() == b.read(), "build-dist.sh's one file is build-folder.sh's")


def copy_of_checkout(work, target):
    """The checkout's files at another path, with TARGET's Tcl/Tk build of
    the line (the one-file program's bytes must not depend on the
    checkout's path; Tcl/Tk's own do not, which dist_test.sh checks)."""
    copy = os.path.join(work, "elsewhere", "another checkout")
    shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
    files = run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                 "--exclude-standard"], check=True).stdout.split("\0")
    for rel in filter(None, files):
        source = os.path.join(ROOT, rel)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(copy, rel)), exist_ok=True)
            shutil.copy2(source, os.path.join(copy, rel))
    static = "" if targets.target(target)["tcltk"] == "static" else "-static"
    shutil.copytree(targets.tcltk_prefix(target, ROOT, LINE) + static,
                    targets.tcltk_prefix(target, copy, LINE) + static, symlinks=True)
    return copy


def make_published_app(work, target):
    app = os.path.join(work, f"published-app-{target}")
    shutil.rmtree(app, ignore_errors=True)
    os.makedirs(app)
    with open(os.path.join(app, "test.tcl"), "w", encoding="utf-8") as f:
        f.write(PUBLISHED_SCRIPT)
    return app


def published(host, program, run_dir):
    """The end-to-end tables' rows that apply to one file: the arguments
    and the locations published, the mount's libraries in every
    interpreter, and nothing off the mount on their search paths."""
    record = os.path.join(run_dir, "published-record")
    arguments = ARGUMENTS + (WINDOWS_ARGUMENTS if host.wine else [])
    # Libraries beside the file and named by the environment, and a
    # start-up script in the current directory, belong to someone else:
    # each would leave a mark.
    planted = os.path.join(run_dir, "planted")
    marks = []
    for relative in (f"tcl{LINE}/init.tcl", f"tk{LINE}/tk.tcl", f"lib/tcl{LINE}/init.tcl",
                     "test.tcl", f"planted/tcl{LINE}/init.tcl", f"planted/tk{LINE}/tk.tcl"):
        path = os.path.join(run_dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mark = path + ".ran"
        marks.append(mark)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"close [open {{{host.tcl_path(mark)}}} w]\n")
    p = subprocess.Popen(host.argv(program, *arguments), cwd=run_dir,
                         env={**host.env, "ONE_FILE_RECORD": host.path(record),
                              "TCL_LIBRARY": host.path(os.path.join(planted, f"tcl{LINE}")),
                              "TK_LIBRARY": host.path(os.path.join(planted, f"tk{LINE}"))},
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _, err = p.communicate(timeout=START_TIMEOUT)
    check(p.returncode == 0, f"the recording script ends with status 0 ({p.returncode}: {err})")
    try:
        seen = read_record(record)
    except OSError as e:
        check(False, f"the recording script wrote its record ({e})")
        return
    mount = "//zipfs:/app"
    given = [bytes.fromhex(a).decode("utf-8") if a != "{}" else "" for a in seen["argv"].split(" ")]
    check(given == arguments and seen["argc"] == str(len(arguments)),
          f"each argument as it was given ({given}, {seen['argc']})")
    # argv0 as the command line spells it (under Wine as Wine quotes it).
    check(seen["argv0"] == host.path(program) and seen["exe"] == host.tcl_path(program),
          f"argv0 and info nameofexecutable are the file ({seen['argv0']}, {seen['exe']})")
    check(seen["script"] == f"{mount}/test.tcl", f"the script is the archive's ({seen['script']})")
    check(seen["tcl_library"] == f"{mount}/tcl{LINE}" and seen["tk_library"] == f"{mount}/tk{LINE}",
          f"tcl_library and tk_library are the mount's ({seen['tcl_library']}, {seen['tk_library']})")
    check(seen["env_tcl"] in ("", seen["tcl_library"]) and seen["env_tk"] in ("", seen["tk_library"]),
          f"TCL_LIBRARY and TK_LIBRARY, set to other places, name no other place"
          f" ({seen['env_tcl']}, {seen['env_tk']})")
    check(seen["child"].startswith(f"{mount}/tcl{LINE} {LINE}") and
          seen["child"].endswith(f"{mount}/tk{LINE}"),
          f"a child's libraries and its Tk are the mount's ({seen['child']})")
    check(seen["safe_tk"].startswith(LINE), f"a safe interpreter loads Tk ({seen['safe_tk']})")
    check(seen["console"] == f"{mount}/tcl{LINE} {mount}/tcl{LINE}",
          f"Tk's console's library is the mount's ({seen['console']})")
    ran = [m for m in marks if os.path.exists(m)]
    check(not ran, f"nothing beside the file, in the current directory or named by the"
          f" environment ran ({ran})")
    for key in ("off_auto_path", "off_lib_path", "child_off", "safe_off", "console_off"):
        check(seen[key] == "", f"nothing off the mount point on the search path ({key}:"
              f" {seen[key]})")


def library_missing(host, program, run_dir):
    """The same file with Tcl's init.tcl left out of its archive: the
    launcher names the failed start (Tcl's reason), status 1, and never
    takes another installation's library."""
    with open(program, "rb") as f:
        data = f.read()
    archive = zipfile.ZipFile(program)
    first = min(i.header_offset for i in archive.infolist())
    path = os.path.join(run_dir, "no-init" + (".exe" if host.wine else ""))
    with open(path, "wb") as out:
        out.write(data[:first])
        with zipfile.ZipFile(out, "w") as z:
            for info in archive.infolist():
                if info.filename != f"tcl{LINE}/init.tcl":
                    z.writestr(info, archive.read(info))
    os.chmod(path, 0o755)
    result = host.failed_start(path, run_dir)
    if result is None:
        check(False, "init.tcl left out: the start ends (it hung)")
        return
    status, message = result
    check(status == 1 and FAILED_START in message and "find a usable init.tcl" in message,
          f"init.tcl left out: status 1, the launcher's message and Tcl's reason"
          f" ({status}: {message.strip()[:300]})")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    work = os.path.realpath(sys.argv[1])
    chosen = sys.argv[2:] or targets.names()
    os.makedirs(work, exist_ok=True)
    refusals(work, make_app(work, "linux-x86_64"))
    for target in chosen:
        row = targets.target(target)
        print(f"== {target}")
        app = make_app(work, target)
        host = Host(target, work)
        program = build(ROOT, target, os.path.join(work, f"out-{target}"), app)
        print(f"{target}: {os.path.getsize(program)} bytes")
        run_dir = tempfile.mkdtemp(prefix="run-", dir=work)
        placed = os.path.join(run_dir, os.path.basename(program))
        shutil.copy2(program, placed)
        what_a_script_sees(host, placed, run_dir)
        shown = build(ROOT, target, os.path.join(work, f"published-{target}"),
                      make_published_app(work, target))
        placed_shown = os.path.join(run_dir, "published" + row["exe_suffix"])
        shutil.copy2(shown, placed_shown)
        published(host, placed_shown, run_dir)
        library_missing(host, placed_shown, run_dir)
        damaged_files(host, placed, run_dir)
        if host.wine:
            signed(host, target, work, app)
        else:
            shipped_beside_the_folder(target, row, work, app, program)

        copy = copy_of_checkout(work, target)
        env = dict(os.environ, LC_ALL="en_US.ISO-8859-1", LANG="en_US.ISO-8859-1",
                   TZ="Asia/Kolkata")
        old = os.umask(0o077)
        try:
            again = build(copy, target, os.path.join(work, f"again-{target}"), app, env)
        finally:
            os.umask(old)
        with open(program, "rb") as a, open(again, "rb") as b:
            check(a.read() == b.read(), "made from another checkout, umask, locale and time"
                  " zone: the same bytes")
        shutil.rmtree(os.path.dirname(copy))
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
