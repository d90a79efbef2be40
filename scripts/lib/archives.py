"""Reproducible archives of a folder (tar.gz and zip: sorted UTF-8 names, owner
0/0, one timestamp) and the one-file program: the launcher with its folder
appended as a zip archive.
"""

import gzip
import os
import shutil
import stat
import sys
import tarfile
import time
import zipfile

from appcopy import scan
from command import Refusal
from files import FOLDER_MARK
from names import shown
import targets


FIXED_EPOCH = 946684800  # 2000-01-01 00:00:00 UTC
ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the first time a zip can hold
EPOCH_MAX = 2**32 - 1
# A Windows zip's member path longer than this cannot be extracted by Explorer.
WINDOWS_PATH_MAX = 260


# ---- Archives ----------------------------------------------------------------

def archive_epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if value:
        # A gzip header holds the time in 32 bits.
        if not value.isdigit() or int(value) > EPOCH_MAX:
            raise Refusal(f"SOURCE_DATE_EPOCH: {value!r} is not a number of seconds"
                          f" from 0 to {EPOCH_MAX} (2106-02-07)")
        return int(value)
    return FIXED_EPOCH


def members(prefix, entries, directory_slash):
    """(member name, source, mode, is a directory), sorted by name."""
    result = []
    for rel, source, mode in entries:
        folder = os.path.isdir(source)
        name = (f"{prefix}/{rel}".rstrip("/") if prefix else rel) + (
            "/" if folder and directory_slash else "")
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
    with zipfile.ZipFile(path, "w") as z:
        add_zip_members(z, prefix, entries, epoch)


def add_zip_members(z, prefix, entries, epoch, stored=lambda name: False):
    """ENTRIES into the open zip Z under PREFIX/, dated EPOCH; the members
    whose names STORED takes are stored as they are, the others deflated."""
    date_time = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    for name, source, mode, folder in members(prefix, entries, True):
        info = zipfile.ZipInfo(name, date_time)
        info.create_system = 3  # Unix, so that unzip restores the modes
        info.flag_bits |= 0x800  # the name is UTF-8
        info.external_attr = ((stat.S_IFDIR if folder else stat.S_IFREG) | mode) << 16
        if folder:
            info.external_attr |= 0x10  # the MS-DOS directory attribute
            z.writestr(info, b"")
        else:
            info.compress_type = zipfile.ZIP_STORED if stored(name) else zipfile.ZIP_DEFLATED
            # Known before writing, so that a file too large for a
            # plain zip entry gets its zip64 one.
            info.file_size = os.stat(source).st_size
            with open(source, "rb") as f, z.open(info, "w") as out:
                shutil.copyfileobj(f, out, 1 << 20)


ARCHIVE_WRITERS = {"zip": write_zip, "tar.gz": write_tar}


def write_archive(path, prefix, folder, kind, windows):
    """The archive of FOLDER (built already, with its mark) at PATH, of KIND
    (targets.json's "archive"), its members under PREFIX/."""
    entries, problems = scan(folder, windows, leave_out=(FOLDER_MARK,))
    if problems:
        raise Refusal(f"{folder} cannot be archived:\n  " + "\n  ".join(problems))
    entries.insert(0, ("", folder, 0o755))
    ARCHIVE_WRITERS[kind](path, prefix, entries, archive_epoch())
    if windows:
        warn_long_paths(f"{prefix}.zip", [n for n, *_ in members(prefix, entries, True)])


# A one-file program (--one-file): the launcher built with this word, which
# mounts the zip archive appended to it with Tcl 9's zip filesystem, and
# the rest of the folder in that archive.
ONE_FILE_WORD = "-DLAUNCHER_ONE_FILE=ON"


def one_file_problems(chosen, tcl):
    """Why the targets CHOSEN cannot be made one file each on the Tcl line
    TCL: the zip filesystem is Tcl 9's. (Every target links Tcl and Tk in
    for it: a Windows one from a static build of its own.)"""
    line = targets.line(tcl)["line"]
    if int(line.split(".")[0]) < 9:
        return [f"--one-file needs the Tcl 9.0 line (-DLAUNCHER_TCL=9.0): Tcl {line}"
                " has no zip filesystem"]
    return []


def read_at_start(name):
    """Whether a one-file program's member NAME is stored: the scripts that
    a start reads (Tcl's and Tk's libraries and modules, such as msgcat's,
    the application's, the packages' indexes), as inflating them costs the
    start more than their bytes cost the file, and the images (the icon's,
    read at start too), which deflating does not shrink; the rest
    (encodings, time zones, messages) is deflated."""
    return (name.endswith((".tcl", ".tm", ".png", ".gif"))
            or os.path.basename(name) == "tclIndex")


def one_file_name(name, target):
    """The one-file program's name beside the folders: a Linux one may not
    take the folder's name."""
    return f"{name}-{target}{targets.target(target)['exe_suffix'] or '.run'}"


def write_one_file(path, folder, launcher, windows, leave_out=(), program=None):
    """PATH: the launcher FOLDER/LAUNCHER, as built (stripped), with the rest
    of FOLDER (but the top's LEAVE_OUT) appended to it as a zip archive whose
    members are named from the folder's top, dated and ordered as the
    archives are. PROGRAM: the launcher's file, when it is not that one."""
    entries, problems = scan(folder, windows, leave_out=(FOLDER_MARK, launcher, *leave_out))
    if problems:
        raise Refusal(f"{folder} cannot be made one file:\n  " + "\n  ".join(problems))
    with open(path, "xb") as out:
        with open(program or os.path.join(folder, launcher), "rb") as f:
            shutil.copyfileobj(f, out, 1 << 20)
        # Written from the launcher's end on: the archive's offsets count
        # from the file's start, as Tcl's zip filesystem reads them.
        with zipfile.ZipFile(out, "w") as z:
            add_zip_members(z, "", entries, archive_epoch(), read_at_start)
    os.chmod(path, 0o755)


def warn_long_paths(archive, names, shown_at_most=20):
    """Warns of the member paths of the Windows zip ARCHIVE that Explorer
    cannot extract, naming them (the first SHOWN_AT_MOST, and how many more)."""
    long = [n for n in names if len(n.rstrip("/")) > WINDOWS_PATH_MAX]
    for name in long[:shown_at_most]:
        print(f"warning: {archive}: {shown(name)} is {len(name.rstrip('/'))} characters long;"
              f" Windows Explorer cannot extract a path longer than {WINDOWS_PATH_MAX}",
              file=sys.stderr)
    if len(long) > shown_at_most:
        print(f"warning: {archive}: and {len(long) - shown_at_most} more paths longer than"
              f" {WINDOWS_PATH_MAX} characters", file=sys.stderr)
