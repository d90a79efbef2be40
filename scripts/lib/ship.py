#!/usr/bin/env python3
"""Builds an application's folders and archives, by the shipping rules.

  ship.py folder TARGET OUTDIR [--with-minimal-host] [--tests] [-DNAME=VALUE ...]
  ship.py dist OUTDIR [-DNAME=VALUE ...]
  ship.py check-settings        (CMake, at configure time: SHIP_* variables)
  ship.py copy-app SRC DEST [--windows]   (CMake, at install time)

The rules, in the order a run meets them:

Where output may go. Relative paths are the caller's. OUTDIR may not be /,
the home directory, the application directory (or lie in it, or hold it),
the checkout or a part of it (only new directories under build/, or new
ones beside the checkout's own files), and an existing OUTDIR must be empty
or carry this program's mark. Output is built beside the old one and
renamed into place, so a failed run leaves the old one as it was.

What is shipped. Regular files and directories, the owner's executable bit
kept and group/other normalised to read (and execute). A link to something
inside the application directory is shipped as a copy of it; one that
points outside, dangles or loops is refused, as are FIFOs, sockets, devices
and unreadable files; .git, .hg and .svn are left out. Windows folders
refuse names Windows cannot hold.

Archives. Sorted UTF-8 member names (the zip's UTF-8 flag set), owner 0/0,
every timestamp SOURCE_DATE_EPOCH or a fixed one: the same inputs give the
same bytes.
"""

import gzip
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TARGETS = ("linux-x86_64", "windows-x86", "windows-x64")
FOLDER_MARK = ".made-by-build-folder"
DIST_MARK = ".made-by-build-dist"
MARK_TEXT = "Made by scripts/build-folder.sh, which replaces what carries this file.\n"
VCS_DIRS = {".git", ".hg", ".svn"}
FIXED_EPOCH = 946684800  # 2000-01-01 00:00:00 UTC
ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the first time a zip can hold
NAME_MAX_BYTES = 200
# What makes a folder an application of its own (cmake/Application.cmake,
# CMakeLists.txt), forgotten by a tree before each build of a folder.
APPLICATION_SETTINGS = ("LAUNCHER_APP_DIR", "LAUNCHER_NAME", "LAUNCHER_ICON", "LAUNCHER_VERSION",
                        "LAUNCHER_COMPANY", "LAUNCHER_COPYRIGHT", "LAUNCHER_CODE_PAGE",
                        "LAUNCHER_CONSOLE")
WINDOWS_RESERVED = {"CON", "PRN", "AUX", "NUL"} | {
    f"{d}{i}" for d in ("COM", "LPT") for i in range(1, 10)}
WINDOWS_BAD_CHARS = set('<>:"/\\|?*')


class Refusal(Exception):
    """A rule says no: the message names the path or setting and why."""


def shown(text):
    """TEXT with control characters spelled out, for a one-line message."""
    return "".join(c if c.isprintable() or c == " " else repr(c)[1:-1] for c in text)


def is_within(path, top):
    """True when PATH (real, absolute) lies strictly inside TOP."""
    return path != top and path.startswith(top.rstrip("/") + "/")


# ---- Names -------------------------------------------------------------------

def windows_reserved(name):
    stem = name.split(".", 1)[0].rstrip(" ")
    return stem.upper() in WINDOWS_RESERVED


def windows_name_problem(name):
    """Why Windows cannot hold a file called NAME, or None."""
    if windows_reserved(name):
        return "is a name Windows reserves for a device"
    if name.endswith((".", " ")):
        return "ends with a dot or a blank, which Windows drops"
    bad = sorted({c for c in name if c in WINDOWS_BAD_CHARS or ord(c) < 32})
    if bad:
        return "holds " + " ".join(shown(c) for c in bad) + ", which Windows file names cannot"
    return None


def name_problem(name):
    """Why NAME cannot be the executable's and the archives' name, or None."""
    try:
        size = len(name.encode("utf-8"))
    except UnicodeEncodeError:
        return "is not UTF-8"
    if name == "":
        return "is empty"
    if name in (".", ".."):
        return "is . or .."
    if name[0] in "- ":
        return "starts with - or a blank"
    if name[-1] in ". ":
        return "ends with a dot or a blank"
    if any(ord(c) < 32 or ord(c) == 127 for c in name):
        return "holds a control character"
    bad = sorted({c for c in name if c in WINDOWS_BAD_CHARS or c == ";"})
    if bad:
        return "holds " + " ".join(bad) + " (none of / \\ : * ? \" < > | ; may appear)"
    if windows_reserved(name):
        return "is a name Windows reserves for a device"
    if size > NAME_MAX_BYTES:
        return f"is longer than {NAME_MAX_BYTES} bytes ({size})"
    # A shipped Windows folder names it twice, NAME-windows-x64\NAME.exe,
    # and Windows lets a program's path have fewer than 260 characters
    # (UTF-16 units): this leaves the location of the folder 113 of them.
    max_characters = 64
    characters = len(name.encode("utf-16-le")) // 2
    if characters > max_characters:
        return (f"is longer than {max_characters} characters ({characters}): a Windows"
                f" folder holds it twice, as NAME-windows-x64\\NAME.exe, and its path"
                f" must stay under 260 characters")
    return None


# ---- Settings ----------------------------------------------------------------

def icon_problem(path):
    """Why PATH is not an icon file windres can take, or None."""
    try:
        st = os.stat(path)
    except OSError:
        st = None
    if st is None or not stat.S_ISREG(st.st_mode):
        return "does not exist or is not a file"
    with open(path, "rb") as f:
        data = f.read()

    def u16(at):
        return int.from_bytes(data[at:at + 2], "little")

    def u32(at):
        return int.from_bytes(data[at:at + 4], "little")

    size = len(data)
    if size < 22:
        return f"is not an icon file: too short ({size} bytes)"
    if u16(0) != 0 or u16(2) != 1:
        return f"is not an icon file (.ico): its header says reserved={u16(0)}, type={u16(2)}"
    count = u16(4)
    if count < 1:
        return "holds no image"
    directory_end = 6 + 16 * count
    if directory_end > size:
        return (f"is cut short: its directory of {count} images does not fit"
                f" in {size} bytes")
    for i in range(count):
        entry = 6 + 16 * i
        image_size, offset = u32(entry + 8), u32(entry + 12)
        if image_size == 0 or offset < directory_end or offset + image_size > size:
            return (f"is damaged: image {i + 1} ({image_size} bytes at {offset})"
                    f" lies outside the file's {size} bytes")
        image = data[offset:offset + image_size]
        png = image.startswith(b"\x89PNG\r\n\x1a\n")
        header = int.from_bytes(image[0:4], "little")
        dib = (len(image) >= 40 and header in (40, 52, 56, 108, 124)
               and int.from_bytes(image[12:14], "little") == 1
               and int.from_bytes(image[14:16], "little") in (1, 4, 8, 16, 24, 32))
        if not png and not dib:
            return (f"is damaged: image {i + 1} is neither a PNG nor a BMP (a DIB"
                    " header with one plane and 1, 4, 8, 16, 24 or 32 bits a pixel)")
    return None


def settings_problems(app_dir, name, icon, windows):
    """The application settings' problems, each naming its setting."""
    problems = []
    if not os.path.isdir(app_dir) or not os.path.isfile(os.path.join(app_dir, "test.tcl")):
        problems.append(f"LAUNCHER_APP_DIR: {app_dir} holds no test.tcl,"
                        " the start-up script the launcher runs")
    else:
        problems += [f"LAUNCHER_APP_DIR: {p}" for p in scan(app_dir, windows)[1]]
    why = name_problem(name)
    if why:
        problems.append(f'LAUNCHER_NAME: "{shown(name)}" is not a usable file name: it {why}')
    why = icon_problem(icon)
    if why:
        problems.append(f"LAUNCHER_ICON: {icon} {why}")
    return problems


# ---- What is shipped ---------------------------------------------------------

def scan(top, windows, leave_out=()):
    """What TOP ships: (entries, problems). An entry is (relative path,
    source path, mode), the mode a directory's or a file's as shipped;
    links inside TOP are taken as what they point to. Nothing is opened
    but directories and regular files, so a FIFO cannot block the scan."""
    top_real = os.path.realpath(top)
    entries, problems = [], []

    def visit(directory, rel, chain):
        try:
            names = sorted(os.listdir(directory))
        except OSError as e:
            problems.append(f"{rel or '.'}/ cannot be read ({e.strerror})")
            return
        names = [n for n in names if n not in VCS_DIRS and (rel or n not in leave_out)]
        if windows:
            seen = {}
            for n in names:
                other = seen.setdefault(n.casefold(), n)
                if other != n:
                    problems.append(f"{rel}/{n}".lstrip("/") + f" and {other} differ only in"
                                    " case, which Windows cannot tell apart")
        for n in names:
            path = os.path.join(directory, n)
            r = f"{rel}/{n}" if rel else n
            try:
                n.encode("utf-8")
            except UnicodeEncodeError:
                problems.append(f"{shown(r)}: the name is not UTF-8")
                continue
            why = windows and windows_name_problem(n)
            if why:
                problems.append(f"{shown(r)}: the name {why}")
                continue
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                try:
                    target = os.path.realpath(path, strict=True)
                except OSError:
                    problems.append(f"{r}: the link dangles or loops ({os.readlink(path)})")
                    continue
                if target != top_real and not is_within(target, top_real):
                    problems.append(f"{r}: the link points outside the application"
                                    f" directory ({os.readlink(path)})")
                    continue
                st = os.stat(target)
                if stat.S_ISDIR(st.st_mode) and target in chain:
                    problems.append(f"{r}: the link loops back to a directory"
                                    f" that holds it ({os.readlink(path)})")
                    continue
                path = target
            if stat.S_ISDIR(st.st_mode):
                entries.append((r, path, 0o755))
                visit(path, r, chain | {os.path.realpath(path)})
            elif stat.S_ISREG(st.st_mode):
                try:
                    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                except OSError as e:
                    problems.append(f"{r}: cannot be read ({e.strerror})")
                    continue
                entries.append((r, path, 0o755 if st.st_mode & stat.S_IXUSR else 0o644))
            else:
                kind = ("a FIFO" if stat.S_ISFIFO(st.st_mode) else
                        "a socket" if stat.S_ISSOCK(st.st_mode) else "a device")
                problems.append(f"{r}: is {kind}, not a file or directory")

    visit(top_real, "", frozenset({top_real}))
    return entries, problems


def copy_file(source, dest, mode):
    """Copies the regular file SOURCE; never opens another kind of file or
    writes through a link at DEST."""
    src = os.open(source, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
    try:
        if not stat.S_ISREG(os.fstat(src).st_mode):
            raise Refusal(f"{source}: is no longer a regular file")
        dst = os.open(dest, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, mode)
        try:
            while True:
                block = os.read(src, 1 << 20)
                if not block:
                    break
                os.write(dst, block)
            os.fchmod(dst, mode)
        finally:
            os.close(dst)
    finally:
        os.close(src)


def copy_app(source, dest, windows):
    entries, problems = scan(source, windows)
    if problems:
        raise Refusal(f"the application directory {source} cannot be shipped:\n  "
                      + "\n  ".join(problems))
    os.makedirs(dest, exist_ok=True)
    for rel, path, mode in entries:
        target = os.path.join(dest, rel)
        if os.path.isdir(path):
            if os.path.islink(target):
                raise Refusal(f"{target}: is a link, not a directory")
            os.makedirs(target, exist_ok=True)
            os.chmod(target, mode)
        else:
            copy_file(path, target, mode)


# ---- Archives ----------------------------------------------------------------

def archive_epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if value:
        if not value.isdigit():
            raise Refusal(f"SOURCE_DATE_EPOCH: {value!r} is not a number of seconds")
        return int(value)
    return FIXED_EPOCH


def members(prefix, entries, directory_slash):
    """(member name, source, mode, is a directory), sorted by name."""
    result = []
    for rel, source, mode in entries:
        folder = os.path.isdir(source)
        name = f"{prefix}/{rel}".rstrip("/") + ("/" if folder and directory_slash else "")
        result.append((name, source, mode, folder))
    return sorted(result)


def write_tar(path, prefix, entries, epoch):
    with open(path, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch, compresslevel=6) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT,
                         encoding="utf-8") as tar:
        for name, source, mode, folder in members(prefix, entries, False):
            info = tarfile.TarInfo(name)
            info.mtime, info.mode, info.uid, info.gid = epoch, mode, 0, 0
            info.uname = info.gname = "root"
            if folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = os.stat(source).st_size
                with open(source, "rb") as f:
                    tar.addfile(info, f)


def write_zip(path, prefix, entries, epoch):
    date_time = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name, source, mode, folder in members(prefix, entries, True):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that unzip restores the modes
            info.flag_bits |= 0x800  # the name is UTF-8
            info.external_attr = ((stat.S_IFDIR if folder else stat.S_IFREG) | mode) << 16
            if folder:
                info.external_attr |= 0x10  # the MS-DOS directory attribute
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(source, "rb") as f, z.open(info, "w") as out:
                    shutil.copyfileobj(f, out, 1 << 20)


def write_archive(path, prefix, folder, windows):
    """The archive of FOLDER (built already, with its mark) at PATH, its
    members under PREFIX/."""
    entries, problems = scan(folder, windows, leave_out=(FOLDER_MARK,))
    if problems:
        raise Refusal(f"{folder} cannot be archived:\n  " + "\n  ".join(problems))
    entries.insert(0, ("", folder, 0o755))
    (write_zip if windows else write_tar)(path, prefix, entries, archive_epoch())


# ---- Where output may go -----------------------------------------------------

def marked(path, mark):
    try:
        st = os.lstat(os.path.join(path, mark))
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode)


def check_outdir(outdir, app_dir, icon, mark):
    """Refuses OUTDIR (absolute) unless the rules let this run replace it."""
    what = f"OUTDIR {outdir}"
    if os.path.islink(outdir):
        raise Refusal(f"{what} is a symbolic link; name the directory it points to")
    real = os.path.realpath(outdir)
    home = os.path.realpath(os.path.expanduser("~"))
    if real == "/":
        raise Refusal(f"{what} is the root directory")
    if real == home or is_within(home, real):
        raise Refusal(f"{what} is or holds the home directory {home}")
    app = os.path.realpath(app_dir)
    if real == app:
        raise Refusal(f"{what} is the application directory")
    if is_within(real, app):
        raise Refusal(f"{what} lies inside the application directory {app}")
    if is_within(app, real):
        raise Refusal(f"{what} holds the application directory {app}")
    root = os.path.realpath(ROOT)
    if real == root or is_within(root, real):
        raise Refusal(f"{what} is or holds the checkout {root}")
    if is_within(os.path.realpath(icon), real):
        raise Refusal(f"{what} holds the icon file {icon}")
    if is_within(real, root):
        parts = os.path.relpath(real, root).split(os.sep)
        if parts == ["build"]:
            raise Refusal(f"{what} is the checkout's build directory; name a new directory in it")
        if parts[0] != "build":
            for i in range(1, len(parts)):
                part = os.path.join(root, *parts[:i])
                if os.path.lexists(part) and not marked(part, DIST_MARK):
                    raise Refusal(f"{what} lies inside the checkout's {os.path.join(*parts[:i])};"
                                  " in the checkout, output goes to a new directory under build/")
    if os.path.lexists(real):
        if not os.path.isdir(real):
            raise Refusal(f"{what} exists and is not a directory")
        if os.listdir(real) and not marked(real, mark):
            raise Refusal(f"{what} exists, is not empty and was not made by this command"
                          f" (it holds no {mark}); name a new or empty directory")
    return real


def check_replaceable_file(path, manifest):
    """Refuses PATH if it exists and is not the archive this command left."""
    if not os.path.lexists(path):
        return
    if os.path.islink(path) or not os.path.isfile(path) or manifest.get(
            os.path.basename(path)) != sha256(path):
        raise Refusal(f"{path} exists and is not the archive build-dist.sh left there;"
                      " move it away first")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def new_stage(parent, name):
    """A new directory beside the output NAME, to build it in."""
    stage = tempfile.mkdtemp(prefix=f".{name}.new-", dir=parent)
    os.chmod(stage, 0o755)
    return stage


def put_in_place(new, final):
    """Renames the finished NEW over FINAL, which this command made. Ctrl-C
    and SIGTERM wait until both renames are done, so that one of the two
    is always in place."""
    signals = {signal.SIGINT, signal.SIGTERM}
    signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    try:
        if os.path.lexists(final):
            old = new + ".old"
            os.rename(final, old)
            os.rename(new, final)
        else:
            os.rename(new, final)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)
    remove(new + ".old")


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


# ---- Building ----------------------------------------------------------------

def configure_preset(name):
    """The configure preset NAME of CMakePresets.json, with what it inherits
    and its macros expanded: the target-to-toolchain table is there."""
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}

    def merged(n):
        p = presets[n]
        result = {"binaryDir": None, "cacheVariables": {}, "environment": {}}
        for parent in reversed([p["inherits"]] if isinstance(p.get("inherits"), str)
                               else p.get("inherits", [])):
            r = merged(parent)
            result["binaryDir"] = r["binaryDir"] or result["binaryDir"]
            result["cacheVariables"].update(r["cacheVariables"])
            result["environment"].update(r["environment"])
        result["binaryDir"] = p.get("binaryDir", result["binaryDir"])
        result["cacheVariables"].update(p.get("cacheVariables", {}))
        result["environment"].update(p.get("environment", {}))
        return result

    p = merged(name)

    def expand(value):
        if isinstance(value, dict):
            value = value.get("value", "")
        value = value.replace("${sourceDir}", ROOT).replace("${presetName}", name)
        return re.sub(r"\$env\{(\w+)\}", lambda m: p["environment"].get(
            m.group(1), os.environ.get(m.group(1), "")), value)

    return {"binaryDir": expand(p["binaryDir"]),
            "cache": {k: expand(v) for k, v in p["cacheVariables"].items()},
            "environment": {k: expand(v) for k, v in p["environment"].items()}}


def run(command, quiet=False):
    """Runs COMMAND in the checkout, its output on standard error."""
    result = subprocess.run(command, cwd=ROOT, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL if quiet else sys.stderr)
    if result.returncode != 0:
        raise Refusal(f"{' '.join(command[:3])} ... failed (status {result.returncode})")


def build_into(target, stage, settings, with_host, tests):
    """Builds TARGET's launcher in its tree and installs the folder in STAGE."""
    preset = target + ("-test" if tests else "")
    p = configure_preset(preset)
    host = p["environment"]["TCLTK_HOST"]
    run([os.path.join(ROOT, "scripts/lib/build-tcltk.sh"), host, p["cache"]["TCLTK_PREFIX"]])
    # The application's settings are the ones given now or the defaults,
    # never those a build of another application left in the tree's cache.
    run(["cmake", "--preset", preset, *[f"-U{s}" for s in APPLICATION_SETTINGS],
         f"-DLAUNCHER_BUILD_MINIMAL_HOST={'ON' if with_host else 'OFF'}", *settings],
        quiet=True)
    run(["cmake", "--build", "--preset", preset, f"-j{os.cpu_count() or 1}"])
    run(["cmake", "--install", p["binaryDir"], "--prefix", stage], quiet=True)
    if with_host:
        suffix = ".exe" if target.startswith("windows") else ""
        copy_file(os.path.join(p["binaryDir"], "bench", "minimal_host" + suffix),
                  os.path.join(stage, "minimal_host" + suffix), 0o755)
    with open(os.path.join(stage, FOLDER_MARK), "w", encoding="utf-8") as f:
        f.write(MARK_TEXT)


class Settings:
    """The -D words, with the application's paths made absolute from the
    caller's current directory."""

    def __init__(self, words):
        self.words = []
        self.app_dir = os.path.join(ROOT, "app")
        self.icon = os.path.join(ROOT, "res", "launch.ico")
        self.name = "launch"
        for word in words:
            m = re.match(r"-D([A-Za-z_0-9]+)(:[A-Z]+)?=(.*)\Z", word, re.S)
            if not m:
                raise Refusal(f"not a -DSETTING=VALUE word: {shown(word)}")
            key, kind, value = m.groups()
            if key in ("LAUNCHER_APP_DIR", "LAUNCHER_ICON") and value:
                value = os.path.abspath(value)
                word = f"-D{key}{kind or ''}={value}"
            if key == "LAUNCHER_APP_DIR":
                self.app_dir = value
            elif key == "LAUNCHER_ICON":
                self.icon = value
            elif key == "LAUNCHER_NAME":
                self.name = value
            self.words.append(word)

    def check(self, windows):
        problems = settings_problems(self.app_dir, self.name, self.icon, windows)
        if problems:
            raise Refusal("\n".join(problems))


def folder(target, outdir, options, words):
    settings = Settings(words)
    settings.check(target.startswith("windows"))
    out = check_outdir(os.path.abspath(outdir), settings.app_dir, settings.icon, FOLDER_MARK)
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    stage = new_stage(parent, os.path.basename(out))
    try:
        build_into(target, stage, settings.words, "--with-minimal-host" in options,
                   "--tests" in options)
        problems = scan(stage, target.startswith("windows"), leave_out=(FOLDER_MARK,))[1]
        if problems:
            raise Refusal(f"the {target} folder cannot be shipped:\n  " + "\n  ".join(problems))
        put_in_place(stage, out)
    finally:
        remove(stage)
        remove(stage + ".old")
    print(out)


def dist(outdir, words):
    settings = Settings(words)
    settings.check(True)
    out = check_outdir(os.path.abspath(outdir), settings.app_dir, settings.icon, DIST_MARK)
    mark = os.path.join(out, DIST_MARK)
    manifest = {}
    if os.path.isfile(mark):
        try:
            with open(mark, encoding="utf-8") as f:
                manifest = json.load(f).get("archives", {})
        except ValueError:
            manifest = {}
    outputs = []
    for target in TARGETS:
        base = os.path.join(out, f"{settings.name}-{target}")
        archive = base + (".zip" if target.startswith("windows") else ".tar.gz")
        if os.path.lexists(base) and (os.path.islink(base) or not os.path.isdir(base) or (
                os.listdir(base) and not marked(base, FOLDER_MARK))):
            raise Refusal(f"{base} exists and was not made by this command"
                          f" (it holds no {FOLDER_MARK}); move it away first")
        check_replaceable_file(archive, manifest)
        outputs.append((target, base, archive))
    os.makedirs(out, exist_ok=True)
    if not os.path.lexists(mark):
        write_manifest(mark, {})
    made = []  # (folder, archive) built beside the old ones
    try:
        for target, base, archive in outputs:
            print(f"== {target}: {base}", file=sys.stderr)
            stage = new_stage(out, os.path.basename(base))
            made.append((stage, stage + ".archive"))
            build_into(target, stage, settings.words, False, False)
            write_archive(stage + ".archive", os.path.basename(base), stage,
                          target.startswith("windows"))
        # Everything is built: only now is anything replaced.
        for (target, base, archive), (stage, new_archive) in zip(outputs, made):
            put_in_place(stage, base)
            manifest[os.path.basename(archive)] = sha256(new_archive)
            os.replace(new_archive, archive)
        write_manifest(mark, manifest)
    finally:
        for stage, new_archive in made:
            for path in (stage, stage + ".old", new_archive):
                remove(path)
    print(f"Folders and archives in {out}:")
    for target, base, archive in outputs:
        print(f"  {os.path.basename(archive)}  {os.path.getsize(archive) / 1e6:.1f} MB")


def write_manifest(path, archives):
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump({"made by": "scripts/build-dist.sh, which replaces only what it lists here",
                   "archives": archives}, f, indent=1, sort_keys=True)
    os.replace(path + ".new", path)


# ---- Commands ----------------------------------------------------------------

USAGE = {
    "folder": "build-folder.sh linux-x86_64|windows-x86|windows-x64 OUTDIR"
              " [--with-minimal-host] [--tests] [-DNAME=VALUE ...]",
    "dist": "build-dist.sh OUTDIR [-DSETTING=VALUE ...]",
}


def main(argv):
    # An interrupted run ends through the clean-ups, as on Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    try:
        if command == "folder":
            options = [a for a in args[2:] if not a.startswith("-D")]
            if (len(args) < 2 or args[0] not in TARGETS or not args[1]
                    or set(options) - {"--with-minimal-host", "--tests"}):
                return usage(command)
            folder(args[0], args[1], options, [a for a in args[2:] if a.startswith("-D")])
        elif command == "dist":
            if not args or not args[0] or args[0].startswith("-"):
                return usage(command)
            dist(args[0], args[1:])
        elif command == "check-settings":
            env = os.environ
            problems = settings_problems(env.get("SHIP_APP_DIR", ""), env.get("SHIP_NAME", ""),
                                         env.get("SHIP_ICON", ""), env.get("SHIP_WINDOWS") == "1")
            if problems:
                print("\n".join(problems), file=sys.stderr)
                return 1
        elif command == "copy-app" and len(args) in (2, 3):
            copy_app(args[0], args[1], args[2:] == ["--windows"])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (Refusal, OSError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


def usage(command):
    print(f"usage: {USAGE[command]}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
