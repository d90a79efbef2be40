#!/usr/bin/env python3
"""Tests of scripts/lib/packages.py: the table's rules (per Tcl line), the choice of
packages per target, tests/package_suites_test.py's choice of files on a later line, the ELF check of the static folder, the kit's config
files and the lock around a build. Standard library only; the ELF cases
need gcc and the system's libtcl8.6.so (tcl8.6-dev)."""

import base64
import copy
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scripts", "lib"))
import packages  # noqa: E402


LINES = packages.line_names()


def good_row(**changes):
    row = {"version": "1.0", "origin": {"release": "12", "source": "p"}, "build": {"kind": "tea"},
           "targets": list(packages.TARGETS), "files": ["p1.0"], "test": {"smoke": "package require p"},
           "lines": {line: {} for line in LINES}}
    row.update(changes)
    return row


def checkout_table():
    with open(packages.TABLE, encoding="utf-8") as f:
        return json.load(f)


def linux_only(table):
    """The rows the checkout's table has for Linux alone (those not yet built
    for Windows)."""
    return [n for n, r in sorted(table["packages"].items()) if r["targets"] == ["linux-x86_64"]]


def with_linux_only(table, name):
    """TABLE with NAME's row for Linux alone, each Windows target with a reason."""
    table = copy.deepcopy(table)
    row = table["packages"][name]
    row["targets"] = ["linux-x86_64"]
    row["not_for"] = {t: f"{name} is not for {t} in this fixture" for t in packages.TARGETS
                      if t != "linux-x86_64"}
    return table


class TableTest(unittest.TestCase):
    def test_the_checkouts_table_keeps_the_rules(self):
        self.assertEqual(packages.table_problems(checkout_table()), [])
        every = {"8.6": ("Itcl", "sqlite3", "tcllib", "tklib", "BWidget", "Thread", "tdbc", "tdom",
                         "tls", "Img", "tkdnd"),
                 "9.0": ("Itcl", "sqlite3", "tcllib", "tklib", "BWidget", "Thread", "tdbc", "tdom",
                         "tls", "Img")}
        for line, expected in every.items():
            table = packages.load_table(tcl=line)
            names = packages.names_per_target(table)
            for name in expected:
                for target in packages.TARGETS:
                    self.assertIn(name, names[target], (line, target))
            for name in linux_only(table):
                self.assertEqual([t for t in packages.TARGETS if name in names[t]], ["linux-x86_64"])
            # What a line has not got, it says why; a target's too.
            for name, row in table["packages"].items():
                for target in set(packages.TARGETS) - set(row["targets"]):
                    self.assertTrue(row["not_for"][target], (line, name, target))
            # What a line has not got, it says why.
            self.assertEqual(sorted(set(checkout_table()["packages"]) - set(table["packages"])),
                             sorted(table["refused"]))

    def test_each_line_has_its_own_versions_and_the_rows_shared_facts(self):
        on = {line: packages.load_table(tcl=line)["packages"] for line in ("8.6", "9.0")}
        for name, v86, v90 in [("Itcl", "4.2.3", "4.3.2"), ("Thread", "2.8.11", "3.0.1"),
                               ("tcllib", "2.0", "2.0"), ("sqlite3", "3.40.1", "3.46.1"),
                               ("tdbc", "1.1.10", "1.1.10")]:
            with self.subTest(name):
                self.assertEqual((on["8.6"][name]["version"], on["9.0"][name]["version"]),
                                 (v86, v90))
                self.assertNotIn("lines", on["9.0"][name])
        # A line's own facts replace the shared ones key by key, the rest kept.
        self.assertEqual(on["9.0"]["Thread"]["test"]["suite"], ["tclthread3/tests"])
        self.assertEqual(on["8.6"]["Thread"]["test"]["suite"], ["tclthread/tests"])
        self.assertEqual(on["9.0"]["Thread"]["test"]["skip"], on["8.6"]["Thread"]["test"]["skip"])
        self.assertEqual(on["9.0"]["Thread"]["origin"]["source"], "tclthread3")
        self.assertEqual(on["9.0"]["Thread"]["build"], {"kind": "tea", "configure": ["--disable-zipfs"]})

    def test_a_lines_faults_are_named_with_the_line(self):
        cases = [
            ("a line missing", good_row(lines={"8.6": {}}), "p: lines must give each Tcl line"),
            ("a line unknown", good_row(lines={"8.6": {}, "9.0": {}, "10.0": {}}),
             "p: lines must give each Tcl line"),
            ("refused without why", good_row(lines={"8.6": {}, "9.0": {"refused": ""}}),
             "p (Tcl 9.0): refused says why"),
            ("refused and facts", good_row(lines={"8.6": {}, "9.0": {"refused": "w", "version": "2"}}),
             "p (Tcl 9.0): refused says why"),
            ("one line's bad version", good_row(lines={"8.6": {}, "9.0": {"version": "x"}}),
             "p (Tcl 9.0): version 'x' is not a version"),
            ("one line's unknown release",
             good_row(lines={"8.6": {"origin": {"release": "11"}}, "9.0": {}}),
             "p (Tcl 8.6): origin's release '11'"),
        ]
        for label, row, expected in cases:
            with self.subTest(label):
                problems = packages.table_problems({"packages": {"p": row}})
                self.assertTrue(any(p.startswith(expected) for p in problems), problems)
        # A fault of the shared facts is named once, without a line.
        problems = packages.table_problems({"packages": {"p": good_row(version="one")}})
        self.assertEqual(problems, ["p: version 'one' is not a version"])
        # Needing what a line refuses is a fault of that line.
        table = {"packages": {"p": good_row(needs=["q"]),
                              "q": good_row(files=["q1.0"], lines={"8.6": {}, "9.0": {"refused": "w"}})}}
        self.assertEqual(packages.table_problems(table),
                         ["p (Tcl 9.0): needs q, which the table has not got on this line"])

    def test_each_broken_row_is_named_with_its_fault(self):
        cases = [
            ("no reason", good_row(targets=["linux-x86_64"]), "windows-x86 is no target and no reason"),
            ("a binary origin beside the source", good_row(origin={"release": "12", "source": "a",
                                                                   "binary": "b"}),
             "no binary package is copied"),
            ("no source", good_row(origin={"release": "12"}), "origin names no source package"),
            ("no release", good_row(origin={"source": "p"}), "release None is none of"),
            ("unknown release", good_row(origin={"release": "14", "source": "p"}), "'14' is none of"),
            ("a binary package copied",
             good_row(origin={"release": "12", "binary": "p"}, build={"kind": "copy", "from": ["x"]}),
             "origin names no source package"),
            ("also without a source", good_row(origin={"release": "13", "source": "p",
                                                       "also": [{"version": "1"}]}),
             "names no source package"),
            ("unknown kind", good_row(build={"kind": "magic"}), "build kind 'magic'"),
            ("copy is no kind any more", good_row(build={"kind": "copy", "from": ["x"]}),
             "build kind 'copy'"),
            ("scripts from nothing", good_row(build={"kind": "scripts"}),
             "build.from must list what of its source"),
            ("unknown target", good_row(targets=list(packages.TARGETS) + ["amiga"]), "unknown targets"),
            ("target and not", good_row(not_for={"windows-x64": "why"}), "both a target and not"),
            ("bad version", good_row(version="one"), "is not a version"),
            ("path in files", good_row(files=["a/b"]), "directory names of lib/"),
            ("no files", good_row(files=[]), "directory names of lib/"),
            ("unknown need", good_row(needs=["nothing"]), "needs nothing"),
            ("no test", good_row(test={}), "no smoke test"),
            ("suite of no source", good_row(test={"smoke": "x", "suite": ["q/tests"]}),
             "each beginning with a source package"),
            ("suite not a list", good_row(test={"smoke": "x", "suite": "p/tests"}),
             "each beginning with a source package"),
            ("left out without reason", good_row(test={"smoke": "x", "left_out": {"f": ""}}),
             "test.left_out must give each file its reason"),
            ("skip without platform", good_row(test={"smoke": "x", "skip": {"t-1": {"why": "w"}}}),
             "test.skip's t-1 must name its platform"),
        ]
        for label, row, expected in cases:
            with self.subTest(label):
                problems = packages.table_problems({"packages": {"p": row}})
                self.assertTrue(any(expected in p and p.startswith("p:") for p in problems), problems)

    def test_two_rows_may_not_share_a_directory(self):
        table = {"packages": {"a": good_row(), "b": good_row()}}
        self.assertIn("b: lib/p1.0 is also a's", packages.table_problems(table))


class FetchTest(unittest.TestCase):
    """Where Debian's source packages come from: the private sources list
    derived from the machine's entries, and the versions a row accepts."""

    one_line = "deb http://mirror.example/debian bookworm main\n" \
        "# deb http://commented.example/debian bookworm main\n" \
        "deb-src [arch=amd64 signed-by=/k.gpg] http://mirror.example/debian bookworm-updates main\n"
    deb822 = "Types: deb\n# a comment\nURIs: http://a.example/debian\nSuites: bookworm bookworm-updates\n" \
        "Components: main\n\nTypes: deb\nURIs: http://a.example/debian-security\n" \
        "Suites: bookworm-security\nComponents: main\n\nTypes: deb\nURIs: http://b.example/x\n" \
        "Suites: sid\n"

    def test_entries_of_either_format(self):
        self.assertEqual(packages.apt_entries([self.one_line, self.deb822]), [
            ("http://mirror.example/debian", "bookworm"),
            ("http://mirror.example/debian", "bookworm-updates"),
            ("http://a.example/debian", "bookworm"), ("http://a.example/debian", "bookworm-updates"),
            ("http://a.example/debian-security", "bookworm-security"), ("http://b.example/x", "sid")])

    def test_the_private_list_names_the_machines_archives_with_the_other_suites(self):
        text = packages.private_sources(packages.apt_entries([self.deb822, self.deb822]), "13")
        key = packages.KEYRING
        self.assertEqual(text.splitlines(), [
            f"deb-src [signed-by={key}] http://a.example/debian trixie main",
            f"deb-src [signed-by={key}] http://a.example/debian trixie-updates main",
            f"deb-src [signed-by={key}] http://a.example/debian-security trixie-security main"])
        with self.assertRaises(packages.Refusal) as e:
            packages.private_sources([("http://b.example/x", "sid")], "13")
        self.assertIn("bookworm", str(e.exception))

    def test_versions(self):
        for wanted, debian, matches in [
                ("2.8.11", "1:2.8.11-2", True), ("2.0.1", "1:2.0.1+dfsg1-2", True),
                ("3.40.1", "3.40.1-2+deb12u2", True), ("1.21", "1.21+dfsg-1", True),
                ("3.0", "3.0.17-1~deb12u2", True), ("2.6", "2.6-1.1", True),
                ("2.8", "2.8.11-2", True), ("2.8.1", "2.8.11-2", False),
                ("1.1.10", "1.1.9-1", False), ("2.0", "2.0b1-1", False)]:
            with self.subTest(wanted=wanted, debian=debian):
                self.assertEqual(packages.version_matches(wanted, debian), matches)

    @unittest.skipUnless(shutil.which("apt-get") and os.path.isfile(packages.KEYRING),
                         "needs apt and Debian's archive keyring")
    def test_another_upstream_version_is_refused_naming_both(self):
        with self.assertRaises(packages.Refusal) as e:
            packages.source_package("tclthread", "9.9", "13")
        message = str(e.exception)
        self.assertIn("Debian 13 serves the source package tclthread at 1:2.8", message)
        self.assertIn("not at 9.9", message)
        with open(os.path.join(os.path.dirname(HERE), "build", "apt", "debian-13",
                               "sources.list")) as f:
            self.assertTrue(all(" trixie" in line for line in f))


class ScriptsTest(unittest.TestCase):
    """A package of Tcl scripts alone (BWidget): what build.from names of
    its source tree, into its directory of lib/."""

    def test_the_files_and_directories_named_nothing_else(self):
        with tempfile.TemporaryDirectory() as top:
            src = os.path.join(top, "bwidget-1.0")
            for path in ("init.tcl", "pkgIndex.tcl", "images/a.gif", "lang/en.rc",
                         "demo/demo.tcl", "tests/entry.test", "README.txt"):
                os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
                with open(os.path.join(src, path), "w") as f:
                    f.write(path)
            row = good_row(build={"kind": "scripts", "from": ["*.tcl", "images", "lang"]},
                           files=["bw1.0"])
            work = os.path.join(top, "work")
            packages.build_scripts(row, work, src)
            found = sorted(os.path.relpath(p, work) for p in packages.regular_files(work))
            self.assertEqual(found, ["bw1.0/images/a.gif", "bw1.0/init.tcl", "bw1.0/lang/en.rc",
                                     "bw1.0/pkgIndex.tcl"])

    def test_a_pattern_of_nothing_or_a_link_is_refused(self):
        with tempfile.TemporaryDirectory() as top:
            src = os.path.join(top, "src")
            os.makedirs(src)
            os.symlink("/etc", os.path.join(src, "images"))
            for names, expected in ((["*.tcl"], "nothing of *.tcl"), (["images"], "is a link")):
                with self.subTest(names), self.assertRaises(packages.Refusal) as e:
                    packages.build_scripts(good_row(build={"kind": "scripts", "from": names}),
                                           os.path.join(top, "work-" + names[0][-3:]), src)
                self.assertIn(expected, str(e.exception))


class CaBundleTest(unittest.TestCase):
    """The Windows folders' CA bundle from Mozilla's certdata.txt: the
    certificates trusted to identify servers, none other, none refused."""

    @staticmethod
    def certificate(label, der, server_trust):
        octal = "".join(f"\\{b:03o}" for b in der)
        return (f'CKA_CLASS CK_OBJECT_CLASS CKO_CERTIFICATE\nCKA_LABEL UTF8 "{label}"\n'
                f"CKA_VALUE MULTILINE_OCTAL\n{octal}\nEND\n\n"
                f'CKA_CLASS CK_OBJECT_CLASS CKO_NSS_TRUST\nCKA_LABEL UTF8 "{label}"\n'
                f"CKA_TRUST_SERVER_AUTH CK_TRUST {server_trust}\n\n")

    def test_only_trusted_server_roots_not_refused(self):
        certdata = "# header\nBEGINDATA\n" + "".join([
            self.certificate("Root A", b"\x30\x01A", "CKT_NSS_TRUSTED_DELEGATOR"),
            self.certificate("Mail only", b"\x30\x01M", "CKT_NSS_MUST_VERIFY_TRUST"),
            self.certificate("Distrusted", b"\x30\x01D", "CKT_NSS_NOT_TRUSTED"),
            self.certificate("Refused", b"\x30\x01R", "CKT_NSS_TRUSTED_DELEGATOR"),
            self.certificate("Root \u00c9", bytes(range(60)), "CKT_NSS_TRUSTED_DELEGATOR")])
        pem = packages.ca_bundle(certdata, '# why\n"Refused"  # a comment\n')
        self.assertEqual(re.findall(r"^# (.*)$", pem, re.M), ["Root A", "Root \u00c9"])
        bodies = re.findall(r"-----BEGIN CERTIFICATE-----\n(.*?)\n-----END CERTIFICATE-----",
                            pem, re.S)
        self.assertEqual([base64.b64decode(b) for b in bodies], [b"\x30\x01A", bytes(range(60))])
        self.assertTrue(all(len(line) <= 64 for line in bodies[1].splitlines()))


class SelectTest(unittest.TestCase):
    table = packages.load_table()

    def test_names_as_cmake_lists_them(self):
        for value, expected in [("", []), ("sqlite3", ["sqlite3"]),
                                ("sqlite3;tklib;Itcl", ["sqlite3", "tklib", "Itcl"]),
                                (";Itcl;;", ["Itcl"]), ("Itcl tklib", ["Itcl", "tklib"])]:
            with self.subTest(value):
                self.assertEqual(packages.parse_names(value), expected)

    def test_order_kept_each_once_needs_follow(self):
        cases = [
            (["sqlite3", "tklib", "Itcl"], "windows-x64", ["sqlite3", "tklib", "Itcl"]),
            (["tdbc"], "linux-x86_64", ["tdbc", "sqlite3"]),
            (["sqlite3", "tdbc", "sqlite3"], "linux-x86_64", ["sqlite3", "tdbc"]),
            ([], "windows-x86", []),
        ]
        for names, target, expected in cases:
            with self.subTest(names=names, target=target):
                self.assertEqual(packages.select(self.table, names, target), expected)

    def test_a_package_the_target_lacks_names_package_target_and_reason(self):
        for name in ("Thread", "tdbc", "sqlite3"):
            table = with_linux_only(self.table, name)
            for target in ("windows-x86", "windows-x64"):
                with self.subTest(name=name, target=target):
                    with self.assertRaises(packages.Refusal) as e:
                        packages.select(table, ["Itcl", name], target)
                    message = str(e.exception)
                    self.assertIn(f"package {name} ", message)
                    self.assertIn(target, message)
                    self.assertIn(table["packages"][name]["not_for"][target], message)
        # What a package needs is refused with the one that needs it.
        with self.assertRaises(packages.Refusal) as e:
            packages.select(with_linux_only(self.table, "sqlite3"), ["tdbc"], "windows-x64")
        self.assertIn("package sqlite3 (needed by tdbc) is not available for windows-x64",
                      str(e.exception))

    def test_every_package_the_target_lacks_in_one_refusal(self):
        with self.assertRaises(packages.Refusal) as e:
            table = self.table
            for name in ("Thread", "tdbc", "Img"):
                table = with_linux_only(table, name)
            packages.select(table, ["Thread", "Itcl", "tdbc", "nosuch", "Img"], "windows-x86")
        lines = str(e.exception).splitlines()
        self.assertEqual([line.split(" is ")[0] for line in lines],
                         ["package Thread", "package tdbc",
                          "LAUNCHER_PACKAGES: nosuch", "package Img"])

    def test_a_package_a_line_refuses_names_the_line_and_why(self):
        # The checkout's table refuses none on a line: a fixture refuses two.
        fixture = checkout_table()
        fixture["packages"]["sqlite3"]["lines"]["9.0"] = {"refused": "no Tcl 9 interface here"}
        fixture["packages"]["tdbc"]["lines"]["9.0"] = {"refused": "its driver needs sqlite3"}
        self.assertEqual(packages.table_problems(fixture), [])
        table = packages.on_line(fixture, "9.0")
        for names, expected in [(["Itcl", "sqlite3"], ["package sqlite3 is not available on Tcl 9.0",
                                                        "no Tcl 9 interface here"]),
                                (["tdbc"], ["package tdbc is not available on Tcl 9.0",
                                            "its driver needs sqlite3"])]:
            for target in packages.TARGETS:
                with self.subTest(names=names, target=target):
                    with self.assertRaises(packages.Refusal) as e:
                        packages.select(table, names, target)
                    for text in expected:
                        self.assertIn(text, str(e.exception))

    def test_a_name_not_in_the_table(self):
        with self.assertRaises(packages.Refusal) as e:
            packages.select(self.table, ["itcl"], "linux-x86_64")
        self.assertIn("itcl is not in the package table", str(e.exception))


class ShippingRefusalTest(unittest.TestCase):
    """build-folder.sh and build-dist.sh stop before building anything when
    a named package is not to be had for a target."""

    def ship(self, *args):
        out = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, out)
        command, rest = args[0], list(args[1:])
        place = 1 if command == "folder" else 0
        rest.insert(place, os.path.join(out, "o"))
        return subprocess.run([sys.executable, os.path.join(os.path.dirname(packages.__file__),
                                                            "ship.py"), command, *rest],
                              capture_output=True, text=True, timeout=60)

    def test_each_run_names_package_target_and_reason(self):
        cases = [(("folder", "linux-x86_64", "-DLAUNCHER_PACKAGES=sqlite3;Tcllib"),
                  ["Tcllib is not in the package table"])]
        # While the table has packages for Linux alone.
        for name, target in zip(linux_only(packages.load_table()), ["windows-x86", "windows-x64"]):
            cases += [(("folder", target, f"-DLAUNCHER_PACKAGES=Itcl;{name}"),
                       [f"package {name} ", target]),
                      (("dist", f"-DLAUNCHER_PACKAGES=sqlite3;{name}"), [f"package {name} ", "windows-x86"])]
        for args, expected in cases:
            with self.subTest(args=args):
                run = self.ship(*args)
                self.assertEqual(run.returncode, 1, run.stderr)
                for text in expected:
                    self.assertIn(text, run.stderr)
                self.assertNotIn("Traceback", run.stderr)


@unittest.skipUnless(shutil.which("gcc") and os.path.exists("/usr/include/tcl8.6/tcl.h"),
                     "needs gcc and tcl8.6-dev")
class StaticFolderTest(unittest.TestCase):
    """A shared library that links libtcl in a folder whose launcher holds
    Tcl: refused by name; one built with stubs, and files that are no ELF
    shared library, pass."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        src = os.path.join(self.dir, "e.c")
        with open(src, "w") as f:
            f.write("#include <tcl.h>\nint E_Init(Tcl_Interp* i) { return Tcl_PkgProvide(i, \"e\", \"1\"); }\n")
        self.lib = os.path.join(self.dir, "folder", "lib", "e1")
        os.makedirs(self.lib)

        def cc(out, *flags):
            subprocess.run(["gcc", "-shared", "-fPIC", "-I/usr/include/tcl8.6", "-o", out, src, *flags],
                           check=True)
        cc(os.path.join(self.lib, "libdirect.so"), "-ltcl8.6")
        cc(os.path.join(self.lib, "libstubs.so"), "-DUSE_TCL_STUBS", "-ltclstub8.6")
        with open(os.path.join(self.lib, "notelf.so"), "w") as f:
            f.write("text")

    def test_only_the_directly_linked_library_is_refused(self):
        self.assertIn("libtcl8.6.so", packages.elf_needed(os.path.join(self.lib, "libdirect.so")))
        self.assertIsNone(packages.elf_needed(os.path.join(self.lib, "notelf.so")))
        problems = packages.static_problems(os.path.join(self.dir, "folder"))
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("lib/e1/libdirect.so links libtcl8.6.so directly", problems[0])
        self.assertIn("build it with stubs", problems[0])

    def test_the_static_folder_refuses_it_and_is_not_made(self):
        app = os.path.join(self.dir, "folder")
        with open(os.path.join(app, "test.tcl"), "w") as f:
            f.write("package require e\n")
        out = os.path.join(self.dir, "out")
        run = subprocess.run([os.path.join(os.path.dirname(HERE), "scripts", "build-folder.sh"),
                              "linux-x86_64", out, "-DLAUNCHER_APP_DIR=" + app],
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 1, run.stderr[-2000:])
        self.assertIn("lib/e1/libdirect.so links libtcl8.6.so directly", run.stderr)
        self.assertNotIn("libstubs.so", run.stderr)
        self.assertFalse(os.path.exists(out))

    def test_the_command_fails_and_names_it(self):
        run = subprocess.run([sys.executable, packages.__file__, "check-static",
                              os.path.join(self.dir, "folder")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("libdirect.so", run.stderr)
        os.unlink(os.path.join(self.lib, "libdirect.so"))
        run = subprocess.run([sys.executable, packages.__file__, "check-static",
                              os.path.join(self.dir, "folder")], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stderr), (0, ""))


class KitConfigTest(unittest.TestCase):
    """The kit's tclConfig.sh names the kit it is read from, as configure
    reads it, or the place it was laid out at."""

    values = [("TCL_VERSION", "8.6"), ("TCL_PREFIX", "/nonexistent/launcher-tcltk"),
              ("TCL_STUB_LIB_SPEC", "-L/nonexistent/launcher-tcltk/lib -ltclstub8.6"),
              ("TCL_SRC_DIR", "/build/tcltk.work/src/tcl8.6"),
              ("TCL_BUILD_STUB_LIB_PATH", "/build/tcltk.work/build/tcl/libtclstub86.a"),
              ("TCL_DEFS", "-DX='1'")]

    def sourced(self, text, env):
        script = text + '\nprintf "%s\\n" "$TCL_PREFIX" "$TCL_STUB_LIB_SPEC" "$TCL_SRC_DIR" ' \
                        '"$TCL_BUILD_STUB_LIB_PATH" "$TCL_VERSION"\n'
        return subprocess.run(["sh", "-c", script], env=env, capture_output=True, text=True,
                              check=True).stdout.splitlines()

    def test_paths_follow_the_kit(self):
        # The names each target's build of each line gives its libraries.
        for windows, lib, stub in ((False, "tcl8.6", "tclstub8.6"), (True, "tcl86", "tclstub86"),
                                   (False, "tcl9.0", "tclstub9.0"), (True, "tcl90", "tclstub")):
            values = self.values + [("TCL_LIB_FILE", f"lib{lib}{'.dll' if windows else ''}.a"),
                                    ("TCL_LIB_FLAG", ""), ("TCL_STUB_LIB_FILE", f"lib{stub}.a")]
            text = packages.kit_config(values, "TCL", windows, "TCL_KIT_DIR")
            with self.subTest(windows=windows, lib=lib, read_by="configure"):
                self.assertEqual(self.sourced(text.replace("@KIT@", "/laid/out"),
                                              {"TCL_BIN_DIR": "/moved/kit dir/lib"}),
                                 ["/moved/kit dir", f"-L/moved/kit dir/lib -l{stub}",
                                  "/moved/kit dir", f"/moved/kit dir/lib/lib{stub}.a", "8.6"])
                self.assertIn(f'TCL_LIB_FLAG="-l{lib}"', text)
            with self.subTest(windows=windows, read_by="a tool"):
                self.assertEqual(self.sourced(text.replace("@KIT@", "/laid/out"), {})[0], "/laid/out")
            self.assertNotIn("nonexistent", text)
            self.assertNotIn("tcltk.work", text)


class LaterLineSelectionTest(unittest.TestCase):
    """tests/package_suites_test.py on a line other than the default: natively
    what the default line runs (tcllib's Wine modules of it), under Wine
    each package on one architecture, in turn, and a few files of it."""

    def setUp(self):
        sys.path.insert(0, HERE)
        import package_suites_test as package_suites
        self.suites = package_suites

    def test_each_package_on_one_wine_target_in_turn_with_a_few_files(self):
        chosen = {"b": ["b/1", "b/2", "b/3", "b/4"], "A": ["A/1"], "c": [], "d": ["d/1", "d/2"]}
        targets = ["linux-x86_64", "windows-x86", "windows-x64"]
        few = self.suites.LATER_LINE_WINE_FILES
        self.assertEqual(self.suites.later_line_selection(chosen, "linux-x86_64", targets), chosen)
        self.assertEqual(self.suites.later_line_selection(chosen, "windows-x86", targets),
                         {"A": ["A/1"], "c": []})
        self.assertEqual(self.suites.later_line_selection(chosen, "windows-x64", targets),
                         {"b": ["b/1", "b/2", "b/3", "b/4"][:few], "d": ["d/1", "d/2"]})
        # One Wine target asked for: it takes every package.
        self.assertEqual(sorted(self.suites.later_line_selection(chosen, "windows-x64",
                                                                 ["windows-x64"])), sorted(chosen))

    def test_one_file_runs_its_packages_whole_natively_a_few_files_under_wine(self):
        files = ["Itcl/tests/a", "Itcl/tests/b", "Itcl/tests/c", "Itcl/tests/d",
                 "Thread/tests/t", "tdom/tests/dom", "sqlite3", "sqlite3x/tests/s",
                 "BWidget/tests/w", "packages-linux-x86_64", "tcllib/json/json"]
        table = {"packages": {n: {} for n in ("Itcl", "Thread", "tdom", "BWidget")}}
        picked = self.suites.one_file_selection({"native": files, "windows-x86": files}, table)
        few = self.suites.LATER_LINE_WINE_FILES
        self.assertEqual(picked["native"], sorted(files[:6]))
        self.assertEqual(picked["windows-x86"], sorted(files[:few] + files[4:6]))
        # The test command's: each package's first file on one Windows target, in turn.
        quick = self.suites.one_file_selection(
            {"native": files, "windows-x86": files, "windows-x64": files}, table, quick=True)
        self.assertEqual(quick["native"], sorted(files[:6]))
        self.assertEqual(quick["windows-x86"], ["Itcl/tests/a", "tdom/tests/dom"])
        self.assertEqual(quick["windows-x64"], ["Thread/tests/t"])
        # sqlite3's own table where the line has the package.
        table["packages"]["sqlite3"] = {}
        self.assertIn("sqlite3", self.suites.one_file_selection({"native": files}, table)["native"])

    def test_tcllib_natively_its_wine_modules_on_a_later_line(self):
        modules = sorted(self.suites.TCLLIB_WINE_MODULES)
        names = [f"tcllib/{m}/{m}" for m in modules] + ["tcllib/struct/graph"] + \
            list(self.suites.TCLLIB_LEFT_OUT) + list(self.suites.TCLLIB_LONG)
        native = self.suites.tcllib_selection(names, "linux-x86_64")
        self.assertIn("tcllib/struct/graph", native)
        later = self.suites.tcllib_selection(names, "linux-x86_64", later_line=True)
        self.assertEqual(later, [f"tcllib/{m}/{m}" for m in modules])
        # Under Wine the same modules, dealt out between the Windows targets.
        self.assertEqual(sorted(self.suites.tcllib_selection(names, "windows-x86") +
                                self.suites.tcllib_selection(names, "windows-x64")), later)


def make_counting(final, counter, delay):
    def make(work):
        with open(counter, "a") as f:
            f.write("x")
        time.sleep(delay)
        with open(os.path.join(work, "pkgIndex.tcl"), "w") as f:
            f.write("# made\n")
    with packages.locked(final + ".lock"):
        packages.made_anew(final, "stamp 1", make)
    return os.path.isfile(os.path.join(final, "pkgIndex.tcl"))


class CacheTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.final = os.path.join(self.dir, "pkg")
        self.counter = os.path.join(self.dir, "count")

    def test_two_runs_at_once_build_once_and_both_see_it_whole(self):
        with multiprocessing.Pool(3) as pool:
            seen = pool.starmap(make_counting, [(self.final, self.counter, 0.5)] * 3)
        self.assertEqual(seen, [True, True, True])
        with open(self.counter) as f:
            self.assertEqual(f.read(), "x")

    def test_a_failed_build_leaves_nothing_and_the_old_one_stays(self):
        def fail(work):
            open(os.path.join(work, "half"), "w").close()
            raise packages.Refusal("broken")
        with self.assertRaises(packages.Refusal):
            packages.made_anew(self.final, "s", fail)
        self.assertFalse(os.path.exists(self.final))
        make_counting(self.final, self.counter, 0)
        with self.assertRaises(packages.Refusal):
            packages.made_anew(self.final, "stamp 2", fail)
        self.assertTrue(os.path.isfile(os.path.join(self.final, "pkgIndex.tcl")))
        self.assertFalse(os.path.exists(os.path.join(self.final, "half")))

    def test_a_changed_stamp_builds_again(self):
        make_counting(self.final, self.counter, 0)
        make_counting(self.final, self.counter, 0)
        packages.made_anew(self.final, "stamp 2", lambda w: open(os.path.join(w, "x"), "w").close())
        with open(self.counter) as f:
            self.assertEqual(f.read(), "x")
        self.assertTrue(os.path.isfile(os.path.join(self.final, "x")))


class TcllibSelectionTest(unittest.TestCase):
    """tcllib's files natively and under Wine (tests/package_suites_test.py)."""

    def test_natively_all_under_wine_each_module_once(self):
        sys.path.insert(0, HERE)
        import package_suites_test as package_suites
        modules = sorted(package_suites.TCLLIB_WINE_MODULES) + ["computing"]
        names = [f"tcllib/{m}/{m}" for m in modules] + sorted(package_suites.TCLLIB_LEFT_OUT)
        long = sorted(package_suites.TCLLIB_LONG)
        os.environ.pop("PACKAGE_SUITES_LONG", None)
        chosen = {t: package_suites.tcllib_selection(names + long, t) for t in packages.TARGETS}
        wine = [t for t in packages.TARGETS if packages.TARGETS[t] is not None]
        native = [t for t in packages.TARGETS if t not in wine]
        for t in native:
            self.assertEqual(chosen[t], [f"tcllib/{m}/{m}" for m in modules])
        under_wine = [n for t in wine for n in chosen[t]]
        self.assertEqual(sorted(under_wine),
                         sorted(f"tcllib/{m}/{m}" for m in package_suites.TCLLIB_WINE_MODULES))
        self.assertTrue(all(chosen[t] for t in wine))
        os.environ["PACKAGE_SUITES_LONG"] = "1"
        try:
            self.assertEqual(package_suites.tcllib_selection(names + long, native[0]),
                             [f"tcllib/{m}/{m}" for m in modules] + long)
        finally:
            del os.environ["PACKAGE_SUITES_LONG"]
        for fewer in (names[1:] + long, names + long[1:]):
            with self.assertRaisesRegex(RuntimeError, "tcllib's suite has no"):
                package_suites.tcllib_selection(fewer, native[0])


if __name__ == "__main__":
    unittest.main()
