"""What the commands know of the files they make, shared by the shipping
commands and the benchmarks: the name of the mark a folder of
build-folder.sh's carries, and a walk and a removal that never follow a
link out of the tree."""

import os
import stat

FOLDER_MARK = ".made-by-build-folder"


def walk(top, descend=lambda rel, st: True):
    """Every entry under TOP as (relative path, lstat), links not followed,
    each directory before what it holds, at any depth; a directory is
    entered when DESCEND(rel, st) says so."""
    pending = [""]
    while pending:
        rel = pending.pop()
        below = []
        for name in sorted(os.listdir(os.path.join(top, rel) if rel else top)):
            r = f"{rel}/{name}" if rel else name
            st = os.lstat(os.path.join(top, r))
            yield r, st
            if stat.S_ISDIR(st.st_mode) and descend(r, st):
                below.append(r)
        pending.extend(reversed(below))


def remove(path):
    """Removes PATH and all it holds, at any depth, never following a link."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return
    if not stat.S_ISDIR(st.st_mode):
        os.unlink(path)
        return
    directories = [path]
    for rel, st in walk(path):
        if stat.S_ISDIR(st.st_mode):
            directories.append(os.path.join(path, rel))
        else:
            os.unlink(os.path.join(path, rel))
    for directory in reversed(directories):
        os.rmdir(directory)
