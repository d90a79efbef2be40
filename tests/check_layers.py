"""The launcher's layers, read from the #include lines of src/ and fuzz/
(docs/developing.md, "Layers"): a file includes the project's headers of its
own layer and the layers below it only, the Tcl and Tk headers only from the
Tcl components up, and the system's own headers of one platform only in that
platform's file.

  python3 -m unittest check_layers     (from tests/: the checkout's sources
                                        and the checker on small fixtures)
"""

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
    ("start-up", ["launcher.h", "launcher.cpp", "entry_posix.cpp"],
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


if __name__ == "__main__":
    unittest.main()
