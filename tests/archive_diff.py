#!/usr/bin/env python3
"""Usage: archive_diff.py A B

Names what differs between two archives of the same folder (.zip or .tar.gz):
members only in one, members whose content, mode or time differ, or, when
every member agrees, the archive's own bytes. For the message of a failed
reproducibility check."""

import hashlib
import sys
import tarfile
import zipfile


def members(path):
    """{name: (sha256 of the content, mode, time)}."""
    result = {}
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                result[i.filename] = (hashlib.sha256(z.read(i)).hexdigest(),
                                      i.external_attr >> 16, i.date_time)
    else:
        with tarfile.open(path, encoding="utf-8") as t:
            for i in t.getmembers():
                f = t.extractfile(i) if i.isfile() else None
                digest = hashlib.sha256(f.read()).hexdigest() if f else ""
                result[i.name] = (digest, i.mode, i.mtime)
    return result


def main(a, b):
    ma, mb = members(a), members(b)
    lines = [f"only in {path}: {name}" for path, m, other in ((a, ma, mb), (b, mb, ma))
             for name in sorted(m) if name not in other]
    for name in sorted(set(ma) & set(mb)):
        for what, x, y in zip(("content", "mode", "time"), ma[name], mb[name]):
            if x != y:
                lines.append(f"{name}: {what} differs ({x} / {y})")
    print("\n".join(lines) or "the members agree; the archives' own bytes differ")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
