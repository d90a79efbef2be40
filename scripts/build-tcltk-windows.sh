#!/usr/bin/env bash
# Cross-builds Tcl 8.6 and Tk 8.6 for 32-bit Windows (i686-w64-mingw32) from
# Debian's source packages and installs the libraries into PREFIX:
#
#   PREFIX/bin/tcl86.dll, PREFIX/bin/tk86.dll    the DLLs (zlib is linked into
#                                               tcl86.dll; no mingw runtime DLL)
#   PREFIX/lib/libtcl86.dll.a, libtk86.dll.a    import libraries
#   PREFIX/lib/libtclstub86.a, libtkstub86.a    stub libraries
#   PREFIX/lib/tclConfig.sh, tkConfig.sh
#   PREFIX/include/                             tcl.h, tk.h, ... and X11/
#   PREFIX/lib/tcl8.6/                          Tcl script library
#   PREFIX/lib/tcl8/                            Tcl modules (msgcat, http, ...)
#   PREFIX/lib/tk8.6/                           Tk script library
#   PREFIX/lib/dde1.4/, PREFIX/lib/reg1.3/      dde and registry extensions
#
# Only the libraries are built: no tclsh/wish executable.
#
# Usage: build-tcltk-windows.sh PREFIX
# A finished build leaves PREFIX/.complete holding a hash of this script; a
# later run with the same script returns at once. Sources and build trees go
# to PREFIX.work/, the build log to PREFIX.work/build.log.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 PREFIX" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script="$here/$(basename "${BASH_SOURCE[0]}")"
prefix=$(realpath -m -- "$1")
stamp="build-tcltk-windows $(sha256sum "$script" | cut -d' ' -f1)"
host=i686-w64-mingw32

bash "$here/install-deps.sh" windows

if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$stamp" ]; then
  echo "Tcl/Tk for Windows is up to date in $prefix"
  exit 0
fi

# Everything is installed into a staging tree first and moved into PREFIX at
# the end, so PREFIX never holds a half-built installation. Refuse to replace
# a directory that holds files not made by this script (Tcl's install rule
# creates an empty PREFIX/lib even when installing elsewhere).
if [ -e "$prefix" ] && [ ! -f "$prefix/.complete" ] &&
  [ -n "$(find "$prefix" -mindepth 1 ! -type d -print -quit 2>/dev/null)" ]; then
  echo "error: $prefix holds files that $0 did not make" >&2
  exit 1
fi

work="$prefix.work"
log="$work/build.log"
mkdir -p "$work"
: >"$log"
echo "Building Tcl/Tk for $host into $prefix (log: $log)"

# step WHAT CMD...: runs CMD with its output in the log. Any failure (set -e)
# ends the script, and the EXIT trap then shows the end of the log.
current=""
step() {
  current=$1
  shift
  echo "== $current"
  echo "== $current: $*" >>"$log"
  "$@" >>"$log" 2>&1
  current=""
}
on_exit() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "error: ${current:-build} failed (exit $rc); last lines of $log:" >&2
    tail -n 40 "$log" >&2
  fi
}
trap on_exit EXIT

jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

# --- sources ---------------------------------------------------------------
# apt-get source runs the download as the sandbox user _apt, which must be able
# to write the download directory (as root apt would otherwise warn and fall
# back to downloading unsandboxed).
dl="$work/download"
mkdir -p "$dl"
# have_source PKG: a .dsc of PKG and every file it lists, with the right hash,
# are in the download directory.
have_source() {
  local dsc
  dsc=$(printf '%s\n' "$dl/$1"_*.dsc | sort -V | tail -n 1)
  [ -f "$dsc" ] || return 1
  (cd "$dl" && sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" |
    awk 'NF == 3 { print $1 "  " $3 }' | sha256sum -c --quiet --status)
}
fetch() {
  if have_source tcl8.6 && have_source tk8.6; then
    echo "sources already downloaded"
    return 0
  fi
  cd "$dl"
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$dl"
  fi
  # apt-get skips files that are already complete.
  apt-get source --download-only tcl8.6 tk8.6 || {
    # The package lists may predate the deb-src entry: refresh and retry.
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    apt-get source --download-only tcl8.6 tk8.6
  }
  have_source tcl8.6 && have_source tk8.6
}
step "download Debian sources of tcl8.6 and tk8.6" fetch

src="$work/src"
rm -rf "$src" "$work/build" "$work/stage"
mkdir -p "$src"
unpack() {
  local dsc
  for pkg in tcl8.6 tk8.6; do
    dsc=$(printf '%s\n' "$dl/$pkg"_*.dsc | sort -V | tail -n 1)
    dpkg-source --no-check -x "$dsc" "$src/$pkg"
  done
}
step "unpack sources" unpack
tcl_src="$src/tcl8.6"
tk_src="$src/tk8.6"

# --- toolchain ---------------------------------------------------------------
# The win32 thread model gcc needs no winpthread DLL; Tcl and Tk use native
# Windows threads anyway.
if command -v "$host-gcc-win32" >/dev/null 2>&1; then
  cc="$host-gcc-win32"
else
  cc="$host-gcc"
fi
export CC="$cc" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres"
export LDFLAGS="-static-libgcc"
# Configure must not mistake this machine's native tools for the target's.
unset CFLAGS CPPFLAGS LIBS || true

stage="$work/stage"
dest="$stage$prefix"

# --- Tcl ---------------------------------------------------------------------
tcl_build="$work/build/tcl"
mkdir -p "$tcl_build"
cd "$tcl_build"
step "configure Tcl" "$tcl_src/win/configure" --host="$host" \
  --prefix="$prefix" --enable-threads --enable-shared

# A shared Tcl would link against a prebuilt zlib1.dll that Debian's source
# does not ship: compile the bundled zlib into tcl86.dll instead.
patch_zlib() {
  # shellcheck disable=SC2016 # make variables, not shell ones
  sed -i \
    -e 's|^TCL_OBJS[[:space:]]*=.*|TCL_OBJS = ${GENERIC_OBJS} ${WIN_OBJS} ${ZLIB_OBJS} $(TOMMATH_OBJS)|' \
    -e 's|^SHARED_LIBRARIES[[:space:]]*=.*|SHARED_LIBRARIES = $(TCL_DLL_FILE)|' \
    -e '/^LIBS[[:space:]]*=/s|\$(shell \$(CYGPATH) .[^)]*zdll\.lib.)||' \
    Makefile
  grep -n '^LIBS[[:space:]]*=' Makefile
  ! grep -n '^LIBS.*zdll' Makefile
}
step "link zlib into Tcl" patch_zlib

# shellcheck disable=SC1091
. ./tclConfig.sh
tcl_targets=("$TCL_STUB_LIB_FILE" "$TCL_DLL_FILE" winextensions)
step "build Tcl (${tcl_targets[*]})" make -j"$jobs" "${tcl_targets[@]}"

install_tcl() {
  mkdir -p "$dest/bin" "$dest/lib/dde1.4" "$dest/lib/reg1.3" "$dest/include"
  cp "$TCL_DLL_FILE" "$dest/bin/"
  cp "$TCL_LIB_FILE" "$TCL_STUB_LIB_FILE" tclConfig.sh "$tcl_src/win/tclooConfig.sh" \
    "$dest/lib/"
  local dde reg
  dde=$(ls tcldde*.dll)
  reg=$(ls tclreg*.dll)
  cp "$dde" "$tcl_src/library/dde/pkgIndex.tcl" "$dest/lib/dde1.4/"
  cp "$reg" "$tcl_src/library/reg/pkgIndex.tcl" "$dest/lib/reg1.3/"
  # Headers, script library, modules, encodings, time zones, messages.
  make INSTALL_ROOT="$stage" install-libraries
}
step "install Tcl" install_tcl
tcl_dll=$TCL_DLL_FILE

# --- Tk ----------------------------------------------------------------------
tk_build="$work/build/tk"
mkdir -p "$tk_build"
cd "$tk_build"
step "configure Tk" "$tk_src/win/configure" --host="$host" \
  --prefix="$prefix" --enable-threads --enable-shared --with-tcl="$tcl_build"

# shellcheck disable=SC1091
. ./tkConfig.sh
step "build Tk ($TK_STUB_LIB_FILE $TK_DLL_FILE)" \
  make -j"$jobs" "$TK_STUB_LIB_FILE" "$TK_DLL_FILE"

install_tk() {
  local lib="$dest/lib/tk8.6"
  mkdir -p "$dest/include/X11" "$lib/ttk" "$lib/images" "$lib/msgs"
  cp "$TK_DLL_FILE" "$dest/bin/"
  cp "$TK_LIB_FILE" "$TK_STUB_LIB_FILE" tkConfig.sh "$dest/lib/"
  local g="$tk_src/generic"
  cp "$g/tk.h" "$g/tkDecls.h" "$g/tkPlatDecls.h" "$g/tkIntXlibDecls.h" \
    "$dest/include/"
  cp "$tk_src"/xlib/X11/*.h "$dest/include/X11/"
  cp "$tk_src"/library/*.tcl "$tk_src/library/tclIndex" "$lib/"
  cp "$tk_src"/library/ttk/*.tcl "$lib/ttk/"
  find "$tk_src/library/images" -maxdepth 1 -type f -exec cp {} "$lib/images/" \;
  cp "$tk_src"/library/msgs/*.msg "$lib/msgs/"
  cat >"$lib/pkgIndex.tcl" <<EOF
if {![package vsatisfies [package provide Tcl] 8.6.0]} return
package ifneeded Tk $TK_VERSION$TK_PATCH_LEVEL [list load [file normalize [file join \$dir .. .. bin $TK_DLL_FILE]] Tk]
EOF
}
step "install Tk" install_tk
tk_dll=$TK_DLL_FILE

strip_dlls() {
  "$host-strip" --strip-unneeded "$dest/bin/$tcl_dll" "$dest/bin/$tk_dll" \
    "$dest"/lib/dde*/*.dll "$dest"/lib/reg*/*.dll
}
step "strip DLLs" strip_dlls

# --- checks ------------------------------------------------------------------
# The DLLs may import only from Windows system DLLs and from each other.
check_imports() {
  local f bad=0 name
  for f in "$dest/bin/$tcl_dll" "$dest/bin/$tk_dll" "$dest"/lib/dde*/*.dll \
    "$dest"/lib/reg*/*.dll; do
    echo "$f imports:"
    while read -r name; do
      echo "  $name"
      case "${name,,}" in
        libgcc* | libstdc++* | libwinpthread* | zlib1.dll | msys-* | cyg*)
          echo "error: $f depends on $name" >&2
          bad=1
          ;;
      esac
    done < <("$host-objdump" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
  return $bad
}
step "check DLL imports" check_imports
check_layout() {
  local f
  for f in bin/"$tcl_dll" bin/"$tk_dll" include/tcl.h include/tk.h \
    include/X11/Xlib.h lib/tcl8.6/init.tcl lib/tcl8.6/encoding/cp1252.enc \
    lib/tk8.6/tk.tcl lib/tk8.6/ttk/ttk.tcl "lib/$TCL_LIB_FILE" \
    "lib/$TK_LIB_FILE"; do
    [ -e "$dest/$f" ] || { echo "missing: $f" >&2; return 1; }
  done
}
step "check installed files" check_layout

# --- publish -----------------------------------------------------------------
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
mv "$dest" "$prefix"
rm -rf "$stage"
echo "$stamp" >"$prefix/.complete"
echo "Tcl/Tk for Windows installed in $prefix in $((SECONDS - start)) s"
