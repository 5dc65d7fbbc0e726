#!/bin/sh
# The release signs the Windows program when the provider gives a
# certificate: with a throwaway certificate authority and code-signing
# certificate made here, the program (alone and in the zip) carries an
# Authenticode signature that holds, one changed byte breaks it, the signed
# program still does the whole job, and the password shows nowhere. A
# certificate that is missing, unreadable or whose password is wrong stops the
# release before it writes anything, and so does a tree with uncommitted
# changes.
#
#   release-signing-check.sh SOURCE SCRATCH TEST-PROGRAM
#     SOURCE        the source tree, whose release is made again, signed
#     SCRATCH       a folder this check may wipe
#     TEST-PROGRAM  tst_winprogram.exe of the Windows build, run under Wine
#                   (tests/wine/wine-run.sh) against the signed program
# Runs beside the stand-in modems (tests/wine/with-standins.sh), on a display.
. "$(dirname "$0")/support/skip.sh"
source=${1:?usage: release-signing-check.sh SOURCE SCRATCH TEST-PROGRAM}
scratch=${2:?}
test_program=${3:?}
for tool in openssl osslsigncode unzip; do
    command -v $tool >/dev/null || skip "$tool is not installed (Debian packages openssl, osslsigncode, unzip)"
done
[ -f "$test_program" ] || skip "there is no $test_program: sh scripts/build-windows.sh --tests"
rm -rf "$scratch" && mkdir -p "$scratch/keys" || exit 1
keys=$scratch/keys

# A certificate authority and a code-signing certificate it issued, in a
# PKCS#12 file locked by a password that nothing may show.
password="kelto-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$keys/password"
cat >"$keys/codesign.ext" <<'EOF'
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
EOF
{
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/ca.key" -out "$keys/ca.pem" \
        -days 2 -subj "/CN=Kelto test CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign" &&
    openssl req -newkey rsa:2048 -nodes -keyout "$keys/sign.key" -out "$keys/sign.csr" \
        -subj "/CN=Kelto test code signing" &&
    openssl x509 -req -in "$keys/sign.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" \
        -CAcreateserial -days 2 -extfile "$keys/codesign.ext" -out "$keys/sign.pem" &&
    openssl pkcs12 -export -inkey "$keys/sign.key" -in "$keys/sign.pem" -certfile "$keys/ca.pem" \
        -passout "file:$keys/password" -out "$keys/sign.p12"
} >"$keys/openssl.log" 2>&1 || { cat "$keys/openssl.log" >&2; echo "FAIL: openssl could not make the certificates" >&2; exit 1; }
echo "wrong-$password" >"$keys/wrong-password"

release() { # OUT [VARIABLE=VALUE...]: the release, into OUT; its output in OUT.log
    out=$1
    shift
    (cd "$source" && env "$@" sh scripts/make-release.sh --allow-dirty --tests --out "$out") \
        >"$out.log" 2>&1
}

# Bad certificates: one line that says which, and no release folder at all.
for case in "missing:$keys/none.p12:$keys/password:does not exist" \
            "unreadable:$keys:$keys/password:cannot be read" \
            "wrong password:$keys/sign.p12:$keys/wrong-password:does not open"; do
    name=${case%%:*}
    rest=${case#*:}
    p12=${rest%%:*}
    rest=${rest#*:}
    passfile=${rest%%:*}
    says=${rest#*:}
    out=$scratch/release-$(echo "$name" | tr ' ' '-')
    if release "$out" KELTO_SIGN_PKCS12="$p12" KELTO_SIGN_PASSWORD_FILE="$passfile"; then
        check_failed "$name certificate: the release went on"
    fi
    [ "$(wc -l <"$out.log")" = 1 ] && grep -q -F "$says" "$out.log" \
        || check_failed "$name certificate: the release said \"$(cat "$out.log")\", not one line with \"$says\""
    [ -e "$out" ] && check_failed "$name certificate: the release wrote $out"
    ls -d "$out".new.* >/dev/null 2>&1 && check_failed "$name certificate: the release left $(ls -d "$out".new.*)"
done

# A tree with uncommitted changes: a release is built from a commit.
"$(dirname "$0")/support/clone-tree.sh" "$source" "$scratch/dirty" \
    && echo "changed" >>"$scratch/dirty/README.md" \
    || { echo "FAIL: cannot make a changed clone of $source" >&2; exit 1; }
if (cd "$scratch/dirty" && sh scripts/make-release.sh --out "$scratch/dirty-release") \
        >"$scratch/dirty-release.log" 2>&1; then
    check_failed "a tree with uncommitted changes was released"
fi
[ "$(wc -l <"$scratch/dirty-release.log")" = 1 ] \
    && grep -q -F "uncommitted changes" "$scratch/dirty-release.log" \
    || check_failed "a changed tree: the release said \"$(cat "$scratch/dirty-release.log")\""
[ -e "$scratch/dirty-release" ] && check_failed "a changed tree: the release wrote $scratch/dirty-release"

# A good certificate.
out=$scratch/release
if ! release "$out" KELTO_SIGN_PKCS12="$keys/sign.p12" KELTO_SIGN_PASSWORD_FILE="$keys/password"; then
    tail -n 20 "$out.log" >&2
    echo "FAIL: the signed release could not be made" >&2
    exit 1
fi
exe=$(ls "$out"/*-windows-x64.exe)
unzip -q "$(ls "$out"/*-windows-x64.zip)" -d "$scratch/zip"
for program in "$exe" "$scratch/zip/kelto-modem-config.exe"; do
    osslsigncode verify -CAfile "$keys/ca.pem" -in "$program" >"$scratch/verify.log" 2>&1 \
        || { cat "$scratch/verify.log" >&2; check_failed "${program#$scratch/}: the signature does not hold"; }
    grep -q "Configuration du modem Kelto" "$scratch/verify.log" \
        || check_failed "${program#$scratch/}: the signature does not carry the program's description"
done
cmp -s "$exe" "$scratch/zip/kelto-modem-config.exe" || check_failed "the zip holds another program than $exe"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || check_failed "SHA256SUMS does not match the signed files"
# One byte changed after signing, in the middle of the code.
cp "$exe" "$scratch/spoiled.exe"
printf 'X' | dd of="$scratch/spoiled.exe" bs=1 seek=65536 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$keys/ca.pem" -in "$scratch/spoiled.exe" >/dev/null 2>&1; then
    check_failed "a program changed after signing still verifies"
fi
# The password shows in nothing the release wrote or said.
if grep -r -q -a -F "$password" "$out" "$out.log" "$scratch/zip" "$source/build-windows/program" \
        "$source/build-release/package" 2>/dev/null; then
    check_failed "the password shows in $(grep -r -l -a -F "$password" "$out" "$out.log" "$scratch/zip" \
        "$source/build-windows/program" "$source/build-release/package" 2>/dev/null | head -n 3 | tr '\n' ' ')"
fi

# The signed program still does the whole job.
KELTO_WINDOWS_PROGRAM=$exe "$(dirname "$0")/wine/wine-run.sh" --qtest "$test_program" \
    configuresTheModemWithEveryDefault || check_failed "the signed program did not do the whole job"

checks_end "signed, verified, spoiled and caught, run under Wine; bad certificates stop the release"
