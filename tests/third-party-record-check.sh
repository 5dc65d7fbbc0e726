#!/bin/sh
# What the Windows program is made of, from a small link map and a stand-in of
# Qt for Windows with its record of Debian sources (tests/fixtures/release/):
# the notices and the SBOM name exactly the components the map shows, at the
# recorded Debian versions, with the licence text of each package's
# debian/copyright, and nothing Qt merely carries attribution files for; the
# SBOM validates and carries the stand-in SECURITY.md's statuses. And each way
# the inputs can be wrong stops the build or the release with a message that
# says what: a part of no component (a Qt with its own bundled libraries), a
# source package the record lacks, a record that cannot be read or is missing,
# an attribution the table does not know, and a table of known vulnerabilities
# that is missing, malformed, out of date or about a component not shipped.
#
#   third-party-record-check.sh SOURCE SCRATCH
#     SOURCE   this tree
#     SCRATCH  a folder this check may wipe
. "$(dirname "$0")/support/skip.sh"
source=${1:?usage: third-party-record-check.sh SOURCE SCRATCH}
scratch=${2:?}
fixtures=$source/tests/fixtures/release
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cmake=${CMAKE_COMMAND:-cmake}
export SOURCE_DATE_EPOCH=1765886400

# A Qt for Windows of the scratch's own, to spoil: the fixture's, copied.
cp -r "$fixtures/qt" "$scratch/qt"

contents() { # MAP QT OUT: windows/program-contents.cmake
    "$cmake" -DMAP="$1" -DCOMPONENTS="$source/windows/third-party-code.txt" -DQT_PREFIX="$2" \
        -DQT_VERSION=6.4.2 "-DMINGW_SOURCE=mingw-w64 10.0.0-3" "-DGCC_SOURCE=gcc-mingw-w64 25.2 12.2.0" \
        -DOUTPUT="$3" -P "$source/windows/program-contents.cmake"
}
notices() { # CONTENTS OUT
    "$cmake" -DCONTENTS="$1" -DCOMPONENTS="$source/windows/third-party-code.txt" \
        -DSOURCES="$source/windows/debian-sources.txt" \
        -DMINGW_COPYRIGHT="$fixtures/qt/share/qt6/debian-copyright/zlib" \
        -DGCC_COPYRIGHT="$fixtures/qt/share/qt6/debian-copyright/zlib" \
        -DPROGRAM=kelto-modem-config.exe -DVERSION=1.0.0 -DOUTPUT="$2" \
        -P "$source/windows/third-party-notices.cmake"
}
sbom() { # CONTENTS SECURITY OUT
    printf 'MZ stand-in program' >"$scratch/kelto-modem-config-1.0.0-windows-x64.exe"
    "$cmake" -DMODE=windows -DCONTENTS="$1" -DCOMPONENTS="$source/windows/third-party-code.txt" \
        -DSOURCES="$source/windows/debian-sources.txt" -DSECURITY="$2" \
        -DPROGRAM="$scratch/kelto-modem-config-1.0.0-windows-x64.exe" -DVERSION=1.0.0 \
        -DOUTPUT="$3" -P "$source/scripts/sbom.cmake"
}
# expect_stop NAME TEXT COMMAND...: COMMAND fails, saying TEXT.
expect_stop() {
    name=$1
    text=$2
    shift 2
    if "$@" >"$scratch/out" 2>&1; then
        check_failed "$name: went on"
    elif ! tr -s ' \n' ' ' <"$scratch/out" | grep -q -F "$text"; then
        check_failed "$name: said \"$(tr -s ' \n' ' ' <"$scratch/out" | cut -c1-300)\", not \"$text\""
    fi
}

# --- What the map and the record say -------------------------------------------------

contents "$fixtures/link.map" "$scratch/qt" "$scratch/contents.txt" >"$scratch/out" 2>&1 \
    || { cat "$scratch/out" >&2; fail "the fixture's contents could not be read"; }
notices "$scratch/contents.txt" "$scratch/AVIS-TIERS.txt" >"$scratch/out" 2>&1 \
    || { cat "$scratch/out" >&2; fail "the fixture's notices could not be written"; }
sbom "$scratch/contents.txt" "$fixtures/SECURITY.md" "$scratch/sbom.cdx.json" >"$scratch/out" 2>&1 \
    || { cat "$scratch/out" >&2; fail "the fixture's SBOM could not be written"; }
tr -d '\r' <"$scratch/AVIS-TIERS.txt" >"$scratch/notices"

# The notices: one a component the map shows, each naming its Debian source as
# recorded, with the licence text of that package's debian/copyright.
sed -n 's/^Id : //p' "$scratch/notices" | sort | tr '\n' ' ' >"$scratch/noticed"
expected="gcc-runtime harfbuzz libpng1.6 mingw-w64-runtime pcre2 qt tinycbor zlib "
[ "$(cat "$scratch/noticed")" = "$expected" ] \
    || check_failed "the notices are of $(cat "$scratch/noticed"), not of $expected"
for notice in "harfbuzz:harfbuzz 6.0.0+dfsg-3" "libpng1.6:libpng1.6 1.6.39-2+deb12u5" \
              "pcre2:pcre2 10.42-1" "zlib:zlib 1:1.2.13.dfsg-1" "tinycbor:qt6-base 6.4.2+dfsg-10" \
              "qt:qt6-base 6.4.2+dfsg-10"; do
    id=${notice%%:*}
    awk -v id="$id" '/^=====/ { current = "" } /^Id : / { current = $3 } current == id' "$scratch/notices" \
        >"$scratch/notice"
    grep -q -x -F "Source Debian : ${notice#*:}" "$scratch/notice" \
        || check_failed "the notice of $id does not name its Debian source ${notice#*:}"
    case $id in
        qt|tinycbor) ;;
        *) grep -q -F "The licence text of $id, as its debian/copyright carries it." "$scratch/notice" \
               || check_failed "the notice of $id does not carry its package's debian/copyright" ;;
    esac
done
for line in "  qt6-base 6.4.2+dfsg-10" "  harfbuzz 6.0.0+dfsg-3" "  libpng1.6 1.6.39-2+deb12u5" \
            "  pcre2 10.42-1" "  zlib 1:1.2.13.dfsg-1"; do
    grep -q -x -F "$line" "$scratch/notices" \
        || check_failed "Qt's notice does not offer the source package \"${line# }\""
done

# The SBOM: the same components, and it validates.
node -e 'const d = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    for (const c of d.components) { console.log(c.name + " " + c.version);
        for (const s of c.components || []) console.log(s["bom-ref"]); }' "$scratch/sbom.cdx.json" \
    | tr '\n' ',' >"$scratch/listed"
expected="gcc-mingw-w64 25.2,harfbuzz 6.0.0+dfsg-3,libpng1.6 1.6.39-2+deb12u5,mingw-w64 10.0.0-3,pcre2 10.42-1,qt6-base 6.4.2+dfsg-10,qt6-base/tinycbor,zlib 1:1.2.13.dfsg-1,"
[ "$(cat "$scratch/listed")" = "$expected" ] \
    || check_failed "the SBOM lists $(cat "$scratch/listed"), not $expected"
"$source/tests/support/cyclonedx-validate.sh" "$scratch/sbom.cdx.json" >"$scratch/valid" 2>&1
case $? in
    0) ;;
    3) skip "$(cat "$scratch/valid")" ;;
    *) check_failed "the SBOM does not validate: $(head -n 5 "$scratch/valid")" ;;
esac
# The same inputs, the same bytes.
cp "$scratch/sbom.cdx.json" "$scratch/sbom-first.cdx.json"
sbom "$scratch/contents.txt" "$fixtures/SECURITY.md" "$scratch/sbom.cdx.json" >/dev/null 2>&1
cmp -s "$scratch/sbom.cdx.json" "$scratch/sbom-first.cdx.json" || check_failed "the SBOM differs from one run to the next"

# --- Inputs that stop the build ---------------------------------------------------------

sed 's|/opt/qt/lib/libharfbuzz.a(hb-shape.cc.obj)|/opt/qt/lib/libQt6BundledHarfbuzz.a(hb-shape.cc.obj)|' \
    "$fixtures/link.map" >"$scratch/bundled.map"
expect_stop "a Qt with its own bundled HarfBuzz" "libQt6BundledHarfbuzz.a(hb-shape.cc.obj)" \
    contents "$scratch/bundled.map" "$scratch/qt" "$scratch/c.txt"
sed '/^source harfbuzz /d' "$fixtures/qt/share/qt6/built-from.txt" >"$scratch/qt/share/qt6/built-from.txt"
expect_stop "a record without harfbuzz" "contains harfbuzz, whose source package harfbuzz is not in" \
    contents "$fixtures/link.map" "$scratch/qt" "$scratch/c.txt"
{ cat "$fixtures/qt/share/qt6/built-from.txt"; echo "source harfbuzz"; } >"$scratch/qt/share/qt6/built-from.txt"
expect_stop "a record line without a version" "cannot read the line \"source harfbuzz\"" \
    contents "$fixtures/link.map" "$scratch/qt" "$scratch/c.txt"
rm "$scratch/qt/share/qt6/built-from.txt"
expect_stop "no record" "built-from.txt is missing" \
    contents "$fixtures/link.map" "$scratch/qt" "$scratch/c.txt"
cp "$fixtures/qt/share/qt6/built-from.txt" "$scratch/qt/share/qt6/"
mkdir -p "$scratch/qt/share/qt6/attributions/src/3rdparty/newlib"
echo '{ "Id": "newlib", "Name": "New", "License": "MIT", "LicenseFile": "" }' \
    >"$scratch/qt/share/qt6/attributions/src/3rdparty/newlib/qt_attribution.json"
contents "$fixtures/link.map" "$scratch/qt" "$scratch/c.txt" >/dev/null 2>&1
expect_stop "an attribution the table does not know" "names the component \"newlib\"" \
    notices "$scratch/c.txt" "$scratch/n.txt"
rm -r "$scratch/qt/share/qt6/attributions/src/3rdparty/newlib"
rm "$scratch/qt/share/qt6/debian-copyright/pcre2"
expect_stop "a source without its debian/copyright" "debian-copyright/pcre2 is missing" \
    notices "$scratch/c.txt" "$scratch/n.txt"

# --- Tables of known vulnerabilities that stop the release ---------------------------------

security() { "$cmake" -DMODE=security -DSECURITY="$1" -P "$source/scripts/sbom.cmake"; }
table="$fixtures/SECURITY.md"
while IFS='@' read -r name from to says; do
    sed "s~$from~$to~" "$table" >"$scratch/SECURITY.md"
    expect_stop "SECURITY.md with $name" "$says" security "$scratch/SECURITY.md"
done <<'EOF'
no such section@^## Known vulnerabilities of the shipped components$@## Vulnerabilities@has no section "## Known vulnerabilities of the shipped components"
another header@^| CVE | Component .*$@| CVE | Package | Version | Status | Justification | Reachable | Detail |@the table's header is
an unknown status@fixed in the Debian version shipped@fixed upstream@the status "fixed upstream" is none of
no justification@code not reachable@-@does not affect the tool, and its justification is "-"
a cell too many@the tool makes no TLS@the tool | makes no TLS@the row has 8 cells, not 7
a made-up CVE id@CVE-2023-34410@CVE-23-34410@"CVE-23-34410" is not a CVE id
EOF
expect_stop "no SECURITY.md" "is missing: the release states the known vulnerabilities" \
    security "$scratch/none.md"
sed 's/| zlib | 1:1.2.13.dfsg-1 |/| zlib | 1:1.2.13.dfsg-1+deb12u1 |/' "$table" >"$scratch/SECURITY.md"
expect_stop "a SECURITY.md of another zlib" "and the program contains zlib 1:1.2.13.dfsg-1: bring the table up to date" \
    sbom "$scratch/contents.txt" "$scratch/SECURITY.md" "$scratch/s.json"
sed 's/| zlib | 1:1.2.13.dfsg-1 |/| freetype | 2.12.1+dfsg-5 |/' "$table" >"$scratch/SECURITY.md"
expect_stop "a SECURITY.md about FreeType" "is stated of freetype, which the program does not contain" \
    sbom "$scratch/contents.txt" "$scratch/SECURITY.md" "$scratch/s.json"

checks_end "notices and SBOM of a stand-in Qt name its recorded Debian sources; $(wc -w <"$scratch/noticed") notices; bad inputs stop with their reason"
