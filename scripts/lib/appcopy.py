"""Reading and copying the application directory: what it ships (scan: regular
files and directories, links inside it as copies, the rest refused), read
once a process, and the copy of it into a folder.
"""

import errno
import os
import stat

from command import Refusal
from names import SHARED_OWN_DIRS, is_within, shown, windows_name_problem


VCS_DIRS = {".git", ".hg", ".svn"}


# ---- What is shipped ---------------------------------------------------------

# Where a run notes each tree it scans, one real path a line, when this
# variable names a file: a test counts how often a run reads a tree.
SCAN_LOG = "SHIP_SCAN_LOG"
# The application directories this process has scanned, by (real path,
# Windows rules): one run reads a directory of any size once, for its
# checks and for its copy.
APP_SCANS = {}


def app_scan(app_dir, windows):
    """scan(APP_DIR, WINDOWS), read once a process."""
    key = (os.path.realpath(app_dir), windows)
    if key not in APP_SCANS:
        APP_SCANS[key] = scan(app_dir, windows)
    return APP_SCANS[key]


def scan(top, windows, leave_out=()):
    """What TOP ships: (entries, problems). An entry is (relative path,
    source path, mode), the mode a directory's or a file's as shipped;
    links inside TOP are taken as what they point to. Nothing is opened
    but directories and regular files, so a FIFO cannot block the scan."""
    top_real = os.path.realpath(top)
    if os.environ.get(SCAN_LOG):
        with open(os.environ[SCAN_LOG], "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(top_real + "\n")
    entries, problems = [], []

    # The directories still to read, as (path, relative path, the real
    # paths of the directories that hold it); a path beside a link's
    # target is real already, since links are taken as their targets.
    pending = [(top_real, "", frozenset({top_real}))]
    while pending:
        directory, rel, chain = pending.pop()
        try:
            names = sorted(os.listdir(directory))
        except OSError as e:
            problems.append(f"{rel or '.'}/ cannot be read ({e.strerror})")
            continue
        names = [n for n in names if n not in VCS_DIRS and (rel or n not in leave_out)]
        if windows:
            seen = {}
            for n in names:
                other = seen.setdefault(n.casefold(), n)
                if other != n:
                    problems.append(f"{rel}/{n}".lstrip("/") + f" and {other} differ only in"
                                    " case, which Windows cannot tell apart")
        below = []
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
                below.append((path, r, chain | {path}))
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
        # Depth first, each directory before what it holds, at any depth.
        pending.extend(reversed(below))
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
            # Only the data: a sparse file's holes stay holes in the copy.
            size = os.fstat(src).st_size
            at = 0
            while at < size:
                try:
                    at = os.lseek(src, at, os.SEEK_DATA)
                    end = os.lseek(src, at, os.SEEK_HOLE)
                except OSError as e:
                    if e.errno == errno.ENXIO:  # nothing but a hole up to the end
                        break
                    end = size  # no holes on this file system
                os.lseek(dst, at, os.SEEK_SET)
                while at < end:
                    block = os.pread(src, min(1 << 20, end - at), at)
                    if not block:  # it has shrunk meanwhile
                        size = end = at
                        break
                    os.write(dst, block)
                    at += len(block)
            os.ftruncate(dst, size)
            os.fchmod(dst, mode)
        finally:
            os.close(dst)
    finally:
        os.close(src)


def copy_app(source, dest, windows, join=False):
    """Copies what SOURCE ships into DEST. JOIN: DEST holds another
    directory's copy, of which nothing but a directory may be met again."""
    entries, problems = scan(source, windows)
    if problems:
        raise Refusal(f"the application directory {source} cannot be shipped:\n  "
                      + "\n  ".join(problems))
    copy_entries(entries, dest, source, join)


def app_only_dirs(entries):
    """The top directories of an application directory's scan (ENTRIES)
    that hold nothing of the folder's own: all but the shared ones, in any
    case (on Windows, one)."""
    shared = {d.rstrip("/").casefold() for d in SHARED_OWN_DIRS}
    return tuple(rel for rel, path, _ in entries
                 if "/" not in rel and rel.casefold() not in shared and os.path.isdir(path))


def copy_entries(entries, dest, source, join=False, kept=None, deferred=None):
    """Copies what a scan of SOURCE found (ENTRIES) into DEST; JOIN as
    copy_app's. A file that KEPT (a Kept) holds unchanged is linked from
    there instead. DEFERRED, a list: the directories are made, the files
    only listed there, for copy_deferred."""
    os.makedirs(dest, exist_ok=True)
    for rel, path, mode in entries:
        target = os.path.join(dest, rel)
        if os.path.isdir(path):
            if os.path.islink(target):
                raise Refusal(f"{target}: is a link, not a directory")
            if join and os.path.lexists(target) and not os.path.isdir(target):
                raise Refusal(f"{target}: {source} holds {rel}/, which would replace a file")
            os.makedirs(target, exist_ok=True)
            os.chmod(target, mode)
        elif deferred is not None:
            deferred.append((rel, path, mode))  # copy_deferred checks its place
        else:
            if join and os.path.lexists(target):
                raise Refusal(f"{target}: {source} holds {rel}, which would replace what is"
                              " there")
            if not (kept and kept.take(rel, path, mode, target)):
                copy_file(path, target, mode)


def source_record(st):
    """What a folder's mark notes of the application's file it copied: a
    write, a chmod, a rename over it or a new file in its place changes it."""
    return [st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns]


def copy_deferred(deferred, dest, source, kept=None):
    """Copies the files copy_entries listed in DEFERRED into DEST (or takes
    them from KEPT): {relative path: source_record} of each, as it was
    before it was read, so that a change while it is copied shows next time."""
    sources = {}
    for rel, path, mode in deferred:
        target = os.path.join(dest, rel)
        if os.path.lexists(target):
            raise Refusal(f"{target}: {source} holds {rel}, which would replace what is there")
        st = os.stat(path)
        if not (kept and kept.take(rel, path, mode, target)):
            copy_file(path, target, mode)
        sources[rel] = source_record(st)
    return sources
