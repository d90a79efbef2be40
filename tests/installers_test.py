#!/usr/bin/env python3
"""The installers' own logic on small inputs: versions, package names, the
codes an MSI carries, what its WiX source says, and the refusals of the
signing settings. The installers built from real folders are checked by
tests/check_installers.py, which the shipped application's test runs.

Usage: python3 -m unittest installers_test   (in tests/)
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
import installers  # noqa: E402

WIX = "{http://schemas.microsoft.com/wix/2006/wi}"


class Settings(unittest.TestCase):
    def test_versions_an_msi_can_hold(self):
        rows = [("1", "1.0.0"), ("2.1", "2.1.0"), ("1.2.3", "1.2.3"),
                ("255.255.65535", "255.255.65535"), ("0.0.0", "0.0.0")]
        for version, expected in rows:
            with self.subTest(version=version):
                self.assertEqual(installers.msi_version(version), expected)

    def test_versions_an_msi_cannot_hold(self):
        # A fourth number is one Windows Installer does not compare: 1.4.0.12
        # would install over 1.4.0.13.
        for version in ("256.0", "1.256", "1.2.65536", "", "1..2", "1.2.3.4.5", "v1",
                        "1.4.0.12", "1.2.3.0"):
            with self.subTest(version=version):
                with self.assertRaises(installers.Refusal) as caught:
                    installers.msi_version(version)
                self.assertIn("LAUNCHER_VERSION", str(caught.exception))

    def test_package_names(self):
        rows = [("launch", "launch"), ("My App", "my-app"), ("Zoë Desk 2", "zoe-desk-2"),
                ("  A__B  ", "a-b"), ("app.v2", "app-v2"), ("X1", "x1")]
        for name, expected in rows:
            with self.subTest(name=name):
                self.assertEqual(installers.deb_package_name(name), expected)
        for name in ("Фото", "计数", "X", "é"):
            with self.subTest(name=name):
                with self.assertRaises(installers.Refusal):
                    installers.deb_package_name(name)

    def test_chosen_package_names(self):
        self.assertEqual(installers.deb_package_name("Tkcon", "tkcon-desk"), "tkcon-desk")
        for chosen in ("Tkcon", "-x", "x", "a_b", "ä-b"):
            with self.subTest(chosen=chosen):
                with self.assertRaises(installers.Refusal) as caught:
                    installers.deb_package_name("Tkcon", chosen)
                self.assertIn("LAUNCHER_DEB_PACKAGE", str(caught.exception))

    def test_package_names_debian_or_this_machine_uses(self):
        # Debian's own package, a virtual package that is an alternative's
        # name, a command of this machine; and names nobody uses.
        rows = [("tkcon", "the name of a Debian package"), ("editor", "/usr/bin/editor"),
                ("python3", "a command on this machine (/usr/bin/python3)"),
                ("my-app", None), ("zoe-desk-2", None)]
        for package, says in rows:
            with self.subTest(package=package):
                problem = installers.deb_name_problem(package, "X")
                if says is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIn(says, problem or "")
                    self.assertIn("-DLAUNCHER_DEB_PACKAGE=", problem)

    def test_settings_an_installer_cannot_take(self):
        rows = [
            # name, version, company, LAUNCHER_DEB_PACKAGE, file names; what it says
            (("Tkcon", "1.0", "", "", ()), 'LAUNCHER_NAME: "Tkcon" gives the Debian package'
             " tkcon, which is the name of a Debian package"),
            (("My App", "1.0", "", "tkcon", ()), 'LAUNCHER_DEB_PACKAGE: "tkcon", which is'),
            (("Editor", "1.0", "", "", ()), "/usr/bin/editor"),
            (("My App", "1.0", "C" * 300, "", ()), "LAUNCHER_COMPANY: 300 characters are more"
             " than the 255 of a registry key's name"),
            (("My App", "1.2.3.4", "", "", ()), "has a fourth number"),
            (("My App", "1.0", "", "", ("LAUNCHER_APP_DIR: 日本/テスト.tcl", "café.txt")),
             "LAUNCHER_APP_DIR: 日本/テスト.tcl: the name holds '日本', which an MSI's tables"),
            (("Dé中", "1.0", "", "dez", ()), 'LAUNCHER_NAME: "Dé中" holds \'中\''),
            (("My App", "1.0", "Ωmega", "", ()), 'LAUNCHER_COMPANY: "Ωmega" holds'),
        ]
        for (name, version, company, package, names), says in rows:
            with self.subTest(says=says):
                with self.assertRaises(installers.Refusal) as caught:
                    installers.check(name, version, False, company, package, names)
                self.assertIn(says, str(caught.exception))
        installers.check("Tkcon", "1.0", False, "C" * 255, "tkcon-desk", ("café.txt", "€/x"))
        # Only the kinds a run makes: a .deb alone takes a fourth number and
        # any name its package name allows.
        installers.check("Фото", "1.2.3.4", False, "Ω" * 300, "foto", ("日本",), kinds=("deb",))
        with self.assertRaises(installers.Refusal):
            installers.check("Tkcon", "1.0", False, kinds=("deb",))

    def test_check_names_every_problem(self):
        with self.assertRaises(installers.Refusal) as caught:
            installers.check("Фото", "300.1", sign=False)
        text = str(caught.exception)
        self.assertIn("LAUNCHER_VERSION", text)
        self.assertIn("LAUNCHER_NAME", text)
        installers.check("My App", "1.2.3", sign=False)


class Codes(unittest.TestCase):
    def test_upgrade_code_follows_the_name_alone(self):
        self.assertEqual(installers.upgrade_code("My App"), installers.upgrade_code("My App"))
        self.assertNotEqual(installers.upgrade_code("My App"), installers.upgrade_code("My Apps"))
        self.assertRegex(installers.upgrade_code("x"), r"^\{[0-9A-F-]{36}\}$")

    def test_names_as_windows_compares_them(self):
        # One install folder, shortcut and registry key: one product.
        self.assertEqual(installers.upgrade_code("Demo"), installers.upgrade_code("dEMO"))
        self.assertEqual(installers.upgrade_code("Zoë"), installers.upgrade_code("ZOË"))
        self.assertEqual(installers.component_guid("Demo", "x64", "lib"),
                         installers.component_guid("demo", "x64", "lib"))
        self.assertNotEqual(installers.product_code("Demo", "1.0", "x64"),
                            installers.product_code("demo", "1.0", "x64"))
        # Windows upper-cases a character at a time: ß is no "SS".
        self.assertNotEqual(installers.upgrade_code("Maß"), installers.upgrade_code("MASS"))

    def test_product_and_component_codes_differ_by_version_and_architecture(self):
        codes = {installers.product_code("A", v, a) for v in ("1.0", "1.1") for a in ("x86", "x64")}
        self.assertEqual(len(codes), 4)
        packages = {installers.package_code("A", v, a) for v in ("1.0", "1.1") for a in ("x86", "x64")}
        self.assertEqual(len(packages), 4)
        self.assertFalse(codes & packages)
        self.assertNotEqual(installers.component_guid("A", "x86", "tcl8.6"),
                            installers.component_guid("A", "x64", "tcl8.6"))
        self.assertEqual(installers.component_guid("A", "x64", "tcl8.6"),
                         installers.component_guid("A", "x64", "tcl8.6"))

    def test_upgrade_table(self):
        rows = [line.split("\t") for line in installers.upgrade_table("A", "1.2").splitlines()[3:]]
        code = installers.upgrade_code("A")
        # Earlier versions and this one (the other architecture) removed.
        self.assertEqual(rows[0][:3], [code, "", "1.2.0"])
        self.assertEqual(int(rows[0][4]) & 0x201, 0x201)
        # Later ones detected only, for the downgrade refusal.
        self.assertEqual(rows[1][:3], [code, "1.2.0", ""])
        self.assertEqual(int(rows[1][4]), 0x2)
        # The code of the name as it is spelt, unfolded: the same rows, and
        # none twice where the name is its folded self.
        legacy = installers.guid("upgrade", "A")
        self.assertEqual(legacy, code)
        self.assertEqual(len(rows), 2)
        rows = [line.split("\t") for line in installers.upgrade_table("My App", "1.2").splitlines()[3:]]
        self.assertEqual([r[0] for r in rows], [installers.upgrade_code("My App")] * 2
                         + [installers.guid("upgrade", "My App")] * 2)
        self.assertEqual([r[1:] for r in rows[2:]], [r[1:] for r in rows[:2]])


class WixSource(unittest.TestCase):
    def wxs(self, name="Zoë & Co", company='ACME & <Sons> "Ltd"', files=None):
        with tempfile.TemporaryDirectory() as folder:
            for rel, content in (files or {"app.exe": "x", "lib/a.tcl": "y",
                                           "lib/b/c.tcl": "z", "empty/": None}).items():
                path = os.path.join(folder, rel)
                if content is None:
                    os.makedirs(path)
                    continue
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(content)
            return installers.wxs_source(folder, "x64", name, "1.2.3", company, "files/icon.ico")

    def test_names_are_escaped_and_parse(self):
        source = self.wxs()
        root = ET.fromstring(source.encode("utf-8"))
        product = root.find(f"{WIX}Product")
        self.assertEqual(product.get("Name"), "Zoë & Co")
        self.assertEqual(product.get("Manufacturer"), 'ACME & <Sons> "Ltd"')
        self.assertEqual(product.get("UpgradeCode"), installers.upgrade_code("Zoë & Co"))
        shortcut = root.find(f".//{WIX}Shortcut")
        self.assertEqual(shortcut.get("Target"), "[INSTALLDIR]Zoë & Co.exe")
        self.assertEqual(root.find(f".//{WIX}Package").get("InstallScope"), "perUser")

    def test_every_file_and_directory_once(self):
        root = ET.fromstring(self.wxs().encode("utf-8"))
        sources = sorted(f.get("Source") for f in root.iter(f"{WIX}File"))
        self.assertEqual(sources, ["files/app.exe", "files/lib/a.tcl", "files/lib/b/c.tcl"])
        named = {f"{WIX}{t}" for t in ("Component", "File", "Directory", "RemoveFolder", "Shortcut")}
        ids = [e.get("Id") for e in root.iter() if e.tag in named]
        self.assertEqual(len(ids), len(set(ids)))
        for identifier in ids:
            self.assertRegex(identifier, r"^[A-Za-z_][A-Za-z0-9_.]{0,71}$")
        referenced = {c.get("Id") for c in root.iter(f"{WIX}ComponentRef")}
        self.assertEqual(referenced, {c.get("Id") for c in root.iter(f"{WIX}Component")})
        # The empty directory is made and removed again.
        names = {d.get("Name") for d in root.iter(f"{WIX}Directory")}
        self.assertIn("empty", names)

    def test_the_mark_is_left_out(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "folder")
            os.makedirs(folder)
            for n in ("a.exe", installers.FOLDER_MARK):
                with open(os.path.join(folder, n), "w") as f:
                    f.write(n)
            installers.copy_at_epoch(folder, os.path.join(work, "copy"), 946684800)
            self.assertEqual(os.listdir(os.path.join(work, "copy")), ["a.exe"])
            self.assertEqual(os.stat(os.path.join(work, "copy", "a.exe")).st_mtime, 946684800)


class Signing(unittest.TestCase):
    """The refusals before anything is built, with a key made here."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.pfx, cls.password = make_test_certificate(cls.work.name)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def check(self, env):
        with signing_env(env):
            with installers.signer() as keys:
                return keys

    def test_refusals(self):
        wrong = os.path.join(self.work.name, "wrong")
        with open(wrong, "w") as f:
            f.write("not the password\n")
        rows = [
            ({}, "needs LAUNCHER_SIGN_PFX"),
            ({"LAUNCHER_SIGN_PFX": self.pfx}, "neither LAUNCHER_SIGN_PASSWORD_FILE"),
            ({"LAUNCHER_SIGN_PASSWORD": self.password}, "names no PKCS#12 file"),
            ({"LAUNCHER_SIGN_PFX": self.pfx, "LAUNCHER_SIGN_PASSWORD_FILE": wrong},
             "does not open"),
            ({"LAUNCHER_SIGN_PFX": self.pfx + ".missing", "LAUNCHER_SIGN_PASSWORD": "x"},
             "is not a file"),
            ({"LAUNCHER_SIGN_PFX": self.pfx, "LAUNCHER_SIGN_PASSWORD_FILE": wrong + ".missing"},
             "cannot be read"),
        ]
        for env, message in rows:
            with self.subTest(env=sorted(env)):
                with self.assertRaises(installers.Refusal) as caught:
                    self.check(env)
                self.assertIn(message, str(caught.exception))
                self.assertNotIn(self.password, str(caught.exception))

    def test_both_passwords_and_unfit_certificates(self):
        right = os.path.join(self.work.name, "right")
        with open(right, "w") as f:
            f.write(self.password + "\n")
        expired, _ = make_test_certificate(os.path.join(self.work.name, "expired"),
                                           self.password, at="2001-01-01", days=30)
        later, _ = make_test_certificate(os.path.join(self.work.name, "later"),
                                         self.password, at="2300-01-01")
        no_usage, _ = make_test_certificate(os.path.join(self.work.name, "no-usage"),
                                            self.password, usage="serverAuth")
        rows = [
            ({"LAUNCHER_SIGN_PFX": self.pfx, "LAUNCHER_SIGN_PASSWORD_FILE": right,
              "LAUNCHER_SIGN_PASSWORD": self.password},
             "both LAUNCHER_SIGN_PASSWORD_FILE and LAUNCHER_SIGN_PASSWORD give a password"),
            ({"LAUNCHER_SIGN_PFX": expired, "LAUNCHER_SIGN_PASSWORD": self.password},
             "cannot sign code: its certificate expired on"),
            ({"LAUNCHER_SIGN_PFX": later, "LAUNCHER_SIGN_PASSWORD": self.password},
             "cannot sign code: its certificate is valid only from"),
            ({"LAUNCHER_SIGN_PFX": no_usage, "LAUNCHER_SIGN_PASSWORD_FILE": right},
             "cannot sign code: its certificate has no code-signing usage"),
        ]
        for env, message in rows:
            with self.subTest(message):
                with self.assertRaises(installers.Refusal) as caught:
                    self.check(env)
                self.assertIn(message, str(caught.exception))
                self.assertNotIn(self.password, str(caught.exception))
        self.assertEqual(self.check({"LAUNCHER_SIGN_PFX": self.pfx,
                                     "LAUNCHER_SIGN_PASSWORD_FILE": right})[1],
                         self.password.encode())

    def test_the_password_is_in_no_file_and_no_childs_environment(self):
        with signing_env({"LAUNCHER_SIGN_PFX": self.pfx, "LAUNCHER_SIGN_PASSWORD": self.password}):
            with installers.signer() as keys, tempfile.TemporaryDirectory() as work:
                self.assertNotIn("LAUNCHER_SIGN_PASSWORD", os.environ)
                child = subprocess.run(["env"], capture_output=True, text=True).stdout
                self.assertNotIn(self.password, child)
                # The tools read it through a pipe: signing works, and no
                # file anywhere under the temporary directory holds it.
                dll = os.path.join(work, "a.dll")
                shutil.copyfile(WINE_DLL, dll)
                installers.sign_file(dll, "A", 946684800, keys)
                self.assertTrue(installers.is_signed(dll))
                for top in {tempfile.gettempdir(), work}:
                    for base, dirs, files in os.walk(top):
                        for n in files:
                            path = os.path.join(base, n)
                            try:
                                with open(path, "rb") as f:
                                    found = self.password.encode() in f.read(1 << 16)
                            except OSError:
                                continue
                            self.assertFalse(found, path)
                        dirs[:] = [] if base != top else [d for d in dirs if d.startswith("sign-")]

    def test_a_file_signed_already_keeps_its_signature(self):
        vendor_dir = os.path.join(self.work.name, "vendor")
        vendor_pfx, vendor_password = make_test_certificate(vendor_dir, "vendor's")
        with tempfile.TemporaryDirectory() as folder:
            for n in ("vendor.dll", "ours.dll"):
                shutil.copyfile(WINE_DLL, os.path.join(folder, n))
            self.assertFalse(installers.is_signed(os.path.join(folder, "ours.dll")))
            with signing_env({"LAUNCHER_SIGN_PFX": vendor_pfx,
                              "LAUNCHER_SIGN_PASSWORD": vendor_password}):
                with installers.signer() as keys:
                    installers.sign_file(os.path.join(folder, "vendor.dll"), "V", 0, keys)
            with open(os.path.join(folder, "vendor.dll"), "rb") as f:
                vendors = f.read()
            with signing_env({"LAUNCHER_SIGN_PFX": self.pfx,
                              "LAUNCHER_SIGN_PASSWORD": self.password}):
                with installers.signer() as keys:
                    installers.sign_folder(folder, "A", 946684800, keys)
            with open(os.path.join(folder, "vendor.dll"), "rb") as f:
                self.assertEqual(f.read(), vendors)
            for n, ca in (("vendor.dll", vendor_dir), ("ours.dll", self.work.name)):
                result = subprocess.run(["osslsigncode", "verify", "-CAfile",
                                         os.path.join(ca, "cert.pem"), "-in",
                                         os.path.join(folder, n)], capture_output=True, text=True)
                self.assertIn("Signature verification: ok", result.stdout, n)


class DebInstalls(unittest.TestCase):
    """The .deb installed and removed for real, by dpkg in a scratch root
    that holds what a Debian system may hold beside it: Debian's own tkcon
    (apt-get download), an alternative's link no package owns, another
    application of the same package name. The folder is a small one: the
    launcher is a copy of /bin/true, whose libraries the Depends name."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="deb-installs-")
        downloads = os.path.join(cls.work.name, "downloads")
        os.makedirs(downloads)
        result = subprocess.run(["apt-get", "download", "tkcon"], cwd=downloads,
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"apt-get download tkcon: {result.stderr}")
        cls.tkcon = os.path.join(downloads, os.listdir(downloads)[0])

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def deb(self, name, version="1.0", package=""):
        folder = os.path.join(self.work.name, f"folder-{name}-{version}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "app-icon"))
        shutil.copy("/bin/true", os.path.join(folder, name))
        with open(os.path.join(folder, "install-desktop-entry"), "w") as f:
            f.write("#!/bin/sh\n")
        with open(os.path.join(folder, "test.tcl"), "w") as f:
            f.write(f"# {name} {version}\n")
        out = os.path.join(self.work.name, f"{name}-{version}.deb")
        installers.make_deb(folder, out, name, version, "", 946684800, package=package)
        return out

    def root(self):
        root = tempfile.mkdtemp(prefix="root-", dir=self.work.name)
        for d in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "usr/bin"):
            os.makedirs(os.path.join(root, d))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        return root

    def dpkg(self, root, *words):
        # Maintainer scripts as dpkg runs them for another root: not in a
        # chroot, with DPKG_ROOT naming it.
        return subprocess.run(["dpkg", f"--root={root}", "--force-not-root", "--force-depends",
                               "--force-script-chrootless", "--log=/dev/null", *words],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def state(self, root):
        return {os.path.relpath(os.path.join(b, n), root): os.readlink(os.path.join(b, n))
                if os.path.islink(os.path.join(b, n)) else None
                for b, dirs, files in os.walk(root) for n in files + dirs
                if not os.path.relpath(os.path.join(b, n), root).startswith("var")}

    def test_beside_debians_tkcon(self):
        root = self.root()
        self.assertEqual(self.dpkg(root, "-i", self.tkcon).returncode, 0)
        before = self.state(root)
        with self.subTest("a package named tkcon does not replace Debian's"):
            result = self.dpkg(root, "-i", self.deb("Tkcon"))
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("the installed tkcon is another application", result.stderr)
            self.assertEqual(self.state(root), before)
        with self.subTest("under a package name of its own it installs beside it"):
            result = self.dpkg(root, "-i", self.deb("Tkcon", package="tkcon-desk"))
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(os.readlink(os.path.join(root, "usr/bin/tkcon-desk")),
                             "/opt/tkcon-desk/Tkcon")
            self.assertEqual(os.readlink(os.path.join(root, "usr/bin/tkcon")),
                             before["usr/bin/tkcon"])
            self.assertEqual(self.dpkg(root, "-r", "tkcon-desk").returncode, 0)
            self.assertEqual(self.state(root), before)

    def test_a_link_no_package_owns(self):
        root = self.root()
        os.makedirs(os.path.join(root, "etc/alternatives"))
        os.symlink("/bin/nano", os.path.join(root, "etc/alternatives/editor"))
        os.symlink("/etc/alternatives/editor", os.path.join(root, "usr/bin/editor"))
        os.makedirs(os.path.join(root, "opt/mine"))
        before = self.state(root)
        for name in ("Editor", "Mine"):
            with self.subTest(name):
                result = self.dpkg(root, "-i", self.deb(name))
                self.assertNotEqual(result.returncode, 0)
                self.assertRegex(result.stderr, r"/(usr/bin|opt)/[a-z]+ exists and is not this"
                                 " package's")
                self.assertEqual(self.state(root), before)
                self.assertEqual(self.dpkg(root, "-r", name.lower()).returncode, 0)
                self.assertEqual(self.state(root), before)

    def test_two_applications_of_one_package_name(self):
        root = self.root()
        self.assertEqual(self.dpkg(root, "-i", self.deb("My App")).returncode, 0)
        installed = self.state(root)
        with self.subTest("another application of the name is refused"):
            result = self.dpkg(root, "-i", self.deb("my.app"))
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("the installed my-app is another application (/opt/my-app holds no"
                          " my.app)", result.stderr)
            self.assertEqual(self.state(root), installed)
        with self.subTest("a later version of the same one replaces it"):
            result = self.dpkg(root, "-i", self.deb("My App", "1.1"))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(root, "opt/my-app/test.tcl")) as f:
                self.assertEqual(f.read(), "# My App 1.1\n")
        self.assertEqual(self.dpkg(root, "-r", "my-app").returncode, 0)
        self.assertEqual(self.state(root), {})


# A small PE file of Debian's Wine, to sign.
WINE_DLL = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/version.dll"


@contextlib.contextmanager
def signing_env(env):
    """The signing variables as ENV says, none taken yet; all as they were after."""
    saved, taken = dict(os.environ), dict(installers.TAKEN)
    for key in ("LAUNCHER_SIGN_PFX", "LAUNCHER_SIGN_PASSWORD", "LAUNCHER_SIGN_PASSWORD_FILE"):
        os.environ.pop(key, None)
    installers.TAKEN.clear()
    os.environ.update(env)
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(saved)
        installers.TAKEN.clear()
        installers.TAKEN.update(taken)


def make_test_certificate(directory, password="s3cret-for-tests only", at=None, days=36500,
                          usage="codeSigning"):
    """A certificate and key made for the tests, as a PKCS#12 file with
    PASSWORD; the certificate also as cert.pem. AT, a date: made then (and
    valid for DAYS from then); USAGE, its extended key usage."""
    os.makedirs(directory, exist_ok=True)
    key, cert, pfx = (os.path.join(directory, n) for n in ("key.pem", "cert.pem", "test.pfx"))
    config = os.path.join(directory, "openssl.cnf")
    with open(config, "w") as f:
        f.write("[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=ext\n"
                "[dn]\nCN=Launcher Test Signer\n"
                "[ext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,keyCertSign\n"
                f"extendedKeyUsage={usage}\nsubjectKeyIdentifier=hash\n")
    clock = ["faketime", at] if at else []
    subprocess.run([*clock, "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    key, "-out", cert, "-days", str(days), "-config", config], check=True,
                   capture_output=True)
    secret = os.path.join(directory, "pfx-password")
    with open(secret, "w") as f:
        f.write(password)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", pfx,
                    "-passout", f"file:{secret}"], check=True, capture_output=True)
    return pfx, password


if __name__ == "__main__":
    unittest.main()
