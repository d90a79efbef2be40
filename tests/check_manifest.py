#!/usr/bin/env python3
"""Checks the manifest of a Windows executable.

    check_manifest.py EXE system|utf-8

Extracts resource 24/1 with wrestool, parses it as XML and checks that it
asks for: no elevation (asInvoker), Common Controls 6, system DPI awareness,
Windows 7 to 11, long paths, and the UTF-8 code page exactly when the second
argument says utf-8. Exit status 0 with one OK line, 1 with the reasons.
"""

import subprocess
import sys
import xml.etree.ElementTree as ET

V1 = "{urn:schemas-microsoft-com:asm.v1}"
V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WS2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}


def main(exe, code_page):
    data = subprocess.run(
        ["wrestool", "-x", "--raw", "--type=24", "--name=1", exe],
        check=True, capture_output=True).stdout
    root = ET.fromstring(data)
    problems = []

    def text_of(path):
        found = root.findall(path)
        return [e.text.strip() if e.text else "" for e in found]

    if root.tag != V1 + "assembly" or root.get("manifestVersion") != "1.0":
        problems.append("root is %s" % root.tag)
    levels = root.findall(
        "%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
        % (V3, V3, V3, V3))
    if [(e.get("level"), e.get("uiAccess")) for e in levels] != [("asInvoker", "false")]:
        problems.append("requestedExecutionLevel is not asInvoker only")
    ids = {e.get("Id") for e in root.findall(
        "%scompatibility/%sapplication/%ssupportedOS" % (COMPAT, COMPAT, COMPAT))}
    if ids != SUPPORTED_OS:
        problems.append("supportedOS ids are %s" % sorted(ids))
    settings = "%sapplication/%swindowsSettings/" % (V3, V3)
    for path, expected in [(WS2005 + "dpiAware", ["true"]),
                           (WS2016 + "dpiAwareness", ["system"]),
                           (WS2016 + "longPathAware", ["true"]),
                           (WS2019 + "activeCodePage",
                            ["UTF-8"] if code_page == "utf-8" else [])]:
        got = text_of(settings + path)
        if got != expected:
            problems.append("%s is %s, expected %s" % (path.split("}")[1], got, expected))
    identities = [e.attrib for e in root.findall(
        "%sdependency/%sdependentAssembly/%sassemblyIdentity" % (V1, V1, V1))]
    wanted = {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
              "version": "6.0.0.0", "processorArchitecture": "*",
              "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    if identities != [wanted]:
        problems.append("dependencies are %s" % identities)
    if problems:
        for problem in problems:
            print("check_manifest: FAIL: %s: %s" % (exe, problem), file=sys.stderr)
        return 1
    print("OK: %s asks for asInvoker, Common Controls 6, system DPI awareness, "
          "Windows 7-11, long paths, code page %s" % (exe, code_page))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in ("system", "utf-8"):
        print("usage: check_manifest.py EXE system|utf-8", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
