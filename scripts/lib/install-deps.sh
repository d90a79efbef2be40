#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# quick when everything is present.
# Usage: install-deps.sh [linux|static|windows|all|bench]; static adds what
# building Tcl/Tk from Debian's sources needs (the deb-src entry), windows the
# cross toolchains and Wine for both architectures, bench what the start-up benchmark reads
# its figures with (jq).
set -euo pipefail
what=${1:-linux}

linux_pkgs=(cmake g++ make pkg-config python3 tcl8.6-dev tk8.6-dev libgtest-dev openssl
  libbenchmark-dev xvfb xauth x11-utils xdotool x11-apps imagemagick clang
  libclang-rt-14-dev locales
  desktop-file-utils libglib2.0-bin lintian python3 strace uim-xim x11-xserver-utils
  libx11-dev libxft-dev libfontconfig-dev libfreetype-dev libxss-dev libxext-dev)
# The packages of packages.json: sqlite3's TEA directory needs its configure
# made, and Debian 13's package lists are verified with Debian's archive
# keyring.
static_pkgs=(dpkg-dev patch autoconf debian-archive-keyring)
windows_pkgs=(g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine32:i386 wine64
  icoutils zip dpkg-dev autoconf
  wixl msitools faketime osslsigncode)
bench_pkgs=(jq)

need=()
add_missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
      need+=("$p")
  done
}
add_missing "${linux_pkgs[@]}"
case $what in
  static) add_missing "${static_pkgs[@]}" ;;
  windows) add_missing "${windows_pkgs[@]}" ;;
  bench) add_missing "${bench_pkgs[@]}" ;;
  all) add_missing "${static_pkgs[@]}" "${windows_pkgs[@]}" "${bench_pkgs[@]}" ;;
esac

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if [ "$what" = windows ] || [ "$what" = all ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    need+=(wine32:i386)
  fi
fi
if [ "$what" = windows ] || [ "$what" = static ] || [ "$what" = all ]; then
  # The Windows and the static Linux builds compile Tcl and Tk from Debian's
  # source packages, so apt needs deb-src entries: copy the machine's own
  # source entries.
  src=/etc/apt/sources.list.d/launcher-deb-src.sources
  if [ ! -f "$src" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $SUDO tee "$src" >/dev/null
    need+=(__update__)
  fi
  if [ ! -f "$src" ] && [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/launcher-deb-src.list >/dev/null
    need+=(__update__)
  fi
fi

if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  pkgs=()
  for p in "${need[@]}"; do [ "$p" = __update__ ] || pkgs+=("$p"); done
  [ ${#pkgs[@]} -eq 0 ] || $SUDO apt-get install -y -q --no-install-recommends "${pkgs[@]}"
fi

if [ "$what" = windows ] || [ "$what" = all ]; then
  # The Wine tests run under a Japanese locale, where Wine's ANSI code page
  # is 932.
  locale -a 2>/dev/null | grep -x ja_JP.utf8 >/dev/null ||
    $SUDO localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
# The shipping test builds a copy of the checkout under a Latin-1 locale.
locale -a 2>/dev/null | grep -x en_US.iso88591 >/dev/null ||
  $SUDO localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1
