#!/usr/bin/env python3
"""Checks the installers and signatures that build-dist.sh --installers
--sign left in OUTDIR, as their users would meet them:

- every executable, DLL and MSI verifies against the test's certificate,
  and signing left the manifest, version and icon resources as they were;
- the same folder and key give the same MSI and .deb again, byte for byte;
- under Wine: the 32-bit MSI installs per user with the folder's files, its
  entry under installed programs names the version and the publisher, the
  application starts from the Start-menu shortcut; the 64-bit MSI of the
  same version replaces it (one product); a later version replaces that,
  the earlier one is then refused; uninstalling leaves nothing;
- the .deb: its control data, its contents, lintian with the package's own
  overrides, and an install into a scratch root, started from there, and
  removed again;
- the password appears in no file of OUTDIR and not in the build's log.

Usage: check_installers.py OUTDIR NAME VERSION COMPANY COPYRIGHT CERT.pem PFX PASSWORD BUILD_LOG
                           [VENDOR_FILE VENDOR_CA.pem VENDOR_ORIGINAL]
(VENDOR_FILE, a path in the Windows folders that its vendor signed)
Needs DISPLAY and Wine. Status 1 with a line a failure.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts", "lib"))
import installers  # noqa: E402

failures = []


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    failures.append(message)


def ok(message):
    print(f"ok: {message}")


def run(command, timeout=300, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", timeout=timeout, **kwargs)


def tree_hashes(top, leave_out=()):
    result = {}
    for base, dirs, files in os.walk(top):
        for n in files:
            path = os.path.join(base, n)
            rel = os.path.relpath(path, top).replace(os.sep, "/")
            if rel in leave_out:
                continue
            with open(path, "rb") as f:
                result[rel] = hashlib.sha256(f.read()).hexdigest()
    return result


# ---- Signatures -----------------------------------------------------------------

def resources(path, work, label):
    """The version, manifest and icon resources of PATH, as extracted."""
    out = os.path.join(work, "resources-" + label)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    copy = os.path.join(out, "program.exe")
    shutil.copyfile(path, copy)
    for kind in ("14", "3", "16", "24"):
        run(["wrestool", "-x", "--raw", "-t", kind, "-o", out, copy])
    os.unlink(copy)
    return tree_hashes(out)


def check_signatures(outdir, name, cert, work, vendors=()):
    """VENDORS: (relative path, the vendor's CA file, the file as the vendor
    signed it) of the application's files signed already."""
    signed = []
    for target in ("windows-x86", "windows-x64"):
        folder = os.path.join(outdir, f"{name}-{target}")
        for rel, ca, original in vendors:
            path = os.path.join(folder, rel)
            result = run(["osslsigncode", "verify", "-CAfile", ca, "-in", path])
            if not same_bytes(path, original) or "Signature verification: ok" not in result.stdout:
                fail(f"{path}: its vendor's signature was not kept as it was")
            else:
                ok(f"{target}: {rel} keeps its vendor's signature")
        kept = {os.path.join(folder, rel) for rel, _, _ in vendors}
        for base, dirs, files in os.walk(folder):
            signed += [os.path.join(base, n) for n in files if n.lower().endswith((".exe", ".dll"))
                       and os.path.join(base, n) not in kept]
    signed += [os.path.join(outdir, n) for n in sorted(os.listdir(outdir)) if n.endswith(".msi")]
    if len(signed) < 8:
        fail(f"only {len(signed)} files to verify: {signed}")
    for path in signed:
        result = run(["osslsigncode", "verify", "-CAfile", cert, "-in", path])
        if result.returncode != 0 or "Signature verification: ok" not in result.stdout:
            fail(f"{path}: the signature does not verify: {result.stdout[-400:]}{result.stderr[-400:]}")
    ok(f"{len(signed)} signed files verify")
    changed = len(failures)
    for path in signed:
        if not path.endswith(".exe"):
            continue
        unsigned = os.path.join(work, "unsigned.exe")
        result = run(["osslsigncode", "remove-signature", "-in", path, "-out", unsigned])
        if result.returncode != 0:
            fail(f"{path}: the signature cannot be taken off: {result.stderr}")
            continue
        before, after = resources(unsigned, work, "unsigned"), resources(path, work, "signed")
        if before != after or not after:
            fail(f"{path}: signing changed its resources ({sorted(before)} / {sorted(after)})")
        os.unlink(unsigned)
    if len(failures) == changed:
        ok("signing left the executables' resources as they were")


# ---- The same inputs, the same installers ---------------------------------------

def check_reproducible(outdir, name, version, company, copyright, pfx, password, work):
    before = len(failures)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or installers.FIXED_EPOCH)
    os.environ["LAUNCHER_SIGN_PFX"] = pfx
    os.environ["LAUNCHER_SIGN_PASSWORD"] = password
    with installers.signer() as keys:
        for target, arch in (("windows-x86", "x86"), ("windows-x64", "x64")):
            again = os.path.join(work, f"again-{arch}.msi")
            installers.make_msi(os.path.join(outdir, f"{name}-{target}"), arch, again, name,
                                version, company, epoch)
            installers.sign_file(again, name, epoch, keys)
            shipped = os.path.join(outdir, installers.msi_file_name(name, version, target))
            if not same_bytes(again, shipped):
                fail(f"{shipped}: built again from the same folder, it differs")
    again = os.path.join(work, "again.deb")
    shipped = os.path.join(outdir, installers.deb_file_name(name, version))
    maintainer = run(["dpkg-deb", "--field", shipped, "Maintainer"]).stdout.strip()
    installers.make_deb(os.path.join(outdir, f"{name}-linux-x86_64"), again, name, version,
                        company, epoch, copyright, maintainer=maintainer)
    if not same_bytes(again, shipped):
        fail(f"{shipped}: built again from the same folder, it differs")
    if len(failures) == before:
        ok("the MSIs and the .deb are the same bytes when built again")


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


# ---- Under Wine -----------------------------------------------------------------

class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        result = run(["sh", os.path.join(HERE, "wine_prefix.sh"), prefix], env=self.env)
        if result.returncode != 0:
            raise RuntimeError(f"no Wine prefix: {result.stderr}")
        user = run(["wine", "cmd", "/c", "echo", "%USERNAME%"], env=self.env).stdout.strip()
        self.profile = os.path.join(prefix, "drive_c", "users", user)

    def __call__(self, *words, timeout=300):
        return run(["wine", *words], env=self.env, timeout=timeout)

    def msiexec(self, *words):
        return self("msiexec", *words, "/qn").returncode

    def uninstall_entry(self, code):
        """The values of the product's entry under installed programs,
        wherever Wine keeps it: per user or per machine, in the 64-bit or
        the 32-bit view of the registry."""
        values = {}
        for root, view in (("HKCU", "/reg:64"), ("HKLM", "/reg:64"), ("HKLM", "/reg:32")):
            result = self("reg", "query",
                          f"{root}\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{code}",
                          view)
            for line in result.stdout.splitlines():
                m = re.match(r"\s+(\S+)\s+REG_\w+\s+(.*)$", line)
                if m:
                    values[m.group(1)] = m.group(2).strip()
        return values

    def key_exists(self, key):
        return self("reg", "query", key, "/reg:64").returncode == 0


def check_msis(outdir, name, version, company, work):
    wine = Wine(os.path.join(work, "wine"))
    install_dir = os.path.join(wine.profile, "AppData", "Local", "Programs", name)
    start_menu = os.path.join(wine.profile, "AppData", "Roaming", "Microsoft", "Windows",
                              "Start Menu", "Programs")
    shortcut = os.path.join(start_menu, f"{name}.lnk")
    msi = {t: os.path.join(outdir, installers.msi_file_name(name, version, t))
           for t in ("windows-x86", "windows-x64")}
    codes = {t: installers.product_code(name, version, a)
             for t, a in (("windows-x86", "x86"), ("windows-x64", "x64"))}

    def installed_as(target):
        folder = tree_hashes(os.path.join(outdir, f"{name}-{target}"),
                             leave_out=(installers.FOLDER_MARK,))
        there = tree_hashes(install_dir) if os.path.isdir(install_dir) else {}
        there.pop("ran.txt", None)
        return folder == there

    status = wine.msiexec("/i", "Z:" + msi["windows-x86"])
    if status != 0 or not installed_as("windows-x86"):
        fail(f"the 32-bit MSI did not install the folder's files (status {status})")
    else:
        ok(f"the 32-bit MSI installed the folder's files into {install_dir}")
    entry = wine.uninstall_entry(codes["windows-x86"])
    if entry.get("DisplayVersion") != installers.msi_version(version) or \
            entry.get("Publisher") != (company or name):
        fail(f"the entry under installed programs says {entry}")
    else:
        ok(f"installed programs list {name} {entry['DisplayVersion']} by {entry['Publisher']}")
    if not os.path.isfile(shortcut):
        fail(f"no Start-menu shortcut {shortcut}")
    else:
        ran = os.path.join(install_dir, "ran.txt")
        result = wine("start", "/wait", "/unix", shortcut, timeout=120)
        if not os.path.isfile(ran):
            fail(f"the shortcut did not start the application: {result.returncode} {result.stderr}")
        else:
            ok("the Start-menu shortcut starts the application")
            os.unlink(ran)

    status = wine.msiexec("/i", "Z:" + msi["windows-x64"])
    if status != 0 or not installed_as("windows-x64") or wine.uninstall_entry(codes["windows-x86"]):
        fail(f"the 64-bit MSI of the same version did not replace the 32-bit one (status {status})")
    else:
        ok("the 64-bit MSI of the same version replaced the 32-bit one: one product")

    newer_version = bump(version)
    newer = os.path.join(work, f"newer.msi")
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or installers.FIXED_EPOCH)
    installers.make_msi(os.path.join(outdir, f"{name}-windows-x64"), "x64", newer, name,
                        newer_version, company, epoch)
    status = wine.msiexec("/i", "Z:" + newer)
    newer_entry = wine.uninstall_entry(installers.product_code(name, newer_version, "x64"))
    if status != 0 or wine.uninstall_entry(codes["windows-x64"]) or not newer_entry:
        fail(f"version {newer_version} did not replace {version} (status {status})")
    else:
        ok(f"version {newer_version} replaced {version}")
    status = wine.msiexec("/i", "Z:" + msi["windows-x64"])
    if status == 0 or wine.uninstall_entry(codes["windows-x64"]):
        fail(f"the older version installed over the newer one (status {status})")
    else:
        ok(f"the older version is refused over the newer one (status {status})")

    status = wine.msiexec("/x", installers.product_code(name, newer_version, "x64"))
    wine("wineserver", "-w")
    # Wine's msiexec keeps the emptied install folder busy while it runs and
    # leaves it behind; anything in it, or anything else, is a failure.
    left = [p for p in (shortcut,) if os.path.lexists(p)]
    if os.path.isdir(install_dir):
        left += [os.path.relpath(os.path.join(b, n), install_dir)
                 for b, dirs, files in os.walk(install_dir) for n in files + dirs][:10]
    manufacturer_key = f"HKCU\\Software\\{company or name}\\{name}"
    if wine.key_exists(manufacturer_key):
        left.append(manufacturer_key)
    if wine.uninstall_entry(installers.product_code(name, newer_version, "x64")):
        left.append("its entry under installed programs")
    if status != 0 or left:
        fail(f"uninstalling (status {status}) left {left}")
    else:
        ok("uninstalling leaves nothing")


def check_msi_names(outdir, name, version):
    """The File and Directory tables of each MSI (msiinfo export) name every
    file and directory of its folder, as the zip does."""
    before = len(failures)
    for target in ("windows-x86", "windows-x64"):
        msi = os.path.join(outdir, installers.msi_file_name(name, version, target))
        folder = os.path.join(outdir, f"{name}-{target}")
        wanted = sorted(n for b, dirs, files in os.walk(folder) for n in dirs + files
                        if n != installers.FOLDER_MARK)
        carried = []
        for table, column in (("File", 2), ("Directory", 2)):
            rows = run(["msiinfo", "export", msi, table]).stdout.splitlines()[3:]
            names = [r.split("\t")[column] for r in rows]
            if table == "Directory":
                # The install folder's own and the system folders' rows.
                names = [n for n in names if n not in (name, "Programs", ".", "SourceDir")]
            carried += [n.split("|")[-1] for n in names]
        if sorted(carried) != wanted:
            fail(f"{msi}: its tables name {sorted(set(carried) ^ set(wanted))[:10]} unlike the folder")
    if len(failures) == before:
        ok("each MSI's File and Directory tables name every file and directory of its folder")


def check_names_as_windows_compares_them(outdir, name, version, work):
    """MSIs of two names that differ only in case are one product: one
    install folder, one shortcut, one entry, and uninstalling leaves
    nothing. An MSI of the name made before names were folded (its codes
    from the name as it stands) is the same product too."""
    wine = Wine(os.path.join(work, "wine-case"))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or installers.FIXED_EPOCH)
    folder = os.path.join(outdir, f"{name}-windows-x64")
    earlier = "0.0.1"
    fold, installers.windows_fold = installers.windows_fold, lambda n: n
    try:
        installers.make_msi(folder, "x64", os.path.join(work, "earlier.msi"), "Demo", earlier,
                            "", epoch)
    finally:
        installers.windows_fold = fold
    names = ("Demo", "dEMO")
    for n in names:
        installers.make_msi(folder, "x64", os.path.join(work, f"{n}.msi"), n, version, "", epoch)
    for msi in ("earlier", *names):
        status = wine.msiexec("/i", "Z:" + os.path.join(work, f"{msi}.msi"))
        if status != 0:
            fail(f"the MSI {msi}.msi did not install (status {status})")
    products = [("Demo", earlier)] + [(n, version) for n in names]
    entries = [f"{n} {v}" for n, v in products
               if wine.uninstall_entry(installers.product_code(n, v, "x64"))]
    programs = os.path.join(wine.profile, "AppData", "Local", "Programs")
    start_menu = os.path.join(wine.profile, "AppData", "Roaming", "Microsoft", "Windows",
                              "Start Menu", "Programs")
    folders = [n for n in listed(programs) if n.lower() == "demo"]
    shortcuts = [n for n in listed(start_menu) if n.lower() == "demo.lnk"]
    if entries != [f"dEMO {version}"] or len(folders) != 1 or len(shortcuts) != 1:
        fail(f"Demo and dEMO: entries {entries}, folders {folders}, shortcuts {shortcuts}")
    else:
        ok("MSIs of Demo (made before names were folded, and now) and dEMO are one product:"
           " each replaced the one before")
    status = wine.msiexec("/x", installers.product_code("dEMO", version, "x64"))
    wine("wineserver", "-w")
    left = [n for n in listed(programs) if n.lower() == "demo" and
            listed(os.path.join(programs, n))] + [
        n for n in listed(start_menu) if n.lower() == "demo.lnk"]
    if status != 0 or left or any(wine.uninstall_entry(installers.product_code(n, v, "x64"))
                                  for n, v in products):
        fail(f"uninstalling dEMO (status {status}) left {left}")
    else:
        ok("uninstalling it leaves neither Demo nor dEMO")


def listed(directory):
    return os.listdir(directory) if os.path.isdir(directory) else []


def bump(version):
    parts = installers.msi_version(version).split(".")
    parts[2] = str(int(parts[2]) + 1)
    return ".".join(parts)


# ---- .deb -----------------------------------------------------------------------

def check_deb(outdir, name, version, work):
    package = installers.deb_package_name(name)
    deb = os.path.join(outdir, installers.deb_file_name(name, version))
    info = run(["dpkg-deb", "--info", deb]).stdout
    for field in (f"Package: {package}", f"Version: {version}", "Architecture: amd64"):
        if field not in info:
            fail(f"{deb}: no '{field}' in its control data")
    depends = re.search(r"^ Depends: (.*)$", info, re.M)
    wanted = {"libc6", "libx11-6"}
    if not depends or not wanted <= {d.strip() for d in depends.group(1).split(",")}:
        fail(f"{deb}: its Depends ({depends and depends.group(1)}) leave out {wanted}")
    contents = run(["dpkg-deb", "--contents", deb]).stdout
    for wanted in (f"./opt/{package}/{name}", f"./usr/bin/{package} -> /opt/{package}/{name}",
                   f"./usr/share/applications/{package}.desktop"):
        if wanted not in contents:
            fail(f"{deb}: no {wanted} in it")
    if installers.FOLDER_MARK in contents:
        fail(f"{deb}: it holds the folder's mark")
    lintian = run(["lintian", "--tag-display-limit", "0", deb])
    tags = [line for line in lintian.stdout.splitlines() if re.match(r"[EW]: ", line)]
    if tags:
        fail(f"lintian: {tags[:10]}")
    else:
        ok(f"{os.path.basename(deb)}: control data, contents and lintian")

    root = os.path.join(work, "deb-root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    os.makedirs(os.path.join(admin, "updates"))
    os.makedirs(os.path.join(admin, "info"))
    open(os.path.join(admin, "status"), "w").close()
    # The package's preinst runs as dpkg runs it for another root: not in a
    # chroot, with DPKG_ROOT naming it.
    dpkg = ["dpkg", f"--root={root}", "--force-not-root", "--force-depends",
            "--force-script-chrootless", "--log=/dev/null"]
    result = run([*dpkg, "-i", deb])
    launcher = os.path.join(root, "opt", package, name)
    if result.returncode != 0 or not os.access(launcher, os.X_OK):
        fail(f"dpkg -i into {root}: {result.returncode} {result.stderr}")
        return
    with open(os.path.join(root, "usr", "share", "applications", f"{package}.desktop")) as f:
        entry = f.read()
    if f"Exec=\"/opt/{package}/{name}\"" not in entry and f"Exec=/opt/{package}/{name}" not in entry:
        fail(f"the package's desktop entry starts something else: {entry}")
    run(["timeout", "60", launcher], timeout=90)
    if not os.path.isfile(os.path.join(root, "opt", package, "ran.txt")):
        fail("the installed application did not run")
    else:
        os.unlink(os.path.join(root, "opt", package, "ran.txt"))
        ok(f"installed with dpkg into {root}, the application runs from /opt/{package}")
    result = run([*dpkg, "-r", package])
    left = [os.path.relpath(os.path.join(b, n), root)
            for b, dirs, files in os.walk(root) for n in files + dirs
            if not os.path.relpath(os.path.join(b, n), root).startswith("var")]
    if result.returncode != 0 or left:
        fail(f"dpkg -r ({result.returncode}) left {left[:10]}")
    else:
        ok("dpkg -r leaves nothing")


# ---- The password ---------------------------------------------------------------

def check_password_kept(outdir, password, build_log):
    secret = password.encode()
    places = [build_log]
    for base, dirs, files in os.walk(outdir):
        places += [os.path.join(base, n) for n in files]
    for path in places:
        with open(path, "rb") as f:
            if secret in f.read():
                fail(f"the signing password is in {path}")
    ok(f"the signing password is in none of {len(places)} files")


def main(argv):
    if len(argv) not in (9, 12):
        print(__doc__, file=sys.stderr)
        return 2
    outdir, name, version, company, copyright, cert, pfx, password, build_log = argv[:9]
    vendors = [tuple(argv[9:12])] if len(argv) == 12 else []
    with open(os.path.join(outdir, ".made-by-build-dist"), encoding="utf-8") as f:
        listed = set(json.load(f)["archives"])
    for wanted in (installers.msi_file_name(name, version, "windows-x86"),
                   installers.msi_file_name(name, version, "windows-x64"),
                   installers.deb_file_name(name, version)):
        if wanted not in listed:
            fail(f"{wanted} is not in build-dist.sh's record of what it made")
    with tempfile.TemporaryDirectory(prefix="installers-check-") as work:
        check_password_kept(outdir, password, build_log)
        check_signatures(outdir, name, cert, work, vendors)
        if vendors:
            with open(build_log, encoding="utf-8", errors="replace") as f:
                if f"{vendors[0][0]}: signed already, left as it is" not in f.read():
                    fail("the build's output does not say the vendor's file was left as it is")
        check_reproducible(outdir, name, version, company, copyright, pfx, password, work)
        check_deb(outdir, name, version, work)
        check_msi_names(outdir, name, version)
        check_msis(outdir, name, version, company, work)
        check_names_as_windows_compares_them(outdir, name, version, work)
    if failures:
        print(f"{len(failures)} failure(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
