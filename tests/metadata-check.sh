#!/bin/sh
# Checks a file the package installs with the validator desktops and software
# centres go by: "desktop" for a desktop entry (desktop-file-validate),
# "appstream" for AppStream metadata (appstreamcli). Anything the validator
# reports fails the check, hints and infos included; AppStream's pedantic
# notes are shown but do not fail it.
# Exits 77 (a skip for CTest) when the validator is not installed, 1 under CI=true.
. "$(dirname "$0")/support/skip.sh"
kind=$1
file=$2
case $kind in
desktop) tool=desktop-file-validate package=desktop-file-utils ;;
appstream) tool=appstreamcli package=appstream ;;
*) echo "usage: $0 desktop|appstream FILE" >&2; exit 2 ;;
esac
if ! command -v "$tool" >/dev/null 2>&1; then
    skip "$tool is not installed (Debian package $package)"
fi

if [ "$kind" = desktop ]; then
    # desktop-file-validate exits 0 on warnings and hints: any output fails.
    output=$(desktop-file-validate "$file" 2>&1)
    status=$?
    [ -n "$output" ] && echo "$output"
    [ $status -eq 0 ] && [ -z "$output" ]
    exit $?
fi
appstreamcli validate --no-net --strict --pedantic --explain "$file"
