#!/bin/sh
# Prints the tool's version, from project(kelto-modem-config VERSION ...) in
# the CMakeLists.txt of this tree: the one place the version is written.
# Fails, saying so, when that line is missing.
#
#   sh scripts/version.sh
lists=$(dirname "$0")/../CMakeLists.txt
version=$(sed -n 's/^project(kelto-modem-config VERSION \([0-9.]*\).*/\1/p' "$lists")
if [ -z "$version" ]; then
    echo "version.sh: no version in $lists's project(kelto-modem-config VERSION ...)" >&2
    exit 1
fi
echo "$version"
