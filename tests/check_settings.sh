#!/usr/bin/env bash
# Usage: tests/check_settings.sh SOURCE_DIR SCRATCH_DIR
#
# Configures the project with broken application settings, one at a time,
# and checks that each stops the configuration with a message naming the
# setting and what is wrong, before anything is built. One row of the table
# at the end per case: SETTING=VALUE|text the message must hold. The value
# goes through printf %b, so \n and \t stand for a newline and a tab.
set -u -o pipefail
src=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/empty app" || exit 2

# Icon files: a header that is no icon's, a directory of no images, and one
# image that claims more bytes than the file has.
printf 'GIF89a-not-an-icon-at-all' >"$scratch/not-an-icon.ico"
printf '\0\0\1\0\0\0%016d' 0 >"$scratch/no-images.ico"
printf '\0\0\1\0\1\0\40\40\0\0\1\0\40\0\377\377\0\0\26\0\0\0%08d' 0 >"$scratch/cut-short.ico"
# One image of 40 bytes at offset 22 that is neither a PNG nor a DIB header
# of one plane and a usable bit count: zeros, then one with 2 planes.
icon_with_image() {
  printf '\0\0\1\0\1\0\1\1\0\0\1\0\40\0\50\0\0\0\26\0\0\0' >"$1"
  printf "$2" >>"$1"
}
icon_with_image "$scratch/zero-image.ico" '%040d'
icon_with_image "$scratch/two-planes.ico" '\50\0\0\0\1\0\0\0\1\0\0\0\2\0\40\0%024d'
# A target's own directory that holds the application directory's start-up script.
mkdir -p "$scratch/own" && printf 'puts own\n' >"$scratch/own/test.tcl"
long_name=$(printf 'n%.0s' $(seq 1 201))
windows_long_name=$(printf 'n%.0s' $(seq 1 65))

status=0
# setting=value|text the message must hold
while IFS='|' read -r setting expected; do
  setting=$(printf '%b' "$setting")
  # One tree for all rows, so that only the first finds the compilers; each
  # row's setting is the only one that is not the default.
  out=$(cmake -S "$src" -B "$scratch/build" -U 'LAUNCHER_*' -DLAUNCHER_BUILD_TESTS=OFF \
    "-D$setting" 2>&1)
  rc=$?
  if [ $rc -eq 0 ]; then
    echo "FAIL: -D$setting was accepted" >&2
    echo "$out" >&2
    status=1
  elif ! grep -qF -- "$expected" <<<"$(tr -s ' \n' ' ' <<<"$out")"; then
    echo "FAIL: -D$setting: the message does not say \"$expected\":" >&2
    echo "$out" >&2
    status=1
  else
    echo "ok: -D$setting"
  fi
done <<EOF2
LAUNCHER_APP_DIR=$scratch/empty app|LAUNCHER_APP_DIR: $scratch/empty app holds no test.tcl
LAUNCHER_APP_DIR=$scratch/missing|LAUNCHER_APP_DIR: $scratch/missing holds no test.tcl
LAUNCHER_TARGET_APP_DIR=$scratch/missing|LAUNCHER_TARGET_APP_DIR: $scratch/missing does not exist or is not a directory
LAUNCHER_TARGET_APP_DIR=$scratch/own-@TARGET@|LAUNCHER_TARGET_APP_DIR: $scratch/own-@TARGET@ holds @TARGET@, which only build-folder.sh and build-dist.sh replace
LAUNCHER_TARGET_APP_DIR=$scratch/own|LAUNCHER_TARGET_APP_DIR: test.tcl is in both $scratch/own and LAUNCHER_APP_DIR
LAUNCHER_ICON=$scratch/missing.ico|LAUNCHER_ICON: $scratch/missing.ico does not exist
LAUNCHER_ICON=$scratch/not-an-icon.ico|is not an icon file
LAUNCHER_ICON=$scratch/no-images.ico|LAUNCHER_ICON: $scratch/no-images.ico holds no image
LAUNCHER_ICON=$scratch/cut-short.ico|image 1 (65535 bytes at 22) lies outside the file
LAUNCHER_ICON=$scratch/zero-image.ico|image 1 is neither a PNG nor a BMP
LAUNCHER_ICON=$scratch/two-planes.ico|image 1 is neither a PNG nor a BMP
LAUNCHER_NAME=|LAUNCHER_NAME: "" is not a usable file name: it is empty
LAUNCHER_NAME=my/app|LAUNCHER_NAME: "my/app" is not a usable file name
LAUNCHER_NAME=.|LAUNCHER_NAME: "." is not a usable file name: it is . or ..
LAUNCHER_NAME=..|LAUNCHER_NAME: ".." is not a usable file name: it is . or ..
LAUNCHER_NAME=-x|LAUNCHER_NAME: "-x" is not a usable file name: it starts with - or a blank
LAUNCHER_NAME= x|it starts with - or a blank
LAUNCHER_NAME=x.|LAUNCHER_NAME: "x." is not a usable file name: it ends with a dot or a blank
LAUNCHER_NAME=a;b|LAUNCHER_NAME: "a;b" is not a usable file name: it holds ;
LAUNCHER_NAME=a\nb|LAUNCHER_NAME: "a\\nb" is not a usable file name: it holds a control character
LAUNCHER_NAME=a\tb|LAUNCHER_NAME: "a\\tb" is not a usable file name: it holds a control character
LAUNCHER_NAME=CON|LAUNCHER_NAME: "CON" is not a usable file name: it is a name Windows reserves
LAUNCHER_NAME=lpt1.app|it is a name Windows reserves for a device
LAUNCHER_NAME=$long_name|is not a usable file name: it is longer than 200 bytes (201)
LAUNCHER_NAME=$windows_long_name|it is longer than 64 characters (65): a Windows folder holds it twice
LAUNCHER_VERSION=1.x|LAUNCHER_VERSION: "1.x" is not a version
LAUNCHER_VERSION=1.2.3.4.5|LAUNCHER_VERSION: "1.2.3.4.5" is not a version
LAUNCHER_VERSION=|LAUNCHER_VERSION: "" is not a version
LAUNCHER_VERSION=1.70000|LAUNCHER_VERSION: "1.70000": 70000 is more than 65535
LAUNCHER_VERSION=1.0000065535|is more than 65535
LAUNCHER_COMPANY=Acme\nInc|LAUNCHER_COMPANY: "Acme\\nInc" holds a line break or another control character
LAUNCHER_COMPANY=Acme\033Inc|LAUNCHER_COMPANY: "Acme\\x1bInc" holds a line break or another control character
LAUNCHER_COPYRIGHT=(c) 2026\rAcme|LAUNCHER_COPYRIGHT: "(c) 2026\\rAcme" holds a line break or another control character
LAUNCHER_COPYRIGHT=(c)\t2026|LAUNCHER_COPYRIGHT: "(c)\\t2026" holds a line break or another control character
LAUNCHER_CODE_PAGE=latin1|LAUNCHER_CODE_PAGE: "latin1" is neither system nor utf-8
LAUNCHER_CONSOLE=lazy|LAUNCHER_CONSOLE: "lazy" is neither eager nor on-demand
LAUNCHER_CONSOLE=|LAUNCHER_CONSOLE: "" is neither eager nor on-demand
LAUNCHER_APP_DIR=$scratch/own/test.tcl|LAUNCHER_APP_DIR: $scratch/own/test.tcl is a file, not a directory: name the directory that holds test.tcl
LAUNCHER_TARGET_APP_DIR=$scratch/own/test.tcl|LAUNCHER_TARGET_APP_DIR: $scratch/own/test.tcl is a file, not a directory
LAUNCHER_MAINTAINER=Jane Doe|LAUNCHER_MAINTAINER: "Jane Doe" is not a name and an address, such as Jane Doe <jane@example.org>
LAUNCHER_MAINTAINER=<jane@example.org>|LAUNCHER_MAINTAINER: "<jane@example.org>" is not a name and an address
LAUNCHER_MAINTAINER=Jane Doe <jane>|LAUNCHER_MAINTAINER: "Jane Doe <jane>" is not a name and an address
LAUNCHER_MAINTAINER=Doe, Jane <jane@example.org>|is not a name and an address
LAUNCHER_MAINTAINER=Jane Doe\n<jane@example.org>|LAUNCHER_MAINTAINER: "Jane Doe\\n<jane@example.org>" holds a line break or another control character
LAUNCHER_NAM=My App|LAUNCHER_NAM: no such setting; did you mean LAUNCHER_NAME? The application settings: LAUNCHER_APP_DIR,
LAUNCHER_BUILD_TEST=OFF|LAUNCHER_BUILD_TEST: no such setting; did you mean LAUNCHER_BUILD_TESTS?
LAUNCHER_ZZZ=1|LAUNCHER_ZZZ: no such setting
EOF2

# A directory of lib/ without a pkgIndex.tcl (and no Tcl module in it) is
# named in a warning, and the configuration goes on; a package's directory
# and one of modules are not.
mkdir -p "$scratch/with-lib/lib/mypkg" "$scratch/with-lib/lib/okpkg" "$scratch/with-lib/lib/mods/sub"
printf 'puts app\n' >"$scratch/with-lib/test.tcl"
printf 'proc x {} {}\n' >"$scratch/with-lib/lib/mypkg/mypkg.tcl"
printf 'package ifneeded okpkg 1.0 {}\n' >"$scratch/with-lib/lib/okpkg/pkgIndex.tcl"
printf 'package provide m 1.0\n' >"$scratch/with-lib/lib/mods/sub/m-1.0.tm"
out=$(cmake -S "$src" -B "$scratch/build" -U 'LAUNCHER_*' -DLAUNCHER_BUILD_TESTS=OFF \
  "-DLAUNCHER_APP_DIR=$scratch/with-lib" 2>&1)
rc=$?
flat=$(tr -s ' \n' ' ' <<<"$out")
if [ $rc -ne 0 ] || ! grep -qF 'LAUNCHER_APP_DIR: lib/mypkg/ holds no pkgIndex.tcl' <<<"$flat" ||
  grep -qF -e 'lib/okpkg/ holds' -e 'lib/mods/ holds' <<<"$flat"; then
  echo "FAIL: lib/mypkg/ without pkgIndex.tcl (status $rc): only it must be warned of" >&2
  echo "$out" >&2
  status=1
else
  echo "ok: lib/mypkg/ without pkgIndex.tcl is warned of, by name"
fi

# A name beyond ASCII is accepted, with a warning unless the Windows program
# asks for UTF-8 as its code page.
for code_page in system utf-8; do
  out=$(cmake -S "$src" -B "$scratch/build" -U 'LAUNCHER_*' -DLAUNCHER_BUILD_TESTS=OFF \
    "-DLAUNCHER_NAME=Zo$(printf '\303\253') Desk" "-DLAUNCHER_CODE_PAGE=$code_page" 2>&1)
  rc=$?
  warned=no
  grep -qF 'holds characters beyond ASCII' <<<"$(tr -s ' \n' ' ' <<<"$out")" && warned=yes
  if [ $rc -ne 0 ] || { [ $code_page = system ] && [ $warned = no ]; } ||
    { [ $code_page = utf-8 ] && [ $warned = yes ]; }; then
    echo "FAIL: a non-ASCII name with LAUNCHER_CODE_PAGE=$code_page (status $rc, warned: $warned)" >&2
    echo "$out" >&2
    status=1
  else
    echo "ok: a non-ASCII name with LAUNCHER_CODE_PAGE=$code_page (warned: $warned)"
  fi
done
exit $status
