"""Output-directory safety: where output may go, the marks and records of what
a command put in a folder, the stages a run builds in (marked and locked),
the files a rerun keeps (Kept), the swap into place, and the dist manifest.
"""

import fcntl
import hashlib
import json
import os
import re
import signal
import stat
import tempfile

from appcopy import source_record
from command import Refusal
from files import FOLDER_MARK, remove, walk
from names import is_within, shown
import packages
from targets import ROOT


DIST_MARK = ".made-by-build-dist"
MARK_TEXT = "Made by scripts/build-folder.sh, which replaces what carries this file.\n"


# ---- Where output may go -----------------------------------------------------

def marked(path, mark):
    try:
        st = os.lstat(os.path.join(path, mark))
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode)


def check_outdir(outdir, app_dir, icon, mark, target_dirs=()):
    """Refuses OUTDIR (absolute) unless the rules let this run replace it;
    TARGET_DIRS, the targets' own directories (LAUNCHER_TARGET_APP_DIR)."""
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
    for directory in filter(None, target_dirs):
        own = os.path.realpath(directory)
        if real == own or is_within(real, own) or is_within(own, real):
            raise Refusal(f"{what} is, lies inside or holds the target's application"
                          f" directory {own} (LAUNCHER_TARGET_APP_DIR)")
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
        # A stage inside it is a run's that built in a mount point.
        held = [n for n in os.listdir(real) if not is_stage(real, n, os.path.basename(real))]
        if held and not marked(real, mark):
            raise Refusal(f"{what} exists, is not empty and was not made by this command"
                          f" (it holds no {mark}); name a new or empty directory")
    return real


def check_replaceable_file(path, manifest):
    """Refuses PATH if it exists and is not the archive this command left
    (the manifest holds each archive's digest, or the two digests of one
    that was being replaced when a run ended)."""
    if not os.path.lexists(path):
        return
    known = manifest.get(os.path.basename(path))
    known = set(known) if isinstance(known, list) else {known}
    if os.path.islink(path) or not os.path.isfile(path) or packages.file_hash(path) not in known:
        raise Refusal(f"{path} exists and is not the archive build-dist.sh left there;"
                      " move it away first")


# ---- What a folder holds -------------------------------------------------------

def entry_record(st):
    """What the mark records of an entry: a directory, or a file's size
    and modification time, which any change of it changes."""
    if stat.S_ISDIR(st.st_mode):
        return "dir"
    if stat.S_ISREG(st.st_mode):
        return [st.st_size, st.st_mtime_ns]
    return "other"


def folder_record(folder):
    return {rel: entry_record(st) for rel, st in walk(folder) if rel != FOLDER_MARK}


MARK_MADE_BY = ("scripts/build-folder.sh or scripts/build-dist.sh, which replace this folder"
                " only while it holds nothing but what is listed here")


def write_mark(path, mark):
    MARKS_READ.clear()
    with open(path, "w", encoding="utf-8") as f:
        json.dump(mark, f, indent=0, sort_keys=True)


def write_folder_mark(folder, sources=None):
    """FOLDER's mark, which lists what the command put in it; SOURCES, the
    source_record of each file copied from the application directory."""
    mark = {"made by": MARK_MADE_BY, "entries": folder_record(folder)}
    if sources is not None:
        mark.update({"sources": sources, "rules": rules_digest()})
    write_mark(os.path.join(folder, FOLDER_MARK), mark)


MARKS_READ = {}  # the marks this process read, by the identity of the file


def read_mark(folder):
    """FOLDER's mark as a dict, or None for a mark that lists nothing (one
    made before marks listed entries)."""
    try:
        fd = os.open(os.path.join(folder, FOLDER_MARK),
                     os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    with os.fdopen(fd, encoding="utf-8", errors="replace") as f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return None
        # A run reads a mark more than once: again only when it changed.
        key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        if key not in MARKS_READ:
            try:
                mark = json.load(f)
            except ValueError:
                mark = None
            if not (isinstance(mark, dict) and isinstance(mark.get("entries"), dict)):
                mark = None
            MARKS_READ[key] = mark
    return MARKS_READ[key]


def read_record(folder):
    """What FOLDER's mark lists, or None for a mark that lists nothing."""
    mark = read_mark(folder)
    return mark["entries"] if mark else None


# The programs whose rules decide what a folder holds.
RULES_FILES = ("ship.py", "names.py", "settings.py", "appcopy.py", "archives.py", "outdir.py",
               "trees.py", "tcltk_lock.py", "files.py", "packages.py", "targets.py")


def rules_digest():
    """A digest of the programs whose rules made a folder: a folder made by
    other rules is made anew."""
    h = hashlib.sha256()
    for name in RULES_FILES:
        with open(os.path.join(os.path.dirname(os.path.realpath(__file__)), name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def seal_folder_mark(folder, spare):
    """Notes in FOLDER's mark each listed file's inode and change time as
    the run leaves them, which any later change of the file changes, even
    one that keeps its size and time: a rerun that finds them as noted need
    not read the files again. The mark is written at SPARE, a free path on
    FOLDER's file system, and renamed into place."""
    mark = dict(read_mark(folder) or {})
    if not mark:
        return
    seal = {}
    for rel, what in mark["entries"].items():
        if not isinstance(what, list):
            continue
        try:
            st = os.lstat(os.path.join(folder, rel))
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode) and entry_record(st) == what:
            seal[rel] = [st.st_ino, st.st_ctime_ns]
    mark["seal"] = seal
    write_mark(spare, mark)
    os.replace(spare, os.path.join(folder, FOLDER_MARK))


def unchanged(final, new, deferred):
    """Whether FINAL, the folder a run replaces, is already what the run
    would put in its place: the stage NEW (all but the application's files)
    with the application's files DEFERRED (copy_entries' list). Each of
    FINAL's entries is one of these, of the same kind and mode and no other;
    a file of the stage has the same bytes; the application's files have
    not changed since FINAL's run copied them, nor FINAL's copies since that
    run ended (its seal); the same rules made FINAL."""
    mark = read_mark(final)
    if not mark or not all(isinstance(mark.get(k), dict) for k in ("sources", "seal")):
        return False
    if mark.get("rules") != rules_digest():
        return False
    entries, sources, seal = mark["entries"], mark["sources"], mark["seal"]
    expected = {rel: st for rel, st in walk(new) if rel != FOLDER_MARK}
    if len(entries) != len(expected) + len(deferred):
        return False

    def same_kind_and_mode(rel, want):
        try:
            have = os.lstat(os.path.join(final, rel))
        except OSError:
            return None
        if stat.S_IFMT(have.st_mode) != stat.S_IFMT(want.st_mode):
            return None
        if stat.S_IMODE(have.st_mode) != stat.S_IMODE(want.st_mode):
            return None
        return have

    for rel, st in expected.items():
        if rel not in entries:
            return False
        have = same_kind_and_mode(rel, st)
        if have is None:
            return False
        if stat.S_ISREG(st.st_mode):
            if have.st_size != st.st_size or not same_file_bytes(os.path.join(final, rel),
                                                                 os.path.join(new, rel)):
                return False
        elif not stat.S_ISDIR(st.st_mode):
            return False
    for rel, path, mode in deferred:
        if rel in expected or not isinstance(entries.get(rel), list):
            return False
        try:
            have = os.lstat(os.path.join(final, rel))
            now = os.stat(path)
        except OSError:
            return False
        if (not stat.S_ISREG(have.st_mode) or stat.S_IMODE(have.st_mode) != mode
                or entry_record(have) != entries[rel]
                or seal.get(rel) != [have.st_ino, have.st_ctime_ns]
                or sources.get(rel) != source_record(now)):
            return False
    return True


def users_entries(folder, ignore=(), new_record=None):
    """What in FOLDER, an output this command made (or nothing yet), the
    command did not put there: the topmost path of each, a file changed
    since the build noted. A mark that lists nothing is compared, by name
    only, with NEW_RECORD, what the build now puts there (none: nothing
    found). Names in IGNORE, at the top, are this run's own."""
    if os.path.islink(folder) or not os.path.isdir(folder):
        return []
    record = read_record(folder)
    names_only = record is None
    if record is None:
        if new_record is None:
            return []
        record = new_record
    found = []

    def known(rel, st):
        want = record.get(rel)
        have = entry_record(st)
        if want is None or (want == "dir") != (have == "dir") or have == "other":
            found.append(shown(rel) + ("/" if have == "dir" else ""))
            return False
        if have != "dir" and not names_only and want != have:
            found.append(f"{shown(rel)} (changed since it was built)")
        return True

    for rel, st in walk(folder, descend=lambda rel, st: record.get(rel) == "dir"):
        if rel == FOLDER_MARK or ("/" not in rel and rel in ignore):
            continue
        known(rel, st)
    return found


def refuse_users_entries(folder, ignore=(), new_record=None):
    found = users_entries(folder, ignore, new_record)
    if found:
        raise Refusal(f"{folder} holds what this command did not put there, which replacing"
                      " the folder would delete:\n  " + "\n  ".join(found) +
                      "\nMove it out of the folder (an application keeps its data beside its"
                      " folder or in the user's profile, see the README), then run again;"
                      " nothing was changed")


# ---- Stages --------------------------------------------------------------------

STAGE_TEXT = ("A stage of a run of scripts/build-folder.sh or build-dist.sh, locked while"
              " the run lasts; the next run removes it once the lock is gone.\n")


def is_stage(parent, entry, name):
    """True when ENTRY of PARENT is a stage of a run making NAME: a real
    directory of the stages' name that carries the mark."""
    path = os.path.join(parent, entry)
    return (entry.startswith(f".{name}.new-") and not os.path.islink(path)
            and os.path.isdir(path) and marked(path, FOLDER_MARK))


def open_stage(parent, name, what=None):
    """A new directory in PARENT to build the output NAME in, with the mark
    in it, locked while this run lasts (the lock ends with the process,
    however it ends): (its path, the lock). Stages of runs that have ended
    are removed; a stage still locked is another run's, at work on NAME
    now, and this one refuses, so that two runs never mix. WHAT names the
    output in that refusal (by default PARENT/NAME)."""
    stage = tempfile.mkdtemp(prefix=f".{name}.new-", dir=parent)
    os.chmod(stage, 0o755)
    lock = os.open(os.path.join(stage, FOLDER_MARK),
                   os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        os.write(lock, STAGE_TEXT.encode())
        # Each run lists the others only once its own stage is locked: of
        # two that start together, at least the later one sees the other.
        for other in sorted(os.listdir(parent)):
            path = os.path.join(parent, other)
            if path == stage or not is_stage(parent, other, name):
                continue
            try:
                fd = os.open(os.path.join(path, FOLDER_MARK),
                             os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
            except OSError:
                continue
            try:
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    raise Refusal(f"another run is at work on {what or os.path.join(parent, name)}"
                                  f" now (its stage {other}); run again when it has ended"
                                  ) from None
                remove_stage(path)
            finally:
                os.close(fd)
    except BaseException:
        os.close(lock)
        remove_stage(stage)
        raise
    return stage, lock


def open_output_stage(out):
    """open_stage for the folder OUT (checked): (stage, lock, whether the
    stage lies inside OUT). A mount point cannot be renamed: its stage lies
    inside it, and the entries are swapped."""
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    inside = os.path.isdir(out) and is_mount_point(out)
    stage, lock = open_stage(out if inside else parent, os.path.basename(out))
    return stage, lock, inside


def close_stage(stage, lock):
    remove_stage(stage)
    os.close(lock)


def remove_stage(stage):
    """Removes STAGE, its mark last: a run killed on the way leaves a stage
    that the next run still knows as one, and removes."""
    for name in os.listdir(stage):
        if name != FOLDER_MARK:
            remove(os.path.join(stage, name))
    remove(stage)


def is_mount_point(path):
    """True when PATH is a mount point, a bind mount of a directory of the
    same file system included, which a rename cannot move."""
    if os.path.ismount(path):
        return True
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as f:
            points = {re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)),
                             line.split()[4]) for line in f}
    except OSError:
        return False
    return os.path.realpath(path) in points


def same_file_bytes(a, b):
    """Whether the regular files at A and B hold the same bytes."""
    fds = []
    try:
        for path in (a, b):
            fds.append(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK))
        sa, sb = (os.fstat(fd) for fd in fds)
        return (stat.S_ISREG(sa.st_mode) and stat.S_ISREG(sb.st_mode)
                and sa.st_size == sb.st_size and same_bytes(fds[0], fds[1], sa.st_size))
    except OSError:
        return False
    finally:
        for fd in fds:
            os.close(fd)


def same_bytes(a, b, size):
    """Whether the open files A and B, of SIZE bytes each, hold the same bytes."""
    at = 0
    while at < size:
        block = os.pread(a, 1 << 20, at)
        if not block or block != os.pread(b, len(block), at):
            return False
        at += len(block)
    return True


class Kept:
    """The files of FINAL, the folder a run replaces, that the new one
    takes over as they are: a rerun leaves unchanged files as they were,
    with their inodes, and the swap stays one rename. They are the files
    FINAL's mark lists (what it holds was checked against the mark before
    the build: this command's files, unchanged); names in OURS, at FINAL's
    top, are this run's stage. A file that cannot be linked (another file
    system, too many links) is copied, or stays the new copy."""

    def __init__(self, final, ours=()):
        self.final, self.files = final, set()
        if os.path.islink(final) or not os.path.isdir(final):
            return
        record = read_record(final) or {}
        self.files = {rel for rel, what in record.items()
                      if isinstance(what, list) and rel.split("/")[0] not in ours}

    def take(self, rel, source, mode, target, spare=None):
        """Puts FINAL's REL at TARGET when it is a regular file of mode MODE
        with the bytes of the regular file SOURCE: True when it did. TARGET
        does not exist, or is SOURCE and SPARE a free path beside it for
        the link on its way."""
        if rel not in self.files:
            return False
        old_path = os.path.join(self.final, rel)
        fds = []
        try:
            for path in (old_path, source):
                fds.append(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK))
            old, new = (os.fstat(fd) for fd in fds)
            if (not stat.S_ISREG(old.st_mode) or not stat.S_ISREG(new.st_mode)
                    or stat.S_IMODE(old.st_mode) != mode):
                return False
            if (old.st_dev, old.st_ino) == (new.st_dev, new.st_ino):
                if source == target:
                    return True  # taken already
            elif old.st_size != new.st_size or not same_bytes(fds[0], fds[1], old.st_size):
                return False
            link = spare or target
            os.link(old_path, link, follow_symlinks=False)
            if os.lstat(link).st_ino != old.st_ino:  # replaced since it was compared
                os.unlink(link)
                return False
            if spare:
                os.replace(spare, target)
            return True
        except OSError:
            return False
        finally:
            for fd in fds:
                os.close(fd)

    def settle(self, new, spare, skip=()):
        """Gives each regular file of the stage NEW that equals FINAL's at
        the same path that file itself; the top directories SKIP (the
        application's own, taken while they were copied) are left out."""
        for rel, st in walk(new, descend=lambda rel, st: rel not in skip):
            if stat.S_ISREG(st.st_mode) and rel in self.files:
                path = os.path.join(new, rel)
                self.take(rel, path, stat.S_IMODE(st.st_mode), path, spare)


def put_in_place(new, final, old, inside=False):
    """Puts the finished NEW in the place of FINAL, which this command made,
    the old one moved to OLD in the run's stage (which the caller removes).
    Ctrl-C and SIGTERM wait until both moves are done, so that one of the
    two is always in place. INSIDE: FINAL is a mount point, which no rename
    can move; the stage lies inside it, and the entries are moved instead,
    the old mark first and the new one last, so that a run killed between
    leaves a folder without a mark, which the next one refuses to touch."""
    signals = {signal.SIGINT, signal.SIGTERM}
    signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    try:
        if inside:
            os.mkdir(old)
            keep = os.path.basename(os.path.dirname(old))
            names = [n for n in os.listdir(final) if n != keep]
            for n in sorted(names, key=lambda n: n != FOLDER_MARK):
                os.rename(os.path.join(final, n), os.path.join(old, n))
            for n in sorted(os.listdir(new), key=lambda n: n == FOLDER_MARK):
                os.rename(os.path.join(new, n), os.path.join(final, n))
        else:
            if os.path.lexists(final):
                os.rename(final, old)
            os.rename(new, final)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)


def replace_recorded(new, final, manifest, mark, made_from=None):
    """Renames NEW over FINAL, which the manifest MANIFEST (written to MARK)
    lists before the rename with both digests and after it with the new
    one."""
    name = os.path.basename(final)
    digest = packages.file_hash(new)
    before = manifest.get(name)
    manifest[name] = [d for d in (before if isinstance(before, list) else [before]) if d] + [digest]
    write_manifest(mark, manifest, made_from)
    os.replace(new, final)
    manifest[name] = digest
    write_manifest(mark, manifest, made_from)


# The manifest's record of what each installer was made from (installer_inputs).
MADE_FROM = "installers made from"


def write_manifest(path, archives, made_from=None):
    record = {"made by": "scripts/build-dist.sh, which replaces only what it lists here",
              "archives": archives}
    if made_from:
        record[MADE_FROM] = {n: d for n, d in made_from.items() if n in archives}
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(record, f, indent=1, sort_keys=True)
    os.replace(path + ".new", path)


def installer_left(path, manifest):
    """Whether the installer at PATH is the very file this command left there."""
    digest = manifest.get(os.path.basename(path))
    return (isinstance(digest, str) and os.path.isfile(path) and not os.path.islink(path)
            and packages.file_hash(path) == digest)
