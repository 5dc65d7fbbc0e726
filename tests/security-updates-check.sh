#!/bin/sh
# scripts/check-security-updates.sh against a stand-in of Debian's archive:
# apt-cache and apt-get answer from a table of listed and served versions
# (the archive as it was last looked at, and variations of it), so that what
# the script says, and its exit code, can be checked without the network.
# The first case is the archive as last checked: the recipe's pins must be the
# newest versions it serves, so a pin moved back fails here.
#
#   security-updates-check.sh SOURCE SCRATCH
. "$(dirname "$0")/support/skip.sh"
source=${1:?usage: security-updates-check.sh SOURCE SCRATCH}
scratch=${2:?}
command -v dpkg >/dev/null || skip "dpkg is missing (it orders Debian's versions)"
rm -rf "$scratch" && mkdir -p "$scratch/bin" || exit 1

# The stand-in archive: "package listed-version served|listed" lines in $ARCHIVE.
cat >"$scratch/bin/apt-cache" <<'EOF'
#!/bin/sh
[ "$1" = showsrc ] || exit 100
awk -v p="$2" '$1 == p { print "Package: " p; print "Version: " $2; print "" }' "$ARCHIVE"
EOF
cat >"$scratch/bin/apt-get" <<'EOF'
#!/bin/sh
case "$1" in update) exit 0 ;; esac
for arg; do
    case "$arg" in
    --print-uris) exit 0 ;;
    *=*) package=${arg%%=*}; version=${arg#*=} ;;
    esac
done
awk -v p="$package" -v v="$version" '$1 == p && $2 == v && $3 == "served" { found = 1 }
    END { exit !found }' "$ARCHIVE" || { echo "E: 404 Not Found" >&2; exit 100; }
EOF
chmod +x "$scratch/bin/apt-cache" "$scratch/bin/apt-get"

# Debian 12's archive with bookworm-security, as last checked (2026-12-16).
today="qt6-base 6.4.2+dfsg-10 served
harfbuzz 6.0.0+dfsg-3 served
libpng1.6 1.6.39-2+deb12u5 served
libpng1.6 1.6.39-2+deb12u6 listed
libpng1.6 1.6.39-2+deb12u4 served
pcre2 10.42-1 served
pcre2 10.42-1+deb12u2 listed
zlib 1:1.2.13.dfsg-1 served
zlib 1:1.2.13.dfsg-1+deb12u1 listed"

# run NAME EXPECTED-EXIT ARCHIVE EXPECTED-LINES
run() {
    printf '%s\n' "$3" >"$scratch/archive"
    ARCHIVE=$scratch/archive PATH=$scratch/bin:$PATH sh "$source/scripts/check-security-updates.sh" \
        >"$scratch/out" 2>&1
    status=$?
    grep -v '^(not root' "$scratch/out" >"$scratch/said"
    printf '%s\n' "$4" >"$scratch/expected"
    if [ $status != "$2" ] || ! cmp -s "$scratch/said" "$scratch/expected"; then
        check_failed "$1: expected exit $2 and
$(cat "$scratch/expected")
got exit $status and
$(cat "$scratch/out")"
    fi
}

run "the archive as last checked" 0 "$today" \
"qt6-base: up to date (6.4.2+dfsg-10)
harfbuzz: up to date (6.0.0+dfsg-3)
libpng1.6: up to date (1.6.39-2+deb12u5); 1.6.39-2+deb12u6 is listed but not served
pcre2: up to date (10.42-1); 10.42-1+deb12u2 is listed but not served
zlib: up to date (1:1.2.13.dfsg-1); 1:1.2.13.dfsg-1+deb12u1 is listed but not served"

run "a revision once listed is now served" 1 "$(echo "$today" | sed 's/deb12u6 listed/deb12u6 served/')" \
"qt6-base: up to date (6.4.2+dfsg-10)
harfbuzz: up to date (6.0.0+dfsg-3)
libpng1.6: pinned 1.6.39-2+deb12u5 while 1.6.39-2+deb12u6 is served
pcre2: up to date (10.42-1); 10.42-1+deb12u2 is listed but not served
zlib: up to date (1:1.2.13.dfsg-1); 1:1.2.13.dfsg-1+deb12u1 is listed but not served"

run "an epoch and a security revision sort above the plain version" 1 \
"$(echo "$today" | grep -v '^zlib')
zlib 1:1.2.13.dfsg-1+deb12u1 served
zlib 1.2.14-1 served" \
"qt6-base: up to date (6.4.2+dfsg-10)
harfbuzz: up to date (6.0.0+dfsg-3)
libpng1.6: up to date (1.6.39-2+deb12u5); 1.6.39-2+deb12u6 is listed but not served
pcre2: up to date (10.42-1); 10.42-1+deb12u2 is listed but not served
zlib: pinned 1:1.2.13.dfsg-1 while 1:1.2.13.dfsg-1+deb12u1 is served"

run "a package the archive no longer lists" 2 "$(echo "$today" | grep -v '^harfbuzz')" \
"qt6-base: up to date (6.4.2+dfsg-10)
harfbuzz: the archive lists no source package of that name
libpng1.6: up to date (1.6.39-2+deb12u5); 1.6.39-2+deb12u6 is listed but not served
pcre2: up to date (10.42-1); 10.42-1+deb12u2 is listed but not served
zlib: up to date (1:1.2.13.dfsg-1); 1:1.2.13.dfsg-1+deb12u1 is listed but not served"

checks_end "the recipe's pins against the archive as last checked, and three changes of it"
