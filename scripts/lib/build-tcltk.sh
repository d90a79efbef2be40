#!/usr/bin/env bash
# Builds Tcl and Tk of one line (8.6 or 9.0, the "tcl_lines" of targets.json)
# from Debian's source packages for one target and installs the libraries
# into PREFIX.
#
# Usage: build-tcltk.sh [--stamp] [--static] TARGET PREFIX [LINE]
#   --stamp  prints the stamp a finished build of TARGET leaves in
#            PREFIX/.complete now (what the script and the patches give),
#            and builds nothing
#   --static for a windows-dll TARGET on 9.0: static libraries instead of the
#            DLLs (a one-file program's, linked into the launcher), in a
#            PREFIX of their own: lib/libtcl90.a, lib/libtcl9tk90.a and the
#            stub libraries, the headers and script libraries as the DLL
#            build has them, no DLL and no dde or registry package (both
#            are compiled into libtcl90.a)
#   TARGET  a target of targets.json, whose "tcltk" says what is built:
#           windows-dll, the Windows DLLs, cross-built for its "triple", or
#           static, static libraries built natively
#   LINE  the Tcl line, 8.6 (the default) or 9.0
#
# PREFIX, for every target (8.6's names; the table names 9.0's):
#   include/          tcl.h, tk.h, ... (and X11/ on Windows)
#   lib/              the libraries, tclConfig.sh, tkConfig.sh
#   lib/tcl8.6/       Tcl's script library, with encodings, msgs, tzdata
#   lib/tcl8/         Tcl's modules (msgcat, tcltest, http, platform)
#   lib/tk8.6/        Tk's script library
# Windows adds bin/tcl86.dll and bin/tk86.dll (zlib, and on 9.0 libtommath,
# compiled in from the sources, no mingw runtime DLL and no prebuilt DLL of
# the source package; lib/ holds their import and stub libraries) and the
# dde and registry packages, lib/dde1.4/ and lib/reg1.3/. The 9.0 DLLs carry
# no script library of their own (no zip appended): a folder holds the
# libraries once, as files. Linux has lib/libtcl8.6.a, lib/libtk8.6.a and
# their stub libraries, with zlib compiled into Tcl; Tk draws with Xft. Every build is configured for a
# prefix that does not exist, so that no real place, and no path of the
# machine that built them, is compiled into the libraries: a program that
# links them finds its scripts where it says, or nowhere. The Linux
# lib/tk8.6/pkgIndex.tcl loads Tk from the program itself. The Windows DLLs
# carry no link time: built twice, from any checkout, they are the same
# bytes.
#
# Only the libraries are built: no tclsh/wish executable, and no sample C
# file is installed.
#
# A finished build leaves PREFIX/.complete holding the triple and a hash of
# this script; a later run with the same script and target returns at once. The
# sources come from scripts/fetch-sources.sh (downloaded once into
# build/sources); build trees go to PREFIX.work/, the log to
# PREFIX.work/build.log.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() {
  echo "usage: $0 [--stamp] [--static] $(python3 "$here/targets.py" names | paste -sd'|') PREFIX [LINE]" >&2
  exit 2
}
print_stamp=no
static_windows=no
if [ "${1:-}" = --stamp ]; then
  print_stamp=yes
  shift
fi
if [ "${1:-}" = --static ]; then
  static_windows=yes
  shift
fi
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
[ -n "$2" ] || usage
target=$1
# The compilers' name for the target, the one fact of the table that is not
# looked up by the target's name.
host=$(python3 "$here/targets.py" get "$target" triple 2>/dev/null) || usage
root=$(cd "$here/../.." && pwd)
script="$here/$(basename "${BASH_SOURCE[0]}")"
prefix=$(realpath -m -- "$2")
# The line's facts, from the table.
line_fact() { python3 "$here/targets.py" line "$line" "$1"; }
line=$(python3 "$here/targets.py" line "${3:-}" line) || usage
tcl_package=$(line_fact sources.tcl.package)
tk_package=$(line_fact sources.tk.package)
tcl_dir=tcl$line
tk_dir=tk$line
# The patches (patches/PACKAGE/NNNN-name.patch, applied in sorted order) are
# part of what a build is made from: the stamp covers their names and
# contents as well as this script. LAUNCHER_TCLTK_UNPATCHED=1 builds the
# sources as Debian ships them (the start-up benchmark's yardstick).
patches="$root/patches"
patch_files() {
  local package
  [ -z "${LAUNCHER_TCLTK_UNPATCHED:-}" ] || return 0
  for package in "$tcl_package" "$tk_package"; do
    [ -d "$patches/$package" ] || continue
    find "$patches/$package" -maxdepth 1 -name '*.patch' -type f | LC_ALL=C sort
  done
}
patch_sums=$(patch_files | while read -r f; do
  printf '%s %s\n' "$(sha256sum <"$f" | cut -d' ' -f1)" "${f#"$root"/}"
done | sha256sum | cut -d' ' -f1)
what=$host
[ $static_windows = no ] || what="$host static"
stamp="build-tcltk $what Tcl $line $(sha256sum "$script" | cut -d' ' -f1) patches $patch_sums"
if [ $print_stamp = yes ]; then
  printf '%s\n' "$stamp"
  exit 0
fi

# The place the libraries are configured for. It must not exist on any
# machine: Tcl would otherwise find whatever lies there.
fake_prefix=/nonexistent/launcher-tcltk

case $(python3 "$here/targets.py" get "$target" tcltk) in
  windows-dll)
    kind=windows
    [ $static_windows = no ] || kind=windows-static
    bash "$here/install-deps.sh" windows
    ;;
  static)
    kind=linux
    bash "$here/install-deps.sh" static
    if [ "$(gcc -dumpmachine)" != "$host" ]; then
      echo "error: $host is built natively, and this machine is $(gcc -dumpmachine)" >&2
      exit 1
    fi
    ;;
  *) usage ;;
esac

if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$stamp" ]; then
  echo "Tcl/Tk for $host is up to date in $prefix"
  exit 0
fi

# Everything is installed into a staging tree first and moved into PREFIX at
# the end, so PREFIX never holds a half-built installation. Refuse to replace
# a directory that holds files not made by this script (Tcl's Windows install
# rule creates an empty PREFIX/lib even when installing elsewhere).
if [ -e "$prefix" ] && [ ! -f "$prefix/.complete" ] &&
  [ -n "$(find "$prefix" -mindepth 1 ! -type d -print -quit 2>/dev/null)" ]; then
  echo "error: $prefix holds files that $0 did not make" >&2
  exit 1
fi

work="$prefix.work"
log="$work/build.log"
mkdir -p "$work"
: >"$log"
echo "Building Tcl/Tk $line for $host into $prefix (log: $log)"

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

jobs=$(python3 "$here/command.py" jobs)
start=$SECONDS

# --- sources -----------------------------------------------------------------
src="$work/src"
rm -rf "$src" "$work/build" "$work/stage" "$work/probe"
# Through packages.py, which fetches another Debian release's sources
# through the build's own apt configuration (build/apt/), never the
# machine's apt sources.
unpack() {
  local which dsc
  mkdir -p "$src"
  for which in tcl tk; do
    dsc=$(python3 "$here/packages.py" source "$(line_fact "sources.$which.package")" \
      "$(line_fact "sources.$which.version")" "$(line_fact "sources.$which.release")")
    dpkg-source --no-check -x "$dsc" "$src/$(line_fact "sources.$which.package")"
  done
}
step "download (once) and unpack Debian sources of $tcl_package and $tk_package" unpack
tcl_src="$src/$tcl_package"
tk_src="$src/$tk_package"

# Our patches to Debian's sources, as a distribution keeps its own
# (docs/building.md says which and why). One that does not apply fails the
# build; --forward makes one that is already in the sources fail too,
# instead of asking whether to reverse it.
apply_patches() {
  local f package
  while read -r f; do
    package=$(basename "$(dirname "$f")")
    echo "patch $package: ${f#"$root"/}"
    patch -p1 --no-backup-if-mismatch --forward -d "$src/$package" <"$f"
  done < <(patch_files)
}
step "apply our patches to the sources" apply_patches

# Configure reads these from the environment; none of this machine's may
# leak into the build.
unset CFLAGS CPPFLAGS LDFLAGS LIBS TCL_LIBRARY TK_LIBRARY TCL_PACKAGE_PATH \
  TCL_MODULE_PATH || true

stage="$work/stage"
tcl_build="$work/build/tcl"
tk_build="$work/build/tk"
mkdir -p "$tcl_build" "$tk_build"

# The fake prefix must not exist before the build, and no install rule may
# reach the real file system.
check_no_fake_prefix() {
  if [ -e "$fake_prefix" ] || [ -e "$(dirname "$fake_prefix")" ]; then
    echo "error: $(dirname "$fake_prefix") exists on this machine; Tcl would look there" >&2
    exit 1
  fi
}
check_fake_prefix_untouched() {
  if [ -e "$(dirname "$fake_prefix")" ]; then
    echo "error: the install created $(dirname "$fake_prefix")" >&2
    exit 1
  fi
}

# check_leaks FILE...: none of the libraries names this build's trees (the
# prefix and its work tree, in the checkout) or the system's Tcl directories.
check_leaks() {
  local leaked
  leaked=$(strings -a "$@" |
    grep -e "$work" -e "$prefix" -e /usr/share/tcl -e /usr/lib/tcl \
      -e /usr/local/ | sort -u || true)
  if [ -n "$leaked" ]; then
    echo "error: the libraries name real places:" >&2
    echo "$leaked" >&2
    return 1
  fi
}

# check_name WHAT NAME FIELD: configure gives the library the name the table
# says (the launcher's build looks for it by that name).
check_name() {
  local want
  want=$(line_fact "$3")
  if [ "$2" != "$want" ]; then
    echo "error: $1 is $2, and targets.json's Tcl $line says $want" >&2
    exit 1
  fi
}

# map_source_paths: the Makefile in the current directory compiles with
# __FILE__ relative to the sources (Tcl 9 names its source files in its
# list checks, even in a release build), so that no binary names this
# build's tree.
map_source_paths() {
  sed -i "s|^CFLAGS[[:space:]]*=.*|& -fmacro-prefix-map=$src/=|" Makefile
  grep -q -e "-fmacro-prefix-map=$src/=" Makefile
}

# --- Windows -----------------------------------------------------------------
build_windows() {
  # The win32 thread model gcc needs no winpthread DLL; Tcl and Tk use native
  # Windows threads anyway.
  local cc="$host-gcc"
  if command -v "$host-gcc-win32" >/dev/null 2>&1; then cc="$host-gcc-win32"; fi
  export CC="$cc" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres"
  # No link time in the DLLs' headers (their time stamp is 0), so that the
  # same sources give the same bytes, and no symbols or debug data (-s): the
  # linker writes them finished, as strip would give the file a new time.
  # A DLL's exports are in its export table, which stays.
  export LDFLAGS="-static-libgcc -s -Wl,--no-insert-timestamp"
  dest="$stage$fake_prefix"
  check_no_fake_prefix

  cd "$tcl_build"
  # --disable-zipfs: no copy of the script library appended to the DLLs
  # (9.0), as the folder holds it; the zip filesystem itself is in Tcl.
  step "configure Tcl" "$tcl_src/win/configure" --host="$host" \
    --prefix="$fake_prefix" --enable-threads --enable-shared --disable-zipfs

  # A shared Tcl links against prebuilt zlib (and on 9.0 libtommath) DLLs
  # of the source package: compile the bundled sources into the Tcl DLL
  # instead, as configure does for a static Tcl.
  patch_zlib() {
    # shellcheck disable=SC2016 # make variables, not shell ones
    sed -i \
      -e 's|^TCL_OBJS[[:space:]]*=.*|TCL_OBJS = ${GENERIC_OBJS} ${WIN_OBJS} ${ZLIB_OBJS} $(TOMMATH_OBJS)|' \
      -e 's|^SHARED_LIBRARIES[[:space:]]*=.*|SHARED_LIBRARIES = $(TCL_DLL_FILE)|' \
      -e '/^LIBS[[:space:]]*=/s#\$(shell \$(CYGPATH) .[^)]*\(zdll\.lib\|libz\.dll\.a\|tommath\.lib\|libtommath\.dll\.a\).)##g' \
      -e '/^\${TCL_DLL_FILE}:/s#\${\(ZLIB\|TOMMATH\)_DLL_FILE}##g' \
      -e 's#-DTCL_WITH_EXTERNAL_TOMMATH=1#-DTCL_WITH_INTERNAL_ZLIB=1#' \
      -e 's#-DMP_64BIT=1##' \
      Makefile
    # shellcheck disable=SC2016 # make variables, not shell ones
    grep -n -e '^LIBS[[:space:]]*=' -e '^\${TCL_DLL_FILE}:' Makefile
    ! grep -n -E '^LIBS.*(zdll|libz|tommath)|EXTERNAL_TOMMATH|^\$\{TCL_DLL_FILE\}:.*_DLL_FILE' Makefile
  }
  step "link zlib and libtommath into Tcl" patch_zlib
  step "map source paths (Tcl)" map_source_paths

  # shellcheck disable=SC1091
  . ./tclConfig.sh
  check_name "Tcl's DLL" "$TCL_DLL_FILE" dlls.tcl
  tcl_dll=$TCL_DLL_FILE
  tcl_lib=$TCL_LIB_FILE
  local tcl_targets=("$TCL_STUB_LIB_FILE" "$TCL_DLL_FILE" winextensions)
  step "build Tcl (${tcl_targets[*]})" make -j"$jobs" "${tcl_targets[@]}"

  install_tcl() {
    mkdir -p "$dest/bin" "$dest/lib/dde1.4" "$dest/lib/reg1.3" "$dest/include"
    cp "$TCL_DLL_FILE" "$dest/bin/"
    cp "$TCL_LIB_FILE" "$TCL_STUB_LIB_FILE" tclConfig.sh "$tcl_src/win/tclooConfig.sh" \
      "$dest/lib/"
    cp "$(line_fact dlls.dde)" "$tcl_src"/library/dde/pkgIndex.tcl "$dest/lib/dde1.4/"
    cp "$(line_fact dlls.registry)" "$tcl_src"/library/reg*/pkgIndex.tcl "$dest/lib/reg1.3/"
    # Headers, script library, modules, encodings, time zones, messages.
    # The install rule also makes \$(prefix)/lib outside INSTALL_ROOT, so the
    # staging place is given as the prefix itself. 9.0 installs the
    # headers by a rule of their own.
    local headers=()
    if grep -q '^install-headers:' Makefile; then headers=(install-headers); fi
    make prefix="$dest" exec_prefix="$dest" INSTALL_ROOT= install-libraries "${headers[@]}"
  }
  step "install Tcl" install_tcl

  cd "$tk_build"
  step "configure Tk" "$tk_src/win/configure" --host="$host" \
    --prefix="$fake_prefix" --enable-threads --enable-shared --disable-zipfs \
    --with-tcl="$tcl_build"
  step "map source paths (Tk)" map_source_paths
  # shellcheck disable=SC1091
  . ./tkConfig.sh
  check_name "Tk's DLL" "$TK_DLL_FILE" dlls.tk
  tk_dll=$TK_DLL_FILE
  tk_lib=$TK_LIB_FILE
  step "build Tk ($TK_STUB_LIB_FILE $TK_DLL_FILE)" \
    make -j"$jobs" "$TK_STUB_LIB_FILE" "$TK_DLL_FILE"

  install_tk() {
    local lib="$dest/lib/$tk_dir"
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
if {![package vsatisfies [package provide Tcl] $line.0]} return
package ifneeded Tk $TK_VERSION$TK_PATCH_LEVEL [list load [file normalize [file join \$dir .. .. bin $TK_DLL_FILE]] Tk]
EOF
  }
  step "install Tk" install_tk

  # The DLLs may import only from Windows system DLLs and from each other,
  # and must be of the host's machine type.
  local format
  format=$(python3 "$here/targets.py" get "$target" binary_format)
  check_imports() {
    local f bad=0 name
    for f in "$dest/bin/$tcl_dll" "$dest/bin/$tk_dll" "$dest"/lib/dde*/*.dll \
      "$dest"/lib/reg*/*.dll; do
      "$host-objdump" -f "$f" | grep -q "file format $format" || {
        echo "error: $f is not $format" >&2
        bad=1
      }
      echo "$f imports:"
      while read -r name; do
        echo "  $name"
        case "${name,,}" in
          libgcc* | libstdc++* | libwinpthread* | zlib1.dll | libtommath* | msys-* | cyg*)
            echo "error: $f depends on $name" >&2
            bad=1
            ;;
        esac
      done < <("$host-objdump" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done
    return $bad
  }
  step "check DLL imports" check_imports
  check_fake_prefix_untouched
  check_pe_files() {
    local f stamp
    for f in "$dest/bin/$tcl_dll" "$dest/bin/$tk_dll" "$dest"/lib/dde*/*.dll \
      "$dest"/lib/reg*/*.dll; do
      stamp=$(TZ=UTC "$host-objdump" -p "$f" | sed -n 's/^Time\/Date\t\+//p')
      echo "$f: time stamp '$stamp'"
      if [ "$stamp" != "Thu Jan  1 00:00:00 1970" ]; then
        echo "error: $f carries a link time: $stamp" >&2
        return 1
      fi
      if "$host-objdump" -h "$f" | grep -q '[[:space:]]\.debug'; then
        echo "error: $f carries debug data" >&2
        return 1
      fi
      if "$host-objdump" -t "$f" | grep -q '^\['; then
        echo "error: $f carries symbols" >&2
        return 1
      fi
      if python3 -c 'import sys, zipfile; sys.exit(not zipfile.is_zipfile(sys.argv[1]))' "$f"; then
        echo "error: $f carries a zip archive (a second script library)" >&2
        return 1
      fi
    done
    check_leaks "$dest/bin/$tcl_dll" "$dest/bin/$tk_dll" "$dest"/lib/dde*/*.dll \
      "$dest"/lib/reg*/*.dll
  }
  step "check the DLLs' time stamps, symbols, archives and compiled-in locations" check_pe_files
  layout_files=(bin/"$tcl_dll" bin/"$tk_dll" include/X11/Xlib.h
    lib/dde1.4/pkgIndex.tcl lib/reg1.3/pkgIndex.tcl)
}

# --- Windows, static ---------------------------------------------------------
build_windows_static() {
  if [ "$line" = 8.6 ]; then
    echo "error: --static: a static Windows Tcl/Tk is built for the 9.0 line only" >&2
    exit 1
  fi
  local cc="$host-gcc"
  if command -v "$host-gcc-win32" >/dev/null 2>&1; then cc="$host-gcc-win32"; fi
  export CC="$cc" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres"
  dest="$stage$fake_prefix"
  check_no_fake_prefix
  cd "$tcl_build"
  # zlib and libtommath go into a static Tcl from the sources as they
  # stand; --disable-zipfs: no script library of its own appended, the
  # program's archive holds it.
  step "configure Tcl" "$tcl_src/win/configure" --host="$host" \
    --prefix="$fake_prefix" --enable-threads --disable-shared --disable-zipfs
  step "map source paths (Tcl)" map_source_paths
  # shellcheck disable=SC1091
  . ./tclConfig.sh
  tcl_lib=$TCL_LIB_FILE
  step "build Tcl ($TCL_LIB_FILE $TCL_STUB_LIB_FILE)" \
    make -j"$jobs" "$TCL_LIB_FILE" "$TCL_STUB_LIB_FILE"
  install_tcl() {
    mkdir -p "$dest/lib" "$dest/include"
    cp "$TCL_LIB_FILE" "$TCL_STUB_LIB_FILE" tclConfig.sh "$tcl_src/win/tclooConfig.sh" \
      "$dest/lib/"
    make prefix="$dest" exec_prefix="$dest" INSTALL_ROOT= install-libraries install-headers
    # The dde and registry packages are in the library itself.
    rm -rf "$dest"/lib/dde* "$dest"/lib/reg*
  }
  step "install Tcl" install_tcl
  cd "$tk_build"
  step "configure Tk" "$tk_src/win/configure" --host="$host" \
    --prefix="$fake_prefix" --enable-threads --disable-shared --disable-zipfs \
    --with-tcl="$tcl_build"
  step "map source paths (Tk)" map_source_paths
  # shellcheck disable=SC1091
  . ./tkConfig.sh
  tk_lib=$TK_LIB_FILE
  step "build Tk ($TK_LIB_FILE $TK_STUB_LIB_FILE)" \
    make -j"$jobs" "$TK_LIB_FILE" "$TK_STUB_LIB_FILE"
  install_tk() {
    local lib="$dest/lib/$tk_dir"
    mkdir -p "$dest/include/X11" "$lib/ttk" "$lib/images" "$lib/msgs"
    cp "$TK_LIB_FILE" "$TK_STUB_LIB_FILE" tkConfig.sh "$dest/lib/"
    local g="$tk_src/generic"
    cp "$g/tk.h" "$g/tkDecls.h" "$g/tkPlatDecls.h" "$g/tkIntXlibDecls.h" \
      "$dest/include/"
    cp "$tk_src"/xlib/X11/*.h "$dest/include/X11/"
    cp "$tk_src"/library/*.tcl "$tk_src/library/tclIndex" "$lib/"
    cp "$tk_src"/library/ttk/*.tcl "$lib/ttk/"
    find "$tk_src/library/images" -maxdepth 1 -type f -exec cp {} "$lib/images/" \;
    cp "$tk_src"/library/msgs/*.msg "$lib/msgs/"
    # Tk is linked into the program that uses these libraries.
    cat >"$lib/pkgIndex.tcl" <<EOF
if {![package vsatisfies [package provide Tcl] $line.0]} return
package ifneeded Tk $TK_VERSION$TK_PATCH_LEVEL [list load {} Tk]
EOF
    # What Tk loads from the resources of the module it is linked into (the
    # X cursor font's cursors, its directory dialog): a DLL carries them,
    # a static Tk's program takes them into its own resource script.
    mkdir -p "$dest/lib/tk-resources"
    cp "$tk_src/win/rc/tk_base.rc" "$tk_src"/win/rc/*.cur "$dest/lib/tk-resources/"
  }
  step "install Tk" install_tk
  check_fake_prefix_untouched
  step "check the compiled-in locations" check_leaks "$dest/lib/$tcl_lib" "$dest/lib/$tk_lib"
  layout_files=("lib/$TCL_STUB_LIB_FILE" "lib/$TK_STUB_LIB_FILE" include/X11/Xlib.h)
}

# --- Linux -------------------------------------------------------------------
build_linux() {
  dest="$stage$fake_prefix"
  check_no_fake_prefix
  # Tcl's bundled zlib, not the system's shared one: configure takes zlib.h
  # for missing.
  cd "$tcl_build"
  step "configure Tcl" "$tcl_src/unix/configure" --prefix="$fake_prefix" \
    --exec-prefix="$fake_prefix" --disable-shared --enable-threads \
    ac_cv_header_zlib_h=no
  step "map source paths (Tcl)" map_source_paths
  # shellcheck disable=SC1091
  . ./tclConfig.sh
  check_name "Tcl's library" "$TCL_LIB_FILE" static.tcl
  tcl_lib=$TCL_LIB_FILE
  step "build Tcl ($TCL_LIB_FILE $TCL_STUB_LIB_FILE)" \
    make -j"$jobs" "$TCL_LIB_FILE" "$TCL_STUB_LIB_FILE"
  install_tcl() {
    mkdir -p "$dest/lib"
    cp "$TCL_LIB_FILE" "$TCL_STUB_LIB_FILE" tclConfig.sh "$tcl_src/unix/tclooConfig.sh" \
      "$dest/lib/"
    make INSTALL_ROOT="$stage" install-libraries install-tzdata install-msgs \
      install-headers
  }
  step "install Tcl" install_tcl

  cd "$tk_build"
  step "configure Tk" "$tk_src/unix/configure" --prefix="$fake_prefix" \
    --exec-prefix="$fake_prefix" --disable-shared --enable-threads \
    --with-tcl="$tcl_build" --enable-xft --enable-xss
  step "map source paths (Tk)" map_source_paths
  # shellcheck disable=SC1091
  . ./tkConfig.sh
  check_name "Tk's library" "$TK_LIB_FILE" static.tk
  tk_lib=$TK_LIB_FILE
  # Debian's tclConfig.sh names its installed private headers as Tcl's
  # source directory; Tk is built against the sources here.
  step "build Tk ($TK_LIB_FILE $TK_STUB_LIB_FILE)" \
    make -j"$jobs" TCLDIR="$tcl_src" "$TK_LIB_FILE" "$TK_STUB_LIB_FILE"
  install_tk() {
    cp "$TK_LIB_FILE" "$TK_STUB_LIB_FILE" tkConfig.sh "$dest/lib/"
    make INSTALL_ROOT="$stage" install-libraries install-headers
    # The sample C files that the install rules copy along are removed
    # unread.
    find "$stage" -name '*.c' -delete
    # Tk is linked into the program that uses these libraries.
    cat >"$dest/lib/$tk_dir/pkgIndex.tcl" <<EOF
if {![package vsatisfies [package provide Tcl] $line.0]} return
package ifneeded Tk $TK_VERSION$TK_PATCH_LEVEL [list load {} Tk]
EOF
  }
  step "install Tk" install_tk

  check_fake_prefix_untouched
  step "check the compiled-in locations" check_locations
  layout_files=("lib/$TCL_STUB_LIB_FILE" "lib/$TK_STUB_LIB_FILE" include/tkPlatDecls.h)
}

# A program of ours, linked with the new libTcl, shows every place Tcl was
# told at build time. Tcl_Init must fail and list the directories it
# searched: with our patch only tcl8.6 beside the program, even with
# TCL_LIBRARY naming another place. Then the package path and
# tcl::pkgconfig's directories. Each must lie under the fake prefix, and none
# may be empty: an empty library directory would make Tcl search the
# current directory. Neither this build's trees nor the system's Tcl
# directories may appear anywhere in the libraries.
check_locations() {
  local probe="$work/probe"
  mkdir -p "$probe/a/b/bin" "$probe/cwd"
  cat >"$probe/probe.c" <<'EOF'
#include <stdio.h>
#include <tcl.h>

static const char kScript[] =
    "if {![regexp {directories: *\\n(.*?)\\n\\n} $message -> searched]} {\n"
    "  error \"unexpected: $message\"\n"
    "}\n"
    "set out {}\n"
    "foreach dir $searched { lappend out [list searched $dir] }\n"
    "foreach dir $tcl_pkgPath { lappend out [list pkgPath $dir] }\n"
    "if {![llength $tcl_pkgPath]} { lappend out [list pkgPath {}] }\n"
    "foreach key [lsort [tcl::pkgconfig list]] {\n"
    "  if {[string match *dir,* $key]} {\n"
    "    lappend out [list $key [tcl::pkgconfig get $key]]\n"
    "  }\n"
    "}\n"
    "join $out \\n\n";

int main(int argc, char** argv) {
  (void)argc;
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) == TCL_OK) {
    puts("found a script library");
    return 1;
  }
  Tcl_SetVar(interp, "message", Tcl_GetStringResult(interp), TCL_GLOBAL_ONLY);
  int status = Tcl_Eval(interp, kScript);
  puts(Tcl_GetStringResult(interp));
  return status == TCL_OK ? 0 : 1;
}
EOF
  # shellcheck disable=SC2086 # TCL_LIBS is a list of flags
  gcc -Wall -o "$probe/a/b/bin/probe" "$probe/probe.c" -I"$dest/include" \
    "$dest/lib/$tcl_lib" $TCL_LIBS
  (cd "$probe/cwd" && env TCL_LIBRARY="$probe/elsewhere/$tcl_dir" "$probe/a/b/bin/probe") >"$probe/out" || {
    cat "$probe/out"
    return 1
  }
  cat "$probe/out"
  local what dir library=no
  while read -r what dir; do
    case $what:$dir in
      "searched:$probe/a/b/bin/$tcl_dir") library=yes ;;
      searched:*)
        # Without our patches Tcl searches where it always has.
        [ -z "${LAUNCHER_TCLTK_UNPATCHED:-}" ] || continue
        echo "error: Tcl searched '$dir' for its library" >&2
        return 1
        ;;
      *:"$fake_prefix" | *:"$fake_prefix"/*) ;;
      *)
        echo "error: $what is '$dir'" >&2
        return 1
        ;;
    esac
  done <"$probe/out"
  if [ $library = no ] && [ -z "${LAUNCHER_TCLTK_UNPATCHED:-}" ]; then
    echo "error: Tcl does not look for $tcl_dir beside the program" >&2
    return 1
  fi
  check_leaks "$dest/lib/$tcl_lib" "$dest/lib/$tk_lib"
  # zlib is compiled in, so the libraries' users need no libz.
  ar t "$dest/lib/$tcl_lib" | grep -qx Zinflate.o
  case " $TCL_LIBS " in *" -lz "*) echo "error: Tcl needs -lz" >&2; return 1 ;; esac
}

case $kind in
  windows) build_windows ;;
  windows-static) build_windows_static ;;
  linux) build_linux ;;
esac

check_layout() {
  local f
  local modules
  modules=$(line_fact modules)
  for f in "${layout_files[@]}" include/tcl.h include/tk.h "lib/$tcl_dir/init.tcl" \
    "lib/$tcl_dir/encoding/cp1252.enc" "lib/$tcl_dir/msgs/de.msg" "lib/$tcl_dir/tzdata/UTC" \
    "lib/$tk_dir/tk.tcl" "lib/$tk_dir/ttk/ttk.tcl" "lib/$tk_dir/pkgIndex.tcl" \
    "lib/$tcl_lib" "lib/$tk_lib"; do
    [ -e "$dest/$f" ] || { echo "missing: $f" >&2; return 1; }
  done
  for f in msgcat tcltest; do
    compgen -G "$dest/lib/$modules/*/$f-*.tm" >/dev/null ||
      { echo "missing: lib/$modules/*/$f-*.tm" >&2; return 1; }
  done
  if [ -n "$(find "$dest" -name '*.c' -print -quit)" ]; then
    echo "error: C sources in the installation" >&2
    return 1
  fi
}
step "check installed files" check_layout

# --- publish -----------------------------------------------------------------
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
mv "$dest" "$prefix"
rm -rf "$stage"
echo "$stamp" >"$prefix/.complete"
echo "Tcl/Tk for $host installed in $prefix in $((SECONDS - start)) s"
