#!/bin/sh
# The Windows program's third-party notices name every component it contains,
# and nothing it does not: read against its link map (which archive members
# and objects the linker took in) and against the program itself (the
# version strings that well-known libraries leave in it).
#
#   third-party-notices-check.sh PROGRAM MAP NOTICES COMPONENTS
#     PROGRAM     the .exe
#     MAP         its link map (-Wl,-Map)
#     NOTICES     its AVIS-TIERS.txt
#     COMPONENTS  windows/third-party-code.txt: which parts of the map are which component
. "$(dirname "$0")/support/skip.sh"
program=${1:?usage: third-party-notices-check.sh PROGRAM MAP NOTICES COMPONENTS}
map=${2:?}
notices=${3:?}
components=${4:?}
for file in "$program" "$map" "$notices"; do
    [ -f "$file" ] || skip "there is no $file: build it with sh scripts/build-windows.sh"
done
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# What the program is made of: each archive member the linker took
# ("library.a(object)") and each object file it was given; the compiler's own
# marked "mingw-w64/" (its C runtime and import libraries) or "gcc/".
awk '
    function part(path, member,    name) {
        name = path; sub(/.*\//, "", name)
        if (member != "") name = name "(" member ")"
        if (path ~ /\/x86_64-w64-mingw32\/lib\/[^\/]+$/) name = "mingw-w64/" name
        else if (path ~ /\/gcc\/x86_64-w64-mingw32\//) name = "gcc/" name
        print name
    }
    /^Archive member included/ { members = 1; next }
    /^(Discarded input sections|Memory Configuration|Allocating common)/ { members = 0 }
    members && /^[^ \t].*\.a\([^)]+\)/ {
        match($0, /\.a\([^)]+\)/)
        part(substr($0, 1, RSTART + 1), substr($0, RSTART + 3, RLENGTH - 4))
    }
    /^LOAD .*\.(o|obj|res)$/ { part(substr($0, 6), "") }
' "$map" | sort -u >"$scratch/parts"
[ -s "$scratch/parts" ] || { echo "FAIL: $map lists nothing the program was linked from" >&2; exit 1; }

tr -d '\r' <"$notices" >"$scratch/notices"
sed -n 's/^Id : //p' "$scratch/notices" | sort >"$scratch/noticed"
grep -v '^#' "$components" | awk 'NF >= 2 && $2 != "-" { print $1 " " $2 }' >"$scratch/rules"

# Each component the map shows has its notice, and each notice a component the
# map shows.
while read -r id pattern; do
    found=$(grep -E -m 1 "$pattern" "$scratch/parts")
    if [ -n "$found" ] && ! grep -qx "$id" "$scratch/noticed"; then
        check_failed "the program contains $id ($found) and $notices has no notice for it"
    elif [ -z "$found" ] && grep -qx "$id" "$scratch/noticed"; then
        check_failed "$notices has a notice for $id, which the program does not contain"
    fi
done <"$scratch/rules"
while read -r id; do
    [ "$id" = qt ] || grep -q "^$id " "$scratch/rules" \
        || check_failed "$notices has a notice for $id, which $components does not know"
done <"$scratch/noticed"

# Every part of Qt's bundled libraries and of the compiler's runtime is
# covered by a notice, whatever the table says.
noticed_patterns=$(while read -r id pattern; do
    grep -qx "$id" "$scratch/noticed" && printf '(%s)|' "$pattern"
done <"$scratch/rules")
grep -E '^(libQt6Bundled|mingw-w64/|gcc/)' "$scratch/parts" \
    | grep -vE "${noticed_patterns%|}" >"$scratch/uncovered"
if [ -s "$scratch/uncovered" ]; then
    check_failed "no notice covers these parts of the program: $(head -n 5 "$scratch/uncovered" | tr '\n' ' ')"
fi

# What well-known libraries write into the program names them too.
for signature in "zlib:inflate 1." "freetype:FreeType" "libpng:libpng version" \
                 "harfbuzz-ng:harfbuzz" "pcre2:PCRE2" "libjpeg:JFIF" "sha3_keccak:Keccak" \
                 "mingw-w64-runtime:Mingw-w64 runtime failure" "gcc-runtime:basic_string"; do
    id=${signature%%:*}
    if grep -q -a -F "${signature#*:}" "$program" && ! grep -qx "$id" "$scratch/noticed"; then
        check_failed "the program carries \"${signature#*:}\", the mark of $id, and $notices has no notice for it"
    fi
done

# Qt's own notice: its licence with the GPL it builds on, where its exact
# source is, and how to relink the program against another Qt.
for text in "GNU LESSER GENERAL PUBLIC LICENSE" "GNU GENERAL PUBLIC LICENSE" \
            "qt6-base 6.4.2+dfsg-10" "windows/build-qt6-mingw-static.sh" "QT_MINGW_PREFIX="; do
    grep -q -F "$text" "$scratch/notices" || check_failed "Qt's notice lacks \"$text\""
done
# Every notice carries a licence: at least a few lines of text under its header.
awk '/^==========/ { if (id != "" && lines < 4) print id; id = ""; lines = 0; next }
     /^Id : / { id = $3 } { lines++ }
     END { if (id != "" && lines < 4) print id }' "$scratch/notices" >"$scratch/bare"
[ -s "$scratch/bare" ] && check_failed "notices without a licence text: $(tr '\n' ' ' <"$scratch/bare")"

checks_end "$(wc -l <"$scratch/noticed") notices for $(wc -l <"$scratch/parts") parts of the program"
