#!/bin/sh
# Says whether the Debian source packages that Qt for Windows is built from
# (the pins of windows/build-qt6-mingw-static.sh) are still the newest that
# Debian 12's archive serves, security updates included. A security release
# starts here: when a pin is behind, move it, build Qt again with the recipe
# and make a release.
#
#   sh scripts/check-security-updates.sh
#
# For each package: the newest version the archive lists (apt-cache showsrc),
# and the newest whose source it actually serves (apt-get source
# --download-only, tried newest first; the archive sometimes lists a security
# revision before its source can be fetched). One line a package:
#   PACKAGE: up to date (VERSION)
#   PACKAGE: pinned VERSION while NEWER is served
# followed, when the newest listed version cannot be fetched, by
#   ; LISTED is listed but not served
# Exits 1 when a pin is behind what is served, 2 when the archive cannot be
# asked. As root it runs apt-get update first; otherwise apt's lists are as
# old as the last update, and it says so.
cd "$(dirname "$0")/.." || exit 2
root=$(pwd)
. "$root/scripts/deb-src.sh"
ensure_deb_src || exit 2
if [ "$(id -u)" = 0 ]; then
    apt-get update >/dev/null 2>&1 || { echo "apt-get update failed: the archive cannot be asked" >&2; exit 2; }
else
    echo "(not root: apt's package lists are as old as the last apt-get update)"
fi

# Versions one a line, newest first in Debian's order, each once.
newest_first() {
    sorted=""
    while read -r version; do
        rest=""
        placed=false
        for other in $sorted; do
            [ "$other" = "$version" ] && placed=true
            if ! $placed && dpkg --compare-versions "$version" gt "$other"; then
                rest="$rest $version"
                placed=true
            fi
            rest="$rest $other"
        done
        $placed || rest="$rest $version"
        sorted=$rest
    done
    for version in $sorted; do echo "$version"; done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
pins=$(sh "$root/windows/build-qt6-mingw-static.sh" --pins)
while read -r package pinned; do
    listed=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | newest_first)
    if [ -z "$listed" ]; then
        echo "$package: the archive lists no source package of that name"
        status=2
        continue
    fi
    newest_listed=""
    served=""
    for version in $listed; do
        [ -n "$newest_listed" ] || newest_listed=$version
        rm -rf "$scratch/download" && mkdir "$scratch/download"
        if (cd "$scratch/download" && apt-get source -q --download-only "$package=$version") \
            >/dev/null 2>&1; then
            served=$version
            break
        fi
    done
    if [ -z "$served" ]; then
        line="$package: no listed version is served (pinned $pinned)"
        status=2
    elif dpkg --compare-versions "$pinned" lt "$served"; then
        line="$package: pinned $pinned while $served is served"
        [ $status = 2 ] || status=1
    elif [ "$pinned" = "$served" ]; then
        line="$package: up to date ($pinned)"
    else
        line="$package: pinned $pinned, newer than $served, the newest served"
        status=2
    fi
    [ "$newest_listed" != "$served" ] && line="$line; $newest_listed is listed but not served"
    echo "$line"
done <<EOF
$pins
EOF
exit $status
