#!/usr/bin/env python3
"""The installers' own logic on small inputs: versions, package names, the
codes an MSI carries, what its WiX source says, and the refusals of the
signing settings. The installers built from real folders are checked by
tests/installers_check.py, which the shipped application's test runs.

Usage: python3 -m unittest installers_test   (in tests/)
"""

import os
import re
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
        rows = [("1", "1.0.0"), ("2.1", "2.1.0"), ("1.2.3", "1.2.3"), ("1.4.0.12", "1.4.0.12"),
                ("255.255.65535", "255.255.65535"), ("0.0.0", "0.0.0")]
        for version, expected in rows:
            with self.subTest(version=version):
                self.assertEqual(installers.msi_version(version), expected)

    def test_versions_an_msi_cannot_hold(self):
        for version in ("256.0", "1.256", "1.2.65536", "", "1..2", "1.2.3.4.5", "v1"):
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
        self.assertNotEqual(installers.upgrade_code("My App"), installers.upgrade_code("My app"))
        self.assertRegex(installers.upgrade_code("x"), r"^\{[0-9A-F-]{36}\}$")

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
        saved = dict(os.environ)
        for key in ("LAUNCHER_SIGN_PFX", "LAUNCHER_SIGN_PASSWORD", "LAUNCHER_SIGN_PASSWORD_FILE"):
            os.environ.pop(key, None)
        os.environ.update(env)
        try:
            with installers.signer() as keys:
                return keys
        finally:
            os.environ.clear()
            os.environ.update(saved)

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

    def test_password_reaches_the_tools_through_a_private_file(self):
        for env in ({"LAUNCHER_SIGN_PFX": self.pfx, "LAUNCHER_SIGN_PASSWORD": self.password},):
            keys = None
            saved = dict(os.environ)
            os.environ.update(env)
            try:
                with installers.signer() as keys:
                    secret = keys[1]
                    self.assertEqual(os.stat(secret).st_mode & 0o777, 0o600)
                    with open(secret) as f:
                        self.assertEqual(f.read(), self.password)
            finally:
                os.environ.clear()
                os.environ.update(saved)
            self.assertFalse(os.path.exists(secret))


def make_test_certificate(directory, password="s3cret-for-tests only"):
    """A code-signing certificate and key made for the tests, as a PKCS#12
    file with PASSWORD; the certificate also as cert.pem."""
    key, cert, pfx = (os.path.join(directory, n) for n in ("key.pem", "cert.pem", "test.pfx"))
    config = os.path.join(directory, "openssl.cnf")
    with open(config, "w") as f:
        f.write("[req]\ndistinguished_name=dn\nprompt=no\nx509_extensions=ext\n"
                "[dn]\nCN=Launcher Test Signer\n"
                "[ext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,keyCertSign\n"
                "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "36500", "-config", config], check=True,
                   capture_output=True)
    secret = os.path.join(directory, "pfx-password")
    with open(secret, "w") as f:
        f.write(password)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", pfx,
                    "-passout", f"file:{secret}"], check=True, capture_output=True)
    return pfx, password


if __name__ == "__main__":
    unittest.main()
