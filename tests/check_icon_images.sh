#!/usr/bin/env bash
# Usage: tests/check_icon_images.sh ICON DIR SCRATCH
#
# Checks that DIR holds the images of ICON as res/ico_to_png.py makes them:
# WIDTHxHEIGHT.png for each size, pixel for pixel the icon's deepest image of
# that size as icotool extracts it. Then does the same for icons drawn here,
# in the forms ICON may not have: images with an alpha channel and an image
# stored as PNG.
set -u -o pipefail
[ $# -eq 3 ] || { echo "usage: $0 ICON DIR SCRATCH" >&2; exit 2; }
icon=$1 dir=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch" && mkdir -p "$scratch" || exit 2
status=0

pixels() { convert "$1" -depth 8 rgba:-; }

# compare ICON DIR: every size of ICON has its image in DIR, and nothing else.
compare() {
  local icon=$1 dir=$2 x=$scratch/extracted-$RANDOM file size best depth
  mkdir -p "$x"
  icotool -x -o "$x" "$icon" || { echo "FAIL: icotool cannot read $icon" >&2; status=1; return; }
  declare -A deepest=() bits=()
  for file in "$x"/*.png; do
    [[ $file =~ _([0-9]+x[0-9]+)x([0-9]+)\.png$ ]] || continue
    size=${BASH_REMATCH[1]} depth=${BASH_REMATCH[2]}
    if [ -z "${bits[$size]:-}" ] || [ "$depth" -gt "${bits[$size]}" ]; then
      bits[$size]=$depth deepest[$size]=$file
    fi
  done
  for size in "${!deepest[@]}"; do
    if ! cmp -s <(pixels "${deepest[$size]}") <(pixels "$dir/$size.png"); then
      echo "FAIL: $dir/$size.png is not the ${bits[$size]}-bit $size image of $icon" >&2
      status=1
    fi
  done
  local made expected
  made=$(cd "$dir" && ls | sort | tr '\n' ' ')
  expected=$(for size in "${!deepest[@]}"; do echo "$size.png"; done | sort | tr '\n' ' ')
  [ "$made" = "$expected" ] || { echo "FAIL: $dir holds '$made', expected '$expected'" >&2; status=1; }
  [ $status -ne 0 ] || echo "ok: $dir holds the images of $(basename "$icon")"
}

compare "$icon" "$dir"

# Half-transparent pixels (32 bits), and a 48x48 image stored as PNG.
convert -size 32x32 xc:'#2060c080' -fill '#f0c020' -draw 'circle 16,16 16,4' \
  -depth 8 "$scratch/alpha32.png"
convert -size 16x16 xc:none -fill '#c02020' -draw 'rectangle 2,2 13,13' -depth 8 "$scratch/alpha16.png"
convert -size 48x48 xc:'#20a040' -depth 8 "$scratch/raw48.png"
icotool -c -o "$scratch/drawn.ico" "$scratch/alpha32.png" "$scratch/alpha16.png" \
  --raw="$scratch/raw48.png" || exit 2
python3 "$here/../res/ico_to_png.py" "$scratch/drawn.ico" "$scratch/drawn" || exit 1
compare "$scratch/drawn.ico" "$scratch/drawn"
cmp -s "$scratch/raw48.png" "$scratch/drawn/48x48.png" ||
  { echo "FAIL: the image stored as PNG was not copied as it is" >&2; status=1; }

# What is no icon stops the conversion with a reason.
printf 'GIF89a' >"$scratch/not-an-icon.ico"
if out=$(python3 "$here/../res/ico_to_png.py" "$scratch/not-an-icon.ico" "$scratch/none" 2>&1); then
  echo "FAIL: a file that is no icon was converted" >&2
  status=1
else
  echo "ok: refused: $out"
fi
exit $status
