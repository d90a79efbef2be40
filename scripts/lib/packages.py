#!/usr/bin/env python3
"""The packages a folder can carry: fetched, built once per target, laid out.

  packages.py [--tcl=LINE] list                          the table's names per target
  packages.py [--tcl=LINE] build TARGET NAME...          builds (or finds built) each package
  packages.py [--tcl=LINE] layout TARGET LIBDIR NAME...  puts each into LIBDIR (a folder's lib/)
  packages.py [--tcl=LINE] kit TARGET OUTDIR             lays out TARGET's extension kit
  packages.py check-static DIR              refuses shared libraries that link Tcl or Tk
  packages.py source NAME VERSION RELEASE   downloads (once) a source package, prints its .dsc

The table is packages.json at the top of the checkout. Every package is
built from Debian's source packages, fetched by name and version through
apt-get into build/sources:
the machine's release through its own apt sources, Debian 13 through a
configuration of the build's own in build/apt/debian-13. The table is read
for one Tcl line (--tcl, LAUNCHER_TCL): each row's facts of that line. A
package is built into build/packages/TARGET/NAME.work (TARGET-tcl9.0 for
9.0, and so on) and renamed to build/packages/TARGET/NAME
when complete, with a stamp of what it was made from; all of it happens
under an exclusive lock of build/packages/TARGET/NAME.lock, so two runs
never build the same package at once nor read one that is half made, and a
folder's packages build side by side.

Compiled packages are configured through the target's extension kit
(build/kit-TARGET): tclConfig.sh and tkConfig.sh that name the kit's own
directories, the stub libraries and Tcl's and Tk's public and private
headers, as a user builds an extension of their own.
"""

import base64
import concurrent.futures
import contextlib
import fcntl
import glob
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import command  # noqa: E402
import targets  # noqa: E402
import tcltk_lock  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TABLE = os.path.join(ROOT, "packages.json")
# target: configure's --host (None for a native build), from targets.json.
TARGETS = {row["name"]: (row["triple"] if row["toolchain"] else None)
           for row in targets.load()}
BUILD_KINDS = {"tea", "sqlite-tea", "installer", "tls", "scripts"}


class Refusal(Exception):
    """A package cannot be had for a target: the message says which and why."""


# ---- The table ---------------------------------------------------------------

def load_table(path=TABLE, tcl=None):
    """The table as it serves the Tcl line TCL (the default for None): each
    row that has a version for the line, the line's facts over the row's
    shared ones; the rows that have none in "refused", each with why."""
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    problems = table_problems(table)
    if problems:
        raise Refusal(f"{path}:\n  " + "\n  ".join(problems))
    return on_line(table, targets.line(tcl)["line"])


def line_names():
    return [row["line"] for row in targets.load_lines()]


def merged(shared, own):
    """SHARED with OWN over it, dictionaries merged key by key."""
    out = dict(shared)
    for key, value in own.items():
        out[key] = merged(shared[key], value) if isinstance(value, dict) and isinstance(
            shared.get(key), dict) else value
    return out


def on_line(table, line):
    """TABLE (packages.json as it stands) for the Tcl line LINE."""
    rows, refused = {}, {}
    for name, row in table["packages"].items():
        own = row["lines"][line]
        if "refused" in own:
            refused[name] = own["refused"]
        else:
            rows[name] = merged({k: v for k, v in row.items() if k != "lines"}, own)
    return dict(table, packages=rows, refused=refused, line=line)


def table_problems(table, lines=None):
    """What is wrong with TABLE, each problem naming its row (and its Tcl
    line). LINES: the Tcl lines of targets.json."""
    lines = lines or line_names()
    problems = []
    for name, row in sorted(table.get("packages", {}).items()):
        own = row.get("lines")
        if not isinstance(own, dict) or sorted(own) != sorted(lines) or not all(
                isinstance(v, dict) for v in own.values()):
            problems.append(f"{name}: lines must give each Tcl line ({', '.join(lines)}) its"
                            " facts (version, origin, files, ...), or why it is refused there")
            continue
        for line, facts in own.items():
            if "refused" in facts and (set(facts) != {"refused"} or not facts["refused"]):
                problems.append(f"{name} (Tcl {line}): refused says why, and nothing else")
    if problems:
        return problems
    # A fault of every line is the row's, named once; one of some lines is
    # named with each of them.
    per_line = {line: row_problems(on_line(table, line)) for line in lines}
    for line in lines:
        for problem in per_line[line]:
            on = [other for other in lines if problem in per_line[other]]
            if on == lines and line == lines[0]:
                problems.append(problem)
            elif on != lines:
                name, _, text = problem.partition(": ")
                problems.append(f"{name} (Tcl {line}): {text}")
    return problems


def row_problems(table):
    """What is wrong with the rows of TABLE as one Tcl line has them, each
    problem after its row's name and ": "."""
    problems = []
    rows = table.get("packages", {})
    for name, row in sorted(rows.items()):
        where = f"{name}:"
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_:]*", name):
            problems.append(f"{where} not a name package require takes")
        if not re.fullmatch(r"\d+(\.\d+)*", row.get("version", "")):
            problems.append(f"{where} version {row.get('version')!r} is not a version")
        origin = row.get("origin", {})
        if "binary" in origin or not origin.get("source"):
            problems.append(f"{where} origin names no source package: every package is"
                            " built from its source (no binary package is copied)")
        release = origin.get("release")
        if release not in RELEASES:
            problems.append(f"{where} origin's release {release!r} is none of Debian's"
                            f" {sorted(RELEASES)}")
        for extra in origin.get("also", []) if "source" in origin else []:
            if not isinstance(extra, dict) or not extra.get("source") or \
                    extra.get("release", release) not in RELEASES:
                problems.append(f"{where} origin's also {extra!r} names no source package"
                                " of a known release")
        test = row.get("test", {})
        if "suite" in test:
            sources = {origin.get("source")} | {e.get("source") for e in origin.get("also", [])
                                                if isinstance(e, dict)}
            if not isinstance(test["suite"], list) or not test["suite"] or any(
                    not isinstance(p, str) or p.split("/")[0] not in sources
                    for p in test["suite"]):
                problems.append(f"{where} test.suite must list directories, each beginning"
                                " with a source package of the origin")
        for key in ("left_out", "wine"):
            if key in test and (not isinstance(test[key], dict)
                                or not all(isinstance(v, str) and v for v in test[key].values())):
                problems.append(f"{where} test.{key} must give each file its reason")
        for test_name, how in test.get("skip", {}).items():
            if not isinstance(how, dict) or how.get("platform") not in ("unix", "windows", "both") \
                    or not how.get("why"):
                problems.append(f"{where} test.skip's {test_name} must name its platform"
                                " (unix, windows or both) and why")
        kind = row.get("build", {}).get("kind")
        if kind not in BUILD_KINDS:
            problems.append(f"{where} build kind {kind!r} is none of {sorted(BUILD_KINDS)}")
        elif kind == "scripts" and (not isinstance(row["build"].get("from"), list)
                                    or not row["build"]["from"]):
            problems.append(f"{where} build.from must list what of its source lib/ gets")
        targets = row.get("targets", [])
        unknown = sorted(set(targets) - set(TARGETS))
        if unknown:
            problems.append(f"{where} unknown targets {unknown}")
        not_for = row.get("not_for", {})
        for target in TARGETS:
            if target in targets and target in not_for:
                problems.append(f"{where} {target} is both a target and not one")
            elif target not in targets and not not_for.get(target):
                problems.append(f"{where} {target} is no target and no reason says why")
        files = row.get("files", [])
        if not files or any("/" in f or f in ("", ".", "..") for f in files):
            problems.append(f"{where} files must be directory names of lib/")
        for need in row.get("needs", []):
            if need not in rows:
                problems.append(f"{where} needs {need}, which the table has not got"
                                + (" on this line" if need in table.get("refused", {}) else ""))
        if not row.get("test", {}).get("smoke"):
            problems.append(f"{where} has no smoke test")
    seen = {}
    for name, row in sorted(rows.items()):
        for f in row.get("files", []):
            if f in seen:
                problems.append(f"{name}: lib/{f} is also {seen[f]}'s")
            seen[f] = name
    return problems


def parse_names(value):
    """LAUNCHER_PACKAGES as CMake spells a list: names split at ';' (or
    blanks), empty ones dropped."""
    return [n for n in re.split(r"[;\s]+", value) if n]


def select(table, names, target):
    """The rows NAMES stand for on TARGET, with what they need, in the
    order given (each once). Refuses names the table lacks and packages
    the target has not got, all in one refusal, each named with the target
    and the reason."""
    rows = table["packages"]
    chosen, problems = [], []

    def add(name, asked_by):
        if name in chosen:
            return
        chosen.append(name)
        if name in table.get("refused", {}):
            need = f" (needed by {asked_by})" if asked_by else ""
            problems.append(f"package {name}{need} is not available on Tcl {table['line']}:"
                            f" {table['refused'][name]}")
            return
        if name not in rows:
            problems.append(f"LAUNCHER_PACKAGES: {name} is not in the package table"
                            f" (packages.json has {', '.join(sorted(rows))})")
            return
        row = rows[name]
        if target not in row["targets"]:
            why = row.get("not_for", {}).get(target, "not in its targets")
            need = f" (needed by {asked_by})" if asked_by else ""
            problems.append(f"package {name}{need} is not available for {target}: {why}")
        for need in row.get("needs", []):
            add(need, name)

    for name in names:
        add(name, None)
    if problems:
        raise Refusal("\n".join(problems))
    return chosen


def names_per_target(table):
    return {t: [n for n, r in sorted(table["packages"].items(), key=lambda i: i[0].lower())
                if t in r["targets"]] for t in TARGETS}


# ---- ELF: what a shared library links ------------------------------------------

def elf_needed(path):
    """The DT_NEEDED names of the ELF file PATH, or None if it is no ELF
    file. Reads only the section headers, the dynamic section and its
    string table."""
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:4] != b"\x7fELF":
            return None
        is64, little = head[4] == 2, head[5] == 1
        e = "<" if little else ">"
        if is64:
            shoff, = struct.unpack_from(e + "Q", head, 0x28)
            shentsize, shnum = struct.unpack_from(e + "HH", head, 0x3A)
        else:
            shoff, = struct.unpack_from(e + "I", head, 0x20)
            shentsize, shnum = struct.unpack_from(e + "HH", head, 0x2E)
        f.seek(shoff)
        table = f.read(shentsize * shnum)
        sections = []
        for i in range(shnum):
            s = table[i * shentsize:(i + 1) * shentsize]
            if is64:
                _, kind, _, _, off, size, link = struct.unpack_from(e + "IIQQQQI", s)
            else:
                _, kind, _, _, off, size, link = struct.unpack_from(e + "IIIIIII", s)
            sections.append((kind, off, size, link))
        needed = []
        for kind, off, size, link in sections:
            if kind != 6:  # SHT_DYNAMIC
                continue
            f.seek(off)
            dyn = f.read(size)
            _, str_off, str_size, _ = sections[link]
            f.seek(str_off)
            strings = f.read(str_size)
            step = 16 if is64 else 8
            for at in range(0, len(dyn) - step + 1, step):
                tag, value = struct.unpack_from(e + ("qQ" if is64 else "iI"), dyn, at)
                if tag == 0:
                    break
                if tag == 1:  # DT_NEEDED
                    needed.append(strings[value:strings.index(b"\0", value)].decode())
        return needed


def links_tcl_or_tk(needed):
    return [n for n in needed if re.match(r"lib(tcl|tk)\d", n)]


def regular_files(top):
    """The regular files under TOP, sorted, at any depth (without
    recursion), never through a link and never opening another kind of
    file."""
    pending = [top]
    found = []
    while pending:
        directory = pending.pop()
        with os.scandir(directory) as entries:
            for entry in entries:
                if entry.is_dir(follow_symlinks=False):
                    pending.append(entry.path)
                elif entry.is_file(follow_symlinks=False):
                    found.append(entry.path)
    return sorted(found)


def static_problems(top):
    """Shared libraries under TOP that link Tcl or Tk directly: in a folder
    whose launcher holds Tcl and Tk, each would bring a second Tcl."""
    problems = []
    for path in regular_files(top):
        if not re.search(r"\.so(\.|$)", os.path.basename(path)):
            continue
        direct = links_tcl_or_tk(elf_needed(path) or [])
        if direct:
            problems.append(
                f"{os.path.relpath(path, top)} links {' and '.join(direct)} directly;"
                " the launcher holds Tcl and Tk itself, so build it with stubs"
                " (TEA's default: --enable-stubs, against the kit's tclConfig.sh)")
    return problems


# ---- Fetching ------------------------------------------------------------------

def run(command, cwd=None, log=None, env=None):
    """Runs COMMAND, its output into the file LOG (or standard error)."""
    out = open(log, "a", encoding="utf-8") if log else None
    try:
        if out:
            out.write(f"== {' '.join(command)}\n")
            out.flush()
        result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out or sys.stderr, stderr=subprocess.STDOUT, env=env)
    finally:
        if out:
            out.close()
    if result.returncode != 0:
        tail = ""
        if log:
            with open(log, encoding="utf-8", errors="replace") as f:
                tail = "".join(f.readlines()[-30:])
        raise Refusal(f"{' '.join(command)} failed (status {result.returncode})"
                      + (f"; the end of {log}:\n{tail}" if tail else ""))


def sources_dir():
    return os.path.join(ROOT, "build", "sources")


# The Debian releases a row may come from, by number, and their suites'
# names. The machine's own release is fetched through its apt sources; any
# other through a private apt configuration (private_apt).
RELEASES = {"12": "bookworm", "13": "trixie"}
MACHINE_RELEASE = "12"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
APT_SOURCES = ["/etc/apt/sources.list", "/etc/apt/sources.list.d"]


def apt_entries(texts):
    """(URI, suite) of every deb or deb-src entry in TEXTS, the contents of
    apt's sources files, one-line (.list) or deb822 (.sources), in order."""
    entries = []
    for text in texts:
        for line in text.splitlines():
            words = re.sub(r"\[[^]]*\]", " ", line.split("#")[0]).split()
            if len(words) >= 3 and words[0] in ("deb", "deb-src"):
                entries.append((words[1], words[2]))
        for paragraph in re.split(r"\n\s*\n", text):
            fields = {}
            for line in paragraph.splitlines():
                m = re.match(r"([A-Za-z-]+):\s*(.*)$", line)
                if m and not line.startswith("#"):
                    fields[m.group(1).lower()] = m.group(2).split()
            if fields.get("uris") and set(fields.get("types", [])) & {"deb", "deb-src"}:
                entries += [(u, s) for u in fields["uris"] for s in fields.get("suites", [])]
    return entries


def private_sources(entries, release):
    """The sources list of RELEASE's source packages: deb-src lines naming
    the archives the machine's entries (ENTRIES) name for its own release,
    with RELEASE's suites in place of its own (bookworm-updates becomes
    trixie-updates), signed by the Debian archive keyring."""
    own, other = RELEASES[MACHINE_RELEASE], RELEASES[release]
    lines = []
    for uri, suite in entries:
        if suite == own or suite.startswith(own + "-"):
            line = f"deb-src [signed-by={KEYRING}] {uri} {other + suite[len(own):]} main"
            if line not in lines:
                lines.append(line)
    if not lines:
        raise Refusal(f"no entry of the machine's apt sources names Debian {MACHINE_RELEASE}'s"
                      f" archive ({own}), from which Debian {release}'s would be derived")
    return "\n".join(lines) + "\n"


def machine_apt_texts():
    texts = []
    for place in APT_SOURCES:
        paths = [place] if os.path.isfile(place) else sorted(
            glob.glob(os.path.join(place, "*.list")) + glob.glob(os.path.join(place, "*.sources")))
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as f:
                texts.append(f.read())
    return texts


def apt_options(release):
    """apt-get's options for RELEASE: none for the machine's own, else those
    of build/apt/debian-RELEASE/, a configuration of the build's own (its
    sources list, package lists and cache), made on first use. The
    machine's apt sources are read, never changed."""
    if release == MACHINE_RELEASE:
        return []
    top = os.path.join(ROOT, "build", "apt", f"debian-{release}")
    sources = os.path.join(top, "sources.list")
    options = ["-o", f"Dir::Etc::SourceList={sources}", "-o", "Dir::Etc::SourceParts=/dev/null",
               "-o", f"Dir::State::Lists={top}/lists", "-o", f"Dir::Cache={top}/cache"]
    if not os.path.isfile(KEYRING):
        raise Refusal(f"{KEYRING} is missing (Debian's debian-archive-keyring):"
                      f" Debian {release}'s package lists cannot be verified")
    with locked(top + ".lock"):
        text = private_sources(apt_entries(machine_apt_texts()), release)
        current = None
        if os.path.isfile(sources):
            with open(sources, encoding="utf-8") as f:
                current = f.read()
        if current != text or not glob.glob(os.path.join(top, "lists", "*Sources*")):
            os.makedirs(os.path.join(top, "lists", "partial"), exist_ok=True)
            os.makedirs(os.path.join(top, "cache", "archives", "partial"), exist_ok=True)
            with open(sources + ".new", "w", encoding="utf-8") as f:
                f.write(text)
            os.replace(sources + ".new", sources)
            run(["apt-get", "-q", *options, "update"])
    return options


def refresh_lists(release):
    """Package lists anew, once a fetch found them stale."""
    if release == MACHINE_RELEASE:
        run((["sudo"] if os.geteuid() != 0 else []) + ["apt-get", "-q", "update"])
    else:
        run(["apt-get", "-q", *apt_options(release), "update"])


def apt(args, cwd, release=MACHINE_RELEASE):
    """apt-get ARGS in CWD for RELEASE, refreshing the package lists once if
    the first try fails (they may predate the deb-src entry, or the archive
    may have moved on)."""
    if os.geteuid() == 0:
        with contextlib.suppress(KeyError, OSError):
            import pwd
            os.chown(cwd, pwd.getpwnam("_apt").pw_uid, -1)
    try:
        run(["apt-get", "-q", *apt_options(release), *args], cwd=cwd)
    except Refusal:
        refresh_lists(release)
        run(["apt-get", "-q", *apt_options(release), *args], cwd=cwd)


def upstream_version(debian_version):
    """The upstream part of a Debian version: no epoch, no Debian revision,
    no repacking suffix (1:2.0.1+dfsg1-2 is 2.0.1)."""
    version = debian_version.split(":", 1)[-1]
    if "-" in version:
        version = version.rsplit("-", 1)[0]
    return re.split(r"[+~]", version)[0]


def version_matches(wanted, debian_version):
    """Whether a Debian version is of the upstream version WANTED, or of a
    later release of the line WANTED names (3.0 takes 3.0.17)."""
    upstream = upstream_version(debian_version)
    return upstream == wanted or upstream.startswith(wanted + ".")


def dsc_complete(dsc):
    """True when every file DSC lists lies beside it with its SHA-256."""
    with open(dsc, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^Checksums-Sha256:\n((?: .*\n?)+)", text, re.M)
    if not m:
        return False
    for line in m.group(1).splitlines():
        digest, _, name = line.split()
        path = os.path.join(os.path.dirname(dsc), name)
        if not os.path.isfile(path) or file_hash(path) != digest:
            return False
    return True


def dsc_version(dsc):
    return os.path.basename(dsc)[:-len(".dsc")].split("_", 1)[1]


def served_versions(name, release):
    """The versions of the source package NAME that RELEASE's package lists
    offer."""
    out = subprocess.run(["apt-cache", *apt_options(release), "showsrc", name],
                         capture_output=True, text=True)
    found, package = [], None
    for line in out.stdout.splitlines():
        if line.startswith("Package: "):
            package = line.split()[1]
        elif line.startswith("Version: ") and package == name:
            found.append(line.split()[1])
    return found


def source_package(name, version, release=MACHINE_RELEASE):
    """The complete .dsc of the source package NAME at the upstream version
    VERSION from Debian RELEASE, with whatever Debian revision the release
    serves, downloaded once into build/sources (apt verifies what it
    fetches against the release's signed lists). Refuses another upstream
    version, naming both."""
    dl = sources_dir()
    os.makedirs(dl, exist_ok=True)

    def have():
        found = sorted((d for d in glob.glob(os.path.join(dl, glob.escape(name) + "_*.dsc"))
                        if version_matches(version, dsc_version(d))), key=version_key)
        return found[-1] if found and dsc_complete(found[-1]) else None

    dsc = have()
    if dsc:
        return dsc
    served = served_versions(name, release)
    if not any(version_matches(version, v) for v in served):
        refresh_lists(release)
        served = served_versions(name, release)
    matching = sorted((v for v in served if version_matches(version, v)), key=version_key)
    if not matching:
        raise Refusal(f"Debian {release} serves the source package {name} at"
                      f" {', '.join(served) or 'no version'}, not at {version}, which"
                      " packages.json names")
    with locked(os.path.join(dl, ".download.lock")):
        dsc = have()
        if not dsc:
            apt(["source", "--download-only", f"{name}={matching[-1]}"], dl, release)
            dsc = have()
    if not dsc:
        raise Refusal(f"the source package {name} {matching[-1]} did not download completely")
    return dsc


def row_sources(row):
    """The .dsc files of ROW's origin: its source package, then those it
    also needs ({"source", "version", "release"}, the row's own version and
    release unless given)."""
    origin = row["origin"]
    release = origin.get("release", MACHINE_RELEASE)
    dscs = [source_package(origin["source"], origin.get("version", row["version"]), release)]
    for extra in origin.get("also", []):
        dscs.append(source_package(extra["source"], extra.get("version", row["version"]),
                                   extra.get("release", release)))
    return dscs


def row_without_patches(row):
    """{source package: {Debian patch: why}} of the patches ROW's origin
    leaves out (without_patches, of the origin or an entry of also)."""
    origin = row["origin"]
    found = {origin["source"]: origin.get("without_patches", {})}
    for extra in origin.get("also", []):
        found[extra["source"]] = extra.get("without_patches", {})
    return {k: v for k, v in found.items() if v}


def version_key(path):
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", os.path.basename(path))]


def file_hash(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# ---- Locks and the cache -------------------------------------------------------

@contextlib.contextmanager
def locked(path):
    """Holds an exclusive lock of the file PATH (made if missing)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def made_anew(final, stamp, make):
    """FINAL as MAKE(work) makes it, reused while its stamp is STAMP. MAKE
    fills a fresh FINAL.work, renamed into place only when complete. The
    caller holds the lock."""
    stamp_file = os.path.join(final, ".complete")
    if os.path.isfile(stamp_file):
        with open(stamp_file, encoding="utf-8") as f:
            if f.read() == stamp:
                return final
    work = final + ".work"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    make(work)
    with open(os.path.join(work, ".complete"), "w", encoding="utf-8") as f:
        f.write(stamp)
    old = final + ".old"
    shutil.rmtree(old, ignore_errors=True)
    if os.path.lexists(final):
        os.rename(final, old)
    os.rename(work, final)
    shutil.rmtree(old, ignore_errors=True)
    return final


def tcltk_prefix(target, line):
    return targets.tcltk_prefix(target, ROOT, line)


def line_dir(target, line):
    """TARGET's name for what is built on the Tcl line LINE: each line's
    packages and kit in places of their own."""
    return target + targets.line(line)["suffix"]


# (target, Tcl line): a descriptor holding the shared lock of its Tcl/Tk
# build, taken here for the rest of this process.
TAKEN_TCLTK = {}


def ensure_tcltk(target, line, held=()):
    """TARGET's Tcl/Tk build of LINE, built if need be and held (the shared
    lock of tcltk_lock) until this process ends, so that no run rebuilds it
    meanwhile. HELD: the (target, line) builds the caller holds already (a
    second lock, taken here, would wait on the first whenever the build is
    rebuilt)."""
    if (target, line) not in held and (target, line) not in TAKEN_TCLTK:
        TAKEN_TCLTK[target, line] = tcltk_lock.tcltk_ready(target, line)[0]
    return tcltk_prefix(target, line)


# ---- The extension kit ---------------------------------------------------------

KIT_README = """\
The extension kit for {target}: Tcl {tcl} and Tk {tk} as the launcher's folder holds them.
  include/                    tcl.h, tk.h and the private headers (tclInt.h, tkInt.h, ...)
  lib/                        the stub libraries{imports}
  lib/tclConfig.sh, lib/tkConfig.sh   name this directory, wherever it lies
  lib/kit.mk                  the compiler and flags of the skeleton's Makefile
  skeleton/                   an extension of one command (example.c) and its Makefile
Build the skeleton (or a copy of it, your own extension) against it, in any directory:
  make -f KIT/skeleton/Makefile KIT=KIT install LIB=APPDIR/lib
Build a TEA extension against it:
  ./configure --with-tcl=KIT/lib --with-tk=KIT/lib{host} && make
  make install-binaries install-libraries prefix=DIR exec_prefix=DIR
"""
# The skeleton the kit carries (skeleton/), and what its Makefile reads of
# the target (lib/kit.mk): the compiler, the flags, the stub libraries.
KIT_SKELETON = os.path.join(os.path.dirname(os.path.realpath(__file__)), "kit-skeleton")
KIT_MAKE = """\
# The extension kit for {target}: what skeleton/Makefile builds with. $(KIT) is
# the kit's directory, which the Makefile is given.
KIT_TARGET = {target}
KIT_CC = {cc}
KIT_CFLAGS = -DUSE_TCL_STUBS -DUSE_TK_STUBS{pic}
KIT_LDFLAGS = -shared -s{ldflags}
KIT_STUBS = $(KIT)/lib/{tkstub} $(KIT)/lib/{tclstub}
KIT_LIB_PREFIX = {prefix}
KIT_LIB_SUFFIX = {suffix}
"""


def mingw_cc(host):
    """The mingw-w64 compiler of HOST: its win32 threading model where it is
    there, so that nothing it builds needs libwinpthread's DLL."""
    return f"{host}-gcc-win32" if shutil.which(f"{host}-gcc-win32") else f"{host}-gcc"


def kit_make(target, tclstub, tkstub):
    """lib/kit.mk of TARGET's kit, whose stub libraries are TCLSTUB and
    TKSTUB."""
    host = TARGETS[target]
    windows = host is not None
    return KIT_MAKE.format(
        target=target, cc=mingw_cc(host) if windows else "gcc",
        pic="" if windows else " -fPIC",
        # No link time in a DLL: the same sources give the same bytes.
        ldflags=" -static-libgcc -Wl,--no-insert-timestamp" if windows else "",
        tkstub=tkstub, tclstub=tclstub,
        prefix="" if windows else "lib", suffix=".dll" if windows else ".so")


def skeleton_hash():
    h = hashlib.sha256()
    for name in sorted(os.listdir(KIT_SKELETON)):
        h.update(name.encode() + b"\0")
        with open(os.path.join(KIT_SKELETON, name), "rb") as f:
            h.update(f.read() + b"\0")
    return h.hexdigest()[:16]


def config_values(path):
    """The VAR='value' assignments of a tclConfig.sh, in order."""
    values = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"([A-Z_0-9]+)=(.*)$", line.rstrip("\n"))
            if m:
                value = m.group(2)
                if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                    value = value[1:-1]
                values.append((m.group(1), value))
    return values


def library_names(values, which):
    """The library and the stub library of a tclConfig.sh/tkConfig.sh
    (WHICH: TCL or TK) as the linker names them (tcl86, tcl9.0, tcl9tk90,
    ...): each line and target names its own, and the build's file says
    them, by their files (libtcl86.dll.a, the import library, on Windows;
    its TCL_LIB_FLAG is empty there)."""
    given = dict(values)
    return tuple(re.fullmatch(r"lib(.+?)(\.dll)?\.a", given[f"{which}_{kind}"]).group(1)
                 for kind in ("LIB_FILE", "STUB_LIB_FILE"))


def kit_config(values, which, windows, kit_var):
    """A tclConfig.sh/tkConfig.sh (WHICH: TCL or TK) whose paths are the
    kit's: the directory the config file is read from, which configure
    names ${TCL_BIN_DIR} (${TK_BIN_DIR}) when it reads it, or the kit's
    place when it was laid out. Every path-valued entry of VALUES is
    rewritten; the others are kept."""
    lib, stub = library_names(values, which)
    paths = {
        "PREFIX": "${KIT}", "EXEC_PREFIX": "${KIT}", "SRC_DIR": "${KIT}",
        "INCLUDE_SPEC": "-I${KIT}/include",
        "LIB_SPEC": f"-L${{KIT}}/lib -l{lib}", "BUILD_LIB_SPEC": f"-L${{KIT}}/lib -l{lib}",
        "STUB_LIB_SPEC": f"-L${{KIT}}/lib -l{stub}", "BUILD_STUB_LIB_SPEC": f"-L${{KIT}}/lib -l{stub}",
        "STUB_LIB_PATH": f"${{KIT}}/lib/lib{stub}.a", "BUILD_STUB_LIB_PATH": f"${{KIT}}/lib/lib{stub}.a",
        "PACKAGE_PATH": "${KIT}/lib", "LD_SEARCH_FLAGS": "", "CC_SEARCH_FLAGS": "",
        "BIN_DIR": "${KIT}/lib", "LIB_FLAG": f"-l{lib}", "STUB_LIB_FLAG": f"-l{stub}",
    }
    lines = [f"# {which.title()}'s configuration for building extensions, from the extension kit.",
             "# The kit is the directory above the one this file lies in, which",
             "# configure names when it reads the file.",
             f'{kit_var}="${{{which}_BIN_DIR:+${{{which}_BIN_DIR%/*}}}}"',
             f'{kit_var}="${{{kit_var}:-@KIT@}}"']
    for name, value in values:
        short = name[len(which) + 1:] if name.startswith(which + "_") else None
        if short in paths:
            value = paths[short]
            lines.append(f'{name}="{value}"'.replace("${KIT}", f"${{{kit_var}}}"))
        else:
            lines.append(f"{name}='{value}'")
    return "\n".join(lines) + "\n"


def make_kit(target, line, work, held=()):
    """Lays out TARGET's kit of the Tcl line LINE in WORK from the Tcl/Tk
    build and the private headers of the sources it was built from."""
    windows = targets.target(target)["tcltk"] == "windows-dll"
    prefix = ensure_tcltk(target, line, held)
    sources = targets.line(line)["sources"]
    os.makedirs(os.path.join(work, "include"))
    os.makedirs(os.path.join(work, "lib"))
    for h in glob.glob(os.path.join(prefix, "include", "*.h")):
        shutil.copy2(h, os.path.join(work, "include"))
    platform = "win" if windows else "unix"
    with tempfile.TemporaryDirectory(dir=os.path.join(ROOT, "build")) as scratch:
        for which in ("tcl", "tk"):
            pkg = sources[which]["package"]
            src = os.path.join(scratch, pkg)
            unpack_source(source_package(pkg, sources[which]["version"],
                                         sources[which]["release"]), src)
            for sub in ("generic", platform):
                for h in sorted(glob.glob(os.path.join(src, sub, "*.h"))):
                    dest = os.path.join(work, "include", os.path.basename(h))
                    if not os.path.exists(dest):
                        shutil.copy2(h, dest)
            if which == "tk" and windows:
                # tkWinInt.h and its kin include X11's headers as Tk brings them.
                xdir = os.path.join(src, "xlib", "X11")
                if os.path.isdir(xdir) and not os.path.isdir(os.path.join(work, "include", "X11")):
                    shutil.copytree(xdir, os.path.join(work, "include", "X11"))
    stubs = []
    for which, var in (("TCL", "TCL_KIT_DIR"), ("TK", "TK_KIT_DIR")):
        values = config_values(os.path.join(prefix, "lib", which.lower() + "Config.sh"))
        lib, stub = library_names(values, which)
        stubs.append(f"lib{stub}.a")
        for name in [f"lib{stub}.a"] + ([f"lib{lib}.dll.a"] if windows else []):
            shutil.copy2(os.path.join(prefix, "lib", name), os.path.join(work, "lib", name))
        text = kit_config(values, which, windows, var)
        with open(os.path.join(work, "lib", which.lower() + "Config.sh"), "w",
                  encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(work, "lib", "kit.mk"), "w", encoding="utf-8") as f:
        f.write(kit_make(target, *stubs))
    shutil.copytree(KIT_SKELETON, os.path.join(work, "skeleton"))
    host = TARGETS[target]
    with open(os.path.join(work, "README.txt"), "w", encoding="utf-8") as f:
        f.write(KIT_README.format(target=target, tcl=line, tk=line,
                                  imports=" and import libraries" if windows else "",
                                  host=f" --host={host}" if host else ""))


def kit(target, line=None, held=()):
    """build/kit-TARGET (and its line's suffix), made once for each Tcl/Tk
    build."""
    line = targets.line(line)["line"]
    final = os.path.join(ROOT, "build", f"kit-{line_dir(target, line)}")
    prefix = tcltk_prefix(target, line)
    with locked(final + ".lock"):
        ensure_tcltk(target, line, held)
        with open(os.path.join(prefix, ".complete"), encoding="utf-8") as f:
            stamp = "kit " + f.read().strip() + " " + own_hash() + " " + skeleton_hash()

        def make(work):
            make_kit(target, line, work, held)
            fill_kit_place(work, final)

        return made_anew(final, stamp, make)


def lay_out_kit(target, outdir, line=None, held=()):
    """Copies TARGET's kit of the Tcl line LINE to OUTDIR (new or empty)
    and names OUTDIR in its config files, for tools that read them without
    configure. HELD: as ensure_tcltk's."""
    source = kit(target, line, held)
    if os.path.lexists(outdir) and (not os.path.isdir(outdir) or os.path.islink(outdir)
                                    or os.listdir(outdir)):
        raise Refusal(f"{outdir} exists and is not an empty directory")
    shutil.copytree(source, outdir, symlinks=False, dirs_exist_ok=True)
    os.unlink(os.path.join(outdir, ".complete"))
    fill_kit_place(outdir, outdir, source)
    return outdir


def fill_kit_place(kit_dir, place, was=None):
    """Names PLACE as the kit in KIT_DIR's config files, where they name the
    kit WAS (a copy's source, or none yet: @KIT@)."""
    def quoted(path):
        return path.replace('"', '\\"').replace("$", "\\$")
    for name in ("tclConfig.sh", "tkConfig.sh"):
        path = os.path.join(kit_dir, "lib", name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("@KIT@" if was is None else quoted(was), quoted(place)))


def own_hash():
    h = hashlib.sha256()
    with open(os.path.realpath(__file__), "rb") as f:
        h.update(f.read())
    return h.hexdigest()[:16]


# ---- Building the packages -----------------------------------------------------

def unpack_source(dsc, dest):
    run(["dpkg-source", "--no-check", "-x", dsc, dest], log=None)


def source_name(dsc):
    return os.path.basename(dsc).split("_", 1)[0]


def unpack_sources(dscs, scratch, without_patches={}):
    """Each of DSCS unpacked into SCRATCH/SOURCE-PACKAGE/: {source package:
    its tree}. The paths a row names in its sources (build.modules,
    test.suite) begin with the source package's name. Debian's patches are
    applied, but for those WITHOUT_PATCHES names ({source package: {patch:
    why}})."""
    trees = {}
    os.makedirs(scratch, exist_ok=True)
    for dsc in dscs:
        tree = trees[source_name(dsc)] = os.path.join(scratch, source_name(dsc))
        without = without_patches.get(source_name(dsc))
        if not without:
            unpack_source(dsc, tree)
            apply_patches(own_patches(source_name(dsc)), tree)
            continue
        # Debian's patches but those: the series in its order.
        run(["dpkg-source", "--no-check", "--skip-patches", "-x", dsc, tree])
        patches = os.path.join(tree, "debian", "patches")
        with open(os.path.join(patches, "series"), encoding="utf-8") as f:
            series = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
        missing = sorted(set(without) - set(series))
        if missing:
            raise Refusal(f"{os.path.basename(dsc)} has no patch {', '.join(missing)},"
                          " which packages.json leaves out")
        apply_patches([os.path.join(patches, p) for p in series if p not in without]
                      + own_patches(source_name(dsc)), tree)
    return trees


def own_patches(source):
    """Our patches of the source package SOURCE (patches/SOURCE/*.patch),
    applied after Debian's, in the order of their names."""
    return sorted(glob.glob(os.path.join(ROOT, "patches", glob.escape(source), "*.patch")))


def apply_patches(paths, tree):
    for path in paths:
        with open(path, "rb") as f:
            if subprocess.run(["patch", "-p1", "-s", "-N"], cwd=tree, stdin=f).returncode:
                raise Refusal(f"{path} does not apply to {tree}")


def toolchain_env(target, work):
    """The environment a build for TARGET runs in: the target's compilers,
    and WORK, where it builds, mapped out of what is compiled in (__FILE__,
    debugging information), so that no build path reaches a binary."""
    host = TARGETS[target]
    env = {k: v for k, v in os.environ.items()
           if k not in ("CFLAGS", "CPPFLAGS", "LDFLAGS", "LIBS", "TCL_LIBRARY", "TK_LIBRARY")}
    env["CFLAGS"] = f"-O2 -ffile-prefix-map={work}=."
    if host:
        env.update(CC=mingw_cc(host), AR=f"{host}-ar", RANLIB=f"{host}-ranlib", RC=f"{host}-windres")
    return env


def configure_with_kit(target, srcdir, builddir, kit_dir, extra, log, more_env=None,
                       install=("install-binaries", "install-libraries")):
    """TEA's configure as a user runs it against the kit, then make and
    make INSTALL."""
    host = TARGETS[target]
    env = toolchain_env(target, os.path.dirname(builddir))
    env.update(more_env or {})
    command = [os.path.join(srcdir, "configure"), f"--with-tcl={kit_dir}/lib",
               f"--with-tk={kit_dir}/lib", "--enable-threads", "--enable-shared",
               f"--prefix={builddir}/install", f"--exec-prefix={builddir}/install", *extra]
    if host:
        command.append(f"--host={host}")
    run(command, cwd=builddir, log=log, env=env)
    run(["make", "-j4"], cwd=builddir, log=log, env=env)
    run(["make", *install], cwd=builddir, log=log, env=env)
    return env


def build_tea(target, line, name, row, work, src, log, more_env=None, held=()):
    host = TARGETS[target]
    if host and row["build"].get("windows_cxx"):
        # C++ through the C compiler's variable, as TEA compiles every source
        # with it; its runtime linked in, so the DLL imports only Windows'.
        cxx = f"{host}-g++-win32" if shutil.which(f"{host}-g++-win32") else f"{host}-g++"
        more_env = dict(more_env or {}, CC=cxx, LDFLAGS="-static-libstdc++ -static-libgcc")
    builddir = os.path.join(work, ".build")
    os.makedirs(builddir)
    kit_dir = kit(target, line, held)
    configure_with_kit(target, src, builddir, kit_dir, row["build"].get("configure", []), log,
                       more_env, row["build"].get("install", ["install-binaries",
                                                             "install-libraries"]))
    installed = os.path.join(builddir, "install", "lib")
    for f in row["files"]:
        if f not in row["build"].get("modules", {}):
            # Stub libraries and *Config.sh serve building other
            # extensions against this one, not running it.
            shutil.copytree(os.path.join(installed, f), os.path.join(work, f),
                            ignore=shutil.ignore_patterns("*.a", "*Config.sh"))
    shutil.rmtree(builddir)
    strip_binaries(target, work, log)


# OpenSSL's Configure target for each of ours, its options there, and what
# its static libraries need beside them in a shared library. On Linux the
# system's configuration and CA certificates (/usr/lib/ssl, which Debian
# links to /etc/ssl) are OpenSSL's own, and none of OpenSSL's symbols is
# exported: a process that also has the system's libssl would get a mix of
# the two. On Windows, ws2_32 and crypt32 are the system's; libssp stands
# behind tls's own -fstack-protector-all, linked in statically.
OPENSSL = {
    "linux-x86_64": ("linux-x86_64", ["--prefix=/usr", "--openssldir=/usr/lib/ssl"],
                     ["-Wl,--exclude-libs,ALL"], ["-lpthread"]),
    "windows-x86": ("mingw", [], [], ["-lws2_32", "-lcrypt32", "-luser32", "-ladvapi32",
                                      "-Wl,-Bstatic", "-lssp", "-Wl,-Bdynamic"]),
    "windows-x64": ("mingw64", [], [], ["-lws2_32", "-lcrypt32", "-luser32", "-ladvapi32",
                                        "-Wl,-Bstatic", "-lssp", "-Wl,-Bdynamic"]),
}


def ca_bundle(certdata, blacklist=""):
    """The PEM bundle of the certificates CERTDATA (Mozilla's certdata.txt,
    as Debian's ca-certificates carries it) trusts to identify servers,
    each after a comment with its label; none that BLACKLIST (its
    blacklist.txt) names. As Debian's certdata2pem.py chooses them."""
    objects, current, field, octets = [], None, None, None
    for line in certdata.split("BEGINDATA", 1)[-1].splitlines():
        if octets is not None:
            if line.startswith("END"):
                current[field], octets = bytes(octets), None
            else:
                octets += [int(o, 8) for o in re.findall(r"\\([0-3][0-7][0-7])", line)]
            continue
        if line.startswith("#"):
            continue
        if not line.strip():
            current = None
            continue
        if line.startswith("CKA_CLASS"):
            current = {}
            objects.append(current)
        if current is None:
            continue
        parts = line.strip().split(" ", 2)
        field = parts[0]
        if len(parts) > 1 and parts[1] == "MULTILINE_OCTAL":
            octets = []
        else:
            current[field] = parts[2] if len(parts) > 2 else None
    refused = {line.split("#", 1)[0].strip() for line in blacklist.splitlines()} - {""}
    trusted = {o["CKA_LABEL"] for o in objects if o.get("CKA_CLASS") == "CKO_NSS_TRUST"
               and o.get("CKA_TRUST_SERVER_AUTH") == "CKT_NSS_TRUSTED_DELEGATOR"
               and o.get("CKA_LABEL") not in refused}
    pems = []
    for o in objects:
        if o.get("CKA_CLASS") == "CKO_CERTIFICATE" and o.get("CKA_LABEL") in trusted:
            encoded = base64.b64encode(o["CKA_VALUE"]).decode()
            body = "\n".join(encoded[i:i + 64] for i in range(0, len(encoded), 64))
            pems.append(f"# {o['CKA_LABEL'][1:-1]}\n-----BEGIN CERTIFICATE-----\n{body}\n"
                        "-----END CERTIFICATE-----\n")
    return "".join(pems)


def add_ca_bundle(target, row, work, trees):
    """The CA bundle build.ca_bundle names, on its targets: Mozilla's
    certificates from Debian's ca-certificates, the default CA file of the
    row's tls::socket (where OpenSSL has no trust store it reads)."""
    bundle = row["build"].get("ca_bundle")
    if not bundle or target not in bundle["targets"]:
        return
    mozilla = os.path.join(trees[bundle["source"]], "mozilla")
    texts = []
    for name in ("certdata.txt", "blacklist.txt"):
        path = os.path.join(mozilla, name)
        with open(path, encoding="utf-8") if os.path.isfile(path) else io.StringIO() as f:
            texts.append(f.read())
    pem = ca_bundle(*texts)
    if pem.count("BEGIN CERTIFICATE") < 50:
        raise Refusal(f"{mozilla}/certdata.txt gave {pem.count('BEGIN CERTIFICATE')}"
                      " certificates: not Mozilla's list as Debian carries it")
    with open(os.path.join(work, bundle["file"]), "w", encoding="utf-8") as f:
        f.write(pem)


OPENSSL_LIBRARIES = ("libssl.a", "libcrypto.a")


def build_openssl(target, dsc, without_patches, log):
    """OpenSSL's static libraries (no programs, no shared libraries, no
    tests) for TARGET from the source package DSC, with its headers, in
    build/packages/openssl/TARGET/: built once for every Tcl line, as
    nothing of Tcl is in them, under a lock of their own. Returns the
    variables that make tls's configure link them in, and the libraries."""
    configure_target, options, before, after = OPENSSL[target]
    final = os.path.join(ROOT, "build", "packages", "openssl", target)
    stamp = json.dumps({"source": os.path.basename(dsc), "without": without_patches,
                        "patches": {os.path.relpath(p, ROOT): file_hash(p)
                                    for p in own_patches(source_name(dsc))},
                        "target": OPENSSL[target], "tool": own_hash()}, sort_keys=True)

    def make(work):
        src = unpack_sources([dsc], os.path.join(work, ".src"),
                             {source_name(dsc): without_patches})[source_name(dsc)]
        env = toolchain_env(target, work)
        run(["perl", "./Configure", configure_target, "no-shared", "no-tests", *options,
             *env.pop("CFLAGS").split()], cwd=src, log=log, env=env)
        run(["make", "-j4", "build_libs"], cwd=src, log=log, env=env)
        for name in (*OPENSSL_LIBRARIES, "include"):
            os.rename(os.path.join(src, name), os.path.join(work, name))
        shutil.rmtree(os.path.join(work, ".src"))

    with locked(final + ".lock"):
        made_anew(final, stamp, make)
    libraries = [os.path.join(final, name) for name in OPENSSL_LIBRARIES]
    return {"TCLTLS_SSL_INCLUDES": f"-I{final}/include", "TCLTLS_SSL_CFLAGS": "",
            "TCLTLS_SSL_LIBS": " ".join([*before, "-Wl,--start-group", *libraries, *after,
                                         "-Wl,--end-group"])}, libraries


def sqlite_tea_source(src, version, log):
    """The sqlite3 source tree's TEA directory with the amalgamation and the
    Tcl interface in it (tclsqlite3.c, which the sources' own build makes
    with a Tcl shell as its build tool), and its configure made. The TEA
    directory names an older release than the sources' (3.40.0 in 3.40.1),
    which would become the package's version: it is given VERSION."""
    run(["./configure", "--disable-tcl", "--disable-readline"], cwd=src, log=log)
    run(["make", "-j4", "tclsqlite3.c"], cwd=src, log=log)
    tea = os.path.join(src, "autoconf", "tea")
    os.makedirs(os.path.join(tea, "generic"), exist_ok=True)
    shutil.copy2(os.path.join(src, "tclsqlite3.c"), os.path.join(tea, "generic", "tclsqlite3.c"))
    configure_ac = os.path.join(tea, "configure.ac")
    with open(configure_ac, encoding="utf-8") as f:
        text = f.read()
    text, count = re.subn(r"AC_INIT\(\[sqlite\], *\[[0-9.]+\]\)",
                          f"AC_INIT([sqlite],[{version}])", text)
    if count != 1:
        raise Refusal(f"{configure_ac}: no AC_INIT([sqlite],[...]) to give version {version}")
    with open(configure_ac, "w", encoding="utf-8") as f:
        f.write(text)
    run(["autoconf"], cwd=tea, log=log)
    return tea


# The build's own Tcl shell: the static Linux Tcl of a line and its script
# library, for the scripts a package's build runs (tcllib's and tklib's
# installers), so that no Tcl of the machine's is needed or used.
TCL_SHELL_C = """\
#include <tcl.h>

static int InitShell(Tcl_Interp *interp) { return Tcl_Init(interp); }

int main(int argc, char **argv) {
    Tcl_Main(argc, argv, InitShell);
    return 0;
}
"""


def build_host():
    """The target whose Tcl/Tk build runs here: the native static one."""
    return next(t for t, host in TARGETS.items()
                if host is None and targets.target(t)["tcltk"] == "static")


def tcl_shell(line, log, held=()):
    """The build's Tcl shell of LINE, made once for each Tcl/Tk build, with
    the environment that gives it its script library]."""
    native = build_host()
    prefix = ensure_tcltk(native, line, held)
    final = os.path.join(ROOT, "build", "packages", line_dir(native, line), ".tclsh")
    values = dict(config_values(os.path.join(prefix, "lib", "tclConfig.sh")))
    lib, _ = library_names(values.items(), "TCL")
    with open(os.path.join(prefix, ".complete"), encoding="utf-8") as f:
        stamp = "tclsh " + f.read().strip() + " " + hashlib.sha256(
            TCL_SHELL_C.encode()).hexdigest()

    def make(work):
        with open(os.path.join(work, "tclsh.c"), "w", encoding="utf-8") as f:
            f.write(TCL_SHELL_C)
        run(["gcc", "-O2", "-o", os.path.join(work, "tclsh"), os.path.join(work, "tclsh.c"),
             f"-I{prefix}/include", f"-L{prefix}/lib", f"-l{lib}",
             *values["TCL_LIBS"].split()], log=log)

    with locked(final + ".lock"):
        made_anew(final, stamp, make)
    env = {k: v for k, v in os.environ.items() if k not in ("TCLLIBPATH", "TK_LIBRARY")}
    env["TCL_LIBRARY"] = os.path.join(prefix, "lib", f"tcl{line}")
    return [os.path.join(final, "tclsh")], env


def build_installer(row, work, src, log, shell):
    """tcllib's and tklib's installer.tcl, run by SHELL (the command and its
    environment): their modules' Tcl scripts, no applications, examples or
    documents."""
    dest = os.path.join(work, row["files"][0])
    command, env = shell
    run([*command, "installer.tcl", "-no-wait", "-no-gui", "-no-html", "-no-nroff",
         "-no-examples", "-no-apps", "-pkg-path", dest], cwd=src, log=log, env=env)


def build_scripts(row, work, src):
    """A package of Tcl scripts alone: what build.from names in its source
    tree SRC (files and directories, glob patterns of its top, as Debian's
    install file names them) into the row's directory of lib/."""
    dest = os.path.join(work, row["files"][0])
    os.makedirs(dest)
    for pattern in row["build"]["from"]:
        found = sorted(glob.glob(os.path.join(glob.escape(src), pattern)))
        if not found:
            raise Refusal(f"{os.path.basename(src)} has nothing of {pattern},"
                          " which packages.json's build.from names")
        for path in found:
            if os.path.islink(path):
                raise Refusal(f"{path} is a link: build.from takes files and directories")
            if os.path.isdir(path):
                shutil.copytree(path, os.path.join(dest, os.path.basename(path)), symlinks=False)
            else:
                shutil.copy2(path, dest)


def add_modules(row, work, base):
    """Each Tcl module of build.modules (a script of BASE, the unpacked
    packages) becomes a package of lib/: a directory whose index sources
    it."""
    for directory, modules in row["build"].get("modules", {}).items():
        os.makedirs(os.path.join(work, directory))
        index = []
        for name_and_version, path in modules.items():
            package, version = name_and_version.split()
            shutil.copy2(os.path.join(base, path), os.path.join(work, directory))
            index.append(f"package ifneeded {package} {version}"
                         f" [list source -encoding utf-8 [file join $dir {os.path.basename(path)}]]")
        with open(os.path.join(work, directory, "pkgIndex.tcl"), "w", encoding="utf-8") as f:
            f.write("\n".join(index) + "\n")


def wrap_index(row, work):
    """Appends to the first directory's pkgIndex.tcl, for each package the
    row's index_wrap names, a script that runs in place of the package's
    own load script, $script, with $dir the package's directory. Itcl looks
    for its itcl.tcl in places of its own, none of them lib/, unless
    ITCL_LIBRARY names it, in every interpreter it is loaded into (its
    namespace may not exist before, or it panics)."""
    wraps = row["build"].get("index_wrap", {})
    if not wraps:
        return
    lines = ["", "# Added by scripts/lib/packages.py: what runs before the package loads."]
    version = row["version"]
    for package, prelude in wraps.items():
        lines.append(f"package ifneeded {package} {version} [list apply {{{{dir script}} {{"
                     f"{prelude}}}}} $dir [package ifneeded {package} {version}]]")
    with open(os.path.join(work, row["files"][0], "pkgIndex.tcl"), "a", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def strip_binaries(target, work, log):
    host = TARGETS[target]
    strip = f"{host}-strip" if host else "strip"
    for directory, _, files in os.walk(work):
        for f in files:
            if f.endswith((".so", ".dll")):
                run([strip, "--strip-unneeded", os.path.join(directory, f)], log=log)


def check_built(target, name, row, table, work):
    """What a built package must be: every listed directory there with its
    pkgIndex.tcl; on Linux every shared library through stubs, and needing
    nothing beyond the desktop's libraries and the package's own."""
    problems = []
    desktop = set(table.get("desktop_libraries", []))
    for f in row["files"]:
        if not os.path.isfile(os.path.join(work, f, "pkgIndex.tcl")):
            problems.append(f"lib/{f}/pkgIndex.tcl is missing")
    if targets.target(target)["tcltk"] == "static":
        problems += static_problems(work)
        have = {os.path.basename(p) for p in glob.glob(os.path.join(work, "*", "*.so*"))}
        for so in sorted(glob.glob(os.path.join(work, "*", "*.so*"))):
            for need in elf_needed(so) or []:
                if need not in desktop and need not in have:
                    problems.append(f"{os.path.relpath(so, work)} needs {need}, which is not"
                                    " the package's own and not every desktop has")
    for path in regular_files(work):
        if path.endswith((".so", ".dll")):
            with open(path, "rb") as f:
                data = f.read()
            for place in {ROOT, os.path.realpath(ROOT)}:
                if place.encode() in data:
                    problems.append(f"{os.path.relpath(path, work)} holds the build's path {place}")
    if problems:
        raise Refusal(f"package {name} for {target} is not as the table says:\n  "
                      + "\n  ".join(problems))


def defined_symbols(path, dynamic):
    """The global symbols PATH defines (its dynamic ones: those a shared
    library exports)."""
    out = subprocess.run(["nm", "-g", "--defined-only", *(["-D"] if dynamic else []), path],
                         capture_output=True, text=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if len(line.split()) >= 3}


def exported_from(work, archives):
    """The symbols of ARCHIVES (static libraries linked in) that a shared
    library under WORK exports, by library."""
    linked = set().union(*(defined_symbols(a, False) for a in archives))
    found = {}
    for path in regular_files(work):
        if path.endswith(".so"):
            leaked = sorted(defined_symbols(path, True) & linked)
            if leaked:
                found[os.path.relpath(path, work)] = leaked
    return found


def row_stamp(target, name, row, dscs=()):
    """What a build was made from: the row, the Debian versions of its
    sources (the revision a release serves may change) and this program."""
    patches = {os.path.relpath(p, ROOT): file_hash(p) for d in dscs
               for p in own_patches(source_name(d))}
    return json.dumps({"target": target, "name": name, "row": row, "tool": own_hash(),
                       "sources": [os.path.basename(d) for d in dscs], "patches": patches},
                      sort_keys=True)


def build(target, name, table=None, held=()):
    """build/packages/TARGET/NAME, built once for the row as it stands."""
    table = table or load_table()
    row = table["packages"][name]
    select(table, [name], target)
    line = table["line"]
    top = os.path.join(ROOT, "build", "packages", line_dir(target, line))
    final = os.path.join(top, name.replace(":", "_"))
    dscs = row_sources(row)

    def make(work):
        log = os.path.join(top, f"{name}.log")
        open(log, "w").close()
        kind = row["build"]["kind"]
        print(f"== building {name} {row['version']} for {target} (log: {log})", file=sys.stderr)
        # dpkg-source puts the original tarballs beside the trees it
        # unpacks: all in a scratch directory that goes afterwards.
        scratch = os.path.join(work, ".src")
        # OpenSSL is built apart (build_openssl).
        trees = unpack_sources([d for d in dscs if kind != "tls" or source_name(d) != "openssl"],
                               scratch, row_without_patches(row))
        src = trees[row["origin"]["source"]]
        if kind == "tea":
            build_tea(target, line, name, row, work, src, log, held=held)
        elif kind == "sqlite-tea":
            build_tea(target, line, name, row, work,
                      sqlite_tea_source(src, row["version"], log), log, held=held)
        elif kind == "installer":
            build_installer(row, work, src, log, tcl_shell(line, log, held))
        elif kind == "scripts":
            build_scripts(row, work, src)
        elif kind == "tls":
            openssl = next(d for d in dscs if source_name(d) == "openssl")
            ssl_env, libraries = build_openssl(
                target, openssl, row_without_patches(row).get("openssl", {}), log)
            build_tea(target, line, name, row, work, src, log, ssl_env, held)
            add_ca_bundle(target, row, work, trees)
            for library, symbols in exported_from(work, libraries).items():
                raise Refusal(f"{library} exports {len(symbols)} symbols of OpenSSL"
                              f" ({', '.join(symbols[:5])}, ...)")
        add_modules(row, work, scratch)
        shutil.rmtree(scratch, ignore_errors=True)
        wrap_index(row, work)
        check_built(target, name, row, table, work)

    with locked(final + ".lock"):
        return made_anew(final, row_stamp(line_dir(target, line), name, row, dscs), make)


def lay_out(target, libdir, names, table=None, held=()):
    """Puts the packages NAMES stand for (and what they need) into LIBDIR.
    Refuses to replace what is there. HELD: the Tcl/Tk builds the caller
    holds (ensure_tcltk)."""
    table = table or load_table()
    chosen = select(table, names, target)
    if any(table["packages"][n]["build"]["kind"] not in ("installer", "scripts")
           for n in chosen):
        kit(target, table["line"], held)
    # Side by side: much of a build is its configure, on one core.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        built = list(zip(chosen, pool.map(lambda n: build(target, n, table, held), chosen)))
    os.makedirs(libdir, exist_ok=True)
    for name, path in built:
        for f in table["packages"][name]["files"]:
            dest = os.path.join(libdir, f)
            if os.path.lexists(dest):
                raise Refusal(f"lib/{f} of package {name} is already in the folder"
                              " (the application directory's lib/ holds it)")
            shutil.copytree(os.path.join(path, f), dest, symlinks=False)
    return chosen


# ---- Commands ------------------------------------------------------------------

def main(argv):
    tcl = None
    if argv and argv[0].startswith("--tcl="):
        tcl, argv = argv[0][len("--tcl="):], argv[1:]
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    if command == "list" and not args:
        for target, names in names_per_target(load_table(tcl=tcl)).items():
            print(f"{target}: {' '.join(names)}")
    elif command == "build" and len(args) >= 2 and args[0] in TARGETS:
        table = load_table(tcl=tcl)
        for n in select(table, args[1:], args[0]):
            print(build(args[0], n, table))
    elif command == "layout" and len(args) >= 3 and args[0] in TARGETS:
        lay_out(args[0], os.path.abspath(args[1]), args[2:], load_table(tcl=tcl))
    elif command == "kit" and len(args) == 2 and args[0] in TARGETS:
        print(lay_out_kit(args[0], os.path.abspath(args[1]), tcl))
    elif command == "source" and len(args) == 3 and args[2] in RELEASES:
        print(source_package(*args))
    elif command == "check-static" and len(args) == 1:
        problems = static_problems(args[0])
        if problems:
            print("error: " + "\n  ".join(problems), file=sys.stderr)
            return 1
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    command.run_main(main, (Refusal, command.Refusal, OSError, targets.TableError))
