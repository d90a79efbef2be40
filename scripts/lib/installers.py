#!/usr/bin/env python3
"""Installers and signatures for an application's finished folders.

  installers.py check NAME VERSION [--sign]     the settings an installer needs
  installers.py msi FOLDER x86|x64 OUT.msi NAME VERSION [COMPANY]
  installers.py deb FOLDER OUT.deb NAME VERSION [COMPANY]

ship.py (build-dist.sh --installers --sign) calls these functions on the
staged folders; the commands above exist for the tests and for trying one
step by hand.

A per-user MSI for each Windows folder: installed without elevation into
LocalAppData\\Programs\\NAME, a Start-menu shortcut with the application's
icon, an entry under installed programs with its version and publisher.
The UpgradeCode comes from the name alone, so every version and both
architectures are one product: a newer version replaces an older one, the
other architecture of the same version replaces this one, an older version
is refused. The product, package and component codes come from the name,
the version and the architecture, so two builds of the same inputs are the
same file: wixl and msibuild run with their clock at the archive epoch
(faketime) and in UTC, on a copy of the folder whose every mtime is that
epoch.

A .deb for the Linux folder: the folder in /opt/PKG, /usr/bin/PKG linking
to its launcher, a desktop entry and the icon's images in the hicolor
theme; its Depends name the packages of the libraries the launcher needs.

Signing (Authenticode, osslsigncode): the certificate and key come from the
PKCS#12 file that LAUNCHER_SIGN_PFX names, its password from the file that
LAUNCHER_SIGN_PASSWORD_FILE names or from LAUNCHER_SIGN_PASSWORD; all three
are environment variables, never settings (a setting would be kept in
CMakeCache.txt) or command-line words (which ps and logs show). The
password reaches osslsigncode and openssl through a file only this process
can read. The signing time is the archive epoch, so a signed file is the
same bytes each time.
"""

import contextlib
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import uuid
from xml.sax.saxutils import quoteattr

# The namespace of every code an MSI of ours carries: the same name always
# gives the same UpgradeCode, on every machine.
GUID_NAMESPACE = uuid.UUID("5b0c55d6-3f0e-4d8e-9a58-2f1f3c6a1e47")
FOLDER_MARK = ".made-by-build-folder"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
# What lintian says of every such package and why it is so by design.
LINTIAN_OVERRIDES = os.path.join(ROOT, "res", "deb-lintian-overrides")
# wixl's name of each architecture, and the platform an MSI's summary
# names it by (a 32-bit package says Intel).
MSI_ARCHES = {"x86": ("x86", "Intel"), "x64": ("x64", "x64")}
SIGNED_SUFFIXES = (".exe", ".dll")
FIXED_EPOCH = 946684800  # 2000-01-01 00:00:00 UTC, as the archives' when none is given


class Refusal(Exception):
    """A setting or an input an installer cannot take; the message says which."""


# ---- The settings an installer needs ------------------------------------------

def msi_version(version):
    """VERSION (one to four numbers) as an MSI ProductVersion, which holds at
    most 255.255.65535 (a fourth number is kept, and Windows Installer
    ignores it when it compares versions)."""
    parts = version.split(".")
    if not 1 <= len(parts) <= 4 or not all(p.isdigit() for p in parts):
        raise Refusal(f'LAUNCHER_VERSION: "{version}" is not one to four numbers')
    numbers = [int(p) for p in parts] + [0] * (3 - len(parts))
    limits = (255, 255, 65535, 65535)
    for number, limit in zip(numbers, limits):
        if number > limit:
            raise Refusal(f'LAUNCHER_VERSION: "{version}" is more than an MSI can hold'
                          " (at most 255.255.65535: the first two numbers at most 255)")
    return ".".join(str(n) for n in numbers)


def deb_package_name(name):
    """The Debian package name for the application NAME: lower case, what
    ASCII can spell of it, other runs of characters as one '-'."""
    spelled = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode()
    package = re.sub(r"[^a-z0-9]+", "-", spelled.lower()).strip("-")
    if not re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", package):
        raise Refusal(f'LAUNCHER_NAME: "{name}" gives no Debian package name (it needs'
                      " at least two ASCII letters or digits)")
    return package


def deb_version(version):
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", version):
        raise Refusal(f'LAUNCHER_VERSION: "{version}" is not a Debian version')
    return version


def check(name, version, sign):
    """The problems of the settings for --installers (and --sign), as one
    Refusal, before anything is built."""
    problems = []
    for step in (lambda: msi_version(version), lambda: deb_package_name(name),
                 lambda: deb_version(version)):
        try:
            step()
        except Refusal as e:
            problems.append(str(e))
    if sign:
        try:
            with signer():
                pass
        except Refusal as e:
            problems.append(str(e))
    if problems:
        raise Refusal("\n".join(dict.fromkeys(problems)))


# ---- Codes --------------------------------------------------------------------

def guid(*words):
    """A GUID made from WORDS alone, upper case and braced as MSI writes them."""
    return "{" + str(uuid.uuid5(GUID_NAMESPACE, "\0".join(words))).upper() + "}"


def upgrade_code(name):
    return guid("upgrade", name)


def product_code(name, version, arch):
    return guid("product", name, version, arch)


def package_code(name, version, arch):
    return guid("package", name, version, arch)


def component_guid(name, arch, directory):
    return guid("component", name, arch, directory)


def identifier(kind, text):
    """An MSI identifier for TEXT (a path): short, unique, and made of the
    characters an identifier may hold."""
    return kind + hashlib.sha1(text.encode("utf-8")).hexdigest()[:24].upper()


# ---- Running the tools at the archive epoch ------------------------------------

def run(command, **kwargs):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                            **kwargs)
    if result.returncode != 0:
        output = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
        raise Refusal(f"{command[0]} failed (status {result.returncode}): {output}")
    return result


def at_epoch(command, epoch):
    """COMMAND with the clock stopped at EPOCH, in UTC."""
    moment = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    return ["faketime", "-f", moment, *command]


def utc_env():
    env = dict(os.environ, TZ="UTC")
    env.pop("FAKETIME", None)
    return env


def copy_at_epoch(folder, dest, epoch):
    """A copy of FOLDER without the mark, every file's and directory's
    mtime EPOCH, the modes as they are."""
    shutil.copytree(folder, dest, symlinks=False,
                    ignore=lambda d, names: [FOLDER_MARK] if d == folder else [])
    for top, dirs, files in os.walk(dest):
        for n in files:
            os.utime(os.path.join(top, n), (epoch, epoch))
    for top, dirs, files in os.walk(dest, topdown=False):
        os.utime(top, (epoch, epoch))


# ---- MSI ----------------------------------------------------------------------

def wxs_source(folder, arch, name, version, company, icon):
    """The WiX source of the MSI of FOLDER (relative paths: wixl runs in the
    directory that holds the copy of the folder as files/)."""
    manufacturer = company or name
    product_version = msi_version(version)
    exe = name + ".exe"
    lines = []
    components = []

    def directory(path, rel, depth):
        entries = sorted(os.listdir(path))
        files = [e for e in entries if os.path.isfile(os.path.join(path, e))]
        dirs = [e for e in entries if os.path.isdir(os.path.join(path, e))]
        pad = "  " * depth
        # Subdirectories first: their folders are then removed before the
        # folder that holds them, which an uninstall can only remove empty.
        for d in dirs:
            sub = f"{rel}/{d}" if rel else d
            lines.append(f'{pad}<Directory Id="{identifier("D", sub)}" Name={quoteattr(d)}>')
            directory(os.path.join(path, d), sub, depth + 1)
            lines.append(f"{pad}</Directory>")
        component = identifier("C", rel)
        components.append(component)
        lines.append(f'{pad}<Component Id="{component}" Guid="{component_guid(name, arch, rel)}">')
        if files:
            for i, f in enumerate(files):
                source = "/".join(("files", rel, f)) if rel else "files/" + f
                key = ' KeyPath="yes"' if i == 0 else ""
                lines.append(f'{pad}  <File Id="{identifier("F", rel + "/" + f)}" Name={quoteattr(f)}'
                             f' Source={quoteattr(source)}{key}/>')
        else:
            lines.append(f'{pad}  <CreateFolder/>')
            lines.append(f'{pad}  <RegistryValue Root="HKCU" Key={quoteattr(registry_key(manufacturer, name))}'
                         f' Name={quoteattr("dir " + rel)} Type="integer" Value="1" KeyPath="yes"/>')
        if not files:
            lines.append(f'{pad}  <RemoveFolder Id="{identifier("R", rel)}" On="uninstall"/>')
        lines.append(f"{pad}</Component>")

    directory(folder, "", 6)
    body = "\n".join(lines)
    refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in components)
    return f'''<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product_code(name, version, arch)}" Name={quoteattr(name)} Language="1033"
           Codepage="65001" Version="{product_version}" Manufacturer={quoteattr(manufacturer)}
           UpgradeCode="{upgrade_code(name)}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
             Description={quoteattr(name)} Manufacturer={quoteattr(manufacturer)}/>
    <MajorUpgrade DowngradeErrorMessage={quoteattr(f"A newer version of {name} is installed.")}/>
    <Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>
    <Icon Id="AppIcon.ico" SourceFile={quoteattr(icon)}/>
    <Property Id="ARPPRODUCTICON" Value="AppIcon.ico"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="ProgramsFolder" Name="Programs">
          <Directory Id="INSTALLDIR" Name={quoteattr(name)}>
{body}
          </Directory>
          <Component Id="RemoveProgramsFolder" Guid="{component_guid(name, arch, "?Programs")}">
            <RemoveFolder Id="RemovePrograms" On="uninstall"/>
            <RegistryValue Root="HKCU" Key={quoteattr(registry_key(manufacturer, name))}
                           Name="programs" Type="integer" Value="1" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="Shortcut" Guid="{component_guid(name, arch, "?Shortcut")}">
          <Shortcut Id="AppShortcut" Name={quoteattr(name)} Target={quoteattr(f"[INSTALLDIR]{exe}")}
                    WorkingDirectory="INSTALLDIR" Icon="AppIcon.ico"/>
          <RegistryValue Root="HKCU" Key={quoteattr(registry_key(manufacturer, name))}
                         Name="shortcut" Type="integer" Value="1" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Application" Level="1">
{refs}
      <ComponentRef Id="RemoveProgramsFolder"/>
      <ComponentRef Id="Shortcut"/>
    </Feature>
  </Product>
</Wix>
'''


def registry_key(manufacturer, name):
    return f"Software\\{manufacturer}\\{name}"


def upgrade_table(name, version):
    """The Upgrade table: every earlier version and this version of the
    other architecture are removed (IncludeMaximum, which wixl leaves out);
    a later version makes the install fail."""
    code = upgrade_code(name)
    v = msi_version(version)
    migrate, only_detect, include_min, include_max = 0x1, 0x2, 0x100, 0x200
    rows = [(code, "", v, "", migrate | include_min | include_max, "", "WIX_UPGRADE_DETECTED"),
            (code, v, "", "", only_detect, "", "WIX_DOWNGRADE_DETECTED")]
    text = ("UpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\tRemove\tActionProperty\n"
            "s38\tS20\tS20\tS255\ti4\tS255\ts72\n"
            "Upgrade\tUpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\n")
    return text + "".join("\t".join(str(c) for c in row) + "\n" for row in rows)


def make_msi(folder, arch, out, name, version, company, epoch):
    """The MSI of the Windows FOLDER for ARCH at OUT."""
    if arch not in MSI_ARCHES:
        raise Refusal(f"no MSI for the architecture {arch}")
    icon = os.path.join(folder, "app-icon", "icon.ico")
    if not os.path.isfile(icon):
        raise Refusal(f"{folder} holds no app-icon/icon.ico for the shortcut")
    with tempfile.TemporaryDirectory(prefix="msi-") as work:
        copy_at_epoch(folder, os.path.join(work, "files"), epoch)
        wxs = wxs_source(os.path.join(work, "files"), arch, name, version, company,
                         "files/app-icon/icon.ico")
        with open(os.path.join(work, "app.wxs"), "w", encoding="utf-8") as f:
            f.write(wxs)
        with open(os.path.join(work, "Upgrade.idt"), "w", encoding="utf-8") as f:
            f.write(upgrade_table(name, version))
        msi = os.path.join(work, "app.msi")
        env = utc_env()
        wixl_arch, platform = MSI_ARCHES[arch]
        run(at_epoch(["wixl", "-a", wixl_arch, "-o", msi, "app.wxs"], epoch),
            cwd=work, env=env)
        run(at_epoch(["msibuild", msi, "-i", "Upgrade.idt"], epoch), cwd=work, env=env)
        # The package code is random unless set: it comes from the inputs too.
        run(at_epoch(["msibuild", msi, "-s", name, company or name, f"{platform};1033",
                      package_code(name, version, arch)], epoch), cwd=work, env=env)
        shutil.move(msi, out)


# ---- .deb ---------------------------------------------------------------------

def needed_libraries(executable):
    out = run(["objdump", "-p", executable]).stdout.decode()
    return sorted(set(re.findall(r"^\s*NEEDED\s+(\S+)", out, re.M)))


def library_packages(sonames):
    """The Debian packages that hold the libraries SONAMES on this machine."""
    known = {}
    for line in run(["ldconfig", "-p"]).stdout.decode().splitlines():
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if m and "x86-64" in m.group(2):
            known.setdefault(m.group(1), m.group(3))
    packages = set()
    for soname in sonames:
        path = known.get(soname)
        if path is None:
            raise Refusal(f"no library {soname} on this machine, which the launcher needs")
        result = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True,
                                text=True)
        if result.returncode != 0:
            result = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if result.returncode != 0:
            raise Refusal(f"no Debian package holds {path}, which the launcher needs")
        packages.add(result.stdout.split(":", 1)[0].strip())
    return sorted(packages)


def desktop_value(text):
    return text.replace("\\", "\\\\")


def desktop_exec(path):
    quoted = re.sub(r'([\\"`$])', r"\\\1", path).replace("%", "%%")
    return desktop_value(f'"{quoted}"')


def make_deb(folder, out, name, version, company, epoch, copyright="", arch="amd64",
             maintainer=""):
    """The .deb of the Linux FOLDER at OUT; MAINTAINER, LAUNCHER_MAINTAINER
    (a name and an address, checked), or none given."""
    package = deb_package_name(name)
    launcher = os.path.join(folder, name)
    if not os.path.isfile(launcher):
        raise Refusal(f"{folder} holds no launcher {name}")
    with tempfile.TemporaryDirectory(prefix="deb-") as work:
        root = os.path.join(work, "root")
        opt = os.path.join(root, "opt", package)
        os.makedirs(os.path.dirname(opt))
        copy_at_epoch(folder, opt, epoch)
        # The package brings its own menu entry; the folder's installer of
        # one would write a second.
        os.unlink(os.path.join(opt, "install-desktop-entry"))
        os.makedirs(os.path.join(root, "usr", "bin"))
        os.symlink(f"/opt/{package}/{name}", os.path.join(root, "usr", "bin", package))
        applications = os.path.join(root, "usr", "share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, f"{package}.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\n"
                    f"Name={desktop_value(name)}\n"
                    f"Exec={desktop_exec(f'/opt/{package}/{name}')}\n"
                    f"Icon={package}\nTerminal=false\n")
        # Readable to every user's desktop whatever the builder's umask.
        os.chmod(os.path.join(applications, f"{package}.desktop"), 0o644)
        icons = os.path.join(folder, "app-icon")
        for png in sorted(os.listdir(icons)) if os.path.isdir(icons) else []:
            m = re.fullmatch(r"([0-9]+)x([0-9]+)\.png", png)
            if not m:
                continue
            target = os.path.join(root, "usr", "share", "icons", "hicolor", f"{m[1]}x{m[2]}", "apps")
            os.makedirs(target, exist_ok=True)
            shutil.copyfile(os.path.join(icons, png), os.path.join(target, f"{package}.png"))
            os.chmod(os.path.join(target, f"{package}.png"), 0o644)
        docs = os.path.join(root, "usr", "share", "doc", package)
        os.makedirs(docs)
        with open(os.path.join(docs, "copyright"), "w", encoding="utf-8") as f:
            f.write(f"{name} {version}\n{copyright or company or name}\n")
        os.chmod(os.path.join(docs, "copyright"), 0o644)
        overrides = os.path.join(root, "usr", "share", "lintian", "overrides")
        os.makedirs(overrides)
        shutil.copyfile(LINTIAN_OVERRIDES, os.path.join(overrides, package))
        os.chmod(os.path.join(overrides, package), 0o644)

        size = 0
        for top, dirs, files in os.walk(root):
            for n in files:
                p = os.path.join(top, n)
                if not os.path.islink(p):
                    size += os.path.getsize(p)
        depends = ", ".join(library_packages(needed_libraries(launcher)))
        control = os.path.join(root, "DEBIAN")
        os.makedirs(control)
        maintainer = maintainer or (company or name).replace("<", "").replace(">", "") + " <>"
        with open(os.path.join(control, "control"), "w", encoding="utf-8") as f:
            f.write(f"Package: {package}\nVersion: {deb_version(version)}\n"
                    f"Architecture: {arch}\nMaintainer: {maintainer}\n"
                    f"Installed-Size: {(size + 1023) // 1024}\n"
                    f"Depends: {depends}\nSection: misc\nPriority: optional\n"
                    f"Description: desktop application {name}, with Tcl and Tk built in\n"
                    f" {name} {version} in its own folder, /opt/{package}, with Tcl and Tk\n"
                    " inside it; started as /usr/bin/" + package + " or from the desktop's menu.\n")
        for top, dirs, files in os.walk(root):
            for n in dirs:
                os.chmod(os.path.join(top, n), 0o755)
            for n in files + dirs:
                p = os.path.join(top, n)
                os.utime(p, (epoch, epoch), follow_symlinks=False)
        os.chmod(root, 0o755)
        os.utime(root, (epoch, epoch))
        env = dict(utc_env(), SOURCE_DATE_EPOCH=str(epoch))
        deb = os.path.join(work, "app.deb")
        run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, deb], env=env)
        shutil.move(deb, out)


def deb_file_name(name, version, arch="amd64"):
    return f"{deb_package_name(name)}_{deb_version(version)}_{arch}.deb"


def msi_file_name(name, version, target):
    return f"{name}-{version}-{target}.msi"


def file_name(row, name, version):
    """The installer's file name for the target ROW (of targets.json)."""
    if row["installer"]["kind"] == "msi":
        return msi_file_name(name, version, row["name"])
    return deb_file_name(name, version, row["installer"]["arch"])


def make(row, folder, out, settings, epoch, keys=None):
    """The installer of the target ROW's FOLDER at OUT, signed with KEYS
    when given; SETTINGS has the application's name, version, company,
    copyright and maintainer."""
    kind, arch = row["installer"]["kind"], row["installer"]["arch"]
    if kind == "msi":
        make_msi(folder, arch, out, settings.name, settings.version, settings.company, epoch)
        if keys:
            sign_file(out, settings.name, epoch, keys)
    else:
        make_deb(folder, out, settings.name, settings.version, settings.company, epoch,
                 settings.copyright, arch, settings.maintainer)


# ---- Signing ------------------------------------------------------------------

@contextlib.contextmanager
def signer():
    """(pfx, password file) for the signing tools, from the environment,
    after checking that the PKCS#12 file opens with that password. The
    password file is made here, readable by this process only, and removed
    at the end."""
    env = os.environ
    pfx = env.get("LAUNCHER_SIGN_PFX", "")
    password_file = env.get("LAUNCHER_SIGN_PASSWORD_FILE", "")
    has_password = bool(password_file) or "LAUNCHER_SIGN_PASSWORD" in env
    if not pfx and not has_password:
        raise Refusal("--sign needs LAUNCHER_SIGN_PFX (the PKCS#12 file) and its password"
                      " in LAUNCHER_SIGN_PASSWORD_FILE or LAUNCHER_SIGN_PASSWORD")
    if not pfx:
        raise Refusal("--sign: a password is given but LAUNCHER_SIGN_PFX names no PKCS#12 file")
    if not has_password:
        raise Refusal(f"--sign: LAUNCHER_SIGN_PFX names {pfx}, but neither"
                      " LAUNCHER_SIGN_PASSWORD_FILE nor LAUNCHER_SIGN_PASSWORD gives its password")
    if not os.path.isfile(pfx):
        raise Refusal(f"LAUNCHER_SIGN_PFX: {pfx} is not a file")
    with tempfile.TemporaryDirectory(prefix="sign-") as private:
        os.chmod(private, 0o700)
        secret = os.path.join(private, "password")
        if password_file:
            try:
                with open(password_file, "rb") as f:
                    password = f.read().split(b"\n", 1)[0].rstrip(b"\r")
            except OSError as e:
                raise Refusal(f"LAUNCHER_SIGN_PASSWORD_FILE: {password_file} cannot be read"
                              f" ({e.strerror})")
        else:
            password = env["LAUNCHER_SIGN_PASSWORD"].encode("utf-8")
        fd = os.open(secret, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(password)
        result = subprocess.run(["openssl", "pkcs12", "-in", pfx, "-passin", f"file:{secret}",
                                 "-noout"], stdin=subprocess.DEVNULL, capture_output=True)
        if result.returncode != 0:
            raise Refusal(f"LAUNCHER_SIGN_PFX: {pfx} does not open with the password given"
                          " (openssl pkcs12 refuses it)")
        yield pfx, secret


def sign_file(path, name, epoch, keys):
    """Signs PATH (an .exe, .dll or .msi) in place, dated EPOCH."""
    pfx, secret = keys
    signed = path + ".signed"
    run(["osslsigncode", "sign", "-pkcs12", pfx, "-readpass", secret, "-h", "sha256",
         "-n", name, "-time", str(epoch), "-in", path, "-out", signed])
    os.chmod(signed, stat.S_IMODE(os.stat(path).st_mode))
    os.replace(signed, path)


def sign_folder(folder, name, epoch, keys):
    """Signs every executable and DLL in FOLDER."""
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for n in sorted(files):
            if n.lower().endswith(SIGNED_SUFFIXES):
                sign_file(os.path.join(top, n), name, epoch, keys)


# ---- Commands -----------------------------------------------------------------

def main(argv):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or FIXED_EPOCH)
    try:
        if argv[:1] == ["check"] and len(argv) in (3, 4):
            check(argv[1], argv[2], argv[3:] == ["--sign"])
        elif argv[:1] == ["msi"] and len(argv) in (6, 7):
            make_msi(argv[1], argv[2], argv[3], argv[4], argv[5],
                     argv[6] if len(argv) > 6 else "", epoch)
        elif argv[:1] == ["deb"] and len(argv) in (5, 6):
            make_deb(argv[1], argv[2], argv[3], argv[4], argv[5] if len(argv) > 5 else "", epoch)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (Refusal, OSError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
