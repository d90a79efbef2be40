#!/usr/bin/env bash
# Downloads Debian's source packages of Tcl 8.6 and Tk 8.6 once and unpacks
# one of them on request. Every build of Tcl/Tk and the Tk conformance run
# share the download.
#
# Usage: fetch-sources.sh DOWNLOAD_DIR                 download (if needed)
#        fetch-sources.sh DOWNLOAD_DIR PACKAGE DEST    and unpack PACKAGE
#                                                      (tcl8.6 or tk8.6) into
#                                                      DEST, made anew
# A download counts only when its .dsc and every file the .dsc lists are
# present with the right hashes. Needs the deb-src entry that
# install-deps.sh windows adds.
set -euo pipefail

dl=$(realpath -m -- "${1:?usage: $0 DOWNLOAD_DIR [PACKAGE DEST]}")
package=${2:-}
dest=${3:-}
mkdir -p "$dl"

latest_dsc() { printf '%s\n' "$dl/$1"_*.dsc | sort -V | tail -n 1; }

# have_source PKG: a .dsc of PKG and every file it lists, with the right hash.
have_source() {
  local dsc
  dsc=$(latest_dsc "$1")
  [ -f "$dsc" ] || return 1
  (cd "$dl" && sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" |
    awk 'NF == 3 { print $1 "  " $3 }' | sha256sum -c --quiet --status)
}

if ! have_source tcl8.6 || ! have_source tk8.6; then
  # apt-get source runs the download as the sandbox user _apt, which must be
  # able to write the download directory.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$dl"; fi
  # apt-get skips the files that are already complete.
  (cd "$dl" && apt-get source --download-only tcl8.6 tk8.6) || {
    # The package lists may predate the deb-src entry: refresh and retry.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    (cd "$dl" && apt-get source --download-only tcl8.6 tk8.6)
  }
  have_source tcl8.6 && have_source tk8.6
fi

if [ -n "$package" ]; then
  [ -n "$dest" ] || { echo "usage: $0 DOWNLOAD_DIR PACKAGE DEST" >&2; exit 2; }
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  dpkg-source --no-check -x "$(latest_dsc "$package")" "$dest" >/dev/null
fi
