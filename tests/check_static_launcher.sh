#!/bin/sh
# Usage: tests/check_static_launcher.sh LAUNCH
# The launcher with Tcl and Tk linked in needs no shared Tcl or Tk, and of
# the system's libraries only X's, the font libraries, threads, dynamic
# loading, the maths library and the C library.
set -eu
exe=$1
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: $exe has no NEEDED entries" >&2; exit 1; }
status=0
for lib in $needed; do
  case $lib in
    libX11.so.* | libXft.so.* | libfontconfig.so.* | libfreetype.so.* | \
      libXss.so.* | libXext.so.* | libm.so.* | libc.so.* | libdl.so.* | \
      libpthread.so.* | ld-linux*) echo "needs $lib" ;;
    *) echo "FAIL: $exe needs $lib" >&2; status=1 ;;
  esac
done
# Nor may anything it loads in turn bring a Tcl or Tk along.
if ldd "$exe" | grep -E 'libt(cl|k)[0-9.]*\.so' >&2; then
  echo "FAIL: $exe loads a shared Tcl or Tk" >&2
  status=1
fi
exit $status
