#!/usr/bin/env bash
# Usage: tests/check_icon_resources.sh EXE [ICO]
#
# Checks that a built launcher carries exactly its icon, its manifest and its
# version and nothing else: one RT_GROUP_ICON named MYICON in English (United
# States), the RT_ICON entries of that group, one RT_MANIFEST and one
# RT_VERSION (each id 1, English) and no other resource, each image byte for byte the
# one in ICO, in the same order. Without ICO the icon is the launcher's own,
# res/launch.ico, whose images must be 32x32 16-colour, 32x32 monochrome,
# 16x16 16-colour and 32x32 256-colour, in that order; an application's own
# ICO may hold any images.
#
# Exit status: 0 all good (one OK line on stdout), 1 mismatch (reason on
# stderr), 2 bad usage or unreadable input, 77 wrestool/icotool missing
# (the automake/ctest "skipped" code; install the icoutils package).

set -u -o pipefail

usage() {
    echo "usage: $0 EXE [ICO]" >&2
    exit 2
}
fail() {
    echo "check_icon_resources: FAIL: $*" >&2
    exit 1
}

[ $# -ge 1 ] && [ $# -le 2 ] || usage
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
ico=${2:-$here/../res/launch.ico}
own_icon=$([ $# -eq 1 ] && echo yes || echo no)

for tool in wrestool icotool od; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "check_icon_resources: SKIP: $tool not found (apt-get install icoutils)" >&2
        exit 77
    fi
done
[ -r "$exe" ] || { echo "check_icon_resources: cannot read $exe" >&2; exit 2; }
[ -r "$ico" ] || { echo "check_icon_resources: cannot read $ico" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/check_icon.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT

# One row per image, in order: width height bColorCount wPlanes wBitCount.
# bColorCount is 0 for 256 colours, as Windows expects.
expected_dir=(
    "32 32 16 1 4"
    "32 32 2 1 1"
    "16 16 16 1 4"
    "32 32 0 1 8"
)
# The same images as icotool -l reports them.
expected_list=$(printf '%s\n' \
    "--icon --index=1 --width=32 --height=32 --bit-depth=4" \
    "--icon --index=2 --width=32 --height=32 --bit-depth=1" \
    "--icon --index=3 --width=16 --height=16 --bit-depth=4" \
    "--icon --index=4 --width=32 --height=32 --bit-depth=8")

# icotool's palette-size column depends on how it reads each header, so
# only the geometry and depth are compared.
icotool_geometry() {
    icotool -l "$1" 2>"$tmp/icotool.err" | sed -E 's/ --palette-size=[0-9]+//'
}

# Reads little-endian directory bytes into the global array `bytes`.
read_bytes() {
    read -r -a bytes <<<"$(od -An -tu1 -v "$1" | tr -s ' \n' '  ')"
}
u16() { echo $(( bytes[$1] + 256 * bytes[$1 + 1] )); }
u32() { echo $(( bytes[$1] + 256 * bytes[$1 + 1] + 65536 * bytes[$1 + 2] + 16777216 * bytes[$1 + 3] )); }

# Compares an ICONDIR (entry size 16) or GRPICONDIR (entry size 14) header
# with expected_dir; sets entry_bytes[] and (for groups) entry_ids[].
check_directory() {
    local what=$1 entry_size=$2 n=${#expected_dir[@]} i base got
    [ "${#bytes[@]}" -ge $(( 6 + entry_size * n )) ] ||
        fail "$what: directory too short (${#bytes[@]} bytes)"
    [ "$(u16 0)" -eq 0 ] && [ "$(u16 2)" -eq 1 ] ||
        fail "$what: not an icon directory (reserved=$(u16 0) type=$(u16 2))"
    [ "$(u16 4)" -eq "$n" ] || fail "$what: $(u16 4) images, expected $n"
    entry_bytes=() entry_ids=()
    for (( i = 0; i < n; i++ )); do
        base=$(( 6 + entry_size * i ))
        got="${bytes[base]} ${bytes[base + 1]} ${bytes[base + 2]} $(u16 $(( base + 4 ))) $(u16 $(( base + 6 )))"
        [ "$got" = "${expected_dir[i]}" ] ||
            fail "$what: image $(( i + 1 )) is 'w h colours planes bits' = '$got', expected '${expected_dir[i]}'"
        [ "${bytes[base + 3]}" -eq 0 ] || fail "$what: image $(( i + 1 )) has non-zero bReserved"
        entry_bytes+=("$(u32 $(( base + 8 )))")
        [ "$entry_size" -eq 14 ] && entry_ids+=("$(u16 $(( base + 12 )))")
    done
    return 0
}

# --- the standalone .ico -------------------------------------------------
got=$(icotool_geometry "$ico") || fail "$ico: icotool -l failed: $(cat "$tmp/icotool.err")"
read_bytes "$ico"
if [ "$own_icon" = no ]; then
    # The application's icon: whatever images it has are the expected ones.
    expected_list=$got
    expected_dir=()
    for (( i = 0; i < $(u16 4); i++ )); do
        base=$(( 6 + 16 * i ))
        expected_dir+=("${bytes[base]} ${bytes[base + 1]} ${bytes[base + 2]} $(u16 $(( base + 4 ))) $(u16 $(( base + 6 )))")
    done
fi
[ "$got" = "$expected_list" ] ||
    fail "$ico: images differ; icotool -l gives:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected_list"
check_directory "$ico" 16
ico_offsets=()
for (( i = 0; i < ${#expected_dir[@]}; i++ )); do
    ico_offsets+=("$(u32 $(( 6 + 16 * i + 12 )))")
done
ico_sizes=("${entry_bytes[@]}")

# --- the executable's resource table -------------------------------------
wrestool -l "$exe" >"$tmp/list" 2>"$tmp/list.err" ||
    { echo "check_icon_resources: wrestool -l $exe failed: $(cat "$tmp/list.err")" >&2; exit 2; }
[ -s "$tmp/list" ] || fail "$exe has no resources (wrestool: $(cat "$tmp/list.err"))"

groups=() icons=() others=()
declare -A icon_size=()
while IFS= read -r line; do
    [[ $line =~ ^--type=([^ ]+)\ --name=([^ ]+)\ --language=([^ ]+)\ \[.*size=([0-9]+)\] ]] ||
        fail "$exe: cannot parse wrestool line: $line"
    type=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]} lang=${BASH_REMATCH[3]} size=${BASH_REMATCH[4]}
    case $type in
        14) groups+=("$name $lang") ;;
        3)  [ "$lang" = 1033 ] || fail "$exe: icon image $name has language $lang, expected 1033"
            icons+=("$name"); icon_size[$name]=$size ;;
        16|24) others+=("$type $name $lang") ;;
        *)  fail "$exe: unexpected resource --type=$type --name=$name --language=$lang (only the MYICON icon, the manifest and the version are allowed)" ;;
    esac
done <"$tmp/list"

[ "${others[*]:-}" = "16 1 1033 24 1 1033" ] ||
    fail "$exe: manifest and version resources are '${others[*]:-none}' (type name language), expected '16 1 1033 24 1 1033'"
[ "${#groups[@]}" -eq 1 ] ||
    fail "$exe: ${#groups[@]} icon groups (${groups[*]:-none}), expected exactly one"
[ "${groups[0]}" = "'MYICON' 1033" ] ||
    fail "$exe: icon group is '${groups[0]}' (name language), expected 'MYICON' 1033"

wrestool -x --raw --type=14 --name=MYICON --language=1033 "$exe" >"$tmp/group.raw" 2>"$tmp/x.err" ||
    fail "$exe: cannot extract the MYICON group: $(cat "$tmp/x.err")"
read_bytes "$tmp/group.raw"
check_directory "$exe MYICON group" 14

# Every RT_ICON must be one of the group's images, and the other way round.
[ "${#icons[@]}" -eq "${#entry_ids[@]}" ] ||
    fail "$exe: ${#icons[@]} icon images (${icons[*]:-none}) for a group of ${#entry_ids[@]} (${entry_ids[*]})"
for (( i = 0; i < ${#entry_ids[@]}; i++ )); do
    id=${entry_ids[i]}
    [ -n "${icon_size[$id]+set}" ] || fail "$exe: group image $(( i + 1 )) refers to icon $id, which is missing"
    [ "${icon_size[$id]}" -eq "${entry_bytes[i]}" ] ||
        fail "$exe: icon $id is ${icon_size[$id]} bytes, the group says ${entry_bytes[i]}"
done

# Each image, byte for byte the one in the .ico.
for (( i = 0; i < ${#entry_ids[@]}; i++ )); do
    id=${entry_ids[i]}
    wrestool -x --raw --type=3 --name="$id" --language=1033 "$exe" >"$tmp/image.exe" 2>"$tmp/x.err" ||
        fail "$exe: cannot extract icon image $id: $(cat "$tmp/x.err")"
    tail -c +$(( ico_offsets[i] + 1 )) "$ico" | head -c "${ico_sizes[i]}" >"$tmp/image.ico"
    cmp -s "$tmp/image.exe" "$tmp/image.ico" ||
        fail "$exe: icon image $(( i + 1 )) (resource $id) differs from image $(( i + 1 )) of $ico"
done

wrestool -x --type=14 --name=MYICON --language=1033 -o "$tmp/group.ico" "$exe" 2>"$tmp/x.err" ||
    fail "$exe: cannot rebuild the MYICON icon: $(cat "$tmp/x.err")"
got=$(icotool_geometry "$tmp/group.ico") || fail "$exe: icotool -l on MYICON failed: $(cat "$tmp/icotool.err")"
[ "$got" = "$expected_list" ] ||
    fail "$exe: MYICON images differ; icotool -l gives:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected_list"

echo "OK: $exe has only icon group MYICON (1033), its manifest and its version, with the ${#entry_ids[@]} images of $(basename "$ico") byte for byte"
