"""The launcher's layers, read from the #include lines of src/ and fuzz/
(docs/developing.md, "Layers"): a file includes the project's headers of its
own layer and the layers below it only, the Tcl and Tk headers only from the
Tcl components up, and the system's own headers of one platform only in that
platform's file. And the layers of scripts/lib/'s Python modules, read from
their import statements (lazy ones inside functions included): a module
imports modules of the layers below its own only, so that no import circle
can form, and each name it imports from another module there is used.

  python3 -m unittest check_layers     (from tests/: the checkout's sources
                                        and the checker on small fixtures)
"""

import ast
import os
import re
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each file of src/ in exactly one layer: (layer, its files, the layers whose
# headers it may include, whether it may include Tcl's and Tk's). The two at
# the bottom stand side by side: neither includes the other.
LAYERS = [
    ("platform", ["platform.h", "platform_posix.h", "platform_posix.cpp", "platform_win32.cpp"],
     {"platform"}, False),
    ("pure", ["command_line.h", "command_line.cpp", "content_hash.h", "content_hash.cpp",
              "install_paths.h", "install_paths.cpp"],
     {"pure"}, False),
    ("tcl", ["tcl_compat.h", "console.h", "console.cpp", "window_icon.h", "window_icon.cpp"],
     {"platform", "pure", "tcl"}, True),
    ("start-up", ["launcher.h", "launcher.cpp", "entry_posix.cpp", "entry_win32.cpp"],
     {"platform", "pure", "tcl", "start-up"}, True),
]
# The fuzzers fuzz pure functions and build from the pure sources alone.
FUZZER = ("fuzzer", [], {"pure"}, False)
TCL_HEADERS = {"tcl.h", "tk.h"}
# System headers of one platform, and the one file that may include each.
PLATFORM_HEADERS = {"windows.h": "platform_win32.cpp", "unistd.h": "platform_posix.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def includes(path):
    with open(path, encoding="utf-8") as f:
        return [(kind == '"', name) for kind, name in INCLUDE.findall(f.read())]


def layer_of(name):
    for layer in LAYERS:
        if name in layer[1]:
            return layer
    return None


def problems(src, fuzz=None):
    """Every include in SRC (and FUZZ) that breaks the layers, as sentences."""
    found = []
    files = [(os.path.join(src, n), n, layer_of(n)) for n in sorted(os.listdir(src))
             if n.endswith((".cpp", ".h"))]
    if fuzz:
        files += [(os.path.join(fuzz, n), "fuzz/" + n, FUZZER)
                  for n in sorted(os.listdir(fuzz)) if n.endswith(".cpp")]
    for path, name, layer in files:
        if layer is None:
            found.append("src/%s is in no layer: add it to LAYERS in tests/check_layers.py "
                         "and to docs/developing.md" % name)
            continue
        own, _, allowed, tcl = layer
        for ours, header in includes(path):
            if ours:
                theirs = layer_of(header)
                if theirs is None:
                    found.append("%s includes \"%s\", which is in no layer" % (name, header))
                elif theirs[0] not in allowed:
                    found.append("%s (%s) includes \"%s\" (%s), which it may not"
                                 % (name, own, header, theirs[0]))
            elif header in TCL_HEADERS and not tcl:
                found.append("%s (%s) includes <%s>: Tcl and Tk come in from the tcl layer up"
                             % (name, own, header))
            elif header in PLATFORM_HEADERS and os.path.basename(name) != PLATFORM_HEADERS[header]:
                found.append("%s includes <%s>, which only %s may"
                             % (name, header, PLATFORM_HEADERS[header]))
    return found


# Each module of scripts/lib/ in exactly one layer: (layer, its modules, the
# layers whose modules it may import). None imports a module of its own
# layer. The runs at the top (the benchmarks, the conformance run) build
# their folders through build-folder.sh and import none of the shipping
# commands.
SCRIPT_LAYERS = [
    ("helpers", ["command", "files", "servers", "targets"], set()),
    ("builds", ["installers", "packages"], {"helpers"}),
    ("shipping", ["ship"], {"helpers", "builds"}),
    # The measuring runs build what they measure as the shipping commands do.
    ("runs", ["conformance", "rerun_bench", "startup_bench"], {"helpers", "builds", "shipping"}),
]
# Imports that break the layers and are still made, each with what ends it.
# One that is no longer made is reported too, so that the table stays true.
NOT_YET = {
    ("packages", "ship"): "ensure_tcltk's lazy import, until the Tcl/Tk lock is a module "
                          "of its own that both import",
}


def script_layer_of(module):
    for layer in SCRIPT_LAYERS:
        if module in layer[1]:
            return layer
    return None


def script_imports(path, ours):
    """The imports of the module at PATH of modules in OURS, at any depth:
    [(module, [names it takes; None for the module itself])], and the
    names the module's code uses."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name in ours:
                    found.append((alias.name, [alias.asname or alias.name]))
        elif isinstance(node, ast.ImportFrom) and node.module in ours and not node.level:
            found.append((node.module, [alias.asname or alias.name for alias in node.names]))
    used = {node.id for node in ast.walk(tree) if isinstance(node, ast.Name)}
    return found, used


def script_problems(lib, not_yet=None):
    """Every import in LIB (scripts/lib/) that breaks SCRIPT_LAYERS, as
    sentences; NOT_YET's imports excepted, and named when no longer made."""
    not_yet = NOT_YET if not_yet is None else not_yet
    modules = sorted(n[:-3] for n in os.listdir(lib) if n.endswith(".py"))
    found, made = [], set()
    for module in modules:
        layer = script_layer_of(module)
        if layer is None:
            found.append("scripts/lib/%s.py is in no layer: add it to SCRIPT_LAYERS in "
                         "tests/check_layers.py" % module)
            continue
        imports, used = script_imports(os.path.join(lib, module + ".py"), set(modules))
        for imported, names in imports:
            made.add((module, imported))
            theirs = script_layer_of(imported)
            if theirs is not None and theirs[0] not in layer[2] \
                    and (module, imported) not in not_yet:
                found.append("%s (%s) imports %s (%s), which it may not"
                             % (module, layer[0], imported, theirs[0]))
            for name in names:
                if name not in used:
                    found.append("%s imports %s from %s and never uses it"
                                 % (module, name, imported))
    for (module, imported), why in sorted(not_yet.items()):
        if (module, imported) not in made and module in modules:
            found.append("%s no longer imports %s: take it out of NOT_YET (%s)"
                         % (module, imported, why))
    return found


class LayersTest(unittest.TestCase):
    def test_the_sources_keep_their_layers(self):
        self.assertEqual(problems(os.path.join(ROOT, "src"), os.path.join(ROOT, "fuzz")), [])

    def test_each_kind_of_break_is_found(self):
        # (file, its text, a word the complaint holds; None for none)
        cases = [
            ("platform_posix.cpp", '#include "platform.h"\n#include <unistd.h>\n', None),
            ("platform_posix.cpp", '#include "install_paths.h"\n', "may not"),
            ("platform_win32.cpp", "#include <tcl.h>\n", "Tcl and Tk"),
            ("command_line.cpp", '  #  include "window_icon.h"\n', "may not"),
            ("install_paths.cpp", '#include "platform.h"\n', "may not"),
            ("install_paths.cpp", "#include <tk.h>\n", "Tcl and Tk"),
            ("install_paths.cpp", "#include <windows.h>\n", "only platform_win32.cpp"),
            ("window_icon.cpp", '#include "platform.h"\n#include <tcl.h>\n', None),
            ("launcher.cpp", '#include "console.h"\n#include "nowhere.h"\n', "in no layer"),
            ("helpers.cpp", "", "in no layer"),
        ]
        for name, text, complaint in cases:
            with self.subTest(file=name, text=text), tempfile.TemporaryDirectory() as src:
                with open(os.path.join(src, name), "w") as f:
                    f.write(text)
                found = problems(src)
                if complaint is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(complaint, found[0])

    def test_a_fuzzer_takes_pure_sources_only(self):
        with tempfile.TemporaryDirectory() as top:
            src, fuzz = os.path.join(top, "src"), os.path.join(top, "fuzz")
            os.mkdir(src)
            os.mkdir(fuzz)
            with open(os.path.join(fuzz, "x_fuzzer.cpp"), "w") as f:
                f.write('#include <string.h>\n#include "command_line.h"\n'
                        '#include "install_paths.h"\n#include "platform.h"\n')
            found = problems(src, fuzz)
            self.assertEqual(len(found), 1, found)
            self.assertIn('"platform.h"', found[0])


class ScriptLayersTest(unittest.TestCase):
    def test_the_scripts_keep_their_layers(self):
        self.assertEqual(script_problems(os.path.join(ROOT, "scripts", "lib")), [])

    def test_no_import_circle_but_those_not_yet_ended(self):
        lib = os.path.join(ROOT, "scripts", "lib")
        modules = {n[:-3] for n in os.listdir(lib) if n.endswith(".py")}
        graph = {m: {i for i, _ in script_imports(os.path.join(lib, m + ".py"), modules)[0]
                     if (m, i) not in NOT_YET} for m in modules}
        # Depth first: a module met again on the path it was reached by
        # closes a circle.
        def circle_from(module, path):
            if module in path:
                return path[path.index(module):] + [module]
            for imported in sorted(graph[module]):
                found = circle_from(imported, path + [module])
                if found:
                    return found
            return None
        for module in sorted(modules):
            self.assertIsNone(circle_from(module, []), module)

    def test_each_kind_of_break_is_found(self):
        # ({module: text}, a word the complaint holds; None for none)
        cases = [
            ({"targets": "import os\n", "ship": "import targets\ntargets.load()\n"}, None),
            ({"targets": "import ship\nship.x\n", "ship": ""}, "may not"),
            ({"command": "import files\nfiles.remove\n", "files": ""}, "may not"),
            ({"installers": "import startup_bench\nstartup_bench.x\n", "startup_bench": ""},
             "may not"),
            ({"installers": "def f():\n    import ship\n    ship.x\n", "ship": ""},
             "may not"),
            ({"rerun_bench": "from files import remove, walk\nremove(1)\n", "files": ""},
             "never uses it"),
            ({"rerun_bench": "import files\n", "files": ""}, "never uses it"),
            ({"helpers": ""}, "in no layer"),
            ({"packages": "", "ship": ""}, "no longer imports ship"),
        ]
        for texts, complaint in cases:
            with self.subTest(texts=texts), tempfile.TemporaryDirectory() as lib:
                for module, text in texts.items():
                    with open(os.path.join(lib, module + ".py"), "w") as f:
                        f.write(text)
                found = script_problems(lib)
                if complaint is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(complaint, found[0])

    def test_an_exception_of_not_yet_is_one_import_only(self):
        with tempfile.TemporaryDirectory() as lib:
            for module, text in (("packages", "import ship\nship.x\n"),
                                 ("ship", ""), ("installers", "import ship\nship.y\n")):
                with open(os.path.join(lib, module + ".py"), "w") as f:
                    f.write(text)
            found = script_problems(lib)
            self.assertEqual(found, ["installers (builds) imports ship (shipping), which it may not"])


if __name__ == "__main__":
    unittest.main()
