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
PKG (deb_package_name) is refused when Debian or this machine uses it, and
the package's preinst refuses what a build cannot see: a fresh install
that meets /usr/bin/PKG or /opt/PKG, an upgrade of another application's
package of that name.

Every name an MSI carries is Windows-1252 (what wixl writes), the registry
key's parts at most 255 characters, the version at most three numbers;
names are compared as Windows compares them (windows_fold), so "Demo" and
"demo" are one product.

Signing (Authenticode, osslsigncode): the certificate and key come from the
PKCS#12 file that LAUNCHER_SIGN_PFX names, its password from the file that
LAUNCHER_SIGN_PASSWORD_FILE names or from LAUNCHER_SIGN_PASSWORD (not both);
all three are environment variables, never settings (a setting would be
kept in CMakeCache.txt) or command-line words (which ps and logs show).
LAUNCHER_SIGN_PASSWORD leaves the environment before any child starts
(take_password); the password reaches osslsigncode and openssl through a
pipe, never a file. A certificate that has expired, is not valid yet or
has no code-signing usage is refused before anything is built. A file
signed already (a vendor's DLL) keeps its signature. The signing time is
the archive epoch, so a signed file is the same bytes each time.
"""

import calendar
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
# Debian's rule for a package name (Policy 5.6.1).
DEB_PACKAGE_RULE = r"[a-z0-9][a-z0-9+.-]+"
# A registry key's name (each part of its path) holds at most this many
# characters: the MSI's own key, Software\COMPANY\NAME, must fit.
REGISTRY_KEY_MAX = 255


class Refusal(Exception):
    """A setting or an input an installer cannot take; the message says which."""


# ---- The settings an installer needs ------------------------------------------

def msi_version(version):
    """VERSION (one to three numbers) as an MSI ProductVersion, which holds at
    most 255.255.65535. A fourth number is refused: Windows Installer leaves
    it out when it compares versions, so 1.2.3.4 would install over 1.2.3.5."""
    parts = version.split(".")
    if not 1 <= len(parts) <= 4 or not all(p.isdigit() for p in parts):
        raise Refusal(f'LAUNCHER_VERSION: "{version}" is not one to three numbers')
    if len(parts) == 4:
        raise Refusal(f'LAUNCHER_VERSION: "{version}" has a fourth number, which Windows'
                      " Installer does not compare (an MSI of 1.2.3.4 would install over"
                      " 1.2.3.5); an installer's version is one to three numbers")
    numbers = [int(p) for p in parts] + [0] * (3 - len(parts))
    limits = (255, 255, 65535)
    for number, limit in zip(numbers, limits):
        if number > limit:
            raise Refusal(f'LAUNCHER_VERSION: "{version}" is more than an MSI can hold'
                          " (at most 255.255.65535: the first two numbers at most 255)")
    return ".".join(str(n) for n in numbers)


def deb_package_name(name, chosen=""):
    """The Debian package name of the application NAME: CHOSEN
    (LAUNCHER_DEB_PACKAGE) when given, which must be one by Debian's rule;
    otherwise NAME lower case, what ASCII can spell of it, other runs of
    characters as one '-'. Names that differ only in case or punctuation
    give one package ("My App", "my.app": my-app): a build cannot see the
    other application, so the package's preinst refuses to replace an
    installed package that holds another application."""
    if chosen:
        if not re.fullmatch(DEB_PACKAGE_RULE, chosen):
            raise Refusal(f'LAUNCHER_DEB_PACKAGE: "{chosen}" is not a Debian package name'
                          " (two or more of a-z 0-9 + . -, starting with a letter or digit)")
        return chosen
    spelled = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode()
    package = re.sub(r"[^a-z0-9]+", "-", spelled.lower()).strip("-")
    if not re.fullmatch(DEB_PACKAGE_RULE, package):
        raise Refusal(f'LAUNCHER_NAME: "{name}" gives no Debian package name (it needs'
                      " at least two ASCII letters or digits); set LAUNCHER_DEB_PACKAGE")
    return package


def apt_knows(package):
    """Whether Debian's archive, as this machine's apt lists know it, has
    PACKAGE as a package or a virtual one (a name other packages provide),
    and whether apt has lists at all: (known, lists)."""
    def versions_from_lists(name):
        text = subprocess.run(["apt-cache", "showpkg", name], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True).stdout
        sections, section = {}, None
        for line in text.splitlines():
            m = re.fullmatch(r"(Package|Versions|Reverse Depends|Dependencies|Provides"
                             r"|Reverse Provides): ?(.*)", line)
            if m:
                section = m.group(1)
                line = m.group(2)
            if section and line.strip():
                sections.setdefault(section, []).append(line)
        lists = any("(/var/lib/apt/lists/" in v for v in sections.get("Versions", []))
        return lists, bool(sections.get("Reverse Provides"))
    real, virtual = versions_from_lists(package)
    return real or virtual, versions_from_lists("libc6")[0]


def deb_name_problem(package, origin):
    """Why PACKAGE cannot be the application's package on a Debian system,
    or None: a name that Debian uses for a package, real or virtual (editor,
    an alternative's name), or that this machine uses for a command or an
    alternative no package of that name owns, would make dpkg replace a
    distribution package or write over a link it does not own. ORIGIN says
    where the name comes from, to begin the message. Without apt's lists
    (apt-get update) Debian's names are not known: a warning says so."""
    known, lists = apt_knows(package)
    taken = ["the name of a Debian package"] if known else []
    if not lists:
        print(f"warning: apt has no package lists here (apt-get update): whether {package}"
              " is a Debian package's name is not checked", file=sys.stderr)
    if os.path.lexists(f"/var/lib/dpkg/alternatives/{package}"):
        taken.append(f"an alternative on this machine (/var/lib/dpkg/alternatives/{package})")
    command = f"/usr/bin/{package}"
    if os.path.lexists(command):
        owner = subprocess.run(["dpkg-query", "-S", command], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True).stdout
        if not owner.startswith(f"{package}: "):
            taken.append(f"a command on this machine ({command})")
    if not taken:
        return None
    return (f"{origin}, which is {' and '.join(taken)}: installing the .deb would replace"
            " it; choose another package name with -DLAUNCHER_DEB_PACKAGE=NAME"
            f" (such as {package}-app)")


def deb_version(version):
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", version):
        raise Refusal(f'LAUNCHER_VERSION: "{version}" is not a Debian version')
    return version


def msi_text_problem(text):
    """Why the MSI's tables cannot hold TEXT, or None: wixl writes them in
    Windows-1252 and leaves out, without a word, any name with a character
    beyond it (a file "日本/テスト.tcl" would have no name at all)."""
    try:
        text.encode("cp1252")
    except UnicodeEncodeError as e:
        return (f"holds {text[e.start:e.end]!r}, which an MSI's tables (Windows-1252,"
                " as wixl writes them) cannot hold")
    return None


def check(name, version, sign, company="", package="", names=(), kinds=("msi", "deb")):
    """The problems of the settings for the installers of KINDS ("msi",
    "deb"; none without --installers) and --sign (SIGN), as one Refusal,
    before anything is built: the version, the package name (PACKAGE,
    LAUNCHER_DEB_PACKAGE, or made from NAME), the company, the NAMES of the
    application's files as the MSI would carry them (relative paths), the
    signing key."""
    problems = []

    def each(step):
        try:
            problem = step()
        except Refusal as e:
            problem = str(e)
        if problem:
            problems.append(problem)

    if "msi" in kinds:
        each(lambda: msi_version(version) and None)
        each(lambda: registry_key_problem(company or name, name))
        for setting, text in (("LAUNCHER_NAME", name), ("LAUNCHER_COMPANY", company)):
            why = msi_text_problem(text)
            if why:
                problems.append(f'{setting}: "{text}" {why}')
        for rel in names:
            why = msi_text_problem(rel)
            if why:
                problems.append(f"{rel}: the name {why}; rename it or leave out --installers")
    if "deb" in kinds:
        each(lambda: deb_version(version) and None)
        each(lambda: deb_name_problem(
            deb_package_name(name, package),
            f'LAUNCHER_DEB_PACKAGE: "{package}"' if package else
            f'LAUNCHER_NAME: "{name}" gives the Debian package {deb_package_name(name)}'))
    if sign:
        try:
            with signer():
                pass
        except Refusal as e:
            problems.append(str(e))
    if problems:
        raise Refusal("\n".join(dict.fromkeys(problems)))


def registry_key_problem(manufacturer, name):
    """Why the MSI's registry key for MANUFACTURER (LAUNCHER_COMPANY, or the
    name) and NAME cannot be made, or None."""
    for part in registry_key(manufacturer, name).split("\\"):
        if len(part.encode("utf-16-le")) // 2 > REGISTRY_KEY_MAX:
            setting = "LAUNCHER_COMPANY" if part == manufacturer else "LAUNCHER_NAME"
            return (f"{setting}: {len(part)} characters are more than the"
                    f" {REGISTRY_KEY_MAX} of a registry key's name, which the MSI"
                    f" makes (HKCU\\Software\\COMPANY\\NAME)")
    return None


# ---- Codes --------------------------------------------------------------------

def guid(*words):
    """A GUID made from WORDS alone, upper case and braced as MSI writes them."""
    return "{" + str(uuid.uuid5(GUID_NAMESPACE, "\0".join(words))).upper() + "}"


def windows_fold(name):
    """NAME as Windows compares names, which ignores case: "Demo" and "demo"
    are one install folder, one shortcut, one registry key, so they are one
    product too. Each character is upper-cased on its own, as Windows does
    (ß stays ß)."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)


def upgrade_code(name):
    return guid("upgrade", windows_fold(name))


def product_code(name, version, arch):
    return guid("product", name, version, arch)


def package_code(name, version, arch):
    return guid("package", name, version, arch)


def component_guid(name, arch, directory):
    # A component is the files at one place: the place the name gives.
    return guid("component", windows_fold(name), arch, directory)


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
    v = msi_version(version)
    migrate, only_detect, include_min, include_max = 0x1, 0x2, 0x100, 0x200
    rows = []
    # Both codes: the folded name's, and the one the name gives as it is
    # spelt, which MSIs already installed may carry; either is the same
    # product.
    for code in dict.fromkeys((upgrade_code(name), guid("upgrade", name))):
        rows += [(code, "", v, "", migrate | include_min | include_max, "", "WIX_UPGRADE_DETECTED"),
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
    problems = [f"{rel}: the name {why}" for rel, why in (
        (os.path.relpath(os.path.join(top, n), folder), msi_text_problem(n))
        for top, dirs, files in os.walk(folder) for n in dirs + files) if why]
    problems += [f'"{text}" {why}' for text in (name, company)
                 for why in [msi_text_problem(text or "")] if why]
    problems += filter(None, [registry_key_problem(company or name, name)])
    if problems:
        raise Refusal(f"no MSI of {folder}:\n  " + "\n  ".join(problems))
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


PREINST = """#!/bin/sh
# Written by scripts/lib/installers.py: the package takes no file and no
# package that is not its own application's.
set -e
package={package}
launcher={launcher}
case "$1" in
  install)
    for path in "/usr/bin/$package" "/opt/$package"; do
      if [ -e "$DPKG_ROOT$path" ] || [ -L "$DPKG_ROOT$path" ]; then
        echo "$package: $path exists and is not this package's; installing would replace it" >&2
        exit 1
      fi
    done
    ;;
  upgrade)
    if [ ! -f "$DPKG_ROOT/opt/$package/$launcher" ]; then
      echo "$package: the installed $package is another application (/opt/$package holds no $launcher); remove it first or build this one with another LAUNCHER_DEB_PACKAGE" >&2
      exit 1
    fi
    ;;
esac
exit 0
"""


def shell_word(text):
    return "'" + text.replace("'", "'\\''") + "'"


def make_deb(folder, out, name, version, company, epoch, copyright="", arch="amd64",
             maintainer="", package=""):
    """The .deb of the Linux FOLDER at OUT; MAINTAINER, LAUNCHER_MAINTAINER
    (a name and an address, checked), or none given; PACKAGE,
    LAUNCHER_DEB_PACKAGE."""
    package = deb_package_name(name, package)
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
        # A fresh install that meets /usr/bin/PKG or /opt/PKG (an
        # alternative's link, say, which no package owns and dpkg would
        # overwrite without a word), and an upgrade of a package of that
        # name that is another application, stop before anything is
        # unpacked.
        with open(os.path.join(control, "preinst"), "w", encoding="utf-8") as f:
            f.write(PREINST.format(package=package, launcher=shell_word(name)))
        os.chmod(os.path.join(control, "preinst"), 0o755)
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


def deb_file_name(name, version, arch="amd64", package=""):
    return f"{deb_package_name(name, package)}_{deb_version(version)}_{arch}.deb"


def msi_file_name(name, version, target):
    return f"{name}-{version}-{target}.msi"


def file_name(row, name, version, package=""):
    """The installer's file name for the target ROW (of targets.json);
    PACKAGE, LAUNCHER_DEB_PACKAGE."""
    if row["installer"]["kind"] == "msi":
        return msi_file_name(name, version, row["name"])
    return deb_file_name(name, version, row["installer"]["arch"], package)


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
                 settings.copyright, arch, settings.maintainer, settings.deb_package)


# ---- Signing ------------------------------------------------------------------

PASSWORD_VARIABLE = "LAUNCHER_SIGN_PASSWORD"
TAKEN = {}  # LAUNCHER_SIGN_PASSWORD, once take_password has taken it


def take_password():
    """Takes LAUNCHER_SIGN_PASSWORD out of this process's environment, so that
    no child (cmake, the compilers, dpkg-deb) inherits it; signer reads it
    from here. Called first thing, before any child starts."""
    if PASSWORD_VARIABLE in os.environ:
        TAKEN[PASSWORD_VARIABLE] = os.environ.pop(PASSWORD_VARIABLE)


@contextlib.contextmanager
def password_fd(password):
    """A descriptor to read PASSWORD from, for one tool: a pipe that holds
    it, so that it is never in a file, nor on a command line."""
    r, w = os.pipe()
    try:
        os.write(w, password)  # a pipe holds far more than any password
        os.close(w)
        w = None
        yield r
    finally:
        os.close(r)
        if w is not None:
            os.close(w)


PASSWORD_PLACE = object()  # in a command: the word that names the password's descriptor


def with_password(command, password, fd_word):
    """Runs COMMAND, in which FD_WORD(fd) stands for where the password is read."""
    with password_fd(password) as fd:
        return subprocess.run([fd_word(fd) if w is PASSWORD_PLACE else w for w in command],
                              stdin=subprocess.DEVNULL, capture_output=True, pass_fds=(fd,))


def certificate_problems(pem, now=None):
    """What makes the certificate PEM (text) unfit to sign code now: expired,
    not yet valid, no code-signing usage."""
    result = subprocess.run(["openssl", "x509", "-noout", "-startdate", "-enddate",
                             "-ext", "extendedKeyUsage,keyUsage"], input=pem.encode(),
                            capture_output=True)
    if result.returncode != 0:
        return ["its certificate cannot be read (openssl x509 refuses it)"]
    text = result.stdout.decode("utf-8", "replace")
    now = time.time() if now is None else now
    problems = []
    for field, wrong in (("notBefore", lambda t: t > now), ("notAfter", lambda t: t <= now)):
        m = re.search(rf"^{field}=(.*)$", text, re.M)
        when = m and calendar.timegm(time.strptime(m.group(1).strip(), "%b %d %H:%M:%S %Y GMT"))
        if when is not None and wrong(when):
            problems.append(f"its certificate {'is valid only from' if field == 'notBefore' else 'expired on'}"
                            f" {m.group(1).strip()}")
    usage = re.search(r"Extended Key Usage:.*\n\s+(.*)", text)
    if not usage or "Code Signing" not in usage.group(1):
        problems.append("its certificate has no code-signing usage (extended key usage"
                        f" codeSigning; it has {usage.group(1).strip() if usage else 'none'})")
    key_usage = re.search(r"X509v3 Key Usage:.*\n\s+(.*)", text)
    if key_usage and "Digital Signature" not in key_usage.group(1):
        problems.append("its certificate's key usage leaves out digital signatures"
                        f" ({key_usage.group(1).strip()})")
    return problems


@contextlib.contextmanager
def signer():
    """(pfx, password) for the signing tools, from the environment (the
    password from LAUNCHER_SIGN_PASSWORD_FILE or, as take_password took it,
    LAUNCHER_SIGN_PASSWORD), after checking that the PKCS#12 file opens with
    that password and holds a certificate fit to sign code now."""
    take_password()
    env = os.environ
    pfx = env.get("LAUNCHER_SIGN_PFX", "")
    password_file = env.get("LAUNCHER_SIGN_PASSWORD_FILE", "")
    in_env = PASSWORD_VARIABLE in TAKEN
    has_password = bool(password_file) or in_env
    if not pfx and not has_password:
        raise Refusal("--sign needs LAUNCHER_SIGN_PFX (the PKCS#12 file) and its password"
                      " in LAUNCHER_SIGN_PASSWORD_FILE or LAUNCHER_SIGN_PASSWORD")
    if password_file and in_env:
        raise Refusal("--sign: both LAUNCHER_SIGN_PASSWORD_FILE and LAUNCHER_SIGN_PASSWORD"
                      " give a password; set only one of them")
    if not pfx:
        raise Refusal("--sign: a password is given but LAUNCHER_SIGN_PFX names no PKCS#12 file")
    if not has_password:
        raise Refusal(f"--sign: LAUNCHER_SIGN_PFX names {pfx}, but neither"
                      " LAUNCHER_SIGN_PASSWORD_FILE nor LAUNCHER_SIGN_PASSWORD gives its password")
    if not os.path.isfile(pfx):
        raise Refusal(f"LAUNCHER_SIGN_PFX: {pfx} is not a file")
    if password_file:
        try:
            with open(password_file, "rb") as f:
                password = f.read().split(b"\n", 1)[0].rstrip(b"\r")
        except OSError as e:
            raise Refusal(f"LAUNCHER_SIGN_PASSWORD_FILE: {password_file} cannot be read"
                          f" ({e.strerror})")
    else:
        password = TAKEN[PASSWORD_VARIABLE].encode("utf-8")
    result = with_password(["openssl", "pkcs12", "-in", pfx, "-passin", PASSWORD_PLACE,
                            "-nokeys", "-clcerts"], password, lambda fd: f"fd:{fd}")
    if result.returncode != 0:
        raise Refusal(f"LAUNCHER_SIGN_PFX: {pfx} does not open with the password given"
                      " (openssl pkcs12 refuses it)")
    problems = certificate_problems(result.stdout.decode("ascii", "replace"))
    if problems:
        raise Refusal(f"LAUNCHER_SIGN_PFX: {pfx} cannot sign code: " + "; ".join(problems))
    yield pfx, password


def sign_file(path, name, epoch, keys):
    """Signs PATH (an .exe, .dll or .msi) in place, dated EPOCH."""
    pfx, password = keys
    signed = path + ".signed"
    result = with_password(["osslsigncode", "sign", "-pkcs12", pfx, "-readpass", PASSWORD_PLACE,
                            "-h", "sha256", "-n", name, "-time", str(epoch), "-in", path,
                            "-out", signed], password, lambda fd: f"/dev/fd/{fd}")
    if result.returncode != 0:
        output = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
        raise Refusal(f"osslsigncode failed (status {result.returncode}) on {path}: {output}")
    os.chmod(signed, stat.S_IMODE(os.stat(path).st_mode))
    os.replace(signed, path)


def is_signed(path):
    """Whether the PE file PATH carries an Authenticode signature: its
    certificate table (the security directory) is not empty."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] != b"MZ" or len(head) < 64:
        return False
    pe = int.from_bytes(head[60:64], "little")
    optional = pe + 24
    if head[pe:pe + 4] != b"PE\0\0" or len(head) < optional + 2:
        return False
    magic = int.from_bytes(head[optional:optional + 2], "little")
    directories = optional + (96 if magic == 0x10B else 112)
    security = directories + 4 * 8
    if len(head) < security + 8:
        return False
    return int.from_bytes(head[security + 4:security + 8], "little") != 0


def sign_folder(folder, name, epoch, keys):
    """Signs every executable and DLL in FOLDER that is not signed already:
    a file its vendor signed keeps the vendor's signature, as the run says."""
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for n in sorted(files):
            if n.lower().endswith(SIGNED_SUFFIXES):
                path = os.path.join(top, n)
                if is_signed(path):
                    print(f"{os.path.relpath(path, folder)}: signed already, left as it is",
                          file=sys.stderr)
                    continue
                sign_file(path, name, epoch, keys)


# ---- Commands -----------------------------------------------------------------

def main(argv):
    take_password()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or FIXED_EPOCH)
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
    return 0


if __name__ == "__main__":
    import command
    command.run_main(main, refusals=(Refusal, OSError))
