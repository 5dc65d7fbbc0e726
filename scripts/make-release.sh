#!/bin/sh
# Makes the release of the commit checked out, into dist/:
#   kelto-modem-config-VERSION-windows-x64.exe   the Windows program, to link
#                                                on the download page
#   kelto-modem-config-VERSION-windows-x64.zip   that program with LICENCE.txt,
#                                                AVIS-TIERS.txt and LISEZ-MOI.txt
#   kelto-modem-config_VERSION-REVISION_amd64.deb  the Debian package
#   SHA256SUMS                                   the checksums of those three
#
#   sh scripts/make-release.sh [--allow-dirty] [--out DIR] [--tests]
#
# A release is built from a commit: with uncommitted changes to tracked files
# it stops, unless told --allow-dirty, and then its file names say -dirty.
# Every file is the same, byte for byte, wherever the commit is checked out:
# times come from the commit (SOURCE_DATE_EPOCH). --tests also builds the
# Windows test programs; --out puts the files elsewhere than dist/.
#
# Signing: with KELTO_SIGN_PKCS12 (a PKCS#12 file with the provider's
# code-signing certificate and key) and KELTO_SIGN_PASSWORD_FILE (a file whose
# first line is its password), the Windows program is signed with Authenticode
# (SHA-256), in the zip too; KELTO_SIGN_TIMESTAMP_URL, when set, names the
# time-stamping server. Both are checked before anything is built, and dist/ is
# only replaced once every file is made.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/dist
allow_dirty=false
tests=""
while [ $# -gt 0 ]; do
    case "$1" in
        --allow-dirty) allow_dirty=true ;;
        --tests) tests=--tests ;;
        --out) out=${2:?--out needs a folder}; shift ;;
        *) echo "usage: sh scripts/make-release.sh [--allow-dirty] [--out DIR] [--tests]" >&2
           exit 2 ;;
    esac
    shift
done
case "$out" in /*) ;; *) out=$(pwd)/$out ;; esac

fail() {
    echo "make-release.sh: $*" >&2
    exit 1
}

# --- Before anything is built -------------------------------------------------

git rev-parse --verify -q HEAD >/dev/null 2>&1 || fail "$root is not a git checkout with a commit"
suffix=""
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    $allow_dirty || fail "the tree has uncommitted changes to tracked files; a release is built \
from a commit: commit them, or say --allow-dirty (the file names then say -dirty)"
    suffix=-dirty
fi

signing=false
if [ -n "$KELTO_SIGN_PKCS12" ] || [ -n "$KELTO_SIGN_PASSWORD_FILE" ]; then
    [ -n "$KELTO_SIGN_PKCS12" ] || fail "KELTO_SIGN_PASSWORD_FILE is set but not KELTO_SIGN_PKCS12"
    [ -n "$KELTO_SIGN_PASSWORD_FILE" ] || fail "KELTO_SIGN_PKCS12 is set but not KELTO_SIGN_PASSWORD_FILE"
    for file in "$KELTO_SIGN_PKCS12" "$KELTO_SIGN_PASSWORD_FILE"; do
        [ -e "$file" ] || fail "the signing file $file does not exist"
        { [ -f "$file" ] && cat "$file" >/dev/null 2>&1; } || fail "the signing file $file cannot be read"
    done
    command -v openssl >/dev/null && command -v osslsigncode >/dev/null \
        || fail "signing needs openssl and osslsigncode (Debian packages openssl, osslsigncode)"
    # Older PKCS#12 files use ciphers that OpenSSL 3 keeps in its legacy provider.
    if ! openssl pkcs12 -in "$KELTO_SIGN_PKCS12" -passin "file:$KELTO_SIGN_PASSWORD_FILE" \
            -noout >/dev/null 2>&1 \
        && ! openssl pkcs12 -legacy -in "$KELTO_SIGN_PKCS12" \
            -passin "file:$KELTO_SIGN_PASSWORD_FILE" -noout >/dev/null 2>&1; then
        fail "the password in $KELTO_SIGN_PASSWORD_FILE does not open $KELTO_SIGN_PKCS12 \
(a wrong password, or not a PKCS#12 file)"
    fi
    signing=true
fi

sh scripts/install-deps.sh release

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(kelto-modem-config VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)$suffix
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"

# --- The builds -----------------------------------------------------------------

sh scripts/build-windows.sh $tests

# The Debian package, from a Release build of its own (made afresh when the
# commit time changes, as the Windows build is).
linux=$root/build-release
if [ "$(cat "$linux/.source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    rm -rf "$linux"
fi
echo "== Building the Debian package in $linux"
cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DKELTO_BUILD_BENCHMARKS=OFF >/dev/null
echo "$SOURCE_DATE_EPOCH" >"$linux/.source-date-epoch"
cmake --build "$linux" -j"$(nproc)" --target kelto-modem-config kelto-modem-config-docs
rm -rf "$linux/package"
(cd "$linux" && cpack -G DEB -B "$linux/package" >/dev/null)
deb=$(ls "$linux"/package/kelto-modem-config_*_amd64.deb)

# --- The release folder -------------------------------------------------------------

# Made beside dist/ and put in its place once whole.
mkdir -p "$(dirname "$out")"
stage=$(mktemp -d "$out.new.XXXXXX")
trap 'rm -rf "$stage"' EXIT
name=kelto-modem-config-$version-windows-x64
exe=$stage/$name.exe
cp "$root/build-windows/program/kelto-modem-config.exe" "$exe"
if $signing; then
    set -- -pkcs12 "$KELTO_SIGN_PKCS12" -readpass "$KELTO_SIGN_PASSWORD_FILE" -h sha256 \
        -n "Configuration du modem Kelto" -i "https://www.kelto.fr/"
    [ -n "$KELTO_SIGN_TIMESTAMP_URL" ] && set -- "$@" -ts "$KELTO_SIGN_TIMESTAMP_URL"
    osslsigncode sign "$@" -in "$exe" -out "$exe.signed" >"$stage/sign.log" 2>&1 \
        || { cat "$stage/sign.log" >&2; fail "osslsigncode could not sign the program"; }
    mv "$exe.signed" "$exe"
    rm "$stage/sign.log"
    echo "== The Windows program is signed with $KELTO_SIGN_PKCS12"
else
    echo "== The Windows program is NOT signed (no KELTO_SIGN_PKCS12): Windows SmartScreen will warn the customers who download it."
fi

# The zip: its files in a fixed order, with the commit's time and fixed
# modes, in Windows' line ends for the texts, and no extra fields.
zipdir=$stage/zip
mkdir "$zipdir"
cp "$exe" "$zipdir/kelto-modem-config.exe"
for text in "LICENSE:LICENCE.txt" "build-windows/program/AVIS-TIERS.txt:AVIS-TIERS.txt" \
            "windows/LISEZ-MOI.txt:LISEZ-MOI.txt"; do
    sed 's/\r$//; s/$/\r/' "$root/${text%%:*}" >"$zipdir/${text#*:}"
done
entries="kelto-modem-config.exe LISEZ-MOI.txt LICENCE.txt AVIS-TIERS.txt"
(cd "$zipdir" && chmod 644 $entries && touch -d "@$SOURCE_DATE_EPOCH" $entries \
    && TZ=UTC0 zip -q -X -D -9 "$stage/$name.zip" $entries)
rm -rf "$zipdir"

debname=$(basename "$deb" _amd64.deb)${suffix}_amd64.deb
cp "$deb" "$stage/$debname"
(cd "$stage" && sha256sum "$name.exe" "$name.zip" "$debname" >SHA256SUMS)

rm -rf "$out"
mv "$stage" "$out"
trap - EXIT
echo "== $out:"
(cd "$out" && ls -l "$name.exe" "$name.zip" "$debname" SHA256SUMS | awk '{ printf "   %10d  %s\n", $5, $9 }')
